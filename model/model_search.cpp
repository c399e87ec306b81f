// Term searches of a model and the parameter lists of its fixed part and of
// each random level.

#include <algorithm>
#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "data/variable.hpp"
#include "expr/defines.hpp"
#include "model/model.hpp"

namespace telvo {

namespace {

using telvo::model::anyVariable;
using telvo::model::combinationOfAnyVariable;
using variable_ptr = std::shared_ptr<telvo::data::variable>;

// The pointer is dereferenced unchecked, so v must not be null. The result is signed, which lets
// lambdaInd compare it with its own -1 marker.
int variableLevel(const variable_ptr& v) { return static_cast<int>(static_cast<std::int32_t>(v->level)); }

// Sorts terms by their natural order. The order is not a strict weak order for
// mixed-case names, so a stable merge sort keeps the sort well defined.
void sortTerms(std::vector<anyVariable>& terms) {
    std::stable_sort(terms.begin(), terms.end(), [](const anyVariable& a, const anyVariable& b) { return a < b; });
}

// The three searches share one walk; match decides what counts as the term.
template <typename TermMatch, typename ComputedMatch>
bool search(const Model& m, bool withOutcomes, TermMatch matches, ComputedMatch uses) {
    // Outcomes are tested before the kind is looked at, so they can match in a model of kind 9
    // too. The walk stops at the first hit, with matches testing single terms and uses testing
    // whole computations.
    if (withOutcomes)
        for (const auto& o : m.outcomes)
            if (matches(o)) return true;
    if (m.kind() == 9) return false;
    for (const auto& t : m.fixed)
        if (matches(t)) return true;
    for (const auto& t : m.random)
        if (matches(t)) return true;
    for (const auto& c : m.fixedCompute)
        if (uses(c)) return true;
    for (const auto& c : m.randomCompute)
        if (uses(c)) return true;
    for (const auto& t : m.phantom)
        if (matches(t)) return true;
    return false;
}

// Appends in order and keeps duplicates. The two arguments must be different vectors, because
// insert may not take its range from the vector it grows.
void appendParameters(std::vector<telvo::model::parameter>& to, const std::vector<telvo::model::parameter>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Collects the terms of type t from every list it consults, including those inside computations,
// then sorts them and drops repeats. The result is therefore in term order, not model order, and
// is empty when nothing matches.
std::vector<anyVariable> Model::subset(const telvo::model::type& t, const bool& withOutcomes) const {
    std::vector<anyVariable> found;
    const bool block = kind() == 9;
    if (withOutcomes) {
        for (const auto& o : outcomes)
            if (o.termType == t) found.push_back(o);
        // In a model of kind 9 the fixed terms are gathered together with the outcomes, so they
        // appear only when withOutcomes is set; its random terms are not gathered at all.
        if (block)
            for (const auto& f : fixed)
                if (f.termType == t) found.push_back(f);
    }
    if (!block) {
        for (const auto& f : fixed)
            if (f.termType == t) found.push_back(f);
        for (const auto& r : random)
            if (r.termType == t) found.push_back(r);
    }
    for (const auto& c : fixedCompute)
        for (const auto& m : c.terms)
            if (m.termType == t) found.push_back(m);
    for (const auto& c : randomCompute)
        for (const auto& m : c.terms)
            if (m.termType == t) found.push_back(m);
    for (const auto& p : phantom)
        if (p.termType == t) found.push_back(p);
    sortTerms(found);
    std::vector<anyVariable> result;
    // Each term is compared only with the last one kept, so this relies on the sort having put
    // equal terms side by side. A term found both in fixed and inside a computation is returned
    // once.
    for (const auto& term : found)
        if (result.empty() || !(result.back() == term)) result.push_back(term);
    return result;
}

bool Model::has(const anyVariable& term, const bool& withOutcomes) const {
    return search(
        *this, withOutcomes, [&](const anyVariable& t) { return t == term; },
        [&](const combinationOfAnyVariable& c) { return c.has(term); });
}

bool Model::has(const variable_ptr& v, const telvo::model::type& t, const bool& withOutcomes) const {
    return search(
        *this, withOutcomes, [&](const anyVariable& x) { return x.variable == v && x.termType == t; },
        [&](const combinationOfAnyVariable& c) { return c.has(v, t); });
}

// Matches a variable whatever the type of the term that holds it. Terms are compared by pointer,
// so another object with the same name does not match.
bool Model::has(const variable_ptr& v, const bool& withOutcomes) const {
    return search(
        *this, withOutcomes, [&](const anyVariable& x) { return x.variable == v; },
        [&](const combinationOfAnyVariable& c) {
            for (const auto& m : c.terms)
                if (m.variable == v) return true;
            // An expression can refer to data that is not among the terms of the computation.
            // Those names are plain text, so they are compared with the label of the variable,
            // ignoring case; a computation without defs has no such names to test.
            if (c.defs)
                for (const auto& n : c.defs->get_data(c.expression))
                    if (boost::algorithm::iequals(n, v->label)) return true;
            return false;
        });
}

// True when the term occurs in the fixed part, directly or inside a computation, and nowhere in
// the random part. A term absent from both gives false, and outcomes and phantom terms play no
// role.
bool Model::hasFixedOnly(const anyVariable& term) const {
    bool inFixed = false;
    for (const auto& f : fixed) inFixed = inFixed || f == term;
    for (const auto& c : fixedCompute) inFixed = inFixed || c.has(term);
    if (!inFixed) return false;
    for (const auto& r : random)
        if (r == term) return false;
    for (const auto& c : randomCompute)
        if (c.has(term)) return false;
    return true;
}

// Positions are zero-based indexes into fixed, in ascending order. A term listed twice gives two
// positions.
std::vector<unsigned> Model::fixedIndicators(const anyVariable& term) const {
    std::vector<unsigned> positions;
    for (unsigned i = 0; i < fixed.size(); ++i)
        if (fixed[i] == term) positions.push_back(i);
    return positions;
}

std::vector<unsigned> Model::fixedIndicators(const telvo::model::parameter& p) const {
    std::vector<unsigned> positions;
    for (unsigned i = 0; i < fixed.size(); ++i)
        for (const auto& q : fixed[i].parameter())
            if (q == p) {
                // Leaving the inner loop here lists a term once, even if several of its parameters
                // equal p.
                positions.push_back(i);
                break;
            }
    return positions;
}

std::vector<telvo::model::parameter> Model::fixedParameters() const {
    if (kind() == 9) return multi_fixed_parameters();
    std::vector<telvo::model::parameter> result;
    // Parameters of the plain fixed terms come before those of the computations, each in model
    // order, and repeats are kept. Code that pairs this list with values by position depends on
    // that order.
    for (const auto& f : fixed) appendParameters(result, f.parameter());
    for (const auto& c : fixedCompute) appendParameters(result, c.parameter());
    return result;
}

std::vector<telvo::model::parameter> Model::randomParameters(const unsigned& level) const {
    std::vector<telvo::model::parameter> result;
    for (const auto& r : random)
        if (r.isRE(static_cast<int>(level))) appendParameters(result, r.parameter());
    for (const auto& c : randomCompute) appendParameters(result, c.parameter());
    return result;
}

std::vector<std::string> Model::centeredVariables(const telvo::data::center& c) const {
    std::vector<std::string> names;
    auto visit = [&](const anyVariable& t) {
        // The centering of a variable and that of its means are separate settings: a plain term is
        // judged by the first and a mean term by the second. Terms of other types add no names.
        const bool plainMatch = t.termType == telvo::model::plain && t.variable->centered() == c;
        const bool meanMatch = t.termType == telvo::model::mean && t.variable->centeredMeans() == c;
        if (plainMatch || meanMatch)
            for (const auto& n : t.names()) names.push_back(n);
    };
    for (const auto& f : fixed) visit(f);
    for (const auto& r : random) visit(r);
    for (const auto& cf : fixedCompute)
        for (const auto& m : cf.terms) visit(m);
    for (const auto& cr : randomCompute)
        for (const auto& m : cr.terms) visit(m);
    // unique removes only neighbouring repeats, so the names must be sorted first. A variable in
    // both the fixed and random parts is then named once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Computes a position from two numbers: k, the place of v among the phantom terms of its level,
// and j, the place of the matching random effect within its level.
int Model::lambdaInd(const variable_ptr& v) const {
    const int d = variableLevel(v);
    // A mean or random effect of a variable above level 0 counts as level 0. One of a level 0
    // variable gets -1, which keeps it out of the list for level 0 and above.
    auto phantomLevel = [](const anyVariable& t) {
        if (t.termType == telvo::model::mean || t.termType == telvo::model::random_effect)
            return variableLevel(t.variable) != 0 ? 0 : -1;
        return variableLevel(t.variable);
    };
    // Holds pointers into phantom, in phantom order, so phantom must not change while they are in
    // use.
    std::vector<const anyVariable*> P;
    for (const auto& t : phantom)
        if (phantomLevel(t) == d) P.push_back(&t);
    // Stays at P.size() when no phantom term holds v, which the test before reading the modifier
    // relies on.
    std::size_t k = P.size();
    for (std::size_t i = 0; i < P.size(); ++i)
        if (P[i]->variable == v) {
            k = i;
            break;
        }
    // At the top level there is no random effect to look up, so k alone is the answer.
    if (d == levels) return static_cast<int>(k);

    std::string s;
    bool foundId = false;
    for (const auto& id : identifiers)
        if (variableLevel(id) == d) {
            s = "[" + id->name + "]";
            foundId = true;
            break;
        }
    if (!foundId) throw telvo::error_debug("Couldn't find correct identifier.");
    if (k < P.size()) s = P[k]->modifier.string() + s;
    // This check follows the top-level return, so several outcomes are refused only when a random
    // effect has to be looked up.
    if (outcomes.size() > 1) throw telvo::error("ERROR: Does not support multivairate models.");
    // An intercept is looked up by its bracketed identifier alone: with an identifier named
    // school, both "1[school]" and "Intercept[school]" become "[school]".
    if (boost::algorithm::starts_with(s, "1["))
        s.erase(0, 1);
    else if (boost::algorithm::starts_with(s, "Intercept["))
        s.erase(0, 9);

    // c numbers the random effects across all levels, highest first, and is never reset, while j
    // restarts at each level. With blocks of 2 and then 3 effects, the second effect of the lower
    // level has c = 3 and j = 1.
    int c = 0;
    for (int L = levels - 1; L >= 0; --L) {
        const int block = n_re(static_cast<unsigned>(L));
        // Each random effect takes P.size() consecutive positions. With 2 phantom terms, k = 1 and
        // j = 3 the result is 2 * 3 + 1 = 7.
        for (int j = 0; j < block; ++j, ++c)
            if (boost::algorithm::iequals(reName(c), s)) return static_cast<int>(P.size()) * j + static_cast<int>(k);
    }
    throw telvo::error("ERROR: Cannot specify correlation. The random effect does not exist\n         correlation:  " +
                       telvo::sem::correlationParse(v->name));
}

}  // namespace telvo
