#pragma once
// The set-up of a run up to the derived columns, as the run driver calls it:
// data matrix, variable list, name truncation, model list, reconciliation.

#include <cstdio>

#include "app/application.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "tests/app/setup/test_support.hpp"

class RunSetupTest : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        report = std::tmpfile();
        Application::fp = report;
    }
    void TearDown() override {
        Application::fp = stdout;
        std::fclose(report);
        SetupTest::TearDown();
    }

    // Runs the set-up through InputFile::update; throws what it throws.
    void build(const std::string& text, const std::string& dataText, bool withUpdate = true) {
        file = input(text, dataText);
        inFolder([&] {
            matrix = file->data();
            variables = file->variableList(matrix);
            variables.truncateNames();
            models = file->modelList(matrix, variables);
            if (withUpdate) file->update(matrix, variables, models);
        });
    }

    std::string buildFailure(const std::string& text, const std::string& dataText,
                             bool withUpdate = true) {
        try {
            build(text, dataText, withUpdate);
        } catch (const telvo::error& e) {
            return e.what();
        }
        return std::string();
    }

    std::vector<std::string> warnings() const {
        std::vector<std::string> texts;
        for (const auto& m : telvo::warning::buffer.messages) texts.push_back(m.text);
        return texts;
    }

    std::FILE* report = nullptr;
    std::unique_ptr<InputFile> file;
    arma::mat matrix;
    telvo::VariableList variables;
    telvo::ModelList models;
};
