// The level structure of a simulated design: identifier lines, time columns,
// joins of higher levels and the row and lag updates of the generator.

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "simulate/sim_data.hpp"

namespace {

// Builds sim_data levels from single lines such as "id(2) = 10" and compares their names,
// zero-based levels and matrices with exact values. Refused lines go through failure(), whose
// result is matched against the message heads below with the offending line appended. The
// remaining tests relate two levels by their row counts: add_time numbers rows within a cluster,
// get_time_rows then finds rows by that number, and += or combine merges the columns. Names in
// columns and columns of data correspond by position, so a test that inserts into one also extends
// the other. Misuse between levels is expected as telvo::error_debug, not as a message about the
// line.
const std::string identifierForm =
    "ERROR: SIMULATE command not correctly specified.\n"
    "       Identifier variables must take on the following form:\n\n"
    "       new_identifier_name(level) = number_observations;\n\n"
    "       Problem command: ";
const std::string positiveCount =
    "ERROR: SIMULATE command not correctly specified.\n"
    "       Number of observations must be a positive integer:\n\n"
    "       Problem command: ";

// Returns the constructor's message, or an empty string when the line is accepted, so a wrongly
// accepted line fails the comparison with a non-empty expected text. An exception not derived from
// telvo::error escapes and fails the calling test.
std::string failure(const std::string& line) {
    try {
        sim_data level(line);
    } catch (const telvo::error& e) {
        return e.what();
    }
    return "";
}

TEST(SimData, IdentifierLinesGiveNameLevelAndCount) {
    struct accepted {
        std::string line;
        std::string name;
        std::uint32_t level;
        arma::uword rows;
    };
    // The level is stored one below the number in parentheses, so id(3) gives 2, and a missing
    // level counts as 1. A double equals sign acts as one. The name loses its leading blank but
    // keeps the one before the parenthesis. The last count divides exactly, 65535 * 65537 being
    // 4294967295.
    for (const accepted& c : std::vector<accepted>{{"id = 100", "id", 0, 100},
                                                   {"id(1) = 100", "id", 0, 100},
                                                   {"id(3) = 4", "id", 2, 4},
                                                   {"id(2) == 10", "id", 1, 10},
                                                   {"id(2) = 5 * 4", "id", 1, 20},
                                                   {" school ( 2 ) = 6", "school ", 1, 6},
                                                   {"big(2) = 4294967295 / 65537", "big", 1, 65535}}) {
        SCOPED_TRACE(c.line);
        const sim_data level(c.line);
        EXPECT_EQ(level.name, c.name);
        EXPECT_EQ(level.level, c.level);
        EXPECT_EQ(level.columns, std::vector<std::string>{c.name});
        EXPECT_EQ(level.time_count, 0u);
        ASSERT_EQ(level.data.n_rows, c.rows);
        EXPECT_TRUE(arma::approx_equal(level.data, arma::regspace<arma::vec>(1, c.rows), "absdiff", 0));
    }
}

TEST(SimData, MalformedIdentifierLinesAreRefusedWithTheirMessage) {
    // The two counts above 32 bits show both ways of wrapping: 4294967296 would become 0, while
    // 4294967301 would become a plausible 5.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"id(2) = 10 = 3", identifierForm},
        {"= 10", identifierForm},
        {"id)2( = 5", identifierForm},
        {"id2) = 5", identifierForm},
        {"id(x) = 5", identifierForm},
        // Level 0 would wrap to the highest level.
        {"id(0) = 5", identifierForm},
        {"id(2) = 2.5", positiveCount},
        {"id(2) = 0", positiveCount},
        {"id(2) = -3", positiveCount},
        // Infinite and beyond-32-bit counts would wrap or convert undefined.
        {"id(2) = 1 / 0", positiveCount},
        {"id(2) = 4294967296", positiveCount},
        {"id(2) = 4294967301", positiveCount},
        // The count is examined before the name.
        {"= 2.5", positiveCount},
        // A random function has no single value.
        {"id = normal(0, 1)", positiveCount},
        {"id(2) = 10 + uniform(0, 1)", positiveCount},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.first), c.second + c.first) << c.first;
    // A count that does not parse quotes the expression error and the line.
    const std::string parse = failure("id(2) = 3 +");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(parse.rfind("See the following error in the SIMMULATE Command:\n\n", 0), 0u) << parse;
    const std::string tail = "\n       See \"id(2) = 3 +\"";
    // Stops the test before the unsigned subtraction below could wrap and make substr throw.
    ASSERT_GT(parse.size(), tail.size());
    EXPECT_EQ(parse.substr(parse.size() - tail.size()), tail);
}

