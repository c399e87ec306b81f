/*
 * Builds, copies, prints and evaluates expression trees. A node owns its children, except that the
 * right child of a #VAR slot is borrowed. The constructors record in mode which operands are
 * columns: 0 both, 1 the right, 2 the left or single one, 3 none. The argument-free eval()
 * computes constant trees, and eval(data) returns one value per row, calling eval() for constant
 * parts. Slots must be bound and the random stream registered before evaluation needs them. Draw
 * nodes registered together share one stream, so the order in which children are evaluated affects
 * the numbers drawn.
 */
#include "expr/node.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "chains/random.hpp"
#include "data/density.hpp"
#include "expr/error.hpp"
#include "expr/functions.hpp"
#include "expr/random_draws.hpp"

namespace telvo {
namespace evaluate {

namespace {

constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();

// In this free function op is the keyword table; inside the members of node the field op hides it.
// An unlisted keyword throws before a constructor has stored its operands, so these stay with the
// caller.
const op_info& lookup(const std::string& keyword) {
    const auto found = op.find(keyword);
    if (found == op.end()) throw error_debug("Unknown operation keyword '" + keyword + "'.");
    return found->second;
}

// The groups are ranges of enumerators and depend on the order in which operations declares them.
// An enumerator inserted between two ends joins that group and is then evaluated by its branch.
bool is_arithmetic(operations o) { return o >= op_add && o <= op_divide; }
bool is_comparison(operations o) { return o >= op_equal && o <= op_less_equal; }
bool is_two_input(operations o) { return (o >= op_add && o <= op_power) || (o >= op_equal && o <= op_or); }
bool is_function(operations o) { return (o >= op_log && o <= op_switch) || o == op_vec; }
bool is_comma(const node* n) { return n != nullptr && n->op == op_comma; }

// A whole number in the 32-bit range prints with ".0", anything else with six
// decimals. The range test comes first: converting NaN, an infinity or a value
// beyond the range to int is undefined.
std::string format_number(double value) {
    // So 3 prints as 3.0, 2.5 as 2.500000, and 3e9, whole but beyond the range, as
    // 3000000000.000000.
    if (std::isfinite(value) && value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
        const auto whole = static_cast<std::int32_t>(value);
        if (static_cast<double>(whole) == value) return std::to_string(whole) + ".0";
    }
    return std::to_string(value);
}

arma::vec filled(arma::uword n, double value) {
    arma::vec column(n);
    column.fill(value);
    return column;
}

// The % operator is Armadillo's element-wise product. The declared return type turns the lazy
// expression into a column while the caller's operands still exist. An operation that is not
// listed counts as division, so callers test is_arithmetic first.
template <typename L, typename R>
arma::vec arithmetic(operations o, const L& l, const R& r) {
    switch (o) {
        case op_add: return l + r;
        case op_subtract: return l - r;
        case op_multiply: return l % r;
        default: return l / r;
    }
}

// The same with a number on one side.
inline arma::vec arithmetic_scalar(operations o, double l, const arma::vec& r) {
    switch (o) {
        case op_add: return l + r;
        case op_subtract: return l - r;
        case op_multiply: return l * r;
        default: return l / r;
    }
}

inline arma::vec arithmetic_scalar(operations o, const arma::vec& l, double r) {
    switch (o) {
        case op_add: return l + r;
        case op_subtract: return l - r;
        case op_multiply: return l * r;
        default: return l / r;
    }
}

// The mask is raw: a row with NaN gets 0, or 1 for op_not_equal. Callers must therefore pass it
// through nanMask together with the same operands.
template <typename L, typename R>
Mask comparison(operations o, const L& l, const R& r) {
    switch (o) {
        case op_equal: return l == r;
        case op_not_equal: return l != r;
        case op_less: return l < r;
        case op_greater: return l > r;
        case op_greater_equal: return l >= r;
        default: return l <= r;
    }
}

// The test for NaN comes first because the comparisons would answer 0 or 1 for a missing operand;
// otherwise the bool converts to 0.0 or 1.0.
double compare_numbers(operations o, double l, double r) {
    if (std::isnan(l) || std::isnan(r)) return missing_value;
    switch (o) {
        case op_equal: return l == r;
        case op_not_equal: return l != r;
        case op_less: return l < r;
        case op_greater: return l > r;
        case op_greater_equal: return l >= r;
        default: return l <= r;
    }
}

// Inputs outside a domain behave differently: log(-1) and sqrt(-1) return NaN and so count as
// missing, while iphi throws. A function added here also needs its case label in eval() and
// eval_function().
double library_function(operations o, double x) {
    switch (o) {
        case op_log: return std::log(x);
        case op_exp: return std::exp(x);
        case op_log1p: return std::log1p(x);
        case op_expm1: return std::expm1(x);
        case op_sin: return std::sin(x);
        case op_cos: return std::cos(x);
        case op_tan: return std::tan(x);
        case op_asin: return std::asin(x);
        case op_acos: return std::acos(x);
        case op_atan: return std::atan(x);
        case op_abs: return std::fabs(x);
        case op_sqrt: return std::sqrt(x);
        case op_logit: return logit(x);
        case op_sigm: return sigm(x);
        case op_iphi: return iphi(x);
        case op_phi: return telvo::phi(x);
        default: throw error_debug_parse();
    }
}

}  // namespace

node::node() = default;

node::node(double value) : number(value) {}

node::node(const std::string& keyword, node* l, node* r) {
    const op_info& info = lookup(keyword);
    // The exponent has to be constant, so a power node built here has mode 2 or 3, never 0 or 1.
    if (info.operation == op_power && r->is_vector)
        throw error("ERROR: Cannot exponentiate variables with '^'");
    op = static_cast<operations>(info.operation);
    left = l;
    right = r;
    is_vector = l->is_vector || r->is_vector;
    // A column plus a constant has mode 2, a constant minus a column mode 1. Evaluation relies on
    // this to choose between eval(data) and eval() for each side.
    if (l->is_vector) mode = r->is_vector ? 0 : 2;
    else mode = r->is_vector ? 1 : 3;
}

node::node(const std::string& keyword, node* input) {
    const op_info& info = lookup(keyword);
    op = static_cast<operations>(info.operation);
    left = input;
    // The two fields can disagree. An operation accepted by isReturnVector is a column to its
    // parent even when mode is 3, which only says that its own input is constant. A #DATA node has
    // mode 2 although its child is a constant index, so the scalar eval() refuses it.
    is_vector = isReturnVector(op) || input->is_vector;
    mode = (op == op_data || input->is_vector) ? 2 : 3;
}

// Makes a deep copy. A scalar's number is taken through eval() and not from the field, so the copy
// holds what the original yields at that moment. The stream is not copied: call register_rng on
// the copy before it draws.
node::node(const node* other)
    : number(other->op == op_scalar ? other->eval() : other->number),
      mode(other->mode),
      is_vector(other->is_vector),
      op(other->op) {
    left = other->left != nullptr ? other->left->copy() : nullptr;
    // The binding of a slot is borrowed and stays shared with the original.
    if (op == op_var) right = other->right;
    else right = other->right != nullptr ? other->right->copy() : nullptr;
}

node::node(const node& other) : node(&other) {}

// Clearing the source's pointers leaves each child with one owner; otherwise both destructors
// would delete it. The emptied source may only be destroyed or assigned to.
node::node(node&& other) noexcept
    : left(other.left),
      right(other.right),
      number(other.number),
      rng(std::move(other.rng)),
      mode(other.mode),
      is_vector(other.is_vector),
      op(other.op) {
    other.left = nullptr;
    other.right = nullptr;
}

// The copy is complete before anything here changes, so a throw while copying leaves this tree as
// it was. The old children go with the temporary.
node& node::operator=(const node& other) {
    if (this != &other) {
        node copied(&other);
        swap_fields(copied);
    }
    return *this;
}

// Going through a temporary also allows a node to be replaced by its own subtree: the subtree is
// emptied first, and the old tree containing it is deleted only when the temporary ends.
node& node::operator=(node&& other) noexcept {
    if (this != &other) {
        node moved(std::move(other));
        swap_fields(moved);
    }
    return *this;
}

// The field op must travel with the children, because release_children asks it whether right is
// owned. Left behind, it would cause a borrowed binding to be deleted or an owned child to leak.
void node::swap_fields(node& other) noexcept {
    std::swap(left, other.left);
    std::swap(right, other.right);
    std::swap(number, other.number);
    std::swap(rng, other.rng);
    std::swap(mode, other.mode);
    std::swap(is_vector, other.is_vector);
    std::swap(op, other.op);
}

node::~node() { release_children(); }

// Deleting a child runs its own destructor and so frees the whole subtree. The right child of a
// slot belongs to whoever bound it and is only forgotten.
void node::release_children() {
    delete left;
    if (op != op_var) delete right;
    left = nullptr;
    right = nullptr;
}

// The index becomes a constant child node, since reference_index reads it from left; the returned
// node owns that child.
node node::data(const unsigned& index) { return node(CMD::DATA, new node(static_cast<double>(index))); }

node* node::copy() const { return new node(this); }

double node::reference_index() const {
    if (left == nullptr) throw error_debug_parse();
    return left->eval();
}

std::uint32_t node::column_index() const {
    const double index = reference_index();
    // The negated form also catches NaN, for which both comparisons are false. The test must
    // precede the cast, which is undefined for values out of range; a fraction is cut off, so 2.7
    // selects column 2.
    if (!(index >= 0.0 && index <= std::numeric_limits<std::uint32_t>::max()))
        throw error_debug("Column index " + std::to_string(index) + " is out of range.");
    return static_cast<std::uint32_t>(index);
}

// A plain node has no number to lend or to bind; value provides the working versions of get and
// set.
double* node::get() { throw error_debug("Cannot get a value."); }

void node::set(double*) { throw error_debug("Cannot set a value."); }

// Scalar evaluation: defined for constant subtrees only.
double node::eval() const {
    if (op == op_scalar) return number;
    if (op == op_var) {
        // A slot is scalar: whatever is bound to it is evaluated without data, so a bound tree
        // that reads a column is refused.
        if (right == nullptr) throw error_debug_var(name());
        return right->eval();
    }
    // Functions take their comma lists apart themselves, so a list that is evaluated as a whole is
    // one input too many, as in log(x, y).
    if (op == op_comma) throw error_comma();
    // The scalar, the slot and the comma list are settled without mode. Past this line no operand
    // is a column, so the scalar eval() of the children is the right call.
    if (mode != 3) throw error_debug_parse();

    if (is_arithmetic(op)) {
        const double r = right->eval();
        const double l = left->eval();
        switch (op) {
            case op_add: return l + r;
            case op_subtract: return l - r;
            case op_multiply: return l * r;
            default: return l / r;
        }
    }
    if (op == op_power) {
        const double r = right->eval();
        return std::pow(left->eval(), r);
    }
    if (is_comparison(op)) {
        const double l = left->eval();
        return compare_numbers(op, l, right->eval());
    }
    if (op == op_and || op == op_or) {
        const double l = left->eval();
        const double r = right->eval();
        // A missing side makes the result missing even when the other side would decide it: 0 and
        // NaN gives NaN, not 0. Otherwise every nonzero number counts as true.
        if (std::isnan(l) || std::isnan(r)) return missing_value;
        return op == op_and ? (l != 0.0 && r != 0.0) : (l != 0.0 || r != 0.0);
    }
    switch (op) {
        case op_log: case op_exp: case op_log1p: case op_expm1: case op_sin: case op_cos:
        case op_tan: case op_asin: case op_acos: case op_atan: case op_abs: case op_sqrt:
        case op_logit: case op_sigm: case op_iphi: case op_phi:
            return library_function(op, left->eval());
        case op_yjt:
        case op_iyjt: {
            if (!is_comma(left)) throw error_debug_parse();
            const double lambda = left->right->eval();
            const double x = left->left->eval();
            return op == op_yjt ? yjt(x, lambda) : iyjt(x, lambda);
        }
        case op_ifelse: {
            if (!is_comma(left) || !is_comma(left->right)) throw error_debug_parse();
            if (!isLogic(left->left->op)) throw error_ifelse();
            // The arguments c, a, b are stored as (c, (a, b)), so choices is the inner pair. Both
            // values are evaluated whichever is picked, so an error in the unused one still
            // surfaces.
            const node* choices = left->right;
            if (choices->mode != 3) throw error_debug_parse();
            const double b = choices->right->eval();
            const double a = choices->left->eval();
            return left->left->eval() == 1.0 ? a : b;
        }
        case op_switch:
            return eval_switch();
        default:
            throw error_debug_parse();
    }
}

double node::eval_switch() const {
    std::vector<const node*> conditions;
    std::vector<const node*> values;
    const node* cursor = left;
    if (!is_comma(cursor)) throw error_switch();
    const node* fallback = nullptr;
    for (;;) {
        const node* rest = cursor->right;
        // With c1, v1, d the cursor is (c1, (v1, d)) and rest is (v1, d); d is no comma and
        // becomes the default. With c1, v1, c2, v2 the second round finds v2 where a pair should
        // be, and the absent default is refused.
        if (!isLogic(cursor->left->op) || !is_comma(rest)) throw error_switch();
        if (rest->mode != 3) throw error_debug_parse();
        conditions.push_back(cursor->left);
        values.push_back(rest->left);
        if (!is_comma(rest->right)) {
            fallback = rest->right;
            break;
        }
        cursor = rest->right;
    }
    double result = fallback->eval();
    // The index is unsigned, so it is tested before it is lowered and the loop still reaches 0.
    // Each condition that holds overwrites the result, which leaves the first one in charge.
    for (std::size_t k = conditions.size(); k-- > 0;) {
        const double v = values[k]->eval();
        if (conditions[k]->eval() == 1.0) result = v;
    }
    return result;
}

arma::vec node::eval(const arma::mat& data) const {
    const arma::uword n = data.n_rows;
    if (op == op_comma) throw error_comma();

    if (is_arithmetic(op)) {
        switch (mode) {
            case 0: {
                // The right side is evaluated first here, whereas comparisons start with the left.
                // When both sides draw from the shared stream, swapping the two lines would give
                // each side different numbers.
                const arma::vec r = right->eval(data);
                const arma::vec l = left->eval(data);
                return arithmetic(op, l, r);
            }
            case 1: {
                const arma::vec r = right->eval(data);
                return arithmetic_scalar(op, left->eval(), r);
            }
            case 2: {
                const double r = right->eval();
                return arithmetic_scalar(op, left->eval(data), r);
            }
            case 3:
                // Without a column the value is computed once and spread over the rows.
                return filled(n, eval());
            default:
                throw error_debug_parse();
        }
    }
    if (op == op_power) {
        if (mode != 2) throw error_debug_parse();
        const double r = right->eval();
        return arma::pow(left->eval(data), r);
    }
    if (is_comparison(op)) {
        switch (mode) {
            case 0: {
                const arma::vec l = left->eval(data);
                const arma::vec r = right->eval(data);
                return nanMask(comparison(op, l, r), l, r);
            }
            case 1: {
                // The constant side is computed once as a number, and nanMask turns every row
                // missing if that number is NaN.
                const double l = left->eval();
                const arma::vec r = right->eval(data);
                return nanMask(comparison(op, l, r), l, r);
            }
            case 2: {
                const arma::vec l = left->eval(data);
                const double r = right->eval();
                return nanMask(comparison(op, l, r), l, r);
            }
            case 3:
                return filled(n, eval());
            default:
                throw error_debug_parse();
        }
    }
    if (op == op_and || op == op_or) {
        if (mode == 3) return filled(n, eval());
        if (mode < 0 || mode > 2) throw error_debug_parse();
        // A constant side (mode 1: the left, mode 2: the right) is spread over the rows.
        const arma::vec l = mode == 1 ? filled(n, left->eval()) : left->eval(data);
        const arma::vec r = mode == 2 ? filled(n, right->eval()) : right->eval(data);
        // NaN differs from 0 and so counts as true in the mask, until nanMask marks the row as
        // missing. Both alternatives are converted to Mask because Armadillo's lazy expressions
        // have different types, which the conditional operator could not join.
        const Mask mask = op == op_and ? Mask((l != 0.0) && (r != 0.0)) : Mask((l != 0.0) || (r != 0.0));
        return nanMask(mask, l, r);
    }
    switch (op) {
        case op_scalar:
        case op_var:
            return filled(n, eval());
        case op_data: {
            const std::uint32_t column = column_index();
            if (column >= data.n_cols)
                throw error_debug("Column " + std::to_string(column) + " is beyond the " +
                                  std::to_string(data.n_cols) + " columns of the data.");
            return data.col(column);
        }
        case op_vec:
            // A column stays as it is; a constant fills the rows.
            if (left->is_vector) return left->eval(data);
            return filled(n, left->eval());
        default:
            break;
    }
    if (is_function(op)) return eval_function(data);
    throw error_debug_parse();
}

// Function arguments hang in left as a chain nested to the right: f(a, b, c) is (a, (b, c)). The
// branches below take it apart and evaluate the later argument before the earlier one.
arma::vec node::eval_function(const arma::mat& data) const {
    const arma::uword n = data.n_rows;
    // The input as a column; a constant input is broadcast first.
    auto input = [&]() { return mode == 3 ? filled(n, left->eval()) : left->eval(data); };
    // Mode 2 says that the input, which may be a whole comma list, contains a column somewhere. It
    // does not tell which argument that is; the mode of the comma node does.
    auto require_mode = [&](std::int32_t wanted) {
        if (mode != wanted) throw error_debug_parse();
    };
    // The stream arrives through register_rng, so a tree that was just built or copied cannot draw
    // before that call.
    auto require_stream = [&]() {
        if (!rng) throw error_debug_rng();
    };

    switch (op) {
        case op_log: case op_exp: case op_log1p: case op_expm1: case op_sin: case op_cos:
        case op_tan: case op_asin: case op_acos: case op_atan: case op_abs: case op_sqrt: {
            if (mode != 2 && mode != 3) throw error_debug_parse();
            arma::vec column = input();
            // The lambda captures this local copy and so does not need the node itself.
            const operations o = op;
            column.transform([o](double x) { return library_function(o, x); });
            return column;
        }
        case op_logit:
        case op_sigm:
        case op_phi:
        case op_iphi: {
            if (mode != 2 && mode != 3) throw error_debug_parse();
            arma::vec column = input();
            if (op == op_logit) return logit(column);
            if (op == op_sigm) return sigm(column);
            if (op == op_phi) return telvo::phi(column);
            // Row order matters: the first value out of range ends the evaluation.
            for (double& x : column) x = iphi(x);
            return column;
        }
        case op_mean:
        case op_sd:
        case op_stand:
        case op_center: {
            require_mode(2);
            // A second argument is the cluster identifier and selects the version by cluster; a
            // single input gives the statistic of the whole column.
            if (is_comma(left)) {
                const arma::vec id = left->right->eval(data);
                const arma::vec x = left->left->eval(data);
                if (op == op_mean) return aggregate_mn(x, id);
                if (op == op_sd) return aggregate_sd(x, id);
                if (op == op_stand) return scale(x, id);
                return center(x, id);
            }
            const arma::vec x = left->eval(data);
            if (op == op_mean) return mean(x);
            if (op == op_sd) return sd(x);
            if (op == op_stand) return scale(x);
            return center(x);
        }
        case op_clmn:
        case op_clsd: {
            require_mode(2);
            if (!is_comma(left)) throw error_debug_parse();
            const arma::vec id = left->right->eval(data);
            const arma::vec x = left->left->eval(data);
            return op == op_clmn ? aggregate_mn(x, id) : aggregate_sd(x, id);
        }
        case op_max:
        case op_min: {
            require_mode(2);
            if (is_comma(left)) {
                const arma::vec y = left->right->eval(data);
                const arma::vec x = left->left->eval(data);
                return op == op_max ? compute_max(x, y) : compute_min(x, y);
            }
            const arma::vec x = left->eval(data);
            // Starting from the opposite infinity lets any finite value replace it: the maximum of
            // (2, NaN, 5) is 5 in every row. If all rows are missing, the starting infinity
            // remains as the result.
            double extreme = op == op_max ? -std::numeric_limits<double>::infinity()
                                          : std::numeric_limits<double>::infinity();
            for (double v : x) {
                if (std::isnan(v)) continue;
                if (op == op_max ? v > extreme : v < extreme) extreme = v;
            }
            return filled(n, extreme);
        }
        case op_median:
            require_mode(2);
            return filled(n, compute_median_scalar(left->eval(data)));
        case op_ismissing:
            if (mode != 2 && mode != 3) throw error_debug_parse();
            return isnan(input());
        case op_missing: {
            require_mode(2);
            if (!is_comma(left)) throw error_debug_parse();
            if (!isLogic(left->left->op)) throw error_missing();
            // Both the condition and x must be columns. Rows whose condition is 1 become missing,
            // rows with 0 keep x, and a missing condition also gives missing.
            if (left->mode != 0) throw error_debug_parse();
            const arma::vec x = left->right->eval(data);
            const arma::vec condition = left->left->eval(data);
            return ifelse(condition, missing_value, x);
        }
        case op_uniform:
        case op_normal: {
            require_stream();
            if (!is_comma(left)) throw error_debug_parse();
            const node* first = left->left;
            const node* second = left->right;
            const auto count = static_cast<std::uint32_t>(n);
            Random* stream = rng.get();
            const bool is_uniform = op == op_uniform;
            // The comma node's mode tells which parameters are columns. Both are evaluated before
            // the draw itself, the second first, so draws nested in them take their numbers from
            // the stream earlier.
            switch (left->mode) {
                case 0: {
                    const arma::vec b = second->eval(data);
                    const arma::vec a = first->eval(data);
                    return is_uniform ? uniform(stream, count, a, b) : normal(stream, count, a, b);
                }
                case 1: {
                    const arma::vec b = second->eval(data);
                    const double a = first->eval();
                    return is_uniform ? uniform(stream, count, a, b) : normal(stream, count, a, b);
                }
                case 2: {
                    const double b = second->eval();
                    const arma::vec a = first->eval(data);
                    return is_uniform ? uniform(stream, count, a, b) : normal(stream, count, a, b);
                }
                case 3: {
                    const double b = second->eval();
                    const double a = first->eval();
                    return is_uniform ? uniform(stream, count, a, b) : normal(stream, count, a, b);
                }
                default:
                    throw error_debug_parse();
            }
        }
        case op_bernoulli: {
            require_stream();
            if (mode != 2 && mode != 3) throw error_debug_parse();
            return bernoulli(rng.get(), input());
        }
        case op_yjt:
        case op_iyjt: {
            require_mode(2);
            if (!is_comma(left)) throw error_debug_parse();
            // Evaluated without data, lambda has to be constant; a column in its place is refused
            // by the scalar eval().
            const double lambda = left->right->eval();
            const arma::vec x = left->left->eval(data);
            return op == op_yjt ? yjt(x, lambda) : iyjt(x, lambda);
        }
        case op_ifelse: {
            require_mode(2);
            if (!is_comma(left) || !is_comma(left->right)) throw error_debug_parse();
            if (!isLogic(left->left->op)) throw error_ifelse();
            const node* choices = left->right;
            const node* condition_node = left->left;
            // The choices are evaluated for all rows and before the condition. Draws inside them
            // therefore advance the stream equally whichever rows are selected.
            switch (choices->mode) {
                case 0: {
                    const arma::vec b = choices->right->eval(data);
                    const arma::vec a = choices->left->eval(data);
                    return ifelse(condition_node->eval(data), a, b);
                }
                case 1: {
                    const arma::vec b = choices->right->eval(data);
                    const double a = choices->left->eval();
                    return ifelse(condition_node->eval(data), a, b);
                }
                case 2: {
                    const double b = choices->right->eval();
                    const arma::vec a = choices->left->eval(data);
                    return ifelse(condition_node->eval(data), a, b);
                }
                case 3: {
                    const double b = choices->right->eval();
                    const double a = choices->left->eval();
                    return ifelse(condition_node->eval(data), a, b);
                }
                default:
                    throw error_debug_parse();
            }
        }
        case op_switch:
            require_mode(2);
            return eval_switch(data);
        default:
            throw error_debug_parse();
    }
}

// switch(c1, v1, ..., ck, vk, default) is the chain c1, (v1, (c2, ... (vk, default))).
// The default is evaluated first, then each pair from the last, its value
// before its condition, so that the first condition that holds wins.
arma::vec node::eval_switch(const arma::mat& data) const {
    std::vector<const node*> conditions;
    std::vector<const node*> values;
    const node* cursor = left;
    if (!is_comma(cursor)) throw error_switch();
    const node* fallback = nullptr;
    for (;;) {
        const node* rest = cursor->right;
        // The whole chain is checked before anything is evaluated, so a call of the wrong shape
        // fails without moving the stream.
        if (!isLogic(cursor->left->op) || !is_comma(rest)) throw error_switch();
        conditions.push_back(cursor->left);
        values.push_back(rest->left);
        if (!is_comma(rest->right)) {
            fallback = rest->right;
            break;
        }
        cursor = rest->right;
    }
    arma::vec result = fallback->eval(data);
    // Take conditions (1, 0, 0) and (1, 1, 0), values 10 and 20 and default 30. The result goes
    // from (30, 30, 30) to (20, 20, 30) and then to (10, 20, 30). A missing condition makes its
    // row missing unless an earlier condition holds and overwrites it.
    for (std::size_t k = conditions.size(); k-- > 0;) {
        const arma::vec v = values[k]->eval(data);
        result = ifelse(conditions[k]->eval(data), v, result);
    }
    return result;
}

std::string node::name() const {
    if (op == op_comma) return left->name() + ", " + right->name();
    if (is_two_input(op)) {
        // Word operators are set apart by blanks so that the text parses back.
        const std::string keyword = CMD::get_name(op);
        const std::string joint = (op == op_and || op == op_or) ? " " + keyword + " " : keyword;
        // The parentheses fix the grouping of the tree in the text, so it does not depend on
        // operator precedence.
        return "(" + left->name() + joint + right->name() + ")";
    }
    if (op == op_scalar) return format_number(number);
    if (op == op_var || op == op_data) {
        // An index prints as a bare whole number, 3 and not 3.0. One that cannot be converted
        // falls back to format_number, so printing does not fail on it.
        const double index = reference_index();
        const std::string text = (index >= 0.0 && index <= std::numeric_limits<std::uint32_t>::max())
                                     ? std::to_string(static_cast<std::uint32_t>(index))
                                     : format_number(index);
        return CMD::get_name(op) + "(" + text + ")";
    }
    if (is_function(op)) return CMD::get_name(op) + "(" + (left != nullptr ? left->name() : "") + ")";
    return "undefined";
}

// Binds target to every slot with this index and reports whether there was one. The tree does not
// take ownership: target must live as long as the tree is evaluated with it. A bound slot can be
// bound again, and the search does not enter the tree behind it.
bool node::register_var(node* target, const unsigned& slot) {
    if (op == op_var) {
        const double index = reference_index();
        // The finite test protects the conversion to an integer, which is undefined for NaN and
        // infinities.
        if (std::isfinite(index) && static_cast<long long>(index) == static_cast<long long>(slot)) {
            right = target;
            return true;
        }
        return false;
    }
    bool bound = false;
    // The call stands before "|| bound" on purpose of order: reversed, a match on the left would
    // short-circuit the right side and leave its slots with this index unbound.
    if (left != nullptr) bound = left->register_var(target, slot) || bound;
    if (right != nullptr) bound = right->register_var(target, slot) || bound;
    return bound;
}

void node::register_rng(const std::shared_ptr<telvo::Random>& stream) {
    // The draw nodes share ownership of one stream, so a draw in one node moves the position for
    // the others. An empty pointer takes the stream away again.
    if (op == op_uniform || op == op_normal || op == op_bernoulli) rng = stream;
    if (left != nullptr) left->register_rng(stream);
    if (right != nullptr) right->register_rng(stream);
}

bool node::has_rng() const {
    if (op == op_uniform || op == op_normal || op == op_bernoulli) return true;
    // The right child of a slot is searched too, so the answer can change when a tree is bound to
    // it.
    return (left != nullptr && left->has_rng()) || (right != nullptr && right->has_rng());
}

// The number lives either in stored or behind the borrowed pointer bound; a bound number is read
// afresh at each call, so changes outside show at once.
double value::eval() const { return bound != nullptr ? *bound : stored; }

// Writing through the returned pointer changes the outside variable while one is bound, and stored
// otherwise.
double* value::get() { return bound != nullptr ? bound : &stored; }

std::string value::name() const { return format_number(eval()); }

// The target is not copied and must outlive the binding. A null pointer ends it, and the number
// kept in stored before counts again.
void value::set(double* target) { bound = target; }

// Takes ownership of both trees, which the destructor deletes; the two pointers must therefore not
// be the same tree.
pair::pair(node* forward, node* inverse, bool identity)
    : forward(forward), inverse(inverse), identity(identity) {}

pair::pair(const pair& other)
    : forward(other.forward != nullptr ? other.forward->copy() : nullptr),
      inverse(other.inverse != nullptr ? other.inverse->copy() : nullptr),
      identity(other.identity) {}

pair::pair(pair&& other) noexcept : forward(other.forward), inverse(other.inverse), identity(other.identity) {
    other.forward = nullptr;
    other.inverse = nullptr;
}

// The argument arrives by value, already copied or moved, so one operator serves both kinds of
// assignment. The swap hands the old trees to other, which deletes them on return.
pair& pair::operator=(pair other) noexcept {
    std::swap(forward, other.forward);
    std::swap(inverse, other.inverse);
    std::swap(identity, other.identity);
    return *this;
}

pair::~pair() {
    delete forward;
    delete inverse;
}

}  // namespace evaluate
}  // namespace telvo
