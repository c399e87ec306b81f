#pragma once
// The Yeo-Johnson wrapper: a continuous outcome or latent factor modelled on
// the scale psi_lambda(g(y)), with g the outcome's own expression (the outcome
// itself unless the model statement writes another) and lambda in [0, 2]
// estimated by random-walk Metropolis before every draw of the wrapped model.
// The wrapped model T does all regression work on the transformed scale
// through the transform the wrapper installs in it, whose lambda reference is
// bound to the wrapper's lambda node; the wrapper adds lambda, its uniform
// prior, the log-Jacobian of the transformation, lambda's tuning record and
// its row of the parameter output, and hands every other operation to T.

#include <memory>
#include <string>

#include <armadillo>

#include "expr/node.hpp"
#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

// The range of the Yeo-Johnson parameter lambda on which the transformation
// maps the real line onto itself: the support of its uniform prior, and the
// values a label on it can take.
inline constexpr double yeoJohnsonLower = 0.0;
inline constexpr double yeoJohnsonUpper = 2.0;

// What the model-fit summaries need of a transformed outcome: the
// log-Jacobian of its transformation, so that its fit terms are densities of
// the outcome itself. The samplers' likelihoods do not carry it.
class TransformJacobian {
public:
    virtual ~TransformJacobian() = default;
    // (lambda - 1) sum sign(s) log1p |s| over the model's rows, one value per
    // row, or per cluster of `level` when it lies above the model's level.
    virtual arma::vec fitJacobian(const arma::mat& data, const int& level) const = 0;
};

template <class T>
class yjt : public virtual estimator::Outcome, public TransformJacobian {
public:
    // Refused with a user error when the model's level has two units or
    // fewer, which leaves lambda's proposal variance undefined.
    yjt(const Estimator* parent, const estimator::cluster& clusters, std::shared_ptr<T> wrapped);
    yjt(const yjt&) = delete;
    yjt& operator=(const yjt&) = delete;
    ~yjt() override;

    void draw(arma::mat& data) override;
    void tune() override;
    tune_results tuneResults() const override;
    arma::vec params() const override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    bool holdEffectVariance(const unsigned& level, const unsigned& position) override {
        return model->holdEffectVariance(level, position);
    }
    void followOccasionRows(const std::shared_ptr<const normal_common::OccasionBlocks>& blocks) override {
        model->followOccasionRows(blocks);
    }
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    std::uint32_t n_estimated() const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    void likelihoodPair(const arma::mat& data, const int& level, arma::vec& marginal,
                        arma::vec& conditional) const override;
    arma::vec logLikelihoodRows(const arma::mat& data, const int& level, const arma::uvec& units) const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addStarts(const arma::vec& starts) override;
    std::uint32_t betas() const override;
    const arma::vec* coefficientVector() const override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    void setCentering(estimator::covariate_link* link) override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using estimator::Outcome::addDist;
    arma::mat latent(const arma::mat& data) const override;
    arma::mat residual(const arma::mat& data) const override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& time) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& time) const override;

    arma::vec fitJacobian(const arma::mat& data, const int& level) const override;

    // lambda's log-likelihood: T's log-likelihood of the transformed outcome
    // (the block's joint one inside a block) plus (lambda - 1) J, J the
    // log-Jacobian sum; lambda is already in the node. O(N p) for T plus O(N).
    double compute_ll(const double& lambda, const arma::mat& data) const;
    // compute_ll with lambda's uniform prior on [lambda_lower, lambda_upper]:
    // minus infinity outside it, so lambda never leaves the range on which
    // the transformation is a bijection of the real line.
    double compute_ll_default(const double& lambda, const arma::mat& data) const;
    // The current lambda.
    double lambda() const { return lambda_node->eval(); }

    estimator::cluster clusters;
    static constexpr double lambda_lower = yeoJohnsonLower;
    static constexpr double lambda_upper = yeoJohnsonUpper;
    estimator::constraint lambda_sampler;
    std::shared_ptr<telvo::evaluate::node> lambda_node;
    std::shared_ptr<T> model;
    estimator::transform inner_transform;

private:
    // sign(s) log1p |s| summed per row of the model's level, s the outcome
    // through the inner transformation.
    arma::vec jacobianTerms(const arma::mat& data) const;
    // Their sum, which lambda's target needs twice per step.
    double jacobianSum(const arma::mat& data) const;
    // Binds every lambda reference of `tree` to the lambda node.
    void bindLambda(telvo::evaluate::node* tree);
    // Gives lambda its own sampler: one constraint on the lambda node with
    // proposal variance 1 / (n - 2) and the prior-including likelihood.
    estimator::constraint ownSampler();

    // The trees the wrapper installs in T and in inner_transform, owned here
    // because the transforms only borrow them.
    std::unique_ptr<telvo::evaluate::node> forwardTree;
    std::unique_ptr<telvo::evaluate::node> inverseTree;
    std::unique_ptr<telvo::evaluate::node> innerForward;
    std::unique_ptr<telvo::evaluate::node> innerInverse;
};

}  // namespace telvo::sem
