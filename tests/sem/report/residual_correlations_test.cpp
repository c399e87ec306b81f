// The residual-correlation section: one table per level with level lines in
// multilevel runs, pairs estimated by a multivariate block left out (or all
// shown), sorting by the size of the posterior mean, and the
// no-correlation lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chains/summary.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/residual_correlations.hpp"
#include "tests/model/model_list_fixture.hpp"
#include "tests/sem/capture.hpp"

using telvo_test::capture;
using telvo_test::scoped_setting;

namespace {

// Draws of correlations around the given means (two chains of two draws).
telvo::Summary around(const std::vector<double>& means) {
    arma::mat a(means.size(), 2), b(means.size(), 2);
    for (std::size_t i = 0; i < means.size(); ++i) {
        a.row(i) = arma::rowvec{means[i] - 0.01, means[i] + 0.01};
        b.row(i) = arma::rowvec{means[i] - 0.01, means[i] + 0.01};
    }
    return telvo::Summary({a, b}, 2);
}

struct Correlations {
    telvo_test::Fixture f;
    telvo::ModelList list;
    scoped_setting<std::vector<telvo::Summary::column>> cols{telvo::Summary::cols,
                                                             {telvo::Summary::mean, telvo::Summary::sd}};
    explicit Correlations(const std::vector<std::string>& statements, bool twoLevels = true)
        : f(telvo_test::makeFixture(twoLevels)) {
        if (twoLevels) f.add("s2", 0, 0);
        list = telvo_test::parseCommand(f, statements);
    }
    std::string print(const telvo::Summary& s, int levels, std::uint32_t n) {
        return capture([&](FILE* out) { telvo::sem::printCorrelations(out, list, s, levels, n); });
    }
};

std::string row(const std::string& name, const std::string& cells) {
    std::string text = "  " + name;
    text.resize(33, ' ');
    return text + cells + "\n";
}

const std::string kHead = "Correlations                           Mean     StdDev \n" + std::string(32, ' ') + "-" +
                          std::string(22, '-') + "\n\n";
const std::string kFoot = "\n" + std::string(32, ' ') + "-" + std::string(22, '-') + "\n\n\n";
const std::string kHeader = "  Summaries based on 4 iterations using 2 chains.\n\n";

std::string blockNote(const std::string& indent) {
    return indent + "The residual correlations are estimated in the residual blocks:\n" + indent +
           "see \"Covariance Matrix\" under OUTCOME MODEL ESTIMATES.\n";
}

}  // namespace

TEST(ResidualCorrelations, LevelsInOrderWithLevelLines) {
    Correlations c({"y1 ~ x", "y2 ~ x", "y3 ~ x", "s ~ 1", "s2 ~ 1"});
    const auto s = around({-0.4, 0.1, 0.4, 0.2});
    const std::string text = c.print(s, 2, 4);
    EXPECT_EQ(text, kHeader + "\n   Level-1:\n\n" + kHead + row("y1, y2", "    -0.400      0.012 ") +
                        row("y1, y3", "     0.100      0.012 ") + row("y2, y3", "     0.400      0.012 ") + kFoot +
                        "\n   Level-2:\n\n" + kHead + row("s, s2", "     0.200      0.012 ") + kFoot);

    // Sorted by absolute mean, largest first, ties in their order.
    scoped_setting<bool> sorted(telvo::sem::Mcmc::sort_rcorrs, true);
    const std::string bySize = c.print(s, 2, 4);
    const std::string level1 = row("y1, y2", "    -0.400      0.012 ") + row("y2, y3", "     0.400      0.012 ") +
                               row("y1, y3", "     0.100      0.012 ");
    EXPECT_NE(bySize.find(kHead + level1 + kFoot), std::string::npos) << bySize;
}

TEST(ResidualCorrelations, PairsOfABlockAreLeftOut) {
    // Single-level data: one table without a level line. A block of all
    // three outcomes estimates every pair.
    Correlations all({"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2", "y1 <-> y3", "y2 <-> y3"}, false);
    const auto s = around({0.3, 0.2, 0.1});
    // Every correlation is the block's own estimate: the section says where
    // it is printed instead of saying there is none.
    EXPECT_EQ(all.print(s, 1, 3), blockNote("  ") + "\n\n");
    {
        scoped_setting<bool> every(telvo::sem::Mcmc::print_all_rcorrs, true);
        EXPECT_EQ(all.print(s, 1, 3), kHeader + "\n" + kHead + row("y1, y2", "     0.300      0.012 ") +
                                          row("y1, y3", "     0.200      0.012 ") +
                                          row("y2, y3", "     0.100      0.012 ") + kFoot);
        EXPECT_EQ(all.print(s, 1, 0), "  No residual correlations.\n\n\n");
    }

    // One modelled pair is left out of its level's table.
    Correlations one({"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2"}, false);
    EXPECT_EQ(one.print(s, 1, 3), kHeader + "\n" + kHead + row("y1, y3", "     0.200      0.012 ") +
                                      row("y2, y3", "     0.100      0.012 ") + kFoot);

    // A level whose pairs are all modelled points to the block; the other level
    // its table; a level without pairs shows nothing.
    Correlations mixed({"y1 ~ x", "y2 ~ x", "y1 <-> y2", "s ~ 1", "s2 ~ 1"});
    const auto two = around({0.3, 0.2});
    EXPECT_EQ(mixed.print(two, 2, 2), kHeader + "\n   Level-1:\n\n" + blockNote("   ") + "\n\n" + "\n   Level-2:\n\n" +
                                          kHead + row("s, s2", "     0.200      0.012 ") + kFoot);
    Correlations single({"y1 ~ x", "y2 ~ x"});
    const auto onePair = around({0.3});
    EXPECT_EQ(single.print(onePair, 3, 1),
              kHeader + "\n   Level-2:\n\n" + kHead + row("y1, y2", "     0.300      0.012 ") + kFoot);
}
