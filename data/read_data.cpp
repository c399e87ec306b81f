#include "data/read_data.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/spirit/include/qi_numeric.hpp>
#include <boost/spirit/include/qi_parse.hpp>
#include <boost/spirit/include/qi_real.hpp>

#include "app/error.hpp"

namespace telvo {

namespace {

// Blank, tab, line feed, vertical tab, form feed and carriage return; a byte of
// 0x80 or above is never white space.
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline const char* skipSpace(const char* first, const char* last) {
    while (first != last && isSpace(*first)) ++first;
    return first;
}

void trim(std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* first = skipSpace(begin, end);
    const char* last = end;
    while (last != first && isSpace(*(last - 1))) --last;
    if (first != begin || last != end) text.assign(first, last);
}

// Reads one number at first (the real-number grammar: optional sign, then nan,
// inf, infinity or digits with an optional point and exponent) and advances
// first past it. Spirit decides what is a number; the value of a finite number
// is then read again by from_chars, which rounds correctly, so that a value
// written with 17 digits reads back to the same double.
bool readNumber(const char*& first, const char* last, double& value) {
    const char* start = first;
    if (!boost::spirit::qi::parse(first, last, boost::spirit::qi::double_, value)) return false;
    if (std::isnan(value)) {
        value = std::numeric_limits<double>::quiet_NaN();  // "-nan" is missing too
    } else if (std::isfinite(value)) {
        if (*start == '+') ++start;
        double exact;
        const std::from_chars_result r = std::from_chars(start, first, exact);
        if (r.ec == std::errc() && r.ptr == first) value = exact;
    }
    return true;
}

// True when [first, last) is white space, one number and white space.
bool readWholeNumber(const char* first, const char* last, double& value) {
    first = skipSpace(first, last);
    if (!readNumber(first, last, value)) return false;
    return skipSpace(first, last) == last;
}

// From this magnitude on a double no longer holds every whole number:
// 2^53 + 1 reads as 2^53.
constexpr double wholeNumberBound = 9007199254740992.0;

// Room for the digits of the largest double (309) and then some.
constexpr std::size_t digitRoom = 320;

// The digits, without sign or leading zeros, of the whole number that the
// decimal text [first, last) (optional sign, digits with an optional point,
// optional exponent) stands for, written to digits; returns their count, or
// 0 when the text has a fraction or no digits. Allocates nothing.
std::size_t wholeNumberDigits(const char* first, const char* last, char* digits) {
    if (first != last && (*first == '+' || *first == '-')) ++first;
    std::size_t count = 0;
    long shift = 0;  // the power of ten that multiplies the digits
    bool point = false;
    bool any = false;
    for (; first != last; ++first) {
        const char c = *first;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        any = true;
        if (point) --shift;
        if (count == 0 && c == '0') continue;  // a leading zero
        if (count == digitRoom) return 0;
        digits[count++] = c;
    }
    if (!any) return 0;
    if (first != last && (*first == 'e' || *first == 'E')) {
        ++first;
        const bool negative = first != last && *first == '-';
        if (first != last && (*first == '+' || *first == '-')) ++first;
        long exponent = 0;
        for (; first != last && *first >= '0' && *first <= '9'; ++first)
            if (exponent < 100000) exponent = exponent * 10 + (*first - '0');
        shift += negative ? -exponent : exponent;
    }
    if (count == 0) return 0;
    // Digits below the units must all be zero.
    for (; shift < 0; ++shift) {
        if (digits[count - 1] != '0') return 0;
        if (--count == 0) return 0;
    }
    if (static_cast<long>(count) + shift > static_cast<long>(digitRoom)) return 0;
    for (; shift > 0; --shift) digits[count++] = '0';
    return count;
}

// Whether the double read from the text [first, last), of magnitude 2^53 or
// more, is the whole number that the text writes. Every double of that
// magnitude is whole; its exact digits are compared with the text's.
bool holdsWholeNumber(const char* first, const char* last, double value) {
    char written[digitRoom];
    const std::size_t count = wholeNumberDigits(first, last, written);
    if (count == 0) return false;
    const double magnitude = std::fabs(value);
    if (count <= 19 && magnitude < 18446744073709551616.0) {
        // Up to 19 digits and below 2^64 (identifiers, counts): 64-bit whole
        // numbers compare without writing the double's digits.
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < count; ++i) number = number * 10 + static_cast<std::uint64_t>(written[i] - '0');
        return number == static_cast<std::uint64_t>(magnitude);
    }
    char exact[digitRoom];
    const std::to_chars_result r = std::to_chars(exact, exact + digitRoom, magnitude, std::chars_format::fixed, 0);
    if (r.ec != std::errc()) return false;
    return static_cast<std::size_t>(r.ptr - exact) == count && std::memcmp(exact, written, count) == 0;
}

// The exact whole number that a double of magnitude 2^53 or more holds, as
// the messages show what a value reads as.
std::string wholeNumberText(double value) {
    char exact[digitRoom + 1];
    const std::to_chars_result r = std::to_chars(exact, exact + sizeof exact, value, std::chars_format::fixed, 0);
    return r.ec == std::errc() ? std::string(exact, r.ptr) : std::string();
}

bool isWholeNumber(const std::string& text) {
    double value;
    return readWholeNumber(text.data(), text.data() + text.size(), value);
}

// The text of a field as a message shows it: a control byte (a carriage
// return left by a line end, a tab, a NUL) would move or hide what the
// terminal prints, so each is written as an escape.
std::string shown(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            result += "\\r";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\t') {
            result += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            result += "\\x";
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        } else {
            result += c;
        }
    }
    return result;
}

