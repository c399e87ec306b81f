/*
 * Evaluates normal distribution functions of one or more dimensions, plain and truncated log
 * densities, the normal quantile, and conversions of covariance and correlation matrices. The
 * distribution functions build on each other: five or more components integrate numerically over
 * one of them down to four, four reduces to three in the same way, three follows a path of
 * correlations that starts from a bivariate value, and two rests on the scalar phi. The classes
 * form quadrature terms from the covariance once, and their calls combine these with the limits.
 * The Gauss-Legendre rules behind them are static tables built on first use.
 */
#include "data/density.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/error.hpp"

namespace telvo {

namespace {

// Half of log(2 pi).
constexpr double halfLog2Pi = 0.9189385332046728;
// log(2 pi).
constexpr double log2Pi = 1.8378770664093453;

// log of the normal mass kept by a one-sided truncation, per element.
arma::vec logMassOneSided(const arma::vec& mu, const arma::vec& s, const double& bound,
                          const bool& upper) {
    // Here s is a standard deviation, so callers take the root of the variance first. With mu = 0,
    // s = 2 and bound = 2, z is 1 and p is 0.8413: the mass kept below the bound is 0.8413, above
    // it 0.1587.
    arma::vec z = (bound - mu) / s;
    arma::vec p = phi(z);
    if (!upper) p = 1.0 - p;
    return arma::log(p);
}

// Expects lower < upper: equal bounds leave mass 0 and a log of minus infinity, reversed bounds
// give NaN.
arma::vec logMassTwoSided(const arma::vec& mu, const arma::vec& s, const double& lower,
                          const double& upper) {
    arma::vec p = phi(arma::vec((upper - mu) / s)) - phi(arma::vec((lower - mu) / s));
    return arma::log(p);
}

// Gauss-Legendre nodes in (-1, 0) and their weights, for rules of 2 * n
// points, found once by Newton's method on the Legendre polynomial.
struct half_rule {
    // Only the first n entries are filled. The rule is symmetric about 0, so callers apply each
    // weight at both x[i] and -x[i].
    double x[10];
    double w[10];
    int n;
};

// Accepts n from 0 to 10, the length of the arrays; n = 0 gives a rule without nodes.
half_rule legendreHalfRule(int n) {
    half_rule rule{};
    rule.n = n;
    const int points = 2 * n;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        // The starting guess lies close to the i-th largest root, so each i converges to its own
        // root. For n = 1 it is cos(0.3 pi) = 0.588, and the root is 0.577.
        double x = std::cos(pi * (i + 0.75) / (points + 0.5));
        double derivative = 1.0;
        for (int step = 0; step < 100; ++step) {
            double p0 = 1.0, p1 = x;
            // After this recurrence p1 is the Legendre polynomial of degree `points` at x and p0
            // the one of a degree less; the derivative needs both.
            for (int j = 2; j <= points; ++j) {
                const double p2 = ((2.0 * j - 1.0) * x * p1 - (j - 1.0) * p0) / j;
                p0 = p1;
                p1 = p2;
            }
            derivative = points * (x * p1 - p0) / (x * x - 1.0);
            const double dx = p1 / derivative;
            x -= dx;
            if (std::fabs(dx) < 1e-16) break;
        }
        rule.x[i] = -x;
        // For n = 1, x * x is 1/3 and the squared derivative 3, so the weight is 2 / (2/3 * 3) =
        // 1.
        rule.w[i] = 2.0 / ((1.0 - x * x) * derivative * derivative);
    }
    return rule;
}

// The rule for a correlation r: 6, 12 or 20 points as |r| grows, or for
// an error below 1e-8 (coarse) 6 points up to |r| = 0.75 and 12 above.
const half_rule& bivariateRule(const double& r, const bool& coarse) {
    // Being static, the rules are built by the first call and then shared; the language makes
    // other threads wait while that happens.
    static const half_rule rules[3] = {legendreHalfRule(3), legendreHalfRule(6), legendreHalfRule(10)};
    if (coarse) return std::fabs(r) < 0.75 ? rules[0] : rules[1];
    return std::fabs(r) < 0.3 ? rules[0] : std::fabs(r) < 0.75 ? rules[1] : rules[2];
}

}  // namespace

double bivariateNormalCDF(const double& h, const double& k, const double& r) {
    return bivariate_normal_cdf(r)(h, k);
}

