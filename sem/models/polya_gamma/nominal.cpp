/*
 * Samples and scores a K-category outcome through K - 1 binary models, whose order in members
 * matches the dummy columns in outcomes. A draw evaluates all linear predictors, updates the
 * members one at a time against the others' current predictors, and then fills missing categories
 * in the same data matrix. The likelihood methods put the members' predictors side by side and
 * score them with one multinomial density. Imputation uses the likelihood stored by addLL when
 * there is one, and the model's own category probabilities otherwise. Parameters, tuning and start
 * values pass through to the members, while requests that need one coefficient vector or a normal
 * form throw.
 */
#include "sem/models/polya_gamma/nominal.hpp"

#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/estimator.hpp"
#include "sem/models/polya_gamma/pg_common.hpp"

namespace telvo::sem {

// The members are created in the order of indicatorColumns, and the rest of the class relies on
// it: member j belongs to outcomes[j] and to categoryValues[j + 1]. With dummy columns 7, 8 and 9,
// member 0 models column 7, and a one there means category 1. Reordering members or columns alone
// would pair predictors with the wrong codes. As Outcome is a virtual base, a class derived from
// Nominal has to initialise it itself.
Nominal::Nominal(const Estimator* parent, const arma::uvec& missing, const arma::uvec& categoryCols,
                 const arma::vec& values, const arma::uvec& indicatorColumns, const arma::uvec& fixedColumns,
                 const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
                 const std::vector<std::vector<estimator::compute>>& randomComputes,
                 const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
                 const estimator::cluster& clusterIndex, const int* priors, const bool& drawResidual,
                 const bool& hasIntercept, const std::vector<unsigned>& randomIntercepts,
                 const arma::rowvec& proportions)
    : estimator::Outcome(parent, telvo::data::type::nominal, indicatorColumns, fixedColumns, fixedComputes,
                         randomColumns, randomComputes, phantomColumns, nLevels, lvl, !missing.is_empty()),
      clusters(clusterIndex),
      missingRows(missing),
      missingUnitRows(normal_common::missingUnitRows(lvl, clusterIndex, missing)),
      categoryValues(values),
      categoryColumns(categoryCols),
      categoryProportions(proportions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    imputationTuning = tune_obj{0.0, 0, 0, nan, nan, nan, 1};
    rowCluster = normal_common::rowClusters(level, clusters);
    // The members never impute: their outcome is a dummy column that this
    // model fills.
    for (const arma::uword c : indicatorColumns)
        members.push_back(std::make_unique<Logistic>(
            parent, arma::uvec(), static_cast<unsigned>(c), fixedColumns, fixedComputes, randomColumns,
            randomComputes, phantomColumns, nLevels, lvl, clusterIndex, priors, drawResidual, hasIntercept,
            randomIntercepts, 0.5));
}

Nominal::~Nominal() = default;

void Nominal::error(const std::string& message) {
    throw telvo::error(
        "ERROR: Nominal outcome models are currently experimental\n"
        "       with limited functionality. The following error was\n"
        "       triggered:\n"
        "         " +
        message);
}

void Nominal::checkPriors(const std::string& modelName) const {
    for (const auto& m : members) m->checkPriors(modelName);
}

// The reference category's predictor is fixed at 0 and has no column here, so callers have to add
// its exp(0) = 1 to every denominator. The values carry no sweep offset.
arma::mat Nominal::memberPredictors(const arma::mat& D) const {
    arma::mat eta(D.n_rows, members.size());
    for (std::size_t j = 0; j < members.size(); ++j) eta.col(j) = members[j]->compute_predicted(D);
    return eta;
}

arma::vec Nominal::multinomialLL(const arma::mat& Y, const arma::mat& eta) const {
    arma::vec ll(eta.n_rows);
    for (arma::uword i = 0; i < eta.n_rows; ++i) {
        // log(1 + sum exp(eta_j)) with the reference category's 0 among the
        // terms, shifted by the largest so that no exponential overflows.
        double top = 0.0;
        // Since top starts at 0, the reference category takes part in the maximum, and every
        // shifted exponent below is at most 0.
        for (arma::uword j = 0; j < eta.n_cols; ++j) top = std::max(top, eta(i, j));
        // This is the reference category's term, exp(0 - top). For eta = (1000, 999), top is 1000
        // and sum becomes 0 + 1 + 0.368 = 1.368, so the log denominator is 1000.313; with Y = (1,
        // 0) the row scores 1000 - 1000.313 = -0.313.
        double sum = std::exp(-top);
        double fit = 0.0;
        for (arma::uword j = 0; j < eta.n_cols; ++j) {
            sum += std::exp(eta(i, j) - top);
            // A row of the reference category has only zeros in Y, so its fit stays 0 and its log
            // density is minus the log denominator.
            fit += Y(i, j) * eta(i, j);
        }
        ll[i] = fit - (top + std::log(sum));
    }
    return ll;
}

// ---------------------------------------------------------------- draw

void Nominal::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    // The linear predictors are kept per member; only the member just drawn
    // changes, so each is evaluated once per sweep.
    arma::mat eta = memberPredictors(D);
    const arma::uword N = D.n_rows;
    arma::vec offset(N);
    for (std::size_t j = 0; j < members.size(); ++j) {
        // The starting ones are the reference category's exp(0). With K = 2 nothing is added, the
        // offset is 0 and the sweep is a plain logistic draw.
        arma::vec S(N, arma::fill::ones);
        for (std::size_t i = 0; i < members.size(); ++i)
            if (i != j) S += arma::exp(eta.col(i));
        // With this offset the member's binary probability equals the multinomial one. For eta =
        // (0, log 3) and j = 0, S is 1 + 3 = 4 and the offset is -1.386; the odds are then 1/4 and
        // the probability 0.2, the same as 1 / (1 + 1 + 3).
        offset = -arma::log(S);
        // The offset goes in by non-const pointer and the shared Gaussian step scales such a
        // vector in place, so its content must not be reused after the call. It is rebuilt from
        // eta for each member.
        members[j]->draw(data, &offset);
        // The refresh has to come before the next member's turn, whose offset must be conditioned
        // on the parameters just drawn. Leaving it out would mix old and new parameters within the
        // sweep.
        eta.col(j) = arma::vec(members[j]->compute_predicted(D));
    }
    // Imputation comes last, so that the direct draw uses the new parameters of every member.
    if (missing) imputeMissing(data);
}

