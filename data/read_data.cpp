#include "data/read_data.hpp"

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

bool isWholeNumber(const std::string& text) {
    double value;
    return readWholeNumber(text.data(), text.data() + text.size(), value);
}

// Splits at any character of delimiter, adjacent delimiters counting as one
// (a leading delimiter still gives an empty first piece).
std::vector<std::string> splitMerged(const std::string& line, const std::string& delimiter) {
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, line, boost::algorithm::is_any_of(delimiter),
                            boost::algorithm::token_compress_on);
    return pieces;
}

const std::string blankTab = " \t";
const std::string comma = ",";

class DataReader {
public:
    DataReader(const std::string& path, std::vector<std::string>& names, const std::string* missing,
               std::string delimiter, std::uint64_t expectedRows)
        : path_(path), names_(names), missing_(missing), delimiter_(std::move(delimiter)),
          expectedRows_(expectedRows) {}

    arma::mat read();

private:
    bool fast() const { return missing_ == nullptr; }
    bool isMissing(const char* first, const char* last) const;
    void readHeader(std::string& line);
    void readFirstDataLine(const std::string& line);
    void readLine(const std::string& line, std::uint64_t lineNumber);

    const std::string& path_;
    std::vector<std::string>& names_;
    const std::string* missing_;  // nullptr on the fast path
    std::string delimiter_;
    std::uint64_t expectedRows_;
    std::vector<double> values_;  // row after row
    std::vector<double> lineValues_;
};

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
    if (names_.size() == 1)
        throw telvo::error(
            "ERROR: Unable to determine delimiter for data file.\n"
            "       Use comma separated or space separated text files.\n"
            "       If there is only one variable, \"VARIABLE\" command must be specified.");

    for (std::size_t i = 0; i < names_.size(); ++i) {
        std::string& name = names_[i];
        const std::string column = std::to_string(i + 1);
        if (fast()) {
            trim(name);
            if (name.find(' ') != std::string::npos)
                throw telvo::error("ERROR: The variable name \"" + name +
                                   "\" has a space.\n       Variable names must be a single word.\n"
                                   "       Use underscores (\"_\") instead.\n"
                                   "       Error occured for column " +
                                   column + ".\n");
        }
        if (isWholeNumber(name))
            throw telvo::error("ERROR: The variable name \"" + name + "\" is numeric.\n" +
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
                const std::size_t shown = fast() ? std::max(blankCount, fields.size()) : fields.size();
                throw telvo::error(
                    std::string("ERROR: Unable to determine delimiter for data file.\n") +
                    (fast() ? "       Use comma separated or space separated text files.\n"
                            : "       Use comma separated  or space separated text files.\n") +
                    "       The number of variables names read in was " +
                    std::to_string(names_.size()) + "\n" +
                    "       and the number of columns read in was " + std::to_string(shown));
            }
        }
    }
    lineValues_.clear();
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
                "       Only numeric data is allowed.\n" + "       Parsed data: \"" + field + "\".");
        }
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
                throw telvo::error("ERROR: Line " + std::to_string(lineNumber) + ", column " +
                                   std::to_string(column) + " is non-numeric.\n" +
                                   "       Only numeric data is allowed.\n" +
                                   "       Parsed data: \"" + std::string(start, fieldEnd) +
                                   "\".");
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

    std::string line;
    if (!std::getline(in, line))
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

    if (names_.empty()) {
        readHeader(line);
        values_.reserve(static_cast<std::size_t>(expectedRows_) * names_.size());
    } else {
        values_.reserve(static_cast<std::size_t>(expectedRows_) * names_.size());
        readFirstDataLine(line);
    }
    lineValues_.reserve(names_.size());

    // Only stored lines count, so an empty line shifts no later line number.
    std::uint64_t lineNumber = 2;
    while (std::getline(in, line)) {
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
                   std::string delimiter, std::uint64_t expectedRows) {
    if (missing.empty()) return readData_fast(path, names, std::move(delimiter), expectedRows);
    return DataReader(path, names, &missing, std::move(delimiter), expectedRows).read();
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
