// The centred coefficient redraw and the scale move of the random effects in
// every family that takes them, run as a run assembles the models: on
// simulated two-level data with a row-level x and a cluster-level w, the
// chains with and without each step agree in the mean, SD and 95% bounds of
// every parameter of the outcome model, and the step makes the parameter it
// is for mix faster.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/estimator.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/kernels/effect_scale.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/models/centred_check.hpp"
#include "tests/sem/simulated_data.hpp"

namespace {

using telvo_test::Csv;

// The two extra steps on or off for the life of the object.
struct Steps {
    Steps(const bool& centred, const bool& scale) : centred(centred) {
        telvo::sem::gibbs::effectScaleMove = scale;
    }
    ~Steps() { telvo::sem::gibbs::effectScaleMove = true; }
    Steps(const Steps&) = delete;
    telvo::test::CentredStep centred;
};

double lag1(const arma::vec& x) {
    const arma::vec v = x - arma::mean(x);
    const double ss = arma::dot(v, v);
    return ss > 0 ? arma::dot(v.head(v.n_elem - 1), v.tail(v.n_elem - 1)) / ss : 0.0;
}

class CentredFamilies : public RunSetupTest {
protected:
    // The draws of the first outcome model's parameters, one row per kept
    // iteration, with the centred redraw and the scale move on or off.
    arma::mat chain(const bool& centred, const bool& scale, const int& seed, const int& burn, const int& keep) {
        Steps step(centred, scale);
        auto s = std::make_unique<telvo::sem::Mcmc>(variables, matrix, telvo::Random(seed, 1), -1, 0.01);
        int priors[2] = {2, 2};
        s->addOutcomes(variables, models, priors);
        s->secondRng = std::make_shared<telvo::Random>(seed, 2, 1.0);
        const auto& model = *dynamic_cast<telvo::sem::Outcomes&>(*s->estimator).models.at(0);
        for (int i = 0; i < burn; ++i) {
            s->oneRep();
            if (i < burn / 2 && i % 100 == 99) s->tune();
        }
        arma::mat out;
        for (int i = 0; i < keep; ++i) {
            s->oneRep();
            const arma::vec v = model.params();
            if (out.is_empty()) out.set_size(keep, v.n_elem);
            out.row(i) = v.t();
        }
        return out;
    }

    // Builds the run of `input` on the simulated data and expects the chains
    // with and without the centred redraw to agree, and the step to be taken:
    // some parameter (the intercept, w), whose lag-1 autocorrelation is about
    // 0.9 without it, falls by more than 0.45. The scale move is left out of
    // both, so that what is compared is the redraw alone.
    void expectAgreement(const std::string& input, const std::function<double(const double&, telvo::Random&)>& outcome,
                         const int& seed);

    // The same for the scale move, both chains with the centred redraw, on
    // data whose random-intercept variance is 0.01: the variance (the first
    // parameter) has a lag-1 autocorrelation above 0.75 without the move, and
    // it falls by more than `fall`.
    void expectScaleAgreement(const std::string& input,
                              const std::function<double(const double&, telvo::Random&)>& outcome, const int& seed,
                              const double& fall);
};

// J clusters of n rows: cluster number, y from eta = b0 + 0.5 x + 0.8 w + u
// through `outcome`, x, w (one value per cluster, mean 1) and a row weight.
std::string simulate(const int& J, const int& n, const double& tau, const unsigned& seed,
                     const std::function<double(const double&, telvo::Random&)>& outcome) {
    telvo::Random r(seed, 0);
    Csv csv("g,y,x,w,wt");
    for (int j = 0; j < J; ++j) {
        const double u = std::sqrt(tau) * r.normal(r.engine);
        const double w = 1.0 + r.normal(r.engine);
        for (int i = 0; i < n; ++i) {
            const double x = r.normal(r.engine);
            csv.cell(j + 1, false, false);
            csv.cell(outcome(-0.2 + 0.5 * x + 0.8 * w + u, r), false, false);
            csv.cell(x, false, false);
            csv.cell(w, false, false);
            csv.cell(0.5 + r.runif(), false, true);
        }
    }
    return csv.text.str();
}

}  // namespace

void CentredFamilies::expectAgreement(const std::string& input,
                                      const std::function<double(const double&, telvo::Random&)>& outcome,
                                      const int& seed) {
    build(input, simulate(40, 10, 0.5, 4641, outcome));
    const arma::mat off = chain(false, false, seed, 1000, 16000);
    const arma::mat on = chain(true, false, seed + 1, 1000, 4000);
    ASSERT_EQ(off.n_cols, on.n_cols);
    telvo::test::expectChainsAgree(off, on, {});
    double fall = 0.0;
    for (arma::uword k = 0; k < on.n_cols; ++k) fall = std::max(fall, lag1(off.col(k)) - lag1(on.col(k)));
    EXPECT_GT(fall, 0.45);
}