trivariate_normal_cdf::trivariate_normal_cdf(const arma::mat& S, const bool& coarse) : pair(0.0) {
    const double sd[3] = {std::sqrt(S(0, 0)), std::sqrt(S(1, 1)), std::sqrt(S(2, 2))};
    const auto correlation = [&](int i, int j) { return S(i, j) / (sd[i] * sd[j]); };
    // The pair of largest |correlation| goes last and keeps its correlation
    // along the path, so the two that vary are the smaller ones.
    const double c01 = std::fabs(correlation(0, 1)), c02 = std::fabs(correlation(0, 2)),
                 c12 = std::fabs(correlation(1, 2));
    // order[0] becomes the variable outside the strongest pair. With |c01| = 0.8, |c02| = 0.1 and
    // |c12| = 0.3 the order is 2, 0, 1; when c12 is the largest the default 0, 1, 2 stands.
    if (c01 > c12 && c01 >= c02) {
        order[0] = 2, order[1] = 0, order[2] = 1;
    } else if (c02 > c12 && c02 > c01) {
        order[0] = 1, order[1] = 0, order[2] = 2;
    }
    for (int i = 0; i < 3; ++i) inverseSd[i] = 1.0 / sd[order[i]];
    const double r12 = correlation(order[0], order[1]), r13 = correlation(order[0], order[2]),
                 r23 = correlation(order[1], order[2]);
    pair = bivariate_normal_cdf(r23, coarse);
    // The first variable is then independent of the other two, so nodes stays 0 and a call returns
    // just its starting product.
    if (r12 == 0.0 && r13 == 0.0) return;

    // The determinant at the end of the path sets the cost. With r12 = 0.1, r13 = 0.2 and r23 =
    // 0.8 it is 0.342, which takes the 8-point rule, or the 6-point one when coarse.
    const double det = 1.0 - r12 * r12 - r13 * r13 - r23 * r23 + 2.0 * r12 * r13 * r23;
    static const half_rule four = legendreHalfRule(2), six = legendreHalfRule(3), eight = legendreHalfRule(4),
                           ten = legendreHalfRule(5), twelve = legendreHalfRule(6), twenty = legendreHalfRule(10);
    const half_rule& rule = !coarse ? (det >= 0.3 ? eight : det >= 0.1 ? ten : twenty)
                            : det >= 0.7   ? four
                            : det >= 0.15  ? six
                            : det >= 0.03  ? eight
                            : det >= 0.01  ? twelve
                                           : twenty;
    // Eight panels of 20 points make 160 nodes, exactly maxNodes; a larger rule or more panels
    // would write past the term arrays.
    const int panels = det >= 0.01 ? 1 : det >= 1e-4 ? 2 : 8;
    const double power = det >= 1e-4 ? 2.0 : 3.0;
    const double twoPi = 6.283185307179586476925;
    const double half = 0.5 / panels;
    for (int p = 0; p < panels; ++p) {
        // Panel p covers u from p / panels to (p + 1) / panels: with two panels half is 0.25 and
        // the centres are 0.25 and 0.75.
        const double centre = (2 * p + 1) * half;
        for (int i = 0; i < rule.n; ++i) {
            for (const double side : {1.0, -1.0}) {
                const double u = centre + side * rule.x[i] * half;
                // With power 2, u = 0.5 maps to t = 0.75, so half the range of u is spent on the
                // last quarter of the path. The jacobian dt/du restores the scale.
                const double t = 1.0 - std::pow(1.0 - u, power);
                const double jacobian = power * std::pow(1.0 - u, power - 1.0);
                const double w = rule.w[i] * half * jacobian / twoPi;
                const double p12 = t * r12, p13 = t * r13;
                const double detT = 1.0 - p12 * p12 - p13 * p13 - r23 * r23 + 2.0 * p12 * p13 * r23;
                // Y3 given Y1 = h1, Y2 = h2 at the path's correlations, and Y2
                // given Y1 = h1, Y3 = h3.
                const double d12 = 1.0 - p12 * p12, d13 = 1.0 - p13 * p13;
                // The variance of Y3 given Y1 and Y2 is detT / d12, so s3 is the reciprocal of its
                // standard deviation; s2 is the same for Y2 given Y1 and Y3.
                const double s3 = std::sqrt(d12 / detT), s2 = std::sqrt(d13 / detT);
                // The first three factors rebuild the bivariate density of the pair, the last
                // three the standardised conditional limit as a linear form in h1, h2, h3. In
                // `second` variables 2 and 3 swap roles, so there s2 stands in g2, the place of
                // h2.
                first[nodes] = {w * r12 / std::sqrt(d12), -0.5 / d12, p12 / d12,
                                -s3 * (p13 - p12 * r23) / d12, -s3 * (r23 - p12 * p13) / d12, s3};
                second[nodes] = {w * r13 / std::sqrt(d13), -0.5 / d13, p13 / d13,
                                 -s2 * (p12 - p13 * r23) / d13, s2, -s2 * (r23 - p12 * p13) / d13};
                ++nodes;
            }
        }
    }
}

