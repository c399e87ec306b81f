// Construction of random streams: the generator state for a seed and stream
// number, sign widening, the normal cache as part of the state, and the
// start-value dispersion rules.

#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "chains/random.hpp"

namespace {

using telvo::Random;
using u128 = pcg_extras::pcg128_t;

// The generator written out: increment 2s + 1, state ((seed + inc) M + inc),
// and each output the XSL-RR value of the advanced state.
struct ManualPcg {
    ManualPcg(std::int32_t seed, std::int32_t stream)
        : inc(u128(static_cast<__int128>(stream)) * 2 + 1),
          state((u128(static_cast<__int128>(seed)) + inc) * M + inc) {}
    std::uint64_t next() {
        state = state * M + inc;
        const std::uint64_t x = std::uint64_t(state >> 64) ^ std::uint64_t(state);
        const unsigned rot = unsigned(state >> 122);
        return (x >> rot) | (x << ((64 - rot) & 63));
    }
    static constexpr u128 M = (u128(0x2360ED051FC65DA4ULL) << 64) | u128(0x4385DF649FCCF645ULL);
    u128 inc, state;
};

std::uint64_t manualFirstOutput(std::int32_t seed, std::int32_t stream) {
    return ManualPcg(seed, stream).next();
}

TEST(RandomConstruction, FirstEngineOutputsAreFixed) {
    struct Case {
        std::int32_t seed, stream;
        std::uint64_t first;
    };
    const Case cases[] = {
        {1234, 0, 14405074223715853172ULL},
        {1234, 1, 17164339636080076440ULL},
        {1234, 5, 2048019219525657562ULL},
        {1234, -1, 317977909779568536ULL},
        {-5, 0, 10670961787364974259ULL},
    };
    for (const auto& c : cases) {
        Random r(c.seed, c.stream);
        EXPECT_EQ(r.engine(), c.first) << c.seed << "," << c.stream;
        EXPECT_EQ(manualFirstOutput(c.seed, c.stream), c.first) << c.seed << "," << c.stream;
    }
}

TEST(RandomConstruction, LargeSeedIsHeldAsItsNegativeValue) {
    // SEED 4294967291 read as unsigned and held as a signed 32-bit number is -5.
    const std::uint32_t read = 4294967291u;
    Random a(static_cast<std::int32_t>(read), 0);
    Random b(-5, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.engine(), b.engine());
    EXPECT_EQ(manualFirstOutput(std::numeric_limits<std::int32_t>::min(), 3),
              Random(std::numeric_limits<std::int32_t>::min(), 3).engine());
}

TEST(RandomConstruction, NegativeStreamHasAllOnesIncrement) {
    ManualPcg m(1234, -1);
    EXPECT_TRUE(m.inc == ~u128(0));
    Random r(1234, -1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.engine(), m.next());
}

TEST(RandomConstruction, FirstDrawsOfStreamOne) {
    Random u(1234, 1);
    EXPECT_DOUBLE_EQ(u.runif(), 0.93048071613585359);
    Random n(1234, 1);
    const double first = n.normal(n.engine);
    const double second = n.normal(n.engine);
    EXPECT_DOUBLE_EQ(first, -0.20066763898879816);
    EXPECT_DOUBLE_EQ(second, -1.439305635987322);
    Random z(1234, 0);
    const arma::mat d = z.randn(3, 1);
    EXPECT_DOUBLE_EQ(d[0], 0.6700439800940724);
    EXPECT_DOUBLE_EQ(d[1], 0.65710006755729344);
    EXPECT_DOUBLE_EQ(d[2], 0.014188667663467687);
}

TEST(RandomConstruction, SameSeedAndStreamGiveSameSequence) {
    Random a(99, 3), b(99, 3), other(99, 4);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        const auto x = a.engine();
        EXPECT_EQ(x, b.engine());
        differs |= x != other.engine();
    }
    EXPECT_TRUE(differs);
}

TEST(RandomConstruction, CopyAfterOddNormalServesTheCachedValue) {
    Random a(7, 2);
    a.normal(a.engine);
    const auto before = a.engine;
    Random b = a;
    const double fromCache = a.normal(a.engine);
    EXPECT_TRUE(a.engine == before);  // the second of the pair needs no engine step
    EXPECT_EQ(b.normal(b.engine), fromCache);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.normal(a.engine), b.normal(b.engine));
}

// The stream's normal gives the standard normal distribution's values bit
// for bit on the same engine, its cached second value included, where other
// draws of the engine come between normals.
TEST(RandomConstruction, NormalMatchesTheStandardDistributionBitForBit) {
    Random r(90210, 4);
    pcg64 twin = r.engine;
    std::normal_distribution<double> standard(0.0, 1.0);
    std::uint64_t mismatches = 0;
    for (int i = 0; i < 200000; ++i) {
        const double a = r.normal(r.engine), b = standard(twin);
        mismatches += std::memcmp(&a, &b, sizeof a) != 0;
        if (i % 7 == 3) {
            r.engine();
            twin();
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(r.engine == twin);
}

TEST(RandomConstruction, StartJitterTable) {
    struct Case {
        double jitter, scale, shift;
    };
    const Case cases[] = {
        {1.0, 2.0, 4.0}, {-1.0, 0.5, -4.0}, {0.0, 1.0, 0.0},
        {0.5, 1.5, 2.5}, {-0.5, 1.0 / 1.5, -2.5},
    };
    for (const auto& c : cases) {
        Random r(1, 1, c.jitter);
        EXPECT_DOUBLE_EQ(r.start_scale, c.scale) << c.jitter;
        EXPECT_DOUBLE_EQ(r.start_shift, c.shift) << c.jitter;
    }
    Random plain(1, 1);
    EXPECT_EQ(plain.start_scale, 1.0);
    EXPECT_EQ(plain.start_shift, 0.0);
}

// A generator stuck at its largest output.
struct MaxEngine {
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type(0); }
    result_type operator()() { return max(); }
};

TEST(RandomConstruction, UniformNeverReturnsOne) {
    MaxEngine e;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    EXPECT_EQ(u(e), 1.0 - 0x1p-53);
    Random r(5, 5);
    for (int i = 0; i < 100000; ++i) {
        const double x = r.runif();
        ASSERT_LT(x, 1.0);
        ASSERT_GE(x, 0.0);
    }
}

}  // namespace
