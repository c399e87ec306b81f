// The outcome-model section: golden tables in the standard and the compact
// layout (headings, screened and fixed cells, wrapped names, a nominal
// outcome's passes, a hidden model, a block line, a multivariate block,
// conditional effects, additional and generated parameters) and the rows
// consumed; the summary header; centring and block-heading line breaks.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chains/summary.hpp"
#include "model/block.hpp"
#include "sem/defaults.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/outcome_estimates.hpp"
#include "sem/report/outcome_rows.hpp"
#include "sem/report/simple_slopes.hpp"
#include "tests/model/model_list_fixture.hpp"
#include "tests/sem/capture.hpp"

using telvo_test::capture;
using telvo_test::scoped_setting;

namespace {

std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(TELVO_TEST_DIR) + "/sem/report/fixtures/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A summary that hands back its table unchanged, under these headers.
telvo::Summary named(const arma::mat& table, const std::vector<std::string>& headers) {
    telvo::Summary s;
    s.draws = {table};
    s.names = headers;
    return s;
}

struct Report {
    telvo_test::Fixture f = telvo_test::makeFixture(true);
    telvo::ModelList list;
    telvo::sem::SimpleList simple;
    arma::mat T;
    std::size_t expectedRows = 0;

    Report() {
        f.add("long_predictor_one", 1, 0);
        f.add("long_predictor_two", 1, 0);
        f["w"]->setCentered(telvo::data::center::grand);
        f["long_predictor_one"]->setCentered(telvo::data::center::group);
        auto parsed = telvo_test::parseCommand(
            f, {"y ~ x@0.5 w long_predictor_one*long_predictor_two", "n ~ x", "z ~ x", "y1 <-> y2@0"});
        auto take = [&](const std::string& outcome, const std::string& block) {
            for (const auto& m : parsed.models)
                if (m.name() == outcome) {
                    list.models.push_back(m);
                    list.models.back().blockName = block;
                    return;
                }
            FAIL() << outcome;
        };
        take("y", telvo::block::predef::model);
        take("y1 y2", telvo::block::predef::model);
        take("z", telvo::block::predef::hidden);
        take("n", "Focal");
        list.models.emplace_back("b ~ N(0, 1)");
        list.models.back().blockName = telvo::block::predef::parameter;
        list.models.emplace_back("c = b*2");
        list.models.back().blockName = telvo::block::predef::computation;

        // 14 rows for y, 2 for the block, 10 for the hidden z, 2 x 9 for
        // n, one for b, one for c.
        expectedRows = 14 + 2 + 10 + 18 + 1 + 1;
        T.set_size(expectedRows, 4);
        for (arma::uword i = 0; i < T.n_rows; ++i) {
            T(i, 0) = 0.25 + static_cast<double>(i);
            T(i, 1) = 0.5;
            T(i, 2) = 10.0 * static_cast<double>(i + 1);
            T(i, 3) = 0.001 * static_cast<double>(i);
        }
        T(2, 0) = 123456.7;  // the intercept of y, in exponent form

        arma::vec values(f.next, arma::fill::zeros);
        std::vector<telvo::sem::sstype> kinds(f.next, telvo::sem::sstype_none);
        const unsigned w = f["w"]->columnIndex;
        kinds[w] = telvo::sem::sstype_sd;
        values(w) = 1.0;
        telvo::sem::SimpleGroup g;
        g.model = 0;
        g.slopes.emplace_back(f["x"]->columnIndex, list.models[0], values, kinds);
        simple.groups.push_back(g);
    }

    std::string print(int& consumed) {
        const auto params = named(T, {"Estimate", "StdDev", "ChiSq", "PValue"});
        const auto effects = named(arma::mat{{1.5, 0.1, 1.0, 0.5}, {-2.0, 0.2, 2.0, 0.25}},
                                   {"Estimate", "StdDev", "ChiSq", "PValue"});
        const telvo::sem::simple_context sampler{&simple.groups, true, 2};
        return capture([&](FILE* out) {
            consumed = telvo::sem::printOutcomes(out, f.list, list, params, effects, sampler);
        });
    }
};

}  // namespace

TEST(OutcomeEstimates, GoldenStandard) {
    Report r;
    int consumed = 0;
    const std::string text = r.print(consumed);
    EXPECT_EQ(consumed, static_cast<int>(r.expectedRows));
    EXPECT_EQ(text, readFixture("outcome_table_standard.txt"));
}

