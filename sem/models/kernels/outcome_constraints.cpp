/*
 * Builds the constraints through which an outcome's parameters are proposed and scored. A drawn
 * parameter is joined to its address in the model's storage, a likelihood where one applies and,
 * for coefficients, correlations and the residual variance, a squared starting step. That storage
 * has to stay in place, since the constraints get raw addresses into it.
 */
#include "sem/models/kernels/outcome_constraints.hpp"

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/models/kernels/effect_variances.hpp"
#include "sem/models/kernels/level_rows.hpp"

namespace telvo::sem::normal_common {

std::shared_ptr<estimator::constraint> commonConstraint(
    estimator::Outcome& model, const parameter_type& type, const unsigned& i, const unsigned& j, const double& N,
    arma::vec& beta, arma::vec& phantomRho1, std::vector<arma::mat>& phantomRho,
    const std::function<arma::uword(const arma::uword&)>& clusterCount,
    const std::function<double(const double&, const arma::mat&)>& node,
    const std::function<double(const double&, const arma::mat&)>& correlation,
    const std::function<double(const double&, const arma::mat&, const int&)>& levelCorrelation,
    const Effects& effects) {
    using estimator::constraint;
    using estimator::parameterT;
    telvo::Random* rng = model.rng;
    switch (type) {
    case parameter_type::fixed_coefficient: {
        // With N = 102 the squared step is 1 / 100, a step of 0.1; N has to exceed 2. An entry
        // with j above 0 gets no likelihood here.
        auto c = std::make_shared<constraint>(rng, parameterT<double>(beta[i], 1, {&beta[i]}), 1.0 / (N - 2.0));
        if (j == 0) c->likelihoods.push_back(node);
        return c;
    }
    case parameter_type::random_covariance:
        return effectVariancePiece(effects, i, j, node);
    case parameter_type::phantom_loading: {
        // Both are cast first because an unsigned difference would wrap for j below the level. At
        // level 1, j = 3 gives d = 2 and so matrix 1.
        const int d = static_cast<int>(j) - static_cast<int>(model.level);
        if (d <= 0) {
            auto c = std::make_shared<constraint>(rng, parameterT<double>(phantomRho1[i], 1, {&phantomRho1[i]}),
                                                  1.0 / (N - 2.0));
            c->likelihoods.push_back(correlation);
            return c;
        }
        // Here i counts down the columns: with two phantoms, i = 2 is the first phantom's
        // correlation with the second effect.
        double* place = phantomRho[d - 1].memptr() + i;
        const double C = clusterCount(d - 1);
        auto c = std::make_shared<constraint>(rng, parameterT<double>(*place, 1, {place}), 1.0 / (C - 2.0));
        const int lvl = static_cast<int>(j);
        // The function and level are captured by value, so the stored likelihood does not refer to
        // this call's arguments.
        c->likelihoods.push_back(
            [levelCorrelation, lvl](const double& x, const arma::mat& dd) { return levelCorrelation(x, dd, lvl); });
        return c;
    }
    case parameter_type::computed_label: {
        auto c = std::make_shared<constraint>();
        if (j == 0) c->likelihoods.push_back(node);
        return c;
    }
    case parameter_type::coefvar:
    case parameter_type::totalvar:
    case parameter_type::slopevar:
    case parameter_type::iceptvar: {
        double* place = type == parameter_type::coefvar    ? &model.fixedVar
                        : type == parameter_type::totalvar ? &model.totalVar
                        : type == parameter_type::slopevar ? &model.levelVarSumB
                                                           : &model.levelVarSumA;
        *place = 1.0;
        return std::make_shared<constraint>(rng, parameterT<double>(*place, 1, {place}));
    }
    default:
        return nullptr;
    }
}

std::shared_ptr<estimator::constraint> residualVarianceConstraint(
    Random* rng, double& sigma2, const double& N, const std::function<double(const double&, const arma::mat&)>& likelihood) {
    // For sigma2 = 4 and N = 10 the squared step is 2 * 16 / 8 = 4, a step of 2.
    auto c = std::make_shared<estimator::constraint>(rng, estimator::parameterT<double>(sigma2, 1, {&sigma2}),
                                                     2.0 * sigma2 * sigma2 / (N - 2.0));
    c->likelihoods.push_back(likelihood);
    return c;
}

}  // namespace telvo::sem::normal_common
