// Computed terms of a model as expression trees bound to the run's label map,
// and the lookups that decide which coefficients and whether the residual
// variance the model's own sampler draws.

#include <memory>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "app/error.hpp"
#include "expr/defines.hpp"
#include "expr/node.hpp"
#include "model/model.hpp"

namespace telvo {

namespace {

void bindToMap(telvo::evaluate::node* tree, telvo::model::label_map& map) {
    for (auto& entry : map) tree->register_var(entry.second.node.get(), entry.second.slot);
}

// The trees of all computed terms, each passed through `finish`. The trees are
// owned here until all are made, so that a term refused after others frees
// the trees of the terms before it.
template <class Finish>
std::vector<telvo::evaluate::node*> allTrees(const std::vector<telvo::model::combinationOfAnyVariable>& terms,
                                             Finish finish) {
    std::vector<std::unique_ptr<telvo::evaluate::node>> owned;
    for (const auto& c : terms) {
        const std::size_t first = owned.size();
        for (auto* tree : c.nodes()) owned.emplace_back(tree);
        // `finish` works on the tree in place and returns it.
        for (std::size_t i = first; i < owned.size(); ++i) finish(owned[i].get());
    }
    std::vector<telvo::evaluate::node*> trees;
    trees.reserve(owned.size());
    for (auto& tree : owned) trees.push_back(tree.release());
    return trees;
}

std::vector<telvo::evaluate::node*> boundTrees(const std::vector<telvo::model::combinationOfAnyVariable>& terms,
                                               telvo::model::label_map& map) {
    return allTrees(terms, [&map](telvo::evaluate::node* tree) {
        bindToMap(tree, map);
        return tree;
    });
}

// The names of defined quantities (labels, declared names) that a computed
// term's expression uses.
std::vector<std::string> labelsUsed(const telvo::model::combinationOfAnyVariable& c) {
    if (c.defs == nullptr) return {};
    return c.defs->get_var(c.expression);
}

bool usesLabel(const telvo::model::combinationOfAnyVariable& c, const std::string& label) {
    if (label.empty()) return false;
    for (const auto& n : labelsUsed(c))
        if (boost::iequals(n, label)) return true;
    return false;
}

bool coefficientIs(const telvo::model::combinationOfAnyVariable& c, const telvo::model::parameter& p) {
    for (const auto& q : c.parameter())
        if (q == p) return true;
    return false;
}

}  // namespace

std::vector<telvo::evaluate::node*> Model::xindCompute(telvo::model::label_map& map) const {
    return boundTrees(fixedCompute, map);
}

std::vector<telvo::evaluate::node*> Model::xindCompute() const {
    return allTrees(fixedCompute, [](telvo::evaluate::node* tree) { return tree->zero_all_vars(); });
}

std::vector<std::vector<telvo::evaluate::node*>> Model::zindCompute(telvo::model::label_map& map) const {
    std::vector<std::vector<telvo::evaluate::node*>> levelsTrees;
    // One list per level above the outcome, each built anew so that no two
    // levels share a tree.
    for (int L = levels - 1; L >= 0; --L) levelsTrees.push_back(boundTrees(randomCompute, map));
    return levelsTrees;
}

std::vector<unsigned> Model::drawnBetas(telvo::model::label_map& map) const {
    const auto P = fixedParameters();
    std::vector<unsigned> positions;
    for (unsigned i = 0; i < P.size(); ++i) positions.push_back(i);
    for (std::size_t i = P.size(); i-- > 0;) {
        bool drop = !P[i].isEstimated;
        if (!drop) {
            const auto found = map.find(P[i].label());
            if (found != map.end() && ((P[i].isLabeled && found->second.count > 1) || found->second.computed))
                drop = true;
        }
        if (drop) positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return positions;
}

bool Model::isDrawResid(telvo::model::label_map& map) const {
    if (!residualVariance.isEstimated) return false;
    const auto found = map.find(residualVariance.label());
    const unsigned count = found == map.end() ? 0 : found->second.count;
    const bool computed = found != map.end() && found->second.computed;
    if (computed) return false;
    if (!residualVariance.isLabeled) return true;
    return count <= 1;
}

bool Model::checkFixedCompute(const telvo::model::parameter& p) const {
    if (fixedCompute.empty()) return true;
    for (const auto& c : fixedCompute)
        for (const auto& q : c.parameter())
            if (q == p && usesLabel(c, p.labelText)) return false;
    return true;
}

std::vector<unsigned> Model::fixedComputeIndicators(const telvo::model::parameter& p) const {
    std::vector<unsigned> positions;
    for (unsigned i = 0; i < fixedCompute.size(); ++i) {
        const auto& c = fixedCompute[i];
        const bool coefficient = coefficientIs(c, p);
        if (coefficient) positions.push_back(i);
        if (usesLabel(c, p.labelText)) {
            if (coefficient) throw telvo::error_debug("Parameter is in computation and is the coefficient.");
            positions.push_back(i);
        }
    }
    return positions;
}

bool Model::hasRandom(const telvo::model::parameter& p) const {
    for (const auto& c : randomCompute)
        if (coefficientIs(c, p) || usesLabel(c, p.labelText)) return true;
    return false;
}

}  // namespace telvo