// Whether a field is a text in the quotes that R and spreadsheets put around it.
bool isQuoted(const std::string& field) {
    std::string text = field;
    trim(text);
    return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
}

// The field trimmed and without those quotes.
std::string unquoted(const std::string& field) {
    std::string text = field;
    trim(text);
    return isQuoted(text) ? text.substr(1, text.size() - 2) : text;
}

// A number written with a decimal comma ("5,876", "-0,3"): digits on both
// sides of one comma, and a number once the comma is a point.
bool hasDecimalComma(const std::string& field) {
    const std::string text = unquoted(field);
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 >= text.size()) return false;
    if (text.find(',', comma + 1) != std::string::npos) return false;
    if (!std::isdigit(static_cast<unsigned char>(text[comma - 1])) ||
        !std::isdigit(static_cast<unsigned char>(text[comma + 1])))
        return false;
    std::string pointed = text;
    pointed[comma] = '.';
    return isWholeNumber(pointed);
}

// Whether a line of fields reads as a header of variable names: every field a
// name (a letter, "_" or "." first, in quotes or not), none a number. The
// empty name "" that R's write.csv gives its row-name column counts too.
bool looksLikeNames(const std::vector<std::string>& fields) {
    if (fields.empty()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string text = unquoted(fields[i]);
        if (text.empty() && i == 0 && fields.size() > 1 && isQuoted(fields[i])) continue;
        if (text.empty() || isWholeNumber(text)) return false;
        const unsigned char first = static_cast<unsigned char>(text[0]);
        if (!(std::isalpha(first) || first == '_' || first == '.')) return false;
    }
    return true;
}

// The lines that a failure of the first line adds when the file is laid out
// as R or a spreadsheet writes it: semicolons between the values and decimal
// commas in the numbers (R's write.csv2). next is the line after it, empty
// when there is none.
std::string semicolonHint(const std::string& line, const std::string& next) {
    if (line.find(';') == std::string::npos) return "";
    std::string hint =
        "\n       Line 1 is separated by semicolons, as R's write.csv2 and spreadsheets"
        "\n       set to a decimal comma write it: save the file with commas or blanks"
        "\n       between the values (in R: write.csv or write.table).";
    for (const std::string* text : {&line, &next}) {
        std::vector<std::string> fields;
        boost::algorithm::split(fields, *text, boost::algorithm::is_any_of(";"));
        for (const std::string& field : fields)
            if (hasDecimalComma(field))
                return hint + "\n       Its numbers have decimal commas (\"" + shown(unquoted(field)) +
                       "\"); numbers need a decimal point.";
    }
    return hint;
}

std::string decimalCommaHint(const std::string& field) {
    if (!hasDecimalComma(field)) return "";
    std::string pointed = unquoted(field);
    pointed[pointed.find(',')] = '.';
    return "\n       \"" + shown(unquoted(field)) + "\" has a decimal comma; numbers need a decimal point (" +
           pointed + ").";
}