void Nominal::writeMissing(arma::mat& data, const arma::mat& rows) const {
    // Row k of rows belongs to missingRows[k], not to data row k. The values arrive on the
    // transformed scale and are taken back to the data scale before they are stored.
    for (arma::uword j = 0; j < outcomes.n_elem; ++j) {
        const arma::vec values = transform.identity ? arma::vec(rows.col(j)) : transform.inv(rows.col(j));
        if (level == 0)
            for (arma::uword k = 0; k < missingRows.n_elem; ++k) data(missingRows[k], outcomes[j]) = values[k];
        else
            normal_common::writeUnitValues(data, outcomes[j], missingUnitRows, values);
    }
    // Columns derived from the outcome would be stale after the write, so they are recomputed once
    // all dummy columns are in place.
    if (centering) {
        if (level == 0)
            centering->update(data);
        else
            centering->update(data, clusters);
    }
}

void Nominal::imputeMissing(arma::mat& data) {
    const arma::uword n = missingRows.n_elem;
    const arma::uword K1 = members.size();
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    // The codes are copied before anything is written. They are put on the transformed scale
    // because writeMissing applies the inverse, so a row that keeps its category gets its old
    // values back.
    arma::mat Y = D.cols(outcomes);
    if (!transform.identity)
        for (arma::uword j = 0; j < K1; ++j) Y.col(j) = transform.fun(Y.col(j));
    arma::mat current = Y.rows(missingRows);
    arma::mat next(n, K1, arma::fill::zeros);
    if (outcomeLikelihood) {
        // Independence Metropolis with the observed category shares as
        // proposal, scored by the likelihood of every model that uses the
        // outcome (this one included).
        arma::uvec proposed(n);
        for (arma::uword k = 0; k < n; ++k) {
            proposed[k] = rng->rmnom(categoryProportions);
            // Category 0 leaves the row of zeros that codes the reference; category 2 puts a one
            // in column 1.
            if (proposed[k] > 0) next(k, proposed[k] - 1) = 1.0;
        }
        // Multiplying a dummy row by 1 .. K-1 gives its category number: (0, 1, 0) becomes 2, and
        // a row of zeros becomes 0.
        arma::vec numbers = arma::regspace(1.0, static_cast<double>(K1));
        const arma::vec currentCategory = current * numbers;
        // The current state has to be scored before the proposals overwrite the dummy columns.
        const arma::vec currentLL = outcomeLikelihood->logLikelihood(data, level).elem(missingRows);
        arma::vec proposedLL;
        {
            // The proposals are written into the dummy columns in place and
            // the columns restored afterwards.
            const arma::mat saved = data.cols(outcomes);
            // All proposals are scored in one pass, and each row is later accepted or rejected on
            // its own entry of the two likelihood vectors.
            writeMissing(data, next);
            proposedLL = outcomeLikelihood->logLikelihood(data, level).elem(missingRows);
            data.cols(outcomes) = saved;
            // The derived columns were computed from the proposals, so they have to be refreshed
            // after the restore, not before it.
            if (centering) {
                if (level == 0)
                    centering->update(data);
                else
                    centering->update(data, clusters);
            }
        }
        const arma::vec u = rng->runif(static_cast<int>(n));
        arma::uword accepted = 0;
        for (arma::uword k = 0; k < n; ++k) {
            const auto c = static_cast<arma::uword>(currentCategory[k]);
            const double logQCurrent = std::log(categoryProportions[c < categoryProportions.n_elem ? c : 0]);
            const double logQProposed = std::log(categoryProportions[proposed[k]]);
            // The proposal does not depend on the current category, so the ratio needs only the
            // two shares. With shares (0.5, 0.3, 0.2), a move from category 0 at -1.2 to category
            // 2 at -1.0 gives (-1.0 + 1.609) - (-1.2 + 0.693) = 1.116, which is accepted whatever
            // u is, because log(u) is at most 0.
            const double logR = (proposedLL[k] - logQProposed) - (currentLL[k] - logQCurrent);
            // A NaN ratio makes this comparison false, so the row then keeps its current category.
            if (std::log(u[k]) <= logR) {
                ++accepted;
            } else {
                next.row(k) = current.row(k);
            }
        }
        imputationTuning.tried += static_cast<std::uint32_t>(n);
        imputationTuning.accepted += static_cast<std::uint32_t>(accepted);
    } else {
        // Directly from the category probabilities of the new parameters,
        // reference category first.
        arma::mat E = arma::exp(memberPredictors(D));
        // The denominator is summed per row before the division. For eta = (0, log 3) the
        // exponentials (1, 3) are divided by 5, which gives 0.2 and 0.6 and leaves 0.2 for the
        // reference column joined in front.
        E.each_col() /= 1.0 + arma::sum(E, 1);
        E = arma::join_rows(1.0 - arma::sum(E, 1), E);
        for (arma::uword k = 0; k < n; ++k) {
            // E has one row per model row, while next has one per missing unit, hence the two
            // different indices.
            const arma::uword c = rng->rmnom(E.row(missingRows[k]));
            if (c > 0) next(k, c - 1) = 1.0;
        }
    }
    writeMissing(data, next);
}

