/*
 * Writes small data files byte by byte, reads them with telvo::readData and compares the matrix,
 * the variable names or the full error text. An empty missing code selects the fast path and any
 * other code the path that looks for it; the result and error tables cover both, marking where
 * they differ. The names vector steers the read: empty on entry, it is filled from a header line;
 * filled on entry, the first line is data. Further tests cover round trips, notes on numbers of
 * 2^53 or more, and determineMissing's column flags.
 */
#include "data/read_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/error.hpp"
#include "data/save_matrix.hpp"

namespace {

// NaN compares unequal to itself, so expected matrices that hold it have to go through sameMatrix
// rather than a plain comparison.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A data file holding exactly the given bytes, removed at the end of the test.
class DataFile {
public:
    // The process id keeps test programs that run at the same time apart, and the counter keeps
    // files of one process apart, so a test can hold several DataFile objects at once.
    explicit DataFile(const std::string& bytes)
        : path_(testing::TempDir() + "telvo_read_" + std::to_string(::getpid()) + "_" +
                std::to_string(counter_++) + ".dat") {
        // Binary mode writes CR, LF and the byte-order marks unchanged, which the line-end and
        // encoding cases depend on. The stream is local, so it is flushed and closed before the
        // constructor returns and a reader can open the path.
        std::ofstream out(path_, std::ios::binary);
        out << bytes;
    }
    // The object must outlive every read of its path, because the file goes with it.
    ~DataFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    // Shared by all DataFile objects and raised once per construction, in the initializer of
    // path_.
    static int counter_;
    std::string path_;
};
int DataFile::counter_ = 0;

// Which reader a case runs: the missing-code path with "NA", or the fast path.
enum class Path { na, fast, both };

// names is both input and output: names given by the caller stand for a VARIABLES command, and an
// empty vector asks for the header row. Callers pass na or fast; both is a label for the tables,
// which their loops resolve into two separate calls.
arma::mat read(Path path, const std::string& file, std::vector<std::string>& names,
               const std::string& delimiter = "") {
    // The empty missing code is what selects the fast path; there is no other switch.
    if (path == Path::fast) return telvo::readData(file, names, "", delimiter, 1000);
    return telvo::readData(file, names, "NA", delimiter, 1000);
}

// Equality for matrices with missing cells: two NaNs in the same place count as equal, infinities
// must match in sign, and 0 equals -0, which the "number syntax" case relies on for its
// last-but-one column.
bool sameMatrix(const arma::mat& a, const arma::mat& b) {
    // The shape comes first, so that the loop can index b with the positions of a. It also tells a
    // 0 x 3 result from a 0 x 0 one, which the header-only case needs.
    if (a.n_rows != b.n_rows || a.n_cols != b.n_cols) return false;
    for (arma::uword i = 0; i < a.n_elem; ++i) {
        // A cell that is NaN on one side only is a mismatch; after this line either both are NaN
        // or neither is.
        if (std::isnan(a(i)) != std::isnan(b(i))) return false;
        if (!std::isnan(a(i)) && a(i) != b(i)) return false;
    }
    return true;
}

// One file and the result it must give. With variables filled, the first line of bytes is already
// data; with variables empty, expectedNames is what the reader must take from the header.
struct ReadCase {
    const char* label;
    Path path;
    std::string bytes;
    std::vector<std::string> variables;  // VARIABLES names; empty for a header row
    arma::mat expected;
    std::vector<std::string> expectedNames;
};

TEST(ReadData, ReadsFiles) {
    // Where a line could split at blanks or commas, the paths try them in a different order. "a,
    // b" splits at the blank on the NA path, giving "a," and "b", but at the comma on the fast
    // path, giving "a" and "b" after trimming. Such files therefore have one row per path, with
    // data lines that fit the chosen delimiter.
    const std::vector<ReadCase> cases = {
        {"blank header", Path::both, "y x\n1 2\n3 4\n", {}, {{1, 2}, {3, 4}}, {"y", "x"}},
        {"comma header, blanks around values", Path::both, "y,x\n1 , 2\n 3,\t4\n", {},
         {{1, 2}, {3, 4}}, {"y", "x"}},
        {"runs of blanks and tabs", Path::both, "y   x\n1  \t 2\n", {}, {{1, 2}}, {"y", "x"}},
        {"CRLF line ends and blank lines skipped", Path::both, "y,x\r\n1,2\r\n\r\n  \n3,4\r\n", {},
         {{1, 2}, {3, 4}}, {"y", "x"}},
        {"lone CR line ends", Path::both, "y x\r1 2\r3 4\r", {}, {{1, 2}, {3, 4}}, {"y", "x"}},
        {"CR LF and lone CR by turns", Path::both, "1,2\r\n3,4\r5,6\r\n", {"y", "x"},
         {{1, 2}, {3, 4}, {5, 6}}, {"y", "x"}},
        {"quotes dropped from header", Path::both, "\"y\",'x'\n1,2\n", {}, {{1, 2}}, {"y", "x"}},
        {"UTF-8 byte-order mark ignored", Path::both, "\xEF\xBB\xBFy,x\n1,2\n3,4\n", {},
         {{1, 2}, {3, 4}}, {"y", "x"}},
        {"NA and nan are missing", Path::na, "y x\nNA nan\n NA 2\n", {}, {{nan, nan}, {nan, 2}},
         {"y", "x"}},
        {"nan is missing on the fast path", Path::fast, "y,x\nnan,NaN(1)\n", {}, {{nan, nan}},
         {"y", "x"}},
        {"number syntax", Path::both, "a,b,c,d,e\n.5,5.,-1e-2,+2E+1,-inf\ninf,Infinity,0,-0,1e5\n",
         {}, {{0.5, 5, -0.01, 20, -inf}, {inf, inf, 0, 0, 1e5}}, {"a", "b", "c", "d", "e"}},
        {"VARIABLES: first line is data, blank", Path::both, "1 2\n3 4\n", {"y", "x"},
         {{1, 2}, {3, 4}}, {"y", "x"}},
        {"VARIABLES: first line is data, comma", Path::na, "1,NA\n3,4\n", {"y", "x"},
         {{1, nan}, {3, 4}}, {"y", "x"}},
        {"names ending or starting in letters are not numbers", Path::both, "1e5x,x1e5\n1,2\n", {},
         {{1, 2}}, {"1e5x", "x1e5"}},
        {"a, b: blank split first on the NA path", Path::na, "a, b\n1 2\n", {}, {{1, 2}},
         {"a,", "b"}},
        {"a, b: comma split first and trimmed on the fast path", Path::fast, "a, b\n1,2\n", {},
         {{1, 2}}, {"a", "b"}},
        {"a,b c on the NA path", Path::na, "a,b c\n1 2\n", {}, {{1, 2}}, {"a,b", "c"}},
        {"header only: no rows, one column per name", Path::both, "y,x,z\n", {}, arma::mat(0, 3),
         {"y", "x", "z"}},
    };
    for (const ReadCase& c : cases) {
        const DataFile file(c.bytes);
        // Both real paths are tried for every case, and the next line skips the one that a
        // single-path case leaves out.
        for (Path p : {Path::na, Path::fast}) {
            if (c.path != Path::both && c.path != p) continue;
            // A fresh copy for each path: the reader fills an empty vector from the header, and a
            // vector filled by the first pass would make the second take the header line for data.
            std::vector<std::string> names = c.variables;
            const arma::mat got = read(p, file.path(), names);
            EXPECT_TRUE(sameMatrix(got, c.expected))
                << c.label << (p == Path::fast ? " (fast)" : " (NA)") << "\n" << got;
            // This also checks that names given by the caller come back unchanged.
            EXPECT_EQ(names, c.expectedNames) << c.label;
        }
    }
}

// One file that must be refused, with the whole text of the error. The text is compared in full,
// so a changed blank or a trailing line feed counts as a difference.
struct ErrorCase {
    const char* label;
    Path path;
    std::string bytes;
    std::vector<std::string> variables;
    std::string message;
};

// The lines that a word without quotes adds, for the variable of its column.
std::string unquotedWord(const std::string& word, const std::string& name) {
    // The name goes in twice, to give a command that can be pasted into R: for "abc" in column x
    // it ends with d$x <- as.integer(factor(d$x)). The text starts without a line feed, so the
    // string put before it has to end with one.
    return "       \"" + word +
           "\" is a word, as R's write.csv and write.table write the levels\n"
           "       of a factor under quote = FALSE: recode them as numbers before\n"
           "       writing the file, e.g. in R: d$" + name + " <- as.integer(factor(d$" + name + ")).";
}

TEST(ReadData, Messages) {
    // Expected when there is no VARIABLES command and the first line yields a single name or
    // nothing: one column alone cannot show which delimiter the file uses.
    const std::string delimiterHeader =
        "ERROR: Unable to determine delimiter for data file.\n"
        "       Use comma separated or space separated text files.\n"
        "       If there is only one variable, \"VARIABLE\" command must be specified.";
    // The fast path's text for a header row in quotes (R's write.table)
    // beside a VARIABLES command.
    const std::string quotedHeaderBesideVariables =
        "ERROR: Line 1, column 1 is non-numeric.\n"
        "       If these are variable names, remove VARIABLES command from input.\n"
        "       Only numeric data is allowed.\n       Parsed data: \"\"school\"\".\n"
        "       Line 1 looks like a header of variable names in quotes, as R's\n"
        "       write.table writes it. Remove either that line or the VARIABLES\n"
        "       command (without it the names are read from line 1).";
    const std::vector<ErrorCase> cases = {
        {"wrong count on a later line", Path::both, "y x\n1 2\n3 4 5\n", {},
         "ERROR: Line 3 in the data file does not have the appopriate number of columns."},
        {"blank lines do not count", Path::both, "y x\n1 2\n\n\n3\n", {},
         "ERROR: Line 3 in the data file does not have the appopriate number of columns."},
        {"numeric header name, NA path", Path::na, "y,2\n1,2\n", {},
         "ERROR: The variable name \"2\" is numeric.\n       Variable names cannot be numeric.\n"
         "       Error occured for column 2."},
        {"numeric header name, fast path", Path::fast, "y,2\n1,2\n", {},
         "ERROR: The variable name \"2\" is numeric.\n       Variable names cannot be numeric.\n"
         "       Error occured for column 2.\n"},
        {"numeric name in exponent form", Path::na, "1e5 y\n1 2\n", {},
         "ERROR: The variable name \"1e5\" is numeric.\n       Variable names cannot be numeric.\n"
         "       Error occured for column 1."},
        {"numeric name with blanks, fast path", Path::fast, "y, 3 \n1,2\n", {},
         "ERROR: The variable name \"3\" is numeric.\n       Variable names cannot be numeric.\n"
         "       Error occured for column 2.\n"},
        {"one header name", Path::both, "y\n1\n2\n", {}, delimiterHeader},
        {"only a line feed, no VARIABLES", Path::both, "\n", {}, delimiterHeader},
        {"only a line feed, one VARIABLES name", Path::na, "\n", {"y"},
         "ERROR: Line 1, column 1 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"\".\n"
         "       Column 1 holds the variable 'y'."},
        {"blank in a name, fast path", Path::fast, "a,b c\n1,2\n", {},
         "ERROR: The variable name \"b c\" has a space.\n       Variable names must be a single "
         "word.\n       Use underscores (\"_\") instead.\n       Error occured for column 2.\n"},
        {"lower-case na is not the missing code", Path::na, "y x\nna 1\n", {},
         "ERROR: Line 2, column 1 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"na\".\n"
         "       Column 1 holds the variable 'y'."},
        {"two adjacent commas on a later line", Path::both, "1,2\n\n3,,\n", {"y", "x"},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"\".\n"
         "       Column 2 holds the variable 'x'."},
        {"trailing comma on a later line", Path::both, "y,x\n1,2,\n", {},
         "ERROR: Line 2, column 3 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"\"."},
        {"parsed data runs to the delimiter", Path::both, "y,x\n1,2\n3, 4 5 ,6\n", {},
         "ERROR: Line 3, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"4 5 \".\n"
         "       Column 2 holds the variable 'x'."},
        // A line that splits at blanks or commas has its delimiter: the
        // VARIABLES list and the columns differ, and both counts are named.
        {"adjacent commas on line 1, NA path", Path::na, "1,,2\n", {"y", "x", "z"},
         "ERROR: The VARIABLES command gives 3 names, but the first line of the data file\n"
         "       has 2 columns (separated by commas).\n"
         "       Give one name for every column of the data file."},
        {"adjacent commas on line 1, fast path", Path::fast, "1,,2\n", {"y", "x", "z"},
         "ERROR: The VARIABLES command gives 3 names, but the first line of the data file\n"
         "       has 2 columns (separated by commas).\n"
         "       Give one name for every column of the data file."},
        {"one name too few for blank columns", Path::both, "1 2 3 4\n", {"y", "x", "z"},
         "ERROR: The VARIABLES command gives 3 names, but the first line of the data file\n"
         "       has 4 columns (separated by blanks).\n"
         "       Give one name for every column of the data file."},
        {"one name too many for comma columns", Path::both, "1,2\n", {"y", "x", "z"},
         "ERROR: The VARIABLES command gives 3 names, but the first line of the data file\n"
         "       has 2 columns (separated by commas).\n"
         "       Give one name for every column of the data file."},
        // A line that neither delimiter splits leaves the delimiter unknown.
        {"no delimiter on line 1, fast path", Path::fast, "1|2|3\n", {"y", "x", "z"},
         "ERROR: Unable to determine delimiter for data file.\n"
         "       Use comma separated or space separated text files.\n"
         "       The number of variables names read in was 3\n"
         "       and the number of columns read in was 1"},
        {"no delimiter on line 1, NA path", Path::na, "1|2|3\n", {"y", "x", "z"},
         "ERROR: Unable to determine delimiter for data file.\n"
         "       Use comma separated  or space separated text files.\n"
         "       The number of variables names read in was 3\n"
         "       and the number of columns read in was 1"},
        // A word without quotes is a factor's level as write.csv(quote =
        // FALSE) writes it: the advice of the quoted level follows.
        {"non-numeric on line 1, fast path", Path::fast, "1 abc\n", {"y", "x"},
         "ERROR: Line 1, column 2 is non-numeric.\n"
         "       If these are variable names, remove VARIABLES command from input.\n"
         "       Only numeric data is allowed.\n       Parsed data: \"abc\".\n"
         "       Column 2 holds the variable 'x'.\n" + unquotedWord("abc", "x")},
        {"non-numeric on line 1, NA path", Path::na, "1 abc\n", {"y", "x"},
         "ERROR: Line 1, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"abc\".\n"
         "       Column 2 holds the variable 'x'.\n" + unquotedWord("abc", "x")},
        {"R's write.csv(quote = FALSE) of a factor of texts", Path::both, "score,smoker\n58.4,Yes\n", {},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"Yes\".\n"
         "       Column 2 holds the variable 'smoker'.\n" + unquotedWord("Yes", "smoker")},
        {"a level of several words", Path::both, "y,church\n1,Roman Catholic\n", {},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"Roman Catholic\".\n"
         "       Column 2 holds the variable 'church'.\n" + unquotedWord("Roman Catholic", "church")},
        {"exponent letter without digits", Path::both, "y x\n1e 2\n", {},
         "ERROR: Line 2, column 1 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"1e\".\n"
         "       Column 1 holds the variable 'y'."},
        {"hexadecimal", Path::both, "y x\n1 0x10\n", {},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"0x10\".\n"
         "       Column 2 holds the variable 'x'."},
        {"a point alone", Path::both, "y x\n1 .\n", {},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \".\".\n"
         "       Column 2 holds the variable 'x'.\n"
         "       Write MISSING: .; to read a lone \".\" as a missing value."},
        {"typographic minus sign", Path::both, "y x\n1 \xE2\x88\x92" "2\n", {},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"\xE2\x88\x92" "2\".\n"
         "       Column 2 holds the variable 'x'."},
        // Files written by R or a spreadsheet: the Part's text, then what the file shows.
        {"header row beside VARIABLES", Path::na, "school ses\n1 0.5\n", {"school", "ses"},
         "ERROR: Line 1, column 1 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"school\".\n"
         "       Line 1 looks like a header of variable names. Remove either that line\n"
         "       or the VARIABLES command (without it the names are read from line 1)."},
        {"R's write.table beside VARIABLES", Path::fast, "\"school\" \"ses\"\n\"1\" 1 0.5\n",
         {"school", "ses"},
         quotedHeaderBesideVariables +
             "\n       Line 2 begins with a row name in quotes (\"1\"), as R's write.table\n"
             "       and write.csv write it: write the file with row.names = FALSE."},
        {"R's write.csv row names under a header", Path::both, "\"\",\"school\",\"ses\"\n\"1\",1,0.5\n", {},
         "ERROR: Line 2, column 1 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"\"1\"\".\n"
         "       Line 2 begins with a row name in quotes (\"1\"), as R's write.table\n"
         "       and write.csv write it: write the file with row.names = FALSE."},
        // R's write.csv(row.names = FALSE) of a factor: its values in quotes,
        // under a header with a name for every field, so no row names.
        {"R's factor of numbers, first column", Path::both, "\"school\",\"score\"\n\"308\",1.5\n", {},
         "ERROR: Line 2, column 1 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"\"308\"\".\n"
         "       Column 1 holds the variable 'school'.\n"
         "       \"308\" is a number in quotes, as R's write.csv and write.table write\n"
         "       a factor or a text column: write the file without quotes,\n"
         "       write.csv(..., quote = FALSE)."},
        {"R's factor of text levels", Path::both, "\"score\",\"smoker\"\n1.5,\"No\"\n", {},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"\"No\"\".\n"
         "       Column 2 holds the variable 'smoker'.\n"
         "       \"No\" is a text in quotes, as R's write.csv and write.table write\n"
         "       the levels of a factor: recode them as numbers before writing the\n"
         "       file, e.g. in R: d$smoker <- as.integer(factor(d$smoker))."},
        {"text level on line 1, named by VARIABLES", Path::na, "1.5 'No'\n", {"score", "smoker"},
         "ERROR: Line 1, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"'No'\".\n"
         "       Column 2 holds the variable 'smoker'.\n"
         "       \"No\" is a text in quotes, as R's write.csv and write.table write\n"
         "       the levels of a factor: recode them as numbers before writing the\n"
         "       file, e.g. in R: d$smoker <- as.integer(factor(d$smoker))."},
        // write.table's blank-separated rows carry one field more than its header.
        {"R's write.table row names under a header", Path::both, "\"school\" \"ses\"\n\"1\" 1 0.5\n", {},
         "ERROR: Line 2, column 1 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"\"1\"\".\n"
         "       Line 2 begins with a row name in quotes (\"1\"), as R's write.table\n"
         "       and write.csv write it: write the file with row.names = FALSE."},
        {"R's factor of numbers beside VARIABLES and a header", Path::fast, "\"school\",\"ses\"\n\"308\",0.5\n",
         {"school", "ses"},
         quotedHeaderBesideVariables},
        {"R's write.csv2 header", Path::both, "\"school\";\"ses\"\n1;0,5\n", {},
         "ERROR: Unable to determine delimiter for data file.\n"
         "       Use comma separated or space separated text files.\n"
         "       Line 1 is separated by semicolons, as R's write.csv2 and spreadsheets\n"
         "       set to a decimal comma write it: save the file with commas or blanks\n"
         "       between the values (in R: write.csv or write.table).\n"
         "       Its numbers have decimal commas (\"0,5\"); numbers need a decimal point."},
        {"decimal comma between blanks", Path::both, "y x\n1 5,876\n", {},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"5,876\".\n"
         "       Column 2 holds the variable 'x'.\n"
         "       \"5,876\" has a decimal comma; numbers need a decimal point (5.876)."},
        {"control bytes shown escaped", Path::both, "y x\n1 2\x01\x7F\n", {},
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n"
         "       Parsed data: \"2\\x01\\x7F\".\n"
         "       Column 2 holds the variable 'x'."},
        {"UTF-16", Path::both, "\xFF\xFEy\0,\0x\0\n", {},
         "ERROR: Data file appears to be UTF-16 encoded. Only UTF-8 is supported."},
        {"UTF-16 after a UTF-8 mark", Path::both, "\xEF\xBB\xBF\xFE\xFF", {},
         "ERROR: Data file appears to be UTF-16 encoded. Only UTF-8 is supported."},
    };
    for (const ErrorCase& c : cases) {
        const DataFile file(c.bytes);
        // A case marked both must give the same text on the two paths, character for character.
        for (Path p : {Path::na, Path::fast}) {
            if (c.path != Path::both && c.path != p) continue;
            std::vector<std::string> names = c.variables;
            try {
                // The returned matrix is dropped, since returning at all is the failure; the next
                // line records it and the loop goes on with the other cases.
                read(p, file.path(), names);
                ADD_FAILURE() << c.label << ": no error";
            } catch (const telvo::error& e) {
                EXPECT_EQ(std::string(e.what()), c.message)
                    << c.label << (p == Path::fast ? " (fast)" : " (NA)");
            }
        }
    }
}

// Errors that come before any parsing of content, checked on both paths: a file that cannot be
// opened, a file of zero bytes, and a delimiter that is not accepted.
TEST(ReadData, FileAndDelimiterErrors) {
    std::vector<std::string> names;
    // Nothing creates this file, so opening it fails; the message must quote the path as passed.
    const std::string missingPath = testing::TempDir() + "no_such_telvo_file.csv";
    for (Path p : {Path::na, Path::fast}) {
        try {
            read(p, missingPath, names);
            ADD_FAILURE() << "no error";
        } catch (const telvo::error& e) {
            EXPECT_EQ(std::string(e.what()), "ERROR: Unable to open data file at \"" + missingPath + "\"");
        }
        // Zero bytes is a case of its own: a file holding just a line feed is not reported as
        // empty, but gives the delimiter or non-numeric messages listed in the table above.
        const DataFile empty("");
        try {
            read(p, empty.path(), names);
            ADD_FAILURE() << "no error";
        } catch (const telvo::error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "ERROR: Data file is empty. Specified file path: \"" + empty.path() + "\"");
        }
        // The delimiter is checked before the file is touched.
        try {
            // Both arguments are bad here: the delimiter has two characters and the file does not
            // exist. Getting the delimiter message rather than the one about opening the file
            // proves which check runs first.
            read(p, missingPath, names, ",;");
            ADD_FAILURE() << "no error";
        } catch (const telvo::error& e) {
            EXPECT_STREQ(e.what(), "ERROR: Improper delimiter specified for reading in data.");
        }
    }
}

