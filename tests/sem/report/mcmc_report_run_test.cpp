// A small real model run through the chain group: a two-level regression
// with an incomplete covariate (one predictor model) and incomplete outcomes.
// The information sections and the result tables print their headings in
// report order, and the tables hold the rows the run stored.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/application.hpp"
#include "chains/chain_group.hpp"
#include "chains/random.hpp"
#include "model/waldtest.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/predictors/variable.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "sem/report/print_format.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

// The report code works through process-wide state: three chain_info switches and the stream
// Application::fp. This fixture notes all four before a test and puts them back afterwards, so
// tests can change them freely without affecting the next one. GoogleTest also runs TearDown when
// an ASSERT leaves the test body early.
class McmcReportRun : public RunSetupTest {
protected:
    void SetUp() override {
        RunSetupTest::SetUp();
        // The order of this list is a contract with TearDown, which restores by index: 0 is
        // compute_corrs, 1 is compute_descr, 2 is compute_DIC. Add a flag to both places in the
        // same position.
        for (bool* flag : {&chain_info::compute_corrs, &chain_info::compute_descr, &chain_info::compute_DIC})
            saved.push_back(*flag);
        savedFp = Application::fp;
    }
    void TearDown() override {
        chain_info::compute_corrs = saved[0];
        chain_info::compute_descr = saved[1];
        chain_info::compute_DIC = saved[2];
        // A test that stops between redirecting the stream and restoring it would otherwise leave
        // Application::fp pointing at its own temporary file.
        Application::fp = savedFp;
        RunSetupTest::TearDown();
    }
    std::vector<bool> saved;
    FILE* savedFp = nullptr;
};

// Returns the whole content of a stream whatever its current position, by going back to the start
// first. The stream stays open and still belongs to the caller.
std::string readAll(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    // Appending exactly n bytes matters for the last, partly filled block, since the buffer has no
    // terminating zero. A read of zero bytes ends the loop, so an empty file gives an empty
    // string.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
}

}  // namespace

