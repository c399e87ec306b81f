// The truncated-normal draws of the probit-type latent responses, with their
// acceptance uniforms (and the proposals of the two-sided sampler) taken in
// two ways, side by side in one run: as the engine takes them, its raw output
// scaled by 2^-64 (new), and through a std::uniform_real_distribution<double>
// object (old), which gives the same value but forms its scale in long double
// at every draw. Both are the engine's samplers (one-sided exponential
// rejection, two-sided uniform rejection, with their try caps), compiled here
// once for each uniform and called out of line as the engine's are. For each
// workload it checks that the first 10,000 draws of the two agree bit for bit
// and with telvo::Random's own from the same seed, then times 2,000,000 draws
// of each in ten alternating rounds and prints the best round's nanoseconds
// per draw and their ratio (old over new), and those of telvo::Random's own
// samplers. The workloads: the one-sided draws of a binary outcome's latent
// response (bound 0, means around it) and the two-sided draws of an ordinal
// outcome's middle categories (intervals between thresholds).
//
// Run: build/bench/bench_truncated_normal

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>

#include "chains/random.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// exp(-t) lies between 1 - t and 1 / (1 + t), as the engine's test uses it.
bool belowExpNeg(const double u, const double t) {
    if (u < 1.0 - t - 1e-12) return true;
    if (t >= 0.0 && u > 1.0 / (1.0 + t) + 1e-12) return false;
    return u < std::exp(-t);
}

// The uniform the engine takes, and the one the distribution object gives.
struct RawUniform {
    double operator()(telvo::Random& r) { return r.raw_uniform(); }
};
struct DistributionUniform {
    std::uniform_real_distribution<double> uniform{0.0, 1.0};
    double operator()(telvo::Random& r) { return uniform(r.engine); }
};

// telvo::Random::trNorm (mean, bound, sd, upper) with its acceptance uniform from U.
template <class U>
__attribute__((noinline)) double oneSided(telvo::Random& r, U& uniform, double mean, double bound, double sd,
                                          bool upper) {
    if (upper) {
        mean = -mean;
        bound = -bound;
    }
    const double h = (bound - mean) / sd;
    const double alpha = (h + std::sqrt(h * h + 4.0)) / 2.0;
    const std::uint32_t n = telvo::Random::trunc_norm_max_niter;
    std::uint64_t tries = 0;
    for (;;) {
        const double z = h + -std::log(1.0 - r.raw_uniform()) / alpha;
        const double d = alpha - z;
        const double u = uniform(r);
        ++tries;
        if (tries > n) {
            const double x = bound + 0.01;
            return upper ? -x : x;
        }
        if (alpha > h ? belowExpNeg(u, d * d / 2.0)
                      : u < std::exp((h - alpha) * (h - alpha) / 2.0) * std::exp(-d * d / 2.0)) {
            const double x = mean + z * sd;
            return upper ? -x : x;
        }
    }
}

// telvo::Random::trNorm (mean, lo, hi, sd) with its uniforms from U.
template <class U>
__attribute__((noinline)) double twoSided(telvo::Random& r, U& uniform, double mean, double lo, double hi,
                                          double sd) {
    const double a = (lo - mean) / sd, b = (hi - mean) / sd;
    const std::uint32_t n = telvo::Random::trunc_norm_max_niter;
    std::uint64_t tries = 0;
    for (;;) {
        const double z = a + (b - a) * uniform(r);
        const double t = b < 0.0 ? (z * z - b * b) / 2.0 : (a > 0.0 ? (z * z - a * a) / 2.0 : z * z / 2.0);
        const double u = uniform(r);
        ++tries;
        if (tries > n) return (hi - mean < mean - lo) ? hi : lo;
        if (belowExpNeg(u, t)) return mean + sd * z;
    }
}

// One draw of a workload: by telvo::Random, or by the sampler above with the
// uniform U.
struct Workload {
    const char* name;
    std::function<double(telvo::Random&, long)> engine;
    std::function<double(telvo::Random&, RawUniform&, long)> raw;
    std::function<double(telvo::Random&, DistributionUniform&, long)> distribution;
};

// A mean that moves with the draw, as the latent responses' means do.
double meanOf(const long i) { return 0.8 * std::sin(0.001 * static_cast<double>(i)); }

volatile double sink = 0.0;

}  // namespace

int main() {
    const Workload workloads[] = {
        {"one-sided, bound 0 (binary)",
         [](telvo::Random& r, long i) { return r.trNorm(meanOf(i), 0.0, 1.0, i % 2 == 0); },
         [](telvo::Random& r, RawUniform& u, long i) { return oneSided(r, u, meanOf(i), 0.0, 1.0, i % 2 == 0); },
         [](telvo::Random& r, DistributionUniform& u, long i) {
             return oneSided(r, u, meanOf(i), 0.0, 1.0, i % 2 == 0);
         }},
        {"two-sided, [0, 0.8] (ordinal)",
         [](telvo::Random& r, long i) { return r.trNorm(meanOf(i), 0.0, 0.8, 1.0); },
         [](telvo::Random& r, RawUniform& u, long i) { return twoSided(r, u, meanOf(i), 0.0, 0.8, 1.0); },
         [](telvo::Random& r, DistributionUniform& u, long i) { return twoSided(r, u, meanOf(i), 0.0, 0.8, 1.0); }},
        {"two-sided, [0.8, 1.6] (ordinal)",
         [](telvo::Random& r, long i) { return r.trNorm(meanOf(i), 0.8, 1.6, 1.0); },
         [](telvo::Random& r, RawUniform& u, long i) { return twoSided(r, u, meanOf(i), 0.8, 1.6, 1.0); },
         [](telvo::Random& r, DistributionUniform& u, long i) { return twoSided(r, u, meanOf(i), 0.8, 1.6, 1.0); }},
    };
    std::printf("%-32s %11s %8s %8s %8s %10s\n", "workload", "same", "ns new", "ns old", "old/new", "ns engine");
    for (const Workload& w : workloads) {
        telvo::Random a(90210, 1), b(90210, 1), c(90210, 1);
        RawUniform raw;
        DistributionUniform distribution;
        long same = 0;
        const long compared = 10000;
        for (long i = 0; i < compared; ++i) {
            const double x = w.raw(a, raw, i), y = w.distribution(b, distribution, i), z = w.engine(c, i);
            same += x == y && x == z ? 1 : 0;
        }

        const long n = 2000000;
        double bestNew = 1e300, bestOld = 1e300, bestEngine = 1e300;
        auto time = [&](const std::function<double(long)>& draw, double& best) {
            double sum = 0.0;
            const auto start = Clock::now();
            for (long i = 0; i < n; ++i) sum += draw(i);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            sink = sink + sum;
        };
        for (int round = 0; round < 10; ++round) {
            telvo::Random r(4711, round);
            time([&](long i) { return w.raw(r, raw, i); }, bestNew);
            time([&](long i) { return w.distribution(r, distribution, i); }, bestOld);
            time([&](long i) { return w.engine(r, i); }, bestEngine);
        }
        std::printf("%-32s %5ld/%-5ld %8.1f %8.1f %8.3f %10.1f\n", w.name, same, compared, 1e9 * bestNew / n,
                    1e9 * bestOld / n, bestOld / bestNew, 1e9 * bestEngine / n);
    }
    return 0;
}