TEST(ReadData, GivenDelimiter) {
    // A semicolon is not among the delimiters the reader finds by itself, so this file is readable
    // only because ";" is passed. The blank in "3; 4" is trimmed from the value.
    const DataFile file("a;b\n1;2\n3; 4\n");
    for (Path p : {Path::na, Path::fast}) {
        std::vector<std::string> names;
        EXPECT_TRUE(sameMatrix(read(p, file.path(), names, ";"), arma::mat{{1, 2}, {3, 4}}));
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    }
    const DataFile data("1;2;3\n");
    std::vector<std::string> names{"y", "x"};
    try {
        read(Path::na, data.path(), names, ";");
        ADD_FAILURE() << "no error";
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(),
                     "ERROR: Line 1 in the data file does not have the appopriate number of columns.");
    }
}

TEST(ReadData, OtherMissingCodeAndRoundTrip) {
    // The second code has blanks on both sides and still has to match "-99", so the field is
    // trimmed before it is compared with the missing code.
    const DataFile file("y,x\n-99,1\n2, -99 \n");
    std::vector<std::string> names;
    // Called directly, because the read() helper can pass no missing code other than "NA" or the
    // empty one.
    const arma::mat got = telvo::readData(file.path(), names, "-99", "", 10);
    EXPECT_TRUE(sameMatrix(got, arma::mat{{nan, 1}, {2, nan}}));

    // Values written with 17 significant digits read back to the same doubles.
    arma::mat values(200, 3);
    // Sine values scaled to at most 9.0e5 in magnitude fill the whole mantissa, of both signs, so
    // a parser that is off by one unit in the last place would show up. Seventeen significant
    // digits are enough to identify any double.
    for (arma::uword i = 0; i < values.n_elem; ++i) values(i) = std::sin(0.37 * i + 0.1) * 9.0e5;
    std::string text = "a,b,c\n";
    // The longest text of "%.17g" has 24 characters, such as a negative number with a three-digit
    // exponent; the delimiter and the closing null still fit.
    char cell[40];
    for (arma::uword r = 0; r < values.n_rows; ++r)
        for (arma::uword c = 0; c < values.n_cols; ++c) {
            // The last column ends its line with a line feed and the others with a comma, so no
            // line has a trailing comma, which the reader would refuse as an extra empty column.
            std::snprintf(cell, sizeof cell, c + 1 == values.n_cols ? "%.17g\n" : "%.17g,", values(r, c));
            text += cell;
        }
    const DataFile precise(text);
    std::vector<std::string> header;
    EXPECT_TRUE(sameMatrix(telvo::readData(precise.path(), header, "NA", "", 1000), values));
}