TEST_F(McmcReportRun, InformationAndResultSectionsAppearInReportOrder) {
    // The generator gets fixed arguments, so the data set and its pattern of missing cells are the
    // same in every run.
    telvo::Random r(21, 0);
    std::ostringstream csv;
    // Seventeen significant digits are enough for a double to survive the trip through text
    // unchanged.
    csv.precision(17);
    csv << "g,y,x\n";
    for (int j = 0; j < 12; ++j) {
        // One u is drawn per cluster and added to all five of its y values, which is what makes
        // the data two-level: 12 clusters of 5 rows, 60 rows in all.
        const double u = r.normal(r.engine);
        for (int i = 0; i < 5; ++i) {
            const double x = 1.0 + r.normal(r.engine);
            const double y = 0.5 * x + u + r.normal(r.engine);
            csv << j + 1 << ",";
            // The value is drawn before the decision to blank it, so y still depends on an x that
            // is written as NA. Each cell is blanked with probability 0.15, independently of its
            // value.
            if (r.runif() < 0.15) csv << "NA"; else csv << y;
            csv << ",";
            if (r.runif() < 0.15) csv << "NA"; else csv << x;
            csv << "\n";
        }
    }
    build("CLUSTERID: g; MODEL: y ~ x;", csv.str());
    chain_info::compute_corrs = true;
    chain_info::compute_descr = true;
    chain_info::compute_DIC = true;

    chain_group<telvo::sem::Mcmc> group;
    group.threads = 2;
    // The generators of one group differ in their second argument: 1 and 2 for the samplers, 3 and
    // 4 for secondRng. Keep them distinct when adding chains, or two chains would start from the
    // same generator arguments. The outcomes are added before the sampler joins the group.
    for (int k = 1; k <= 2; ++k) {
        auto s = std::make_shared<telvo::sem::Mcmc>(variables, matrix, telvo::Random(3, k), -1, 0.01);
        int priors[2] = {2, 2};
        s->addOutcomes(variables, models, priors);
        s->secondRng = std::make_shared<telvo::Random>(3, 2 + k, 1.0);
        chain_info p;
        p.burn = 50;
        p.iterations = 20;
        p.chain_number = k;
        group.chains.emplace_back(s, p);
    }
    // Checks the setup before the long run: x is the one covariate, so exactly one predictor model
    // must exist, or the predictor headings below could not be expected.
    ASSERT_EQ(group.chains[0].sampler->predictors.size(), 1u);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The print members called without a stream reach this file through Application::fp, while
    // printTune is handed f directly. Both must be the same file, because the heading check
    // depends on the order in which the sections are written.
    Application::fp = f;
    testing::internal::CaptureStdout();
    // The run has to come before any printing, since the tables are built from the draws it
    // stores. What it writes to stdout meanwhile is captured and dropped.
    group.exec();
    testing::internal::GetCapturedStdout();
    group.printInfo(variables, models);
    group.printLabels(variables, models);
    group.printTune(f, variables, models, false);
    group.print(variables, models, std::vector<telvo::model::waldtest>());
    const std::string text = readAll(f);
    std::fclose(f);
    Application::fp = savedFp;

    const std::vector<std::string> headings = {
        "\nDATA INFORMATION:\n",           "\nMODEL INFORMATION:\n",
        "\nPARAMETER INFORMATION:\n\n",     "\nMETROPOLIS-HASTINGS ACCEPTANCE RATES:\n\n",
        "\nMODEL FIT:\n\n",                 "\n  INFORMATION CRITERIA\n\n",
        "\nIMPUTED DATA SUMMARIES:\n\n",    "\nCORRELATIONS AMONG RESIDUALS:\n\n",
        "\nOUTCOME MODEL ESTIMATES:\n\n",   "\nPREDICTOR MODEL ESTIMATES:\n\n"};
    std::size_t previous = 0;
    for (const auto& h : headings) {
        // Each search starts at the beginning of the text, not at the previous heading. A
        // misplaced heading is therefore found and reported as out of order, separately from one
        // that is absent.
        const std::size_t at = text.find(h);
        ASSERT_NE(at, std::string::npos) << h << " missing in\n" << text;
        EXPECT_LT(previous, at) << h << " out of order";
        previous = at;
    }
    // Both chains' draws reach the tables; every stored parameter is numbered
    // once in the parameter information, the predictor model's last.
    EXPECT_NE(text.find("averaged across 40 data sets."), std::string::npos);
    // Two chains of 20 kept iterations give 40; the 50 burn-in iterations of each chain are not
    // counted.
    EXPECT_NE(text.find("Summaries based on 40 iterations using 2 chains."), std::string::npos);
    // The store holds one row per parameter, so its row count is also the highest number the
    // parameter list may show. If P were 8, a line starting with 8 must name the residual variance
    // and no line may start with 9.
    const arma::uword P = group.chains[0].iteration_store.values.n_rows;
    EXPECT_NE(text.find("\n" + std::to_string(P) + "   Residual Var."), std::string::npos) << P;
    EXPECT_EQ(text.find("\n" + std::to_string(P + 1) + " "), std::string::npos) << P;
    EXPECT_NE(text.find("\nMissing predictor:  x"), std::string::npos);

    // The starting-values file lays the values out by the same two tables.
    char path[] = "/tmp/telvo_startsXXXXXX";
    // mkstemp replaces the X characters in path and creates the file. The descriptor is closed at
    // once because saveStarts and fopen both work by name.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    group.saveStarts(path, variables, models);
    FILE* starts = std::fopen(path, "r");
    ASSERT_NE(starts, nullptr);
    const std::string saved = readAll(starts);
    std::fclose(starts);
    // Deleted before its text is checked, so a failing check does not leave the file behind.
    std::remove(path);
    const std::size_t outcome = saved.find("\nOUTCOME MODEL STARTING VALUES:\n\n");
    ASSERT_NE(outcome, std::string::npos) << saved;
    EXPECT_LT(outcome, saved.find("\nPREDICTOR MODEL STARTING VALUES:\n\n")) << saved;
}

