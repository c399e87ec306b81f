#pragma once
// One random stream of the engine: a seeded PCG64 generator on a numbered
// stream with the standard normal kept beside it, the start-value dispersion
// of the models that draw from it, and every distribution the samplers need.
//
// A stream is a plain value: copying it copies the generator state and the
// normal distribution's cached second value, so the copy continues the same
// sequence independently. A stream is not locked; one thread uses it at a time.

#include <cmath>
#include <cstdint>
#include <random>

#include <armadillo>
#include <pcg_random.hpp>

namespace telvo {

// Engine output scaled by 2^-64 and kept below 1. The conversion rounds to
// nearest, so outputs close to 2^64 round up to 1; those are kept inside
// [0, 1) as the largest double below 1.
inline double unitUniform(pcg64& engine) {
    const double u = static_cast<double>(engine()) * 0x1p-64;
    return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

// The standard normal of a stream: the polar method with its cached second
// value, the algorithm of std::normal_distribution<double> written out with
// the same operations, so it gives that distribution's values bit for bit on
// the same engine. Its uniforms are one engine output scaled by 2^-64 and kept
// below 1, the value the standard canonical uniform gives without the long
// double set-up it repeats at every draw.
class StandardNormal {
public:
    double operator()(pcg64& engine) {
        double ret;
        if (available) {
            available = false;
            ret = saved;
        } else {
            double x, y, r2;
            do {
                x = 2.0 * unitUniform(engine) - 1.0;
                y = 2.0 * unitUniform(engine) - 1.0;
                r2 = x * x + y * y;
            } while (r2 > 1.0 || r2 == 0.0);
            const double mult = std::sqrt(-2 * std::log(r2) / r2);
            saved = x * mult;
            available = true;
            ret = y * mult;
        }
        // The standard form scales by its sd and adds its mean, which turns
        // a -0 into +0.
        return ret * 1.0 + 0.0;
    }

private:
    double saved = 0.0;
    bool available = false;
};

class Random {
public:
    // Builds stream `stream` of the run's seed. Both numbers are widened with
    // their sign to 128 bits, so a seed read as 2^31 or more (held as a
    // negative 32-bit value) and a negative stream number are valid. The start
    // jitter j sets the start-value dispersion: j > 0 gives scale 1 + j and
    // shift 1 + 3j, j < 0 gives scale 1/(1 + |j|) and shift 3j - 1, j = 0 gives
    // scale 1 and shift 0.
    Random(std::int32_t seed, std::int32_t stream, double jitter = 0.0);

    // Engine output scaled by 2^-64 and kept below 1: the uniform that the
    // proposals of the rejection samplers take directly from the generator.
    // The conversion rounds to nearest, so outputs close to 2^64 round up to
    // 1; those are kept inside [0, 1) as the largest double below 1.
    double raw_uniform() { return unitUniform(engine); }

    // One U[0, 1) draw; never 1. The value of std::uniform_real_distribution
    // <double>(0, 1) on the engine, bit for bit: for a 64-bit engine and a
    // double that distribution takes one output, scales it by 2^-64 and keeps
    // it below 1 as raw_uniform does, but forms its scale in long double at
    // every draw. Every uniform the samplers take (the acceptance uniforms of
    // the rejection samplers among them) is this one.
    double runif() { return raw_uniform(); }
    // n uniform draws in index order.
    arma::vec runif(int n);
    // rows x cols standard normal draws, filled in column-major order.
    arma::mat randn(const int& rows, const int& cols);
    // One Gamma(shape, scale) draw (mean shape * scale). Uses a distribution
    // of its own, so the stream's normal cache is not touched.
    double rgamma(const double& shape, const double& scale);
    // Wishart(df, S) draw with mean df * S; S symmetric positive definite.
    // O(df * p^2 + p^3).
    arma::mat rwish(const int& df, const arma::mat& S);
    // Inverse-Wishart draw: the inverse of a Wishart(df, S^-1) draw.
    arma::mat riwish(const int& df, const arma::mat& S);
    // One category index in 0 .. K-1 with probabilities p (Walker's alias
    // method; the table is rebuilt on every call, O(K)).
    arma::uword rmnom(arma::rowvec p);
    // Negative-binomial counts of failures with size r and success
    // probability p_i, one per element of p, as a gamma-Poisson mixture. An
    // element whose p lies outside (0, 1], or whose gamma rate passes 2^53,
    // gives NaN.
    arma::vec rnbin(const double& r, arma::vec p);

    // N(mean, sd^2) truncated to [bound, inf) (upper false) or (-inf, bound]
    // (upper true), by exponential rejection with the optimal rate.
    double trNorm(double mean, double bound, double sd, bool upper);
    // N(mean, sd^2) truncated to [lo, hi], by uniform rejection.
    double trNorm(double mean, double lo, double hi, double sd);
    // The two-sided draw written into x, which holds the mean on entry.
    void trNormM(double& x, double lo, double hi, double sd);
    // The one-sided draw written into x, which holds the mean on entry.
    void trNormT(double& x, double bound, double sd, bool upper);
    // One Polya-Gamma PG(b, c) draw (sem::polya_gamma::draw): 0 for b <= 0;
    // exact for an integer b up to 4, a sum of exact PG(1, c) draws;
    // otherwise the first few terms of the gamma series over pg_vec exactly
    // (as many as keep its skewness and kurtosis within 1e-3 of PG(b, c)'s)
    // and the rest by one gamma draw with its exact mean and variance, at a
    // cost that does not grow with b.
    double pg(const double& b, const double& c);
    // Inverse Gaussian IG(mu, 1) truncated to (0, t]; NaN when the try cap
    // pg_max_niter is reached.
    double rtignorm(const double& mu, const double& t);

    // The series terms 4 pi^2 (k - 1/2)^2, k = 1 .. n, of the Polya-Gamma draw
    // (it draws at most the first 64 exactly).
    static arma::vec pg_terms(std::uint32_t n);

    // Try caps of the rejection samplers and the Polya-Gamma series terms;
    // process-wide, written only while the input is read.
    static std::uint32_t pg_max_niter;
    static std::uint32_t trunc_norm_max_niter;
    static arma::vec pg_vec;

    pcg64 engine;
    StandardNormal normal;
    double start_scale = 1.0;
    double start_shift = 0.0;

private:
    // An Exp(rate) draw from one raw uniform: -log(1 - u) / rate.
    double exponential(double rate);
    // The one-sided rejection sampler behind trNorm and trNormT.
    double oneSided(double mean, double bound, double sd, bool upper, bool& gaveUp);
};

}  // namespace telvo
