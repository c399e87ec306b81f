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

bool decorationNumber(const std::string& text, char mark, const std::string& term, double& value) {
    const std::string t = boost::algorithm::trim_copy(text);
    std::size_t j = 0;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    auto digit = [&](std::size_t k) { return k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])); };
    const std::string unsigned_ = t.substr(j);
    const bool notFinite = boost::algorithm::iequals(unsigned_, "nan") ||
                           boost::algorithm::iequals(unsigned_, "inf") ||
                           boost::algorithm::iequals(unsigned_, "infinity");
    if (!notFinite && !(digit(j) || (j < t.size() && t[j] == '.' && digit(j + 1)))) return false;
    if (!notFinite) {
        const char* begin = t.c_str();
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(begin, &end);
        const bool overflow = errno == ERANGE && std::isinf(v);
        if (end == begin + t.size() && !overflow && std::isfinite(v)) {
            value = v;
            return true;
        }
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