// The first field of a line, trimmed, with any quotes.
std::string firstField(const std::string& line) {
    std::string text = line;
    trim(text);
    return text.substr(0, text.find_first_of(" \t,;"));
}

// R's write.table and write.csv put a row name in quotes in front of every
// data line by default.
std::string rowNameHint(const std::string& line, std::uint64_t lineNumber) {
    const std::string first = firstField(line);
    if (!isQuoted(first)) return "";
    return "\n       Line " + std::to_string(lineNumber) + " begins with a row name in quotes (" + shown(first) +
           "), as R's write.table\n       and write.csv write it: write the file with row.names = FALSE.";
}

// The variable of the column that holds a non-numeric field; empty when no
// name is known for the column.
std::string columnNameHint(std::size_t column, const std::string& name) {
    if (name.empty()) return "";
    return "\n       Column " + std::to_string(column) + " holds the variable '" + shown(name) + "'.";
}

// What a field that other programs write for a missing value needs here: R
// writes NA, which is missing unless MISSING gives another code, and a lone
// "." (Stata, SAS) is missing under MISSING: .; only. writtenCode is the
// MISSING command's code, empty without one.
std::string missingCodeHint(const std::string& field, const std::string& writtenCode) {
    std::string text = field;
    trim(text);
    if (text == "NA" && !writtenCode.empty())
        return "\n       \"NA\" is not the MISSING code " + shown(writtenCode) +
               ": remove the MISSING command (without it\n       \"NA\" is read as missing) or write MISSING: NA;";
    if (text == ".")
        return "\n       Write MISSING: .; " +
               (writtenCode.empty() ? std::string() : "in place of MISSING: " + shown(writtenCode) + "; ") +
               "to read a lone \".\" as a missing value.";
    return "";
}

// How R's write.csv and write.table come to write a field in quotes: a
// factor (or a text column) is written in quotes, its levels as texts. A
// word without quotes is such a level written under quote = FALSE, and takes
// the same recoding; a word that names a missing code has its own line
// (missingCodeHint), and it and "na" take none.
std::string textValueHint(const std::string& field, const std::string& name, const std::string& writtenCode) {
    const std::string r = name.empty() ? std::string("x") : "d$" + shown(name);
    const std::string recode = r + " <- as.integer(factor(" + r + ")).";
    if (!isQuoted(field)) {
        std::string text = field;
        trim(text);
        // "na" in another case than NA's is a missing code mistyped, no level.
        const bool na = text.size() == 2 && (text[0] == 'n' || text[0] == 'N') && (text[1] == 'a' || text[1] == 'A');
        if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])) || na ||
            !missingCodeHint(field, writtenCode).empty())
            return "";
        return "\n       \"" + shown(text) +
               "\" is a word, as R's write.csv and write.table write the levels"
               "\n       of a factor under quote = FALSE: recode them as numbers before"
               "\n       writing the file, e.g. in R: " + recode;
    }
    if (hasDecimalComma(field)) return "";
    const std::string text = shown(unquoted(field));
    if (isWholeNumber(unquoted(field)))
        return "\n       \"" + text +
               "\" is a number in quotes, as R's write.csv and write.table write"
               "\n       a factor or a text column: write the file without quotes,"
               "\n       write.csv(..., quote = FALSE).";
    return "\n       \"" + text +
           "\" is a text in quotes, as R's write.csv and write.table write"
           "\n       the levels of a factor: recode them as numbers before writing the"
           "\n       file, e.g. in R: " + recode;
}

// Splits at any character of delimiter, adjacent delimiters counting as one
// (a leading delimiter still gives an empty first piece).
std::vector<std::string> splitMerged(const std::string& line, const std::string& delimiter) {
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, line, boost::algorithm::is_any_of(delimiter),
                            boost::algorithm::token_compress_on);
    return pieces;
}

// The lines of a stream, ended by LF, CR LF or a lone CR, as the input file's
// lines are: a file saved with any of the three line ends reads the same.
class LineSource {
public:
    explicit LineSource(std::istream& in) : in_(in) {}