double trivariate_normal_cdf::operator()(const double& a1, const double& a2, const double& a3) const {
    const double a[3] = {a1, a2, a3};
    // Limits arrive in the original order and must be permuted like the correlations before any
    // stored factor applies to them.
    const double h1 = a[order[0]] * inverseSd[0], h2 = a[order[1]] * inverseSd[1], h3 = a[order[2]] * inverseSd[2];
    const double sq12 = h1 * h1 + h2 * h2, sq13 = h1 * h1 + h3 * h3, x12 = h1 * h2, x13 = h1 * h3;
    const double rootHalf = 0.7071067811865475244;
    // The value at t = 0, where the first variable is independent of the pair. Half of erfc(-h /
    // sqrt 2) is Phi(h), and keeps its relative precision for very negative h.
    double total = 0.5 * std::erfc(-h1 * rootHalf) * pair(h2, h3);
    for (int i = 0; i < nodes; ++i) {
        const term& f = first[i];
        const double e1 = f.squares * sq12 + f.product * x12;
        // Below -700 the exponential is under 1e-304, so the node is skipped and its erfc saved.
        if (e1 > -700.0) total += f.weight * std::exp(e1) * 0.5 * std::erfc(-(f.g1 * h1 + f.g2 * h2 + f.g3 * h3) * rootHalf);
        const term& g = second[i];
        const double e2 = g.squares * sq13 + g.product * x13;
        if (e2 > -700.0) total += g.weight * std::exp(e2) * 0.5 * std::erfc(-(g.g1 * h1 + g.g2 * h2 + g.g3 * h3) * rootHalf);
    }
    // Quadrature and rounding errors can carry the sum slightly outside [0, 1].
    return std::max(0.0, std::min(1.0, total));
}

// Without nodes and with a pair of correlation 0, a call reduces to Phi(a1) Phi(a2) Phi(a3). The
// four-variate class needs this constructor to hold its array before filling it.
trivariate_normal_cdf::trivariate_normal_cdf() : pair(0.0) {}

