/*
 * Wraps a normal-family outcome model so that it is fitted to a Yeo-Johnson transform of its
 * outcome, and samples the transform's parameter lambda. The forward and inverse expression trees
 * read lambda from one shared node, and the sampler holds the address of that node's value, so a
 * new lambda reaches the wrapped model without further calls. Each draw updates lambda first,
 * scored by the wrapped model's likelihood plus the log Jacobian of the transform, and then lets
 * the wrapped model draw. Most other calls pass straight to the wrapped model, whose likelihoods
 * are on the transformed scale and leave the Jacobian out.
 */
#include "sem/models/normal/yjt.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <sstream>
#include <string>

#include "app/error.hpp"
#include "expr/parser.hpp"
#include "sem/models/normal/factor.hpp"
#include "sem/models/normal/factor_scale.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/normal/normal_scale.hpp"
#include "sem/multi.hpp"

namespace telvo::sem {

namespace {

using telvo::evaluate::node;

// The first argument of the Yeo-Johnson call at the root of `tree` (the
// outcome's expression) and its second (lambda's): the call's input is a
// list of argument nodes.
const node* firstArgument(const node* tree) {
    // Follows left children past comma nodes, so an argument list nested as ((a, b), c) yields a.
    // The result still belongs to the tree, and is null when the call has no input.
    const node* n = tree->left;
    while (n && n->op == telvo::evaluate::op_comma) n = n->left;
    return n;
}

const node* secondArgument(const node* tree) {
    // Stops at the innermost comma, whose right child is the second argument: ((a, b), c) yields
    // b. When there is no comma below the root, the root's own right child is returned.
    const node* n = tree;
    while (n->left && n->left->op == telvo::evaluate::op_comma) n = n->left;
    return n->right;
}

arma::uword clusterCountOf(const estimator::cluster& c, const arma::uword& k) {
    // A stored count wins when there is one; otherwise the length of the selector's count vector
    // is used, and at() throws for a level that has no selector.
    if (k < c.clusterCounts.size() && c.clusterCounts[k]) return *c.clusterCounts[k];
    return c.selectors.at(k)->count.size();
}

}  // namespace

// The base class is initialised before the members, so it can read everything it needs from
// wrapped before the model member takes the pointer over.
template <class T>
yjt<T>::yjt(const Estimator* parent, const estimator::cluster& c, std::shared_ptr<T> wrapped)
    : estimator::Outcome(parent, wrapped->type, wrapped->outcomes, wrapped->fixedPredictors, wrapped->computes,
                         wrapped->randomPredictors, wrapped->randomComputes, wrapped->levelColumns, wrapped->levels,
                         wrapped->level, wrapped->missing),
      clusters(c),
      lambda_sampler(parent),
      model(std::move(wrapped)) {
    // lambda's proposal variance 1 / (n - 2) needs three units or more.
    if (clusters.units <= 2)
        throw telvo::error("ERROR: A Yeo-Johnson transformed outcome needs at least 3 units at its level to\n"
                           "       estimate its transformation; the model has " +
                           std::to_string(clusters.units) + ".");
    // Lambda starts at 1, where the Yeo-Johnson transform is the identity and its Jacobian term is
    // zero. The node must exist before ownSampler runs, which reads its value and takes its
    // address.
    auto* holder = new telvo::evaluate::value();
    holder->stored = 1.0;
    lambda_node.reset(holder);
    lambda_sampler += ownSampler();

    // yjt (y, lambda) with y the outcome column and lambda the node.
    const std::string text = "yjt ( #DATA(0) , #VAR(0) )";
    try {
        forwardTree.reset(telvo::evaluate::opt_ast(text));
        inverseTree.reset(forwardTree->inverse());
    } catch (const std::exception& e) {
        throw telvo::error_debug(e.what());
    }
    // Both trees must be bound to the same node; otherwise a new lambda would change one direction
    // only, and values mapped forward and back would no longer agree.
    bindLambda(forwardTree.get());
    bindLambda(inverseTree.get());
    model->addTransform(estimator::transform(forwardTree.get(), inverseTree.get(), false));
}

template <class T>
yjt<T>::~yjt() = default;

template <class T>
void yjt<T>::bindLambda(node* tree) {
    tree->register_var(lambda_node.get(), 0);
}

// Builds the sampler for a free lambda. The proposal variance shrinks with the number of units: 3
// units give 1, 102 units give 0.01. The constructor's check on the unit count keeps the divisor
// positive. The likelihood term captures this object, so the constraint must not outlive it.
template <class T>
estimator::constraint yjt<T>::ownSampler() {
    const double n = static_cast<double>(clusters.units);
    estimator::constraint c(rng, estimator::parameterT<double>(lambda_node->eval(), 1, {lambda_node->get()}),
                            1.0 / (n - 2.0));
    c.likelihoods.push_back([this](const double& x, const arma::mat& d) { return compute_ll_default(x, d); });
    return c;
}

// Replaces the plain transform of the constructor with a given one, such as yjt(log(y), lambda).
// An identity leaves the constructor's transform in force. The trees are copied, so this object
// owns what it binds and keeps.
template <class T>
void yjt<T>::addTransform(const estimator::transform& t) {
    if (t.identity) return;
    std::unique_ptr<node> forward(t.forwardTree->copy());
    std::unique_ptr<node> inverse(t.inverseTree->copy());
    // The result tells whether the expression refers to variable 0; when it does not, the second
    // argument holds lambda itself.
    const bool bound = forward->register_var(lambda_node.get(), 0);
    inverse->register_var(lambda_node.get(), 0);
    if (!bound) {
        // lambda written as a number: it is fixed, and must lie where the
        // transformation maps the real line onto itself, so that every value
        // drawn on the transformed scale has an outcome value.
        lambda_node.reset(secondArgument(forward.get())->copy());
        // The old node has just been released, so the sampler holding the address of its value
        // must go too. Without a place to write to, later draws leave lambda at the given number.
        lambda_sampler = estimator::constraint();
        const double fixed = lambda_node->eval();
        // Written as a negated range test so that NaN is refused as well; both bounds themselves
        // are accepted.
        if (!(fixed >= lambda_lower && fixed <= lambda_upper)) {
            std::ostringstream text;
            text << "ERROR: The Yeo-Johnson parameter of a transformed outcome must lie between 0 and 2;\n"
                 << "       the value given is " << fixed << ".";
            throw telvo::error(text.str());
        }
    }
    // The first argument is what the outcome goes through before the Yeo-Johnson step. The
    // Jacobian terms need it, because they are evaluated at the input of that step and not at the
    // raw outcome.
    const node* inner = firstArgument(forward.get());
    const node data0 = node::data(0);
    std::unique_ptr<node> innerCopy(inner->copy());
    std::unique_ptr<node> innerInverse(innerCopy->inverse());
    // Only when the inner expression and its inverse are both the bare data column does
    // inner_transform stay as it was, which lets jacobianSum read the column directly.
    if (!(telvo::evaluate::compare(innerCopy.get(), &data0) && telvo::evaluate::compare(innerInverse.get(), &data0))) {
        try {
            // The trees move into members first because the transform is built from raw pointers
            // to them. The local innerInverse hides the member of the same name, hence the
            // explicit this.
            innerForward = std::move(innerCopy);
            this->innerInverse = std::move(innerInverse);
            inner_transform = estimator::transform(innerForward.get(), this->innerInverse.get(), false);
        } catch (const std::exception& e) {
            throw telvo::error_debug(e.what());
        }
    }
    // T takes the new trees before the constructor's are released.
    model->addTransform(estimator::transform(forward.get(), inverse.get(), false));
    // The old trees are released here, only after the model has received the transform built on
    // the new ones; the members then keep the new trees alive.
    forwardTree = std::move(forward);
    inverseTree = std::move(inverse);
}

template <class T>
estimator::transform yjt<T>::getTransform() const {
    return model->getTransform();
}

// Per-unit log derivative of the Yeo-Johnson step without its factor lambda - 1. The derivative is
// (1 + s)^(lambda - 1) for s >= 0 and (1 - s)^(1 - lambda) below zero, so both cases reduce to
// sign(s) * log(1 + |s|): s = 3 gives 1.386 and s = -3 gives -1.386. Above level 0 one row per
// unit is read, so that a unit's repeated value counts once.
template <class T>
arma::vec yjt<T>::jacobianTerms(const arma::mat& data) const {
    const arma::uword column = outcomes[0];
    arma::vec s = level == 0 ? arma::vec(data.col(column)) : arma::vec(data.col(column).eval()(*clusters.firstRows));
    if (!inner_transform.identity) s = inner_transform.fun(s);
    return arma::sign(s) % arma::log1p(arma::abs(s));
}

template <class T>
double yjt<T>::jacobianSum(const arma::mat& data) const {
    if (!inner_transform.identity) return arma::accu(jacobianTerms(data));
    // The outcome itself: summed in place, without a copy of the column.
    // O(n) for n rows of the model's level.
    const double* y = data.colptr(outcomes[0]);
    double J = 0.0;
    // Must stay equal to the formula in jacobianTerms, since the two branches of this function
    // have to give the same sum; zero contributes nothing.
    auto term = [](const double& s) { return s > 0.0 ? std::log1p(s) : s < 0.0 ? -std::log1p(-s) : 0.0; };
    if (level == 0) {
        for (arma::uword i = 0; i < data.n_rows; ++i) J += term(y[i]);
    } else {
        for (const arma::uword r : *clusters.firstRows) J += term(y[r]);
    }
    return J;
}

// Log-likelihood of the untransformed outcome as a function of lambda. The model's part reads
// lambda from the shared node, while x enters only the Jacobian, so the node must already hold x.
// The Jacobian part is what keeps lambda from improving the fit merely by shrinking the
// transformed values. With J = 5, x = 1.4 adds 2 and x = 1 adds nothing.
template <class T>
double yjt<T>::compute_ll(const double& x, const arma::mat& data) const {
    const double J = jacobianSum(data);
    double L;
    // Within a block of correlated outcomes, a change of lambda alters the joint density, so the
    // whole block is scored and not this model alone.
    if (const std::shared_ptr<Multi> block = multi.lock())
        L = block->logLikelihood(data);
    else
        L = arma::accu(model->logLikelihood(data, static_cast<int>(level)));
    return L + (x - 1.0) * J;
}

template <class T>
double yjt<T>::compute_ll_default(const double& x, const arma::mat& data) const {
    // Values outside the support, and NaN, score minus infinity before any likelihood is computed.
    // Inside it the prior is uniform, so its log density is minus the log of the width: -0.693 for
    // a width of 2.
    if (!(x >= lambda_lower && x <= lambda_upper)) return -std::numeric_limits<double>::infinity();
    return compute_ll(x, data) - std::log(lambda_upper - lambda_lower);
}

// The Jacobian contribution at the current lambda, summed from the units of the model's level to
// the requested level. It is the part that logLikelihood leaves out, and it is zero throughout at
// lambda = 1.
template <class T>
arma::vec yjt<T>::fitJacobian(const arma::mat& data, const int& lvl) const {
    const arma::vec terms = (lambda() - 1.0) * jacobianTerms(data);
    return normal_common::levelSums(terms, lvl, level, normal_common::rowClusters(level, clusters),
                                    [this](const arma::uword& k) { return clusterCountOf(clusters, k); });
}

template <class T>
void yjt<T>::draw(arma::mat& data) {
    // lambda first, then T with the new lambda in its transform.
    lambda_sampler.draw(data);
    model->draw(data);
}

template <class T>
void yjt<T>::tune() {
    if (lambda_sampler.active != 0) {
        tune_obj& t = lambda_sampler.tuning;
        if (estimator::constraint::print_debug) {
            // The step size shown is the multiplier times the root of the proposal variance: a
            // multiplier of 2 with variance 0.01 prints 0.2. The casts keep the acceptance rate
            // from being an integer division.
            std::printf("multiplier=%7.4f; stddev=%7.4f; probs=%6.3f;\n", t.multiplier,
                        t.multiplier * std::sqrt(lambda_sampler.proposalVariance),
                        static_cast<double>(t.accepted) / static_cast<double>(t.tried));
            std::fflush(stdout);
        }
        if (t.kind != 1) t.tune();
    }
    model->tune();
}

template <class T>
tune_results yjt<T>::tuneResults() const {
    tune_results out = model->tuneResults();
    // Lambda's entry comes last, matching its place in params(), and is added even when lambda is
    // not sampled here.
    out.results.push_back(lambda_sampler.tuning);
    return out;
}

template <class T>
arma::vec yjt<T>::params() const {
    // Lambda is reported after the wrapped model's parameters even when it is fixed, so the length
    // and order of the vector do not depend on how lambda is handled.
    return arma::join_cols(model->params(), arma::vec{lambda()});
}

template <class T>
arma::vec yjt<T>::params(const arma::mat& data) const {
    return arma::join_cols(params(), postDraw(data));
}

template <class T>
std::shared_ptr<estimator::constraint> yjt<T>::constraint(const parameter_type& type, const unsigned& i,
                                                          const unsigned& j) {
    // Only the request for lambda is answered here; other parameter types belong to the wrapped
    // model.
    if (type != parameter_type::yeo_johnson) return model->constraint(type, i, j);
    if (j == 0) {
        // A label used by this model alone: the label reads lambda's place and
        // the wrapper keeps drawing lambda with its prior.
        auto c = std::make_shared<estimator::constraint>(rng, lambda_sampler.parameter);
        // Both tune and n_estimated take active 0 to mean that nothing is sampled, so lambda is
        // not counted through this label as well as through lambda_sampler.
        c->active = 0;
        return c;
    }
    // A label shared by several models (j != 0): the outcome set's shared
    // constraint draws lambda for all of them on the sum of their terms, and
    // each term keeps lambda's support so that no model is ever scored, or
    // imputed, outside it.
    auto c = std::make_shared<estimator::constraint>(lambda_sampler);
    c->likelihoods.clear();
    c->parameter.count = 0;
    // The sampler is emptied only after it has been copied, since the copy carries lambda's place
    // and proposal variance. Leaving it filled would have lambda drawn twice per iteration, once
    // here and once by the shared constraint.
    lambda_sampler = estimator::constraint();
    c->likelihoods.push_back([this](const double& x, const arma::mat& d) { return compute_ll_default(x, d); });
    return c;
}

template <class T>
std::uint32_t yjt<T>::n_estimated() const {
    // Lambda adds one only while this wrapper's own sampler is active.
    return model->n_estimated() + (lambda_sampler.active != 0 ? 1u : 0u);
}

template <class T>
void yjt<T>::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    model->addIndicator(index, kind);
}

