// Reading residual correlations back: the encoded phantom names, the text of
// a phantom model and the correlations a multivariate block carries.

#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "data/variable_list.hpp"
#include "model/model.hpp"

namespace telvo {

namespace {

namespace ba = boost::algorithm;
using telvo::model::anyVariable;

// The text by which a block member appears in a decoded correlation name.
std::string memberText(const anyVariable& member) { return member.fullname_noModifer(); }

bool sameText(const std::string& a, const std::string& b) { return a.size() == b.size() && ba::iequals(a, b); }

// Does the decoded name D join members a and b, in either order?
bool joins(const std::string& D, const anyVariable& a, const anyVariable& b) {
    return sameText(D, memberText(a) + " <-> " + memberText(b)) ||
           sameText(D, memberText(b) + " <-> " + memberText(a));
}

void requireBlock(const Model& m) {
    if (m.kind() != 9) throw telvo::error_debug("Cannot find correlation for non multivariate.");
}

}  // namespace

namespace sem {

// The replacements run from the longest code to the shortest, since a shorter run of # is part of
// a longer one. "y###1####" becomes "y###1]" and then "y[1]"; with ### replaced first, the closing
// code would turn into "[" and a stray "$". The separator #cor# goes first for the same reason.
std::string correlationParse(const std::string& text) {
    std::string decoded = text;
    ba::replace_all(decoded, "#cor#", " <-> ");
    ba::replace_all(decoded, "####", "]");
    ba::replace_all(decoded, "###", "[");
    ba::replace_all(decoded, "##", "*");
    ba::replace_all(decoded, "#", "$");
    return decoded;
}

std::pair<std::string, std::string> correlationParsePair(const std::string& text,
                                                         const telvo::VariableList& variables) {
    const std::string decoded = correlationParse(text);
    const std::size_t at = decoded.find(" <-> ");
    // Text without a separator comes back whole as the first name, with an empty second. The
    // offset 5 below is the length of " <-> ".
    if (at == std::string::npos) return {decoded, ""};
    anyVariable first = anyVariable::parse(decoded.substr(0, at), variables, nullptr, true);
    anyVariable second = anyVariable::parse(decoded.substr(at + 5), variables, nullptr, true);
    return {first.name(), second.name()};
}

std::string correlationParse(const std::string& text, const telvo::VariableList& variables) {
    auto names = correlationParsePair(text, variables);
    return names.first + " <-> " + names.second;
}

// The label or value of the correlation is kept as the residual variance of the phantom's own
// model, so it is appended from there, as in "y1 <-> y2@r".
std::string correlationParse(const telvo::Model& phantomModel, const telvo::VariableList& variables) {
    auto names = correlationParsePair(phantomModel.name(), variables);
    if (!phantomModel.residualVariance.isEmpty) names.second += "@" + phantomModel.residualVariance.label();
    return names.first + " <-> " + names.second;
}

}  // namespace sem

std::string Model::correlationParse(std::string text) { return telvo::sem::correlationParse(text); }

std::string Model::correlationParse(const Model& phantomModel) {
    std::string text = telvo::sem::correlationParse(phantomModel.name());
    if (!phantomModel.residualVariance.isEmpty) text += "@" + phantomModel.residualVariance.label();
    return text;
}

// Finds the random term that carries p, by equal fixed value or by equal label without regard to
// case, and then locates its two members. The result i * n + j addresses row i, column j below the
// diagonal of an n by n matrix: with three members, members 2 and 0 give 6. It is -1 when no term
// carries p.
int Model::find_correlation(const telvo::model::parameter& p) const {
    requireBlock(*this);
    const anyVariable* match = nullptr;
    for (const auto& r : random) {
        const auto& q = r.param;
        const bool fixedEqual = !q.isEstimated && !p.isEstimated && q.fixedValue == p.fixedValue;
        const bool labelEqual = q.isLabeled && ba::iequals(q.labelText, p.labelText);
        if (!(fixedEqual || labelEqual)) continue;
        // Two terms with the same label, or two fixed at the value of p, would make the position
        // ambiguous, so a second match is an error.
        if (match)
            throw telvo::error("ERROR: Cannot specify correlation constraints.\n       the parameter labeled '" +
                               p.label() + "' was used\n       more than once.");
        match = &r;
    }
    if (!match) return -1;
    const std::string D = telvo::sem::correlationParse(match->name());
    const int n = static_cast<int>(fixed.size());
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            if (sameText(D, memberText(fixed[j]) + " <-> " + memberText(fixed[i]))) return i * n + j;
    throw telvo::error_debug("Unable to find correlation parameter in multi.");
}

// Returns positions and values of the fixed correlations. A position counts the pairs above the
// diagonal row by row: with four members, (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) are 0 to 5.
// nonzero_correlations and ModelList::checkFixedCorrelations repeat this count, so the three must
// change together.
std::pair<std::vector<unsigned int>, std::vector<double>> Model::fixed_correlations() const {
    requireBlock(*this);
    std::pair<std::vector<unsigned int>, std::vector<double>> result;
    const std::size_t n = fixed.size();
    for (const auto& r : random) {
        if (r.param.isEmpty || r.param.isEstimated) continue;
        const std::string D = telvo::sem::correlationParse(r.name());
        bool found = false;
        unsigned int index = 0;
        for (std::size_t i = 0; i < n && !found; ++i)
            for (std::size_t j = i + 1; j < n && !found; ++j, ++index)
                if (joins(D, fixed[i], fixed[j])) {
                    result.first.push_back(index);
                    result.second.push_back(r.param.value());
                    found = true;
                }
        if (!found) throw telvo::error_debug("Unable to find correlation.");
    }
    return result;
}

// Lists the pairs that are free or fixed at something other than 0. A pair fixed at 0 is left out,
// while one fixed at 0.3 stays.
std::vector<std::pair<std::string, std::string>> Model::nonzero_correlations() const {
    const auto fixedOnes = fixed_correlations();
    std::vector<std::pair<std::string, std::string>> result;
    unsigned int index = 0;
    for (std::size_t i = 0; i < fixed.size(); ++i)
        for (std::size_t j = i + 1; j < fixed.size(); ++j, ++index) {
            bool zero = false;
            for (std::size_t k = 0; k < fixedOnes.first.size(); ++k)
                if (fixedOnes.first[k] == index) {
                    zero = fixedOnes.second[k] == 0.0;
                    break;
                }
            if (!zero) result.emplace_back(fixed[i].name(), fixed[j].name());
        }
    return result;
}

// Gives one parameter per pair, in the order fixed_correlations counts them, n * (n - 1) / 2 in
// all. A pair that no random term joins gets a default-constructed parameter, which keeps the
// positions aligned.
std::vector<telvo::model::parameter> Model::multi_fixed_parameters() const {
    std::vector<telvo::model::parameter> result;
    for (std::size_t i = 0; i < fixed.size(); ++i)
        for (std::size_t j = i + 1; j < fixed.size(); ++j) {
            telvo::model::parameter p;
            for (const auto& r : random)
                if (joins(telvo::sem::correlationParse(r.name()), fixed[i], fixed[j])) {
                    p = r.param;
                    break;
                }
            result.push_back(p);
        }
    return result;
}

}  // namespace telvo
