/*
 * Splits off the part of a linear predictor that holds one unknown: A is the unknown's multiplier
 * and B the negated terms it appears in. For the constant and product forms the unknown is a data
 * column, for the parameter form it is a parameter, and the multivariate form only holds other
 * solutions. Product and parameter solutions take their terms through += before A and B are
 * evaluated on data and coefficients. A call that a form cannot answer throws telvo::error_debug.
 */
#include "sem/solution.hpp"

#include "app/error.hpp"

namespace telvo::sem::autosolver {

namespace {

// A term's expression on one case, taken at its first element.
double evalRow(const telvo::evaluate::node& expression, const arma::rowvec& row) {
    // eval takes cases as rows, so the single case is passed as a matrix of one row.
    return expression.eval(arma::mat(row))[0];
}

// The factor a term's expression is scaled by: its coefficient, or 1 for a
// term without one.
double scale(const computation& term, const arma::vec& beta) {
    // The marker for no coefficient is tested first because it must not be used as an index into
    // beta.
    return term.position == computation::none ? 1.0 : beta[term.position];
}

// Being noreturn, it can be the whole body of a function that returns a value.
[[noreturn]] void refuse(const char* text) { throw telvo::error_debug(text); }

}  // namespace

// Column i of the matrix forms is the vector form with beta = P.col(i),
// called through the interface so that each implementation's own form is used.
arma::mat _solution::A_mat(const arma::mat& X, const arma::mat& P) const {
    // Rows are cases and columns are coefficient vectors; X is the same for all of them.
    arma::mat result(X.n_rows, P.n_cols);
    for (arma::uword i = 0; i < P.n_cols; ++i) result.col(i) = A_vec(X, P.col(i));
    return result;
}

arma::mat _solution::B_mat(const arma::mat& X, const arma::mat& P) const {
    arma::mat result(X.n_rows, P.n_cols);
    for (arma::uword i = 0; i < P.n_cols; ++i) result.col(i) = B_vec(X, P.col(i));
    return result;
}

// ---- constant ----

double _constant_solution::B(const arma::rowvec& row, const arma::vec& beta) const {
    // With x = 3 and a coefficient of 0.5, A is 0.5 and B is -1.5, so A * x + B is 0.
    return -row[column] * beta[coefficient];
}
double _constant_solution::A(const arma::rowvec&, const arma::vec& beta) const { return beta[coefficient]; }
arma::vec _constant_solution::B_vec(const arma::mat& X, const arma::vec& beta) const {
    return -X.col(column) * beta[coefficient];
}
arma::vec _constant_solution::A_vec(const arma::mat& X, const arma::vec& beta) const {
    // The multiplier does not depend on the data, so it is repeated for each case.
    return arma::vec(X.n_rows, arma::fill::value(beta[coefficient]));
}
_solution& _constant_solution::operator+=(const computation&) { refuse("Constant solution does not have computations."); }
std::uint32_t _constant_solution::indicator() const { return coefficient; }
arma::uvec _constant_solution::indicators() const { return arma::uvec{coefficient}; }
// A single solution reports no members, and elem returns the solution itself whatever the index,
// so a loop over size() visits nothing.
std::size_t _constant_solution::size() const { return 0; }
const _solution* _constant_solution::elem(const std::size_t&) const { return this; }
bool _constant_solution::A_constant() const { return true; }

// ---- product ----

double _product_solution::A(const arma::rowvec& row, const arma::vec& beta) const {
    // The column's own coefficient is optional and counts as 0 when absent. With 0.5 for it and
    // one term of coefficient 0.2 whose expression is 3, A is 0.5 + 0.6 = 1.1; at x = 2, B is
    // -2.2.
    double a = positions.n_elem == 1 ? beta[positions[0]] : 0.0;
    for (const computation& term : terms) a += scale(term, beta) * evalRow(*term.expression, row);
    return a;
}
double _product_solution::B(const arma::rowvec& row, const arma::vec& beta) const {
    // The expressions hold what multiplies the column, not the full product, since the column is
    // multiplied in here.
    return -row[column] * A(row, beta);
}
arma::vec _product_solution::A_vec(const arma::mat& X, const arma::vec& beta) const {
    arma::vec a(X.n_rows, arma::fill::value(positions.n_elem == 1 ? beta[positions[0]] : 0.0));
    for (const computation& term : terms) a += scale(term, beta) * term.expression->eval(X);
    return a;
}
arma::vec _product_solution::B_vec(const arma::mat& X, const arma::vec& beta) const {
    // Both branches are converted to arma::vec because the conditional operator needs a common
    // type and Armadillo's expressions have different ones.
    arma::vec b = positions.n_elem == 1 ? arma::vec(X.col(column) * beta[positions[0]])
                                        : arma::vec(X.n_rows, arma::fill::zeros);
    for (const computation& term : terms) b += (scale(term, beta) * term.expression->eval(X)) % X.col(column);
    return -b;
}
_solution& _product_solution::operator+=(const computation& term) {
    terms.push_back(term);
    return *this;
}
std::uint32_t _product_solution::indicator() const { refuse("Product solution does not have a single indicator."); }
arma::uvec _product_solution::indicators() const { return positions; }
std::size_t _product_solution::size() const { return 0; }
const _solution* _product_solution::elem(const std::size_t&) const { return this; }
bool _product_solution::A_constant() const {
    // One expression flagged is_vector is enough to make A differ between cases; without terms the
    // answer is true.
    for (const computation& term : terms)
        if (term.expression->is_vector) return false;
    return true;
}

// ---- parameter ----

_parameter_solution::_parameter_solution(const telvo::evaluate::node& t, const arma::uvec& d, const arma::uvec& q)
    : theta(t.copy()), columns(d), positions(q) {
    // The two lists are paired: column d(i) is multiplied by beta at q(i), and B_vec's matrix
    // product needs equal lengths.
    if (d.n_elem != q.n_elem) refuse("Indicators must be same length.");
    // theta has to be a variable node because += looks for it inside expressions and takes it out
    // of them.
    if (theta->op != telvo::evaluate::op_var) refuse("Parameter is not correctly set.");
}
double _parameter_solution::B(const arma::rowvec&, const arma::vec&) const { refuse("Parameter solution does not have a B"); }
double _parameter_solution::A(const arma::rowvec&, const arma::vec&) const { refuse("Parameter solution does not have a A"); }
arma::vec _parameter_solution::A_vec(const arma::mat& X, const arma::vec& beta) const {
    // A column whose coefficient is theta contributes itself. With theta = 3, such a column at 2
    // and a term 0.5 * theta * z at z = 4, A is 2 + 2 = 4 and B is -(6 + 6) = -12, so A * theta +
    // B is 0.
    arma::vec a(X.n_rows, arma::fill::zeros);
    for (const arma::uword d : columns) a += X.col(d);
    for (const computation& term : derivatives) a += scale(term, beta) * term.expression->eval(X);
    return a;
}
arma::vec _parameter_solution::B_vec(const arma::mat& X, const arma::vec& beta) const {
    arma::vec b = columns.n_elem == 0 ? arma::vec(X.n_rows, arma::fill::zeros)
                                      : arma::vec(X.cols(columns) * beta.elem(positions));
    // B uses the full terms, while A uses their derivatives.
    for (const computation& term : terms) b += scale(term, beta) * term.expression->eval(X);
    return -b;
}
// The derivative of a term in theta: where theta is a factor of the
// expression, the coefficient times the cofactor left after theta is taken
// out; where theta is the coefficient, the expression itself, unscaled. So
// A_vec * theta + B_vec removes exactly the theta terms from the predictor.
_solution& _parameter_solution::operator+=(const computation& term) {
    // Each term is stored twice, whole for B_vec and differentiated for A_vec, so the two lists
    // must grow together.
    terms.push_back(term);
    if (term.expression->has(theta.get())) {
        std::unique_ptr<telvo::evaluate::node> cofactor(term.expression->copy());
        telvo::evaluate::node* reduced = cofactor->remove(*theta);
        // remove may return the root or another node. The root is handed over by release, so that
        // it has one owner; any other node is copied, because cofactor destroys its tree at the
        // end of the block.
        std::shared_ptr<telvo::evaluate::node> kept =
            reduced == cofactor.get() ? std::shared_ptr<telvo::evaluate::node>(cofactor.release())
                                      : std::shared_ptr<telvo::evaluate::node>(reduced->copy());
        // The coefficient's position is kept, so coefficient * theta * z becomes coefficient * z.
        derivatives.emplace_back(kept, term.position);
    } else {
        // Here theta is the coefficient itself, so the marker makes scale return 1 and theta is
        // not multiplied in again.
        derivatives.emplace_back(std::shared_ptr<telvo::evaluate::node>(term.expression->copy()), computation::none);
    }
    return *this;
}
std::uint32_t _parameter_solution::indicator() const { refuse("Parameter solution does not have a single indicator."); }
// These are data columns, whereas the product form returns positions in beta.
arma::uvec _parameter_solution::indicators() const { return columns; }
std::size_t _parameter_solution::size() const { return 0; }
const _solution* _parameter_solution::elem(const std::size_t&) const { return this; }
bool _parameter_solution::A_constant() const { return true; }

// ---- multivariate ----

double _multivariate_solution::B(const arma::rowvec&, const arma::vec&) const { refuse("Multivariate solution does not have a B"); }
double _multivariate_solution::A(const arma::rowvec&, const arma::vec&) const { refuse("Multivariate solution does not have a A"); }
arma::vec _multivariate_solution::B_vec(const arma::mat&, const arma::vec&) const {
    refuse("Multivariate solution does not have a B_vec");
}
arma::vec _multivariate_solution::A_vec(const arma::mat&, const arma::vec&) const {
    refuse("Multivariate solution does not have a A_vec");
}
// The inherited loop would make no call for a P without columns and return an empty matrix; this
// override refuses in that case too.
arma::mat _multivariate_solution::B_mat(const arma::mat&, const arma::mat&) const {
    refuse("Multivariate solution does not have a B_mat");
}
arma::mat _multivariate_solution::A_mat(const arma::mat&, const arma::mat&) const {
    refuse("Multivariate solution does not have a A_mat");
}
_solution& _multivariate_solution::operator+=(const computation&) {
    refuse("Multivariate solution does not have computations.");
}
std::uint32_t _multivariate_solution::indicator() const {
    refuse("Multivariate solution does not have a single indicator.");
}
arma::uvec _multivariate_solution::indicators() const { return memberIndicators; }
std::size_t _multivariate_solution::size() const { return members.size(); }
// The pointer stays owned by this solution and may be null; an index past the end throws
// std::out_of_range.
const _solution* _multivariate_solution::elem(const std::size_t& j) const { return members.at(j).get(); }
bool _multivariate_solution::A_constant() const {
    // Null members are skipped, and one member whose A varies decides the answer.
    for (const auto& member : members)
        if (member && !member->A_constant()) return false;
    return true;
}

// ---- factories ----

solution solution::constant(const std::uint32_t& c, const std::uint32_t& k) {
    return solution(std::make_shared<_constant_solution>(c, k));
}

solution solution::product(const std::vector<std::uint32_t>& positions, const std::uint32_t& k) {
    // An empty list is accepted: the column then has no coefficient of its own and A consists of
    // the added terms alone.
    if (positions.size() > 1) refuse("Too long of indicator. Should be length of 1.");
    arma::uvec p(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) p[i] = positions[i];
    return solution(std::make_shared<_product_solution>(p, k));
}

solution solution::multivariate(const std::vector<solution>& members, const std::vector<std::uint32_t>& indicators) {
    std::vector<std::shared_ptr<_solution>> shared;
    shared.reserve(members.size());
    // The members are shared, not cloned, so a term later added to one of these objects also shows
    // through the multivariate solution.
    for (const solution& m : members) shared.push_back(m.impl);
    arma::uvec ind(indicators.size());
    for (std::size_t i = 0; i < indicators.size(); ++i) ind[i] = indicators[i];
    return solution(std::make_shared<_multivariate_solution>(std::move(shared), ind));
}

}  // namespace telvo::sem::autosolver
