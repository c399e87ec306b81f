// The OUTPUT keyword table: presets, appended columns, header texts and the
// unknown-word error.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/summary.hpp"

namespace {

using telvo::Summary;

// One kind can carry several headers, such as the two bounds of an interval, so the result can be
// longer than the list of kinds; order and repeats are kept.
std::vector<std::string> headersOf(const std::vector<Summary::column>& kinds) {
    std::vector<std::string> out;
    for (const auto& k : kinds) {
        for (const auto& h : Summary::column_strs(k)) out.push_back(h);
    }
    return out;
}

// Summary::cols is shared by the whole process and add_column changes it in place, so it is
// emptied first to drop what an earlier test left, and again once the headers are read, so that
// later tests start from no columns.
std::vector<std::string> headersAfter(const std::vector<std::string>& words) {
    Summary::cols.clear();
    for (const auto& w : words) Summary::add_column(w);
    auto out = headersOf(Summary::cols);
    Summary::cols.clear();
    return out;
}

using Headers = std::vector<std::string>;

TEST(SummaryColumns, KeywordTable) {
    struct Case {
        std::vector<std::string> words;
        Headers headers;
    };
    const Headers dflt = {"Estimate", "StdDev", "2.5%", "97.5%", "ChiSq", "PValue", "N_Eff"};
    // Order matters for a preset: "default" then "psr" appends PSR to the seven headers, while
    // "psr" then "default" leaves just those seven. Repeated words repeat their column, letter
    // case is ignored, and "OUTPUT:" and the empty word add nothing. "q50" gives the two quartile
    // bounds, "quant" the 50% column as well.
    const Case cases[] = {
        {{"OUTPUT:", "median", "sd"}, {"Median", "StdDev"}},
        {{"default", "psr"}, {"Estimate", "StdDev", "2.5%", "97.5%", "ChiSq", "PValue", "N_Eff", "PSR"}},
        {{"psr", "default"}, dflt},
        {{"quant"}, {"25%", "50%", "75%"}},
        {{"q50"}, {"25%", "75%"}},
        {{"MEAN", "mean", "Mean"}, {"Mean", "Mean", "Mean"}},
        {{"output:", ""}, {}},
        {{"default_mean"}, {"Mean", "StdDev", "2.5%", "97.5%", "Rhat", "N_Eff", "ESS_Bulk", "ESS_Tail"}},
        {{"default_median"},
         {"Median", "MAD SD", "2.5%", "97.5%", "Rhat", "N_Eff", "ESS_Bulk", "ESS_Tail"}},
        {{"DEFAULT_TESTING"},
         {"Median", "StdDev", "2.5%", "97.5%", "PValue", "Rhat", "N_Eff", "ESS_Bulk", "ESS_Tail"}},
        {{"estimate", "est", "MADSD", "mad_sd", "mad", "StdDev", "VARIANCE", "var"},
         {"Estimate", "Estimate", "MAD SD", "MAD SD", "MAD SD", "StdDev", "VAR", "VAR"}},
        {{"q99", "quant99", "q95", "quant95", "quant50", "quantiles", "quantile"},
         {"0.5%", "99.5%", "0.5%", "99.5%", "2.5%", "97.5%", "2.5%", "97.5%", "25%", "75%", "25%",
          "50%", "75%", "25%", "50%", "75%"}},
        {{"psrf", "n_eff", "ess", "neff", "mcmcse", "mcmc_se"},
         {"PSR", "N_Eff", "N_Eff", "N_Eff", "MCMC_SE", "MCMC_SE"}},
        {{"wald", "chisq", "waldstat", "pvalue", "p-value"},
         {"ChiSq", "ChiSq", "ChiSq", "PValue", "PValue"}},
        {{"hpd99", "hpd95", "hpd50", "min", "max"},
         {"HPD0.5%", "HPD99.5%", "HPD2.5%", "HPD97.5%", "HPD25%", "HPD75%", "Min", "Max"}},
        {{"rhat", "rhat_rank", "ess_bulk", "essbulk", "ess_tail", "esstail"},
         {"Rhat", "Rhat", "ESS_Bulk", "ESS_Bulk", "ESS_Tail", "ESS_Tail"}},
    };
    for (const auto& c : cases) {
        // The first word labels a failure, so each case needs at least one word.
        EXPECT_EQ(headersAfter(c.words), c.headers) << c.words.front();
    }
}

TEST(SummaryColumns, UnknownWordIsRefused) {
    Summary::cols.clear();
    // Near misses: a longer word does not match by its prefix, the keyword needs its colon, and a
    // trailing comma is not stripped. The message quotes the word with its case kept.
    for (const std::string word : {"medain", "default_means", "OUTPUT", "sd,"}) {
        try {
            Summary::add_column(word);
            ADD_FAILURE() << word;
        } catch (const telvo::error& e) {
            EXPECT_EQ(std::string(e.what()), "ERROR: Unrecognized OUTPUT option: '" + word + "'");
        }
    }
    // The throw comes before anything is appended.
    EXPECT_TRUE(Summary::cols.empty());
}

TEST(SummaryColumns, HeaderOfUnknownKindIsAnInternalError) {
    EXPECT_THROW(Summary::column_strs(static_cast<Summary::column>(23)), telvo::error_debug);
    EXPECT_THROW(Summary::column_strs(static_cast<Summary::column>(-1)), telvo::error_debug);
}

// These settings are process-wide too, so a test that changes one must restore it for this to hold
// in any test order.
TEST(SummaryColumns, SettingsStartValues) {
    EXPECT_EQ(Summary::interval, 100u);
    EXPECT_TRUE(Summary::useRhat);
    EXPECT_TRUE(Summary::splitChain);
    EXPECT_TRUE(Summary::supress_print);
    EXPECT_TRUE(Summary::supress("ChiSq"));
    EXPECT_TRUE(Summary::supress("PValue"));
    // The match is on the exact header text, case included, unlike the keywords.
    EXPECT_FALSE(Summary::supress("pvalue"));
    EXPECT_FALSE(Summary::supress("Estimate"));
}

}  // namespace
