/*
 * Wraps raw expression trees in owning terms and clones the tree of a term.
 */
#include "sem/compute.hpp"

namespace telvo::sem::estimator {

// Dereferences node, so a default-constructed term must not be copied this way.
std::shared_ptr<telvo::evaluate::node> compute::copy_node() const {
    return std::shared_ptr<telvo::evaluate::node>(node->copy());
}

std::vector<compute> convert(const std::vector<telvo::evaluate::node*>& nodes) {
    std::vector<compute> terms;
    terms.reserve(nodes.size());
    // Each tree may appear once only: a repeated pointer would get two owners and be deleted
    // twice.
    for (telvo::evaluate::node* tree : nodes) terms.emplace_back(std::shared_ptr<telvo::evaluate::node>(tree));
    return terms;
}

std::vector<std::vector<compute>> convert(const std::vector<std::vector<telvo::evaluate::node*>>& groups) {
    std::vector<std::vector<compute>> terms;
    terms.reserve(groups.size());
    for (const auto& group : groups) terms.push_back(convert(group));
    return terms;
}

}  // namespace telvo::sem::estimator
