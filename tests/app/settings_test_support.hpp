#pragma once
// A reader fixture that also puts back every process-wide setting after the
// test, and reads with or without the validation.

#include <cstdio>
#include <string>
#include <vector>

#include "input_file_test_support.hpp"
#include "settings_snapshot.hpp"

class SettingsTest : public InputFileTest {
protected:
    // Reads and validates the input text; the working directory is restored.
    std::unique_ptr<InputFile> readChecked(const std::string& text, const std::string& name = "in.inp") {
        const std::string path = write(text, name);
        std::unique_ptr<InputFile> file;
        try {
            file = std::make_unique<InputFile>(path);
        } catch (...) {
            std::filesystem::current_path(launch);
            throw;
        }
        std::filesystem::current_path(launch);
        return file;
    }

    // The message of the error that reading and validating raises; empty when none.
    std::string checkError(const std::string& text) {
        try {
            readChecked(text);
        } catch (const telvo::error& e) {
            return e.what();
        }
        return std::string();
    }

    // The texts of the queued warnings.
    static std::vector<std::string> warnings() {
        std::vector<std::string> texts;
        for (const auto& m : telvo::warning::buffer.messages) texts.push_back(m.text);
        return texts;
    }

    // What printOptions writes for the record.
    static std::string optionsText(const InputFile& file) {
        FILE* capture = std::tmpfile();
        FILE* saved = Application::fp;
        Application::fp = capture;
        file.printOptions();
        Application::fp = saved;
        std::rewind(capture);
        std::string text;
        for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture))
            text.push_back(static_cast<char>(c));
        std::fclose(capture);
        return text;
    }

    settings_snapshot settings;
};
