// Chain plans (shares, imputation ownership, jitter, callbacks), the save
// callback's writer, the averaged-imputation column lists and BYGROUP splits.

#include "app/by_group.hpp"
#include "app/median_imp_info.hpp"
#include "chains/chain_info.hpp"
#include "chains/random.hpp"
#include "data/random_effect.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

using ChainPlans = RunSetupTest;
using ByGroups = SetupTest;

// Builds inputs whose run sizes are set directly on the fields, so chainInfo() can be tested
// without a data file.
class Plans : public SetupTest {
protected:
    std::unique_ptr<InputFile> make(std::uint32_t chains, std::uint32_t iterations, std::int32_t nimps,
                                    const std::string& extra = "") {
        // The seed 5 matches the reference generators in the tests below, which replay the same
        // stream.
        auto in = read("SEED: 5; " + extra);
        in->chains = chains;
        in->iterations = iterations;
        in->nimps = nimps;
        // One slot more than the number of imputations, so that imputation m sits at index m and
        // slot 0 stays free for the unimputed data: nimps 5 gives 6 slots. The -1 used for no
        // imputations gives an empty store instead of a wrapped size.
        in->imputations.resize(nimps < 0 ? 0 : static_cast<std::size_t>(nimps) + 1);
        return in;
    }
};

TEST_F(Plans, SharesOwnershipAndCallbacks) {
    struct row {
        std::uint32_t chains, iterations;
        std::int32_t nimps;
        std::vector<std::uint32_t> shares;
        std::vector<std::vector<std::int32_t>> owned;
    };
    // Iterations are split evenly and the remainder goes to the first chains: 10 over 3 gives 4,
    // 3, 3. Imputations are dealt out in turn, so with 3 chains number 4 returns to chain 1. With
    // more chains than imputations the last ones own none.
    const row rows[] = {
        {3, 10, -1, {4, 3, 3}, {{}, {}, {}}},
        {3, 15, 5, {5, 5, 5}, {{1, 4}, {2, 5}, {3}}},
        {4, 8, 2, {2, 2, 2, 2}, {{1}, {2}, {}, {}}},
        {1, 7, 3, {7}, {{1, 2, 3}}},
    };
    for (const row& r : rows) {
        auto in = make(r.chains, r.iterations, r.nimps, "BURN: 20;");
        const auto plans = in->chainInfo();
        ASSERT_EQ(plans.size(), r.chains);
        for (std::uint32_t k = 0; k < r.chains; ++k) {
            EXPECT_EQ(plans[k].iterations, r.shares[k]);
            EXPECT_EQ(plans[k].imputation_numbers, r.owned[k]);
            EXPECT_EQ(plans[k].save_callbacks.size(), r.owned[k].size());
            EXPECT_EQ(plans[k].chain_number, static_cast<std::int32_t>(k + 1));
            // Burn-in is not shared out: each chain runs all 20 iterations.
            EXPECT_EQ(plans[k].burn, 20u);
            EXPECT_EQ(plans[k].tune_interval, 100u);
        }
    }
}

TEST_F(Plans, JitterDrawsOneNormalPerChainAndAlternatesSigns) {
    auto in = make(4, 8, -1, "DEBUG: startsdispersion 2;");
    const auto plans = in->chainInfo();
    telvo::Random reference(5, 0, 0.0);
    const arma::mat z = reference.randn(4, 1);
    // The first chain starts without jitter, yet its normal z(0) is still drawn. The others scale
    // theirs by the dispersion of 2, negative at odd indices and positive at even ones.
    EXPECT_EQ(plans[0].start_jitter, 0.0);
    EXPECT_DOUBLE_EQ(plans[1].start_jitter, -2.0 * z(1));
    EXPECT_DOUBLE_EQ(plans[2].start_jitter, 2.0 * z(2));
    EXPECT_DOUBLE_EQ(plans[3].start_jitter, -2.0 * z(3));
    // The stream moved on by exactly four draws.
    EXPECT_DOUBLE_EQ(in->random->randn(1, 1)(0), reference.randn(1, 1)(0));
}