    bool next(std::string& line) {
        while (!pending_) {
            if (!std::getline(in_, block_)) return false;
            position_ = 0;
            pending_ = true;
        }
        const std::size_t cr = block_.find('\r', position_);
        if (cr == std::string::npos) {
            line.assign(block_, position_, std::string::npos);
            pending_ = false;
        } else {
            line.assign(block_, position_, cr - position_);
            position_ = cr + 1;
            // A CR last in the block is the CR of a CR LF.
            if (position_ == block_.size()) pending_ = false;
        }
        return true;
    }

private:
    std::istream& in_;
    std::string block_;  // up to the next LF
    std::size_t position_ = 0;
    bool pending_ = false;
};

const std::string blankTab = " \t";
const std::string comma = ",";

class DataReader {
public:
    DataReader(const std::string& path, std::vector<std::string>& names, const std::string* missing,
               std::string delimiter, std::uint64_t expectedRows, std::string writtenCode = "")
        : path_(path), names_(names), missing_(missing), delimiter_(std::move(delimiter)),
          expectedRows_(expectedRows), writtenCode_(std::move(writtenCode)) {}

    arma::mat read();
    std::vector<wide_numbers>& wide() { return wide_; }

private:
    bool fast() const { return missing_ == nullptr; }
    bool isMissing(const char* first, const char* last) const;
    void readHeader(std::string& line);
    void readFirstDataLine(const std::string& line);
    void readLine(const std::string& line, std::uint64_t lineNumber);
    std::string firstLineHint(const std::string& line, const std::vector<std::string>& fields,
                              const std::string& field, std::size_t column) const;
    bool hasRowNames(const std::string& line) const;
    std::string nameOf(std::size_t column) const;
    void noteWide(std::size_t column, const char* first, const char* last, double value,
                  std::uint64_t lineNumber);

    const std::string& path_;
    std::vector<std::string>& names_;
    const std::string* missing_;  // nullptr on the fast path
    std::string delimiter_;
    std::uint64_t expectedRows_;
    std::string writtenCode_;  // the MISSING command's code, for the messages
    std::vector<double> values_;  // row after row
    std::vector<double> lineValues_;
    // The first stored line after line 1, read ahead so that a message about
    // line 1 can tell from it how the file was written; empty when none.
    std::string next_;
    std::vector<wide_numbers> wide_;  // one per column
    std::vector<std::string> lastWide_;  // per column, the last field noted
};

// The number of fields of a line; adjacent blanks count as one delimiter.
std::size_t fieldCount(const std::string& line, const std::string& delimiter) {
    std::string text = line;
    trim(text);
    if (delimiter == comma) return static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    return splitMerged(text, delimiter).size();
}

// Whether a data line begins with one of R's row names: a text in quotes
// first on the line, under a header whose first name is empty (R's write.csv
// writes "" there) or that has one name fewer than the line has fields
// (write.table). Under a name for every field the line begins with a value in
// quotes, such as a factor of numbers.
bool beginsWithRowName(const std::string& line, const std::string& delimiter, bool headerFirstEmpty,
                       std::size_t headerCount) {
    if (!isQuoted(firstField(line))) return false;
    return headerFirstEmpty || fieldCount(line, delimiter) == headerCount + 1;
}

bool DataReader::hasRowNames(const std::string& line) const {
    return beginsWithRowName(line, delimiter_, !names_.empty() && names_.front().empty(), names_.size());
}

std::string DataReader::nameOf(std::size_t column) const {
    return column >= 1 && column <= names_.size() ? names_[column - 1] : std::string();
}

// What a failed first data line adds when it is a header of names (R's
// write.table quotes them and writes row names) or a semicolon-separated
// line; otherwise the variable of the column, and what a decimal comma or a
// value in quotes (R's factors) shows.
std::string DataReader::firstLineHint(const std::string& line, const std::vector<std::string>& fields,
                                      const std::string& field, std::size_t column) const {
    if (looksLikeNames(fields)) {
        const bool quoted = std::any_of(fields.begin(), fields.end(), isQuoted);
        const bool headerFirstEmpty = isQuoted(fields.front()) && unquoted(fields.front()).empty();
        return std::string(quoted ? "\n       Line 1 looks like a header of variable names in quotes, as R's"
                                    "\n       write.table writes it. Remove either that line or the VARIABLES"
                                    "\n       command (without it the names are read from line 1)."
                                  : "\n       Line 1 looks like a header of variable names. Remove either that line"
                                    "\n       or the VARIABLES command (without it the names are read from line 1).") +
               (!next_.empty() && beginsWithRowName(next_, delimiter_, headerFirstEmpty, fields.size())
                    ? rowNameHint(next_, 2)
                    : std::string());
    }
    const std::string semicolons = semicolonHint(line, next_);
    if (!semicolons.empty()) return semicolons;
    return columnNameHint(column, nameOf(column)) + missingCodeHint(field, writtenCode_) + decimalCommaHint(field) +
           textValueHint(field, nameOf(column), writtenCode_);
}

