#pragma once
// One DROPOUT statement: an indicator variable derived from the missingness
// of another variable, written as indicator = variable (type).

#include <string>

#include "app/error.hpp"

struct dropout_name {
    // Parses one statement; throws telvo::error for a malformed statement.
    explicit dropout_name(const std::string& statement);
    ~dropout_name() = default;

    // The kind code of a type word: 0 dropout (also ordinal, binary), 1 mixture
    // (also nominal), 2 monotone, 3 monotone missing, 4 missing.
    static int parseType(const std::string& word);

    // The error that names a malformed statement and shows the expected form.
    static telvo::error error(const std::string& statement);

    std::string name;
    std::string variable;
    int type = 0;
};
