// The sampler's report members and the chain group's report members over a
// real two-level sampler whose covariates are all fixed (no outcome set, no
// predictor model): the members reach the report printers, and the result
// tables and information sections appear with their headings in report order.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/error.hpp"
#include "chains/chain_group.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "model/waldtest.hpp"
#include "sem/mcmc.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/sem/recording_outcome.hpp"

namespace {

using telvo::data::type;
using telvo::data::variable;

// The smallest run that still has two levels: four rows in two clusters, one fixed covariate x and
// an intercept column. Nothing is missing and nothing is modelled, so the chains have no
// parameters to report. Building it does not run the chains; a test that needs draws calls
// group.exec() itself.
struct FixedCovariateRun {
    telvo::VariableList list;
    // The columns are id, x and the constant, and the column numbers passed to add must follow
    // that order. The mean of x is (0.5 + 1.5 + 2.5 + 4.0) / 4 = 2.125, a value a test below looks
    // for.
    arma::mat D = {{1, 0.5, 1}, {1, 1.5, 1}, {2, 2.5, 1}, {2, 4.0, 1}};
    chain_group<telvo::sem::Mcmc> group;

    FixedCovariateRun() {
        add(0, "id", 0, type::cluster);
        auto x = add(1, "x", 1, type::continuous);
        x->covariate();
        // Being fixed is what keeps x from getting a predictor model of its own.
        x->fixed(true);
        add(2, "1", 1, type::intercept);
        group.threads = 1;
        for (int k = 1; k <= 2; ++k) {
            auto s = std::make_shared<telvo::sem::Mcmc>(list, D, telvo::Random(7, k), -1, 0.01);
            int priors[2] = {2, 2};
            // An empty model list leaves the sampler without an outcome set, which the sampler
            // view later reports as hasOutcomes being false.
            s->addOutcomes(list, telvo::ModelList(), priors);
            s->secondRng = std::make_shared<telvo::Random>(7, 2 + k, 1.0);
            chain_info p;
            p.burn = 3;
            p.iterations = 2;
            p.chain_number = k;
            group.chains.emplace_back(s, p);
        }
    }
    // Returns the variable it has put in the list, so the caller can go on marking it; the list
    // and the caller share the same object.
    std::shared_ptr<variable> add(std::uint32_t column, const std::string& name, std::uint32_t level, type kind) {
        auto v = std::make_shared<variable>(column, name, level, kind);
        list.variables.push_back(v);
        return v;
    }
};

// Runs `body` with the report stream on a temporary file and returns what it wrote.
template <class F>
std::string report(F body) {
    // The stream is global, so it has to be put back on both ways out. When body throws, the
    // handler restores it, closes the temporary file and passes the exception on to the test.
    FILE* saved = Application::fp;
    FILE* f = std::tmpfile();
    Application::fp = f;
    try {
        body(f);
    } catch (...) {
        Application::fp = saved;
        std::fclose(f);
        throw;
    }
    Application::fp = saved;
    // Pending output is flushed and the position reset before reading, since body left the
    // position at the end of what it wrote.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The positions of the headings in `text`, in the order given; npos where absent.
std::vector<std::size_t> positions(const std::string& text, const std::vector<std::string>& headings) {
    std::vector<std::size_t> at;
    // Each heading is searched from the start of the text, so the result keeps the order of the
    // request, and comparing neighbours tells whether the report has the same order.
    for (const auto& h : headings) at.push_back(text.find(h));
    return at;
}

// True when the file exists and can be opened for reading; its content is not looked at, so an
// empty file counts too.
bool readable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

TEST(McmcReport, ChainGroupSectionsOverAFixedCovariateRun) {
    FixedCovariateRun run;
    testing::internal::CaptureStdout();
    run.group.exec();
    testing::internal::GetCapturedStdout();
    const telvo::ModelList models;
    const std::string text = report([&](FILE* f) {
        run.group.printInfo(run.list, models);
        run.group.printLabels(run.list, models);
        run.group.printTune(f, run.list, models, false);
        run.group.print(run.list, models, std::vector<telvo::model::waldtest>());
    });
    const std::vector<std::size_t> at =
        positions(text, {"\nDATA INFORMATION:\n", "\nVARIABLES IN IMPUTATION MODEL:\n", "\nPARAMETER INFORMATION:\n\n",
                         "\nIMPUTED DATA SUMMARIES:\n\n", "\nCORRELATIONS AMONG RESIDUALS:\n\n"});
    for (std::size_t i = 0; i < at.size(); ++i) {
        // Absence must be ruled out before the comparison: npos is the largest value of its type
        // and would otherwise pass as coming after any heading.
        ASSERT_NE(at[i], std::string::npos) << "heading " << i << " missing in\n" << text;
        if (i > 0) EXPECT_LT(at[i - 1], at[i]) << "heading " << i << " out of order";
    }
    EXPECT_NE(text.find("Level-2 Clusters:         2"), std::string::npos);
    // Two chains of two post-burn-in iterations; the fixed covariate's mean.
    EXPECT_NE(text.find("averaged across 4 data sets."), std::string::npos);
    // This is x's mean over the four rows. As x has no missing values, averaging over the data
    // sets leaves it unchanged.
    EXPECT_NE(text.find("2.125"), std::string::npos);
    // Without likelihoods, Wald tests, models, parameters or tuning records
    // these sections stay away.
    for (const char* absent :
         {"MODEL FIT:", "OUTCOME MODEL ESTIMATES:", "PREDICTOR MODEL ESTIMATES:", "ACCEPTANCE RATES"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(McmcReport, TraceplotFolderAndLabelFile) {
    FixedCovariateRun run;
    testing::internal::CaptureStdout();
    run.group.exec();
    testing::internal::GetCapturedStdout();
    const telvo::ModelList models;
    char folder[] = "/tmp/telvo_traceXXXXXX";
    // mkdtemp writes the generated name into the array itself, which is why folder is a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string saved = Application::traceplotPath;
    Application::traceplotPath = folder;
    // The text of the report is ignored here: with a traceplot path set, print also writes files
    // into that folder, and those are what the test examines.
    report([&](FILE*) { run.group.print(run.list, models, std::vector<telvo::model::waldtest>()); });
    Application::traceplotPath = saved;
    for (const char* name : {"/burn1.csv", "/burn2.csv", "/labels.dat"}) {
        EXPECT_TRUE(readable(std::string(folder) + name)) << name;
        // Each file is deleted as soon as it has been checked, because the folder can be removed
        // at the end of this part only when it is empty.
        std::remove((std::string(folder) + name).c_str());
    }

    const std::string labels = std::string(folder) + "/own_labels.dat";
    run.group.saveLabelFile(labels, run.list, models);
    EXPECT_TRUE(readable(labels));
    std::remove(labels.c_str());
    std::remove(folder);
    try {
        // The folder in this path does not exist, so the file cannot be opened. The error has to
        // carry the full path, so that a user can see which file failed.
        run.group.saveLabelFile("/nonexistent_folder_telvo/labels.dat", run.list, models);
        ADD_FAILURE() << "no error";
    } catch (const telvo::error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent_folder_telvo/labels.dat"), std::string::npos);
    }
}

TEST(McmcReport, EveryGroupMemberRefusesAGroupWithoutChains) {
    const chain_group<telvo::sem::Mcmc> empty;
    const telvo::VariableList list;
    const telvo::ModelList models;
    // The calls are wrapped so that one loop can apply the same check to all of them. They capture
    // by reference, so the group and both lists must outlive the vector.
    const std::vector<std::function<void()>> calls = {
        [&] { empty.print(list, models, {}); },
        [&] { empty.printInfo(list, models); },
        [&] { empty.printLabels(list, models); },
        [&] { empty.printTune(stdout, list, models, true); },
        [&] { empty.saveLabelFile("/tmp/telvo_never_written.dat", list, models); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Each call has its own try block, so a member that fails to throw is recorded with its
        // index and the remaining ones are still checked.
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << ": no error";
        } catch (const telvo::error_debug& e) {
            EXPECT_STREQ(e.what(), "Number of chains is set to zero!") << "call " << i;
        }
    }
    // The refusal must come before the file is opened, or an empty label file would be left
    // behind.
    EXPECT_FALSE(readable("/tmp/telvo_never_written.dat"));
}

TEST(McmcReport, SamplerMembersReadTheSampler) {
    FixedCovariateRun run;
    // The chains are not run here: everything checked below is settled when the sampler is built
    // and its outcomes are added.
    const telvo::sem::Mcmc& s = *run.group.chains.front().sampler;
    const telvo::sem::report::sampler_view v = s.reportView();
    EXPECT_EQ(v.sampleSize, 4u);
    EXPECT_EQ(v.nLevels, 2u);
    // There is one cluster count per level above the first, so two levels give a single entry, for
    // the ids 1 and 2.
    EXPECT_EQ(v.nClusters, (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(v.hasOutcomes);
    EXPECT_FALSE(v.hasWeights);
    EXPECT_TRUE(v.predictors.empty());
    // The level-1 covariate is a candidate at level 2, kept by the screen.
    ASSERT_EQ(v.levelPositions.size(), 1u);
    EXPECT_EQ(v.levelPositions[0], (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(v.levelIncluded[0], (std::vector<std::int32_t>{1}));
    EXPECT_EQ(v.fixedList, (std::vector<std::uint32_t>{1}));

    EXPECT_EQ(telvo::sem::Mcmc::descr_names(), telvo::sem::report::descr_names());
    EXPECT_TRUE(s.simpleNames(telvo::ModelList()).empty());
    std::ostringstream dump;
    dump << s;
    EXPECT_NE(dump.str().find("COVARS: "), std::string::npos);
}

// Conditional effects bind to an outcome model's coefficient vector, which
// only the normal model exposes so far: a request on any other model is
// refused as not available, one outside the outcome set is an internal fault.
TEST(McmcReport, ConditionalEffectsNeedAModelWithReachableCoefficients) {
    FixedCovariateRun run;
    telvo::sem::Mcmc& s = *run.group.chains.front().sampler;
    telvo::Random second(1, 1);
    telvo_test::FakeHost host(4, 0, &second);
    telvo_test::Journal journal;
    int priors[2] = {2, 2};
    // The outcome set is assembled by hand around a recording outcome, which stands for a model
    // whose coefficients cannot be reached.
    auto set = std::make_unique<telvo::sem::Outcomes>(&host, s.rng, priors);
    set->models.push_back(std::make_shared<telvo_test::RecordingOutcome>(set.get(), "y", &journal));
    // Moving the pointer hands over ownership but leaves the set at the same address, so the plain
    // pointer given to the outcome above remains valid.
    s.estimator = std::move(set);
    struct Case {
        std::int32_t model;
        bool userError;
        const char* text;
    };
    // The set holds one model, so index 0 exists and fails for want of coefficients, while index 1
    // is one past the end. The first must arrive as telvo::error with text meant for the user, the
    // second as error_debug.
    for (const Case& c : {Case{0, true,
                               "ERROR: Conditional effects (SIMPLE) are not available for this outcome model.\n"
                               "       They are computed for statements with one outcome."},
                          Case{1, false, "Conditional effects of a model outside the outcome set."}}) {
        telvo::sem::SimpleList requests;
        requests.groups.push_back(telvo::sem::SimpleGroup{{}, c.model});
        try {
            s.addSimpleSlopes(requests);
            ADD_FAILURE() << "model " << c.model << ": no error";
        } catch (const telvo::error_debug& e) {
            EXPECT_FALSE(c.userError);
            EXPECT_STREQ(e.what(), c.text);
        } catch (const telvo::error& e) {
            EXPECT_TRUE(c.userError);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

}  // namespace
