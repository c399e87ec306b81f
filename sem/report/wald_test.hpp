#pragma once
// The Wald test of linear restrictions L theta = theta0 on the posterior: the
// chi-square statistic of the restrictions at the posterior mean with the
// posterior covariance of the parameters, its degrees of freedom and its
// upper-tail probability.

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include <armadillo>

#include "chains/summary.hpp"

namespace telvo::sem {

class WaldTest {
public:
    // One linear restriction: sum of coefficient times parameter (indices
    // count rows of the run's parameter vector) equals value; valueSet marks a
    // restriction that fixes its parameters at value rather than equating two
    // parameters.
    struct restriction {
        std::vector<std::pair<std::uint32_t, double>> terms;
        double value = 0.0;
        bool valueSet = false;
    };

    // The rows of L theta = c read in order: a row whose coefficients are a
    // combination of the rows kept before it adds nothing to the hypothesis
    // when its value is the same combination of theirs (it is dropped), and
    // cannot hold beside them when it is not (a contradiction). Each such
    // row is listed with the kept rows its coefficients combine. O(q^2 P)
    // for q rows on P parameters.
    struct dependence {
        std::size_t row = 0;
        std::vector<std::size_t> on;
    };
    struct reduction {
        std::vector<std::size_t> kept;
        std::vector<dependence> repeated;
        std::vector<dependence> contradictions;
    };
    static reduction reduce(const std::vector<restriction>& restrictions);
    template <class Test>
    static reduction reduce(const Test& test) {
        return reduce(restrictionsOf(test));
    }

    // The rows whose value is so large that its square overflows: the
    // statistic of such a test is inf or cannot be computed.
    static std::vector<std::size_t> overflowingValues(const std::vector<restriction>& restrictions);
    template <class Test>
    static std::vector<std::size_t> overflowingValues(const Test& test) {
        return overflowingValues(restrictionsOf(test));
    }

    // Evaluates the independent restrictions (those reduce keeps) on draws (one row per parameter, one column
    // per draw of all chains); df counts them. Numerical trouble (rows that
    // contradict each other, parameters without spread, too few draws, a
    // covariance of the contrasts too close to singular to invert) leaves the
    // statistic at -999 and is reported by print; an index beyond the draws' rows is an internal
    // fault (telvo::error_debug). A contrast whose draws are so large (or so
    // small) that their squares overflow is scaled first, so that it has the
    // statistic of the same draws near 1.
    WaldTest(const std::vector<restriction>& restrictions, const arma::mat& draws);

    // Evaluates a Wald-test specification (telvo::model::waldtest): the
    // restrictions its contrasts() lists, with their terms, value and valueSet.
    template <class Test>
    WaldTest(const Test& test, const arma::mat& draws) : WaldTest(restrictionsOf(test), draws) {}

    // The three result lines, or the warning and "***" lines when no
    // statistic was formed.
    void print(FILE* f) const;

    // The upper-tail chi-square probability of the statistic; only meaningful
    // when df > 0 and the statistic is at least 0.
    double probability() const;
    bool formed() const { return df > 0 && statistic >= 0.0; }

    // One row per test in input order: test number (from 1), df, statistic and
    // probability (NaN where no statistic was formed), on the joined draws of
    // the parameter summary.
    template <class Test>
    static arma::mat results(const std::vector<Test>& tests, const telvo::Summary& params) {
        std::vector<std::vector<restriction>> all;
        all.reserve(tests.size());
        for (const auto& t : tests) all.push_back(restrictionsOf(t));
        return results(all, params.values());
    }
    static arma::mat results(const std::vector<std::vector<restriction>>& tests, const arma::mat& draws);

    std::int32_t df = 0;
    double statistic = -999.0;
    bool fullRank = true;

private:
    template <class Test>
    static std::vector<restriction> restrictionsOf(const Test& test) {
        std::vector<restriction> out;
        for (const auto& c : test.contrasts()) {
            restriction r;
            for (const auto& t : c.terms) r.terms.emplace_back(static_cast<std::uint32_t>(t.first), t.second);
            r.value = c.value;
            r.valueSet = c.valueSet;
            out.push_back(std::move(r));
        }
        return out;
    }
};

}  // namespace telvo::sem
