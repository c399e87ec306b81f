// The averaged, mean and variance imputed data sets of a whole run (set-up,
// chains, merge, writer) read back against the data and the stacked file: a
// cell that every imputation holds unchanged keeps its value to the last
// digit, so long identifiers and long whole-number codes still name their
// cases.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/input_file.hpp"
#include "chains/chain_group.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/simple_slopes.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

// The rows of a saved file after its header, each as its fields' texts.
std::vector<std::vector<std::string>> fields(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        for (char& c : line)
            if (c == ',') c = ' ';
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Schools under 12- to 16-digit identifiers, two classes each under 16-digit
// ones (all below 2^53, so a double holds each exactly), four students a
// class, and a complete code column of two 15-digit values one apart in the
// last digit. y is missing for the first student of every class.
struct Data {
    std::string csv;
    arma::mat values;  // the data as read, NaN for a missing y
};

Data longWholeNumbers(arma::uword schools, arma::uword classesPerSchool, arma::uword students) {
    const double schoolIds[] = {123456789011, 1234567890123, 12345678901235, 420149521018567, 6213846819491257};
    Data d;
    d.values.set_size(schools * classesPerSchool * students, 5);
    std::ostringstream text;
    text.precision(17);
    arma::uword row = 0;
    for (arma::uword s = 0; s < schools; ++s) {
        const double school = s < 5 ? schoolIds[s] : 6213846819491257.0 + 2.0 * static_cast<double>(s);
        for (arma::uword c = 0; c < classesPerSchool; ++c) {
            const double cls = 4503599627370001.0 + 2.0 * static_cast<double>(s * classesPerSchool + c);
            for (arma::uword i = 0; i < students; ++i, ++row) {
                const double code = row % 2 == 0 ? 420149521018563.0 : 420149521018565.0;
                const double x = std::sin(1.7 * static_cast<double>(row));
                const double y = 0.5 * x + std::cos(2.3 * static_cast<double>(row)) + 0.1 * static_cast<double>(s % 3);
                text << school << ',' << cls << ',' << code << ',';
                if (i == 0)
                    text << "-99";
                else
                    text << y;
                text << ',' << x << '\n';
                d.values.row(row) = arma::rowvec{school, cls, code, i == 0 ? arma::datum::nan : y, x};
            }
        }
    }
    d.csv = text.str();
    return d;
}

using SavedMeans = RunSetupTest;

// Runs the chains of the built input as the run driver does and writes the
// stacked imputations and the three averages.
void runAndSave(InputFile& input, const telvo::VariableList& variables, const telvo::ModelList& models,
                const arma::mat& matrix) {
    chain_group<telvo::sem::Mcmc> group;
    group.threads = 1;
    const telvo::sem::SimpleList none;
    Application::buildLatentChains(input, variables, models, matrix, &none, false, group);
    input.imputationNames = Application::dataNames(group, variables, models);
    group.setNominalImpInfo(input.nominalImpInfo(variables));
    group.setMedianImpInfo(input.medianImpInfo(variables));
    testing::internal::CaptureStdout();
    try {
        group.exec();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    testing::internal::GetCapturedStdout();
    input.writeData();
    input.writeAvgImp(group.avgImp());
    input.writeMeanImp(group.meanImp());
    input.writeVarImp(group.varImp());
}

TEST_F(SavedMeans, HeldCellsReadBackAsTheDataAndAsStackedWritesThem) {
    struct Case {
        std::string clusters;
        int chains;
        int nimps;
        arma::uword schools;
        arma::uword students;  // per class
        std::string ext;
    };
    const Case cases[] = {
        {"school", 2, 2, 5, 4, ".dat"},
        {"school", 2, 3, 5, 4, ".csv"},
        {"school", 4, 10, 5, 4, ".dat"},
        {"school class", 2, 2, 5, 4, ".csv"},
        {"school class", 3, 3, 5, 4, ".dat"},
        {"school class", 4, 10, 5, 4, ".csv"},
        // 10,000 students in 250 schools.
        {"school class", 2, 2, 250, 20, ".dat"},
    };
    for (const Case& c : cases) {
        const std::string label = c.clusters + ", " + std::to_string(c.chains) + " chains, NIMPS " +
                                  std::to_string(c.nimps) + ", " + std::to_string(c.schools) + " schools, " + c.ext;
        const Data data = longWholeNumbers(c.schools, 2, c.students);
        const std::string saves = "stacked = st" + c.ext + ", meanimp = mean" + c.ext + ", avgimp = avg" + c.ext +
                                  ", varimp = var" + c.ext;
        build("VARIABLES: school class code y x; MISSING: -99; CLUSTERID: " + c.clusters +
                  "; MODEL: y ~ x | 1; CHAINS: " + std::to_string(c.chains) + "; BURN: 50; ITERATIONS: 200; NIMPS: " +
                  std::to_string(c.nimps) + "; OPTIONS: saveVariableNames; SAVE: " + saves + ";",
              data.csv);
        inFolder([&] { runAndSave(*file, variables, models, matrix); });
        const auto stacked = fields((folder / ("st" + c.ext)).string());
        ASSERT_EQ(stacked.size(), c.nimps * data.values.n_rows) << label;
        for (const std::string name : {"mean", "avg"}) {
            const auto saved = fields((folder / (name + c.ext)).string());
            ASSERT_EQ(saved.size(), data.values.n_rows) << label << " " << name;
            for (arma::uword r = 0; r < data.values.n_rows; ++r)
                for (arma::uword k = 0; k < data.values.n_cols; ++k) {
                    if (std::isnan(data.values(r, k))) continue;
                    // Observed cells are written as the stacked file writes
                    // them (after its imputation number), the identifiers and
                    // codes with every digit of the data.
                    ASSERT_EQ(saved[r][k], stacked[r][k + 1])
                        << label << " " << name << " row " << r << " column " << k;
                    if (k < 3)
                        ASSERT_EQ(number(saved[r][k]), data.values(r, k))
                            << label << " " << name << " row " << r << " column " << k;
                }
        }
        // A cell that never changes has no spread at all, over any number of
        // chains.
        const auto spread = fields((folder / ("var" + c.ext)).string());
        ASSERT_EQ(spread.size(), data.values.n_rows) << label;
        for (arma::uword r = 0; r < data.values.n_rows; ++r)
            for (arma::uword k = 0; k < data.values.n_cols; ++k)
                if (!std::isnan(data.values(r, k))) ASSERT_EQ(number(spread[r][k]), 0.0) << label << " row " << r;
    }
}

}  // namespace
