#pragma once
// Strict parsing of the user's text: whole-text number readers, the range
// syntax of variable lists (x1:x10), natural ordering of variable names
// (x2 before x10) and small string helpers. None of these functions keeps
// state, so they are safe to call from any thread.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace telvo {

// Expands every range item of the list in place: x1:x3 becomes x1, x2, x3 and
// the joined form x1:+:x3 becomes x1+x2+x3. A decoration that follows the name
// (from the first "@", "$", "%" or "[") is kept on every produced name.
// Throws telvo::error at the first bad item.
void expand(std::vector<std::string>& items, char separator);
// The same on a blank-separated text; the spacing of the text is kept.
void expand(std::string& text, char separator);

// The whole range [first, last) as an unsigned decimal integer, white space
// allowed around it; throws telvo::error "Not a positive integer = <text>".
std::uint32_t toUint(const char* first, const char* last);
// The whole range [first, last) as a double (nan, inf and infinity accepted),
// white space allowed around it; throws telvo::error "Not a numeric value = <text>".
double toDouble(const char* first, const char* last);
// True for a named constant of the expression language or a text that reads
// whole as a finite number, -inf or nan. Never throws.
bool isNumber(const std::string& text);
// True for a text that reads whole as a number that is not finite: nan, inf
// or infinity (with or without a sign, in any case) or a number past the
// range of a double (1e309). Never throws.
bool isNonFiniteNumber(const std::string& text);

// The value of the last run of digits in the text, or -1 when it has none.
int parseUint(const std::string& text);
// The values of all runs of digits, the last run first.
std::vector<std::uint32_t> parseUints(const std::string& text);
// The position of the first significant digit of run number count (counted
// from the right) of text, whose runs are numbers (from parseUints); the
// string library's no-position value when a search fails.
std::uint64_t rfind_vec(const std::string& text, const std::vector<std::uint32_t>& numbers,
                        std::size_t count);
// Number of decimal digits of a non-negative value; 0 for a negative one.
int numberOfDigits(int value);

// The words of a text split at single blanks, each trimmed of white space;
// empty words are left out.
std::vector<std::string> splitWords(const std::string& text);

// True when the two names are equal, ignoring letter case.
bool sameName(const std::string& a, const std::string& b);

// True when the string equals one of the list, ignoring letter case.
bool in(const std::vector<std::string>& list, const std::string& text);

// The edit distance of two words (insertions, deletions and substitutions),
// ASCII letters compared without case.
std::size_t editDistance(const std::string& a, const std::string& b);

// The known word nearest to a written one, as the list writes it, and whether
// it is close enough to suggest. A trailing ":" and letter case are ignored.
// A known word that begins the written one, or that the written one begins
// (three letters at least), is nearer than any other and close; otherwise an
// edit distance of one is close (not for a written word of one letter), and
// of two from a written word of six letters on. Among equals the smaller edit distance wins, then the first of the
// list. An empty list gives an empty word that is not close.
struct nearest_word {
    std::string word;
    bool close = false;
};
nearest_word nearestWord(const std::string& written, const std::vector<std::string>& known);

std::string to_lower(std::string text);
std::string to_upper(std::string text);
void to_lower_nocopy(std::string& text);
void to_upper_nocopy(std::string& text);

// Maps every element of a list through a function, keeping length and order.
template <typename T, typename R>
std::vector<R> apply(const std::vector<T>& values, R (*function)(T)) {
    std::vector<R> result;
    result.reserve(values.size());
    for (const auto& v : values) result.push_back(function(v));
    return result;
}

template <typename T, typename R>
std::vector<R> apply(const std::vector<T>& values, R (*function)(const T&)) {
    std::vector<R> result;
    result.reserve(values.size());
    for (const auto& v : values) result.push_back(function(v));
    return result;
}

// One line per element: "  [i] = 1" or "  [i] = 0".
std::ostream& operator<<(std::ostream& out, const std::vector<bool>& values);

// A name cut into alternating runs of digits and non-digits, so that names
// compare the way a person reads them.
class tokenized_string {
public:
    struct token {
        // True for a run of the digits 0-9.
        bool numeric = false;
        // A text run as it stands; a digit run as the decimal text of its value.
        std::string value;

        bool operator==(const token& other) const;
        bool operator!=(const token& other) const { return !(*this == other); }
    };

    // Throws telvo::error when a digit run exceeds 4294967295.
    explicit tokenized_string(const std::string& name);
    ~tokenized_string() = default;

    std::vector<token> tokens;
    std::string text;
};

// Equal when both names have the same tokens pairwise (x01 equals X1).
bool operator==(const tokenized_string& a, const tokenized_string& b);
bool operator!=(const tokenized_string& a, const tokenized_string& b);
// Natural order: x1 < x1a < x2 < X3 < x10; X1 and x1 are equivalent.
bool operator<(const tokenized_string& a, const tokenized_string& b);

}  // namespace telvo

// The value as a plain integer when it is whole and fits a 32-bit int,
// otherwise in "%f" form (2.5 gives 2.500000).
std::string double_to_string(double value);
