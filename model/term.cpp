/*
 * Turns the terms of a model statement into printed names, data columns and parameters. A term
 * joins a variable, the kind of use made of it and a modifier, and its parameter is either fixed
 * at a number or estimated, perhaps under a label. Its name list and its column list are built by
 * parallel switches on the kind, which have to agree in length and order. A computed term asks
 * each member for its columns, checks the number of combinations against a limit and only then
 * builds them. The rest holds debug printing and the lookup of prior distribution names.
 */
#include "model/term.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "expr/parser.hpp"

namespace telvo {
namespace model {

namespace {

// The level number of a variable as a signed count (the sentinel's all-ones
// level reads as -1).
int levelOf(const std::shared_ptr<telvo::data::variable>& v) {
    return static_cast<int>(static_cast<std::int32_t>(v->level));
}

std::string typeSuffix(const type& t) {
    switch (t) {
    case mean: return ".mean";
    case latent: return ".latent";
    case missing: return ".missing";
    case lag: return ".lag";
    default: return "";
    }
}

// A null pointer counts as not constant. The naming methods dereference the variable right after
// this test, so they need a term whose variable is set.
bool isConstant(const std::shared_ptr<telvo::data::variable>& v) {
    return v && v->kind == telvo::data::type(5);
}

}  // namespace

// Several links share one text ("yjt" for two, "var" for two), so the string cannot be mapped back
// to a single link.
std::string link_str(const link& l) {
    switch (l) {
    case identity: return "identity";
    case weighted: return "weighted";
    case probit: return "probit";
    case logit: return "logit";
    case yjt: return "yjt";
    case yjt_scale: return "yjt";
    case scale: return "var";
    case variance_model: return "var";
    case hev: return "hev";
    default: return "";
    }
}

bool natural_less(const std::string& a, const std::string& b) {
    return telvo::tokenized_string(a) < telvo::tokenized_string(b);
}

bool natural_equal(const std::string& a, const std::string& b) {
    return telvo::tokenized_string(a) == telvo::tokenized_string(b);
}

// ---------------------------------------------------------------- parameter

parameter::parameter(double value)
    : fixedValue(value), startValue(value), isEmpty(false), isEstimated(false) {}

// Throws for an estimated parameter, so callers test isEstimated first, as name() does before it
// reaches valueStr().
double parameter::value() const {
    if (isEstimated) throw telvo::error("Value was never fixed.");
    return fixedValue;
}

std::string parameter::label() const { return telvo::to_lower(labelText); }

std::string parameter::valueStr() const {
    double v = value();
    // Decide the range before converting: converting a value outside the
    // 32-bit range to int is undefined.
    if (std::isfinite(v) && v >= static_cast<double>(INT32_MIN) && v <= static_cast<double>(INT32_MAX)) {
        std::int32_t i = static_cast<std::int32_t>(v);
        if (static_cast<double>(i) == v) return std::to_string(i);
    }
    // "%f" writes the largest double with 309 digits before the point, so 512 characters hold any
    // value.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", v);
    return buffer;
}

// An estimated parameter without a label has no text, the same as an empty one. Otherwise the
// result is the lower-cased label or the fixed value, such as "@a" or "@1".
std::string parameter::name() const {
    if (isEmpty) return "";
    if (isEstimated) {
        std::string l = label();
        return l.empty() ? "" : "@" + l;
    }
    return "@" + valueStr();
}

// Two fixed parameters compare by value and their labels are ignored. In the other cases the
// labels decide, without regard to case. An estimated parameter without a label equals nothing,
// not even itself.
bool parameter::operator==(const parameter& other) const {
    if (!isEstimated && !other.isEstimated) return fixedValue == other.fixedValue;
    if (isLabeled) return boost::algorithm::iequals(labelText, other.labelText);
    return false;
}

// Orders by label alone. Fixed values play no part, so unlabelled parameters fixed at 1 and at 2
// rank as equivalent here although == tells them apart.
bool parameter::operator<(const parameter& other) const { return natural_less(label(), other.label()); }

std::ostream& operator<<(std::ostream& os, const parameter& p) {
    if (p.isEmpty) return os << "  [0] Empty";
    if (p.isEstimated) {
        os << "  [0] Estimated";
        if (p.isLabeled)
            os << " = \"" << p.labelText << "\"";
        else
            os << " =";
        if (p.hasStart) os << "\n  [1] Starts    = " << p.startValue;
        return os;
    }
    return os << "  [0] Fixed = " << p.fixedValue;
}

// ---------------------------------------------------------------- anyVariable

anyVariable::anyVariable(const std::shared_ptr<telvo::data::variable>& v, const type& t)
    : variable(v), termType(t) {}

anyVariable::anyVariable(const std::shared_ptr<telvo::data::variable>& v, const type& t,
                         const telvo::data::modifier& m, const std::string& label)
    : variable(v), termType(t), modifier(m) {
    // The label is stored as given, case included; label() lowers it on reading. isEstimated is
    // not touched here and keeps its default.
    param.labelText = label;
    param.isEmpty = false;
    param.isLabeled = true;
}

anyVariable::anyVariable(const std::shared_ptr<telvo::data::variable>& v, const type& t,
                         const telvo::data::modifier& m, const double& value)
    : param(value), variable(v), termType(t), modifier(m) {}

anyVariable::anyVariable(const anyVariable& term, const model::parameter& p) : anyVariable(term) {
    param = p;
}

// Keeps the parameter, variable and kind of the source term but replaces its modifier with the
// parsed transformation. The transformed flag set here changes how operator== treats the term.
anyVariable::anyVariable(const anyVariable& term, const std::string& transformation)
    : param(term.param),
      variable(term.variable),
      termType(term.termType),
      modifier(telvo::data::modifier(parse_transform(term.variable, transformation))),
      transformed(true) {}

std::string anyVariable::nameNoModifier() const {
    // Tested before the constant, so a prior or a computation keeps the variable's own name and
    // never becomes "Intercept".
    if (termType == parameter_prior || termType == parameter_computation) return variable->name;
    if (isConstant(variable)) return "Intercept";
    return variable->name + typeSuffix(termType);
}

std::string anyVariable::name() const {
    if (termType == parameter_prior || termType == parameter_computation) return nameNoModifier();
    return nameNoModifier() + modifier.string();
}

std::string anyVariable::fullname_noModifer() const {
    if (isConstant(variable)) return "Intercept";
    return variable->label + typeSuffix(termType);
}

// Only the variable's label is lowered: "Intercept" keeps its capital, and the kind's suffix and
// the modifier are appended as they are.
std::string anyVariable::fullname_lower() const {
    if (isConstant(variable)) return "Intercept" + modifier.string();
    if (termType == parameter_prior || termType == parameter_computation)
        return telvo::to_lower(variable->label);
    return telvo::to_lower(variable->label) + typeSuffix(termType) + modifier.string();
}

// One name for each column of the term. With variable names q1 and q2 and mean names _a and _b,
// the mean gives q1.mean_a, q2.mean_a, q1.mean_b, q2.mean_b. Latent and missing names leave the
// modifier out.
std::vector<std::string> anyVariable::names() const {
    if (isConstant(variable)) return {name()};
    std::vector<std::string> result;
    if (termType == mean) {
        // In the order of the mean columns: identifier by identifier, and
        // within one identifier the variable's names (its dummy codes).
        for (const std::string& m : variable->getMeanNames(modifier))
            for (const std::string& q : variable->names()) result.push_back(q + ".mean" + m);
        return result;
    }
    for (const std::string& q : variable->names()) {
        switch (termType) {
        case latent: result.push_back(q + ".latent"); break;
        case missing: result.push_back(q + ".missing"); break;
        case lag: result.push_back(q + ".lag" + modifier.string()); break;
        default: result.push_back(q + modifier.string()); break;
        }
    }
    return result;
}

// The data columns behind the term. The modifier selects columns only for means and lags; the
// other kinds take the variable's columns whatever the modifier is. A change to the order here
// needs the same change in names().
std::vector<unsigned> anyVariable::indicator() const {
    std::vector<unsigned> columns;
    switch (termType) {
    case mean: {
        auto c = variable->getMeans(modifier);
        columns.assign(c.begin(), c.end());
        break;
    }
    case latent: columns.assign(variable->latents.begin(), variable->latents.end()); break;
    case missing: columns.assign(variable->indicators.begin(), variable->indicators.end()); break;
    case lag: {
        auto c = variable->getLag(modifier);
        columns.assign(c.begin(), c.end());
        break;
    }
    default: {
        auto c = variable->getIndex();
        columns.assign(c.begin(), c.end());
        break;
    }
    }
    return columns;
}

// Every column gets a copy of the one parameter, so a label or fixed value applies to all of them.
// A term without names still yields one entry.
std::vector<model::parameter> anyVariable::parameter() const {
    std::size_t n = std::max<std::size_t>(1, names().size());
    return std::vector<model::parameter>(n, param);
}

bool anyVariable::isRE(const int& level) const {
    const auto& id = modifier.var;
    // A modifier variable of this kind decides alone, by an exact match of levels. This comes
    // before the test for negative levels, so asking for -1 can match the sentinel level.
    if (id && id->kind == telvo::data::type(18)) return levelOf(id) == level;
    if (level < 0) return false;
    // From here on the asked level no longer matters, only the variable's own. Means and random
    // effects accept any level but 0, the sentinel -1 included; other kinds accept 0 and above but
    // not the sentinel.
    if (termType == mean || termType == random_effect) return levelOf(variable) != 0;
    return levelOf(variable) >= 0;
}

bool anyVariable::operator==(const anyVariable& other) const {
    if (variable != other.variable || termType != other.termType) return false;
    // A transformed term matches an untransformed one on variable and kind alone, whatever their
    // modifiers. Modifiers are compared only when both terms are transformed or neither is.
    if (transformed != other.transformed) return true;
    // Modifier variables compare by pointer, and one present on a single side makes the terms
    // differ. The modifier texts are then not looked at.
    if (modifier.var || other.modifier.var) return modifier.var == other.modifier.var;
    return natural_equal(modifier.string(), other.modifier.string());
}

bool anyVariable::operator<(const anyVariable& other) const { return natural_less(name(), other.name()); }

// Looser than ==: modifier, transformation and parameter are all ignored, so two different lags of
// one variable compare as the same.
bool compare(const anyVariable& a, const anyVariable& b) {
    return a.variable == b.variable && a.termType == b.termType;
}

namespace {

// The decoration a debug print appends to a term: a fixed value or a label.
std::string printSuffix(const parameter& p) {
    // Fixed values print with six decimals here even when whole, so 1 appears as "@1.000000" where
    // parameter::name() gives "@1".
    if (!p.isEstimated) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%f", p.fixedValue);
        return std::string("@") + buffer;
    }
    std::string l = p.label();
    return l.empty() ? "" : "@" + l;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const anyVariable& term) {
    return os << term.name() << printSuffix(term.param);
}

// ---------------------------------------------------------------- computed terms

combinationOfAnyVariable::combinationOfAnyVariable(const std::vector<anyVariable>& members,
                                                   const model::parameter& p,
                                                   const telvo::evaluate::defines* definitions,
                                                   const std::string& text)
    : terms(members), param(p), defs(definitions), expression(text) {}

// Each row holds one column from each member, in member order: members with columns {3, 4} and {7}
// give {3, 7} and {4, 7}. A member without columns leaves no rows.
std::vector<std::vector<unsigned>> combinationOfAnyVariable::indicators() const {
    std::vector<std::vector<unsigned>> lists;
    lists.reserve(terms.size());
    std::vector<std::size_t> sizes;
    sizes.reserve(terms.size());
    for (const auto& t : terms) {
        lists.push_back(t.indicator());
        sizes.push_back(lists.back().size());
    }
    std::vector<std::vector<unsigned>> out;
    // The count comes first because it throws when there are too many combinations, before memory
    // is reserved or filled for them.
    out.reserve(combinationCount(*this, sizes));
    combine<unsigned>(lists, out, {}, 0);
    return out;
}

std::size_t combinationCount(const combinationOfAnyVariable& term, const std::vector<std::size_t>& sizes) {
    // The product in floating point: exact while it stays below 2^53, and it
    // cannot overflow however many members there are.
    double count = 1.0;
    for (std::size_t s : sizes) count *= static_cast<double>(s);
    if (count <= static_cast<double>(max_term_columns)) return static_cast<std::size_t>(count);

    // The members with more than one column, each with the number of times it
    // stands in the expression, in order of first appearance.
    std::vector<std::string> names;
    std::vector<std::size_t> columns;
    std::vector<std::size_t> times;
    std::vector<bool> nominal;
    for (std::size_t k = 0; k < sizes.size() && k < term.terms.size(); ++k) {
        // A member with a single column does not multiply the count, so the message leaves it out.
        if (sizes[k] < 2) continue;
        // Repeats are recognised by name and column count together. A nominal x with 5 dummy codes
        // used twice is reported once, as "the 5 dummy codes of x, 2 times".
        const std::string name = term.terms[k].name();
        std::size_t i = 0;
        while (i < names.size() && !(names[i] == name && columns[i] == sizes[k])) ++i;
        if (i == names.size()) {
            const auto& v = term.terms[k].variable;
            nominal.push_back(v && v->kind == telvo::data::type::nominal);
            names.push_back(name);
            columns.push_back(sizes[k]);
            times.push_back(0);
        }
        ++times[i];
    }
    std::string members;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) members += "; ";
        members += "the " + std::to_string(columns[i]) +
                   (nominal[i] ? " dummy codes of " : " columns of ") + names[i];
        if (times[i] > 1) members += ", " + std::to_string(times[i]) + " times";
    }
    std::ostringstream shown;
    // Below 2^53 the product is exact and printed in full. From there on it may be rounded, so it
    // is shown as "about" with three significant digits.
    if (count < 9007199254740992.0) shown << std::fixed << std::setprecision(0) << count;
    else shown << "about " << std::setprecision(3) << count;
    throw telvo::error("ERROR: The computed term \"" + telvo::evaluate::quoted_start(term.expression) +
                       "\"\n       would create " + shown.str() +
                       " columns, one for each combination of the\n       columns of its members (" + members +
                       ").\n       A computed term can create at most " + std::to_string(max_term_columns) +
                       " columns.");
}

