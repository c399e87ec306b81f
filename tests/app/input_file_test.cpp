// Opening the input file, cutting it into statements and routing them to
// their commands.

#include <cmath>

#include "input_file_test_support.hpp"
#include "chains/random.hpp"

namespace {

using Reader = InputFileTest;

TEST_F(Reader, UnopenableFileNamesThePathWithEightBlanks) {
    std::string message;
    try {
        InputFile file("no such dir/x.inp");
    } catch (const telvo::error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "ERROR: Unable to open syntax file\n        at no such dir/x.inp");
    EXPECT_EQ(std::filesystem::current_path(), launch);
}

TEST_F(Reader, FolderOfTheInputBecomesTheWorkingDirectory) {
    const std::string path = write("DATA: d.csv;", "sub/in.inp");
    InputFile file(path);
    EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
              std::filesystem::canonical(folder / "sub"));
    EXPECT_EQ(file.dataFile, "d.csv");
}

TEST_F(Reader, BareFileNameLeavesTheWorkingDirectory) {
    write("DATA: d.csv;");
    std::filesystem::current_path(folder);
    InputFile file("in.inp");
    EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
              std::filesystem::canonical(folder));
}

}  // namespace