// The number of draws matters because later steps read on from the same stream. A single chain
// uses up one normal although it has no jitter, while norandomstarts leaves the stream at its
// start.
TEST_F(Plans, OneChainStillDrawsAndNoRandomStartsDrawsNothing) {
    auto one = make(1, 4, -1);
    one->chainInfo();
    telvo::Random reference(5, 0, 0.0);
    reference.randn(1, 1);
    EXPECT_DOUBLE_EQ(one->random->randn(1, 1)(0), reference.randn(1, 1)(0));

    auto none = make(3, 6, -1, "OPTIONS: norandomstarts;");
    const auto plans = none->chainInfo();
    for (const auto& p : plans) EXPECT_EQ(p.start_jitter, 0.0);
    telvo::Random fresh(5, 0, 0.0);
    EXPECT_DOUBLE_EQ(none->random->randn(1, 1)(0), fresh.randn(1, 1)(0));
}

TEST_F(Plans, TooFewIterations) {
    EXPECT_EQ(failure([&] { make(4, 3, -1)->chainInfo(); }),
              "ERROR: More chains than iterations requested.");
    // Two chains share 4 iterations, so chain 1 runs 2. It owns imputations 1, 3, 5, 7 and 9, and
    // needs 5.
    EXPECT_EQ(failure([&] { make(2, 4, 10)->chainInfo(); }),
              "ERROR: Too few iterations to draw every requested imputation.\n"
              "       Chain 1 runs 2 post-burn-in iterations but needs 5\n"
              "       to save its 5 imputations (NIMPS = 10, THIN = 1).\n"
              "       Increase ITERATIONS or lower NIMPS.");
    // Chain 1 runs 8 of the 15 iterations and owns 3 imputations. Saved 3 apart they span 7
    // iterations, counting the first, which fits; a rule of 3 times 3 would refuse this run.
    auto thinned = make(2, 15, 5, "THIN: 3;");
    EXPECT_EQ(failure([&] { thinned->chainInfo(); }), "");
}

TEST_F(Plans, AccumulationAndSaveFlags) {
    auto in = make(2, 4, -1, "SAVE: meanimp = m.dat; OPTIONS: savelatent saveresid;");
    for (const auto& p : in->chainInfo()) {
        EXPECT_TRUE(p.accumulate_imputations);
        EXPECT_TRUE(p.save_latent);
        EXPECT_TRUE(p.save_residual);
        EXPECT_FALSE(p.save_predicted);
    }
}

TEST_F(Plans, CallbacksWriteSeparateFilesAndFillTheStore) {
    const arma::mat imputed = {{1.5, 2.0}, {3.0, 4.0}};
    // Chain 3 of 3 owns imputations 3, 6, 9 and 12, so its last callback writes number 12. Both
    // stars in the file name are replaced by it.
    auto separate = make(3, 12, 12, "SAVE: separate = imp*x*.dat;");
    const auto plans = separate->chainInfo();
    inFolder([&] { plans[2].save_callbacks.back()(imputed); });
    EXPECT_EQ(plans[2].imputation_numbers.back(), 12);
    EXPECT_EQ(readText("imp12x12.dat"), "      1.5000       2.0000\n      3.0000       4.0000\n");
    // What goes to its own file is not kept in the store as well.
    EXPECT_EQ(separate->imputations[12].n_elem, 0u);

    auto stacked = make(2, 4, 2, "SAVE: stacked = s.dat;");
    const auto stackedPlans = stacked->chainInfo();
    stackedPlans[1].save_callbacks[0](imputed);
    EXPECT_TRUE(arma::approx_equal(stacked->imputations[2], imputed, "absdiff", 0));

    // With BYGROUP the callback fills the store even though separate files were asked for, and
    // writes nothing at this point.
    auto grouped = make(2, 4, 2, "SAVE: separate = g*.dat; BYGROUP: y;");
    const auto groupedPlans = grouped->chainInfo();
    inFolder([&] { groupedPlans[0].save_callbacks[0](imputed); });
    EXPECT_FALSE(std::filesystem::exists(folder / "g1.dat"));
    EXPECT_TRUE(arma::approx_equal(grouped->imputations[1], imputed, "absdiff", 0));
}

