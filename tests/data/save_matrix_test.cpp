/*
 * Checks the exact text that telvo::save_matrix writes, and that telvo::readData gets the same
 * numbers back from it. The golden table fixes the number formats of the comma and the
 * blank-padded layouts, with and without names, as bytes of the whole file. A second test writes
 * whole numbers below 2^53 and requires them back unchanged. The others cover names that do not
 * fit the matrix, paths that cannot be opened, writes that fail, and telvo::delimeter, which
 * derives from a path the layout save_matrix is given.
 */
#include "data/save_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/error.hpp"
#include "data/read_data.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// One cell holding the value, for cases where a single number's format is all that matters.
arma::mat single(double value) { return arma::mat(1, 1, arma::fill::value(value)); }
// The list becomes one column, not one row. The exponent switch is decided per column, so such
// cases need their values below each other.
arma::mat column(std::initializer_list<double> values) { return arma::mat(arma::vec(values)); }

// The same name gives the same path again within a process, so each test removes its file before
// the next one writes there.
std::string tempPath(const std::string& name) {
    return testing::TempDir() + "telvo_save_" + std::to_string(::getpid()) + "_" + name;
}

// Reads in binary mode, so line ends are compared as written. The result is empty both for an
// empty file and for one that cannot be opened.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One call of the writer and the file it must leave. code is the text for a missing cell; when it
// is empty, value takes the place of the NaN and is formatted like any other number of its column.
struct WriterCase {
    const char* label;
    arma::mat matrix;
    std::string layout;
    std::vector<std::string> names;
    std::string code;
    double value;
    bool scientific;
    std::string expected;
};

