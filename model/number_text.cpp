#include "model/number_text.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "expr/parser.hpp"

namespace telvo {
namespace model {

namespace {

bool isSign(char c) { return c == '+' || c == '-'; }

bool startsNumber(char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); }

bool isNotFiniteSpelling(const std::string& t) {
    return boost::algorithm::iequals(t, "nan") || boost::algorithm::iequals(t, "inf") ||
           boost::algorithm::iequals(t, "infinity") || boost::algorithm::istarts_with(t, "nan(");
}

// The code point that the UTF-8 text begins with; 0 when it does not begin
// with a well-formed multi-byte sequence.
unsigned leadingCodePoint(const std::string& t) {
    const auto byte = [&](std::size_t k) { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
    const unsigned b0 = byte(0);
    const auto tail = [&](std::size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
    if (b0 >= 0xC2 && b0 <= 0xDF && tail(1)) return ((b0 & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    if (b0 >= 0xE0 && b0 <= 0xEF && tail(1) && tail(2))
        return ((b0 & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    return 0;
}

// A digit of another script, or a digit in the full-width forms of East-Asian
// input methods, or a superscript or subscript digit: it looks like a number
// to the reader of the input, but the number grammar reads ASCII digits only.
bool isOtherDigit(unsigned c) {
    static const unsigned zeros[] = {0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
                                     0x0C66, 0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810,
                                     0x2080, 0xFF10};
    for (unsigned zero : zeros)
        if (c >= zero && c <= zero + 9) return true;
    return c == 0x00B2 || c == 0x00B3 || c == 0x00B9 || c == 0x2070 || (c >= 0x2074 && c <= 0x2079);
}

// Queues a warning once: a term is read again wherever a later step needs it.
void warnOnce(const std::string& text) { telvo::warning::buffer.push_once(text); }

// The warnings of a label text that a reader may have meant otherwise: one
// that begins with a digit that is not ASCII (meant as a fixed value), one
// that begins with a sign, which only a PARAMETERS computation reads as an
// operator (WALDTEST and a prior read the whole word as the label), and one
// that begins with a second "@", which every statement reads as part of the
// label.
void warnUnusualLabel(const std::string& label, const std::string& term) {
    const std::string shown = boost::algorithm::trim_copy(term);
    const std::string unsignedText = isSign(label.front()) ? label.substr(1) : label;
    if (isOtherDigit(leadingCodePoint(unsignedText))) {
        warnOnce("WARNING: The text \"" + label + "\" after \"@\" in \"" + shown +
                 "\" begins with a non-ASCII digit:\n"
                 "         it is read as a label, and the parameter is estimated. A fixed value\n"
                 "         needs ASCII digits (0 to 9).");
        return;
    }
    const std::string head = "WARNING: The text \"" + label + "\" after \"@\" in \"" + shown +
                             "\" is read as the label \"" + label + "\".\n";
    if (isSign(label.front()))
        warnOnce(head + "         WALDTEST and a PARAMETERS prior name this parameter \"" + label +
                 "\"; a PARAMETERS\n"
                 "         computation reads \"" + label + "\" as " + (label.front() == '-' ? "minus " : "plus ") +
                 unsignedText + ", not as this label.");
    else if (label.front() == '@')
        warnOnce(head + "         WALDTEST and PARAMETERS, priors and computations alike, name this\n"
                 "         parameter \"" + label + "\"" +
                 (label.size() > 1 ? "; " + label.substr(1) + " alone is not this label." : std::string(".")));
}

}  // namespace

bool isNumberText(const std::string& text) {
    const std::string t = boost::algorithm::trim_copy(text);
    if (t.empty()) return false;
    if (isSign(t.front())) {
        // A sign alone, or before a number, a blank or another sign, is a
        // number mistyped; before a name it begins a label.
        const std::string rest = t.substr(1);
        if (rest.empty() || isSign(rest.front()) || startsNumber(rest.front()) ||
            std::isspace(static_cast<unsigned char>(rest.front())))
            return true;
        return isNotFiniteSpelling(rest);
    }
    return startsNumber(t.front()) || isNotFiniteSpelling(t);
}

bool decorationNumber(const std::string& text, char mark, const std::string& term, double& value,
                      number_reading reading) {
    const std::string t = boost::algorithm::trim_copy(text);
    if (t.empty()) {
        // The coefficient is neither fixed nor labelled: estimated as without the mark.
        if (mark == '@')
            warnOnce("WARNING: Nothing follows \"@\" in \"" + boost::algorithm::trim_copy(term) +
                     "\", so the \"@\" changes nothing:\n"
                     "         the parameter is estimated. A number after \"@\" fixes it and a name\n"
                     "         labels it.");
        return false;
    }
    if (!isNumberText(t)) {
        if (mark == '@') warnUnusualLabel(t, term);
        return false;
    }
    const char* begin = t.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    const bool overflow = errno == ERANGE && std::isinf(v);
    const bool finite = end != begin && !overflow && std::isfinite(v);
    if (finite && end == begin + t.size()) {
        value = v;
        return true;
    }
    const std::string shown = std::string(1, mark);
    if (finite && reading == number_reading::whole_or_label) {
        const std::string number = t.substr(0, static_cast<std::size_t>(end - begin));
        warnOnce("WARNING: The text \"" + t + "\" after \"" + shown + "\" in \"" +
                 boost::algorithm::trim_copy(term) + "\" is not wholly a number:\n"
                 "         it is read as the label \"" + t + "\", and the correlation is estimated.\n"
                 "         A number alone after \"@\" fixes it (" + number + ").");
        return false;
    }
    if (finite && reading == number_reading::leading) {
        // The number the text begins with is the value; what follows it is
        // ignored, and the warning names both.
        const std::string number = t.substr(0, static_cast<std::size_t>(end - begin));
        const std::string rest = t.substr(number.size());
        const bool decimalComma =
            rest.size() > 1 && rest[0] == ',' && std::isdigit(static_cast<unsigned char>(rest[1]));
        warnOnce("WARNING: The value \"" + t + "\" after \"" + shown + "\" in \"" +
                 boost::algorithm::trim_copy(term) + "\" is read as " + number + ":\n"
                 "         the characters \"" + rest + "\" after the number are ignored, and the\n"
                 "         parameter is " + (mark == '%' ? "started" : "fixed") + " at " + number + "." +
                 (decimalComma ? "\n         A decimal point is written \".\" (" + number + "." + rest.substr(1) + ")."
                               : std::string()));
        value = v;
        return true;
    }
    if (reading == number_reading::leading)
        throw telvo::error("ERROR: The value \"" + t + "\" after \"" + shown + "\" in \"" + term +
                           "\" is not a finite number.\n"
                           "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
                           "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
                           "       cannot be spelt nan or inf.");
    throw telvo::error("ERROR: The value \"" + t + "\" after \"" + shown + "\" in \"" + term +
                       "\" is not a finite number.\n"
                       "       A number after \"@\" fixes the parameter (after \"%\" it starts it) and must\n"
                       "       read whole as a finite number, such as 0.5 or -2e3; a label cannot be\n"
                       "       spelt nan or inf.");
}

void warnBlankJoinedNumbers(const std::string& command, const std::string& statement) {
    warnBlankJoinedNumbers(command, statement, statement);
}

void warnBlankJoinedNumbers(const std::string& command, const std::string& statement, const std::string& expression) {
    const std::string shown = boost::algorithm::trim_copy(statement);
    for (const telvo::evaluate::blank_joined& run : telvo::evaluate::blank_joined_numbers(expression))
        warnOnce("WARNING: In the " + command + " statement \"" + shown + "\", \"" + run.written +
                 "\" is read as " + run.joined + ":\n"
                 "         an expression drops the blanks between its parts. Write an operator or a\n"
                 "         point between them if something else was meant.");
}

}  // namespace model
}  // namespace telvo