template <class T>
arma::vec yjt<T>::postDraw(const arma::mat& data) const {
    return model->postDraw(data);
}

// Density of the transformed values, without the Jacobian. compute_ll adds that term itself, so
// including it here would count it twice.
template <class T>
arma::vec yjt<T>::logLikelihood(const arma::mat& data, const int& lvl) const {
    return model->logLikelihood(data, lvl);
}

template <class T>
arma::vec yjt<T>::marginal_logLikelihood(const arma::mat& data) const {
    return model->marginal_logLikelihood(data);
}

template <class T>
double yjt<T>::logLikelihood(const arma::mat& data) const {
    return model->logLikelihood(data);
}

template <class T>
void yjt<T>::likelihoodPair(const arma::mat& data, const int& lvl, arma::vec& marginal,
                            arma::vec& conditional) const {
    model->likelihoodPair(data, lvl, marginal, conditional);
}

template <class T>
arma::vec yjt<T>::logLikelihoodRows(const arma::mat& data, const int& lvl, const arma::uvec& units) const {
    return model->logLikelihoodRows(data, lvl, units);
}

template <class T>
double yjt<T>::betaCovB(const arma::mat& data, const unsigned& i) const {
    return model->betaCovB(data, i);
}

template <class T>
void yjt<T>::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    model->addLL(ll, kind);
}

