/*
 * Stores the description of a model that its derived classes work from, and supplies defaults for
 * the optional operations. The two shorter constructors delegate to the full one with empty lists
 * for what they lack. The defaults fall into three kinds: some do nothing or return null, the
 * likelihood helpers fall back on the model's own virtual functions, and the multivariate solver
 * operations throw until a model overrides them.
 */
#include "sem/outcome.hpp"

#include "app/error.hpp"
#include "sem/estimator.hpp"

namespace telvo::sem::estimator {

bool Outcome::ess_sampler = false;
std::uint32_t Outcome::ess_max_niter = 1000;

// The parent is dereferenced for its generator, so it must not be null.
Outcome::Outcome(const Estimator* p, const telvo::data::type& t, const arma::uvec& out,
                 const arma::uvec& fixed, const std::vector<compute>& comp,
                 const std::vector<arma::uvec>& random, const std::vector<std::vector<compute>>& randomComp,
                 const std::vector<arma::uvec>& columns, const std::uint32_t& nLevels,
                 const std::uint32_t& lvl, const bool& miss)
    : rng(p->rng()),
      parent(p),
      type(t),
      outcomes(out),
      fixedPredictors(fixed),
      computes(comp),
      randomPredictors(random),
      randomComputes(randomComp),
      levelColumns(columns),
      levels(nLevels),
      level(lvl),
      missing(miss) {
    // Only capacity is set aside; both vectors stay empty until values are appended.
    levelVarA.reserve(nLevels);
    levelVarB.reserve(nLevels);
}

Outcome::Outcome(const Estimator* p, const telvo::data::type& t, const arma::uvec& out,
                 const arma::uvec& fixed, const std::vector<compute>& comp, const std::uint32_t& nLevels,
                 const std::uint32_t& lvl, const bool& miss)
    : Outcome(p, t, out, fixed, comp, {}, {}, {}, nLevels, lvl, miss) {}

Outcome::Outcome(const Estimator* p, const telvo::data::type& t, const arma::uvec& out,
                 const arma::uvec& fixed, const std::vector<arma::uvec>& random, const std::uint32_t& nLevels,
                 const std::uint32_t& lvl, const bool& miss)
    : Outcome(p, t, out, fixed, {}, random, {}, {}, nLevels, lvl, miss) {}

// Returns false before touching the list when the level has phantom columns; a missing or empty
// entry in levelColumns counts as none.
bool Outcome::holdEffectVariance(const unsigned& lvl, const unsigned& position) {
    // Phantom columns of random level l sit at levelColumns[l + 1].
    if (levelColumns.size() > lvl + 1 && !levelColumns[lvl + 1].is_empty()) return false;
    // Once the list has its full size this changes nothing, so levels held earlier keep their
    // positions. With levels = 3, holding position 2 of level 1 gives -1, 2, -1; a second call for
    // that level replaces the position, and a level outside the list makes at() throw.
    sharedEffectVariances.resize(levels, -1);
    sharedEffectVariances.at(lvl) = static_cast<int>(position);
    return true;
}

void Outcome::followOccasionRows(const std::shared_ptr<const normal_common::OccasionBlocks>&) {}

Outcome::~Outcome() = default;

const arma::vec* Outcome::coefficientVector() const { return nullptr; }

arma::vec Outcome::logLikelihoodRows(const arma::mat& data, const int& level, const arma::uvec& units) const {
    // Units are zero-based positions in the full vector, and the result keeps their order, repeats
    // included.
    return arma::vec(logLikelihood(data, level)).elem(units);
}

void Outcome::likelihoodPair(const arma::mat& data, const int& level, arma::vec& marginal,
                             arma::vec& conditional) const {
    // Both outputs are overwritten, whatever size they had.
    marginal = marginal_logLikelihood(data);
    conditional = logLikelihood(data, level);
}

Outcome::normal_mv_term Outcome::distributionFuncMV(const distribution_type&, const autosolver::solution&,
                                                    const int&) const {
    // Throwing keeps a model without multivariate support from silently dropping out of the joint
    // draw.
    throw telvo::error_debug("MVN distribution function not supported for this model.");
}

void Outcome::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal_mv>>&, const distribution_type&) {
    throw telvo::error_debug("Cannot add multivariate solver for this model.");
}

}  // namespace telvo::sem::estimator
