#pragma once
// One DROPOUT statement: an indicator variable derived from the missingness
// of another variable, written as indicator = variable (type).

#include <limits>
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

    // The type as written in a statement: "(dropout)", "(mixture)" and so on.
    static std::string typeText(int type);

    // The statement as written after "DROPOUT:", for the messages about it.
    std::string text;
    std::string name;
    std::string variable;
    int type = 0;
};

// What the set-up found out about the series of one DROPOUT statement, for
// the messages that explain its indicator.
struct dropout_layout {
    // The last occasion of the time variable in the data.
    double lastOccasion = 0.0;
    // Whether the time grid laid the series out (a lag or a type other than
    // (dropout) made one).
    bool grid = false;
    // Whether the series run to the last occasion of the data on the grid.
    bool toLastOccasion = true;
    // Whether the source variable is missing in any row.
    bool sourceMissing = false;
    // Without the grid: the series whose last row comes before the last
    // occasion of the data.
    std::size_t shortSeries = 0;
    // Without the grid, where some series are short and the times are whole:
    // the occasions that a type which lays the series out would add, in all
    // (up to the last occasion of the data) and before a series' first row or
    // between its rows; -1 where they are not counted.
    double gridAdded = -1.0;
    double gridInner = -1.0;
    // Without the grid, where some series are short: the first occasion of
    // the data and the first time that is no whole step from it, which the
    // grid cannot lay out (NaN where every time is a whole step from it).
    double firstOccasion = 0.0;
    double offStep = std::numeric_limits<double>::quiet_NaN();
};