void Nominal::categorize(arma::mat& out, const arma::mat& data) const {
    const arma::vec numbers = data.cols(outcomes) * arma::regspace(1.0, static_cast<double>(outcomes.n_elem));
    for (arma::uword r = 0; r < data.n_rows; ++r) {
        const double v = numbers[r];
        // A number that is NaN, infinite or not positive decodes to the reference category.
        // Testing this first also keeps the conversion to an unsigned integer defined.
        const arma::uword c = (std::isfinite(v) && v > 0.0) ? static_cast<arma::uword>(v) : 0;
        if (c >= categoryValues.n_elem) throw telvo::error_debug("Invalid dummy codes of a nominal outcome.");
        for (const arma::uword col : categoryColumns) out(r, col) = categoryValues[c];
    }
}

// ---------------------------------------------------------------- parameters and tuning

void Nominal::tune() {
    for (auto& m : members) m->tune();
}

tune_results Nominal::tuneResults() const {
    std::vector<tune_obj> records{imputationTuning};
    for (const auto& m : members) {
        // The result is held in a local so that both iterators below come from the same object.
        // The imputation record stays first in the list, followed by the members' records in
        // category order.
        const tune_results r = m->tuneResults();
        records.insert(records.end(), r.results.begin(), r.results.end());
    }
    return tune_results("", records);
}