TEST_F(ChainPlans, ModeAndMedianColumns) {
    build("ORDINAL: o; COUNT: c; NOMINAL: n m; FIXED: m; MODEL: y ~ o c n m;",
          "y,c,m,n,o\n1,0,1,1,1\n2,1,2,2,2\n3,2,1,3,1\n4,3,2,1,2\n");
    // Columns count from 0 in the order y, c, m, n, o. Both n and m are nominal, but m is FIXED,
    // so only n at index 3 is listed, with its observed categories.
    const telvo::NominalImpInfo nominal = file->nominalImpInfo(variables);
    ASSERT_EQ(nominal.columns, (std::vector<std::uint64_t>{3}));
    EXPECT_TRUE(arma::approx_equal(nominal.categories[0], arma::vec({1, 2, 3}), "absdiff", 0));
    // The complete count predictor c is conditioned on as a fixed predictor,
    // so only the ordinal o has imputations to round.
    EXPECT_EQ(file->medianImpInfo(variables).columns, (std::vector<std::uint64_t>{4}));
}

TEST_F(ByGroups, GroupsInAscendingOrderWithLabelsAndStores) {
    auto in = input("BYGROUP: b; NIMPS: 5; SAVE: stacked0 = s.dat;",
                    "y,b\n1,2\n2,1\n3,2\n4,1.5\n5,1e10\n");
    std::vector<by_group> groups;
    inFolder([&] { groups = in->groups(); });
    ASSERT_EQ(groups.size(), 4u);
    // Whole numbers are labelled without decimals and 1.5 with six. The value 1e10 is whole too
    // but gets the six-decimal form. Order follows the value, not the first appearance, which is
    // 2, 1, 1.5, 1e10.
    const char* labels[] = {"1", "1.500000", "2", "10000000000.000000"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(groups[i].label, labels[i]);
        EXPECT_EQ(groups[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(groups[i].input->imputations.size(), 6u);
    }
    // Group 2 holds the first and third data rows in file order, so its second row has y = 3.
    EXPECT_EQ(groups[2].data.n_rows, 2u);
    EXPECT_EQ(groups[2].data(1, 0), 3.0);
    EXPECT_EQ(groups[2].input->imputations[0].n_rows, 2u);
    // The stores belong to the groups, not to the input they were split from, but the generator is
    // shared: the groups draw on from one stream.
    EXPECT_TRUE(in->imputations.empty());
    EXPECT_EQ(groups[0].input->random, in->random);
}

TEST_F(ByGroups, MissingGroupValues) {
    auto coded = input("VARIABLES: y b; MISSING: -9; BYGROUP: b;", "1 2\n2 -9\n3 2\n");
    std::vector<by_group> groups;
    inFolder([&] { groups = coded->groups(); });
    ASSERT_EQ(groups.size(), 2u);
    // A numeric missing code forms a group of its own, labelled with the code and sorted by it,
    // although the cell itself becomes NaN. An NA has no such number to group by and is refused
    // below.
    EXPECT_EQ(groups[0].label, "-9");
    EXPECT_TRUE(std::isnan(groups[0].data(0, 1)));
    EXPECT_TRUE(groups[0].input->imputations.empty());

    auto uncoded = input("BYGROUP: b;", "y,b\n1,2\n2,NA\n3,2\n");
    EXPECT_EQ(failure([&] { uncoded->groups(); }),
              "ERROR: BYGROUP variable: \"b\" has missing data.\n"
              "       BYGROUP variable must be completely observed.");
    // A latent variable is a known name but has no column to split on.
    auto latent = input("BYGROUP: f; LATENT: f;", "y,b\n1,2\n2,1\n3,2\n");
    EXPECT_EQ(failure([&] { latent->groups(); }), "ERROR: BYGROUP variable: \"f\" not in the data.");
    // TRANSFORM has run by the time the groups are formed: h is 0 for y = 1 and 1 for the other
    // two rows.
    auto transformed = input("BYGROUP: h; TRANSFORM: h = y > 1;", "y,b\n1,2\n2,1\n3,2\n");
    inFolder([&] { groups = transformed->groups(); });
    EXPECT_EQ(groups.size(), 2u);
}

}  // namespace