// Builds all combinations just to count them, so it costs as much as indicators() and throws for
// the same oversized terms. The result has at least one entry.
std::vector<model::parameter> combinationOfAnyVariable::parameter() const {
    std::size_t n = std::max<std::size_t>(1, indicators().size());
    return std::vector<model::parameter>(n, param);
}

std::ostream& operator<<(std::ostream& os, const combinationOfAnyVariable& term) {
    return os << term.expression << printSuffix(term.param);
}

// Appends to `out` without clearing it, and puts `current` in front of each combination. Lists {a,
// b} and {c, d} give ac, ad, bc, bd. With `depth` equal to the number of lists, `current` alone is
// appended once.
template <typename T>
void combine(const std::vector<std::vector<T>>& lists, std::vector<std::vector<T>>& out,
             std::vector<T> current, int depth) {
    // An odometer over the lists from `depth` on: the last list turns fastest
    // and carries into the one before it.
    const std::size_t first = static_cast<std::size_t>(std::max(depth, 0));
    if (first > lists.size()) return;
    // One empty list means no combination exists, and the front() calls below need every list to
    // have an element.
    for (std::size_t k = first; k < lists.size(); ++k)
        if (lists[k].empty()) return;
    // Positions before `base` belong to the caller's prefix and are never overwritten; list k
    // writes to base + k - first.
    const std::size_t base = current.size();
    std::vector<std::size_t> at(lists.size() - first, 0);
    for (std::size_t k = first; k < lists.size(); ++k) current.push_back(lists[k].front());
    for (;;) {
        out.push_back(current);
        std::size_t k = lists.size();
        for (;;) {
            // Reached when the carry has passed the first list, so every combination is out.
            // Testing before the decrement keeps k from going below `first`.
            if (k == first) return;
            --k;
            std::size_t& i = at[k - first];
            if (++i < lists[k].size()) {
                current[base + k - first] = lists[k][i];
                break;
            }
            i = 0;
            current[base + k - first] = lists[k].front();
        }
    }
}