namespace {

// Points of the outer rule of the four-variate and larger distribution
// functions. Along the outer variable x the conditional limits move by -b
// per unit, at the speed sqrt(b' C^-1 b) in the metric of the conditional
// covariance C: the faster the conditional function changes, the more points
// a panel takes.
void outerPoints(const arma::vec& b, const arma::mat& conditional, int& halfNodes, int& panelsPerLength) {
    // For four standard normals with all correlations 0.5, b is 0.5 throughout and the conditional
    // covariance has 0.75 on and 0.25 off the diagonal, so the rate is sqrt(0.6) = 0.77: 4 half
    // nodes, that is 8 points, in one panel.
    const double rate = std::sqrt(arma::as_scalar(b.t() * arma::solve(conditional, b)));
    halfNodes = rate < 0.9 ? 4 : rate < 1.3 ? 5 : rate < 2.2 ? 6 : rate < 3.5 ? 8 : 10;
    // A rate of 5 gives ceil(1.43) = 2 panels per length, each with 20 points.
    panelsPerLength = rate < 3.5 ? 1 : static_cast<int>(std::ceil(rate / 3.5));
}

// The component of smallest standardised limit.
int smallestLimit(const double* a, const double* sd, int m) {
    // Conditioning on the smallest limit keeps the outer integral shortest. Ties keep the lowest
    // index. For a = (1, -1, 4) and sd = (1, 2, 1) the ratios are 1, -0.5 and 4, so the result is
    // 1.
    int i = 0;
    for (int j = 1; j < m; ++j) {
        if (a[j] / sd[j] < a[i] / sd[i]) i = j;
    }
    return i;
}

// The integral over x of phi(x) inner(a_rest - b x) for x below the
// standardised limit h of the conditioning component, over [-5, min(h, 6.5)]
// (the normal mass below is 3e-7) by Gauss-Legendre panels of length at most
// 5 / panelsPerLength. `shifted` receives the n limits of each inner call.
// With `tails` a limit below -3 is integrated over [h - 2, h] (the mass
// below is at most 3e-7 and at most 2e-4 of that above), so that a
// probability below 3e-7 comes out small but positive instead of 0.
template <class Inner>
double integrateGiven(const double* a, const double& h, const int* rest, const double* b, const int& n,
                      const int& halfNodes, const int& panelsPerLength, const bool& tails, double* shifted,
                      const Inner& inner) {
    // The index is the number of half nodes, so halfNodes selects its rule directly; entry 0 only
    // fills the place.
    static const half_rule rules[11] = {legendreHalfRule(0), legendreHalfRule(1), legendreHalfRule(2), legendreHalfRule(3),
                                        legendreHalfRule(4), legendreHalfRule(5), legendreHalfRule(6), legendreHalfRule(7),
                                        legendreHalfRule(8), legendreHalfRule(9), legendreHalfRule(10)};
    // The normal mass above 6.5 is about 4e-11, so larger limits are cut there.
    const double upper = std::min(6.5, h);
    // With tails, h = -4 gives the range [-6, -4], while h = -1 keeps the lower end at -5.
    const double lower = tails ? std::min(-5.0, upper - 2.0) : -5.0;
    // Without tails, a limit at or below -5 leaves no range and ends here.
    if (!(upper > lower)) return 0.0;
    const half_rule& rule = rules[halfNodes];
    // For a range from -5 to 1 and one panel per length this gives ceil(1.2) = 2 panels, half =
    // 1.5 and centres -3.5 and -0.5.
    const int panels = panelsPerLength * static_cast<int>(std::ceil((upper - lower) / 5.0));
    const double half = (upper - lower) / (2.0 * panels);
    double total = 0.0;
    for (int p = 0; p < panels; ++p) {
        const double centre = lower + (2 * p + 1) * half;
        for (int k = 0; k < rule.n; ++k) {
            for (const double side : {1.0, -1.0}) {
                const double x = centre + side * rule.x[k] * half;
                // Given that the standardised conditioning variable equals x, the others have mean
                // b x. Subtracting it turns their limits into limits for a zero-mean vector, which
                // is what the inner function expects. The buffer is overwritten at every node.
                for (int j = 0; j < n; ++j) shifted[j] = a[rest[j]] - b[j] * x;
                total += rule.w[k] * std::exp(-0.5 * x * x) * inner(shifted);
            }
        }
    }
    // half scales the rule to a panel, and 0.3989 is 1 / sqrt(2 pi), the constant of the normal
    // density left out of the loop.
    return std::max(0.0, std::min(1.0, total * half * 0.3989422804014327));
}

}  // namespace

quadrivariate_normal_cdf::quadrivariate_normal_cdf(const arma::mat& S, const bool& tails) : tails(tails) {
    for (int i = 0; i < 4; ++i) {
        sd[i] = std::sqrt(S(i, i));
        arma::uvec others(3);
        for (int j = 0, at = 0; j < 4; ++j) {
            if (j != i) others(at++) = static_cast<arma::uword>(j);
        }
        // Dividing the covariances by sd[i] gives the regressions on the standardised component,
        // so b * b.t() is exactly the covariance it explains. With variance 4 for component i and
        // covariance 1, b is 0.5 and the other variance falls by 0.25.
        const arma::vec b = S.submat(others, arma::uvec{static_cast<arma::uword>(i)}) / sd[i];
        const arma::mat conditional = S.submat(others, others) - b * b.t();
        for (int j = 0; j < 3; ++j) {
            rest[i][j] = static_cast<int>(others(j));
            slope[i][j] = b(j);
        }
        outerPoints(b, conditional, halfNodes[i], panelsPerLength[i]);
        // All four inner functions are formed here, so a call changes nothing in the object.
        given[i] = trivariate_normal_cdf(conditional, true);
    }
}

double quadrivariate_normal_cdf::operator()(const double* a) const {
    const int i = smallestLimit(a, sd, 4);
    const trivariate_normal_cdf& inner = given[i];
    double shifted[3];
    return integrateGiven(a, a[i] / sd[i], rest[i], slope[i], 3, halfNodes[i], panelsPerLength[i], tails, shifted,
                          [&](const double* x) { return inner(x[0], x[1], x[2]); });
}

// Per conditioning component: the others, their regressions on it, the
// outer rule, and the function of the others given it, formed when first
// needed from their conditional covariance.
struct multivariate_normal_cdf::given_one {
    std::vector<int> rest;
    std::vector<double> slope;
    int halfNodes = 4;
    int panelsPerLength = 1;
    // Kept after construction because the inner function is formed from it only when a limit first
    // conditions on this component.
    arma::mat conditional;
    // At most one of the two pointers is set: `four` when four components remain, `more` when more
    // do.
    std::unique_ptr<quadrivariate_normal_cdf> four;
    std::unique_ptr<multivariate_normal_cdf> more;
};

