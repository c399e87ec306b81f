/*
 * Builds small pieces of report text: padded numbered lines, wrapped name lists, and numbers that
 * drop their decimals when they are whole.
 */
#include "sem/report/text.hpp"

#include <cmath>
#include <limits>

#include "sem/categorical_priors.hpp"
#include "sem/report/print_format.hpp"

namespace telvo::sem::report {

int decimalDigits(unsigned long long n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

void printNumbered(FILE* f, int n, const std::string& text) {
    // n is widened before 1 is added, so the largest int does not overflow. From n = 9999 on, no
    // blanks are left.
    const int blanks = 5 - decimalDigits(static_cast<unsigned long long>(n) + 1);
    std::fprintf(f, "%s[%i]  %s\n", std::string(blanks > 0 ? blanks : 0, ' ').c_str(), n, text.c_str());
}

std::string nameList(const std::vector<std::string>& names, const std::string& continuation) {
    std::string text;
    std::size_t lines = 1;
    for (const auto& name : names) {
        // The first break comes once the text holds 41 characters (41 + 25 > 65). Only
        // continuation is inserted, so it must bring its own line end, and its characters count
        // towards the next limit of 130.
        if (text.size() + 25 > 65 * lines) {
            text += continuation;
            ++lines;
        }
        text += " " + name;
    }
    return text;
}

std::string categoryText(double value) {
    // Only values inside the range of a 64-bit integer are written as
    // integers; the comparison with trunc avoids an out-of-range cast.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18)
        return std::to_string(static_cast<long long>(value));
    return print_format("%f", value);
}

std::string categoricalPriorText() {
    const double v = getCategoricalPriors();
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.0e18)
        return std::to_string(static_cast<long long>(v)) + ".0";
    return print_format("%f", v);
}

}  // namespace telvo::sem::report
