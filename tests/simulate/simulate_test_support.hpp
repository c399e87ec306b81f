#pragma once
// Runs the SIMULATE generator on the statements of an input text as the
// input-file reader stores them (block labels, ":=", several names on a left
// side), in a fresh folder, and puts the working directory and the lag
// warm-up setting back afterwards.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <armadillo>
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "tests/scratch_folder.hpp"

struct simulated {
    arma::mat data;
    std::vector<std::string> names;

    arma::vec col(const std::string& name) const {
        for (std::size_t c = 0; c < names.size(); ++c)
            if (names[c] == name) return data.col(c);
        ADD_FAILURE() << "no column " << name;
        return {};
    }
};

class SimulateTest : public ::testing::Test {
protected:
    void SetUp() override {
        launch = std::filesystem::current_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = telvo::test::scratchFolder("telvo_simulate_" + std::string(info->test_suite_name()) + "_" +
                                            info->name());
        lagBurnin = InputFile::lag_burnin;
        InputFile::globalSeed = -1;
    }

    void TearDown() override {
        std::filesystem::current_path(launch);
        std::filesystem::remove_all(folder);
        InputFile::lag_burnin = lagBurnin;
        telvo::warning::buffer.messages.clear();
    }

    // Reads the input text (a SEED of 4321 is added when it has none).
    std::unique_ptr<InputFile> read(std::string text) {
        if (text.find("SEED:") == std::string::npos) text += "\nSEED: 4321;";
        const std::filesystem::path path = folder / "in.inp";
        std::ofstream(path, std::ios::binary) << text;
        std::unique_ptr<InputFile> file;
        try {
            file = std::make_unique<InputFile>(path.string(), InputFile::validation::unchecked);
        } catch (...) {
            std::filesystem::current_path(launch);
            throw;
        }
        std::filesystem::current_path(launch);
        return file;
    }

    simulated run(const std::string& text) {
        std::unique_ptr<InputFile> file = read(text);
        simulated result;
        result.data = file->parseSimulate();
        result.names = file->variableNames;
        return result;
    }

    // The message of the generator's error; empty when it succeeds.
    std::string failure(const std::string& text) {
        std::unique_ptr<InputFile> file = read(text);
        const std::vector<std::string> before = file->variableNames;
        try {
            file->parseSimulate();
        } catch (const telvo::error& e) {
            EXPECT_EQ(file->variableNames, before) << "a failed call changed the VARIABLES list";
            return e.what();
        }
        return "";
    }

    std::filesystem::path launch;
    std::filesystem::path folder;
    std::int32_t lagBurnin = 5;
};
