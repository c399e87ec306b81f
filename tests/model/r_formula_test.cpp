#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/r_formula.hpp"

namespace {

using telvo::model::readRFormula;

// The forms of R's mixed-model formulas are recognised and rewritten in the
// MODEL command's form; every other text is left to the grammar.
TEST(RFormula, RecognisedFormsAndTheirRewriting) {
    const struct {
        const char* written;
        const char* rewritten;
        std::vector<std::string> clusters;
    } cases[] = {
        {"y ~ x + w + (1|school)", "y ~ x w | 1", {"school"}},
        {"y ~ x + w | 1", "y ~ x w | 1", {}},
        {"y ~ x+ w", "y ~ x w", {}},
        {"y ~ x + (1 + x | school)", "y ~ x | x", {"school"}},
        {"y ~ x + (0 + x || school)", "y ~ x | 0 x", {"school"}},
        {"y ~ x + (x - 1 | school)", "y ~ x | x 0", {"school"}},
        {"y ~ (1|school)", "y ~ 1 | 1", {"school"}},
        // Three levels: one "|" serves every cluster level.
        {"y ~ x + (1|class) + (1|school)", "y ~ x | 1", {"class", "school"}},
        // A parenthesised term without "|" stays a term.
        {"y ~ (x*w)@b1 + (1|g)", "y ~ (x*w)@b1 | 1", {"g"}},
    };
    for (const auto& c : cases) {
        const auto r = readRFormula(c.written);
        EXPECT_TRUE(r.recognised) << c.written;
        EXPECT_EQ(r.rewritten, c.rewritten) << c.written;
        EXPECT_EQ(r.clusters, c.clusters) << c.written;
    }
}

TEST(RFormula, TheModelCommandsOwnFormsAreNotRecognised) {
    for (const char* text : {"y ~ x w | 1", "y ~ x*w x@b1 | x", "y ~ (x + w)", "y ~ x+w", "y ~ x + (1|g",
                             "y ~ log(x) w", "y ~ x -1", "y ~ x +w"})
        EXPECT_FALSE(readRFormula(text).recognised) << text;
}

}  // namespace