TEST_F(McmcReportRun, ConditionalEffectsBindToTheNormalModelAndPrintWithItsTable) {
    // y = 1 + 0.5 x + 0.3 w + 0.2 x w + e, every value observed.
    telvo::Random r(22, 0);
    std::ostringstream csv;
    csv.precision(17);
    csv << "y,x,w\n";
    for (int i = 0; i < 80; ++i) {
        const double x = r.normal(r.engine), w = r.normal(r.engine);
        csv << 1.0 + 0.5 * x + 0.3 * w + 0.2 * x * w + r.normal(r.engine) << "," << x << "," << w << "\n";
    }
    // The two SIMPLE requests ask for the effect of x at w = 1 and w = -1. With the generating
    // values those slopes are 0.5 + 0.2 = 0.7 and 0.5 - 0.2 = 0.3.
    build("FIXED: x w; MODEL: y ~ x w x*w; SIMPLE: x | w @ 1; x | w @ -1;", csv.str());
    telvo::sem::SimpleList requests;
    inFolder([&] { requests = file->simpleSlopes(variables, models); });
    ASSERT_FALSE(requests.empty());

    chain_group<telvo::sem::Mcmc> group;
    group.threads = 1;
    for (int k = 1; k <= 2; ++k) {
        auto s = std::make_shared<telvo::sem::Mcmc>(variables, matrix, telvo::Random(4, k), -1, 0.01);
        int priors[2] = {2, 2};
        s->addOutcomes(variables, models, priors);
        s->secondRng = std::make_shared<telvo::Random>(4, 2 + k, 1.0);
        // The requests bind to the coefficients of an outcome model, so addOutcomes must already
        // have created it.
        s->addSimpleSlopes(requests);
        chain_info p;
        p.burn = 20;
        p.iterations = 30;
        p.chain_number = k;
        group.chains.emplace_back(s, p);
    }
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Application::fp = f;
    testing::internal::CaptureStdout();
    group.exec();
    testing::internal::GetCapturedStdout();
    group.print(variables, models, std::vector<telvo::model::waldtest>());
    const std::string text = readAll(f);
    std::fclose(f);
    Application::fp = savedFp;

    // The effects are drawn from the live coefficients, so they vary by draw.
    const arma::mat& effects = group.chains[0].simple_store.values;
    ASSERT_GT(effects.n_rows, 0u);
    EXPECT_GT(arma::stddev(arma::rowvec(effects.row(effects.n_rows - 1))), 0.0);
    // The names label the stored rows one to one, so the two counts must agree or estimates would
    // appear beside the wrong label.
    EXPECT_EQ(group.simple(models).names.size(), effects.n_rows);
    const std::size_t table = text.find("\nOUTCOME MODEL ESTIMATES:\n\n");
    ASSERT_NE(table, std::string::npos) << text;
    EXPECT_LT(table, text.find("Conditional Effects")) << text;
}

TEST_F(McmcReportRun, ConditionalEffectsAtOneStandardDeviationUseTheModeratorsLiveSd) {
    // With the moderator w centred and no value given, the effects of x are
    // taken at w = +1 SD, 0 and -1 SD, the SD being the current draw of w's
    // predictor model: slope = b_x + k b_xw SD(w) in every draw.
    telvo::Random r(23, 0);
    std::ostringstream csv;
    csv.precision(17);
    csv << "y,x,w\n";
    for (int i = 0; i < 120; ++i) {
        // The factor gives w a standard deviation of about 2, so an SD fixed at 1 would be
        // noticed. With the generating values the slope is 0.5 + 0.2 * 2 = 0.9 at +1 SD and 0.1 at
        // -1 SD.
        const double x = r.normal(r.engine), w = 2.0 * r.normal(r.engine);
        csv << 1.0 + 0.5 * x + 0.3 * w + 0.2 * x * w + r.normal(r.engine) << "," << x << "," << w << "\n";
    }
    build("CENTER: x w; MODEL: y ~ x w x*w; SIMPLE: x | w;", csv.str());
    telvo::sem::SimpleList requests;
    inFolder([&] { requests = file->simpleSlopes(variables, models); });
    ASSERT_FALSE(requests.empty());

    // The sampler is driven by hand instead of through a chain group, so that the effects can be
    // compared with the coefficients after each single draw.
    telvo::sem::Mcmc s(variables, matrix, telvo::Random(5, 1), -1, 0.01);
    int priors[2] = {2, 2};
    s.addOutcomes(variables, models, priors);
    s.secondRng = std::make_shared<telvo::Random>(5, 2, 1.0);
    s.addSimpleSlopes(requests);

    const std::uint32_t wColumn = variables.find("w")->columnIndex;
    const telvo::sem::Variable* w = nullptr;
    for (const auto& p : s.predictors)
        if (p->dataInd.n_elem == 1 && p->dataInd[0] == wColumn) w = p.get();
    ASSERT_NE(w, nullptr);
    const auto* outcomes = dynamic_cast<const telvo::sem::Outcomes*>(s.estimator.get());
    ASSERT_NE(outcomes, nullptr);
    // This points into the outcome model rather than at a copy, so reading it after each oneRep
    // gives that iteration's coefficients.
    const arma::vec* beta = outcomes->models[0]->coefficientVector();
    ASSERT_NE(beta, nullptr);
    ASSERT_EQ(beta->n_elem, 4u);  // intercept, x, w, x*w

    arma::vec sds(50);
    for (arma::uword t = 0; t < sds.n_elem; ++t) {
        // The order is fixed: oneRep draws new parameters, computeSimple derives the effects from
        // them, and simpleEstimates reads the result. Without the middle call the estimates would
        // lag behind the coefficients they are compared with.
        s.oneRep();
        s.computeSimple();
        const arma::vec e = s.simpleEstimates();  // intercept, slope at +1 SD, 0, -1 SD
        ASSERT_EQ(e.n_elem, 6u);
        const double sd = *w->sd()[0];
        sds[t] = sd;
        const arma::vec& b = *beta;
        // Estimates come in pairs of intercept and slope, so slopes sit at 1, 3 and 5 and
        // intercepts at 0, 2 and 4. Both sides use the same draw, which is why the tolerance
        // covers rounding alone and not sampling error.
        EXPECT_NEAR(e[1], b[1] + b[3] * sd, 1e-12);
        EXPECT_NEAR(e[3], b[1], 1e-12);
        EXPECT_NEAR(e[5], b[1] - b[3] * sd, 1e-12);
        EXPECT_NEAR(e[0], b[0] + b[2] * sd, 1e-12);
        EXPECT_NEAR(e[4], b[0] - b[2] * sd, 1e-12);
    }
    // The SD is w's own (about 2 here) and moves with the draws.
    EXPECT_NEAR(arma::mean(sds), 2.0, 0.5);
    EXPECT_GT(arma::stddev(sds), 0.0);
}