void CentredFamilies::expectScaleAgreement(const std::string& input,
                                           const std::function<double(const double&, telvo::Random&)>& outcome,
                                           const int& seed, const double& fall) {
    build(input, simulate(40, 10, 0.01, 4641, outcome));
    const arma::mat off = chain(true, false, seed, 1000, 40000);
    const arma::mat on = chain(true, true, seed + 1, 1000, 8000);
    ASSERT_EQ(off.n_cols, on.n_cols);
    telvo::test::expectChainsAgree(off, on, {});
    EXPECT_GT(lag1(off.col(0)), 0.75);
    EXPECT_GT(lag1(off.col(0)) - lag1(on.col(0)), fall) << lag1(off.col(0)) << " " << lag1(on.col(0));
}

namespace {

double normalOutcome(const double& eta, telvo::Random& r) { return eta + r.normal(r.engine); }

double probitOutcome(const double& eta, telvo::Random& r) { return eta + r.normal(r.engine) > 0.5 ? 1.0 : 0.0; }

double logisticOutcome(const double& eta, telvo::Random& r) {
    return r.runif() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
}

double countOutcome(const double& eta, telvo::Random& r) {
    const double mu = std::exp(0.5 + eta);
    return r.rnbin(4.0, arma::vec{4.0 / (4.0 + mu)})[0];
}

}  // namespace

TEST_F(CentredFamilies, HeterogeneousVariances) {
    expectAgreement("FIXED: x w; CLUSTERID: g; MODEL: y ~ x w; OPTIONS: hev;", normalOutcome, 4641);
}

TEST_F(CentredFamilies, VarianceModel) {
    expectAgreement("FIXED: x w; CLUSTERID: g; MODEL: y ~ x w; var(y) ~ x;", normalOutcome, 4643);
}

TEST_F(CentredFamilies, RowWeights) {
    expectAgreement("FIXED: x w; CLUSTERID: g; WEIGHTS: wt; MODEL: y ~ x w;", normalOutcome, 4645);
}

TEST_F(CentredFamilies, BinaryProbit) {
    expectAgreement("ORDINAL: y; FIXED: x w; CLUSTERID: g; MODEL: y ~ x w;", probitOutcome, 4647);
}

TEST_F(CentredFamilies, OrdinalProbit) {
    expectAgreement("ORDINAL: y; FIXED: x w; CLUSTERID: g; MODEL: y ~ x w;",
                    [](const double& eta, telvo::Random& r) {
                        const double z = eta + r.normal(r.engine);
                        return z <= 0 ? 1.0 : (z <= 1.0 ? 2.0 : 3.0);
                    },
                    4649);
}

TEST_F(CentredFamilies, Logistic) {
    expectAgreement("ORDINAL: y; FIXED: x w; CLUSTERID: g; MODEL: logit(y) ~ x w;", logisticOutcome, 4651);
}

TEST_F(CentredFamilies, Count) {
    expectAgreement("COUNT: y; FIXED: x w; CLUSTERID: g; MODEL: y ~ x w;", countOutcome, 4653);
}

// Every family whose effects take the scale move, each on data of its own
// kind, with the least fall of the variance's lag-1 autocorrelation: the
// binary probit's latent responses tell less about the variance than the
// other families' outcomes, and a random slope beside the intercept gives
// both variances near 0.
TEST_F(CentredFamilies, ScaleMove) {
    struct Case {
        const char* input;
        double (*outcome)(const double&, telvo::Random&);
        int seed;
        double fall;
    };
    const std::vector<Case> cases = {
        {"FIXED: x w; CLUSTERID: g; MODEL: y ~ x w;", normalOutcome, 4661, 0.3},
        {"FIXED: x w; CLUSTERID: g; MODEL: y ~ x w; OPTIONS: hev;", normalOutcome, 4663, 0.3},
        {"FIXED: x w; CLUSTERID: g; MODEL: y ~ x w; var(y) ~ x;", normalOutcome, 4665, 0.3},
        {"FIXED: x w; CLUSTERID: g; WEIGHTS: wt; MODEL: y ~ x w;", normalOutcome, 4667, 0.3},
        {"ORDINAL: y; FIXED: x w; CLUSTERID: g; MODEL: y ~ x w;", probitOutcome, 4669, 0.15},
        {"ORDINAL: y; FIXED: x w; CLUSTERID: g; MODEL: logit(y) ~ x w;", logisticOutcome, 4671, 0.3},
        {"COUNT: y; FIXED: x w; CLUSTERID: g; MODEL: y ~ x w;", countOutcome, 4675, 0.3},
        {"FIXED: x w; CLUSTERID: g; MODEL: y ~ x w | x;", normalOutcome, 4673, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        expectScaleAgreement(c.input, c.outcome, c.seed, c.fall);
    }
}