// S needs at least five rows, since the recursion hands over to the four-variate function only
// from five components.
multivariate_normal_cdf::multivariate_normal_cdf(const arma::mat& S)
    : m(S.n_rows), sd(arma::sqrt(S.diag())), given(S.n_rows), shifted(S.n_rows - 1) {
    for (arma::uword i = 0; i < m; ++i) {
        arma::uvec others(m - 1);
        for (arma::uword j = 0, at = 0; j < m; ++j) {
            if (j != i) others(at++) = j;
        }
        const arma::vec b = S.submat(others, arma::uvec{i}) / sd(i);
        given_one& g = given[i];
        g.conditional = S.submat(others, others) - b * b.t();
        g.rest.assign(others.begin(), others.end());
        g.slope.assign(b.begin(), b.end());
        outerPoints(b, g.conditional, g.halfNodes, g.panelsPerLength);
    }
}

// Defined after given_one is complete, because destroying the vector of them needs the full type.
multivariate_normal_cdf::~multivariate_normal_cdf() = default;

// Looks at the outer rules of this level only; the inner functions are not asked.
bool multivariate_normal_cdf::steep() const {
    for (const given_one& g : given) {
        if (g.panelsPerLength > 1) return true;
    }
    return false;
}

double multivariate_normal_cdf::operator()(const double* a) const {
    const int n = static_cast<int>(m);
    const int i = smallestLimit(a, sd.memptr(), n);
    given_one& g = given[i];
    // The first limit that conditions on component i pays for forming its inner function, and
    // later ones reuse it. A six-component object makes five-component ones here, which in turn
    // make four-variate ones.
    if (!g.four && !g.more) {
        if (n == 5) {
            g.four = std::make_unique<quadrivariate_normal_cdf>(g.conditional, true);
        } else {
            g.more = std::make_unique<multivariate_normal_cdf>(g.conditional);
        }
    }
    const auto inner = [&](const double* x) { return g.four ? (*g.four)(x) : (*g.more)(x); };
    return integrateGiven(a, a[i] / sd(i), g.rest.data(), g.slope.data(), n - 1, g.halfNodes, g.panelsPerLength,
                          true, shifted.data(), inner);
}

bivariate_normal_cdf::bivariate_normal_cdf(const double& r, const bool& coarse) : r(r), coarse(coarse) {
    // Written as a negation so that a NaN correlation also leaves here. From 0.925 on, nodes stays
    // 0 and the call itself does the quadrature.
    if (!(std::fabs(r) < 0.925)) return;
    const half_rule& rule = bivariateRule(r, coarse);
    const double asr = std::asin(r);
    // The integral over the correlation from 0 to r is taken over its arcsine, whose range is
    // mapped from (-1, 1); that gives the factor asr / 2, and the density brings 1 / (2 pi). For r
    // = 0.5 scale is 1/24; for negative r the weights are negative.
    const double scale = asr / (4.0 * 3.14159265358979323846);
    for (int i = 0; i < rule.n; ++i) {
        for (const double side : {1.0, -1.0}) {
            const double value = std::sin(asr * (side * rule.x[i] + 1.0) / 2.0);
            sn[nodes] = value;
            oneMinusSq[nodes] = 1.0 - value * value;
            weight[nodes] = rule.w[i] * scale;
            ++nodes;
        }
    }
}