template <class T>
void yjt<T>::addStarts(const arma::vec& starts) {
    model->addStarts(starts);
}

template <class T>
std::uint32_t yjt<T>::betas() const {
    return model->betas();
}

template <class T>
const arma::vec* yjt<T>::coefficientVector() const {
    return model->coefficientVector();
}

template <class T>
double yjt<T>::getMissingPercent() const {
    return model->getMissingPercent();
}

template <class T>
std::vector<double> yjt<T>::getMissingPercents() const {
    return model->getMissingPercents();
}

template <class T>
estimator::likelihood::function yjt<T>::likelihoodFunc(const estimator::likelihood_type& kind) const {
    // The random-effects likelihood comes directly from the wrapped model. Any other kind gets the
    // same function, which captures this object and must not outlive it.
    if (kind == estimator::random_effects) return model->likelihoodFunc(kind);
    return [this](const arma::mat& data, const int& lvl) { return logLikelihood(data, lvl); };
}

template <class T>
estimator::likelihood::function yjt<T>::likelihoodFunc(const unsigned& lag,
                                                       const estimator::likelihood_type& kind) const {
    return model->likelihoodFunc(lag, kind);
}

template <class T>
void yjt<T>::setCentering(estimator::covariate_link* link) {
    model->setCentering(link);
}

