// Conditional-effect requests: evaluation points by moderator kind, the merge
// by model, and the request errors and warnings.

#include "sem/report/simple_slopes.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

using SimpleRequests = RunSetupTest;

// Six complete cases. o and g both run through the categories 1, 2 and 3 twice, which gives three
// evaluation points for each; w and z stay continuous, and the fixture centres w but not z.
const char* const data =
    "y,x,w,o,g,z\n1,2,1,1,1,3\n2,1,3,2,2,1\n3,4,2,3,3,2\n4,3,5,1,1,4\n5,1,2,2,2,2\n6,2,4,3,3,5\n";

// Requests pass through requests(), which puts fixed declarations in front: o ordinal, g nominal,
// w centred at its grand mean. The expectations lean on these: x is uncentred and draws the
// warning on simple intercepts, and z is uncentred and cannot be evaluated in standard deviations.
// Indices from column() belong to the latest build and must be fetched again after the next one.
class Simple : public RunSetupTest {
protected:
    // The set-up runs on through update before the requests are read, because simpleSlopes takes
    // the variables and models that build fills. An error of either step passes through to the
    // caller.
    telvo::sem::SimpleList requests(const std::string& text) {
        build("ORDINAL: o; NOMINAL: g; CENTER: grandmean = w; " + text, data);
        telvo::sem::SimpleList list;
        inFolder([&] { list = file->simpleSlopes(variables, models); });
        return list;
    }
    // An empty result means that the request was accepted. Only telvo::error becomes text, so an
    // exception of another type still fails the test.
    std::string requestFailure(const std::string& text) {
        try {
            requests(text);
        } catch (const telvo::error& e) {
            return e.what();
        }
        return std::string();
    }
    std::uint32_t column(const std::string& name) { return variables.find(name)->columnIndex; }
};

TEST_F(Simple, ContinuousModeratorAtPlusZeroMinusOneSd) {
    const auto list = requests("MODEL: y ~ x w x*w; SIMPLE: x | w;");
    ASSERT_EQ(list.groups.size(), 1u);
    ASSERT_EQ(list.groups[0].slopes.size(), 3u);
    const std::uint32_t w = column("w");
    // Without a value after the moderator the request stands for three points, expected from high
    // to low in standard deviations.
    const double expected[] = {1.0, 0.0, -1.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& s = list.groups[0].slopes[i];
        EXPECT_EQ(s.kinds[w], telvo::sem::sstype_sd);
        EXPECT_EQ(s.values(w), expected[i]);
        EXPECT_EQ(s.focal, column("x"));
    }
    // Three points with two estimates each.
    EXPECT_EQ(list.estimates().n_elem, 6u);
    // x is not centred: the intercepts are at x = 0.
    EXPECT_EQ(warnings().back(),
              "WARNING: The focal predictor \"x\" is not centered.\n"
              "         Simple intercepts in the conditional effects table are\n"
              "         evaluated at a score of zero on the focal predictor.\n");
}

TEST_F(Simple, ValuesAndUnitsMergeInRequestOrder) {
    // A value below the smallest normal double reads as that number.
    const auto list = requests("MODEL: y ~ x w; SIMPLE: x | w @ 2; x | w @ -1.5; x | w @1SD; x | w @ 1e-320;");
    // The four requests share focal variable, moderator and model, so they form one group and keep
    // their written order: 2, -1.5, 1 SD, 1e-320.
    ASSERT_EQ(list.groups.size(), 1u);
    const auto& slopes = list.groups[0].slopes;
    ASSERT_EQ(slopes.size(), 4u);
    EXPECT_EQ(slopes[3].values(column("w")), 1e-320);
    EXPECT_EQ(slopes[3].kinds[column("w")], telvo::sem::sstype_value);
    const std::uint32_t w = column("w");
    EXPECT_EQ(slopes[0].values(w), 2.0);
    EXPECT_EQ(slopes[1].values(w), -1.5);
    // The kind is what tells one standard deviation from the raw value 1, since values holds 1.0
    // in both cases.
    EXPECT_EQ(slopes[2].kinds[w], telvo::sem::sstype_sd);
    EXPECT_EQ(slopes[2].values(w), 1.0);
}

