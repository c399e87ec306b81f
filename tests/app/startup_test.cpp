// The values that the process-wide settings and tables hold before any
// command-line option or command is read. CTest runs every test in a process of
// its own, so this test sees the start-up values themselves.

#include <cmath>
#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "sem/categorical_priors.hpp"
#include "sem/models/normal/normal_hev.hpp"
#include "settings_snapshot.hpp"

namespace {

// The checks are EXPECT and not ASSERT, so a single run reports every start value that has
// changed.
TEST(Startup, SettingsHoldTheirStartValues) {
    // Compares the stream pointers themselves: output goes to stdout until something redirects it.
    EXPECT_EQ(Application::fp, stdout);
    EXPECT_TRUE(Application::print_iterations);
    EXPECT_FALSE(Application::print_debug);
    EXPECT_TRUE(Application::traceplotPath.empty());
    EXPECT_EQ(InputFile::globalSeed, -1);
    EXPECT_TRUE(InputFile::dataPath.empty());
    EXPECT_TRUE(InputFile::drop_missing_time);
    EXPECT_FALSE(InputFile::equal_time);
    EXPECT_EQ(InputFile::lag_burnin, 5);
    EXPECT_TRUE(telvo::warning::buffer.empty());

    EXPECT_TRUE(chain_info::compute_descr);
    EXPECT_TRUE(chain_info::compute_corrs);
    EXPECT_TRUE(chain_info::compute_DIC);
    EXPECT_TRUE(chain_info::crash_on_tune_fail);
    EXPECT_TRUE(telvo::sem::Estimator::use_autosolver);
    EXPECT_TRUE(telvo::sem::Estimator::optimize_draws);
    EXPECT_FALSE(telvo::sem::estimator::Outcome::ess_sampler);
    EXPECT_EQ(telvo::sem::estimator::Outcome::ess_max_niter, 1000u);
    EXPECT_FALSE(telvo::sem::estimator::constraint::print_debug);
    EXPECT_FALSE(telvo::sem::tune_results::print_debug);
    EXPECT_EQ(telvo::sem::Multi::max_iter, 1000u);
    EXPECT_FALSE(telvo::sem::Mcmc::compact_print);
    EXPECT_FALSE(telvo::sem::Mcmc::sort_rcorrs);
    EXPECT_FALSE(telvo::sem::Mcmc::print_all_rcorrs);
    EXPECT_FALSE(telvo::sem::Mcmc::print_fixed_values);
    EXPECT_TRUE(telvo::sem::defaults::optimize_models);
    EXPECT_TRUE(telvo::sem::defaults::reduce_models);
    EXPECT_TRUE(telvo::sem::defaults::sort_models);
    EXPECT_FALSE(telvo::sem::defaults::freeloadings);
    EXPECT_EQ(telvo::sem::LogScale::trunc_point, -6.0);
    EXPECT_EQ(telvo::sem::getCategoricalPriors(), 5.0);
    EXPECT_EQ(telvo::patterns::max_row_print, 10u);
    EXPECT_FALSE(telvo::patterns::print_all);
    EXPECT_EQ(telvo::VariableList::truncate, 9u);
    EXPECT_FALSE(telvo::Model::allow_multivariate);
}

// These tables are filled by static initialisation, so they must be complete without any set-up
// call from the test.
TEST(Startup, TablesAreBuiltBeforeMain) {
    // The descriptive columns: mean, sd, three quartiles, minimum and maximum.
    EXPECT_EQ(telvo::sem::Mcmc::descr_cols.size(), 5u);
    // Five entries but seven numbers, because the quartile entry stands for three values: 1 + 1 +
    // 3 + 1 + 1.
    EXPECT_EQ(telvo::sem::Mcmc::descr_cols_size, 7u);
    const arma::vec quartiles = {0.25, 0.5, 0.75};
    // A tolerance of zero is possible because 0.25, 0.5 and 0.75 are exact in binary floating
    // point.
    EXPECT_TRUE(arma::approx_equal(telvo::sem::NormalHev::proportions, quartiles, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(telvo::sem::LogScale::proportions, quartiles, "absdiff", 0.0));

    // An ASSERT, since the next check reads the last element, index 199.
    ASSERT_EQ(telvo::Random::pg_vec.n_elem, 200u);
    // Element k holds 4 pi^2 (k + 0.5)^2. For k = 199 that is about 1.57 million, so the tolerance
    // of 1e-6 allows only rounding error.
    EXPECT_NEAR(telvo::Random::pg_vec(199), 4 * M_PI * M_PI * 199.5 * 199.5, 1e-6);
}

TEST(Startup, InvalidNameTextsHoldTheEnDashTwice) {
    const auto& list = InputFile::invalid_strings;
    // Guards the fixed positions read below.
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[10], "\xE2\x80\x93");
    EXPECT_EQ(list[11], "\xE2\x80\x93");
    // These bytes are the minus sign U+2212, which looks like the en dash U+2013 above but is a
    // different character.
    EXPECT_EQ(list[12], "\xE2\x88\x92");
    // A set keeps one copy of each text, so 19 out of 20 means that the en dash is the only
    // repeated entry.
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), 19u);
}

}  // namespace