template <class T>
void yjt<T>::addMulti(const std::shared_ptr<Multi>& block) {
    // Kept as a weak reference, so this wrapper does not hold the block alive; once the block is
    // gone, compute_ll falls back to the model's own likelihood. The model needs the block too,
    // for its own draws and scores.
    multi = block;
    model->addMulti(block);
}

template <class T>
estimator::Outcome::normal_term yjt<T>::distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                                         const int& lvl) const {
    return model->distributionFunc(kind, s, lvl);
}

template <class T>
estimator::Outcome::normal_1D_term yjt<T>::distributionFunc(const distribution_type& kind,
                                                            const autosolver::solution& s) const {
    return model->distributionFunc(kind, s);
}

template <class T>
estimator::Outcome::inv_gamma_term yjt<T>::distributionFunc(const distribution_type& kind) const {
    return model->distributionFunc(kind);
}

template <class T>
estimator::Outcome::lag_term yjt<T>::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                     const autosolver::solution& s) const {
    return model->distributionLag(kind, lag, s);
}

template <class T>
void yjt<T>::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>&, const distribution_type&) {
    // Refuses every solver: under a nonlinear transform the outcome's own full conditional is in
    // general not normal.
    throw telvo::error_debug("ERROR: Cannot add distribution for yjt variables.");
}