// Ten level-2 units of twenty level-1 units each.
struct TwoLevels : ::testing::Test {
    sim_data person{"person(1) = 200"};
    sim_data school{"school(2) = 10"};
};

TEST_F(TwoLevels, TimeColumnNumbersUnitsWithinTheirCluster) {
    person.add_time(school);
    EXPECT_EQ(person.time_count, 1u);
    EXPECT_EQ(person.columns, (std::vector<std::string>{"person.time", "person"}));
    // With 200 / 10 = 20 rows per cluster, the numbering restarts at row 20, which is again time
    // 1.
    arma::vec expected = arma::repmat(arma::regspace<arma::vec>(1, 20), 10, 1);
    EXPECT_TRUE(arma::approx_equal(person.data.col(0), expected, "absdiff", 0));
    EXPECT_TRUE(arma::approx_equal(person.data.col(1), arma::regspace<arma::vec>(1, 200), "absdiff", 0));

    // The result holds zero-based row numbers, one per cluster: time 3 is found at rows 2, 22 and
    // so on up to 182.
    const arma::Col<std::uint64_t> rows = person.get_time_rows(3.0);
    ASSERT_EQ(rows.n_elem, 10u);
    for (arma::uword i = 0; i < 10; ++i) EXPECT_EQ(rows(i), 2u + 20u * i);
    // A level that has had no add_time call has no time column to search.
    EXPECT_THROW(school.get_time_rows(1.0), telvo::error_debug);
}

TEST_F(TwoLevels, JoiningRepeatsEachHigherRowOverItsCluster) {
    // The values are ten times the school number, so a row joined to the wrong school shows up in
    // both columns.
    school.data.insert_cols(1, arma::regspace<arma::vec>(10, 10, 100));
    school.columns.push_back("w");
    person.add_time(school);
    // The join works on a copy because person is combined with school again below, starting from
    // its unjoined columns.
    sim_data joined = person;
    joined += school;
    EXPECT_EQ(joined.columns, (std::vector<std::string>{"person.time", "person", "school", "w"}));
    EXPECT_EQ(joined.time_count, 1u);
    for (arma::uword i = 0; i < 200; ++i) {
        // Integer division gives the cluster: row 39 yields 39 / 20 + 1 = 2, hence school 2 and w
        // = 20.
        EXPECT_EQ(joined.data(i, 2), static_cast<double>(i / 20 + 1));
        EXPECT_EQ(joined.data(i, 3), 10.0 * static_cast<double>(i / 20 + 1));
    }

    // Combining drops the time columns and keeps the lowest level first.
    const sim_data all = sim_data::combine({person, school});
    EXPECT_EQ(all.columns, (std::vector<std::string>{"person", "school", "w"}));
    EXPECT_EQ(all.time_count, 0u);
    EXPECT_EQ(all.name, "person");
    EXPECT_EQ(all.data(199, 1), 10.0);

    // A single level also loses its time column, although nothing is joined to it.
    const sim_data alone = sim_data::combine({person});
    EXPECT_EQ(alone.columns, std::vector<std::string>{"person"});
    EXPECT_EQ(alone.data.n_cols, 1u);
}

