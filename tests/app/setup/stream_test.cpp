// Stream 0 of the input file serves, in this order, the draws of TRANSFORM,
// those of FILTER, the start values of latent and missing-indicator columns,
// and the chains' start jitter; and the data-file errors of the reader reach
// the user unchanged through the data-matrix step.

#include <memory>

#include "app/setup/data.hpp"
#include "chains/chain_info.hpp"
#include "chains/random.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

using StreamZero = RunSetupTest;
using DataFileErrors = SetupTest;

// The test replays the stream by hand with a second generator and compares the values exactly. A
// step that draws more, fewer or earlier numbers shifts those after it, so the order of the
// reference draws below is itself the expectation.
TEST_F(StreamZero, TransformFilterStartValuesThenJitter) {
    build("LATENT: f; CHAINS: 3; ITERATIONS: 6;"
          "TRANSFORM: e = normal(0, 1); FILTER: bernoulli(0.5) == 1 or x > 0;"
          "MODEL: y ~ x w.missing; f ~ 1;",
          "y,x,w\n1,2,1\n2,1,NA\n3,4,2\n4,3,5\n");
    std::vector<chain_info> plans;
    // chainInfo must run after build: the start jitter is the last to draw from the shared stream.
    inFolder([&] { plans = file->chainInfo(); });

    // The seed 5 is the one that input() writes in front of each input text; the stream is number
    // 0.
    auto reference = std::make_shared<telvo::Random>(5, 0, 0.0);
    const arma::mat noise = reference->randn(4, 1);
    // The filter keeps all four cases whatever the coin gives, because x is 2, 1, 4 and 3. Its
    // draws still advance the stream, which is why they have to be replayed.
    std::unique_ptr<telvo::evaluate::node> coin(telvo::evaluate::ast("bernoulli(0.5)"));
    coin->register_rng(reference);
    // The result is thrown away. The four rows of the matrix make the node draw once per case, as
    // the filter does.
    coin->eval(arma::mat(4, 1, arma::fill::zeros));
    const arma::mat latent = reference->randn(4, 1);
    const arma::mat missing = reference->randn(4, 1);
    const arma::mat z = reference->randn(3, 1);

    // y, x and w fill columns 0 to 2, so the transformed e is column 3. The tolerance of 0 asks
    // for identical values.
    EXPECT_TRUE(arma::approx_equal(arma::vec(matrix.col(3)), arma::vec(noise), "absdiff", 0));
    EXPECT_TRUE(arma::approx_equal(arma::vec(matrix.col(variables.find("f")->columnIndex)),
                                   arma::vec(latent), "absdiff", 0));
    EXPECT_TRUE(arma::approx_equal(arma::vec(matrix.col(variables.find("w")->indicators.front())),
                                   arma::vec(missing), "absdiff", 0));
    ASSERT_EQ(plans.size(), 3u);
    // One number is drawn for each of the three chains, but the first chain starts without jitter
    // and z(0) goes unused. The second takes its number with the sign turned, the third as drawn.
    EXPECT_EQ(plans[0].start_jitter, 0.0);
    EXPECT_DOUBLE_EQ(plans[1].start_jitter, -z(1));
    EXPECT_DOUBLE_EQ(plans[2].start_jitter, z(2));
}

TEST_F(DataFileErrors, ReaderMessagesPassThrough) {
    // The advice on a word without quotes, for the word abc of column x.
    const std::string wordAbc =
        "       \"abc\" is a word, as R's write.csv and write.table write the levels\n"
        "       of a factor under quote = FALSE: recode them as numbers before\n"
        "       writing the file, e.g. in R: d$x <- as.integer(factor(d$x)).";
    struct row {
        const char* commands;
        const char* data;
        std::string message;
    };
    const row rows[] = {
        {"", "y x\n1 2\n3 4 5\n",
         "ERROR: Line 3 in the data file does not have the appopriate number of columns."},
        {"", "y\n1\n2\n",
         "ERROR: Unable to determine delimiter for data file.\n       Use comma separated or space "
         "separated text files.\n       If there is only one variable, \"VARIABLE\" command must be "
         "specified."},
        {"VARIABLES: y x;", "1,2\n\n3,,\n",
         "ERROR: Line 2, column 2 is non-numeric.\n       Only numeric data is allowed.\n       "
         "Parsed data: \"\".\n       Column 2 holds the variable 'x'."},
        {"VARIABLES: y x z;", "1,,2\n",
         "ERROR: The VARIABLES command gives 3 names, but the first line of the data file\n       has "
         "2 columns (separated by commas).\n       Give one name for every column of the data file."},
        {"VARIABLES: y x; MISSING: -99;", "1 abc\n",
         "ERROR: Line 1, column 2 is non-numeric.\n       If these are variable names, remove "
         "VARIABLES command from input.\n       Only numeric data is allowed.\n       Parsed data: "
         "\"abc\".\n       Column 2 holds the variable 'x'.\n" + wordAbc},
        {"VARIABLES: y x;", "1 abc\n",
         "ERROR: Line 1, column 2 is non-numeric.\n       Only numeric data is allowed.\n       "
         "Parsed data: \"abc\".\n       Column 2 holds the variable 'x'.\n" + wordAbc},
        {"", "\xFF\xFEy",
         "ERROR: Data file appears to be UTF-16 encoded. Only UTF-8 is supported."},
        {"", "", "ERROR: Data file is empty. Specified file path: \"d.csv\""},
        {"", "\xEF\xBB\xBFy,x\n1,2\n3,4\n", ""},
    };
    for (const row& r : rows) {
        // The input file is made outside failure(), so an error in reading the commands would not
        // pass for a data-file message.
        auto in = input(r.commands, r.data);
        EXPECT_EQ(failure([&] { in->data(); }), r.message) << r.data;
    }
}

TEST_F(DataFileErrors, NumericHeaderNameIsRefused) {
    // Without a VARIABLES command the first line supplies the names, so the 2 in it is taken as a
    // name and not as a value.
    auto in = input("", "y,2\n1,2\n");
    EXPECT_EQ(failure([&] { in->data(); }),
              "ERROR: The variable name \"2\" is numeric.\n       Variable names cannot be "
              "numeric.\n       Error occured for column 2.");
}

}  // namespace