// The template body lives in this source file, so these two instantiations are what other sources
// can link against. A further element type needs its own line here.
template void combine<std::string>(const std::vector<std::vector<std::string>>&,
                                   std::vector<std::vector<std::string>>&, std::vector<std::string>,
                                   int);
template void combine<unsigned>(const std::vector<std::vector<unsigned>>&,
                                std::vector<std::vector<unsigned>>&, std::vector<unsigned>, int);

// Resets the lag and both position lists, so a reused object carries nothing over from its last
// use. Returning the object lets the call stand inside a larger expression.
autosolver_info& autosolver_info::variance(const unsigned& model) {
    modelIndex = static_cast<std::int32_t>(model);
    lagNumber = 0;
    positions.clear();
    computePositions.clear();
    kind = 4;
    return *this;
}

// False for the listed function names, true for any other. The match is exact and case-sensitive,
// so "Median" gives true.
bool check_eval(const std::string& name) {
    return !(name == "ismissing" || name == "missing" || name == "uniform" || name == "normal" ||
             name == "bernoulli" || name == "median");
}

}  // namespace model

namespace {

template <typename T>
std::ostream& printVector(std::ostream& os, const std::vector<T>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) os << "  [" << i << "] = " << items[i] << "\n";
    return os;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const std::vector<model::anyVariable>& terms) {
    return printVector(os, terms);
}

