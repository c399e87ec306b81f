#pragma once
// Helpers for reading input files written by the tests: each test writes its
// input into a fresh folder, reads it with InputFile and gets the working
// directory and the process-wide settings back afterwards.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "chains/summary.hpp"
#include "tests/scratch_folder.hpp"

class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        launch = std::filesystem::current_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = telvo::test::scratchFolder("telvo_input_" + std::string(info->test_suite_name()) + "_" +
                                            info->name());
        resetSettings();
    }

    void TearDown() override {
        std::filesystem::current_path(launch);
        std::filesystem::remove_all(folder);
        resetSettings();
    }

    static void resetSettings() {
        InputFile::globalSeed = -1;
        InputFile::dataPath.clear();
        InputFile::impPathStacked.clear();
        InputFile::impPathStacked0.clear();
        InputFile::impPathSeparate.clear();
        InputFile::impPathDataSet.clear();
        InputFile::iterationsPath.clear();
        InputFile::estimatesPath.clear();
        InputFile::psrPath.clear();
        InputFile::burnPath.clear();
        InputFile::waldtestPath.clear();
        InputFile::corrsPath.clear();
        InputFile::equal_time = false;
        telvo::Summary::interval = 100;
        telvo::Summary::cols.clear();
        telvo::warning::buffer.messages.clear();
    }

    // Writes text as file name in the test folder and returns its full path.
    std::string write(const std::string& text, const std::string& name = "in.inp") {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Reads the input text without the cross-command validation, so that a
    // test sees what the commands stored; the working directory is restored at once.
    std::unique_ptr<InputFile> read(const std::string& text) {
        const std::string path = write(text);
        std::unique_ptr<InputFile> file;
        try {
            file = std::make_unique<InputFile>(path, InputFile::validation::unchecked);
        } catch (...) {
            std::filesystem::current_path(launch);
            throw;
        }
        std::filesystem::current_path(launch);
        return file;
    }

    // The message of the error that reading the input text raises; empty when
    // the text is read without error.
    std::string errorOf(const std::string& text) {
        try {
            read(text);
        } catch (const telvo::error& e) {
            return e.what();
        }
        return std::string();
    }

    std::filesystem::path launch;
    std::filesystem::path folder;
};
