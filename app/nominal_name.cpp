/*
 * Splits a NOMINAL item at its last "(" into a name and a numeric reference category, and builds
 * the one error text that its malformed items are reported with.
 */
#include "app/nominal_name.hpp"

#include <limits>

#include <boost/algorithm/string/trim.hpp>

#include "data/parsing.hpp"

nominal_name::nominal_name(const std::string& item)
    : reference(std::numeric_limits<double>::quiet_NaN()) {
    // The name is the text before the last "(", so a name may itself hold
    // parentheses: a(b)(3) is the variable a(b) with reference 3.
    const std::size_t open = item.rfind('(');
    const std::size_t close = item.rfind(')');
    name = item.substr(0, open);
    if (name.empty()) throw error(item);
    // A bare name ends here, with the reference left at NaN.
    if (open == std::string::npos && close == std::string::npos) return;
    if (open == std::string::npos || (close != std::string::npos && close < open))
        throw error(item);
    // A missing ")" is accepted: a(3 is read to its end and gives reference 3, the same as a(3).
    const std::size_t end = close == std::string::npos ? item.size() : close;
    const std::string text = boost::algorithm::trim_copy(item.substr(open + 1, end - open - 1));
    try {
        reference = telvo::toDouble(text.data(), text.data() + text.size());
    } catch (const std::exception&) {
        // Whatever the number parser threw is replaced, so the user sees the whole item.
        throw error(item);
    }
}

telvo::error nominal_name::error(const std::string& item) {
    return telvo::error(
        "ERROR: NOMINAL command not correctly specified.\n"
        "       Names must take on the following form:\n\n"
        "       NOMINAL: variable_name(reference_value);\n\n"
        "       Problem command: " +
        item);
}
