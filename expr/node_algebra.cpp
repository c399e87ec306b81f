// Symbolic rewriting of expression trees: comparison and search, the
// simplifier, the decomposition of a mean expression into coefficient times a
// target plus the rest (for the analytic full conditionals of the autosolver)
// and the inversion of outcome transformations.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "expr/error.hpp"
#include "expr/node.hpp"

namespace telvo {
namespace evaluate {

namespace {

bool is_reference(const node* v) { return v != nullptr && (v->op == op_data || v->op == op_var); }

// A slot or column counts as a leaf even when it holds an index child, so walks that stop at
// leaves never rewrite an index or a binding.
bool is_leaf(const node* n) { return n->op == op_scalar || n->op == op_var || n->op == op_data; }

bool is_sum(const node* n) { return n != nullptr && (n->op == op_add || n->op == op_subtract); }

// The index of a reference, truncated toward zero. Non-finite indices never
// come from the parser; they compare unequal to everything.
bool reference_index(const node* v, long long& index) {
    // The index comes from the child expression when there is one, otherwise from the node's own
    // number; 2.9 yields 2.
    const double value = v->left != nullptr ? v->left->eval() : v->number;
    // The bound lies just under 2^63, about 9.22e18, because converting a double outside the range
    // of long long is undefined behavior.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18) return false;
    index = static_cast<long long>(value);
    return true;
}

// Two missing children match and one missing child does not, so one-input nodes compare correctly
// through their empty right side.
bool equal_children(const node* a, const node* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

void require_reference(const node* v) {
    if (!is_reference(v)) throw error_debug("Can only check for data or variables.");
}

bool contains(const std::vector<operations>& ops, operations o) {
    return std::find(ops.begin(), ops.end(), o) != ops.end();
}

// The children a walk of the tree visits: the binding of a slot is not part of it.
node* child_right(const node* n) { return n->op == op_var ? nullptr : n->right; }

}  // namespace

// Slots and columns never match each other, even with equal indices, and anything that is not a
// reference gives false, null included.
bool compare(const node* a, const node* b) {
    if (!is_reference(a) || !is_reference(b) || a->op != b->op) return false;
    long long ia = 0;
    long long ib = 0;
    return reference_index(a, ia) && reference_index(b, ib) && ia == ib;
}

// Structural equality. Sums and products also match with both children
// crossed (x + y equals y + x), but never with one child matched straight and
// the other crossed, so x + y does not equal y + y.
bool node::operator==(const node& other) const {
    if (op != other.op || is_vector != other.is_vector || mode != other.mode) return false;
    // Written as a negated equality so that a NaN leaf equals nothing, not even itself.
    if (!(number == other.number)) return false;
    // References are settled by index alone, so two nodes of one slot are equal whatever holder
    // each is bound to.
    if (op == op_data || op == op_var) return compare(this, &other);
    const bool straight = equal_children(left, other.left) && equal_children(right, other.right);
    if (straight) return true;
    if (op == op_add || op == op_multiply)
        return equal_children(left, other.right) && equal_children(right, other.left);
    return false;
}

bool node::has(const node* v) const {
    if (!is_reference(v)) return false;
    if (compare(this, v)) return true;
    const node* r = child_right(this);
    return (left != nullptr && left->has(v)) || (r != nullptr && r->has(v));
}

bool node::has(const operations& operation) const {
    if (op == operation) return true;
    const node* r = child_right(this);
    return (left != nullptr && left->has(operation)) || (r != nullptr && r->has(operation));
}

// Counts occurrences without descending into a match: x * x + x gives 3 for x. A `v` that is not a
// reference gives 0.
int node::count(const node* v) const {
    if (!is_reference(v)) return 0;
    if (compare(this, v)) return 1;
    const node* r = child_right(this);
    return (left != nullptr ? left->count(v) : 0) + (r != nullptr ? r->count(v) : 0);
}

// Leaves pass whatever `ops` holds. They return before the children are visited, so the binding of
// a slot is never examined here.
bool node::all(const std::vector<operations>& ops) const {
    if (is_leaf(this)) return true;
    if (!contains(ops, op)) return false;
    return (left == nullptr || left->all(ops)) && (right == nullptr || right->all(ops));
}

// Checks only the operators on the path from this node down to the single occurrence of `v`; side
// branches may hold anything. With {op_multiply}, 2 * (v * exp(x)) passes although exp is not
// listed. Throws when `v` is absent or occurs more than once.
bool node::all(const std::vector<operations>& ops, const node* v) const {
    const node* current = this;
    for (;;) {
        require_reference(v);
        if (current->count(v) != 1) throw error_debug("Can only check with node occuring once.");
        if (is_leaf(current)) return true;
        if (!contains(ops, current->op)) return false;
        current = (current->left != nullptr && current->left->has(v)) ? current->left : current->right;
    }
}

// Counts the commas joined directly at the top of an argument list, so a, b, c gives 2. The walk
// stops at the first other operator, which keeps commas inside a nested call out of the count.
unsigned node::n_commas() const {
    if (op != op_comma) return 0;
    return 1 + (left != nullptr ? left->n_commas() : 0) + (right != nullptr ? right->n_commas() : 0);
}

// Rewrites a node in place, so the parent's pointer to it stays valid. The old children are freed
// first: a donor still linked below this node would be destroyed before its fields are read.
void node::take(node* donor) {
    release_children();
    op = donor->op;
    mode = donor->mode;
    is_vector = donor->is_vector;
    number = donor->number;
    left = donor->left;
    right = donor->right;
    rng = std::move(donor->rng);
    // Emptied before the delete so that the donor's destructor cannot free the children that now
    // belong to this node.
    donor->left = nullptr;
    donor->right = nullptr;
    delete donor;
}

void node::become_number(double value) {
    release_children();
    op = op_scalar;
    mode = 4;
    is_vector = false;
    number = value;
    rng.reset();
}

// The mode codes are 0 when both inputs vary by row, 1 when only the right does, 2 when only the
// left does and 3 when neither does; compute_inverse finds the side of the variable from 1 and 2.
void node::refresh_mode() {
    if (left == nullptr || right == nullptr || op == op_var) return;
    is_vector = left->is_vector || right->is_vector;
    if (left->is_vector) mode = right->is_vector ? 0 : 2;
    else mode = right->is_vector ? 1 : 3;
}

// Simplifies bottom-up and in place, returning this node. Comma, logical and slot nodes return at
// once, so the arguments below a comma are not simplified one by one.
node* node::optimize() {
    if (op == op_comma || op == op_and || op == op_or || op == op_var) return this;
    if (left != nullptr) left->optimize();
    if (right != nullptr) right->optimize();

    // Neutral operands: the node becomes the operand it keeps.
    const node zero(0.0);
    const node one(1.0);
    // Clears the child slot before calling take, which then frees the neutral operand but not the
    // one being kept.
    auto keep = [this](node*& kept) {
        node* donor = kept;
        kept = nullptr;
        take(donor);
        return this;
    };
    if (op == op_subtract && *right == zero) return keep(left);
    if (op == op_add) {
        if (*left == zero) return keep(right);
        if (*right == zero) return keep(left);
    }
    if (op == op_multiply) {
        if (*left == one) return keep(right);
        if (*right == one) return keep(left);
    }

    // The same reference on both sides.
    if (left != nullptr && right != nullptr && compare(left, right)) {
        switch (op) {
            case op_add:
                take(new node("*", new node(2.0), right->copy()));
                return this;
            case op_multiply:
                take(new node("^", left->copy(), new node(2.0)));
                return this;
            case op_subtract:
                become_number(0.0);
                return this;
            case op_divide:
            case op_equal:
            case op_greater_equal:
            case op_less_equal:
                become_number(1.0);
                return this;
            case op_not_equal:
            case op_less:
            case op_greater:
                become_number(0.0);
                return this;
            default:
                // A power of a reference to itself (b ^ b) has no simpler
                // form; it is kept as written.
                break;
        }
    }

    // Constant folding: a subtree without rows or parameters is a number.
    if (!is_vector && op != op_scalar && !has(op_var)) become_number(eval());
    return this;
}

// Children are cleared before this node is simplified, so the new zeros can vanish on the way up:
// x + #VAR becomes x + 0 and then x.
node* node::zero_all_vars() {
    if (op == op_var) {
        become_number(0.0);
        return this;
    }
    if (left != nullptr) left->zero_all_vars();
    if (right != nullptr) right->zero_all_vars();
    return optimize();
}

// Turns a - b into a + -1 * b, moving both operands rather than copying them. The sign then sits
// inside a product, where factor_out and distribute_plus, which follow sums and products, keep it
// with its term.
node* node::convert_minus() {
    if (op == op_var) return this;
    if (left != nullptr) left->convert_minus();
    if (right != nullptr) right->convert_minus();
    if (op == op_subtract) {
        node* a = left;
        node* b = right;
        left = nullptr;
        right = nullptr;
        take(new node("+", a, new node("*", new node(-1.0), b)));
    }
    return this;
}

// Multiplies out products over sums in place until `v` can stand in a product of its own, as 3 *
// (v + 2) becomes v * 3 + 2 * 3. A product is left alone where splitting it would repeat `v`.
void node::expand_multi(const node* v) {
    require_reference(v);
    if (op == op_var) return;
    if (op == op_ifelse) {
        // ifelse(c, a, b) = c * a + (c == 0) * b for a logical c.
        if (left == nullptr || left->op != op_comma || left->right == nullptr || left->right->op != op_comma)
            throw error_debug_parse();
        // The rewrite uses the condition as a 0 or 1 factor, so another kind of expression would
        // scale the branches instead of choosing one.
        if (!isLogic(left->left->op)) throw error("ERROR: Cannot negate non logical.");
        node* c = left->left;
        node* a = left->right->left;
        node* b = left->right->right;
        // The three parts are detached first because take frees the old comma nodes along with
        // this node's children.
        left->left = nullptr;
        left->right->left = nullptr;
        left->right->right = nullptr;
        node* negated = new node("==", c->copy(), new node(0.0));
        take(new node("+", new node("*", c, a), new node("*", negated, b)));
    }
    if (left != nullptr) left->expand_multi(v);
    if (right != nullptr) right->expand_multi(v);
    if (op != op_multiply) return;

    // Distributes the factor `other` over the sum `sum`, sum's terms first.
    auto distribute = [this, v](node*& sum_slot, node*& other_slot) {
        node* sum = sum_slot;
        node* other = other_slot;
        sum_slot = nullptr;
        other_slot = nullptr;
        const std::string sign = CMD::get_name(sum->op);
        node* first = sum->left;
        node* second = sum->right;
        sum->left = nullptr;
        sum->right = nullptr;
        delete sum;
        // Each of the two new products needs its own factor, since a node owns its inputs and
        // sharing one would free it twice.
        node* other_copy = other->copy();
        take(new node(sign, new node("*", first, other), new node("*", second, other_copy)));
        // The new products may contain further sums, so this node is expanded again.
        expand_multi(v);
    };

    // With `v` itself as a factor, the other side is its coefficient; v * (a + b) stays whole so
    // that `v` still occurs once.
    if (compare(left, v) || compare(right, v)) return;
    if (right->has(v)) {
        if (left->has(v)) return;
        if (is_sum(right)) distribute(right, left);
        return;
    }
    // The left sum goes first. (v + 2) * (a + b) becomes v * (a + b) + 2 * (a + b), with one `v`;
    // splitting the right sum first would put `v` into both terms.
    if (is_sum(left)) {
        distribute(left, right);
        return;
    }
    // A left side such as v * 2 would be copied into both terms if the right sum were split, so
    // the product is kept.
    if (left->has(v)) return;
    if (is_sum(right)) distribute(right, left);
}

// True when `v` is reached from the root through additions followed by multiplications only, as in
// a + (b + 2 * v). Throws unless `v` occurs exactly once.
bool node::check_distribute_plus(const node* v) const {
    const node* current = this;
    for (;;) {
        require_reference(v);
        if (current->count(v) != 1) throw error_debug("Can only check with node occuring once.");
        if (current->all({op_multiply}, v)) return true;
        if (current->op != op_add) return false;
        if (current->left != nullptr && current->left->has(v)) current = current->left;
        else if (current->right != nullptr && current->right->has(v)) current = current->right;
        else return false;
    }
}

// Shrinks this sum to the product holding `v` and returns the remaining terms, owned by the
// caller. For (v * 2 + a) + b, the inner call leaves v * 2 and returns a; this node then becomes v
// * 2 and a + b is returned. It relies on check_distribute_plus having accepted the tree.
node* node::_distribute_plus(const node* v) {
    if (op != op_add) return this;
    const bool in_left = left != nullptr && left->has(v);
    node* c = in_left ? left : right;
    node* b = in_left ? right : left;
    left = nullptr;
    right = nullptr;
    if (!c->all({op_multiply}, v)) {
        node* rest = c->_distribute_plus(v);
        b = new node("+", rest, b);
    }
    take(c);
    return b;
}

// Rearranges a sum so that its left input is the product with `v` and its right input is
// everything else. A tree that is a product already is returned as it is; an unsuitable one gives
// null and stays unchanged.
node* node::distribute_plus(const node* v) {
    if (!check_distribute_plus(v)) return nullptr;
    if (op != op_add) return this;
    if (left->has(v)) {
        if (left->all({op_multiply}, v)) return this;
        node* rest = left->_distribute_plus(v);
        right = new node("+", right, rest);
        refresh_mode();
        return this;
    }
    if (right->has(v)) {
        if (right->all({op_multiply}, v)) {
            std::swap(left, right);
        } else {
            // For a + (b + 2 * v), the right side shrinks to 2 * v and b comes back, giving 2 * v
            // + (a + b).
            node* rest = right->_distribute_plus(v);
            node* others = new node("+", left, rest);
            left = right;
            right = others;
        }
        // The inputs have changed sides, so the stored mode would otherwise still describe the old
        // order.
        refresh_mode();
        return this;
    }
    return nullptr;
}

// Detaches the product containing `v`, leaves 0 in its place and hands the product to the caller:
// a + 2 * v returns 2 * v and leaves a + 0. Operators above the product are not recorded in it, so
// a minus sign has to be moved inside by convert_minus beforehand.
node* node::factor_out(const node* v) {
    require_reference(v);
    if (all({op_multiply}, v)) {
        node* term;
        if (compare(this, v)) {
            term = copy();
        } else {
            // The inputs move into a new node and are cleared here, so become_number has nothing
            // left to free.
            term = new node("*", left, right);
            left = nullptr;
            right = nullptr;
        }
        become_number(0.0);
        return term;
    }
    node* parent = this;
    for (;;) {
        node** slot = nullptr;
        if (parent->left != nullptr && parent->left->has(v)) slot = &parent->left;
        else if (child_right(parent) != nullptr && parent->right->has(v)) slot = &parent->right;
        if (slot == nullptr) return nullptr;
        node* child = *slot;
        if (child->all({op_multiply}, v)) {
            *slot = new node(0.0);
            return child;
        }
        parent = child;
    }
}

// Replaces `v` by the neutral value of its surroundings, 0 in a pure sum and 1 along a path of
// products, then simplifies. In a sum every occurrence goes; in a product `v` must occur exactly
// once. Other shapes throw.
node* node::remove(const node& v) {
    if (!is_reference(&v)) throw error_debug("Cannot remove node.");
    if (*this == v) {
        become_number(1.0);
        return this;
    }
    if (all({op_add, op_subtract})) {
        replace(v, node(0.0));
        return optimize();
    }
    if (all({op_multiply}, &v)) {
        replace(v, node(1.0));
        return optimize();
    }
    throw error_debug("Cannot remove node.");
}

// Only nodes below this one are replaced, which is why remove handles a root equal to `v` itself.
// Inserted copies are not searched again. Neither `v` nor `with` may lie inside a subtree being
// replaced, because that subtree is deleted first.
void node::replace(const node& v, const node& with) {
    if (is_leaf(this)) return;
    for (node** slot : {&left, &right}) {
        if (*slot == nullptr) continue;
        if (**slot == v) {
            delete *slot;
            *slot = with.copy();
        } else {
            (*slot)->replace(v, with);
        }
    }
}

// Peels the outermost operation off a working copy and applies its inverse to `acc`, until the
// variable is reached. `acc` starts as column 0, standing for the transformed value y: log(x) * 2
// gives first y / 2 and then exp(y / 2). The caller owns the result.
node* node::inverse() const {
    if (!is_vector) throw error("ERROR: Cannot solve the inverse function when no variables in expression.");
    node* acc = new node(CMD::DATA, new node(0.0));
    node* working = copy();
    try {
        const node* current = working;
        while (current != nullptr) current = current->invert(acc);
    } catch (...) {
        delete working;
        delete acc;
        throw;
    }
    delete working;
    return acc;
}

// Undoes one operation: wraps `acc` in the inverse and returns the input still to be solved,
// borrowed from this tree. Null means the variable was reached and `acc` is complete.
node* node::invert(node*& acc) const {
    auto wrap = [&acc](const char* keyword) { acc = new node(keyword, acc); };
    switch (op) {
        case op_add: return compute_inverse("-", acc);
        case op_subtract: return compute_inverse("+", acc);
        case op_multiply: return compute_inverse("/", acc);
        case op_divide: return compute_inverse("*", acc);
        case op_power: return compute_inverse("^", acc);
        case op_log: wrap("exp"); return left;
        case op_exp: wrap("log"); return left;
        case op_logit: wrap("sigm"); return left;
        case op_sigm: wrap("logit"); return left;
        case op_log1p: wrap("expm1"); return left;
        case op_expm1: wrap("log1p"); return left;
        case op_sin: wrap("asin"); return left;
        case op_cos: wrap("acos"); return left;
        case op_tan: wrap("atan"); return left;
        case op_asin: wrap("sin"); return left;
        case op_acos: wrap("cos"); return left;
        case op_atan: wrap("tan"); return left;
        case op_phi: wrap("iphi"); return left;
        case op_iphi: wrap("phi"); return left;
        case op_sqrt:
            acc = new node("^", acc, new node(2.0));
            return left;
        case op_yjt:
        case op_iyjt: {
            const char* inverse_keyword = op == op_yjt ? "iyjt" : "yjt";
            if (left != nullptr && left->op == op_comma) {
                // The lambda is copied into the inverse because the working tree is freed at the
                // end, and the walk goes on with the first argument alone.
                acc = new node(inverse_keyword, new node(",", acc, left->right->copy()));
                return left->left;
            }
            wrap(inverse_keyword);
            return left;
        }
        case op_abs:
            // Both a and -a give the same absolute value, so no single inverse exists.
            throw error("ERROR: Evaluator cannot solve the inverse function when using absolute values.");
        case op_var:
        case op_data:
        case op_vec:
            return nullptr;
        default:
            // Includes a number leaf, reached only when the variable stands in
            // the lambda input of yjt or iyjt.
            throw error("ERROR: Evaluator cannot solve the inverse function.");
    }
}

node* node::compute_inverse(const std::string& inverse_operation, node*& acc) const {
    const bool variable_left = mode == 2;
    // Exactly one input may vary by row; with two, the variable cannot be isolated by moving the
    // other side across.
    if (mode != 1 && mode != 2)
        throw error(
            "ERROR: Cannot solve the inverse function when more than one variable or vectorization is present.");
    node* a = variable_left ? left : right;
    node* c = (variable_left ? right : left)->copy();
    if (op == op_power) {
        // a ^ 3 = y gives a = y ^ (1 / 3).
        acc = new node(inverse_operation, acc, new node("/", new node(1.0), c));
    } else if ((op == op_subtract || op == op_divide) && !variable_left) {
        // c - a = y gives a = c - y; c / a = y gives a = c / y.
        acc = new node(op == op_subtract ? "-" : "/", c, acc);
    } else if (op == op_divide) {
        // a / 4 = y gives a = 4 * y.
        acc = new node(inverse_operation, c, acc);
    } else {
        // Covers the cases where the constant simply moves across: a + 3 = y gives y - 3, a - 3 =
        // y gives y + 3, and a * 3 = y gives y / 3.
        acc = new node(inverse_operation, acc, c);
    }
    return a;
}

}  // namespace evaluate
}  // namespace telvo
