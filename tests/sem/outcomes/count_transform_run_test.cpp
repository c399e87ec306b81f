// A transformed count outcome runs as a run sets it up: the count model fits
// the transformed counts and writes the inverse of its imputed counts, so a
// shifted count draws, step for step, what the count it shifts draws.

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>

#include "chains/random.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/polya_gamma/nbinomial.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/settings_snapshot.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/test_sampler.hpp"

namespace {

std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models) {
    return telvo_test::testSampler(vars, data, models, 17);
}

const telvo::sem::NBinomial* countModel(const telvo::sem::Mcmc& s) {
    auto* set = dynamic_cast<const telvo::sem::Outcomes*>(s.estimator.get());
    if (!set) return nullptr;
    for (const auto& m : set->models)
        if (auto* count = dynamic_cast<const telvo::sem::NBinomial*>(m.get())) return count;
    return nullptr;
}

class CountTransformRun : public RunSetupTest {
protected:
    settings_snapshot settings;
};

}  // namespace

TEST_F(CountTransformRun, ShiftedCountDrawsWhatTheCountItShiftsDraws) {
    // d ~ negative binomial with mean exp(0.5 + 0.4 x) and dispersion 0.5,
    // N = 600, every 8th value missing; c = d + 1 is fitted as (c - 1) and d
    // as itself, from the same seed. The shift is exact in doubles, so the
    // two chains agree to the last bit: the parameters at every iteration,
    // and every imputed c is the imputed d plus 1, a whole number from 1 up.
    std::mt19937 engine(44);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int N = 600;
    std::ostringstream shifted, plain;
    shifted << std::setprecision(17) << "c,x\n";
    plain << std::setprecision(17) << "c,x\n";
    for (int i = 0; i < N; ++i) {
        const double x = normal(engine);
        std::gamma_distribution<double> gamma(2.0, std::exp(0.5 + 0.4 * x) / 2.0);
        std::poisson_distribution<int> poisson(gamma(engine));
        const int d = poisson(engine);
        if (i % 8 == 0) {
            shifted << "NA," << x << "\n";
            plain << "NA," << x << "\n";
        } else {
            shifted << d + 1 << "," << x << "\n";
            plain << d << "," << x << "\n";
        }
    }
    build("COUNT: c; FIXED: x; MISSING: NA; MODEL: (c - 1) ~ x;", shifted.str());
    auto a = sampler(variables, matrix, models);
    build("COUNT: c; FIXED: x; MISSING: NA; MODEL: c ~ x;", plain.str());
    auto b = sampler(variables, matrix, models);
    const telvo::sem::NBinomial* A = countModel(*a);
    const telvo::sem::NBinomial* B = countModel(*b);
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    ASSERT_FALSE(A->getTransform().identity);

    const arma::uvec missing = arma::regspace<arma::uvec>(0, 8, N - 1);
    const int keep = 2000;
    arma::vec slope(keep);
    bool same = true, shiftedByOne = true, counts = true;
    for (int i = -500; i < keep; ++i) {
        a->oneRep();
        b->oneRep();
        if (i < 0 && (i + 500) % 100 == 99) {
            a->tune();
            b->tune();
        }
        same = same && arma::approx_equal(A->params(), B->params(), "absdiff", 0.0);
        const arma::vec imputedA = arma::vec(a->data.col(A->outcomes[0])).elem(missing);
        const arma::vec imputedB = arma::vec(b->data.col(B->outcomes[0])).elem(missing);
        shiftedByOne = shiftedByOne && arma::approx_equal(imputedA, imputedB + 1.0, "absdiff", 0.0);
        counts = counts && arma::all(imputedA >= 1.0) && arma::all(imputedA == arma::floor(imputedA));
        if (i >= 0) {
            const arma::vec p = A->params();
            slope[i] = p[p.n_elem - 1];
        }
    }
    EXPECT_TRUE(same);
    EXPECT_TRUE(shiftedByOne);
    EXPECT_TRUE(counts);
    // The slope against the truth: the sampling error of one data set, about
    // one posterior SD, within 3.5 of them.
    EXPECT_NEAR(arma::median(slope), 0.4, 3.5 * arma::stddev(slope));
}
