#include "data/parsing.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/spirit/include/qi.hpp>

#include "app/error.hpp"
#include "app/loop_expansion.hpp"
#include "expr/operations.hpp"

namespace telvo {

namespace {

namespace qi = boost::spirit::qi;

// The Spirit classifiers are defined for 7-bit characters only; any other byte
// makes a number text fail like any other non-digit.
bool isAscii(const char* first, const char* last) {
    return std::all_of(first, last, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the digit run that starts at first, as the C atoi reads it;
// a run too long for an int saturates at INT_MAX instead of overflowing.
int runValue(const char* first) {
    long long value = 0;
    for (const char* p = first; isDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

[[noreturn]] void throwExpand(const std::string& what, const std::string& left,
                              const std::string& right) {
    throw error("ERROR: Unable to expand syntax. The " + what + " for \n       '" + left + "' and '" +
                right + "' do not match.");
}

// Expands one item; returns the items that replace it (the item itself when it
// holds no range).
std::vector<std::string> expandItem(const std::string& item, char separator) {
    const auto count = std::count(item.begin(), item.end(), separator);
    if (count == 0) return {item};
    if (count > 2) {
        throw error(std::string("ERROR: Unable to expand syntax. There are too many '") + separator +
                    "' in  '" + item + "'");
    }

    // A range inside a model term keeps the term syntax after the name on every name.
    const auto decorationAt = item.find_first_of("@$%[");
    const std::string base = item.substr(0, decorationAt);
    const std::string decoration = decorationAt == std::string::npos ? "" : item.substr(decorationAt);

    // Without a separator in the base both ends are the whole base.
    const auto firstSep = base.find(separator);
    const auto lastSep = base.rfind(separator);
    const std::string left = base.substr(0, firstSep);
    const std::string right = lastSep == std::string::npos ? base : base.substr(lastSep + 1);
    std::string middle;
    if (firstSep != std::string::npos && lastSep > firstSep + 1) {
        middle = base.substr(firstSep + 1, lastSep - firstSep - 1);
    }

    if (left.empty() || right.empty()) {
        throw error("ERROR: Unable to expand syntax. There is a trailing or leading colon for '" + base +
                    "'");
    }

    const auto leftNumbers = parseUints(left);
    const auto rightNumbers = parseUints(right);
    if (leftNumbers.size() != rightNumbers.size() || leftNumbers.empty() || leftNumbers == rightNumbers) {
        throwExpand("prefix/suffix", left, right);
    }

    // The varying number is the first run, counted from the right, that differs.
    std::size_t j = 0;
    while (leftNumbers[j] == rightNumbers[j]) ++j;
    const std::uint32_t start = leftNumbers[j];
    const std::uint32_t end = rightNumbers[j];
    const auto leftAt = rfind_vec(left, leftNumbers, j);
    const auto rightAt = rfind_vec(right, rightNumbers, j);
    // A run too long for an int has no decimal text of its own in the name.
    if (leftAt == std::string::npos || rightAt == std::string::npos) throwExpand("prefix/suffix", left, right);

    const std::string prefix = left.substr(0, leftAt);
    if (prefix != right.substr(0, rightAt)) throwExpand("prefixes", left, right);
    const std::string suffix = left.substr(leftAt + std::to_string(start).size());
    if (suffix != right.substr(rightAt + std::to_string(end).size())) throwExpand("suffixes", left, right);

    // A descending range is left as written.
    if (start >= end) return {item};
    // A range is capped as a loop is, before any name is formed, so that a
    // slip such as x1:x2000000000 is refused instead of exhausting memory.
    if (static_cast<std::uint64_t>(end) - start + 1 > loop_expansion_limit)
        throw error("ERROR: Unable to expand syntax. The range '" + base + "' has more than " +
                    std::to_string(loop_expansion_limit) + " values.");

    std::vector<std::string> names;
    if (middle.empty()) {
        for (std::uint64_t k = start; k <= end; ++k) {
            names.push_back(prefix + std::to_string(k) + suffix + decoration);
        }
        return names;
    }
    std::string joined = prefix + std::to_string(start) + suffix;
    for (std::uint64_t k = std::uint64_t(start) + 1; k <= end; ++k) {
        joined += middle + prefix + std::to_string(k) + suffix;
    }
    if (!decoration.empty()) joined = "(" + joined + ")" + decoration;
    return {joined};
}

}  // namespace

void expand(std::vector<std::string>& items, char separator) {
    for (std::size_t i = 0; i < items.size();) {
        auto replacement = expandItem(items[i], separator);
        const std::size_t produced = replacement.size();
        if (produced == 1) {
            items[i] = std::move(replacement.front());
        } else {
            items.erase(items.begin() + i);
            items.insert(items.begin() + i, replacement.begin(), replacement.end());
        }
        // The produced items are not scanned again.
        i += produced;
    }
}

void expand(std::string& text, char separator) {
    // Split at every single blank, so that runs of blanks survive as empty pieces.
    std::vector<std::string> pieces;
    std::string::size_type from = 0;
    while (true) {
        const auto blank = text.find(' ', from);
        pieces.push_back(text.substr(from, blank - from));
        if (blank == std::string::npos) break;
        from = blank + 1;
    }
    expand(pieces, separator);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += pieces[i];
    }
    text = std::move(joined);
}

std::uint32_t toUint(const char* first, const char* last) {
    unsigned int value = 0;
    const char* it = first;
    if (isAscii(first, last) &&
        qi::phrase_parse(it, last, qi::uint_, qi::ascii::space, value) && it == last) {
        return value;
    }
    throw error("Not a positive integer = " + std::string(first, last));
}

double toDouble(const char* first, const char* last) {
    double value = 0.0;
    const char* it = first;
    if (isAscii(first, last) &&
        qi::phrase_parse(it, last, qi::double_, qi::ascii::space, value) && it == last) {
        return value;
    }
    throw error("Not a numeric value = " + std::string(first, last));
}

bool isNumber(const std::string& text) {
    // The named constants of the expression language (_pi, _tau) read as numbers.
    if (evaluate::co.count(text) > 0) return true;
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    const double value = std::strtod(begin, &end);
    errno = savedErrno;
    if (end == begin || end != begin + text.size()) return false;
    // Overflow gives an infinity: inf and 1e999 are not numbers, while -inf and nan are.
    return !(value > DBL_MAX);
}

bool isNonFiniteNumber(const std::string& text) {
    const std::string t = boost::algorithm::trim_copy(text);
    if (t.empty()) return false;
    const char* begin = t.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    const double value = std::strtod(begin, &end);
    errno = savedErrno;
    return end == begin + t.size() && !std::isfinite(value);
}

int parseUint(const std::string& text) {
    auto lastDigit = text.find_last_of("0123456789");
    if (lastDigit == std::string::npos) return -1;
    auto firstDigit = lastDigit;
    while (firstDigit > 0 && isDigit(text[firstDigit - 1])) --firstDigit;
    return runValue(text.c_str() + firstDigit);
}

std::vector<std::uint32_t> parseUints(const std::string& text) {
    std::vector<std::uint32_t> numbers;
    std::size_t i = text.size();
    while (i > 0) {
        if (!isDigit(text[i - 1])) {
            --i;
            continue;
        }
        std::size_t runStart = i - 1;
        while (runStart > 0 && isDigit(text[runStart - 1])) --runStart;
        numbers.push_back(static_cast<std::uint32_t>(runValue(text.c_str() + runStart)));
        i = runStart;
    }
    return numbers;
}

std::uint64_t rfind_vec(const std::string& text, const std::vector<std::uint32_t>& numbers,
                        std::size_t count) {
    std::string::size_type position = text.size();
    for (std::size_t k = 0; k <= count; ++k) {
        // Each search starts one character before the previous match.
        if (k >= numbers.size() || position == 0) return std::string::npos;
        position = text.rfind(std::to_string(numbers[k]), position - 1);
        if (position == std::string::npos) return std::string::npos;
    }
    return position;
}

int numberOfDigits(int value) {
    if (value < 0) return 0;
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text + " ") {
        if (c == ' ') {
            boost::algorithm::trim(current);
            if (!current.empty()) words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return words;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
    auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

nearest_word nearestWord(const std::string& written, const std::vector<std::string>& known) {
    auto stem = [](const std::string& w) {
        std::string s = !w.empty() && w.back() == ':' ? w.substr(0, w.size() - 1) : w;
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const std::string word = stem(written);
    nearest_word best;
    std::pair<bool, std::size_t> bestRank{true, std::numeric_limits<std::size_t>::max()};
    for (const std::string& k : known) {
        const std::string name = stem(k);
        // A stem of one or two letters begins too many names to say anything.
        const bool prefix = std::min(word.size(), name.size()) >= 3 &&
                            (word.rfind(name, 0) == 0 || name.rfind(word, 0) == 0);
        const std::pair<bool, std::size_t> rank{!prefix, editDistance(word, name)};
        if (rank < bestRank) {
            best.word = k;
            bestRank = rank;
        }
    }
    // One edit in a short word, two from six letters on; a word of one
    // letter is one edit from every other.
    const std::size_t allowed = std::min<std::size_t>(2, std::max<std::size_t>(1, word.size() / 3));
    best.close = !best.word.empty() &&
                 (!bestRank.first || (bestRank.second <= allowed && bestRank.second < word.size()));
    return best;
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool in(const std::vector<std::string>& list, const std::string& text) {
    for (const auto& element : list)
        if (sameName(element, text)) return true;
    return false;
}

void to_lower_nocopy(std::string& text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void to_upper_nocopy(std::string& text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string to_lower(std::string text) {
    to_lower_nocopy(text);
    return text;
}

std::string to_upper(std::string text) {
    to_upper_nocopy(text);
    return text;
}

std::ostream& operator<<(std::ostream& out, const std::vector<bool>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << "  [" << i << "] = " << (values[i] ? 1 : 0) << std::endl;
    }
    return out;
}

bool tokenized_string::token::operator==(const token& other) const {
    if (numeric && other.numeric) return value == other.value;
    return boost::algorithm::iequals(boost::algorithm::trim_copy(value),
                                     boost::algorithm::trim_copy(other.value));
}

tokenized_string::tokenized_string(const std::string& name) : text(name) {
    std::size_t runStart = 0;
    for (std::size_t i = 1; i <= name.size(); ++i) {
        if (i < name.size() && isDigit(name[i]) == isDigit(name[runStart])) continue;
        token t;
        t.numeric = isDigit(name[runStart]);
        if (t.numeric) {
            const char* run = name.data() + runStart;
            t.value = std::to_string(toUint(run, name.data() + i));
        } else {
            t.value = name.substr(runStart, i - runStart);
        }
        tokens.push_back(std::move(t));
        runStart = i;
    }
}

bool operator==(const tokenized_string& a, const tokenized_string& b) {
    return a.tokens == b.tokens;
}

bool operator!=(const tokenized_string& a, const tokenized_string& b) { return !(a == b); }

bool operator<(const tokenized_string& a, const tokenized_string& b) {
    const std::size_t common = std::min(a.tokens.size(), b.tokens.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto& x = a.tokens[i];
        const auto& y = b.tokens[i];
        if (x == y) continue;
        if (x.numeric && y.numeric) return std::stoull(x.value) < std::stoull(y.value);
        return x.value < y.value;
    }
    return a.tokens.size() < b.tokens.size();
}

}  // namespace telvo

std::string double_to_string(double value) {
    // Range-check before truncating: converting NaN, an infinity or a value
    // outside the int range to int is undefined.
    if (std::isfinite(value) && value >= INT_MIN && value <= INT_MAX) {
        const int whole = static_cast<int>(value);
        if (whole == value) return std::to_string(whole);
    }
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}
