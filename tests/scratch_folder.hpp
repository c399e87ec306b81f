#pragma once
// The scratch folder of one test: <system temporary folder>/telvo_tests_<pid>/<name>.
// Every test program (and every checkout's copy of it) running at the same
// time has a folder of its own, so that two suites never write into each
// other's files; the process's folder goes when the program ends.

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace telvo::test {

inline const std::filesystem::path& processScratchRoot() {
    struct root {
        root()
            : path(std::filesystem::temp_directory_path() / ("telvo_tests_" + std::to_string(::getpid()))) {}
        ~root() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    static const root folder;
    return folder.path;
}

// The folder, made afresh (an earlier one of the same name is removed).
inline std::filesystem::path scratchFolder(const std::string& name) {
    const std::filesystem::path folder = processScratchRoot() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace telvo::test
