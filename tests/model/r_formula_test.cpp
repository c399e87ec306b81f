#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/r_formula.hpp"

namespace {

using telvo::model::readRFormula;
using telvo::model::rewriteRFormula;

// The data of the table below: classes lie within schools and the occasions t
// within clusters g only where t is coded apart ("tu"); t itself repeats
// across g, and g and d are crossed.
const std::set<std::string> dataNames = {"y", "x", "w", "z", "g", "t", "tu", "d", "class", "school"};
const std::set<std::pair<std::string, std::string>> nested = {
    {"class", "school"}, {"tu", "g"}, {"g", "g"}, {"t", "t"}};

telvo::model::r_rewrite rewrite(const std::string& text) {
    const auto r = readRFormula(text);
    EXPECT_TRUE(r.recognised) << text;
    return rewriteRFormula(
        r, [](const std::string& name) { return dataNames.count(name) > 0; },
        [](const std::string& inner, const std::string& outer) { return nested.count({inner, outer}) > 0; });
}

// A rewrite is offered only where it is the same model here: R's "*" keeps
// its main effects, ":" is the product, "- 1" and "0 +" drop the intercept,
// and a nesting gives the two identifiers, the lower first.
TEST(RFormula, TheSameModelIsWrittenWithTheClustersItNeeds) {
    const struct {
        const char* written;
        const char* model;
        std::vector<std::string> clusters;
    } cases[] = {
        {"y ~ x + w + (1|school)", "y ~ x w | 1", {"school"}},
        {"y ~ x + w | 1", "y ~ x w | 1", {}},
        {"y ~ x+ w", "y ~ x w", {}},
        {"y ~ x + (1 + x | school)", "y ~ x | x", {"school"}},
        {"y ~ x + (0 + x || school)", "y ~ x | 0 x", {"school"}},
        {"y ~ x + (x - 1 | school)", "y ~ x | 0 x", {"school"}},
        {"y ~ x + (1 || school)", "y ~ x | 1", {"school"}},
        {"y ~ (1|school)", "y ~ 1 | 1", {"school"}},
        {"y ~ x*w + (x | g)", "y ~ x w x*w | x", {"g"}},
        {"y ~ x*w*z + (1|g)", "y ~ x w z x*w x*z w*z x*w*z | 1", {"g"}},
        {"y ~ x:w + x + (1|g)", "y ~ x*w x | 1", {"g"}},
        {"y ~ x - 1 + (1|g)", "y ~ 0 x | 1", {"g"}},
        {"y ~ 0 + x + (1|g)", "y ~ 0 x | 1", {"g"}},
        {"y ~ x + (x:w|g)", "y ~ x | x*w", {"g"}},
        // Three levels: one "|" serves every cluster level, listed lowest first.
        {"y ~ x + (1|school) + (1|class)", "y ~ x | 1", {"class", "school"}},
        {"y ~ x + (x|class) + (1|school)", "y ~ x | x[class]", {"class", "school"}},
        {"y ~ x + (0 + x|class) + (1|school)", "y ~ x | 1[school] x[class]", {"class", "school"}},
        {"y ~ x + (1|g/tu)", "y ~ x | 1", {"tu", "g"}},
        {"y ~ x + (x|g/tu)", "y ~ x | x", {"tu", "g"}},
        // Combinations that one identifier tells apart are its clusters.
        {"y ~ x + (1|g:tu)", "y ~ x | 1", {"tu"}},
        // A parenthesised term without "|" stays a term.
        {"y ~ (x*w)@b1 + (1|g)", "y ~ (x*w)@b1 | 1", {"g"}},
        {"y ~ log(x) + (1|g)", "y ~ log(x) | 1", {"g"}},
        // A control byte is a byte of a name like any other.
        {"y ~ x + \x01" "1 + (1|g)", "y ~ x \x01" "1 | 1", {"g"}},
    };
    for (const auto& c : cases) {
        const auto answer = rewrite(c.written);
        EXPECT_EQ(answer.model, c.model) << c.written;
        EXPECT_EQ(answer.clusters, c.clusters) << c.written;
        EXPECT_EQ(answer.reason, "") << c.written;
    }
}

// Where no model here is the same, nothing is offered and the reason names
// what cannot be written.
TEST(RFormula, NoRewriteWhereNoModelHereIsTheSame) {
    const std::pair<const char*, const char*> cases[] = {
        {"y ~ x + (1|g) + (0 + x|g)",
         "\"(1|g)\" and \"(0 + x|g)\" give the clusters of g\nuncorrelated random effects"},
        {"y ~ x + (x||g)", "\"(x||g)\" asks for uncorrelated random effects"},
        {"y ~ x + (1|g) + (1|d)", "The clusters of g and d are crossed"},
        {"y ~ x + (1|g/t)", "The clusters of \"g:t\" in \"(1|g/t)\", each combination of g and t,\nhave no "
                            "identifier here: the values of t repeat across the clusters of g."},
        {"y ~ x + (1|g:t)", "the values of t repeat across the clusters of g."},
        {"y ~ x + (1|1)", "\"1\" in \"(1|1)\" is not a variable of the data"},
        {"y ~ x + (g|1)", "\"1\" in \"(g|1)\" is not a variable of the data"},
        {"y ~ x + (1|q)", "\"q\" in \"(1|q)\" is not a variable of the data"},
        {"y ~ x + (1|g)*2", "R's term \"(1|g)*2\" has no form here."},
        {"y ~ x + ((x|g)|d)", "R's term \"((x|g)|d)\" has no form here."},
        {"y ~ x + ()", "R's term \"()\" has no form here."},
        {"y ~ x - w + (1|g)", "R's term \"- w\" has no form here."},
    };
    for (const auto& [written, reason] : cases) {
        const auto answer = rewrite(written);
        EXPECT_EQ(answer.model, "") << written;
        EXPECT_NE(answer.reason.find(reason), std::string::npos) << written << "\n" << answer.reason;
    }
}

TEST(RFormula, TheModelCommandsOwnFormsAreNotRecognised) {
    for (const char* text : {"y ~ x w | 1", "y ~ x*w x@b1 | x", "y ~ (x + w)", "y ~ x+w", "y ~ x + (1|g",
                             "y ~ log(x) w", "y ~ x -1", "y ~ x +w", "y ~ x \x01" "1 | 1"})
        EXPECT_FALSE(readRFormula(text).recognised) << text;
}

}  // namespace