double bivariate_normal_cdf::operator()(const double& hIn, const double& kIn) const {
    const double twoPi = 6.283185307179586476925;
    // The upper orthant P(X > h, Y > k), which the reduction works with.
    double h = -hIn, k = -kIn;
    if (r >= 1.0) return phi(std::min(hIn, kIn));
    // At r = -1, Y is -X and the event is -k <= X <= h. Limits 1 and 0 give 0.8413 - 0.5 = 0.3413;
    // limits that exclude each other give a negative difference, raised to 0.
    if (r <= -1.0) return std::max(0.0, phi(hIn) - phi(-kIn));
    double hk = h * k;
    double bvn = 0.0;
    if (std::fabs(r) < 0.925) {
        const double hs = (h * h + k * k) / 2.0;
        // Adds the effect of the correlation to the product for independent variables. At h = k =
        // 0 and r = 0.5 each exponential is 1 and the weights sum to 1/12, so the result is 1/12 +
        // 1/4 = 1/3.
        for (int i = 0; i < nodes; ++i) bvn += weight[i] * std::exp((sn[i] * hk - hs) / oneMinusSq[i]);
        bvn += phi(-h) * phi(-k);
    } else {
        const half_rule& rule = bivariateRule(r, coarse);
        // Replacing Y by -Y makes the correlation positive, so that one expansion around +1 serves
        // both signs; the end of this branch undoes the change.
        if (r < 0.0) {
            k = -k;
            hk = -hk;
        }
        if (std::fabs(r) < 1.0) {
            // This is 1 - r * r, formed as a product to avoid cancellation when |r| is near 1.
            const double as = (1.0 - r) * (1.0 + r);
            double a = std::sqrt(as);
            const double bs = (h - k) * (h - k);
            const double c = (4.0 - hk) / 8.0;
            const double d = (12.0 - hk) / 16.0;
            bvn = a * std::exp(-(bs / as + hk) / 2.0) *
                  (1.0 - c * (bs - as) * (1.0 - d * bs / 5.0) / 3.0 + c * d * as * as / 5.0);
            // At hk <= -160, b is at least 25 and a at most 0.38, so phi(-b / a) is 0 in double
            // precision and only the huge exponential factor is avoided.
            if (hk > -160.0) {
                const double b = std::sqrt(bs);
                bvn -= std::exp(-hk / 2.0) * std::sqrt(twoPi) * phi(-b / a) * b *
                       (1.0 - c * bs * (1.0 - d * bs / 5.0) / 3.0);
            }
            // With a halved, a * (1 + x) maps the nodes from (-1, 1) to (0, sqrt(1 - r * r)).
            a /= 2.0;
            for (int i = 0; i < rule.n; ++i) {
                for (const double side : {1.0, -1.0}) {
                    const double xs = std::pow(a * (side * rule.x[i] + 1.0), 2);
                    const double rs = std::sqrt(1.0 - xs);
                    // The rule integrates the exact integrand minus its series expansion. The
                    // expansion was already integrated in closed form above, and the small smooth
                    // remainder suits a fixed rule.
                    bvn += a * rule.w[i] *
                           (std::exp(-bs / (2.0 * xs) - hk / (1.0 + rs)) / rs -
                            std::exp(-(bs / xs + hk) / 2.0) * (1.0 + c * xs * (1.0 + d * xs)));
                }
            }
            bvn = -bvn / twoPi;
        }
        // The correction is added to the value at perfect correlation: P(X > max(h, k)) for
        // positive r, and for negative r P(h < X < k) with the flipped k, which is 0 unless k > h.
        if (r > 0.0) {
            bvn += phi(-std::max(h, k));
        } else {
            bvn = -bvn;
            // For h >= 0 the difference is taken between upper tails, which avoids subtracting two
            // numbers close to 1.
            if (k > h) bvn += h < 0.0 ? phi(k) - phi(h) : phi(-h) - phi(-k);
        }
    }
    return std::max(0.0, std::min(1.0, bvn));
}

// v is a variance: for x = 2 and v = 4 the standardised value is 1, and the result is -(0.5 +
// 0.9189 + 0.6931) = -2.112.
arma::vec logNormPDF(const arma::vec& x, const double& v) {
    const double s = std::sqrt(v);
    return -(0.5 * arma::square(x / s) + (halfLog2Pi + std::log(s)));
}

// Element i of x uses element i of v, so both must have the same length.
arma::vec logNormPDF(const arma::vec& x, const arma::vec& v) {
    const arma::vec s = arma::sqrt(v);
    return -(0.5 * arma::square(x / s) + halfLog2Pi + arma::log(s));
}

// The truncated density is the normal density divided by the mass P kept by the
// truncation: log N(x - mu | 0, v) - log P.
arma::vec logTrNormPDF(const arma::vec& x, const arma::vec& mu, const double& v,
                       const double& bound, const bool& upper) {
    const arma::vec s(mu.n_elem, arma::fill::value(std::sqrt(v)));
    // The bound is on the scale of x, so the mass takes mu itself while the density takes the
    // residual.
    return logNormPDF(arma::vec(x - mu), v) - logMassOneSided(mu, s, bound, upper);
}

arma::vec logTrNormPDF(const arma::vec& x, const arma::vec& mu, const arma::vec& v,
                       const double& bound, const bool& upper) {
    const arma::vec s = arma::sqrt(v);
    return logNormPDF(arma::vec(x - mu), v) - logMassOneSided(mu, s, bound, upper);
}

// The type of the last argument picks the overload: a bool the one-sided form, a double this
// two-sided one.
arma::vec logTrNormPDF(const arma::vec& x, const arma::vec& mu, const double& v,
                       const double& lower, const double& upper) {
    const arma::vec s(mu.n_elem, arma::fill::value(std::sqrt(v)));
    return logNormPDF(arma::vec(x - mu), v) - logMassTwoSided(mu, s, lower, upper);
}