TEST(OutcomeEstimates, GoldenCompact) {
    Report r;
    scoped_setting<bool> compact(telvo::sem::Mcmc::compact_print, true);
    int consumed = 0;
    const std::string text = r.print(consumed);
    EXPECT_EQ(consumed, static_cast<int>(r.expectedRows));
    EXPECT_EQ(text, readFixture("outcome_table_compact.txt"));
}

TEST(OutcomeRows, RowNamesWrapAtTheirTokens) {
    telvo::ModelList none;
    const arma::mat T(1, 1, arma::fill::zeros);
    const telvo::sem::outcome_rows normal(none, T, {"Estimate"});
    using W = telvo::sem::wrapped_name;
    struct Case {
        std::string name;
        W expected;
    };
    const std::string long35(35, 'a');
    const std::vector<Case> cases = {
        // Shorter than the limit of 30: written whole, even with tokens.
        {"abcdefghij*klmnopqrstu*vwxyz1", {"abcdefghij*klmnopqrstu*vwxyz1", {}}},
        // Exactly 30 characters of several tokens: at least the last token
        // goes to a continuation line.
        {"abcdefghij*klmnopqrst*vwxyz123", {"abcdefghij*klmnopqrst*", {"vwxyz123"}}},
        // A first token too long for the name column: the column stays empty
        // and the token stands alone on one continuation line.
        {long35 + "*b", {"", {long35, "*b"}}},
        {"x1*x2*x3*x4*x5*x6*x7*x8*x9*x10*x11*x12*x13*x14*x15*x16*x17*x18*x19",
         {"x1*x2*x3*x4*x5*x6*x7*x8*x9*", {"x10*x11*x12*x13*x14*x15*x16", "*x17*x18*x19"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const W got = normal.wrap(c.name);
        EXPECT_EQ(got.head, c.expected.head);
        EXPECT_EQ(got.continuation, c.expected.continuation);
    }
    // The continuation line of the normal layout is cut at 28 characters.
    const std::string printed = capture([&](FILE* f) { normal.continuation(f, normal.wrap(long35 + "*b")); });
    EXPECT_EQ(printed, "    " + std::string(28, 'a') + "\n    *b" + std::string(26, ' ') + "\n");
}

TEST(OutcomeRows, FixedAndScreenedCellsFollowTheSettings) {
    Report r;
    const telvo::Model& y = r.list.models[0];
    auto table = [&](const std::vector<std::string>& headers) {
        const telvo::sem::outcome_rows rows(r.list, r.T, headers);
        return capture([&](FILE* f) { EXPECT_EQ(rows.modelTable(f, y, 0, false), 14u); });
    };
    auto line = [](const std::string& text, const std::string& start) {
        const std::size_t at = text.find("\n" + start);
        return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    const std::vector<std::string> defaults = {"Estimate", "StdDev", "ChiSq", "PValue"};
    EXPECT_EQ(line(table(defaults), "  x "), "  x                                 @ 0.500        ---        ---        --- ");
    {
        // Fixed values shown as estimates when asked for.
        scoped_setting<bool> show(telvo::sem::Mcmc::print_fixed_values, true);
        EXPECT_EQ(line(table(defaults), "  x "), "  x                                   3.250      0.500     40.000      0.003 ");
    }
    // A first column that is no point estimate shows no fixed cells.
    EXPECT_EQ(line(table({"StdDev", "Estimate"}), "  x "), "  x                                   3.250      0.500 ");
    EXPECT_EQ(line(table({"Median"}), "  x "), "  x                                 @ 0.500 ");
    // Variances screen the test columns unless screening is off.
    EXPECT_EQ(line(table(defaults), "  Residual Var."),
              "  Residual Var.                       1.250      0.500        ---        --- ");
    scoped_setting<bool> noScreen(telvo::Summary::supress_print, false);
    EXPECT_EQ(line(table(defaults), "  Residual Var."),
              "  Residual Var.                       1.250      0.500     20.000      0.001 ");
}

TEST(OutcomeEstimates, SummaryHeaderLines) {
    scoped_setting<std::vector<telvo::Summary::column>> cols(telvo::Summary::cols, {});
    const arma::mat a(2, 2500, arma::fill::ones);
    auto header = [](const telvo::Summary& s) {
        return capture([&](FILE* f) { telvo::sem::printSummaryHeader(f, s); });
    };
    EXPECT_EQ(header(telvo::Summary({arma::mat(2, 5000, arma::fill::ones)}, 5000)),
              "  Summaries based on 5000 iterations using 1 chain.\n"
              "  NOTE: Estimate column based on posterior median.\n\n");
    EXPECT_EQ(header(telvo::Summary({a, a}, 2500)),
              "  Summaries based on 5000 iterations using 2 chains.\n"
              "  NOTE: Estimate column based on posterior median.\n\n");
    {
        scoped_setting<std::vector<telvo::Summary::column>> noEstimate(telvo::Summary::cols,
                                                                        {telvo::Summary::mean});
        EXPECT_EQ(header(telvo::Summary({a, a}, 2500)), "  Summaries based on 5000 iterations using 2 chains.\n\n");
    }
}

// The start-value file: one column per chain under explicit names, so one
// iteration per chain, no posterior-median NOTE, and no fixed cells (the
// first column is no point estimate). Standardized coefficients and variance
// shares are computed by a draw: their rows show "---", and a note says so.
TEST(OutcomeEstimates, StartValueTable) {
    Report r;
    telvo::Summary starts;
    starts.draws = {r.T.col(0), r.T.col(1)};
    starts.names = {"Chain 1", "Chain 2"};
    int consumed = 0;
    const std::string text = capture([&](FILE* out) {
        consumed = telvo::sem::printOutcomes(out, r.f.list, r.list, starts, telvo::Summary(),
                                             telvo::sem::simple_context{&r.simple.groups, true, 2}, true);
    });
    EXPECT_EQ(consumed, static_cast<int>(r.expectedRows));
    EXPECT_EQ(text.rfind("  Summaries based on 2 iterations using 2 chains.\n"
                         "  NOTE: Standardized coefficients and proportions of variance explained\n"
                         "        are computed from the draws: the starting values show ---.\n\n  WARNING",
                         0),
              0u);
    const std::size_t standardized = text.find("Standardized Coefficients:");
    ASSERT_NE(standardized, std::string::npos);
    const std::size_t shares = text.find("Proportion Variance Explained", standardized);
    ASSERT_NE(shares, std::string::npos);
    EXPECT_NE(text.find("  w                                     ---        --- \n", standardized), std::string::npos);
    EXPECT_NE(text.find("  by Level-1 Residual Variation         ---        --- \n", shares), std::string::npos);
    // The standard deviations are computed from the variances: they keep their values.
    EXPECT_EQ(text.substr(text.find("Standard Deviations:"), standardized - text.find("Standard Deviations:"))
                  .find("---"),
              std::string::npos);
    // The parameter rows show no fixed cells; a block's fixed correlation
    // still does.
    const std::size_t cov = text.find("  Cov(y1,y2)");
    ASSERT_NE(cov, std::string::npos);
    EXPECT_EQ(text.substr(cov, text.find('\n', cov) - cov).find('@'), std::string::npos);
    EXPECT_NE(text.find("  Cor(y1,y2)                        @ 0.000"), std::string::npos);
    EXPECT_EQ(text.find("Conditional Effects"), std::string::npos);
    EXPECT_NE(text.find("  x                                   3.250      0.500 \n"), std::string::npos);
}

// Phantom correlations wait for the end of the loop (all cells), or are
// flushed before a named block's line (test columns screened).
TEST(OutcomeEstimates, PhantomCorrelationTables) {
    telvo_test::DefaultsGuard guard;
    telvo::sem::defaults::optimize_models = false;
    auto f = telvo_test::makeFixture(false);
    const auto parsed = telvo_test::parseCommand(f, {"y1 ~ x", "y2 ~ x", "y1 <-> y2"});
    ASSERT_EQ(parsed.models.size(), 3u);
    ASSERT_EQ(parsed.models[2].kind(), 8);
    const std::vector<std::string> headers = {"Estimate", "StdDev", "ChiSq", "PValue"};
    const std::string rule = std::string(32, ' ') + "-" + std::string(44, '-');
    const std::string head = "\nPhantom Variable Correlations:\n\n" + std::string("Parameters") + std::string(23, ' ') +
                             "  Estimate     StdDev      ChiSq     PValue \n" + rule + "\n\n";
    auto text = [&](const telvo::ModelList& list, arma::uword rows, int& consumed) {
        arma::mat T(rows, 4, arma::fill::value(0.5));
        const telvo::sem::simple_context none{};
        return capture([&](FILE* out) {
            consumed = telvo::sem::printOutcomes(out, f.list, list, named(T, headers), telvo::Summary(), none);
        });
    };

    telvo::ModelList last;
    last.models = {parsed.models[0], parsed.models[2]};
    int consumed = 0;
    const std::string atEnd = text(last, 20, consumed);
    const std::string y1Rows = std::to_string(parsed.models[0].parameters().size() +
                                              parsed.models[0].standardized().size() +
                                              parsed.models[0].rsquare().size());
    EXPECT_EQ(std::to_string(consumed - 1), y1Rows);
    const std::string finalTable = head + "  y1 <-> y2                           0.500      0.500      0.500      0.500 \n" +
                                   "\n" + rule + "\n\n\n";
    EXPECT_EQ(atEnd.find("block:"), std::string::npos);  // every model is in the model block
    ASSERT_GE(atEnd.size(), finalTable.size());
    EXPECT_EQ(atEnd.substr(atEnd.size() - finalTable.size()), finalTable);

    telvo::ModelList flushed;
    flushed.models = {parsed.models[2], parsed.models[1]};
    flushed.models[1].blockName = "Focal";
    const std::string beforeBlock = text(flushed, 20, consumed);
    const std::string flushTable = head + "  y1 <-> y2                           0.500      0.500        ---        --- \n" +
                                   "\n" + rule + "\n\n\n  focal block:\n";
    EXPECT_NE(beforeBlock.find(flushTable), std::string::npos) << beforeBlock;
    EXPECT_EQ(beforeBlock.find("Phantom"), beforeBlock.rfind("Phantom"));
}

TEST(OutcomeEstimates, CentringAndBlockHeadingBreaks) {
    std::vector<std::string> predictors;
    for (int i = 1; i <= 12; ++i) predictors.push_back(std::string(i < 10 ? "pred_00" : "pred_0") + std::to_string(i));
    // 5 x 9 + 25 = 70 passes 65 before the sixth name, 66 + 45 + 25 = 136
    // passes 130 before the eleventh.
    const std::string indent = "\n" + std::string(20, ' ');
    EXPECT_EQ(telvo::sem::centred_names_text(predictors),
              " pred_001 pred_002 pred_003 pred_004 pred_005" + indent +
                  " pred_006 pred_007 pred_008 pred_009 pred_010" + indent + " pred_011 pred_012");
    EXPECT_EQ(telvo::sem::centred_names_text({}), "");

    std::vector<std::string> members;
    for (int i = 1; i <= 10; ++i) members.push_back(std::string(i < 10 ? "outcome0" : "outcome") + std::to_string(i));
    // Eight names of nine characters reach 79 characters.
    EXPECT_EQ(telvo::sem::block_heading_text(members),
              "outcome01 outcome02 outcome03 outcome04 outcome05 outcome06 outcome07 outcome08"
              "\nCovariance Matrix: outcome09 outcome10");
}

// Only PARAMETER computations: no model tables, the generated parameters
// with their own summary header, one row each.
TEST(OutcomeEstimates, GeneratedParametersOnly) {
    telvo::ModelList list;
    list.models = {telvo::Model("c = b*2"), telvo::Model("d = b/2")};
    for (auto& m : list.models) m.blockName = telvo::block::predef::computation;
    const arma::mat T = {{1.0, 0.5}, {2.0, 0.25}};
    telvo::VariableList variables;
    int consumed = 0;
    const std::string text = capture([&](FILE* out) {
        consumed = telvo::sem::printOutcomes(out, variables, list, named(T, {"Estimate", "StdDev"}), telvo::Summary(),
                                             telvo::sem::simple_context{});
    });
    EXPECT_EQ(consumed, 2);
    const std::string header = "  Summaries based on 2 iterations using 1 chain.\n\n";
    const std::string rule = std::string(32, ' ') + "-" + std::string(22, '-');
    EXPECT_EQ(text, header + "\nGENERATED PARAMETERS:\n\n" + header + "\nParameters" + std::string(23, ' ') +
                        "  Estimate     StdDev \n" + rule + "\n\n" +
                        "  c                                   1.000      0.500 \n" +
                        "  d                                   2.000      0.250 \n\n" + rule + "\n");
}
