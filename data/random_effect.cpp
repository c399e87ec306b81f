#include "data/random_effect.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"

namespace telvo {

namespace {

std::string trimmed(const std::string& text) { return boost::algorithm::trim_copy(text); }

// Text from..to of s, clipped to s; an unset end means the end of s.
std::string between(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= s.size()) return std::string();
    if (to == std::string::npos || to > s.size()) to = s.size();
    return to > from ? s.substr(from, to - from) : std::string();
}

}  // namespace

random_effect::random_effect(const std::string& statement) {
    const std::string& s = statement;
    // Parts at every "=", adjacent signs not merged: exactly two are required.
    std::size_t parts = 1;
    for (char c : s)
        if (c == '=') ++parts;
    const std::size_t bar = s.rfind('|');
    const std::size_t open = s.rfind('[');
    const std::size_t close = s.rfind(']');
    // A missing "]" counts as lying after every "[".
    const bool bracketsInOrder =
        open != std::string::npos && (close == std::string::npos || open < close);
    if (parts != 2 || !bracketsInOrder)
        throw telvo::error(
            "ERROR: RANDOMEFFECT command not correctly specified.\n"
            "       Command must be the following form:\n\n"
            "       new name = outcome | predictor[identifier]\n\n"
            "       Problem command: " +
            s);

    const std::size_t equals = s.find('=');
    name = trimmed(s.substr(0, equals));
    const std::string right = s.substr(equals + 1);
    if (bar == std::string::npos) {
        outcome = trimmed(right.substr(0, right.rfind('[')));
        predictor = "1";
    } else {
        outcome = trimmed(right.substr(0, right.rfind('|')));
        // Between the last "|" and the last "[", or to the end when the "["
        // comes first.
        predictor = trimmed(between(s, bar + 1, open > bar ? open : std::string::npos));
    }
    if (predictor == "1" || boost::algorithm::iequals(predictor, "Intercept")) predictor.clear();
    identifier = trimmed(between(s, open + 1, close));
}

std::string random_effect::fullline() const {
    return name + " = " + outcome + " | " + (predictor.empty() ? "Intercept" : predictor) + "[" +
           identifier + "]";
}

}  // namespace telvo
