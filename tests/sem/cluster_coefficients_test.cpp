// The count of the clusters that the coefficients varying only between them
// need, by prior: the columns' rank, the variance of a random intercept beside
// them, and the latent means of ordinal or nominal predictors among them.

#include <gtest/gtest.h>

#include "sem/cluster_coefficients.hpp"

namespace {

using telvo::sem::ClusterCoefficients;

TEST(ClusterCoefficients, CountsByPrior) {
    struct row {
        const char* what;
        unsigned coefficients, categorical;
        bool randomIntercept;
        unsigned effects;
        int prior;
        unsigned needed;
    };
    const row rows[] = {
        // Without a random intercept only the rank counts.
        {"seven columns, no random intercept", 7, 6, false, 0, 2, 7},
        // PRIOR2: an intercept-only model needs 4 clusters, each further
        // coefficient one more (the five-category district means: 5 + 3),
        // each latent mean of a categorical predictor one more again.
        {"intercept alone", 1, 0, true, 1, 2, 4},
        {"intercept and three district covariates", 4, 0, true, 1, 2, 7},
        {"intercept and one ordinal mean", 2, 1, true, 1, 2, 6},
        {"intercept and four nominal means", 5, 4, true, 1, 2, 12},
        {"intercept and five nominal means (Chem97's LEAs)", 6, 5, true, 1, 2, 14},
        {"intercept, two nominal means and a covariate", 4, 2, true, 1, 2, 9},
        // PRIOR3 needs one cluster beyond the coefficients, PRIOR1 the rank.
        {"PRIOR3", 5, 4, true, 1, 3, 6},
        {"PRIOR1", 5, 4, true, 1, 1, 5},
        // Random slopes beside the intercept: the rank only.
        {"random slope", 5, 4, true, 2, 2, 5},
    };
    for (const row& r : rows) {
        ClusterCoefficients c;
        c.coefficients = r.coefficients;
        c.categoricalMeans = r.categorical;
        c.randomIntercept = r.randomIntercept;
        c.effects = r.effects;
        EXPECT_EQ(telvo::sem::clustersNeeded(c, r.prior), r.needed) << r.what;
        EXPECT_TRUE(telvo::sem::clustersCarry(c, r.needed, r.prior)) << r.what;
        EXPECT_FALSE(telvo::sem::clustersCarry(c, r.needed - 1, r.prior)) << r.what;
    }
}

}  // namespace