template <class T>
arma::mat yjt<T>::latent(const arma::mat& data) const {
    // The transformed outcome comes first, followed by the wrapped model's latent columns; callers
    // that index columns depend on this order.
    return arma::join_rows(model->transformed(data), model->latent(data));
}

template <class T>
arma::mat yjt<T>::residual(const arma::mat& data) const {
    return model->residual(data);
}

template <class T>
arma::mat yjt<T>::predicted(const arma::mat& data) const {
    return model->predicted(data);
}

template <class T>
arma::mat yjt<T>::compute_residual(const arma::mat& data) const {
    return model->compute_residual(data);
}

template <class T>
arma::mat yjt<T>::compute_predicted(const arma::mat& data) const {
    return model->compute_predicted(data);
}

template <class T>
arma::mat yjt<T>::compute_predicted(const arma::mat& data, const unsigned& time) const {
    return model->compute_predicted(data, time);
}

template <class T>
arma::mat yjt<T>::compute_residual(const arma::mat& data, const unsigned& time) const {
    return model->compute_residual(data, time);
}

// The member templates are defined in this source file, so only the types listed here can be
// linked from elsewhere. A new wrapped type needs its own line and must offer the members called
// above, such as transformed, likelihoodPair and logLikelihoodRows.
template class yjt<Normal>;
template class yjt<Factor>;
template class yjt<NormalScale>;
template class yjt<FactorScale>;

}  // namespace telvo::sem
