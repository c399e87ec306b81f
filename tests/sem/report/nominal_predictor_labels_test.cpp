// A nominal predictor with four categories: the row labels of the
// predictor-model estimates, the parameter information and the label file
// name the entries of the model's parameter vector in the order it stores
// them. With three dummy codes the utility covariance has six cells, so a
// row-by-row and a column-by-column walk of its lower triangle differ; with
// two regressors the coefficients show whether they run category by category.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chains/summary.hpp"
#include "model/model_list.hpp"
#include "sem/report/label_file.hpp"
#include "sem/models/predictors/multivar_component.hpp"
#include "sem/models/predictors/nom_component.hpp"
#include "sem/models/predictors/one_var_nominal.hpp"
#include "sem/report/parameter_info_table.hpp"
#include "sem/report/predictor_estimates.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/models/predictors/predictor_fixture.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

using telvo::sem::report::sampler_view;

// y, w (continuous), m (nominal 1 2 3 4, dummy codes m.2 m.3 m.4), school.
telvo_test::ReportRun fourCategoryRun() {
    telvo_test::ReportRun r;
    r.add("y", 1, 0);
    r.add("w", 1, 0);
    auto m = r.add("m", 1, 4);
    m->categories = {1.0, 2.0, 3.0, 4.0};
    for (const char* code : {"m.2", "m.3", "m.4"}) m->setDummy(r.add(code, 1, 14));
    r.add("school", 0, 18);
    r.add("1", 0, 5);
    r.list.update_id();
    r["m"]->covariate();
    return r;
}

// The predictor model of m: components at levels 1 and 2, y and w the
// regressors at level 1.
sampler_view nominalView() {
    sampler_view s;
    s.covariateColumns = {0, 1};
    auto p = telvo_test::continuousPredictor({0, 1});
    p.nominal = true;
    s.predictors = {p};
    return s;
}

// The number d in the category name "m.d".
int category(const std::string& name) { return std::stoi(name.substr(name.find('.') + 1)); }

TEST(NominalPredictorLabels, EachEstimateRowCarriesTheValueItsLabelNames) {
    // A real predictor model whose stored values encode what they are: grand
    // mean of category d is d; coefficient of category d on y is 50 + d and on
    // w 60 + d; the
    // utility covariance cell of categories a >= b at level L is
    // 100 L + 10 a + b (symmetric).
    const telvo::test::TwoLevel t(6, 4);
    arma::mat d(24, 3, arma::fill::zeros);
    for (arma::uword i = 0; i < 24; ++i)
        if (i % 4 > 0) d(i, i % 4 - 1) = 1.0;
    telvo::sem::OneVarNominal model(d, arma::uvec{}, arma::uvec{0, 1, 2}, std::vector<arma::uvec>{{0, 1}, {}},
                                    telvo::test::stream(4), t.counts(), t.clusterOf(), t.selectors(), 2u, 6,
                                    arma::uvec{0, 1, 2}, t.expand(), std::vector<bool>{false, false}, 1, {1.0, 0.5});
    ASSERT_EQ(model.components.size(), 2u);
    model.grandMean = arma::rowvec{2, 3, 4};
    ASSERT_EQ(model.components[0]->gammas.n_rows, 2u);
    model.components[0]->gammas = arma::mat{{52, 53, 54}, {62, 63, 64}};
    arma::mat S[2];
    for (int L = 0; L < 2; ++L) {
        S[L].set_size(3, 3);
        for (arma::uword a = 0; a < 3; ++a)
            for (arma::uword b = 0; b < 3; ++b)
                S[L](a, b) = 100.0 * (L + 1) + 10.0 * (std::max(a, b) + 2) + (std::min(a, b) + 2);
    }
    dynamic_cast<telvo::sem::NomComponent&>(*model.components[0]).sigmaE = S[0];
    dynamic_cast<telvo::sem::MultivarComponent&>(*model.components[1]).sigmaE = S[1];
    const arma::vec values = model.params();
    ASSERT_EQ(values.n_elem, model.numParams());
    ASSERT_EQ(values.n_elem, 3u + 6u + 6u + 6u);

    const auto run = fourCategoryRun();
    const sampler_view s = nominalView();
    telvo::Summary summary;
    summary.iterations = 1;
    summary.push_back(values);
    summary.names = {"Start"};
    const std::string text =
        telvo_test::capture([&](FILE* f) { telvo::sem::report::printCovariates(f, s, run.list, summary); });

    const std::regex mean(R"(^Grand Mean: (m\.\d) +(\S+) $)");
    const std::regex slope(R"(^  (m\.\d) ~ ([yw]) +(\S+) $)");
    const std::regex var(R"(^  Var\((m\.\d)\) +(\S+) $)");
    const std::regex cov(R"(^  Cov\((m\.\d), (m\.\d)\) +(\S+) $)");
    int level = 0;
    std::vector<std::string> order;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.rfind("Level ", 0) == 0) {
            level = line[6] - '0';
        } else if (std::regex_match(line, m, mean)) {
            EXPECT_DOUBLE_EQ(std::stod(m[2]), category(m[1])) << line;
        } else if (std::regex_match(line, m, slope)) {
            EXPECT_DOUBLE_EQ(std::stod(m[3]), (m[2] == "y" ? 50 : 60) + category(m[1])) << line;
            order.push_back(line.substr(2, 7));
        } else if (std::regex_match(line, m, var)) {
            const int a = category(m[1]);
            EXPECT_DOUBLE_EQ(std::stod(m[2]), 100 * level + 11 * a) << line;
            order.push_back(line.substr(2, line.find(')') - 1));
        } else if (std::regex_match(line, m, cov)) {
            EXPECT_DOUBLE_EQ(std::stod(m[3]), 100 * level + 10 * category(m[1]) + category(m[2])) << line;
            order.push_back(line.substr(2, line.find(')') - 1));
        }
    }
    const std::vector<std::string> cells = {"Var(m.2)",      "Cov(m.3, m.2)", "Var(m.3)",
                                            "Cov(m.4, m.2)", "Cov(m.4, m.3)", "Var(m.4)"};
    std::vector<std::string> expected = {"m.2 ~ y", "m.2 ~ w", "m.3 ~ y", "m.3 ~ w", "m.4 ~ y", "m.4 ~ w"};
    expected.insert(expected.end(), cells.begin(), cells.end());
    expected.insert(expected.end(), cells.begin(), cells.end());
    EXPECT_EQ(order, expected) << text;
}