arma::vec logTrNormPDF(const arma::vec& x, const arma::vec& mu, const arma::vec& v,
                       const double& lower, const double& upper) {
    const arma::vec s = arma::sqrt(v);
    return logNormPDF(arma::vec(x - mu), v) - logMassTwoSided(mu, s, lower, upper);
}

// With S = R'R and W = (R^-1)', x S^-1 x' = |W x'|^2 and sum(log W_ii) = -0.5 log|S|.
arma::vec logMvnrmPDF(const arma::mat& X, const arma::mat& S) {
    const arma::mat R = arma::chol(S);
    const arma::mat W = arma::inv(arma::trimatu(R)).t();
    const double logDetTerm = arma::sum(arma::log(W.diag()));
    // W * X.t() holds one observation per column, so the column sums are the quadratic forms of
    // the rows of X.
    const arma::rowvec quadratic = arma::sum(arma::square(W * X.t()), 0);
    const double constant = -(static_cast<double>(X.n_cols) / 2.0) * log2Pi + logDetTerm;
    return constant - 0.5 * quadratic.t();
}

// Factors S anew on each call; for many rows with one S, a single logMvnrmPDF call does that once.
double dmvnorm(const arma::rowvec& x, const arma::mat& S) {
    return logMvnrmPDF(arma::mat(x), S)(0);
}

arma::mat cov2cor(arma::mat S) {
    const arma::uword k = std::min(S.n_rows, S.n_cols);
    const arma::vec sd = arma::sqrt(S.diag());
    // Entry (i, j) is divided once by sd(i) and once by sd(j). The diagonal ends at 1 and is then
    // overwritten: variances 4 and 9 with covariance 2 give 0.333 off the diagonal and 2 and 3 on
    // it.
    for (arma::uword i = 0; i < k; ++i) {
        S.row(i) /= sd(i);
        S.col(i) /= sd(i);
    }
    for (arma::uword i = 0; i < k; ++i) S(i, i) = sd(i);
    return S;
}

bool completeCorrelations(arma::mat& R, const arma::umat& fixed) {
    const arma::uword p = R.n_rows;
    std::vector<std::pair<arma::uword, arma::uword>> pairs;
    std::vector<bool> covered(p, false);
    // A mark in either triangle fixes the pair, but its value is read from the upper one. A NaN
    // there is refused like a value outside the range.
    for (arma::uword i = 0; i < p; ++i)
        for (arma::uword j = i + 1; j < p; ++j)
            if (fixed(i, j) != 0 || fixed(j, i) != 0) {
                // A fixed pair outside (-1, 1) has no positive-definite block.
                if (!(std::fabs(R(i, j)) < 1.0)) return false;
                pairs.emplace_back(i, j);
                covered[i] = covered[j] = true;
            }
    // K, the inverse of the completion, is 0 at every free pair throughout.
    // Each step sets K on one fixed pair so that the inverse of K matches the
    // fixed 2 x 2 block there: K_CC += S_CC^-1 - (K^-1)_CC.
    arma::mat K(p, p, arma::fill::eye), Sigma(p, p, arma::fill::eye);
    const int sweeps = 10000;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        for (const auto& [i, j] : pairs) {
            // Each update of K changes its whole inverse, so Sigma is formed again before every
            // pair. With a single fixed pair of 0.5, the first update already makes the inverse
            // match.
            if (!arma::inv_sympd(Sigma, K)) return false;
            const arma::uvec C{i, j};
            const arma::mat target{{1.0, R(i, j)}, {R(i, j), 1.0}};
            K(C, C) += arma::inv(target) - arma::inv(arma::mat(Sigma(C, C)));
        }
        for (arma::uword i = 0; i < p; ++i)
            if (!covered[i]) K(i, i) = 1.0;
        if (!arma::inv_sympd(Sigma, K)) return false;
        double gap = 0.0;
        // Fitting one pair disturbs those fitted before it, so convergence is judged on all fixed
        // entries and the diagonal together after the sweep.
        for (arma::uword i = 0; i < p; ++i) gap = std::max(gap, std::fabs(Sigma(i, i) - 1.0));
        for (const auto& [i, j] : pairs) gap = std::max(gap, std::fabs(Sigma(i, j) - R(i, j)));
        if (gap < 1e-12) {
            // Writing the exact values removes the remaining gap of up to 1e-12, after which
            // definiteness is tested again. R is assigned only after that, so every failure leaves
            // it as it was.
            for (arma::uword i = 0; i < p; ++i) Sigma(i, i) = 1.0;
            for (const auto& [i, j] : pairs) Sigma(i, j) = Sigma(j, i) = R(i, j);
            if (!Sigma.is_sympd()) return false;
            R = Sigma;
            return true;
        }
    }
    // Reached when the sweeps do not converge. Fixed values 0.9, 0.9 and -0.9 among three members
    // cannot be met, for example: their determinant is -2.888.
    return false;
}

