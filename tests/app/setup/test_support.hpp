#pragma once
// Helpers for the set-up tests: an input file and its data file written into
// the test folder, and the set-up steps run with that folder as the working
// directory (where relative DATA and SAVE paths start).

#include <filesystem>
#include <functional>
#include <string>

#include "tests/app/input_file_test_support.hpp"

class SetupTest : public InputFileTest {
protected:
    // Reads the input text (with "DATA: d.csv; SEED: 5;" in front) after
    // writing the data text as d.csv.
    std::unique_ptr<InputFile> input(const std::string& text, const std::string& dataText) {
        write(dataText, "d.csv");
        return read("DATA: d.csv; SEED: 5;\n" + text);
    }

    // Runs body inside the test folder.
    void inFolder(const std::function<void()>& body) {
        std::filesystem::current_path(folder);
        try {
            body();
        } catch (...) {
            std::filesystem::current_path(launch);
            throw;
        }
        std::filesystem::current_path(launch);
    }

    // The message of the telvo::error that body raises inside the folder;
    // empty when none is raised.
    std::string failure(const std::function<void()>& body) {
        try {
            inFolder(body);
        } catch (const telvo::error& e) {
            return e.what();
        }
        return std::string();
    }

    std::string readText(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};
