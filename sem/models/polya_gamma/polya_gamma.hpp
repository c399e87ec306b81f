#pragma once
// Polya-Gamma draws. PG(1, c): Devroye's alternating-series rejection sampler
// for J*(1, z), with PG(1, c) = J*(1, |c|/2) / 4, exact; it takes its random
// numbers from the stream passed in, two uniforms per proposal and then the
// proposal's own draws. PG(b, c) for any b > 0: a sum of b exact PG(1, c)
// draws for a small integer b, otherwise the first K terms of the gamma series
//     PG(b, c) = 2 sum_k g_k / (4 pi^2 (k - 1/2)^2 + c^2),  g_k ~ Gamma(b, 1),
// drawn exactly and the rest of the series replaced by one gamma draw with
// the rest's exact mean and variance, so that the draw's first two moments
// are those of PG(b, c) to rounding (far below 1e-6 relative). K is the
// fewest terms for which the draw's skewness and excess kurtosis are
// provably within cumulantBound of PG(b, c)'s: one or two terms for the
// tilts of most data, none for a very large b, more as |c| grows. Its cost
// does not grow with b.

#include <armadillo>

namespace telvo {
class Random;
}

namespace telvo::sem::polya_gamma {

// log Phi(v), the standard normal distribution function, from the
// complementary error function, with the asymptotic series far in the lower
// tail where erfc underflows; finite for every finite v.
double logPhi(const double& v);

// The probability that a proposal of J*(1, z) comes from the right-hand
// piece (the exponential tail above the truncation point 2/pi).
double rightPieceProbability(const double& z);

// One PG(1, eta) draw. At most Random::pg_max_niter proposals, and as many
// series terms over all proposals together; NaN when every proposal is
// rejected or the budget is spent (at once with a cap of 0), and for a NaN
// eta. The series is evaluated relative to its first term, so it decides also
// where the terms themselves underflow (an extreme eta). About one proposal
// and a few exponentials per draw.
double draw(telvo::Random& rng, const double& eta);

// The mean and the variance of PG(b, c): b tanh(c/2) / (2c) and
// b (sinh c - c) / (4 c^3 cosh^2(c/2)), 1/4 and 1/24 times b at c = 0. Both
// come from one exp(-|c|) in a form without sinh and cosh, which does not
// overflow for a large |c|, and from Taylor series for |c| < 0.1, where the
// variance's form would lose digits to cancellation: both within 1e-12
// relative of the series sums at every c.
struct Moments {
    double mean;
    double variance;
};
Moments moments(const double& b, const double& c);

// Integer b up to this bound is drawn exactly, as a sum of b PG(1, c) draws.
constexpr double exactSumBound = 4.0;
// The largest error allowed in the approximate draw's skewness (third
// cumulant over variance^1.5) and excess kurtosis (fourth cumulant over
// variance^2), against PG(b, c)'s.
constexpr double cumulantBound = 1e-3;
// The number of exact series terms of the approximate draw of PG(b, c), whose
// moments are `whole`: the fewest K for which a bound on the matched gamma's
// third and fourth cumulant errors keeps both standardized errors within
// cumulantBound, at most 64 and at most Random::pg_vec.n_elem. The errors
// shrink like 1/sqrt(b) and 1/b, so K falls with b: K = 1 at c = 0 from
// b = 2, K = 0 past b = 1.3e5; it grows with |c|, where more terms have
// comparable weights.
unsigned exactTerms(const double& b, const double& c, const Moments& whole);

// One PG(b, c) draw (see above): 0 for b <= 0 without drawing, NaN for a NaN
// b or c, 0 for an infinite c (the distribution's limit). Nothing allocated.
double draw(telvo::Random& rng, const double& b, const double& c);

// omega_i = PG(y_i + r, eta_i) for every row in order, each the value that
// draw(rng, y_i + r, eta_i) gives, bit for bit, from the same stream: the
// count model's weights. The gamma constants of one shape are formed once
// per distinct small whole count. omega is resized to the rows; nothing else
// is allocated.
void drawShifted(telvo::Random& rng, const arma::vec& y, const double& r, const arma::vec& eta, arma::vec& omega);

}  // namespace telvo::sem::polya_gamma
