/*
 * Checks that telvo::sameFile judges two path spellings by the file they lead to, and that
 * telvo::OutputFile turns failures to open or to write into telvo::error. The path test builds a
 * scratch folder, moves the process into it for the relative spellings and leaves it again before
 * deleting it. The write test needs /dev/full, whose writes fail as on a full disk.
 */
#include "data/output_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/error.hpp"

namespace {

// The process id keeps parallel runs apart. The sub folder has to exist because some spellings
// step through "sub/..".
std::string folderFor(const std::string& name) {
    const std::string folder = testing::TempDir() + "telvo_output_" + std::to_string(::getpid()) + "_" + name;
    std::filesystem::create_directories(folder + "/sub");
    return folder;
}

}  // namespace

TEST(SameFile, PathsOfOneFileAreOneFile) {
    const std::string d = folderFor("same");
    {
        std::FILE* f = std::fopen((d + "/in.inp").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::filesystem::create_symlink(d + "/in.inp", d + "/link.inp");
    struct row {
        std::string a, b;
        bool same;
    };
    const row rows[] = {
        {d + "/in.inp", d + "/in.inp", true},
        {d + "/in.inp", d + "/sub/../in.inp", true},    // "." and ".." resolved
        {d + "/in.inp", d + "/./in.inp", true},
        {d + "/in.inp", d + "/link.inp", true},         // a link to the file
        {d + "/out.dat", d + "/sub/../out.dat", true},  // not yet written
        {d + "/in.inp", d + "/IN.INP", false},           // another name on this file system
        {d + "/in.inp", d + "/sub/in.inp", false},
        {d + "/in.inp", "", false},
    };
    for (const row& r : rows) EXPECT_EQ(telvo::sameFile(r.a, r.b), r.same) << r.a << " | " << r.b;
    // Relative spellings of a file not yet written, in the current folder.
    const std::filesystem::path launch = std::filesystem::current_path();
    std::filesystem::current_path(d);
    EXPECT_TRUE(telvo::sameFile("out.dat", "./out.dat"));
    EXPECT_TRUE(telvo::sameFile("out.dat", d + "/out.dat"));
    // No folder "new" exists, so these spellings must be resolved without finding them on disk.
    EXPECT_TRUE(telvo::sameFile("new/out.dat", "./new/../new/out.dat"));
    // The current folder belongs to the whole process, so it is restored before d is deleted.
    std::filesystem::current_path(launch);
    std::filesystem::remove_all(d);
}

TEST(OutputFile, OpenAndWriteFailuresAreUserErrors) {
    EXPECT_THROW(telvo::OutputFile("/no/such/folder/x.dat", "ERROR: cannot open"), telvo::error);
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    telvo::OutputFile full("/dev/full");
    // Such a short text normally waits in the stdio buffer, so the failure appears only when
    // close() flushes it.
    std::fputs("some starting values\n", full.get());
    try {
        full.close();
        ADD_FAILURE() << "a write to a full device passed";
    } catch (const telvo::error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ERROR: File \"/dev/full\" could not be written completely.\n"
                  "       Please check that the disk has room and the path is writable.");
    }
}