TEST_F(McmcReportRun, ParameterInformationShowsTheLastBurnInComparisons) {
    // The comparisons are the steps of the burn-in table: one every
    // Summary::interval iterations (100, or BURN/20 for a BURN above 100).
    // A burn-in shorter than the interval has no step and shows none.
    telvo::Random r(23, 0);
    std::ostringstream csv;
    csv.precision(17);
    csv << "y,x\n";
    for (int i = 0; i < 40; ++i) {
        const double x = r.normal(r.engine);
        csv << 0.5 * x + r.normal(r.engine) << "," << x << "\n";
    }
    struct Case {
        int burn;
        int shown;
        int lastFrom, lastTo;  // the range of the newest step
    };
    // BURN 300 gives an interval of 15 and so 20 steps, of which the last five are shown. A step
    // covers the second half of the iterations up to it: 51 to 100 for the step at 100, 151 to 300
    // for the one at 300.
    for (const Case& c : {Case{50, 0, 0, 0}, Case{100, 1, 51, 100}, Case{300, 5, 151, 300}}) {
        SCOPED_TRACE(c.burn);
        build("FIXED: x; MODEL: y ~ x; BURN: " + std::to_string(c.burn) + ";", csv.str());
        ASSERT_EQ(file->burn, static_cast<std::uint32_t>(c.burn));
        chain_group<telvo::sem::Mcmc> group;
        group.threads = 1;
        for (int k = 1; k <= 2; ++k) {
            auto s = std::make_shared<telvo::sem::Mcmc>(variables, matrix, telvo::Random(5, k), -1, 0.01);
            int priors[2] = {2, 2};
            s->addOutcomes(variables, models, priors);
            s->secondRng = std::make_shared<telvo::Random>(5, 2 + k, 1.0);
            chain_info p;
            p.burn = file->burn;
            p.iterations = 5;
            p.chain_number = k;
            group.chains.emplace_back(s, p);
        }
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        Application::fp = f;
        testing::internal::CaptureStdout();
        group.exec();
        testing::internal::GetCapturedStdout();
        group.printLabels(variables, models);
        const std::string text = readAll(f);
        std::fclose(f);
        Application::fp = savedFp;

        EXPECT_NE(text.find("  Printing out Rhat for last " + std::to_string(c.shown) + " comparisons:\n"),
                  std::string::npos)
            << text;
        std::string labels;
        // The column heads are joined in the printer's own format and must be followed directly by
        // the Prior column, so a surplus or missing column breaks the match. With no step the
        // joined text is empty.
        for (int i = 1; i <= c.shown; ++i)
            labels += telvo::sem::print_format(" %5s ", (" [" + std::to_string(i) + "] ").c_str());
        EXPECT_NE(text.find(labels + "  Prior"), std::string::npos) << text;
        EXPECT_EQ(text.find(" [" + std::to_string(c.shown + 1) + "] "), std::string::npos) << text;
        // With no step there is neither a range line nor an Rhat value to look for.
        if (c.shown == 0) continue;
        EXPECT_NE(text.find(telvo::sem::print_format("[%i]  %6i to %-6i\n", c.shown, c.lastFrom, c.lastTo)), std::string::npos) << text;
        // Parameter 1 carries the Rhat values of the last steps, oldest first.
        const arma::mat M = group.burn().rhatMatrix();
        // The subtraction below is unsigned, so too few rows would wrap round to a huge index; the
        // assertion stops the test first. With 20 rows and five shown, i runs from 15 to 19.
        ASSERT_GE(M.n_rows, static_cast<arma::uword>(c.shown));
        std::string values;
        for (arma::uword i = M.n_rows - c.shown; i < M.n_rows; ++i) values += telvo::sem::print_format(" %5.2f ", M(i, 0));
        EXPECT_NE(text.find(telvo::sem::print_format("%-30.30s ", "Residual Var.") + values), std::string::npos) << text;
    }
}