TEST_F(Simple, CategoricalModerators) {
    auto list = requests("MODEL: y ~ x o; SIMPLE: x | o;");
    ASSERT_EQ(list.groups[0].slopes.size(), 3u);
    // An ordinal moderator is evaluated at its category codes: slope 0 at 1, slope 1 at 2, slope 2
    // at 3.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(list.groups[0].slopes[i].values(column("o")), static_cast<double>(i + 1));

    list = requests("MODEL: y ~ x g; SIMPLE: x | g;");
    const auto& slopes = list.groups[0].slopes;
    ASSERT_EQ(slopes.size(), 3u);
    // Looked up after the second request, because each build replaces the variable list. Category
    // 1 is the point where g.2 and g.3 are both 0, category 2 is (1, 0), and category 3 sets g.3.
    const std::uint32_t g2 = column("g.2"), g3 = column("g.3");
    EXPECT_EQ(slopes[0].values(g2), 0.0);
    EXPECT_EQ(slopes[0].values(g3), 0.0);
    EXPECT_EQ(slopes[1].values(g2), 1.0);
    EXPECT_EQ(slopes[1].values(g3), 0.0);
    EXPECT_EQ(slopes[2].values(g3), 1.0);
    EXPECT_EQ(slopes[2].kinds[g2], telvo::sem::sstype_value);
}

TEST_F(Simple, GroupsFollowModelPositions) {
    // Both requests fit both models, so two requests give two groups of two slopes, with the
    // groups in rising model order.
    const auto list = requests("MODEL: y ~ x w; z ~ x w; SIMPLE: x | w @ 1; x | w @ 2;");
    ASSERT_EQ(list.groups.size(), 2u);
    EXPECT_LT(list.groups[0].model, list.groups[1].model);
    EXPECT_EQ(list.groups[0].slopes.size(), 2u);
    EXPECT_EQ(list.groups[1].slopes.size(), 2u);
}

TEST_F(Simple, NoRequestsGiveAnEmptyList) {
    EXPECT_TRUE(requests("MODEL: y ~ x w;").empty());
}

TEST_F(Simple, Errors) {
    // Begins with the quote that closes the echoed request, so each row supplies the opening words
    // and the request as it was written.
    const std::string formA =
        "\" is not correctly specified.\n       Conditional effects must be separated by commas and "
        "take on the following form:\n           focal | moderator @ value1, focal | moderator @ "
        "value2";
    // The message is a std::string because several rows join a literal to formA; a plain pointer
    // could not own the joined text.
    struct row {
        const char* commands;
        std::string message;
    };
    // z appears twice with the same model to separate two rules: without a value it needs standard
    // deviations and is refused as uncentred, while z @ 0.5 is a raw score and passes.
    const row rows[] = {
        {"MODEL: y ~ x w; SIMPLE: x w;", "ERROR: The SIMPLE command \"x w" + formA},
        {"MODEL: y ~ x w; SIMPLE: x | w @ sd;", "ERROR: The SIMPLE command \"x | w @ sd" + formA},
        {"MODEL: y ~ x w; SIMPLE: x | w @ 1 kg;", "ERROR: The SIMPLE command \"x | w @ 1 kg" + formA},
        {"MODEL: y ~ x w; SIMPLE: x | w @ 1, x | w @ 2;",
         "ERROR: The SIMPLE command \"x | w @ 1, x | w @ 2" + formA},
        {"MODEL: y ~ g w; SIMPLE: g | w;", "ERROR: Nominal variables (\"g\") cannot be focal variables."},
        {"MODEL: y ~ x w; SIMPLE: z | w;",
         "ERROR: SIMPLE command \"z | w\" is mispecified.\n         The focal variable \"z\" must be a "
         "predictor\n         in the MODEL statement."},
        {"MODEL: y ~ x w; SIMPLE: x | x;",
         "ERROR: The focal predictor and moderator cannot be the same variable."},
        {"MODEL: y ~ x w x*z; SIMPLE: x | z;",
         "ERROR: SIMPLE command \"x | z\" is mispecified.\n         The moderator variable \"z\" must "
         "have\n         its main effect in the model."},
        {"MODEL: y ~ x; z ~ w; SIMPLE: x | w @ 1;",
         "ERROR: SIMPLE command \"x | w @ 1\" is mispecified.\n         The focal variable \"x\" "
         "and\n         moderator variable \"w\"\n         are not in the same model."},
        {"MODEL: y ~ x z; SIMPLE: x | z;",
         "ERROR: The moderator must be centered to evaulate at\n       standard deviation units. "
         "Offending variable:\n       z"},
        {"MODEL: y ~ x z; SIMPLE: x | z @ 0.5;", ""},
        {"MODEL: y ~ x o; SIMPLE: x | o @ 1 sd;",
         "ERROR: Only continuous moderators can be evaluated at\n       standard deviation units. "
         "Offending variable:       o"},
    };
    for (const row& r : rows) EXPECT_EQ(requestFailure(r.commands), r.message) << r.commands;
}

