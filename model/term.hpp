#pragma once
// Model terms: one variable of the data set in one role inside a model
// statement, with its qualifier and its coefficient, and computed terms that
// combine several terms through an expression.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/error.hpp"
#include "data/variable.hpp"
#include "model/parameter_info.hpp"

namespace telvo {

class VariableList;

namespace evaluate {
class node;
class defines;
struct pair;
}  // namespace evaluate

namespace model {

// The role of a term.
enum type : std::int32_t {
    plain = 0,
    mean = 1,
    latent = 2,
    missing = 3,
    random_effect = 4,
    phantom = 5,
    multi = 6,
    parameter_prior = 7,
    variance = 8,
    lag = 9,
    parameter_computation = 10
};

// How the outcome of a model is linked.
enum link : std::int32_t {
    identity = 0,
    weighted = 1,
    probit = 2,
    logit = 3,
    yjt = 4,
    yjt_scale = 5,
    scale = 6,
    variance_model = 7,
    hev = 8
};

// Display text of a link; empty for a value outside the enumeration.
std::string link_str(const link& l);

// Natural order of two texts: digit runs compare by value, other runs byte by
// byte, runs equal ignoring case count as equal. It is not a strict weak order
// for mixed-case texts, so callers sort with a stable (bounded) algorithm.
bool natural_less(const std::string& a, const std::string& b);

// True when two texts have equal token lists (the equality of the natural order).
bool natural_equal(const std::string& a, const std::string& b);

// The coefficient (or parameter) of one term.
class parameter {
public:
    // Thrown without text by the Wald-test comparison of two parameters.
    class error_fixed : public telvo::error {};
    class error_constraint : public telvo::error {};
    class error_constraint_fixed : public telvo::error {};

    parameter() = default;
    explicit parameter(double value);
    parameter(const parameter&) = default;
    parameter& operator=(const parameter&) = default;

    double value() const;
    std::string label() const;
    std::string valueStr() const;
    std::string name() const;
    bool operator==(const parameter& other) const;
    bool operator<(const parameter& other) const;

    std::string labelText;
    double fixedValue = 0.0;
    double startValue = 0.0;
    bool hasStart = false;
    bool isEmpty = true;
    bool isEstimated = true;
    bool isLabeled = false;
};

std::ostream& operator<<(std::ostream& os, const parameter& p);

// One term of a model statement.
class anyVariable {
public:
    anyVariable(const std::shared_ptr<telvo::data::variable>& v, const type& t);
    anyVariable(const std::shared_ptr<telvo::data::variable>& v, const type& t,
                const telvo::data::modifier& m, const std::string& label);
    anyVariable(const std::shared_ptr<telvo::data::variable>& v, const type& t,
                const telvo::data::modifier& m, const double& value);
    anyVariable(const anyVariable&) = default;
    anyVariable& operator=(const anyVariable&) = default;
    anyVariable(const anyVariable& term, const parameter& p);
    // A transformed copy: the modifier becomes the normalised transformation text.
    anyVariable(const anyVariable& term, const std::string& transformation);

    std::string nameNoModifier() const;
    std::string name() const;
    std::string fullname_noModifer() const;
    std::string fullname_lower() const;
    std::vector<std::string> names() const;
    std::vector<unsigned> indicator() const;
    std::vector<model::parameter> parameter() const;
    bool isRE(const int& level) const;

    bool operator==(const anyVariable& other) const;
    bool operator<(const anyVariable& other) const;

    // Term expression trees.
    telvo::evaluate::pair pair(const telvo::evaluate::defines& defs) const;
    void addNode(label_map& map, const telvo::evaluate::defines& defs) const;

    // Term parser.
    static anyVariable parse(const std::string& text, const telvo::VariableList& variables,
                             telvo::evaluate::defines* defs, bool outcome);
    static std::string parse_transform(const std::shared_ptr<telvo::data::variable>& v,
                                       const std::string& text);

