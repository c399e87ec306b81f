// The run driver's chain construction: streams, second streams and the
// conditional-effect requests of each chain's sampler.

#include <cstdint>

#include "app/application.hpp"
#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "chains/chain_group.hpp"
#include "chains/random.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/simple_slopes.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

using RunDriver = RunSetupTest;

// The next raw draws of two streams agree and their jitter parameters match.
void expectSameStream(const telvo::Random& actual, const telvo::Random& expected) {
    telvo::Random a = actual, e = expected;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.raw_uniform(), e.raw_uniform());
    EXPECT_DOUBLE_EQ(a.start_scale, e.start_scale);
    EXPECT_DOUBLE_EQ(a.start_shift, e.start_shift);
}

TEST_F(RunDriver, ChainKDrawsFromStreamKAndHoldsStreamCPlusK) {
    // Two, then three chains: the second streams move with the chain count,
    // the first streams do not.
    for (const std::uint32_t C : {2u, 3u}) {
        build("MODEL: y ~ x; FIXED: x; BURN: 10; ITERATIONS: 12; CHAINS: " + std::to_string(C) + ";",
              "y,x\n1,2\n2,3\n3,5\n4,4\n");
        chain_group<telvo::sem::Mcmc> group;
        const telvo::sem::SimpleList none;
        // Without models the sampler needs no outcome set, so only the chain
        // construction of the driver is exercised.
        inFolder([&] {
            Application::buildLatentChains(*file, variables, telvo::ModelList(), matrix, &none, false, group);
        });
        ASSERT_EQ(group.chains.size(), C);
        for (std::uint32_t k = 1; k <= C; ++k) {
            const auto& c = group.chains[k - 1];
            EXPECT_EQ(c.plan.chain_number, static_cast<std::int32_t>(k));
            expectSameStream(*c.sampler->rng, telvo::Random(5, static_cast<std::int32_t>(k), c.plan.start_jitter));
            expectSameStream(*c.sampler->secondRng, telvo::Random(5, static_cast<std::int32_t>(C + k), 1.0));
            EXPECT_DOUBLE_EQ(c.sampler->secondRng->start_scale, 2.0);
            EXPECT_DOUBLE_EQ(c.sampler->secondRng->start_shift, 4.0);
            EXPECT_TRUE(c.sampler->simple.empty());
        }
        // Chain 1 always starts undispersed; the others are dispersed.
        EXPECT_DOUBLE_EQ(group.chains[0].sampler->rng->start_scale, 1.0);
        EXPECT_DOUBLE_EQ(group.chains[0].sampler->rng->start_shift, 0.0);
    }
}

}  // namespace

namespace {

std::string groupWarnings(const std::vector<telvo::warning::message>& global,
                          const std::vector<std::vector<telvo::warning::message>>& lists) {
    std::FILE* f = std::tmpfile();
    Application::printGroupWarnings(f, global, {"1", "2", "3"}, lists);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
    return text;
}

TEST(GroupWarnings, GlobalBlockAlwaysAndGroupBlocksOnlyWithMessages) {
    // Only group 2 queued something, and there is no global warning.
    EXPECT_EQ(groupWarnings({}, {{}, {"WARNING: Two.", "Three\nlines"}, {}}),
              "\nWARNING MESSAGES:\n\n"
              "  GLOBAL MESSAGES:\n\n"
              "  No warning messages.\n\n"
              "  GROUP 2 MESSAGES:\n\n"
              "  WARNING: Two.\n"
              "  WARNING: Three\n           lines\n\n");
    EXPECT_EQ(groupWarnings({"WARNING: Global."}, {{}, {}, {}}),
              "\nWARNING MESSAGES:\n\n"
              "  GLOBAL MESSAGES:\n\n"
              "  WARNING: Global.\n\n");
}

}  // namespace
