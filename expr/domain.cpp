/*
 * Checks an expression tree against the data before its results are relied on: outsideDomain
 * collects the rows where a function such as log or sqrt gets an input it is not defined for, and
 * readsObserved marks the rows where no data column read by the tree is missing. Both start a
 * recursive walk that adds to one result passed by reference and leaves the tree as it is.
 */
#include "expr/domain.hpp"

#include <cmath>
#include <limits>

#include "expr/node.hpp"

namespace telvo {
namespace evaluate {

namespace {

// The domain of a function as [lo, hi] with open ends where stated; false
// for a function that is defined on the whole real line.
struct bounds {
    double lo;
    double hi;
    bool openLo;
};

bool domainOf(const operations& op, bounds& b) {
    const double inf = std::numeric_limits<double>::infinity();
    switch (op) {
        case op_logit: b = {0.0, 1.0, false}; return true;
        // The open end makes log(0) a miss, whereas logit accepts 0 and 1 themselves.
        case op_log: b = {0.0, inf, true}; return true;
        case op_log1p: b = {-1.0, inf, true}; return true;
        case op_sqrt: b = {0.0, inf, false}; return true;
        case op_asin:
        case op_acos: b = {-1.0, 1.0, false}; return true;
        default: return false;
    }
}

void collect(const node& n, const arma::mat& data, std::vector<domain_miss>& out) {
    // A reference is a leaf: the right side of a slot is its binding.
    if (n.op == op_var || n.op == op_data) return;
    bounds b{};
    // Only inputs that depend on data alone are tested; with a parameter slot or a random draw
    // inside, the values could differ at each evaluation.
    if (domainOf(n.op, b) && n.left != nullptr && n.left->is_vector && !n.left->has(op_var) && !n.left->has_rng()) {
        const arma::vec input = n.left->eval(data);
        domain_miss miss;
        miss.function = n.op;
        std::vector<arma::uword> rows;
        for (arma::uword r = 0; r < input.n_elem; ++r) {
            const double v = input[r];
            // NaN fails every comparison, so without this a missing input would be reported as
            // lying above the range.
            if (std::isnan(v)) continue;
            const bool low = b.openLo ? v <= b.lo : v < b.lo;
            if (!low && v <= b.hi) continue;
            rows.push_back(r);
            // Rows not counted here are above the range. For log1p, inputs -2, -1 and 0 give rows
            // 0 and 1, both below.
            if (low) ++miss.below;
        }
        if (!rows.empty()) {
            miss.rows = arma::uvec(rows);
            miss.inputs = input.elem(miss.rows);
            out.push_back(miss);
        }
    }
    // The walk goes on inside a reported function, so an outer miss precedes those nested in it.
    if (n.left != nullptr) collect(*n.left, data, out);
    if (n.right != nullptr) collect(*n.right, data, out);
}

void markMissing(const node& n, const arma::mat& data, arma::uvec& observed) {
    if (n.op == op_data) {
        const arma::vec column = n.eval(data);
        // Rows are only ever cleared, so one missing value in any column read settles the row.
        for (arma::uword r = 0; r < column.n_elem && r < observed.n_elem; ++r)
            if (std::isnan(column[r])) observed[r] = 0;
        return;
    }
    if (n.op == op_var) return;
    if (n.left != nullptr) markMissing(*n.left, data, observed);
    if (n.right != nullptr) markMissing(*n.right, data, observed);
}

}  // namespace

std::vector<domain_miss> outsideDomain(const node& tree, const arma::mat& data) {
    std::vector<domain_miss> out;
    collect(tree, data, out);
    return out;
}

arma::uvec readsObserved(const node& tree, const arma::mat& data) {
    // Starts with all ones, so a tree that reads no data column reports every row as observed.
    arma::uvec observed(data.n_rows, arma::fill::ones);
    markMissing(tree, data, observed);
    return observed;
}

}  // namespace evaluate
}  // namespace telvo
