#pragma once
// Recognition of the regression forms of R's mixed-model formulas, which a
// user coming from them writes first: predictors joined by "+"
// ("y ~ x + w | 1"), random-effect groups in parentheses
// ("y ~ x + w + (1 + x | school)"), R's other operators ("y ~ x - 1") and the
// arguments of a pasted call (", family = binomial"). The grammar refuses
// them, with the same model written in the MODEL command's own form where
// there is one, and with what cannot be written where there is none.

#include <functional>
#include <string>
#include <vector>

namespace telvo::model {

// One parenthesised random-effect group, "(effects | cluster)".
struct r_group {
    std::string text;  // as written, parentheses included
    // R's group holds a random intercept unless "0" or "-1" drops it.
    bool intercept = true;
    std::vector<std::string> slopes;  // the other effects, in the MODEL command's form
    bool uncorrelated = false;        // written with "||"
    // The cluster levels the group stands for, highest first, each the names
    // whose combinations form its clusters: "g" is {{g}}, "g:t" {{g, t}} and
    // the nesting "g/t" {{g}, {g, t}}, as R reads it, (1|g) + (1|g:t).
    std::vector<std::vector<std::string>> levels;
};

struct r_formula {
    bool recognised = false;
    // Recognised by none of "+" and the groups but by R's rarer signs
    // ("- 1", "%in%", "x:z", I(), offset(), factor(), arguments after a
    // comma), which a statement of the MODEL command does not hold where they
    // stand: its ranges of names are expanded first, and a "x:z" of it is R's
    // only where it is no range of names.
    bool rarerSigns = false;
    // The names on either side of a ":" that stands between two names.
    std::vector<std::string> colonNames;
    // Where calls of R's I(), offset() or factor() alone mark the formula,
    // the names of those functions: it is R's where one of them is no name
    // of the input (a variable or a definition).
    std::vector<std::string> calls;
    std::string outcome;
    // The fixed part in the MODEL command's form, R's terms of lower order
    // first: R's a*b is written out as a b a*b, a:b as a*b, (a+b)^2 as
    // a b a*b, a/b as a a*b, a term written twice once, and "- 1" or "0 +" as
    // a leading "0".
    std::vector<std::string> fixed;
    // The first R product ("*") as written, for the note on "*".
    std::string product;
    // The first R power ("^") or nesting ("/") as written, which reads here
    // as a computed term.
    std::string computed;
    // The terms after a "|" that stands outside parentheses.
    std::vector<std::string> random;
    std::vector<r_group> groups;
    // The variables of R's factor() among the predictors, which are nominal
    // predictors here.
    std::vector<std::string> factors;
    // R's family argument after the formula ("binomial", "gaussian") and the
    // link of a binomial one ("logit" unless written "probit").
    std::string family;
    std::string link;
    // An R term that has no form here (empty when every term has one).
    std::string unwritable;
    // An argument after the formula that has no form here.
    std::string argument;
};

// Reads the regression text (outcome, "~", right side). It is recognised when
// its right side holds a "+" standing alone between terms or a parenthesised
// group with a "|" in it, or one of R's rarer signs (see rarerSigns); any
// other text is not. Arguments after a comma outside parentheses (R's ", family =
// binomial", ", data = d") are read apart from the formula. The right side is read with
// R's operators (+ - * : / ^ %in%, parentheses, I() and offset()); every
// other byte belongs to a name, so no byte has a meaning of its own to the
// reader.
r_formula readRFormula(const std::string& regression);

// The answer to a recognised formula: the same model in the MODEL command's
// form with the cluster identifiers it needs (lowest level first, as the
// CLUSTERID command lists them), or, where no model here is the same, the
// lines that say what cannot be written.
struct r_rewrite {
    std::string model;  // empty when no model here is the same
    std::vector<std::string> clusters;
    // The variables the model has as ordinal (a binomial outcome) and as
    // nominal (R's factor() predictors).
    std::vector<std::string> ordinal;
    std::vector<std::string> nominal;
    std::string reason;
};

// The names as a phrase: "a", "a and b", "a, b and c".
std::string nameList(const std::vector<std::string>& names);

// isVariable(name) tells whether a name is a variable of the data;
// within(inner, outer) whether every cluster of inner lies inside one cluster
// of outer (both variables of the data).
r_rewrite rewriteRFormula(const r_formula& formula, const std::function<bool(const std::string&)>& isVariable,
                          const std::function<bool(const std::string&, const std::string&)>& within);

}  // namespace telvo::model