arma::vec phi(const arma::mat& x) {
    arma::vec result(x.n_rows);
    for (arma::uword i = 0; i < x.n_rows; ++i) result(i) = phi(x(i, 0));
    return result;
}

double phi(const double& x) {
    return 0.5 * (1.0 + std::erf(x / 1.4142135623730951));
}

// Algorithm AS 241 (Wichura 1988), PPND16: a rational approximation in
// r = 0.180625 - q^2 near the centre and in s = sqrt(-log r) in the tails,
// accurate to about 1e-16.
double iPhi(const double& p, const bool& strict) {
    if (std::isnan(p)) return p;
    const double q = p - 0.5;
    // Covers p from 0.075 to 0.925. Since 0.425 squared is 0.180625, r runs from 0 at the ends to
    // 0.180625 at p = 0.5, where q = 0 makes the result 0.
    if (std::fabs(q) <= 0.425) {
        const double r = 0.180625 - q * q;
        return q *
               (((((((2.5090809287301226727e+3 * r + 3.3430575583588128105e+4) * r +
                     6.7265770927008700853e+4) * r + 4.5921953931549871457e+4) * r +
                   1.3731693765509461125e+4) * r + 1.9715909503065514427e+3) * r +
                 1.3314166789178437745e+2) * r + 3.3871328727963666080e+0) /
               (((((((5.2264952788528545610e+3 * r + 2.8729085735721942674e+4) * r +
                     3.9307895800092710610e+4) * r + 2.1213794301586595867e+4) * r +
                   5.3941960214247511077e+3) * r + 6.8718700749205790830e+2) * r +
                 4.2313330701600911252e+1) * r + 1.0);
    }
    // r is the smaller tail, so both sides share the fits below; it is 0 or less exactly when p is
    // not strictly between 0 and 1.
    double r = q < 0 ? p : 1.0 - p;
    if (r <= 0) {
        if (strict) {
            const std::string text = "DEBUG ERROR: NaN or -INF was produced; Contact Telvo support.";
            std::fprintf(stderr, "%s\n", text.c_str());
            throw telvo::error(text);
        }
        return p <= 0 ? -10.0 : 10.0;
    }
    r = std::sqrt(-std::log(r));
    double value;
    // The split at 5 corresponds to a tail of exp(-25), about 1.4e-11; p = 1e-5 gives r = 3.39 and
    // takes this first fit.
    if (r <= 5.0) {
        r -= 1.6;
        value = (((((((7.74545014278341407640e-4 * r + 2.27238449892691845833e-2) * r +
                      2.41780725177450611770e-1) * r + 1.27045825245236838258e+0) * r +
                    3.64784832476320460504e+0) * r + 5.76949722146069140550e+0) * r +
                  4.63033784615654529590e+0) * r + 1.42343711074968357734e+0) /
                (((((((1.05075007164441684324e-9 * r + 5.47593808499534494600e-4) * r +
                      1.51986665636164571966e-2) * r + 1.48103976427480074590e-1) * r +
                    6.89767334985100004550e-1) * r + 1.67638483018380384940e+0) * r +
                  2.05319162663775882187e+0) * r + 1.0);
    } else {
        r -= 5.0;
        value = (((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r +
                      1.24266094738807843860e-3) * r + 2.65321895265761230930e-2) * r +
                    2.96560571828504891230e-1) * r + 1.78482653991729133580e+0) * r +
                  5.46378491116411436990e+0) * r + 6.65790464350110377720e+0) /
                (((((((2.04426310338993978564e-15 * r + 1.42151175831644588870e-7) * r +
                      1.84631831751005468180e-5) * r + 7.86869131145613259100e-4) * r +
                    1.48753612908506148525e-2) * r + 1.36929880922735805310e-1) * r +
                  5.99832206555887937690e-1) * r + 1.0);
    }
    // The fits give the size of the quantile and q its side: 0.025 gives -1.96 and 0.975 gives
    // 1.96.
    return q < 0 ? -value : value;
}

}  // namespace telvo