// Keeps the first value of a column of magnitude 2^53 or more that its double
// does not hold, and the first whole one that it holds. Called only for such
// magnitudes, which few data files hold; a column that has both, and a field
// that repeats the one noted before it, stop here. Allocates nothing once the
// column's text buffer has grown to its fields' length.
void DataReader::noteWide(std::size_t column, const char* first, const char* last, double value,
                          std::uint64_t lineNumber) {
    if (column >= wide_.size()) return;
    wide_numbers& notes = wide_[column];
    if (notes.inexact.line != 0 && notes.exact.line != 0) return;
    first = skipSpace(first, last);
    while (last != first && isSpace(*(last - 1))) --last;
    // An identifier repeats over the rows of its cluster: the text of the
    // row before, compared byte for byte, has been noted already.
    std::string& before = lastWide_[column];
    const std::size_t length = static_cast<std::size_t>(last - first);
    if (length == before.size() && std::memcmp(first, before.data(), length) == 0) return;
    before.assign(first, last);
    wide_number& note = holdsWholeNumber(first, last, value) ? notes.exact : notes.inexact;
    if (note.line != 0) return;
    note.line = lineNumber;
    note.text.assign(first, last);
    note.value = value;
    note.reads = wholeNumberText(value);
}

bool DataReader::isMissing(const char* first, const char* last) const {
    if (missing_ == nullptr) return false;
    first = skipSpace(first, last);
    while (last != first && isSpace(*(last - 1))) --last;
    const std::size_t length = static_cast<std::size_t>(last - first);
    return length == missing_->size() && std::memcmp(first, missing_->data(), length) == 0;
}

void DataReader::readHeader(std::string& line) {
    std::string cleaned;
    cleaned.reserve(line.size());
    for (char c : line)
        if (c != '"' && c != '\'') cleaned.push_back(c);

    if (!delimiter_.empty()) {
        names_ = splitMerged(cleaned, delimiter_);
    } else {
        // The missing-code path tries blanks first, the fast path commas first.
        const std::string& first = fast() ? comma : blankTab;
        const std::string& second = fast() ? blankTab : comma;
        names_ = splitMerged(cleaned, first);
        delimiter_ = first;
        if (names_.size() == 1) {
            names_ = splitMerged(cleaned, second);
            delimiter_ = second;
        }
    }
    if (names_.size() == 1) {
        // A file of semicolon-separated columns is not a file of one column.
        const std::string semicolons = semicolonHint(line, next_);
        throw telvo::error(
            "ERROR: Unable to determine delimiter for data file.\n"
            "       Use comma separated or space separated text files." +
            (semicolons.empty()
                 ? std::string("\n       If there is only one variable, \"VARIABLE\" command must be specified.")
                 : semicolons));
    }

    for (std::size_t i = 0; i < names_.size(); ++i) {
        std::string& name = names_[i];
        const std::string column = std::to_string(i + 1);
        if (fast()) {
            trim(name);
            if (name.find(' ') != std::string::npos)
                throw telvo::error("ERROR: The variable name \"" + shown(name) +
                                   "\" has a space.\n       Variable names must be a single word.\n"
                                   "       Use underscores (\"_\") instead.\n"
                                   "       Error occured for column " +
                                   column + ".\n");
        }
        if (isWholeNumber(name))
            throw telvo::error("ERROR: The variable name \"" + shown(name) + "\" is numeric.\n" +
                               "       Variable names cannot be numeric.\n" +
                               "       Error occured for column " + column +
                               (fast() ? ".\n" : "."));
    }
}

