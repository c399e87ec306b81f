/*
 * Builds the numeric design matrices of normal-outcome models from a data matrix and words the
 * errors raised when such a design cannot be used. A design holds the predictor columns first and
 * the computed terms after them, and the error builders turn a column position back into a term
 * name by that same layout. A caller can build a design afresh, take a view, or go through a
 * HeldDesign, where holdDesign settles on its first call what can be reused between draws.
 * heldOrView and heldOrScratch then supply the matrix, and designCrossProduct and designShift
 * reuse what was computed from it. The matrices handed out may share memory with the data, a
 * scratch matrix or the HeldDesign, so they are to be read, not written, and must not outlive
 * their source.
 */
#include "sem/models/kernels/designs.hpp"

#include <cstdio>

#include "app/error.hpp"
#include "data/column_view.hpp"
#include "expr/error.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/estimator.hpp"

namespace telvo::sem::normal_common {

telvo::error nonFiniteTerm(const telvo::evaluate::node& term, const arma::vec& values) {
    // NaN and both infinities count alike, so a term with 2 NaN and 1 infinite value in 200 cases
    // is reported as 3 of 200.
    const arma::uvec bad = arma::find_nonfinite(values);
    return telvo::error("ERROR: The computed model term " + term.name() + " is not finite (NaN or infinite)\n       in " +
                        std::to_string(bad.n_elem) + " of " + std::to_string(values.n_elem) +
                        " cases. Please change its definition so that it is defined\n       for every value of its variables.");
}

namespace {

// Column j of a model's fixed design as the report names it.
std::string termName(const estimator::Outcome& m, const arma::uword& j) {
    // Positions follow the design's layout. With fixedPredictors {4, 7} and one computed term, j =
    // 0 gives "#DATA(4)", j = 2 gives the name of computes[0], and j = 3 lies past both groups and
    // falls back to the 1-based "#4".
    if (j < m.fixedPredictors.n_elem) return "#DATA(" + std::to_string(m.fixedPredictors[j]) + ")";
    const arma::uword k = j - m.fixedPredictors.n_elem;
    return k < m.computes.size() ? m.computes[k].node->name() : "#" + std::to_string(j + 1);
}

std::string outcomeName(const estimator::Outcome& m) {
    // A model may list no outcome columns; the first one stands for the model otherwise.
    return m.outcomes.is_empty() ? std::string("the outcome") : "#DATA(" + std::to_string(m.outcomes[0]) + ")";
}

// What changes latent cluster means that a model cannot use: the means of
// fewer levels (where the model has more than one), the term left out, fewer
// categories of a nominal variable. Lines after the first indented as the
// messages' are.
std::string latentMeanRemedy(const estimator::Outcome& m) {
    if (m.randomPredictors.size() > 1)
        return "Please name the means of fewer levels (x.mean[g] in place of x.mean),\n       leave their term out "
               "of the model, or merge categories of a nominal\n       variable.";
    return "Please leave their term out of the model or merge categories of a\n       nominal variable.";
}

// A number in the short form of the report's messages (1.03, 1e+08).
std::string shortNumber(const double& x) {
    char text[32];
    // Three significant digits need at most ten characters or so, as in -1.23e-308, which leaves
    // ample room in the buffer.
    std::snprintf(text, sizeof text, "%.3g", x);
    return text;
}

}  // namespace

// Chooses the message by the likeliest cause, most specific first: a single column is reported as
// zero throughout, then a predictor far from 0 gets the advice to centre it, then latent cluster
// means get their own remedy, and what remains is plain dependence. The entries of columns are
// positions in the design, whereas data is indexed by the numbers stored in fixedPredictors.
telvo::error dependentTerms(const estimator::Outcome& m, const arma::uvec& columns, const arma::mat& data,
                            const bool& latentMeans) {
    std::string terms;
    for (arma::uword i = 0; i < columns.n_elem; ++i) {
        // The separator is chosen before the name is added, so three terms read "a, b and c" and
        // two read "a and b".
        if (i > 0) terms += i + 1 == columns.n_elem ? " and " : ", ";
        terms += termName(m, columns[i]);
    }
    const std::string outcome = outcomeName(m);
    if (columns.n_elem == 1)
        return telvo::error("ERROR: The coefficients of the model of " + outcome +
                            " cannot be estimated:\n       the predictor " + terms +
                            " is zero in every case of the model. Please remove it\n       from the model.");
    // The first predictor far from 0 against its spread, where it is one of
    // the dependent columns or a computed term (a product of it) is.
    const bool computed = arma::any(columns >= m.fixedPredictors.n_elem);
    // A computed term among the dependent columns makes each fixed predictor a candidate, since
    // the term's expression is not taken apart here to see which columns it uses. Without one,
    // just the dependent columns themselves are looked at.
    for (arma::uword j = 0; j < m.fixedPredictors.n_elem; ++j) {
        // The bounds test has to come first, because data.col below needs a column that exists in
        // data.
        if (m.fixedPredictors[j] >= data.n_cols || !(computed || arma::any(columns == j))) continue;
        const arma::vec column = data.col(m.fixedPredictors[j]);
        // Missing values are left out, as a single NaN would make both mean and spread NaN. Fewer
        // than two finite values give no usable spread.
        const arma::vec observed = column.elem(arma::find_finite(column));
        if (observed.n_elem < 2) continue;
        const double mean = arma::mean(observed), spread = arma::stddev(observed);
        // A constant column, such as a column of ones, has spread 0 and is passed over: centring
        // would turn it into zeros. The negated comparisons also pass over a NaN.
        if (!(spread > 0.0) || !(std::abs(mean) > gibbs::ColumnShift::ratio * spread)) continue;
        const std::string term = termName(m, j);
        return telvo::error("ERROR: The coefficients of the model of " + outcome +
                            " cannot be estimated:\n       the predictors " + terms +
                            " are linearly dependent to the\n       precision of the coefficients' system: " + term +
                            " varies by " + shortNumber(spread) + " around\n       " + shortNumber(mean) +
                            ", so the digits that tell them apart are rounded away.\n       Centre it with "
                            "'CENTER: grandmean = " + term + ";'.");
    }
    if (latentMeans)
        return telvo::error("ERROR: The coefficients of the model of " + outcome +
                            " cannot be estimated:\n       the predictors " + terms +
                            " are linearly dependent in the data\n       (one is a combination of the others). "
                            "Latent cluster means are among them,\n       which the chain draws: no statement "
                            "removes one of them alone.\n       " + latentMeanRemedy(m));
    return telvo::error("ERROR: The coefficients of the model of " + outcome +
                        " cannot be estimated:\n       the predictors " + terms +
                        " are linearly dependent in the data\n       (one is a combination of the others). "
                        "Please remove one of\n       them from the model.");
}

// Applies the same mean-against-spread test as dependentTerms to the data columns of the random
// predictors, level by level, and returns an error for the first one that fails it. An empty
// optional means that no column did. Computed random terms are not examined.
std::optional<telvo::error> farRandomSlope(const estimator::Outcome& m, const arma::mat& data) {
    for (const arma::uvec& columns : m.randomPredictors)
        for (const arma::uword c : columns) {
            // Numbers beyond the data's columns have no values here to judge, so they are skipped
            // and not treated as an error.
            if (c >= data.n_cols) continue;
            const arma::vec column = data.col(c);
            const arma::vec observed = column.elem(arma::find_finite(column));
            if (observed.n_elem < 2) continue;
            const double mean = arma::mean(observed), spread = arma::stddev(observed);
            if (!(spread > 0.0) || !(std::abs(mean) > gibbs::ColumnShift::ratio * spread)) continue;
            const std::string term = "#DATA(" + std::to_string(c) + ")";
            return telvo::error("ERROR: The random slope of " + term + " in the model of " + outcomeName(m) +
                                " cannot be estimated\n       on the scale of " + term +
                                ": its values lie so far from 0 against their\n       spread that the clusters' "
                                "cross products lose the slope's digits:\n       " + term + " varies by " +
                                shortNumber(spread) + " around " + shortNumber(mean) +
                                ". Centre it with\n       'CENTER: grandmean = " + term + ";'.");
        }
    return std::nullopt;
}

// Reports a column whose spread is tiny beside its mean, using the figures already stored in c.
// The remedy depends on the source: observed data can be rewritten as deviations in the data file,
// while latent means are drawn by the chain and have no values there to change.
telvo::error coarseTerm(const estimator::Outcome& m, const gibbs::CoarseColumn& c, const bool& latentMean) {
    const std::string term = termName(m, c.column);
    if (latentMean)
        return telvo::error("ERROR: The predictor " + term + " of the model of " + outcomeName(m) + " varies by " +
                            shortNumber(c.spread) + " around " + shortNumber(c.mean) +
                            ":\n       a double holds its values to fewer than three significant digits\n       of "
                            "that spread, so its coefficient cannot be estimated. " + term +
                            " holds\n       latent cluster means, which the chain draws and which have run that "
                            "far.\n       " + latentMeanRemedy(m));
    return telvo::error("ERROR: The predictor " + term + " of the model of " + outcomeName(m) + " varies by " +
                        shortNumber(c.spread) + " around " + shortNumber(c.mean) +
                        ":\n       a double holds its values to fewer than three significant digits\n       of "
                        "that spread, so its coefficient cannot be estimated. Please write\n       " +
                        term + " as deviations from a value near its mean in the data file.");
}

namespace {

// Computed term k of the design, evaluated on D into column `first` + k of X.
void evaluateComputed(arma::mat& X, const arma::uword& first, const arma::mat& D,
                      const std::vector<estimator::compute>& computes) {
    // Expressions are evaluated on D, not on X, so their column references are those of the data
    // matrix and one computed term does not see another's result.
    for (std::size_t k = 0; k < computes.size(); ++k) {
        try {
            X.col(first + k) = computes[k].node->eval(D);
        } catch (const telvo::evaluate::error_debug&) {
            // The evaluator's own exception is replaced by one that names the term, so the user
            // can find the expression concerned.
            throw telvo::error("ERROR: The computed model term " + computes[k].node->name() +
                               " cannot be computed:\n       its expression combines values in a way that is not "
                               "supported. Please rewrite it.");
        }
        // Checked right after each term is stored, so the error names the first term that is not
        // finite and no such column reaches the cross products.
        if (!X.col(first + k).is_finite()) throw nonFiniteTerm(*computes[k].node, X.col(first + k));
    }
}

}  // namespace

void evaluateTerms(arma::mat& X, const arma::mat& D, const arma::uvec& columns,
                   const std::vector<estimator::compute>& computes) {
    // set_size leaves the elements uninitialised; the two steps below fill each column, predictors
    // first and computed terms behind them. A scratch matrix of the right size can keep its memory
    // from one draw to the next.
    X.set_size(D.n_rows, columns.n_elem + computes.size());
    for (arma::uword k = 0; k < columns.n_elem; ++k) {
        // The raw copy below does no bounds checking of its own, so a bad column number must be
        // caught before it.
        if (columns[k] >= D.n_cols) X.col(k) = D.col(columns[k]);  // raises the bounds error
        arma::arrayops::copy(X.colptr(k), D.colptr(columns[k]), D.n_rows);
    }
    evaluateComputed(X, columns.n_elem, D, computes);
}

arma::mat evaluateTerms(const arma::mat& D, const arma::uvec& columns,
                        const std::vector<estimator::compute>& computes) {
    arma::mat X;
    evaluateTerms(X, D, columns, computes);
    return X;
}

arma::mat designView(const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes) {
    // Computed terms need storage of their own, and columns that do not form one run in D cannot
    // be covered by a single view, so either case leads to a built matrix.
    if (computes.empty() && telvo::oneColumnRun(D, columns)) return telvo::columnView(D, columns);
    return evaluateTerms(D, columns, computes);
}

arma::mat designView(const arma::mat& D, const arma::uvec& columns, const std::vector<estimator::compute>& computes,
                     arma::mat& scratch) {
    if (computes.empty() && telvo::oneColumnRun(D, columns)) return telvo::columnView(D, columns);
    evaluateTerms(scratch, D, columns, computes);
    // The result borrows scratch's memory at a fixed size. It is valid until scratch is resized or
    // destroyed, and the next call with the same scratch overwrites its values, so designs needed
    // at the same time need separate scratch matrices.
    return arma::mat(scratch.memptr(), scratch.n_rows, scratch.n_cols, false, true);
}

// Returns the fixed design and one random design for each level. With alias set, a design may be
// tied to D, which must then stay alive and unchanged in size; without it each design is a matrix
// of its own. The model's randomPredictors and randomComputes must have at least m.levels entries.
DrawDesigns drawDesigns(const estimator::Outcome& m, const arma::mat& D, const bool& alias) {
    auto design = [&](const arma::uvec& cols, const std::vector<estimator::compute>& comps) {
        return alias ? designView(D, cols, comps) : evaluateTerms(D, cols, comps);
    };
    DrawDesigns out{design(m.fixedPredictors, m.computes), {}};
    out.Z.reserve(m.levels);
    for (unsigned l = 0; l < m.levels; ++l) out.Z.push_back(design(m.randomPredictors[l], m.randomComputes[l]));
    return out;
}

std::shared_ptr<const arma::mat> SharedDesigns::design(const unsigned& level, const arma::mat& D,
                                                       const arma::uvec& columns) {
    // The key is the level, the row count and the columns in order: level 1 with 200 rows and
    // columns 3 and 5 gives {1, 200, 3, 5}. The data values are not part of it, so it suits just
    // columns that stay the same for a given level and row count.
    std::vector<arma::uword> key{level, D.n_rows};
    key.insert(key.end(), columns.begin(), columns.end());
    // The lock is kept while the matrix is built, so two threads asking for the same key cannot
    // both build it. The returned shared pointer keeps the matrix alive after the lock is gone.
    const std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const arma::mat>& entry = designs[key];
    // If the evaluation throws, the entry stays null and the next request tries again.
    if (!entry) entry = std::make_shared<const arma::mat>(evaluateTerms(D, columns, {}));
    return entry;
}

// Decides once how a design is reused and reports whether it is constant and fits D. There are
// three outcomes: a constant design is stored or, as one column run, left to be viewed; a changing
// design that needs a copy is kept and refreshed in part; anything else is built or viewed on each
// request. Later calls skip the decision, so a HeldDesign must stay with the same level, columns
// and computed terms.
bool holdDesign(HeldDesign& held, const Estimator* parent, const unsigned& level, const arma::mat& D,
                const arma::uvec& columns, const std::vector<estimator::compute>& computes) {
    if (!held.decided) {
        held.decided = true;
        // Without a parent nothing is known about which columns change, so the design counts as
        // neither constant nor kept.
        held.constant = computes.empty() && parent != nullptr && parent->constantColumns(columns);
        const bool run = computes.empty() && telvo::oneColumnRun(D, columns);
        if (held.constant && !run) {
            // The parent's store lets several holders share one matrix; without a store this
            // holder makes its own.
            SharedDesigns* store = parent->sharedDesigns();
            held.held = store != nullptr ? store->design(level, D, columns)
                                         : std::make_shared<const arma::mat>(evaluateTerms(D, columns, computes));
        }
        if (!held.constant && !run && parent != nullptr) {
            held.kept = true;
            // Starting from true leaves the computed terms marked as changing, since the loop
            // below visits just the predictor columns.
            held.changes.assign(columns.n_elem + computes.size(), true);
            for (arma::uword k = 0; k < columns.n_elem; ++k)
                held.changes[k] = !parent->constantColumns(arma::uvec{columns[k]});
            // The full build is needed once, because later refreshes skip the columns marked as
            // unchanged.
            held.X = evaluateTerms(D, columns, computes);
        }
    }
    // A stored matrix with another row count does not fit this D, so the answer is false for that
    // call although the columns are constant.
    return held.constant && (!held.held || held.held->n_rows == D.n_rows);
}

namespace {

// heldOrView, with the copy it would make written into scratch when there is one.
arma::mat heldDesign(HeldDesign& held, arma::mat* scratch, const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes) {
    // Every reader of a design treats it as read only; the shared one is
    // never written.
    if (held.constant && held.held && held.held->n_rows == D.n_rows)
        return arma::mat(const_cast<double*>(held.held->memptr()), held.held->n_rows, held.held->n_cols, false, true);
    // The kept matrix is refreshed in place when its size fits. Views returned earlier share that
    // memory and show the new values too. With another row count the kept matrix is left alone and
    // the design is formed anew at the end.
    if (held.kept && held.X.n_rows == D.n_rows && held.X.n_cols == columns.n_elem + computes.size()) {
        for (arma::uword k = 0; k < columns.n_elem; ++k) {
            if (!held.changes[k]) continue;
            if (columns[k] >= D.n_cols) held.X.col(k) = D.col(columns[k]);  // raises the bounds error
            arma::arrayops::copy(held.X.colptr(k), D.colptr(columns[k]), D.n_rows);
        }
        evaluateComputed(held.X, columns.n_elem, D, computes);
        return arma::mat(held.X.memptr(), held.X.n_rows, held.X.n_cols, false, true);
    }
    return scratch == nullptr ? designView(D, columns, computes) : designView(D, columns, computes, *scratch);
}

}  // namespace

arma::mat heldOrView(HeldDesign& held, const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes) {
    return heldDesign(held, nullptr, D, columns, computes);
}

arma::mat heldOrScratch(HeldDesign& held, arma::mat& scratch, const arma::mat& D, const arma::uvec& columns,
                        const std::vector<estimator::compute>& computes) {
    return heldDesign(held, &scratch, D, columns, computes);
}

arma::mat designCrossProduct(HeldDesign& design, const bool& held, const arma::mat& X) {
    if (held) {
        // A stored product whose size differs from X's column count counts as not yet formed. Once
        // formed it is returned without looking at X again, which is right just while the design's
        // values stay constant.
        if (design.XtX.n_rows != X.n_cols) design.XtX = gibbs::plainCrossProduct(X);
        return design.XtX;
    }
    const arma::uword p = X.n_cols;
    // The entries of two unchanged columns keep their dot products only on
    // the dot-product path (plainCrossProduct forms a wide design by BLAS).
    const bool renew = design.kept && X.memptr() == design.X.memptr() && p == design.changes.size() && p <= 16;
    if (!renew) return gibbs::plainCrossProduct(X);
    // The first pass forms every entry, as the partial update below relies on the entries of
    // unchanged pairs being there already.
    if (design.XtX.n_rows != p) {
        design.XtX = gibbs::plainCrossProduct(X);
        return design.XtX;
    }
    arma::mat& out = design.XtX;
    // Only pairs with a changed column are renewed, and symmetry fills the other half. With three
    // columns of which the last changes, (0,2), (1,2) and (2,2) are recomputed, while (0,0), (0,1)
    // and (1,1) keep their values.
    for (arma::uword a = 0; a < p; ++a)
        for (arma::uword b = a; b < p; ++b)
            if (design.changes[a] || design.changes[b]) out(a, b) = out(b, a) = arma::dot(X.col(a), X.col(b));
    return out;
}

// The returned reference points into design when held is set and into scratch otherwise, so that
// object must outlive its use. A held design has its shift decided once; in the other case it is
// decided from X on each call and design is left untouched.
const gibbs::ColumnShift& designShift(HeldDesign& design, const bool& held, const arma::mat& X,
                                      gibbs::ColumnShift& scratch) {
    if (held) {
        if (!design.shiftDecided) {
            gibbs::decideShift(design.shift, X);
            design.shiftDecided = true;
        }
        return design.shift;
    }
    gibbs::decideShift(scratch, X);
    return scratch;
}

arma::vec outcomeValues(const estimator::transform& t, const arma::mat& D, const arma::uword& column) {
    if (t.identity) {
        if (column >= D.n_cols) return D.col(column);  // raises the bounds error
        // Given a const pointer, this constructor copies the column, so the result does not depend
        // on D afterwards.
        return arma::vec(D.colptr(column), D.n_rows);
    }
    return t.fun(D.col(column));
}

}  // namespace telvo::sem::normal_common