TEST(SaveMatrix, Goldens) {
    // A csv cell is a plain integer if it is whole and fits in 32 bits, otherwise it has four
    // decimals; dat cells have four decimals and are padded to 12 characters. A value above 1e7
    // turns its whole column to exponent form with ten decimals. Whole numbers below 2^53 that
    // need more digits widen that column: 1234567890121 has 13 digits, so it takes 12 decimals,
    // 1.234567890121e+12, and a 5 beside it becomes 5.000000000000e+00. A large negative value
    // alone does not switch the column, as the -3e9 row shows.
    const std::vector<WriterCase> cases = {
        {"csv row with missing code", {{1.0, 2.5, nan}}, "csv", {}, "NA", nan, false,
         "1,2.5000,NA\n"},
        {"dat row with missing code", {{1.0, 2.5, nan}}, "dat", {}, "NA", nan, false,
         "      1.0000       2.5000           NA\n"},
        {"csv header", {{1.0, 2.0}, {3.0, 4.0}}, "csv", {"y", "x"}, "", nan, false,
         "y,x\n1,2\n3,4\n"},
        {"dat header, long names kept whole", {{1.0, -2.0}}, "dat", {"y", "a_very_long_name"}, "",
         nan, false, "           y a_very_long_name\n      1.0000      -2.0000\n"},
        {"exponent switch over 1e7 takes the whole column", {{2.5e7, 1.0}, {3.0, 2.0}}, "csv", {},
         "", nan, false, "2.5000000000e+07,1\n3.0000000000e+00,2\n"},
        {"exactly 1e7 stays fixed", column({10000000.0, 0.5}), "csv", {}, "", nan, false,
         "10000000\n0.5000\n"},
        {"10000000.5 switches", column({10000000.5, 0.5}), "csv", {}, "", nan, false,
         "1.0000000500e+07\n5.0000000000e-01\n"},
        {"dat exponent form", {{2.5e7, 1.0}}, "dat", {}, "", nan, false,
         "2.5000000000e+07       1.0000\n"},
        {"large negative column is not flagged; beyond int32 takes decimals",
         column({-3e9, -2147483649.0, -2147483648.0, 5.0}), "csv", {}, "", nan, false,
         "-3000000000.0000\n-2147483649.0000\n-2147483648\n5\n"},
        {"negative zero, whole and fractional numbers", {{-0.0, 3.0, 3.25, -1.5}}, "csv", {}, "",
         nan, false, "0,3,3.2500,-1.5000\n"},
        {"scientific flag applies to integers and the missing value",
         {{1.0, nan}}, "csv", {}, "", -999.0, true, "1.0000000000e+00,-9.9900000000e+02\n"},
        {"empty code: missing value by number formats", {{nan, 1.0}}, "csv", {}, "", -999.0,
         false, "-999,1\n"},
        {"empty code, NaN missing value prints nan", {{nan, 1.0}}, "csv", {}, "", nan, false,
         "nan,1\n"},
        {"empty code, NaN missing value in dat", single(nan), "dat", {}, "", nan, false,
         "         nan\n"},
        {"all-missing column stays fixed", {{nan, 2e7}, {nan, 1.0}}, "csv", {}, "", -9.5, false,
         "-9.5000,2.0000000000e+07\n-9.5000,1.0000000000e+00\n"},
        {"infinities are numbers; +inf flags its column", {{-inf, inf}}, "csv", {}, "NA", nan,
         false, "-inf,inf\n"},
        {"no rows with header", arma::mat(0, 2), "csv", {"a", "b"}, "", nan, false, "a,b\n"},
        {"no rows without header", arma::mat(0, 2), "dat", {}, "", nan, false, ""},
        {"any other layout is blank-padded", single(1.0), "txt", {}, "", nan, false, "      1.0000\n"},
        // Whole numbers that ten decimals would round (identifiers of twelve
        // or more digits) give their column the decimals that keep them.
        {"13-digit identifiers keep every digit, small values of the column too",
         column({1234567890121.0, 1234567890123.0, 5.0}), "csv", {}, "", nan, false,
         "1.234567890121e+12\n1.234567890123e+12\n5.000000000000e+00\n"},
        {"12-digit identifiers in dat, the next column untouched", {{123456789012.0, 0.5}}, "dat",
         {}, "", nan, false, "1.23456789012e+11       0.5000\n"},
        {"10-digit identifiers and round 12-digit numbers keep ten decimals",
         column({1234567890.0, 120000000000.0, -98765432100.0}), "csv", {}, "", nan, false,
         "1.2345678900e+09\n1.2000000000e+11\n-9.8765432100e+10\n"},
        {"a negative identifier counts as much as a positive one",
         column({-1234567890121.0, 2e7}), "csv", {}, "", nan, false,
         "-1.234567890121e+12\n2.000000000000e+07\n"},
        {"a 16-digit identifier just below 2^53 keeps every digit", column({9007199254740991.0}),
         "csv", {}, "", nan, false, "9.007199254740991e+15\n"},
        // From 2^53 on every double is whole, identifier or not: a statistic
        // or an estimate that large leaves its column at ten decimals.
        {"2^53 and beyond keep ten decimals", column({9007199254740992.0, 1152921504606846976.0}),
         "csv", {}, "", nan, false, "9.0071992547e+15\n1.1529215046e+18\n"},
        {"a chi-square beyond 2^53 leaves the other chi-squares at ten decimals",
         column({18.496197625025466, 1.4999999999999998e18, 201.64654746539233}), "dat", {}, "",
         nan, false, "1.8496197625e+01\n1.5000000000e+18\n2.0164654747e+02\n"},
        {"an estimate near 1e17 beside identifiers: only the identifier column widens",
         {{1234567890121.0, 0.4600972399612345}, {1234567890123.0, 1.0000000000000012e17}}, "csv",
         {}, "", nan, false,
         "1.234567890121e+12,4.6009723996e-01\n1.234567890123e+12,1.0000000000e+17\n"},
        {"a long missing value written in its column's form", column({nan, 2e7}), "csv", {}, "",
         -9999999999999.0, false, "-9.999999999999e+12\n2.000000000000e+07\n"},
        {"a long missing code leaves the column's form alone", column({nan, 2e7}), "csv", {},
         "-9999999999999", nan, false, "-9999999999999\n2.0000000000e+07\n"},
        {"fractional values do not widen their column", column({123456789012.5, 2e7}), "csv", {},
         "", nan, false, "1.2345678901e+11\n2.0000000000e+07\n"},
        {"a magnitude far past 2^53 is no identifier: its column keeps ten decimals",
         column({2.2206814560913042, 4.519243084412345e299}), "csv", {}, "", nan, false,
         "2.2206814561e+00\n4.5192430844e+299\n"},
        {"scientific flag: only the identifier column widens",
         {{1234567890121.0, 0.25, 3.0}}, "csv", {}, "", nan, true,
         "1.234567890121e+12,2.5000000000e-01,3.0000000000e+00\n"},
    };
    for (const WriterCase& c : cases) {
        const std::string path = tempPath("golden.out");
        // Empty names select the overload without a names argument, which writes no header line.
        if (c.names.empty())
            telvo::save_matrix(c.matrix, path, c.layout, c.code, c.value, c.scientific);
        else
            telvo::save_matrix(c.matrix, path, c.layout, c.names, c.code, c.value, c.scientific);
        EXPECT_EQ(slurp(path), c.expected) << c.label;
        std::remove(path.c_str());
    }
}

