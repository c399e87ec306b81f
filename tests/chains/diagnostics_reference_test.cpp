// Rhat, bulk and tail ESS and the basic PSR/ESS against reference values
// computed once with the R package posterior (tests/chains/fixtures, made by
// make_diagnostics.R there) on the same draws.

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chains/summary.hpp"

namespace {

using telvo::Summary;

struct Fixture {
    Summary summary;
    std::map<std::string, std::vector<double>> expected;
};

Fixture readFixture(const std::string& name) {
    std::ifstream in(std::string(TELVO_TEST_DIR) + "/chains/fixtures/" + name + ".txt");
    EXPECT_TRUE(in.good()) << name;
    std::string word;
    arma::uword C = 0, N = 0, P = 0;
    in >> word >> C >> word >> N >> word >> P;
    Fixture f;
    for (arma::uword c = 0; c < C; ++c) {
        arma::mat m(P, N);
        for (arma::uword i = 0; i < P; ++i) {
            for (arma::uword t = 0; t < N; ++t) in >> m(i, t);
        }
        f.summary.push_back(m);
    }
    f.summary.iterations = N;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string label;
        if (!(ls >> label)) continue;
        double v;
        while (ls >> v) f.expected[label].push_back(v);
    }
    return f;
}

void expectClose(const arma::vec& got, const std::vector<double>& want, bool relative,
                 const std::string& what) {
    ASSERT_EQ(got.n_elem, want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const double tol = relative ? 1e-6 * std::fabs(want[i]) : 1e-6;
        EXPECT_NEAR(got[i], want[i], tol) << what << " parameter " << i + 1;
    }
}

TEST(DiagnosticsReference, AgreesWithPosteriorPackage) {
    // Continuous draws of even and odd length, sticky chains whose Geyer
    // sequence runs to its end, random walks and draws with many ties.
    for (const std::string name :
         {"continuous_even", "continuous_odd", "sticky", "random_walk", "ties"}) {
        const Fixture f = readFixture(name);
        expectClose(f.summary.rhat(), f.expected.at("rhat"), false, name + " rhat");
        expectClose(f.summary.psr(), f.expected.at("rhat_basic"), false, name + " psr");
        expectClose(f.summary.ess_bulk(), f.expected.at("ess_bulk"), true, name + " ess_bulk");
        expectClose(f.summary.ess_tail(), f.expected.at("ess_tail"), true, name + " ess_tail");
        expectClose(f.summary.ess_basic(), f.expected.at("ess_basic"), true, name + " ess_basic");
        expectClose(f.summary.ess(), f.expected.at("ess_unsplit"), true, name + " ess");
    }
}

TEST(DiagnosticsReference, ShortOddChains) {
    // Nine draws per chain: the split halves hold four, a length at which the
    // autocorrelation sum takes the first two lags only and is not compared.
    const Fixture f = readFixture("short_odd");
    expectClose(f.summary.rhat(), f.expected.at("rhat"), false, "rhat");
    expectClose(f.summary.psr(), f.expected.at("rhat_basic"), false, "psr");
    expectClose(f.summary.ess(), f.expected.at("ess_unsplit"), true, "ess");
}

}  // namespace