TEST(NominalPredictorLabels, ParameterInformationAndLabelFileNumberTheCellsInStorageOrder) {
    const auto run = fourCategoryRun();
    sampler_view s = nominalView();
    s.nominalCategories = {{1.0, 2.0, 3.0, 4.0}};
    const telvo::ModelList models;

    // Numbers 1-3 grand means, 4-9 level-1 slopes, 10-15 level-1 cells; level 2
    // has no regressors, so its cells are 16-21.
    const telvo::Summary burn;
    const std::string info =
        telvo_test::capture([&](FILE* f) { telvo::sem::report::printParameterLabels(f, s, run.list, models, burn); });
    for (const auto& [n, label] : std::vector<std::pair<int, std::string>>{
             {4, "m.2 ~ y"}, {5, "m.2 ~ w"}, {9, "m.4 ~ w"}, {10, "Var(m.2)"}, {11, "Cov(m.3, m.2)"},
             {12, "Var(m.3)"}, {13, "Cov(m.4, m.2)"}, {14, "Cov(m.4, m.3)"}, {15, "Var(m.4)"},
             {16, "Var(m.2)"}, {18, "Var(m.3)"}, {19, "Cov(m.4, m.2)"}, {21, "Var(m.4)"}}) {
        const std::string row = (n < 10 ? " " : "") + std::to_string(n) + "   " + label + " ";
        EXPECT_NE(info.find("\n" + row), std::string::npos) << row << "\n" << info;
    }

    const std::string file =
        telvo_test::capture([&](FILE* f) { telvo::sem::report::printParameterLabelsFile(f, s, run.list, models); });
    const std::vector<std::string> level1 = {
        "\"m\" \"Level-1\" \"#4 ~ w\" 9 \"#_predictor\"\n",
        "\"m\" \"Level-1\" \"Var(#2)\" 10 \"#_predictor\"\n",     "\"m\" \"Level-1\" \"Cov(#3,#2)\" 11 \"#_predictor\"\n",
        "\"m\" \"Level-1\" \"Var(#3)\" 12 \"#_predictor\"\n",     "\"m\" \"Level-1\" \"Cov(#4,#2)\" 13 \"#_predictor\"\n",
        "\"m\" \"Level-1\" \"Cov(#4,#3)\" 14 \"#_predictor\"\n", "\"m\" \"Level-1\" \"Var(#4)\" 15 \"#_predictor\"\n"};
    std::string joined;
    for (const auto& l : level1) joined += l;
    EXPECT_NE(file.find(joined), std::string::npos) << file;
    EXPECT_NE(file.find("\"m\" \"Level-2\" \"Cov(#4,#3)\" 20 \"#_predictor\"\n\"m\" \"Level-2\" \"Var(#4)\" 21"),
              std::string::npos)
        << file;
}

}  // namespace