    model::parameter param;
    std::shared_ptr<telvo::data::variable> variable;
    type termType = plain;
    telvo::data::modifier modifier;
    bool transformed = false;
};

// Same variable object and same type; modifiers and parameters play no part.
bool compare(const anyVariable& a, const anyVariable& b);

std::ostream& operator<<(std::ostream& os, const anyVariable& term);

// A computed term: several terms combined by an expression.
class combinationOfAnyVariable {
public:
    combinationOfAnyVariable(const std::vector<anyVariable>& terms, const model::parameter& p,
                             const telvo::evaluate::defines* defs, const std::string& expression);
    combinationOfAnyVariable(const combinationOfAnyVariable&) = default;
    combinationOfAnyVariable& operator=(const combinationOfAnyVariable&) = default;
    ~combinationOfAnyVariable() = default;

    std::vector<std::vector<unsigned>> indicators() const;
    std::vector<model::parameter> parameter() const;

    // Term expression trees.
    std::vector<std::string> names() const;
    std::vector<telvo::evaluate::node*> nodes() const;
    bool has(const anyVariable& term) const;
    bool has(const std::shared_ptr<telvo::data::variable>& v, const type& t) const;

    std::vector<anyVariable> terms;
    model::parameter param;
    const telvo::evaluate::defines* defs = nullptr;
    std::string expression;
};

bool operator==(const combinationOfAnyVariable& a, const combinationOfAnyVariable& b);

// The text of an expression as a comparison key: blanks and enclosing
// parentheses removed, letters lowered, and the factors of a plain product
// (one whose top level holds "*" and no other operator) in sorted order, so
// that "(x + 1)" and "(x+1)", "x*z" and "z*x", and "(x)" and "x" have one key.
std::string expressionKey(const std::string& expression);
std::ostream& operator<<(std::ostream& os, const combinationOfAnyVariable& term);

// The most columns one computed term may create: one per combination of the
// columns of its members, so that a product of nominal factors cannot ask for
// more columns than a data matrix can hold.
constexpr std::size_t max_term_columns = 10000;

// The number of combinations that pick one of sizes[k] columns of each member
// k of the term. A count above max_term_columns is refused, naming the term,
// the count and the members that give it, before any combination is built.
std::size_t combinationCount(const combinationOfAnyVariable& term, const std::vector<std::size_t>& sizes);

// Every combination that picks one element from each list, first list slowest.
// It works without recursion, so the number of lists does not bound the stack.
template <typename T>
void combine(const std::vector<std::vector<T>>& lists, std::vector<std::vector<T>>& out,
             std::vector<T> current, int depth);

extern template void combine<std::string>(const std::vector<std::vector<std::string>>&,
                                          std::vector<std::vector<std::string>>&,
                                          std::vector<std::string>, int);
extern template void combine<unsigned>(const std::vector<std::vector<unsigned>>&,
                                       std::vector<std::vector<unsigned>>&, std::vector<unsigned>,
                                       int);

// One place where a quantity enters a model, for the autosolver.
struct autosolver_info {
    std::int32_t modelIndex = 0;
    std::int32_t lagNumber = 0;
    std::vector<std::uint32_t> positions;
    std::vector<std::uint32_t> computePositions;
    std::int32_t kind = 0;

    // Resets the record to the variance term of the model at that position.
    autosolver_info& variance(const unsigned& model);
};

// Term parser helpers.
bool is_compute(const std::string& text, const telvo::evaluate::defines* defs);
bool check_eval(const std::string& name);

}  // namespace model

std::ostream& operator<<(std::ostream& os, const std::vector<model::anyVariable>& terms);
std::ostream& operator<<(std::ostream& os, const std::vector<model::combinationOfAnyVariable>& terms);

namespace sem {
// The prior distribution names a PARAMETER statement accepts, in order.
extern const std::vector<std::string> distribution_list;
// Distribution id of a prior name; 9 for a name of no listed distribution.
int parse_distribution(const std::string& name);
}  // namespace sem

}  // namespace telvo
