#pragma once
// A computed model term: an expression tree shared between the copies of the
// term, and the wrapping of parsed trees into such terms.

#include <memory>
#include <vector>

#include "expr/node.hpp"

namespace telvo::sem::estimator {

class compute {
public:
    compute() = default;
    explicit compute(std::shared_ptr<telvo::evaluate::node> tree) : node(std::move(tree)) {}

    // A deep copy of the tree under a new owner; the binding of a #VAR slot
    // stays borrowed, so the copy reads the same parameter value.
    std::shared_ptr<telvo::evaluate::node> copy_node() const;

    std::shared_ptr<telvo::evaluate::node> node;
};

// One term per tree, in order; each term takes charge of its tree.
std::vector<compute> convert(const std::vector<telvo::evaluate::node*>& nodes);
std::vector<std::vector<compute>> convert(const std::vector<std::vector<telvo::evaluate::node*>>& groups);

}  // namespace telvo::sem::estimator
