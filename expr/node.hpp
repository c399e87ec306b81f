#pragma once
// The expression tree. A parsed formula is a tree of nodes; each node records
// whether its value varies by row (is_vector) and, for operators, which of
// its inputs vary (mode), so that constant parts are computed once as numbers
// and combined with whole columns. Parameters enter through #VAR slots bound
// to number holders owned by the samplers, data through #DATA column
// references, and the draw functions take their numbers from a registered
// random stream.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "expr/operations.hpp"

namespace telvo {
class Random;
}

namespace telvo {
namespace evaluate {

class node {
public:
    // A number leaf holding 0.
    node();
    // A number leaf.
    explicit node(double value);
    // A two-input node for the operator `keyword`; takes ownership of both
    // inputs. A power whose exponent varies by row is refused; the inputs stay
    // with the caller then.
    node(const std::string& keyword, node* left, node* right);
    // A one-input node for the function `keyword`; takes ownership of the input.
    node(const std::string& keyword, node* input);
    // Deep copies: the binding of a #VAR slot is shared, the random stream is
    // not copied. Copying a value holder gives a number leaf of its current value.
    explicit node(const node* other);
    node(const node& other);
    node(node&& other) noexcept;
    node& operator=(const node& other);
    node& operator=(node&& other) noexcept;
    virtual ~node();

    // A #DATA node for column `index`.
    static node data(const unsigned& index);

    // A deep copy owned by the caller.
    node* copy() const;

    // The value of a constant tree.
    virtual double eval() const;
    // The tree as text.
    virtual std::string name() const;
    // Number access; only value holders support it.
    virtual double* get();
    virtual void set(double* target);

    // One value per row of `data`; O(rows) per node, constants computed once.
    arma::vec eval(const arma::mat& data) const;

    // Binds every #VAR node of `slot` to `target` (borrowed); true when one was bound.
    bool register_var(node* target, const unsigned& slot);
    // Gives every draw node a share of the stream.
    void register_rng(const std::shared_ptr<telvo::Random>& stream);
    // True when the tree holds a uniform, normal or bernoulli node.
    bool has_rng() const;

    // Tree queries and algebra.
    bool operator==(const node& other) const;
    bool has(const node* v) const;
    bool has(const operations& operation) const;
    int count(const node* v) const;
    bool all(const std::vector<operations>& ops) const;
    bool all(const std::vector<operations>& ops, const node* v) const;
    unsigned n_commas() const;
    node* optimize();
    node* zero_all_vars();
    node* convert_minus();
    void expand_multi(const node* v);
    bool check_distribute_plus(const node* v) const;
    node* distribute_plus(const node* v);
    node* _distribute_plus(const node* v);
    node* factor_out(const node* v);
    node* remove(const node& v);
    void replace(const node& v, const node& with);
    node* inverse() const;
    node* invert(node*& acc) const;
    node* compute_inverse(const std::string& inverse_operation, node*& acc) const;

    node* left = nullptr;
    node* right = nullptr;
    double number = 0.0;
    std::shared_ptr<telvo::Random> rng;
    std::int32_t mode = 4;
    bool is_vector = false;
    operations op = op_scalar;

private:
    // Takes over the fields and children of `donor`, which the caller has
    // detached from this node's children; the donor shell is deleted.
    void take(node* donor);
    // Rebuilds this node as a number leaf.
    void become_number(double value);
    // Releases the children this node owns.
    void release_children();
    // Recomputes is_vector and mode of a two-input node after its children
    // were rearranged in place.
    void refresh_mode();
    void swap_fields(node& other) noexcept;
    // Index of a #VAR or #DATA node.
    double reference_index() const;
    std::uint32_t column_index() const;
    arma::vec eval_function(const arma::mat& data) const;
    arma::vec eval_switch(const arma::mat& data) const;
    double eval_switch() const;
};

// Is `a` the same column or slot reference as `b`?
bool compare(const node* a, const node* b);

// A number holder that #VAR slots bind to. It reads the double it is bound
// to (borrowed) or, unbound, its own stored number.
class value : public virtual node {
public:
    double eval() const override;
    double* get() override;
    std::string name() const override;
    void set(double* target) override;

    using node::eval;

    double stored = 0.0;
    double* bound = nullptr;
};

// A transformation of an outcome and its inverse; an empty pair is the identity.
struct pair {
    pair() = default;
    pair(node* forward, node* inverse, bool identity);
    pair(const pair& other);
    pair(pair&& other) noexcept;
    pair& operator=(pair other) noexcept;
    ~pair();

    node* forward = nullptr;
    node* inverse = nullptr;
    bool identity = true;
};

// The parser's operand stack. It holds the pointers only: destroying it frees
// the list, not the nodes.
template <typename T>
class stack {
public:
    void reserve(std::size_t n) { items.reserve(n); }
    void push(T item) { items.push_back(item); }
    T pop() {
        T item = items.back();
        items.pop_back();
        return item;
    }
    T& top() { return items.back(); }
    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }
    typename std::vector<T>::iterator begin() { return items.begin(); }
    typename std::vector<T>::iterator end() { return items.end(); }

private:
    std::vector<T> items;
};

}  // namespace evaluate
}  // namespace telvo
