#pragma once
// A named random effect of the RANDOMEFFECT command, and the record that tells
// the chains which columns hold nominal variables and their categories.

#include <cstdint>
#include <string>
#include <vector>

#include <armadillo>

namespace telvo {

// One statement "name = outcome | predictor[identifier]": the random slope of
// predictor (or the random intercept when predictor is empty) in the model of
// outcome, at the level that the cluster identifier defines.
struct random_effect {
    // Parses one statement; throws telvo::error for a malformed statement.
    explicit random_effect(const std::string& statement);

    // The statement in its canonical one-line form.
    std::string fullline() const;

    std::string name;
    std::string outcome;
    std::string predictor;
    std::string identifier;
};

// The nominal columns of the data matrix that the chains impute, each with its
// category values in ascending order; the averaged imputation of such a cell is
// its most frequent category.
struct NominalImpInfo {
    std::vector<std::uint64_t> columns;
    std::vector<arma::Col<double>> categories;
};

}  // namespace telvo
