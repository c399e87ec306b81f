#pragma once
// The exact Polya-Gamma PG(1, c) draw of the logistic models: Devroye's
// alternating-series rejection sampler for J*(1, z), with PG(1, c) =
// J*(1, |c|/2) / 4. Every draw takes its random numbers from the stream
// passed in, two uniforms per proposal and then the proposal's own draws.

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

// One PG(1, eta) draw. At most Random::pg_max_niter proposals, each with at
// most as many series terms; NaN when every proposal is rejected (at once
// with a cap of 0). About one proposal and a few exponentials per draw.
double draw(telvo::Random& rng, const double& eta);

}  // namespace telvo::sem::polya_gamma