arma::vec Nominal::params() const {
    arma::vec out;
    for (const auto& m : members) out = arma::join_cols(out, m->params());
    return out;
}

arma::vec Nominal::params(const arma::mat& data) const {
    arma::vec out;
    // The blocks alternate by member: with 3 parameters and 2 derived values each, two members
    // give 3, 2, 3, 2 entries. This is not params() followed by postDraw(data), so positions must
    // be computed per member.
    for (const auto& m : members) out = arma::join_cols(out, m->params(), m->postDraw(data));
    return out;
}

arma::vec Nominal::postDraw(const arma::mat& data) const {
    arma::vec out;
    for (const auto& m : members) out = arma::join_cols(out, m->postDraw(data));
    return out;
}

std::uint32_t Nominal::n_estimated() const {
    std::uint32_t n = 0;
    for (const auto& m : members) n += m->n_estimated();
    return n;
}

double Nominal::getMissingPercent() const {
    return normal_common::missingPercent(missingRows.n_elem, pg_common::rowCount(clusters, rowCluster));
}

// A single entry covers all dummy columns, because a category is missing as a whole.
std::vector<double> Nominal::getMissingPercents() const { return {getMissingPercent()}; }

std::shared_ptr<estimator::constraint> Nominal::constraint(const parameter_type& type, const unsigned& i,
                                                           const unsigned& j) {
    // With a single member the model is an ordinary binary logistic regression, so the request can
    // go to it unchanged. With more, one coefficient index would name a different coefficient in
    // every member.
    if (members.size() != 1) error("Constraints are not allowed for multicategorical variables.");
    return members[0]->constraint(type, i, j);
}

double Nominal::betaCovB(const arma::mat& data, const unsigned& i) const {
    if (members.size() != 1) error("Constraints are not allowed for multicategorical variables.");
    return members[0]->betaCovB(data, i);
}

// Every member reads the same vector from its beginning; starts is not split into one block per
// member as the result of params() is.
void Nominal::addStarts(const arma::vec& starts) {
    for (auto& m : members) m->addStarts(starts);
}

void Nominal::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    for (auto& m : members) m->addIndicator(index, kind);
}

void Nominal::addTransform(const estimator::transform& t) {
    // The own copy serves imputation, which converts the dummy columns itself; the members need
    // the same transform for their draws.
    transform = t;
    for (auto& m : members) m->addTransform(t);
}

estimator::transform Nominal::getTransform() const { return transform; }

// No return statement is needed because error is declared [[noreturn]]; it must therefore keep
// throwing on every path.
std::uint32_t Nominal::betas() const { error("Nominal Simple Slopes not allowed."); }

const arma::vec* Nominal::coefficientVector() const { error("Nominal Simple Slopes not allowed."); }

void Nominal::setCentering(estimator::covariate_link* link) {
    // The link is owned from the moment of the call, and error does not return, so it has to be
    // deleted first.
    delete link;
    error("Cannot center nominal outcomes.");
}

// ---------------------------------------------------------------- likelihoods

arma::vec Nominal::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    return pg_common::levelSums(*this, multinomialLL(D.cols(outcomes), memberPredictors(D)), lvl);
}

arma::vec Nominal::logLikelihood(const arma::mat& data, const int& lvl) const {
    arma::mat buffer;
    return compute_logLikelihood(normal_common::modelRows(level, clusters, data, buffer), lvl);
}

double Nominal::logLikelihood(const arma::mat& data) const {
    return arma::accu(logLikelihood(data, static_cast<int>(level)));
}

arma::vec Nominal::marginal_logLikelihood(const arma::mat& data) const { return pg_common::marginal(*this, data); }

arma::vec Nominal::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    // The position scored is time + lag. In series of at most 5 rows, time 3 with lag 1 reads the
    // last position, 4, while lag 2 reaches 5 and yields zeros without calling the lambda. The
    // rows it receives are one per cluster, which is why the members' overload with a position is
    // used here.
    return pg_common::occasionLogLikelihood(*this, D, time, lag, [&](const arma::mat& rows) {
        arma::mat eta(rows.n_rows, members.size());
        for (std::size_t j = 0; j < members.size(); ++j) eta.col(j) = members[j]->compute_predicted(rows, time + lag);
        return multinomialLL(rows.cols(outcomes), eta);
    });
}

