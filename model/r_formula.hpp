#pragma once
// Recognition of the regression forms of R's mixed-model formulas, which a
// user coming from them writes first: predictors joined by "+"
// ("y ~ x + w | 1") and random-effect groups in parentheses
// ("y ~ x + w + (1 + x | school)"). The grammar refuses them with the same
// model written in the MODEL command's own form.

#include <string>
#include <vector>

namespace telvo::model {

struct r_formula {
    bool recognised = false;
    // The regression in the MODEL command's form: the predictors separated by
    // blanks, the random effects of every group after one "|".
    std::string rewritten;
    // The variables after the "|" of the groups, in order, each once.
    std::vector<std::string> clusters;
};

// Reads the regression text (outcome, "~", right side). It is recognised when
// its right side holds a "+" standing alone between terms or a parenthesised
// group with a "|" in it; any other text is not.
r_formula readRFormula(const std::string& regression);

}  // namespace telvo::model
