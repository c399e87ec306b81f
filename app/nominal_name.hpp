#pragma once
// One item of the NOMINAL command: a nominal variable with an optional
// reference category, written as name or name(reference).

#include <string>

#include "app/error.hpp"

struct nominal_name {
    // Parses one item; throws telvo::error for a malformed item.
    explicit nominal_name(const std::string& item);

    // The error that names a malformed item and shows the expected form.
    static telvo::error error(const std::string& item);

    std::string name;
    // The reference category's value; NaN when none was given.
    double reference;
};