arma::vec Nominal::_logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const {
    arma::mat buffer;
    return compute_logLikelihood(normal_common::modelRows(level, clusters, data, buffer), static_cast<unsigned>(time),
                                 lag);
}

estimator::likelihood::function Nominal::likelihoodFunc(const estimator::likelihood_type& kind) const {
    if (kind == estimator::random_effects) error("Nominal Random Effects cannot be used in other models.");
    // The returned function keeps a plain pointer to this model, so it must not be called after
    // the model is destroyed.
    return [this](const arma::mat& data, const int& lvl) { return logLikelihood(data, lvl); };
}

estimator::likelihood::function Nominal::likelihoodFunc(const unsigned& lag,
                                                        const estimator::likelihood_type& kind) const {
    return normal_common::lagLikelihoodFunction(this, lag, kind, "Nominal");
}

void Nominal::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    if (kind == estimator::random_effects) {
        // Ownership passes to this method even when it refuses, so the pointer is freed before the
        // throw.
        delete ll;
        error("Nominal Random Effects cannot be used in other models.");
    }
    // Storing the likelihood switches imputeMissing from the direct draw to the Metropolis step; a
    // likelihood stored earlier is deleted.
    outcomeLikelihood.reset(ll);
}

// ---------------------------------------------------------------- predictions

namespace {

// Starts from an empty matrix, which join_rows accepts, and appends each member's result to the
// right, so the columns follow the category order. The callers pass lambdas because the member
// functions are overloaded.
template <class Part>
arma::mat sideBySide(const std::vector<std::unique_ptr<Logistic>>& members, Part part) {
    arma::mat out;
    for (const auto& m : members) out = arma::join_rows(out, part(*m));
    return out;
}

}  // namespace

arma::mat Nominal::compute_predicted(const arma::mat& D) const {
    return sideBySide(members, [&D](const Logistic& m) { return m.compute_predicted(D); });
}

arma::mat Nominal::compute_residual(const arma::mat& D) const {
    return sideBySide(members, [&D](const Logistic& m) { return m.compute_residual(D); });
}

arma::mat Nominal::residual(const arma::mat& data) const {
    return sideBySide(members, [&data](const Logistic& m) { return m.residual(data); });
}

arma::mat Nominal::latent(const arma::mat& data) const {
    return sideBySide(members, [&data](const Logistic& m) { return m.latent(data); });
}

arma::mat Nominal::predicted(const arma::mat& data) const {
    // Unlike compute_predicted, which returns linear predictors, this returns probabilities. There
    // is one column per non-reference category, and the reference's share is 1 minus the row sum.
    return normal_common::atDataRows(level, clusters, data, [this](const arma::mat& D) {
        arma::mat P = arma::exp(memberPredictors(D));
        P.each_col() /= 1.0 + arma::sum(P, 1);
        return P;
    });
}

// ---------------------------------------------------------------- refused hooks

void Nominal::addMulti(const std::shared_ptr<Multi>&) {
    // This and the following hooks throw error_debug directly, without the notice that error puts
    // before user-facing messages.
    throw telvo::error_debug("ERROR: Cannot Set multivariate link in Nominal variables.");
}

void Nominal::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>&, const distribution_type&) {
    throw telvo::error_debug("ERROR: Cannot add distribution for Nominal variables.");
}

estimator::Outcome::normal_term Nominal::distributionFunc(const distribution_type&, const autosolver::solution&,
                                                          const int&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for Nominal variables.");
}

estimator::Outcome::normal_1D_term Nominal::distributionFunc(const distribution_type&,
                                                             const autosolver::solution&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for Nominal variables.");
}

estimator::Outcome::inv_gamma_term Nominal::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for Nominal variables.");
}

estimator::Outcome::lag_term Nominal::distributionLag(const distribution_type&, const unsigned&,
                                                      const autosolver::solution&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for Nominal variables.");
}

// Only the model's own version is refused; the occasion likelihood calls the members' version with
// a position directly.
arma::mat Nominal::compute_predicted(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for Nominal variables.");
}

arma::mat Nominal::compute_residual(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for Nominal variables.");
}

}  // namespace telvo::sem
