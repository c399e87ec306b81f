#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/error.hpp"
#include "model/model.hpp"
#include "model/model_grammar.hpp"
#include "model/r_formula.hpp"
#include "tests/model/model_list_fixture.hpp"

namespace {

using telvo::model::readRFormula;
using telvo::model::rewriteRFormula;

// The data of the table below: classes lie within schools and the occasions t
// within clusters g only where t is coded apart ("tu"); t itself repeats
// across g, and g and d are crossed.
const std::set<std::string> dataNames = {"y", "x", "w", "z", "b", "k", "g", "t", "tu", "d", "class", "school", "room"};
const std::set<std::pair<std::string, std::string>> nested = {
    {"class", "school"}, {"tu", "g"}, {"g", "g"}, {"t", "t"}, {"room", "class"}, {"room", "school"}};

telvo::model::r_rewrite rewrite(const std::string& text) {
    const auto r = readRFormula(text);
    EXPECT_TRUE(r.recognised) << text;
    return rewriteRFormula(
        r, [](const std::string& name) { return dataNames.count(name) > 0; },
        [](const std::string& inner, const std::string& outer) { return nested.count({inner, outer}) > 0; });
}

// Whether a text is one parenthesis around all of it.
bool wrapped(const std::string& text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    int depth = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return false;
    }
    return true;
}

// The factors of a term: its pieces between products (R's ":" or this
// language's "*") outside parentheses, each unwrapped and split again.
void factorsOf(std::string text, std::vector<std::string>& factors) {
    while (wrapped(text)) text = text.substr(1, text.size() - 2);
    std::vector<std::string> pieces(1);
    int depth = 0;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (depth == 0 && (c == ':' || c == '*'))
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    if (pieces.size() == 1) {
        factors.push_back(text);
        return;
    }
    for (const std::string& p : pieces) factorsOf(p, factors);
}

// A term as the set of its factors: R's "x:z" and "I(x * z)", and this
// language's "x*z" and "z*x", are all x.z; R's "(Intercept)" and this
// language's constant are "1"; an offset is marked as one.
std::string canonical(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    if (text == "(Intercept)" || text == "Intercept") return "1";
    // R's I() inside an expression is a parenthesis.
    for (std::size_t at = text.find("I("); at != std::string::npos; at = text.find("I(", at))
        if (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1])))
            text.erase(at, 1);
        else
            ++at;
    std::string key;
    if (text.rfind("offset(", 0) == 0) {
        key = "offset:";
        text = text.substr(6);
    }
    std::vector<std::string> factors;
    factorsOf(text, factors);
    std::sort(factors.begin(), factors.end());
    for (std::size_t i = 0; i < factors.size(); ++i) key += (i == 0 ? "" : ".") + factors[i];
    return key;
}

using level_terms = std::map<std::string, std::set<std::string>>;

// The fixed terms and the random terms of each cluster level of a model read
// by the MODEL command's reader, as sets of factors.
void termsOf(const telvo::Model& m, std::set<std::string>& fixed, level_terms& random) {
    for (const auto& t : m.fixed) {
        const std::string name = canonical(t.nameNoModifier());
        fixed.insert(!t.param.isEstimated && t.param.fixedValue == 1.0 && name != "1" ? "offset:" + name : name);
    }
    for (const auto& c : m.fixedCompute) {
        const std::string name = canonical(c.expression);
        fixed.insert(!c.param.isEstimated && c.param.fixedValue == 1.0 ? "offset:" + name : name);
    }
    for (const auto& id : m.identifiers) random[id->name];
    for (const auto& t : m.random)
        for (auto& [id, terms] : random)
            if (!t.modifier.var || t.modifier.var->name == id) terms.insert(canonical(t.nameNoModifier()));
    for (const auto& c : m.randomCompute)
        for (auto& [id, terms] : random) terms.insert(canonical(c.expression));
}

