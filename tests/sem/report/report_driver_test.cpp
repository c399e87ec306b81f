/*
 * Runs the report driver on hand-made chains and checks which sections appear, in what order and
 * with which data. The driver pools the draws of a group and calls the table methods of the first
 * chain's sampler; the fake sampler answers with markers that show the sizes it received, so wrong
 * slicing or pooling changes the text. Layout and section switches are static settings shared by
 * the process, so the tests hold a Settings object while they print. Other tests cover the trace
 * files, the Wald section and a group without chains.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/error.hpp"
#include "chains/chain_group.hpp"
#include "chains/chain_info.hpp"
#include "model/waldtest.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/driver.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

// The tables of the first chain's sampler print markers; printOutcomes
// claims `outcomeRows` rows.
struct FakeSampler {
    // The driver takes the returned count as the number of leading rows already printed and passes
    // the rest to printCovariates: 10 parameters less 6 leave "<covariates 4>".
    arma::uword outcomeRows = 0;
    void printDescriptives(FILE* f, const telvo::VariableList&, const telvo::ModelList&, const arma::mat& m) const {
        std::fprintf(f, "<descriptives %.1f>\n", m.is_empty() ? -1.0 : m(0, 0));
    }
    void printCorrelations(FILE* f, const telvo::ModelList&, const telvo::Summary& s) const {
        std::fprintf(f, "<correlations %zu>\n", s.draws.size());
    }
    arma::uword printOutcomes(FILE* f, const telvo::VariableList&, const telvo::ModelList&, const telvo::Summary& p,
                              const telvo::Summary&) const {
        std::fprintf(f, "<outcomes %llu>\n", static_cast<unsigned long long>(p.draws.front().n_cols));
        return outcomeRows;
    }
    void printCovariates(FILE* f, const telvo::VariableList&, const telvo::Summary& rows) const {
        std::fprintf(f, "<covariates %llu>\n", static_cast<unsigned long long>(rows.draws.front().n_rows));
    }
    void printParameterLabelsFile(FILE* f, const telvo::VariableList&, const telvo::ModelList&) const {
        std::fputs("\"latent\" \"latent\" \"latent\" 0 \"block\"\n", f);
    }
};

struct Store {
    arma::mat values;
};
struct Plan {
    std::uint32_t iterations = 0;
};
struct FakeChain {
    Store iteration_store, simple_store, correlation_store, burn_store;
    telvo::RunStat<arma::mat> descriptives;
    telvo::sem::DIC likelihoods;
    Plan plan;
    std::shared_ptr<FakeSampler> sampler;
};
struct FakeGroup {
    std::vector<FakeChain> chains;
    // Reads the first chain without a check, so a group with no chains must be refused before this
    // is called. The iteration count is per chain, while each chain adds its own matrix of draws.
    telvo::Summary iterations() const {
        telvo::Summary s;
        s.iterations = chains.front().plan.iterations;
        for (const auto& c : chains) s.push_back(c.iteration_store.values);
        return s;
    }
};

FakeGroup group(int chains, arma::uword params, arma::uword iterations, arma::uword outcomeRows, int cubes) {
    FakeGroup g;
    auto sampler = std::make_shared<FakeSampler>();
    sampler->outcomeRows = outcomeRows;
    for (int c = 0; c < chains; ++c) {
        FakeChain ch;
        ch.iteration_store.values = arma::mat(params, iterations, arma::fill::ones);
        ch.simple_store.values = arma::mat(0, iterations);
        ch.correlation_store.values = arma::mat(0, iterations);
        ch.burn_store.values = arma::mat(params, 3);
        // Armadillo counts elements down the columns, so with two parameters the three burn-in
        // draws are (0, 0.5), (1, 1.5) and (2, 2.5). The distinct values reveal a transposed trace
        // file.
        for (arma::uword i = 0; i < ch.burn_store.values.n_elem; ++i) ch.burn_store.values(i) = 0.5 * i;
        ch.descriptives += arma::mat(1, 1, arma::fill::value(2.0));
        // Cubes add up over the chains: two chains with one cube each are enough for the
        // information criteria, a single chain with one is not.
        for (int k = 0; k < cubes; ++k) ch.likelihoods += arma::cube(3, 2, 2, arma::fill::value(-1.0 - k));
        ch.plan.iterations = static_cast<std::uint32_t>(iterations);
        ch.sampler = sampler;
        g.chains.push_back(ch);
    }
    return g;
}

// Starts from the standard layout with no chosen columns and both optional sections on. Tests may
// then assign to the same switches directly, since these members put the old values back when the
// object goes out of scope.
struct Settings {
    telvo_test::scoped_setting<bool> compact{telvo::sem::Mcmc::compact_print, false};
    telvo_test::scoped_setting<std::vector<telvo::Summary::column>> cols{telvo::Summary::cols, {}};
    telvo_test::scoped_setting<bool> descr{chain_info::compute_descr, true};
    telvo_test::scoped_setting<bool> corrs{chain_info::compute_corrs, true};
};

// Builds its own run for the variable list. Models parsed from another makeRun still fit, because
// the fixture creates the same variables in the same order each time.
std::string print(const FakeGroup& g, const telvo::ModelList& models, const std::string& folder = "") {
    auto run = telvo_test::makeRun();
    const std::vector<telvo::model::waldtest> tests;
    return telvo_test::capture(
        [&](FILE* f) { telvo::sem::report::printResults(f, g, run.list, models, tests, folder); });
}

TEST(ReportDriver, SectionOrderWithModelFit) {
    Settings s;
    auto run = telvo_test::makeRun();
    const auto models = run.parse({"y ~ x"});
    // Two chains of 500 iterations give the 1000 data sets named in the note. That number cannot
    // come from the descriptives, which received just one matrix per chain.
    const std::string text = print(group(2, 10, 500, 6, 1), models);
    const std::vector<std::string> order = {
        "\nMODEL FIT:\n\n\n  INFORMATION CRITERIA\n\n",
        "\nIMPUTED DATA SUMMARIES:\n\n  NOTE: Imputed data summaries are averaged across 1000 data sets.\n\n\n"
        "<descriptives 2.0>\n",
        "\nCORRELATIONS AMONG RESIDUALS:\n\n<correlations 2>\n",
        "\nOUTCOME MODEL ESTIMATES:\n\n<outcomes 500>\n\n",
        "\nPREDICTOR MODEL ESTIMATES:\n\n<covariates 4>\n\n",
    };
    // Each search starts where the previous part ended, which enforces the order but allows text
    // in between, such as the values of the criteria.
    std::size_t at = 0;
    for (const auto& part : order) {
        const auto found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n---\n" << text;
        at = found + part.size();
    }
    // Nothing may follow the predictor section.
    EXPECT_EQ(at, text.size());
}

TEST(ReportDriver, NoModelFitAndNoPredictorSectionForOneRemainingRow) {
    Settings s;
    auto run = telvo_test::makeRun();
    const auto models = run.parse({"y ~ x"});
    // One accumulated cube over both chains is not enough for the criteria.
    const std::string text = print(group(1, 7, 20, 6, 1), models);
    EXPECT_EQ(text.find("MODEL FIT"), std::string::npos) << text;
    // Seven parameters less six outcome rows leave one, and the section is dropped.
    EXPECT_EQ(text.find("PREDICTOR MODEL ESTIMATES"), std::string::npos) << text;
    const std::string last = "<correlations 1>\n\nOUTCOME MODEL ESTIMATES:\n\n<outcomes 20>\n\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);

    // Without models the predictor rows start at the first row; switches off.
    chain_info::compute_descr = false;
    chain_info::compute_corrs = false;
    EXPECT_EQ(print(group(1, 2, 20, 0, 0), telvo::ModelList()),
              "\nPREDICTOR MODEL ESTIMATES:\n\n<covariates 2>\n\n");
}

TEST(ReportDriver, CompactSwitchOnlyForSevenUserCells) {
    Settings s;
    const auto g = group(1, 2, 5, 0, 0);
    print(g, telvo::ModelList());
    EXPECT_FALSE(telvo::sem::Mcmc::compact_print);
    // The defaults filled in by a summary (as a first BYGROUP group does)
    // leave the later groups in the standard layout too.
    telvo::Summary probe;
    // Asking for the column names writes the default columns into the shared list, so from here on
    // it is no longer empty although no user chose anything.
    probe.colNames();
    ASSERT_FALSE(telvo::Summary::cols.empty());
    print(g, telvo::ModelList());
    EXPECT_FALSE(telvo::sem::Mcmc::compact_print);

    telvo::Summary::cols.clear();
    // Mean, sd and min take one cell each and quantiles three, which makes six. Adding max reaches
    // seven, where the compact layout starts.
    for (const char* word : {"mean", "sd", "quantiles", "min"}) telvo::Summary::add_column(word);  // 6 cells
    print(g, telvo::ModelList());
    EXPECT_FALSE(telvo::sem::Mcmc::compact_print);
    telvo::Summary::add_column("max");  // 7 cells
    print(g, telvo::ModelList());
    EXPECT_TRUE(telvo::sem::Mcmc::compact_print);
}

TEST(ReportDriver, TraceplotFolder) {
    Settings s;
    char folder[] = "/tmp/telvo-trace-XXXXXX";
    // mkdtemp writes the generated name into its argument, hence the writable array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const auto g = group(3, 2, 5, 0, 0);
    print(g, telvo::ModelList(), folder);
    auto read = [&](const std::string& name) {
        std::ifstream in(std::string(folder) + "/" + name);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    };
    // One line per burn-in draw: the iteration counted from one, then the parameters, so the
    // second draw (1, 1.5) becomes 2, 1, 1.5.
    EXPECT_EQ(read("burn1.csv"),
              "1.0000000000e+00,0.0000000000e+00,5.0000000000e-01\n"
              "2.0000000000e+00,1.0000000000e+00,1.5000000000e+00\n"
              "3.0000000000e+00,2.0000000000e+00,2.5000000000e+00\n");
    EXPECT_EQ(read("burn3.csv"), read("burn1.csv"));
    EXPECT_EQ(read("labels.dat"), "\"latent\" \"latent\" \"latent\" 0 \"block\"\n");
    // The folder has to be empty before rmdir can remove it.
    for (const char* name : {"burn1.csv", "burn2.csv", "burn3.csv", "labels.dat"})
        std::remove((std::string(folder) + "/" + name).c_str());
    rmdir(folder);

    // The separator is added even after a trailing slash, and the number goes into the name
    // unchanged.
    EXPECT_EQ(telvo::sem::report::traceplotFile("out/", 2), "out//burn2.csv");
    // An unwritable folder is the user's mistake, so it must raise the ordinary error. The
    // internal type is caught first to keep the two apart even if the general handler would accept
    // both.
    try {
        print(g, telvo::ModelList(), "/nonexistent-telvo-folder");
        FAIL() << "no error";
    } catch (const telvo::error_debug&) {
        FAIL() << "internal error";
    } catch (const telvo::error& e) {
        // Searching backwards from position 0 can match only at the start, so text after the
        // sentence is ignored.
        EXPECT_EQ(std::string(e.what()).rfind("ERROR: File \"/nonexistent-telvo-folder/burn1.csv\" cannot be created.", 0), 0u);
    }
}

TEST(ReportDriver, WaldTestsWithoutUsableCriteria) {
    Settings s;
    chain_info::compute_descr = false;
    auto run = telvo_test::makeRun();
    const std::vector<telvo::model::waldtest> tests(1);
    const auto g = group(2, 3, 4, 0, 0);
    const std::string text = telvo_test::capture(
        [&](FILE* f) { telvo::sem::report::printResults(f, g, run.list, telvo::ModelList(), tests, ""); });
    // A Wald test alone is enough to open the MODEL FIT section: the chains hold no likelihood
    // cubes, so the criteria stay out.
    const std::string head = "\nMODEL FIT:\n\n  WALD TESTS (Wald, 1943)\n\n  Test #1\n\n    Full:\n";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_EQ(text.find("INFORMATION CRITERIA"), std::string::npos);
    EXPECT_EQ(text.find("Constraints in Restricted"), std::string::npos);
    EXPECT_NE(text.find("    Restricted:\n"), std::string::npos);
}

TEST(ReportDriver, NoChainsIsAnInternalFault) {
    Settings s;
    // The fault must come from the driver itself, before it touches the first chain or its
    // sampler.
    EXPECT_THROW(print(FakeGroup(), telvo::ModelList()), telvo::error_debug);
    // The chain group of the chain machinery has the members the driver reads.
    const chain_group<FakeSampler> empty;
    auto run = telvo_test::makeRun();
    const std::vector<telvo::model::waldtest> tests;
    EXPECT_THROW(telvo_test::capture([&](FILE* f) {
                     telvo::sem::report::printResults(f, empty, run.list, telvo::ModelList(), tests, "");
                 }),
                 telvo::error_debug);
}

}  // namespace