TEST_F(Simple, FixedModeratorInStandardDeviations) {
    // The fixture centres w, but that does not lift the refusal for a fixed variable. The default
    // points and an explicit 2 sd are both refused, with the name laid out differently in the two
    // messages.
    EXPECT_EQ(requestFailure("FIXED: w; MODEL: y ~ x w; SIMPLE: x | w;"),
              "ERROR: Cannot specify the moderator evaluated at standard deviation\n"
              "       units for a fixed variable. Offending variable: \"w\"");
    EXPECT_EQ(requestFailure("FIXED: w; MODEL: y ~ x w; SIMPLE: x | w @ 2 sd;"),
              "ERROR: Cannot specify the moderator evaluated at standard deviation\n"
              "       units for a fixed variable. Offending variable:       w");
}

TEST_F(Simple, NominalOutcomeModelsAreLeftOut) {
    // The added NOMINAL declaration makes z, the outcome of the one model, nominal. The request is
    // then dropped with a warning instead of an error, which leaves no group at all.
    const auto list = requests("NOMINAL: z; MODEL: z ~ x w; SIMPLE: x | w @ 1;");
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(warnings().back(),
              "WARNING: The focal and moderator variables in the simple command\n"
              "         \"x | w @ 1\" appear in nominal outcome models.\n"
              "         Simple effects will not be computed for the following nominal models:\n\n"
              "           z\n");
}

}  // namespace

namespace {

using LatentMeanModerators = RunSetupTest;

TEST_F(LatentMeanModerators, CategoricalLatentMeansNeedAValue) {
    const char* const twoLevel =
        "c,y,x,o,n\n1,1,2,1,1\n1,2,1,2,2\n2,3,4,3,3\n2,4,3,1,1\n3,5,1,2,2\n3,6,2,3,3\n";
    struct row {
        const char* request;
        const char* message;
    };
    // The last two of the three rows for o.mean and n.mean show the limit of the refusal: o.mean
    // without a value stops the run, whereas the same moderator at the value 1 is accepted.
    const row rows[] = {
        {"x | o.mean",
         "ERROR: Cannot specify a latent mean moderator for ordinal variables.\n       Offending "
         "variable: \"o.mean\""},
        {"x | n.mean",
         "ERROR: Cannot specify a latent mean moderator for nominal variables.\n       Offending "
         "variable: \"n.mean\""},
        {"x | o.mean @ 1", ""},
    };
    for (const row& r : rows) {
        // Declared inside the loop so that it starts empty for each row; it stays empty when
        // neither step throws.
        std::string message;
        try {
            build(std::string("CLUSTERID: c; ORDINAL: o; NOMINAL: n; MODEL: y ~ x o.mean n.mean; SIMPLE: ") +
                      r.request + ";",
                  twoLevel);
            inFolder([&] { file->simpleSlopes(variables, models); });
        } catch (const telvo::error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, r.message) << r.request;
    }
}

}  // namespace