// Data with y, x, z, w, the 0/1 variable b, k of three categories and a name
// holding a control byte observed at the lowest level, and the identifiers,
// lowest level first; b and k are continuous unless the ORDINAL or NOMINAL
// command names them.
telvo_test::Fixture dataWith(const std::vector<std::string>& clusters, const std::vector<std::string>& ordinal = {},
                             const std::vector<std::string>& nominal = {}) {
    telvo_test::Fixture f;
    const unsigned levels = static_cast<unsigned>(clusters.size());
    f.add("1", 0, 5);
    for (const char* name : {"y", "x", "z", "w", "\x01" "1"}) f.add(name, levels, 0);
    const auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const std::string name : {"b", "k"}) {
        const auto v = f.add(name, levels, listed(ordinal, name) ? 1 : listed(nominal, name) ? 4 : 0);
        v->categories = name == "b" ? std::vector<double>{0.0, 1.0} : std::vector<double>{1.0, 2.0, 3.0};
    }
    for (unsigned i = 0; i < levels; ++i) f.add(clusters[i], levels - 1 - i, 18);
    if (levels > 0) f.list.update_id();
    return f;
}

// The identifier of R's grouping: "g", or of "tu:g" the one name that lies
// within the clusters of the others.
std::string identifierOf(const std::string& grouping) {
    std::vector<std::string> names(1);
    for (const char c : grouping) {
        if (c == ':')
            names.emplace_back();
        else
            names.back() += c;
    }
    for (const std::string& name : names) {
        bool inside = true;
        for (const std::string& other : names)
            if (other != name && nested.count({name, other}) == 0) inside = false;
        if (inside) return name;
    }
    return grouping;
}

// The refusal of the MODEL command's reader of an offer pasted on data with
// the identifiers it needs (an offer that names none keeps the CLUSTERID
// given, here g), or the empty text.
std::string refusalOf(const telvo::model::r_rewrite& answer, telvo::ModelList* read = nullptr) {
    telvo_test::Fixture data = dataWith(answer.clusters.empty() ? std::vector<std::string>{"g"} : answer.clusters);
    try {
        telvo::ModelList list = telvo_test::parseCommand(data, {answer.model});
        if (read) *read = list;
    } catch (const telvo::error& e) {
        return e.msg;
    }
    return "";
}

// A rewrite is offered only where it is the same model here: R's "*" keeps
// its main effects, ":" is the product, "- 1" and "0 +" drop the intercept,
// and a nesting gives the two identifiers, the lower first. Each offer is
// read by the MODEL command's reader.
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
        {"y ~ x:w + x + (1|g)", "y ~ x x*w | 1", {"g"}},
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
        EXPECT_EQ(refusalOf(answer), "") << c.written << " offered as " << answer.model;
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
    };
    for (const auto& [written, reason] : cases) {
        const auto answer = rewrite(written);
        EXPECT_EQ(answer.model, "") << written;
        EXPECT_NE(answer.reason.find(reason), std::string::npos) << written << "\n" << answer.reason;
    }
}

TEST(RFormula, TheModelCommandsOwnFormsAreNotRecognised) {
    for (const char* text : {"y ~ x w | 1", "y ~ x*w x@b1 | x", "y ~ (x + w)", "y ~ x+w", "y ~ x + (1|g",
                             "y ~ log(x) w", "y ~ x*z-x", "y ~ x -x", "y ~ x%0.5 w", "y ~ x +w",
                             "y ~ x \x01" "1 | 1",
                             // A sign that ends a value or a start belongs to the text after the mark.
                             "y ~ x@1e+ z", "y ~ x@2- z", "y ~ x%1e- z", "y ~ x%0.5+ z", "y ~ x@2abc+ z | 1",
                             "y ~ x z x*z@1e-", "y ~ x@b1%0.5- z"})
        EXPECT_FALSE(readRFormula(text).recognised) << text;
    // R's own signs stay recognised beside a decorated term.
    for (const char* text : {"y ~ x@1 + z", "y ~ x%0.5 + z - 1", "y ~ x %in% z"})
        EXPECT_TRUE(readRFormula(text).recognised) << text;
}