// Ties the writer and the reader together: what save_matrix writes in either layout must come back
// as the same matrix and the same names, with the delimiter found from the file alone.
TEST(ReadData, ReadsWhatTheWriterSaved) {
    // Quarters are exact in four decimals; whole numbers are written as integers.
    arma::mat values(50, 4);
    // i % 37 runs from 0 to 36, so the values run from -4.5 to 4.5 in steps of 0.25. Exact
    // equality after the trip is possible only because four decimals lose nothing of a quarter.
    for (arma::uword i = 0; i < values.n_elem; ++i) values(i) = (static_cast<double>(i % 37) - 18.0) / 4.0;
    values(3, 1) = nan;
    values(7, 3) = nan;
    const std::vector<std::string> header{"a", "b", "c", "d"};
    for (const std::string& file : {std::string("round_trip.csv"), std::string("round_trip.dat")}) {
        const std::string path = testing::TempDir() + std::to_string(::getpid()) + "_" + file;
        // NaN cells are written as "NA", the same code that the read below is given; with
        // different codes the two missing cells would be refused as non-numeric.
        telvo::save_matrix(values, path, telvo::delimeter(path), header, "NA", nan, false);
        std::vector<std::string> names;
        EXPECT_TRUE(sameMatrix(telvo::readData(path, names, "NA", "", 1000), values)) << file;
        EXPECT_EQ(names, header) << file;
        // The checks above do not stop the test when they fail, so the file is removed in either
        // case.
        std::remove(path.c_str());
    }
}

