/*
 * Compares the printed information sections with their expected text, character by character.
 * InfoRun pairs a variable list with a hand-filled sampler_view, so the printer can be tested
 * without running a sampler; the marks on the variables and the entries of the view have to
 * describe the same run. Warnings travel separately, through the global buffer
 * telvo::warning::buffer, which a test must clear before it counts messages.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/warning.hpp"
#include "data/patterns.hpp"
#include "sem/report/model_information.hpp"
#include "sem/report/text.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

using telvo::sem::report::printInfo;
using telvo::sem::report::sampler_view;

TEST(ModelInformation, NumberedLinesAndNameLists) {
    const struct {
        int n;
        const char* line;
    } cases[] = {{1, "    [1]  a\n"}, {8, "    [8]  a\n"}, {9, "   [9]  a\n"}, {98, "   [98]  a\n"}, {99, "  [99]  a\n"}};
    // The blanks before the bracket drop from four to three at 9 and from three to two at 99, one
    // number before the digits grow. The cases sit on both sides of each change.
    for (const auto& c : cases)
        EXPECT_EQ(telvo_test::capture([&](FILE* f) { telvo::sem::report::printNumbered(f, c.n, "a"); }), c.line);

    // Names of 9 characters: the fifth passes 65 - 25 on the first line.
    const std::vector<std::string> names(6, "abcdefghi");
    // With its blank a name takes 10 characters, so four names give 40, which equals the limit,
    // and the fifth gives 50. The line is broken after the name that passes the limit, so the
    // sixth opens the next line.
    EXPECT_EQ(telvo::sem::report::nameList(names, "\n#"),
              " abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi\n# abcdefghi");
}

struct InfoRun {
    telvo_test::ReportRun run = telvo_test::makeRun();
    telvo::ModelList models;
    sampler_view s;
    arma::mat data;
    std::unique_ptr<telvo::patterns> pats;

    InfoRun() {
        run["x"]->covariate();
        run["w"]->covariate();
        run["w"]->fixed(true);
        // The centring of the fixed w is read from the variable, as w has no entry among the
        // predictors. For x it is set in the view instead.
        run["w"]->setCentered(telvo::data::center::grand);
        run["n"]->covariate();
        s.sampleSize = 4;
        s.nLevels = 2;
        s.nClusters = {2};
        auto x = telvo_test::continuousPredictor();
        x.isMissing = true;
        // The two centrings of x are separate: the variable itself is centred within clusters and
        // its latent cluster mean at the grand mean, so x appears under two headings in the
        // report.
        x.varCentered = telvo::sem::report::lm_cwc;
        x.clmCentered = telvo::sem::report::lm_cgm;
        x.nEstimated = 4;
        x.missingPercent = 25.0;
        auto n = telvo_test::continuousPredictor();
        n.nominal = true;
        // Together with the 4 of x this gives the 10 predictor parameters that the expected texts
        // show.
        n.nEstimated = 6;
        s.predictors = {x, n};
    }

    // The pattern table over the run's model variables, x missing in one row.
    void makePatterns() {
        // A test may call this again after changing its models, so names left from the earlier
        // call must go first.
        names.clear();
        for (const auto& v : run.list.modelvars()) names.push_back(v->name);
        data = arma::mat(4, names.size(), arma::fill::ones);
        data(1, 0) = arma::datum::nan;
        pats = std::make_unique<telvo::patterns>(data);
        // The view holds a plain pointer while pats owns the table. Replacing the table frees the
        // old one, so the pointer has to be renewed each time.
        s.missingPatterns = pats.get();
    }

    std::string tableText(const std::map<std::string, double>& percentages) const {
        // The expected table comes from the table's own printer. The test thus checks where the
        // table stands and which percentages it receives, not its layout.
        return telvo_test::capture([&](FILE* f) { pats->print(f, names, percentages); });
    }

    std::vector<std::string> names;
};

TEST(ModelInformation, TwoLevelRunWithOutcomeModels) {
    InfoRun r;
    r.models = r.run.parse({"y ~ x w n | 1"});
    r.s.hasOutcomes = true;
    r.s.outcomeEstimated = 6;
    // The outcome percentages come from this list and those of the predictors from their own
    // entries; the report has to merge both into one table, here 25 for y and 25 for x.
    r.s.outcomeMissing = {25.0};
    r.makePatterns();
    const std::string text = telvo_test::capture([&](FILE* f) { printInfo(f, r.s, r.run.list, r.models); });
    const std::string expected =
        "\nDATA INFORMATION:\n\n"
        "  Level-2 identifier:       school\n"
        "  Sample Size:              4\n"
        "  Level-2 Clusters:         2\n"
        "  Nominal Dummy Codes:\n\n"
        "                        n = n.2 n.3\n"
        "  Missing Data Info:\n\n" +
        r.tableText({{"y", 25.0}, {"x", 25.0}}) +
        "\n\nMODEL INFORMATION:\n\n"
        "  NUMBER OF PARAMETERS\n"
        "    Outcome Models:         6\n"
        "    Predictor Models:       10\n"
        "\n"
        "  PREDICTORS\n"
        "    Fixed variables:        w\n"
        "    Complete nominal:       n\n"
        "    Incomplete continuous:  x\n"
        "\n"
        "  CENTERED PREDICTORS\n"
        "    Grand Mean Centered:    w\n"
        "    Group Mean Centered:    x\n"
        "\n"
        "  LATENT CLUSTER MEANS\n"
        "    Grand Mean Centered:    x\n"
        "\n"
        "  MODELS\n"
        "    [1]  " +
        r.models.models.front().command(65, "\n                 ") +
        "\n"
        "\n";
    EXPECT_EQ(text, expected);
}

TEST(ModelInformation, ImputationOnlyRunAndExclusionWarning) {
    // The buffer is shared by the whole process, so messages left by an earlier test would upset
    // the counts below.
    telvo::warning::buffer.messages.clear();
    InfoRun r;
    // Enough names to wrap: the continuation indents by 25 blanks.
    for (const char* name : {"alpha1", "alpha2", "alpha3", "alpha4", "alpha5", "alpha6", "alpha7"}) {
        // With the blanks, w and the first five names take 2 + 5 * 7 = 37 characters, still within
        // 40. The sixth brings the line to 44, so alpha7 moves to the next one.
        auto v = r.run.add(name, 1, 0);
        v->covariate();
        v->fixed(true);
    }
    r.s.levelPositions = {{0, 1}};
    // The variable at position 1 has no level-2 part, but no model asked for
    // its cluster mean: the model loses nothing and the warning section says
    // nothing.
    r.s.levelIncluded = {{1, 0}};
    r.makePatterns();
    const std::string text = telvo_test::capture([&](FILE* f) { printInfo(f, r.s, r.run.list, r.models); });
    // The data section is covered by the two-level test above, so the comparison starts at the
    // imputation heading. If that heading were absent, substr would throw and the test would fail.
    const std::string tail = text.substr(text.find("\n\nVARIABLES IN IMPUTATION MODEL:"));
    EXPECT_EQ(tail,
              "\n\nVARIABLES IN IMPUTATION MODEL:\n\n"
              "  Fixed variables:        w alpha1 alpha2 alpha3 alpha4 alpha5 alpha6\n"
              "                          alpha7\n"
              "  Complete nominal:       n\n"
              "  Incomplete continuous:  x\n"
              "\n  NUMBER OF PARAMETERS\n"
              "    Imputation Models:      10\n");
    EXPECT_TRUE(telvo::warning::buffer.messages.empty());

    // The incomplete x has no level-2 part. Its latent means have columns,
    // but no model term names them: its imputation model is what loses the
    // level.
    r.s.levelIncluded = {{0, 1}};
    telvo_test::capture([&](FILE* f) { printInfo(f, r.s, r.run.list, r.models); });
    // The count is asserted before the first message is read, since indexing an empty buffer would
    // be undefined.
    ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              "WARNING: The imputation models of the following incomplete variables have no\n"
              "         part at the listed level: the variables do not vary between its clusters.\n\n"
              "           \"x\" at level 2.\n"
              "\n"
              "         Their missing values are imputed without differences between the\n"
              "         clusters there.");
    // Emptied again so that the next print starts from zero and its single message can be counted.
    telvo::warning::buffer.messages.clear();

    // Where a model term names x's mean at that level, the mean is named.
    r.models = r.run.parse({"y ~ x.mean[school]"});
    // The pattern table is rebuilt after parsing, so that its names and columns follow the
    // variables as the new model leaves them.
    r.makePatterns();
    telvo_test::capture([&](FILE* f) { printInfo(f, r.s, r.run.list, r.models); });
    ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              "WARNING: The latent cluster means of the following variables are not estimated\n"
              "         at the listed level: the variables do not vary between its clusters.\n\n"
              "           \"x.mean\" at level 2.\n"
              "\n"
              "         Their .mean terms carry no difference between the clusters there, so\n"
              "         the model cannot tell them from its intercept: leave them out of MODEL.");
    telvo::warning::buffer.messages.clear();
}

TEST(ModelInformation, DescriptiveRowsAndHeaders) {
    auto run = telvo_test::makeRun();
    run["x"]->covariate();
    run["w"]->covariate();
    run["w"]->fixed(true);
    const auto models = run.parse({"y ~ w", "n ~ w"});
    EXPECT_EQ(telvo::sem::report::descr_names(),
              (std::vector<std::string>{"Mean", "StdDev", "25%", "50%", "75%", "Min", "Max"}));
    // A nominal variable contributes one row per dummy code, so n gives n.2 and n.3. The fixed w
    // stands last although both models use it.
    const auto rows = telvo::sem::report::descriptiveNames(run.list, models);
    // Outcomes in model-list order (n before y), then x, then the fixed w.
    EXPECT_EQ(rows, (std::vector<std::string>{"n.2", "n.3", "y", "x", "w"}));
}

}  // namespace
