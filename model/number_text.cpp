#include "model/number_text.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"

namespace telvo {
namespace model {

bool isNumberText(const std::string& text) {
    const std::string t = boost::algorithm::trim_copy(text);
    if (t.empty()) return false;
    const char first = t.front();
    const bool sign = first == '+' || first == '-';
    if (sign || first == '.' || std::isdigit(static_cast<unsigned char>(first))) return true;
    return boost::algorithm::iequals(t, "nan") || boost::algorithm::iequals(t, "inf") ||
           boost::algorithm::iequals(t, "infinity") || boost::algorithm::istarts_with(t, "nan(");
}

bool decorationNumber(const std::string& text, char mark, const std::string& term, double& value) {
    const std::string t = boost::algorithm::trim_copy(text);
    if (t.empty()) {
        if (mark != '@') return false;
        throw telvo::error("ERROR: Nothing follows \"@\" in \"" + boost::algorithm::trim_copy(term) +
                           "\".\n"
                           "       A number after \"@\" fixes the parameter and a name labels it; without\n"
                           "       either, remove the \"@\".");
    }
    if (!isNumberText(t)) return false;
    const char* begin = t.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    const bool overflow = errno == ERANGE && std::isinf(v);
    if (end == begin + t.size() && !overflow && std::isfinite(v)) {
        value = v;
        return true;
    }
    const std::string shown = std::string(1, mark);
    throw telvo::error("ERROR: The value \"" + t + "\" after \"" + shown + "\" in \"" + term +
                       "\" is not a finite number.\n"
                       "       A number after \"@\" fixes the parameter (after \"%\" it starts it) and must\n"
                       "       read whole as a finite number, such as 0.5 or -2e3; a label cannot be\n"
                       "       spelt nan or inf.");
}

}  // namespace model
}  // namespace telvo