void DataReader::readFirstDataLine(const std::string& line) {
    std::vector<std::string> fields;
    if (!delimiter_.empty()) {
        fields = splitMerged(line, delimiter_);
    } else {
        fields = splitMerged(line, blankTab);
        delimiter_ = blankTab;
        if (fields.size() != names_.size()) {
            const std::size_t blankCount = fields.size();
            fields = splitMerged(line, comma);
            delimiter_ = comma;
            if (fields.size() != names_.size()) {
                // A line that splits into several fields at blanks or at
                // commas has its delimiter; then the VARIABLES list is what
                // does not fit. The comma split is read first, since the
                // fields of a comma-separated line may carry blanks too.
                const std::size_t commaCount = fields.size();
                if (commaCount > 1 || blankCount > 1) {
                    const bool byComma = commaCount > 1;
                    throw telvo::error(
                        "ERROR: The VARIABLES command gives " + std::to_string(names_.size()) +
                        " names, but the first line of the data file\n       has " +
                        std::to_string(byComma ? commaCount : blankCount) + " columns (separated by " +
                        (byComma ? "commas" : "blanks") +
                        ").\n       Give one name for every column of the data file.");
                }
                const std::size_t count = fast() ? std::max(blankCount, fields.size()) : fields.size();
                throw telvo::error(
                    std::string("ERROR: Unable to determine delimiter for data file.\n") +
                    (fast() ? "       Use comma separated or space separated text files.\n"
                            : "       Use comma separated  or space separated text files.\n") +
                    "       The number of variables names read in was " +
                    std::to_string(names_.size()) + "\n" +
                    "       and the number of columns read in was " + std::to_string(count) +
                    semicolonHint(line, next_));
            }
        }
    }
    lineValues_.clear();
    wide_.assign(names_.size(), wide_numbers());
    lastWide_.assign(names_.size(), std::string());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        const char* first = field.data();
        const char* last = first + field.size();
        double value;
        if (isMissing(first, last)) {
            value = arma::datum::nan;
        } else if (!readWholeNumber(first, last, value)) {
            throw telvo::error(
                "ERROR: Line 1, column " + std::to_string(i + 1) + " is non-numeric.\n" +
                (fast() ? "       If these are variable names, remove VARIABLES command from input.\n"
                        : "") +
                "       Only numeric data is allowed.\n" + "       Parsed data: \"" + shown(field) + "\"." +
                firstLineHint(line, fields, field, i + 1));
        }
        if (std::fabs(value) >= wholeNumberBound && std::isfinite(value)) noteWide(i, first, last, value, 1);
        lineValues_.push_back(value);
    }
    if (lineValues_.size() != names_.size())
        throw telvo::error(
            "ERROR: Line 1 in the data file does not have the appopriate number of columns.");
    values_.insert(values_.end(), lineValues_.begin(), lineValues_.end());
}

// A later line: fields end at the next delimiter character, so two adjacent
// commas enclose an empty field; white space after a delimiter is skipped, so a
// run of blanks separates two blank-separated values once.
void DataReader::readLine(const std::string& line, std::uint64_t lineNumber) {
    const char* p = line.data();
    const char* end = p + line.size();
    const bool single = delimiter_.size() == 1;
    const char d0 = delimiter_[0];
    const char d1 = single ? d0 : delimiter_[1];
    std::size_t column = 1;
    lineValues_.clear();
    while (true) {
        const char* fieldEnd = p;
        if (single) {
            const void* hit = std::memchr(p, d0, static_cast<std::size_t>(end - p));
            fieldEnd = hit ? static_cast<const char*>(hit) : end;
        } else {
            while (fieldEnd != end && *fieldEnd != d0 && *fieldEnd != d1) ++fieldEnd;
        }
        double value;
        if (isMissing(p, fieldEnd)) {
            value = arma::datum::nan;
        } else {
            const char* q = skipSpace(p, fieldEnd);
            const char* start = q;
            if (!readNumber(q, fieldEnd, value) || skipSpace(q, fieldEnd) != fieldEnd)
            {
                const std::string field(start, fieldEnd);
                throw telvo::error("ERROR: Line " + std::to_string(lineNumber) + ", column " +
                                   std::to_string(column) + " is non-numeric.\n" +
                                   "       Only numeric data is allowed.\n" + "       Parsed data: \"" +
                                   shown(field) + "\"." +
                                   (column == 1 && hasRowNames(line)
                                        ? decimalCommaHint(field) + rowNameHint(line, lineNumber)
                                        : columnNameHint(column, nameOf(column)) +
                                              missingCodeHint(field, writtenCode_) + decimalCommaHint(field) +
                                              textValueHint(field, nameOf(column), writtenCode_)));
            }
            if (std::fabs(value) >= wholeNumberBound && std::isfinite(value))
                noteWide(column - 1, start, q, value, lineNumber);
        }
        lineValues_.push_back(value);
        if (fieldEnd == end) break;
        p = skipSpace(fieldEnd + 1, end);
        ++column;
    }
    if (lineValues_.size() != names_.size())
        throw telvo::error("ERROR: Line " + std::to_string(lineNumber) +
                           " in the data file does not have the appopriate number of columns.");
    values_.insert(values_.end(), lineValues_.begin(), lineValues_.end());
}