TEST(SaveMatrix, WholeNumbersOfAnyLengthReadBackExactly) {
    // Identifiers of 8 to 16 digits below 2^53 (every length, both signs,
    // runs of nines and trailing zeros, the last exact integers below 2^53)
    // beside a fractional column and a missing cell, in both layouts, with
    // and without the scientific flag.
    std::vector<double> ids;
    // 1e7 is the smallest number of 8 digits; power grows tenfold along with digits, so at 16
    // digits it is 1e15.
    double power = 1e7;
    for (int digits = 8; digits <= 16; ++digits, power *= 10) {
        // Per length: a mixed run of digits, the same rounded down, all nines, a negative number,
        // and a 3 followed by zeros. At 16 digits the nines and the negative number pass 2^53 and
        // are left out by the test below, since the writer promises full digits only under that
        // limit.
        for (double id : {power * 1.2345678901234567, std::floor(power * 1.2345678901234567),
                          power * 10 - 1, -std::floor(power * 9.87654321), power * 3})
            if (std::fabs(id) < 9007199254740992.0) ids.push_back(id);
    }
    for (double edge : {9007199254740991.0, -9007199254740991.0, 9007199254740990.0})
        ids.push_back(edge);
    // The columns are an identifier, a fraction and a second identifier, so that widening one
    // column can be seen to leave its neighbours readable.
    arma::mat values(ids.size(), 3);
    for (arma::uword r = 0; r < values.n_rows; ++r) {
        // Some candidates still have a fraction, such as 12345678.9 for 8 digits; rounding down
        // here makes the whole column whole numbers.
        values(r, 0) = std::floor(ids[r]);
        // Steps of a quarter are exact in four decimals, so this column can be compared for
        // equality too.
        values(r, 1) = 0.25 * static_cast<double>(r) - 3.0;
        // The list in reverse order, divided by 7, puts numbers of another length beside each
        // identifier. Row 4 holds the missing cell.
        values(r, 2) = r == 4 ? nan : std::floor(ids[ids.size() - 1 - r] / 7);
    }
    const std::vector<std::string> header{"id", "y", "id2"};
    for (const char* file : {"ids.csv", "ids.dat"})
        for (bool scientific : {false, true}) {
            const std::string path = tempPath(file);
            telvo::save_matrix(values, path, telvo::delimeter(path), header, "NA", nan, scientific);
            std::vector<std::string> names;
            const arma::mat back = telvo::readData(path, names, "NA", "", 100);
            // Stops before the loop, which indexes back with the row numbers of values.
            ASSERT_EQ(back.n_rows, values.n_rows) << file;
            for (arma::uword r = 0; r < values.n_rows; ++r) {
                EXPECT_EQ(back(r, 0), values(r, 0)) << file << " row " << r;
                EXPECT_EQ(back(r, 1), values(r, 1)) << file << " row " << r;
                // NaN is unequal to itself, so the missing cell needs its own check.
                if (r == 4)
                    EXPECT_TRUE(std::isnan(back(r, 2))) << file;
                else
                    EXPECT_EQ(back(r, 2), values(r, 2)) << file << " row " << r;
            }
            std::remove(path.c_str());
        }
}

TEST(SaveMatrix, NamesCountMismatchLeavesEmptyFile) {
    const std::string path = tempPath("names.csv");
    {
        // Old content is put there first, so that the empty file at the end shows that save_matrix
        // had already opened and truncated it when it found the mismatch.
        std::ofstream old(path);
        old << "old content\n";
    }
    try {
        // One name for two columns.
        telvo::save_matrix(arma::mat{{1.0, 2.0}}, path, "csv", {"only"}, "", nan, false);
        ADD_FAILURE() << "no exception";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Variable names do not match output matrix size!");
    }
    EXPECT_EQ(slurp(path), "");
    std::remove(path.c_str());
}

TEST(SaveMatrix, UnopenablePathIsAnError) {
    // The folder part is a path that nothing creates, so the file inside it cannot be created
    // either.
    const std::string path = tempPath("no_such_folder") + "/out.csv";
    try {
        telvo::save_matrix(single(1.0), path, "csv", "", nan, false);
        ADD_FAILURE() << "no exception";
    } catch (const telvo::error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ERROR: File \"" + path +
                      "\" cannot be created.\n       Please check that the file path is correct "
                      "in SAVE command.");
    }
}

TEST(SaveMatrix, FailedWriteIsAnError) {
    // /dev/full accepts the open and refuses every write.
    std::FILE* probe = std::fopen("/dev/full", "w");
    // The device does not exist on every system; without it the test is skipped rather than
    // failed.
    if (probe == nullptr) GTEST_SKIP() << "/dev/full is not available";
    std::fclose(probe);
    // A thousand cells of "1" with their separators make 2000 bytes, which can sit in a stream
    // buffer. The failure may then show only when the buffer is flushed, and the writer has to
    // report that as well.
    EXPECT_THROW(telvo::save_matrix(arma::mat(100, 10, arma::fill::ones), "/dev/full", "csv", "",
                                    nan, false),
                 telvo::error);
}

TEST(Delimeter, LayoutFromPath) {
    // The ending is compared without regard to letter case or a trailing blank, and whatever is
    // not csv gives "dat", including no ending at all. In "dir.v2/out" the dot belongs to the
    // folder, and the result is "dat" as well.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out.csv", "csv"}, {"OUT.CSV", "csv"}, {"out.csv ", "csv"}, {"out.Csv", "csv"},
        {"out", "dat"},     {"out.txt", "dat"}, {"out.dat", "dat"},  {"dir.v2/out", "dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(telvo::delimeter(c.first), c.second) << c.first;
}

}  // namespace
