#pragma once
// Designs of the outcome models and the designs they hold: the fixed and
// random designs built from data columns and computed terms (copied, or read
// in place when they are one ascending run of plain columns), the designs of
// one draw, the designs no step of the chain writes (gathered once, with their
// cross products), and the outcome column on the working scale. Used by every
// family with a linear predictor: the normal models, the probit and
// Polya-Gamma models, the variance model and the multivariate blocks.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// The columns of D, then the computed terms evaluated on D. O(N (c + t)).
// The user error for a computed term (a defined variable, a product of
// variables) whose values are not all finite: it names the term and how many
// of the values fail.
telvo::error nonFiniteTerm(const telvo::evaluate::node& term, const arma::vec& values);
arma::mat evaluateTerms(const arma::mat& D, const arma::uvec& columns,
                        const std::vector<estimator::compute>& computes);
// The user error for fixed design columns of the outcome m (its data columns,
// then its computed terms) that are linearly dependent, so that their
// coefficients cannot be estimated: it names the outcome and the terms, data
// columns written as "#DATA(k)" for the caller that knows the names.
// Where a predictor of the model (a data column of its design) has a mean
// more than gibbs::ColumnShift::ratio times its spread in `data`, and it or
// a computed term is among the columns, the dependence is that of its
// rounded digits: the message names it with its mean and spread and offers
// the CENTER statement instead. Where latent cluster means are among the
// columns (`latentMeans`), which the chain draws and no statement removes
// alone, it offers what changes them instead of removing one.
telvo::error dependentTerms(const estimator::Outcome& m, const arma::uvec& columns, const arma::mat& data,
                            const bool& latentMeans = false);
// Where a data column of one of the model's random designs lies more than
// gibbs::ColumnShift::ratio times its spread from 0 in `data`, the user error
// for a likelihood of the clusters (their effects integrated out) that could
// not be formed: the clusters' cross products have lost the slope's digits.
// It names the column ("#DATA(k)") with its mean and spread and offers the
// CENTER statement. Empty when no random-design column lies so far from 0.
std::optional<telvo::error> farRandomSlope(const estimator::Outcome& m, const arma::mat& data);
// The same written into X, whose memory is reused when it has the size
// already (a work matrix kept between draws).
void evaluateTerms(arma::mat& X, const arma::mat& D, const arma::uvec& columns,
                   const std::vector<estimator::compute>& computes);

// The same terms as evaluateTerms, but when they are one ascending run of
// plain columns the result aliases D's storage instead of copying it: D must
// then outlive the result and keep those columns unchanged while it is read.
arma::mat designView(const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes);
// The same, but terms it would copy are written into scratch, whose memory is
// reused when it has the size already, and the result aliases it.
arma::mat designView(const arma::mat& D, const arma::uvec& columns, const std::vector<estimator::compute>& computes,
                     arma::mat& scratch);

// The fixed design X and the random designs Z (one per random level) of the
// outcome m on its rows D for one draw: designView's when `alias` (nothing the
// draw writes changes their columns), else copies (evaluateTerms).
struct DrawDesigns {
    arma::mat X;
    std::vector<arma::mat> Z;
};
DrawDesigns drawDesigns(const estimator::Outcome& m, const arma::mat& D, const bool& alias);

// A design whose columns no step of the chain writes (the constant, FIXED
// covariates): gathered once on the model's rows, so that neither the copy
// nor the cross product a model forms from it is repeated every iteration.
// A design of one run of columns is read in place and only its cross product
// is kept. A design that would otherwise be copied at every use because some
// of its columns change (a predictor the chain imputes, a computed term) is
// kept too: each use rewrites only the columns the chain may write and the
// computed terms, and its cross product renews only their entries.
struct HeldDesign {
    bool decided = false;
    bool constant = false;
    // A kept design whose columns are rewritten at each use where `changes`.
    bool kept = false;
    std::vector<bool> changes;
    // The gathered constant design, read only (shared with the other chains
    // of the run when the estimator has a store); null when the columns are
    // one run.
    std::shared_ptr<const arma::mat> held;
    // The kept design, the chain's own.
    arma::mat X;
    // The cross product X'X, formed by the model on first use and kept.
    arma::mat XtX;
    // The columns to centre before the coefficients are drawn, decided on
    // the first use of a held design.
    bool shiftDecided = false;
    gibbs::ColumnShift shift;
};

// The constant designs of a run. Every chain centres the constant columns
// alike, so a design of such columns on the rows of one model level holds the
// same numbers in every chain: the first chain to ask gathers it and every
// chain reads that one copy. Safe to call from the chains' threads.
class SharedDesigns {
public:
    // The columns of D for a model at `level` (D its rows), gathered once.
    std::shared_ptr<const arma::mat> design(const unsigned& level, const arma::mat& D, const arma::uvec& columns);

private:
    std::mutex mutex;
    // Keyed by the level, the row count and the columns.
    std::map<std::vector<arma::uword>, std::shared_ptr<const arma::mat>> designs;
};

// Decides, at the first call, whether the design on `columns` can be held or
// kept and gathers it from D when it can (a constant design through the
// parent's store of shared designs, when it has one); the decision is made
// while sampling, once the covariates are centred. Returns whether the held
// (constant) design serves D, whose model is at `level`.
bool holdDesign(HeldDesign& held, const Estimator* parent, const unsigned& level, const arma::mat& D,
                const arma::uvec& columns, const std::vector<estimator::compute>& computes);

// The held design when it serves D (an alias of its storage, or of D's for a
// run of columns); the kept design, its changing columns rewritten from D,
// when it has D's rows; else designView(D, columns, computes). The values are
// those of evaluateTerms(D, columns, computes) in every case, provided the
// constant columns of D are those the design was gathered from.
arma::mat heldOrView(HeldDesign& held, const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes);
// heldOrView, but a design it would copy is written into scratch, whose
// memory is reused when it has the size already, and the result aliases it:
// for the designs of the lag terms, formed on the rows of one occasion at
// every call. The same values.
arma::mat heldOrScratch(HeldDesign& held, arma::mat& scratch, const arma::mat& D, const arma::uvec& columns,
                        const std::vector<estimator::compute>& computes);

// X'X of a design that heldOrView gave: of a held design (`held` true) formed
// once; of the kept design renewed in the entries of its changing columns
// (the other entries are the dot products of unchanged columns); otherwise
// formed whole (gibbs::plainCrossProduct). The same numbers in every case.
arma::mat designCrossProduct(HeldDesign& design, const bool& held, const arma::mat& X);

// The columns of the design X to centre for its coefficient draw (see
// gibbs::largeMeanShift): of a held design (`held` true) decided and centred
// once; of any other decided at each call into `scratch`, which is centred
// only where a column needs it. O(N p) per call of a design not held.
const gibbs::ColumnShift& designShift(HeldDesign& design, const bool& held, const arma::mat& X,
                                      gibbs::ColumnShift& scratch);

// The ERROR for a design column past double precision, naming its term. A
// column of latent cluster means (`latentMean`) is no value of the data
// file: its draws have run that far, and the message offers what changes
// the means instead of rewriting the data.
telvo::error coarseTerm(const estimator::Outcome& m, const gibbs::CoarseColumn& c, const bool& latentMean = false);

// The outcome column of D on the working scale (through t unless it is the
// identity).
arma::vec outcomeValues(const estimator::transform& t, const arma::mat& D, const arma::uword& column);

}  // namespace telvo::sem::normal_common