// What the reader notes of one field of magnitude 2^53 or more, and of a
// field below it (nothing), with the missing codes that take such a field out.
TEST(ReadData, NotesValuesFromTwoToThe53) {
    struct row {
        const char* field;
        const char* missing;  // the MISSING code the reader gets ("" the fast path)
        bool exact;           // a double holds the number written
        const char* reads;    // what it reads as; nullptr: nothing is noted
    };
    // From 2^53 = 9007199254740992 up to 2^54 doubles lie 2 apart, so an odd whole number falls
    // halfway between two of them and goes to the one with the even mantissa: 12345678901234001
    // goes down to ...000, but ...003 goes up to ...004. Further up, 1e22 is still exact because
    // 5^22 is below 2^53, whereas 5^23 is not, so 1e23 is inexact.
    const row rows[] = {
        {"12345678901234001", "", false, "12345678901234000"},
        {"12345678901234003", "NA", false, "12345678901234004"},
        {"12345678901234002", "", true, "12345678901234002"},
        {"-12345678901234001", "NA", false, "-12345678901234000"},
        {"-12345678901234002", "", true, "-12345678901234002"},
        {"+12345678901234002", "", true, "12345678901234002"},
        {"0012345678901234002", "NA", true, "12345678901234002"},
        {"12345678901234002.000", "", true, "12345678901234002"},
        {"12345678901234002.5", "", false, "12345678901234002"},
        {"1.2345678901234001e16", "NA", false, "12345678901234000"},
        {"1.2345678901234002E+16", "", true, "12345678901234002"},
        {"123456789012340020e-1", "", true, "12345678901234002"},
        {"9007199254740993", "", false, "9007199254740992"},
        {"9007199254740992", "NA", true, "9007199254740992"},
        {"1e22", "", true, "10000000000000000000000"},
        {"1e23", "", false, "99999999999999991611392"},
        {"9007199254740991", "", true, nullptr},
        {"-99", "", true, nullptr},
        {"NA", "NA", true, nullptr},
        {"nan", "", true, nullptr},
        // A text code that a double could not hold is a missing value, read as text.
        {"12345678901234001", "12345678901234001", true, nullptr},
    };
    for (const row& r : rows) {
        // Every field is tried under four kinds of file, with and without a header and with commas
        // or blanks, since the notes must not depend on how the line was split or named.
        for (const bool header : {true, false}) {
            for (const char* delimiter : {",", " "}) {
                // The field on the second data line, after a value below 2^53.
                const std::string first = std::string("1") + delimiter + "2\n";
                const std::string second = std::string("3") + delimiter + r.field + "\n";
                const DataFile file((header ? "id" + std::string(delimiter) + "y\n" : std::string()) + first + second);
                std::vector<std::string> names;
                if (!header) names = {"id", "y"};
                std::vector<telvo::wide_numbers> wide;
                // The last argument asks for the notes; it receives one entry per column, even for
                // columns with nothing to report.
                telvo::readData(file.path(), names, r.missing, "", 10, "", &wide);
                const std::string label = std::string(r.field) + (header ? " under a header" : "") +
                                          (*delimiter == ',' ? ", csv" : ", blanks");
                // Stops the test on a wrong size, since the lines below index both entries.
                ASSERT_EQ(wide.size(), 2u) << label;
                EXPECT_EQ(wide[0].inexact.line + wide[0].exact.line, 0u) << label;
                // The row's exact flag picks the kind that should hold the note; the other kind
                // must stay empty, so a field cannot be filed under both.
                const telvo::wide_number& noted = r.exact ? wide[1].exact : wide[1].inexact;
                const telvo::wide_number& other = r.exact ? wide[1].inexact : wide[1].exact;
                EXPECT_EQ(other.line, 0u) << label;
                // Rows without a note have exact set to true, which makes noted the exact kind and
                // other the inexact one. Together the two checks show that neither was filled.
                if (r.reads == nullptr) {
                    EXPECT_EQ(noted.line, 0u) << label;
                    continue;
                }
                EXPECT_EQ(noted.line, header ? 3u : 2u) << label;
                // text keeps the field as written, sign, leading zeros and exponent included,
                // while reads is the double in plain digits: "+12345678901234002" is noted with
                // reads "12345678901234002".
                EXPECT_EQ(noted.text, r.field) << label;
                EXPECT_EQ(noted.reads, r.reads) << label;
            }
        }
    }
}