std::ostream& operator<<(std::ostream& os, const std::vector<model::combinationOfAnyVariable>& terms) {
    return printVector(os, terms);
}

namespace sem {

// The same spellings parse_distribution accepts, so a name added to one belongs in the other too.
// The order here is unrelated to the codes returned there.
const std::vector<std::string> distribution_list = {"invgamma", "IG", "normal", "N", "beta",
                                                    "gamma", "tnormal", "laplace", "trunc",
                                                    "truncate", "tr", "cauchy", "unif", "U",
                                                    "uniform"};

// Compares whole names without regard to case, so "n" and "Normal" both give 0 and "gamma" cannot
// catch "invgamma". An unknown or empty name gives 9 instead of an error, which the caller has to
// check.
int parse_distribution(const std::string& name) {
    using boost::algorithm::iequals;
    if (iequals(name, "invgamma") || iequals(name, "IG")) return 3;
    if (iequals(name, "normal") || iequals(name, "N")) return 0;
    if (iequals(name, "beta")) return 4;
    if (iequals(name, "gamma")) return 2;
    if (iequals(name, "tnormal")) return 1;
    if (iequals(name, "laplace")) return 5;
    if (iequals(name, "truncate") || iequals(name, "trunc") || iequals(name, "tr")) return 8;
    if (iequals(name, "cauchy")) return 6;
    if (iequals(name, "U") || iequals(name, "unif") || iequals(name, "uniform")) return 7;
    return 9;
}

}  // namespace sem

}  // namespace telvo