TEST(SimData, EqualCountsJoinAsClustersOfOne) {
    sim_data lower("n(1) = 5");
    const sim_data upper("id(2) = 5");
    lower.add_time(upper);
    EXPECT_TRUE(arma::all(lower.data.col(0) == 1.0));
    lower += upper;
    // The joined identifier is column 2, after the time column and the lower identifier.
    EXPECT_TRUE(arma::approx_equal(lower.data.col(2), arma::regspace<arma::vec>(1, 5), "absdiff", 0));
}

TEST(SimData, JoinsOfBadlyNestedLevelsAreInternalFaults) {
    sim_data small("n(1) = 4");
    // A higher level may not have more rows than the lower one, and its count must divide the
    // lower count: 8 exceeds 4, and 4 is not a multiple of 3.
    EXPECT_THROW(small += sim_data("id(2) = 8"), telvo::error_debug);
    EXPECT_THROW(small += sim_data("id(2) = 3"), telvo::error_debug);
    EXPECT_THROW(small.add_time(sim_data("id(2) = 3")), telvo::error_debug);
    EXPECT_THROW(sim_data::combine({}), telvo::error_debug);
}

TEST_F(TwoLevels, RowAndLagUpdates) {
    person.add_time(school);
    // Column x goes behind the time and person columns and holds 10 * (r + 1) in row r, so a
    // copied value reveals its source row.
    person.data.insert_cols(2, arma::regspace<arma::vec>(1, 200) * 10.0);
    person.data.insert_cols(3, arma::vec(200, arma::fill::zeros));
    person.columns.push_back("x");
    person.columns.push_back("x.lag1");

    // The same rows on both sides copy x into its lag there.
    const arma::Col<std::uint64_t> t1 = person.get_time_rows(1.0);
    // The mixed case checks that column names are matched without regard to case.
    person.update_lag("X", "x.LAG1", t1, t1);
    for (std::uint64_t r : t1) EXPECT_EQ(person.data(r, 3), person.data(r, 2));

    // Rows of time 1 into rows of time 2 carry x one time point forward.
    const arma::Col<std::uint64_t> t2 = person.get_time_rows(2.0);
    person.update_lag("x", "x.lag1", t1, t2);
    // The row lists are paired by position: for the first cluster, row 1 receives the 10 held by x
    // in row 0.
    for (arma::uword i = 0; i < t1.n_elem; ++i) EXPECT_EQ(person.data(t2(i), 3), person.data(t1(i), 2));

    // A lag of a column into itself reads the column as it was before the call.
    const arma::Col<std::uint64_t> from = {0, 1}, to = {1, 2};
    person.update_lag("x", "x", from, to);
    EXPECT_EQ(person.data(1, 2), 10.0);
    // Rows 0 to 2 of x go from 10, 20, 30 to 10, 10, 20. Copying one row at a time in place would
    // have carried the 10 on into row 2.
    EXPECT_EQ(person.data(2, 2), 20.0);

    person.update_rows("x", arma::Col<std::uint64_t>{5, 5}, arma::vec{1.0, 2.0});
    // When a row is listed twice, the later value stands.
    EXPECT_EQ(person.data(5, 2), 2.0);

    EXPECT_THROW(person.update_rows("z", t1, arma::vec(10)), telvo::error_debug);
    EXPECT_THROW(person.update_rows("x", t1, arma::vec(9)), telvo::error_debug);
    // Row 200 is one past the last row, 199.
    EXPECT_THROW(person.update_rows("x", arma::Col<std::uint64_t>{200}, arma::vec(1)), telvo::error_debug);
    EXPECT_THROW(person.update_lag("z", "x.lag1", t1, t1), telvo::error_debug);
    EXPECT_THROW(person.update_lag("x", "z", t1, t1), telvo::error_debug);
    EXPECT_THROW(person.update_lag("x", "x.lag1", t1, t2.head(9)), telvo::error_debug);
}

}  // namespace