arma::mat DataReader::read() {
    if (delimiter_.size() > 1)
        throw telvo::error("ERROR: Improper delimiter specified for reading in data.");

    std::ifstream in;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    in.rdbuf()->pubsetbuf(buffer.get(), 1 << 16);
    in.open(path_, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw telvo::error("ERROR: Unable to open data file at \"" + path_ + "\"");

    LineSource lines(in);
    std::string line;
    if (!lines.next(line))
        throw telvo::error("ERROR: Data file is empty. Specified file path: \"" + path_ + "\"");

    // A UTF-8 byte-order mark is dropped; a UTF-16 one is refused.
    std::size_t bom = 0;
    while (bom < line.size() && (static_cast<unsigned char>(line[bom]) == 0xEF ||
                                 static_cast<unsigned char>(line[bom]) == 0xBB ||
                                 static_cast<unsigned char>(line[bom]) == 0xBF))
        ++bom;
    line.erase(0, bom);
    if (!line.empty() && (static_cast<unsigned char>(line[0]) == 0xFE ||
                          static_cast<unsigned char>(line[0]) == 0xFF))
        throw telvo::error("ERROR: Data file appears to be UTF-16 encoded. Only UTF-8 is supported.");
    trim(line);
    bool haveNext = false;
    while (!haveNext && lines.next(next_)) {
        trim(next_);
        haveNext = !next_.empty();
    }

    if (names_.empty()) {
        readHeader(line);
        wide_.assign(names_.size(), wide_numbers());
        lastWide_.assign(names_.size(), std::string());
        values_.reserve(static_cast<std::size_t>(expectedRows_) * names_.size());
    } else {
        values_.reserve(static_cast<std::size_t>(expectedRows_) * names_.size());
        readFirstDataLine(line);
    }
    lineValues_.reserve(names_.size());

    // Only stored lines count, so an empty line shifts no later line number.
    std::uint64_t lineNumber = 2;
    if (haveNext) {
        readLine(next_, lineNumber);
        ++lineNumber;
    }
    while (lines.next(line)) {
        trim(line);
        if (line.empty()) continue;
        readLine(line, lineNumber);
        ++lineNumber;
    }

    const arma::uword nCols = names_.size();
    const arma::uword nRows = nCols == 0 ? 0 : values_.size() / nCols;
    if (nRows == 0) return arma::mat(0, nCols);
    // The values are stored row after row, that is as the columns of the
    // transposed matrix.
    const arma::mat transposed(values_.data(), nCols, nRows, false, true);
    return transposed.t();
}

}  // namespace

arma::mat readData(const std::string& path, std::vector<std::string>& names, std::string missing,
                   std::string delimiter, std::uint64_t expectedRows, const std::string& writtenCode,
                   std::vector<wide_numbers>* wide) {
    DataReader reader(path, names, missing.empty() ? nullptr : &missing, std::move(delimiter), expectedRows,
                      writtenCode);
    arma::mat data = reader.read();
    if (wide) *wide = std::move(reader.wide());
    return data;
}

arma::mat readData_fast(const std::string& path, std::vector<std::string>& names,
                        std::string delimiter, std::uint64_t expectedRows) {
    return DataReader(path, names, nullptr, std::move(delimiter), expectedRows).read();
}

std::vector<std::uint32_t> determineMissing(const arma::mat& X) {
    std::vector<std::uint32_t> flags(X.n_cols, 0);
    for (arma::uword c = 0; c < X.n_cols; ++c) {
        const double* column = X.colptr(c);
        for (arma::uword r = 0; r < X.n_rows; ++r) {
            if (std::isnan(column[r])) {
                flags[c] = 1;
                break;
            }
        }
    }
    return flags;
}

}  // namespace telvo
