#pragma once
// One BYGROUP group: its rows of the whole data matrix, its value, number and
// printed label, and its own copy of the input file.

#include <memory>
#include <string>

#include <armadillo>

class InputFile;

struct by_group {
    // The rows of the whole data matrix with the group's value, all columns,
    // in their order.
    arma::mat data;
    double value = 0.0;
    // Position among the groups, from 1 (the smallest value).
    int number = 1;
    // The value as an integer when it is one, else with six decimals.
    std::string label;
    // The group's own input file. Its address stays fixed while the group
    // lives, because the save callbacks of its chain plans point to it.
    std::shared_ptr<InputFile> input;
};