TEST(ReadData, NotesTheFirstOfEachKindInEveryColumnOf10000Rows) {
    // A panel of 10,000 rows whose identifier column holds even 17-digit
    // numbers, 20 rows each, from line 2 on and one odd one inside a cluster
    // on line 9,876; the first line that a double holds wrongly and the first
    // it holds are noted, per column.
    std::string text = "id,y,big\n";
    for (int r = 2; r <= 10001; ++r) {
        const std::string id =
            r == 9876 ? "12345678901234001" : std::to_string(12345678901234002LL + 2 * ((r - 2) / 20));
        text += id + "," + std::to_string(r % 7) + ",1e300\n";
    }
    const DataFile file(text);
    std::vector<std::string> names;
    std::vector<telvo::wide_numbers> wide;
    // names is empty, so the header is read, and the empty missing code takes the fast path over
    // the full length of the file.
    const arma::mat data = telvo::readData(file.path(), names, "", "", 10000, "", &wide);
    ASSERT_EQ(data.n_rows, 10000u);
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0].inexact.line, 9876u);
    EXPECT_EQ(wide[0].inexact.reads, "12345678901234000");
    EXPECT_EQ(wide[0].exact.line, 2u);
    EXPECT_EQ(wide[0].exact.text, "12345678901234002");
    // r % 7 stays between 0 and 6, far below 2^53, so the middle column has neither note.
    EXPECT_EQ(wide[1].inexact.line + wide[1].exact.line, 0u);
    // No double is 10^300 exactly: a measure that large is noted too, and
    // only an identifier column refuses it.
    EXPECT_EQ(wide[2].inexact.line, 2u);
    EXPECT_EQ(wide[2].exact.line, 0u);
}

TEST(DetermineMissing, FlagsColumnsWithNaN) {
    // The result has one flag per column, 1 where the column holds a NaN. The infinity in the last
    // column is not a missing value and leaves its flag at 0.
    EXPECT_EQ(telvo::determineMissing(arma::mat{{1, nan, 3}, {4, 5, inf}}),
              (std::vector<std::uint32_t>{0, 1, 0}));
    // Without rows there is nothing missing, but each column still gets its flag of 0; without
    // columns the result is empty.
    EXPECT_EQ(telvo::determineMissing(arma::mat(0, 3)), (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_TRUE(telvo::determineMissing(arma::mat(4, 0)).empty());
}

}  // namespace