// Every offer, pasted, is read by the MODEL command's reader into R's own
// terms. The table holds R's terms() expansion of each formula: the fixed
// terms and, for each random-effect group, the terms before its "|".
TEST(RFormula, TheOfferReadsAsRsTerms) {
    const struct {
        const char* written;
        std::vector<std::string> fixed;
        std::vector<std::pair<std::string, std::vector<std::string>>> random;
    } cases[] = {
        {"y ~ (x+z)^2 + (1|g)",
         {"(Intercept)", "x", "z", "x:z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x/z + (1|g)",
         {"(Intercept)", "x", "x:z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x^2 + z + (1|g)",
         {"(Intercept)", "x", "z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x*z + (1|g)",
         {"(Intercept)", "x", "z", "x:z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x + I(x^2) + (1|g)",
         {"(Intercept)", "x", "I(x^2)"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x %in% z + (1|g)",
         {"(Intercept)", "x:z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x + (x) + (1|g)",
         {"(Intercept)", "x"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x*z + z:x + (1|g)",
         {"(Intercept)", "x", "z", "x:z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x + offset(z) + (1|g)",
         {"(Intercept)", "x", "offset(z)"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ (x+z+w)^2 + (1|g)",
         {"(Intercept)", "x", "z", "w", "x:z", "x:w", "z:w"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ (x+z)^3 + (1|g)",
         {"(Intercept)", "x", "z", "x:z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x*z - x + (1|g)",
         {"(Intercept)", "z", "x:z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ (x+z)/w + (1|g)",
         {"(Intercept)", "x", "z", "x:z:w"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x/(z+w) + (1|g)",
         {"(Intercept)", "x", "x:z", "x:w"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x*z*w - x:z:w + (1|g)",
         {"(Intercept)", "x", "z", "w", "x:z", "x:w", "z:w"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ log(x) + exp(z):w + (1|g)",
         {"(Intercept)", "log(x)", "exp(z):w"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ (x+z)^2 - 1 + (1|g)",
         {"x", "z", "x:z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ -1 + x + (1|g)",
         {"x"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ I(x + z) + I(x^2):w + (1|g)",
         {"(Intercept)", "I(x + z)", "I(x^2):w"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x*(z+w) + (1|g)",
         {"(Intercept)", "x", "z", "w", "x:z", "x:w"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x - (x) + z + (1|g)",
         {"(Intercept)", "z"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x + I(-x) + I(2*x^2) + (1|g)",
         {"(Intercept)", "x", "I(-x)", "I(2 * x^2)"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x + offset(log(w)) + (1|g)",
         {"(Intercept)", "x", "offset(log(w))"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x + 0 + (1|g)",
         {"x"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x:z:x + x %in% (z + w) + (1|g)",
         {"(Intercept)", "x:z", "x:z:w"},
         {{"g", {"(Intercept)"}}}},
        {"y ~ x + (x*z|g)",
         {"(Intercept)", "x"},
         {{"g", {"(Intercept)", "x", "z", "x:z"}}}},
        {"y ~ x + (x^2 + I(z^2) | g)",
         {"(Intercept)", "x"},
         {{"g", {"(Intercept)", "x", "I(z^2)"}}}},
        {"y ~ x + (0 + x:z | g)",
         {"(Intercept)", "x"},
         {{"g", {"x:z"}}}},
        {"y ~ (x + z | g)",
         {"(Intercept)"},
         {{"g", {"(Intercept)", "x", "z"}}}},
        {"y ~ x + (x|class) + (1|school)",
         {"(Intercept)", "x"},
         {{"class", {"(Intercept)", "x"}}, {"school", {"(Intercept)"}}}},
        {"y ~ x + (0 + x|class) + (1|school)",
         {"(Intercept)", "x"},
         {{"class", {"x"}}, {"school", {"(Intercept)"}}}},
        {"y ~ x + (x:z|class) + (x:z|school)",
         {"(Intercept)", "x"},
         {{"class", {"(Intercept)", "x:z"}}, {"school", {"(Intercept)", "x:z"}}}},
        {"y ~ x*z + (x*z|class) + (1 + x + z + x:z|school)",
         {"(Intercept)", "x", "z", "x:z"},
         {{"class", {"(Intercept)", "x", "z", "x:z"}}, {"school", {"(Intercept)", "x", "z", "x:z"}}}},
        {"y ~ I(I(x + z)*w) + sqrt(abs(I(x^2 - 1))) + (1|g)",
         {"(Intercept)", "I(I(x + z) * w)", "sqrt(abs(I(x^2 - 1)))"},
         {{"g", {"(Intercept)"}}}},
        // The formulas of the end-to-end cases.
        {"y ~ x*w + (x | g)",
         {"(Intercept)", "x", "w", "x:w"},
         {{"g", {"(Intercept)", "x"}}}},
        {"y ~ x + w + (1|school)",
         {"(Intercept)", "x", "w"},
         {{"school", {"(Intercept)"}}}},
        {"y ~ x + w + (1 + x | school)",
         {"(Intercept)", "x", "w"},
         {{"school", {"(Intercept)", "x"}}}},
        {"y ~ x + (1 | g/tu)",
         {"(Intercept)", "x"},
         {{"tu:g", {"(Intercept)"}}, {"g", {"(Intercept)"}}}},
        {"y ~ x + (x|g/tu)",
         {"(Intercept)", "x"},
         {{"tu:g", {"(Intercept)", "x"}}, {"g", {"(Intercept)", "x"}}}},
    };
    for (const auto& c : cases) {
        const auto answer = rewrite(c.written);
        ASSERT_NE(answer.model, "") << c.written << "\n" << answer.reason;
        telvo::ModelList list;
        const std::string refusal = refusalOf(answer, &list);
        if (!refusal.empty() || list.models.empty()) {
            ADD_FAILURE() << c.written << " is offered as " << answer.model << ", which is refused:\n" << refusal;
            continue;
        }
        std::set<std::string> fixed;
        level_terms random;
        termsOf(list.models.front(), fixed, random);
        std::set<std::string> rFixed;
        for (const std::string& t : c.fixed) rFixed.insert(canonical(t));
        level_terms rRandom;
        for (const auto& [grouping, terms] : c.random)
            for (const std::string& t : terms) rRandom[identifierOf(grouping)].insert(canonical(t));
        EXPECT_EQ(fixed, rFixed) << c.written << " offered as " << answer.model;
        EXPECT_EQ(random, rRandom) << c.written << " offered as " << answer.model;
    }
}

// Where R's term has no form here, or the model is none here, nothing is
// offered and the reason names it.
TEST(RFormula, NoOfferForWhatHasNoFormHere) {
    const std::pair<const char*, const char*> cases[] = {
        // R's own functions computed from the data (orthogonal polynomials,
        // splines, standardised or factor codes) and R's "." for every other
        // column.
        {"y ~ poly(x, 2) + (1|g)", "R's term \"poly(x, 2)\" has no form here."},
        {"y ~ x + ns(z, 3) + (1|g)", "R's term \"ns(z, 3)\" has no form here."},
        {"y ~ scale(x) + (1|g)", "R's term \"scale(x)\" has no form here."},
        {"y ~ factor(x):z + (1|g)", "R's term \"factor(x):z\" has no form here."},
        {"y ~ x + (factor(x)|g)", "R's term \"factor(x)\" has no form here."},
        {"y ~ . + (1|g)", "R's term \".\" has no form here."},
        {"y ~ log(x, 2) + (1|g)", "R's term \"log(x, 2)\" has no form here."},
        // Arithmetic that R's I() reads otherwise than this language.
        {"y ~ I(x > 0) + (1|g)", "R's term \"I(x > 0)\" has no form here."},
        {"y ~ I(x*pi) + (1|g)", "R's term \"I(x*pi)\" has no form here."},
        {"y ~ x^z + (1|g)", "R's term \"x^z\" has no form here."},
        {"y ~ (x+z)^1.5 + (1|g)", "R's term \"(x+z)^1.5\" has no form here."},
        {"y ~ x + offset(z):w + (1|g)", "R's term \"offset(z):w\" has no form here."},
        {"y ~ x + (offset(z)|g)", "R's term \"z@1\" has no form here."},
        {"y ~ x + 2 + (1|g)", "R's term \"2\" has no form here."},
        {"y ~ x + * z", "R's term \"*\" has no form here."},
        {"y ~ x + z -", "R's term \"-\" has no form here."},
        // Arguments of R's call after the formula.
        {"y ~ x + (1|g), family = poisson", "R's argument \"family = poisson\" has no form here."},
        {"y ~ x + (1|g), data = d, weights = w", "R's argument \"weights = w\" has no form here."},
        {"x + w ~ z + (1|g), family = binomial",
         "R's binomial outcome \"x + w\" has no form here: a binary outcome here is a\nvariable of the data."},
        // Outcomes.
        {"~ x + (1|g)", "The formula names no outcome before \"~\"."},
        {"cbind(y, w) ~ x + (1|g)", "R's outcome \"cbind(y, w)\" has no form here."},
        {"var(y) ~ x + (1|g)",
         "\"var(y)\" is a variance model here, whose random effects are not written\n"
         "after its predictors but with the LATENT command."},
        // A computed random slope at some levels only, and four levels.
        {"y ~ x + (1 + x:z|class) + (1|school)",
         "The random effect of \"x*z\" varies over the clusters of class only;\n"
         "here the random effects of a computed term cannot be limited to\nsome cluster levels."},
        {"y ~ x + (1|room) + (1|class) + (1|school)",
         "The random effects vary over the clusters of room, class and school,\n"
         "4 levels with the observations; here a model has at most three levels."},
    };
    for (const auto& [written, reason] : cases) {
        const auto answer = rewrite(written);
        EXPECT_EQ(answer.model, "") << written;
        EXPECT_EQ(answer.reason, reason) << written;
    }

    // A power with more terms than a model holds, and parentheses or signs
    // nested deeper than any formula needs, are refused as they are read,
    // without writing them out.
    std::string sum = "x0";
    for (int i = 1; i < 30; ++i) sum += " + x" + std::to_string(i);
    EXPECT_EQ(rewrite("y ~ (" + sum + ")^20 + (1|g)").reason, "R's term \"(" + sum + ")^20\" has no form here.");
    const std::string deep = std::string(5000, '(') + "x" + std::string(5000, ')');
    EXPECT_EQ(rewrite("y ~ z + " + deep + " + (1|g)").model, "");
    std::string signs;
    for (int i = 0; i < 5000; ++i) signs += "- ";
    EXPECT_EQ(rewrite("y ~ z + " + signs + "x + (1|g)").model, "");
}

// The notes of the refusal name the first R product and the first R power or
// nesting as written.
TEST(RFormula, ProductAndComputedTermsAsWritten) {
    const struct {
        const char* written;
        const char* product;
        const char* computed;
    } cases[] = {
        {"y ~ x * w + (1|g)", "x * w", ""},
        {"y ~ (x + z)*w + x/z + (1|g)", "(x + z)*w", "x/z"},
        {"y ~ (x+z)^2 + (1|g)", "", "(x+z)^2"},
        {"y ~ x + I(x^2) + I(x*z) + (1|g)", "", ""},
    };
    for (const auto& c : cases) {
        const auto r = readRFormula(c.written);
        EXPECT_EQ(r.product, c.product) << c.written;
        EXPECT_EQ(r.computed, c.computed) << c.written;
    }
}

// The message of the R-formula check of the MODEL command for one statement,
// on data with the identifiers given and the ORDINAL and NOMINAL commands
// given; the empty text where the statement passes. An offer is read with
// the variables of the commands it comes with.
std::string messageFor(const std::string& statement, const std::vector<std::string>& given,
                       const std::vector<std::string>& ordinal = {}, const std::vector<std::string>& nominal = {}) {
    telvo_test::Fixture data = dataWith(given, ordinal, nominal);
    const std::vector<telvo::block::one_model> statements{{statement, "model"}};
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    try {
        telvo::sem::refuseRFormulas(
            statements, data.list, [](const std::string& name) { return dataNames.count(name) > 0; },
            [](const std::string& inner, const std::string& outer) { return nested.count({inner, outer}) > 0; },
            [&](const std::vector<std::string>& clusters, const std::vector<std::string>& o,
                const std::vector<std::string>& n) {
                return dataWith(clusters, joined(ordinal, o), joined(nominal, n)).list;
            });
    } catch (const telvo::error& e) {
        return e.msg;
    }
    return "";
}

// The offered statement of a message and the commands it comes with, as
// printed to be pasted.
struct printed_offer {
    std::string model;
    std::vector<std::string> commands;
};

printed_offer offerIn(const std::string& message) {
    std::vector<std::string> lines(1);
    for (const char c : message) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    for (std::string& line : lines) line.erase(0, line.find_first_not_of(' '));
    printed_offer offer;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string opening = "The same model is written:";
        const std::string& line = lines[i];
        if (line.size() < opening.size() || line.compare(line.size() - opening.size(), opening.size(), opening) != 0)
            continue;
        offer.model = lines[i + 1];
        if (i + 2 < lines.size() && lines[i + 2].rfind("with the command", 0) == 0)
            for (std::size_t k = i + 3; k < lines.size() && lines[k].find(": ") != std::string::npos &&
                                        lines[k].back() == ';' && std::isupper(static_cast<unsigned char>(lines[k][0]));
                 ++k)
                offer.commands.push_back(lines[k]);
    }
    return offer;
}

// The names a pasted command lists.
std::vector<std::string> listedBy(const std::string& command) {
    std::vector<std::string> names;
    std::string name;
    for (const char c : command.substr(command.find(':') + 1) + " ") {
        if (c == ' ' || c == ';') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

// A blank separates terms here: a name and a parenthesis after a blank are two
// terms unless the name is a function R's formulas call, and a term that has
// no form is named as written.
TEST(RFormula, BlanksSeparateTheTermsWrittenSideBySide) {
    const struct {
        const char* written;
        std::vector<std::string> fixed;
    } offers[] = {
        {"y ~ x (x+z)^2 I(z)", {"x", "z", "x*z"}},
        {"y ~ x (x+z) I(z)", {"x", "z"}},
        {"y ~ x + log (z) + I(w)", {"x", "log(z)", "w"}},
        {"y ~ x I (z)", {"x", "z"}},
    };
    for (const auto& c : offers) EXPECT_EQ(readRFormula(c.written).fixed, c.fixed) << c.written;
    EXPECT_EQ(readRFormula("y ~ x (x+z)^2 I(z)").computed, "(x+z)^2");
    EXPECT_EQ(rewrite("y ~ x (x+z) poly(z,2) I(z)").reason, "R's term \"poly(z,2)\" has no form here.");
    EXPECT_EQ(rewrite("y ~ x (x+z)^2 offset(z):w").reason, "R's term \"offset(z):w\" has no form here.");
}

// Every offer, pasted with the commands printed with it into an input with
// the commands given, is read by the MODEL command's reader into R's model:
// R's fixed terms, no random effects where R's formula has none (a statement
// without "|" has a random intercept under CLUSTERID), R's factor() as a
// nominal predictor and R's binomial family as its link. Formulas without a
// "+" or a group are recognised by R's other signs.
TEST(RFormula, EachOfferPastedWithItsCommandsIsRsModel) {
    using telvo::model::identity;
    using telvo::model::logit;
    using telvo::model::probit;
    const struct {
        const char* written;
        std::vector<std::string> given;
        std::vector<std::string> ordinal;
        const char* model;
        std::vector<std::string> commands;
        std::vector<std::string> fixed;
        std::vector<std::pair<std::string, std::vector<std::string>>> random;
        telvo::model::link link;
    } cases[] = {
        // Without random effects under CLUSTERID.
        {"y ~ x + z", {"g"}, {}, "y ~ x z | 0;", {}, {"(Intercept)", "x", "z"}, {}, identity},
        {"y ~ x + z + w", {"class", "school"}, {}, "y ~ x z w | 0;", {}, {"(Intercept)", "x", "z", "w"}, {}, identity},
        {"y ~ x + (0|g)", {"g"}, {}, "y ~ x | 0;", {}, {"(Intercept)", "x"}, {}, identity},
        {"y ~ x + z", {}, {}, "y ~ x z;", {}, {"(Intercept)", "x", "z"}, {}, identity},
        // Under the identifiers of another CLUSTERID command.
        {"y ~ x + x + (1|g)", {"d"}, {}, "y ~ x | 1;", {"CLUSTERID: g;"}, {"(Intercept)", "x"},
         {{"g", {"(Intercept)"}}}, identity},
        {"y ~ x + (x|class)", {"school"}, {}, "y ~ x | x;", {"CLUSTERID: class;"}, {"(Intercept)", "x"},
         {{"class", {"(Intercept)", "x"}}}, identity},
        // R's signs other than "+".
        {"y ~ x - 1", {"g"}, {}, "y ~ 0 x;", {}, {"x"}, {}, identity},
        {"y ~ x -1", {}, {}, "y ~ 0 x;", {}, {"x"}, {}, identity},
        {"y ~ x*z - x", {"g"}, {}, "y ~ z x*z | 0;", {}, {"(Intercept)", "z", "x:z"}, {}, identity},
        {"y ~ x %in% z", {"g"}, {}, "y ~ x*z | 0;", {}, {"(Intercept)", "x:z"}, {}, identity},
        {"y ~ x:z | 1", {"g"}, {}, "y ~ x*z | 1;", {}, {"(Intercept)", "x:z"}, {{"g", {"(Intercept)"}}}, identity},
        {"y ~ x+offset(z)", {}, {}, "y ~ x z@1;", {}, {"(Intercept)", "x", "offset(z)"}, {}, identity},
        {"y ~ I(x^2)", {"g"}, {}, "y ~ x^2 | 0;", {}, {"(Intercept)", "I(x^2)"}, {}, identity},
        {"y ~ (x+z)^2 -1", {"g"}, {}, "y ~ 0 x z x*z;", {}, {"x", "z", "x:z"}, {}, identity},
        // Terms side by side, separated by blanks as here.
        {"y ~ x (x+z)^2 I(z)", {}, {}, "y ~ x z x*z;", {}, {"(Intercept)", "x", "z", "x:z"}, {}, identity},
        // R's factor() and binomial family.
        {"y ~ factor(k) + x", {}, {}, "y ~ k x;", {"NOMINAL: k;"}, {"(Intercept)", "factor(k)", "x"}, {}, identity},
        {"b ~ x + factor(k) + (1|g), family = binomial", {"g"}, {}, "logit(b) ~ x k | 1;",
         {"ORDINAL: b;", "NOMINAL: k;"}, {"(Intercept)", "x", "factor(k)"}, {{"g", {"(Intercept)"}}}, logit},
        {"b ~ factor(k) + (1|g), family = binomial(link = \"probit\"), data = d", {"g"}, {"b"}, "b ~ k | 1;",
         {"NOMINAL: k;"}, {"(Intercept)", "factor(k)"}, {{"g", {"(Intercept)"}}}, probit},
        {"y ~ x + (1|g), family = gaussian", {"g"}, {}, "y ~ x | 1;", {}, {"(Intercept)", "x"},
         {{"g", {"(Intercept)"}}}, identity},
    };
    for (const auto& c : cases) {
        const std::string message = messageFor(c.written, c.given, c.ordinal);
        const printed_offer offer = offerIn(message);
        EXPECT_EQ(offer.model, c.model) << c.written << "\n" << message;
        EXPECT_EQ(offer.commands, c.commands) << c.written << "\n" << message;
        if (offer.model.empty()) continue;

        // The input with the commands pasted.
        std::vector<std::string> clusters = c.given;
        std::vector<std::string> ordinal = c.ordinal;
        std::vector<std::string> nominal;
        for (const std::string& command : offer.commands) {
            const std::vector<std::string> names = listedBy(command);
            if (command.rfind("CLUSTERID:", 0) == 0) clusters = names;
            if (command.rfind("ORDINAL:", 0) == 0) ordinal.insert(ordinal.end(), names.begin(), names.end());
            if (command.rfind("NOMINAL:", 0) == 0) nominal.insert(nominal.end(), names.begin(), names.end());
        }
        telvo_test::Fixture data = dataWith(clusters, ordinal, nominal);
        telvo::ModelList list;
        try {
            list = telvo_test::parseCommand(data, {offer.model.substr(0, offer.model.size() - 1)});
        } catch (const telvo::error& e) {
            ADD_FAILURE() << c.written << " is offered as " << offer.model << ", which is refused:\n" << e.msg;
            continue;
        }
        ASSERT_FALSE(list.models.empty()) << c.written;
        const telvo::Model& m = list.models.front();
        std::set<std::string> fixed;
        level_terms random;
        termsOf(m, fixed, random);
        for (auto at = random.begin(); at != random.end();) at = at->second.empty() ? random.erase(at) : ++at;
        std::set<std::string> rFixed;
        // R's factor(k) is the nominal predictor k.
        for (const std::string& t : c.fixed) rFixed.insert(canonical(t == "factor(k)" ? "k" : t));
        level_terms rRandom;
        for (const auto& [grouping, terms] : c.random)
            for (const std::string& t : terms) rRandom[identifierOf(grouping)].insert(canonical(t));
        EXPECT_EQ(fixed, rFixed) << c.written << " offered as " << offer.model;
        EXPECT_EQ(random, rRandom) << c.written << " offered as " << offer.model;
        EXPECT_EQ(m.link, c.link) << c.written << " offered as " << offer.model;
        for (const std::string& name : nominal) EXPECT_EQ(data[name]->kind, telvo::data::type::nominal) << c.written;
    }
}

// An offer that the reader refuses under the identifiers it needs is not
// printed, whatever CLUSTERID command the input gives; R's rarer signs leave
// this language's own statements alone.
TEST(RFormula, OffersAreReadUnderTheirOwnCommands) {
    const std::string refused = "This model cannot be written here:\n       R's terms, written here as \"";
    const struct {
        const char* written;
        std::vector<std::string> given;
        const char* says;
    } cases[] = {
        {"y ~ x*z + offset(z) + (1|g)", {"tu", "g"},
         "\"y ~ x z z@1 x*z | 1\", are refused:\n       The predictor 'z' is named twice"},
        {"y ~ x*z + offset(z) + (1|g)", {"g"},
         "\"y ~ x z z@1 x*z | 1\", are refused:\n       The predictor 'z' is named twice"},
        {"y ~ ((x+z)^2|g) + z %in% x+I(x*z)", {"tu", "g"}, "are refused:\n       The predictor 'z*x' is named twice"},
    };
    for (const auto& c : cases) {
        const std::string message = messageFor(c.written, c.given);
        EXPECT_NE(message.find(refused), std::string::npos) << c.written << "\n" << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.written << "\n" << message;
    }
    for (const char* own : {"y ~ x*z-x", "y ~ 0 x", "y ~ x -x | 1", "y ~ x%0.5 z"})
        EXPECT_EQ(messageFor(own, {"g"}), "") << own;
}

}  // namespace
