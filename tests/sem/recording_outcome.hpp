/*
 * Doubles that let a test check which calls an outcome set makes, and in what order, by comparing
 * lines of text. The models, the block and the constraint push one line per recorded call into a
 * journal the test owns, so one journal shared by several doubles gives the order across all of
 * them. Terms and likelihood functions are closures that write when they are run, not when they
 * are requested, so the journal shows the order of evaluation. Numeric answers come from public
 * fields the test fills beforehand or from fixed constants, and solvers and likelihoods handed to
 * a model are kept for inspection. The sampler double supplies the level count, the cluster layout
 * and the second random stream. The journal must outlive the doubles and every closure they
 * return.
 */
#pragma once
// Test doubles of the outcome-set tests: an outcome model (and a multivariate
// block) that records every call the outcome set makes on it into a shared
// journal and answers with the values the test gives it, and a sampler that
// hands out fixed cluster structures and a second random stream.

#include <memory>
#include <string>
#include <vector>

#include "sem/constraint.hpp"
#include "sem/multi.hpp"
#include "sem/outcome.hpp"
#include "sem/outcomes/outcomes.hpp"

namespace telvo_test {

using Journal = std::vector<std::string>;

// A solution as text: "-" when empty, "c(coefficient,column)" for a
// constant, "p(column;positions;+coefficient numbers of its computed terms)"
// for a product, "[members|member columns]" for a multivariate one.
inline std::string describe(const telvo::sem::autosolver::solution& s) {
    using namespace telvo::sem::autosolver;
    // Joins with commas and no trailing separator: {0, 2} gives "0,2" and an empty list gives an
    // empty string. It is generic so that it accepts index lists of different container types.
    auto numbers = [](const auto& list) {
        std::string text;
        for (const auto& n : list) text += (text.empty() ? "" : ",") + std::to_string(n);
        return text;
    };
    const _solution* impl = s.impl.get();
    if (impl == nullptr) return "-";
    if (const auto* c = dynamic_cast<const _constant_solution*>(impl))
        return "c(" + std::to_string(c->coefficient) + "," + std::to_string(c->column) + ")";
    if (const auto* p = dynamic_cast<const _product_solution*>(impl)) {
        // A computed term cannot be printed as a value, so only its position is kept to identify
        // it.
        std::vector<std::uint32_t> terms;
        for (const auto& t : p->terms) terms.push_back(t.position);
        return "p(" + std::to_string(p->column) + ";" + numbers(p->positions) + ";+" + numbers(terms) + ")";
    }
    if (const auto* m = dynamic_cast<const _multivariate_solution*>(impl)) {
        std::string text = "[";
        // Each member is wrapped in a solution again so that this function can recurse on it.
        // Members are separated by a space and the indicators follow the bar, as in "[- -|0,1]"
        // for two empty members with indicators 0 and 1.
        for (std::size_t j = 0; j < m->members.size(); ++j)
            text += (j ? " " : "") + describe(solution(m->members[j]));
        return text + "|" + numbers(m->memberIndicators) + "]";
    }
    // A solution of any other kind still yields text, so an unexpected kind shows up as a mismatch
    // in the journal instead of a crash.
    return "?";
}

// The recording model over either base: the outcome interface itself for a
// single model, or telvo::sem::Multi (which inherits it virtually) for a block.
template <typename Base>
class Recording : public Base {
public:
    using Outcome = telvo::sem::estimator::Outcome;
    using normal_term = Outcome::normal_term;
    using normal_mv_term = Outcome::normal_mv_term;
    using normal_1D_term = Outcome::normal_1D_term;
    using inv_gamma_term = Outcome::inv_gamma_term;
    using lag_term = Outcome::lag_term;
    using mv_solver = telvo::sem::autosolver::solver<telvo::sem::autosolver::normal_mv>;

    // When Base is Multi, Outcome is a virtual base, so a further derived class has to initialise
    // it itself and the Outcome arguments given here are ignored. With the plain outcome interface
    // as Base they take effect. The default is a continuous model on data column 0.
    Recording(const telvo::sem::Estimator* parent, std::string name, Journal* journal,
              telvo::data::type kind = telvo::data::type::continuous, unsigned lvl = 0,
              arma::uvec outcomeColumns = arma::uvec{0})
        : Outcome(parent, kind, outcomeColumns, arma::uvec(), std::vector<telvo::sem::estimator::compute>(), 0u, lvl,
                  false),
          name(std::move(name)),
          journal(journal) {}

    // Leaves the data untouched; the draw exists only as a journal line.
    void draw(arma::mat&) override { journal->push_back("draw " + name); }
    arma::vec params() const override { return parameters; }
    arma::vec postDraw(const arma::mat&) const override { return parameters; }
    arma::vec params(const arma::mat&) const override { return parameters; }
    // Level 0 answers with rowLL and any other level with clusterLL. Neither is sized from the
    // data, so the test must store vectors of the length the caller expects.
    arma::vec logLikelihood(const arma::mat&, const int& l) const override {
        return l == 0 ? rowLL : clusterLL;
    }
    arma::vec marginal_logLikelihood(const arma::mat&) const override { return marginalLL; }
    double logLikelihood(const arma::mat&) const override { return scalarLL; }
    void addIndicator(const arma::uvec&, const telvo::sem::estimator::indicator_type&) override {}
    // Takes ownership of the raw pointer; a second call destroys the likelihood received before
    // it.
    void addLL(telvo::sem::estimator::likelihood* ll, const telvo::sem::estimator::likelihood_type&) override {
        received.reset(ll);
    }
    void addDist(const std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>>& s,
                 const telvo::sem::distribution_type&) override {
        // The term count is read at the moment of the handover, so terms added to the solver later
        // do not show in the line. A null solver is written as "none".
        journal->push_back("solver " + name + " " + (s ? std::to_string(s->terms.size()) : std::string("none")));
        singleSolver = s;
    }
    void addStarts(const arma::vec&) override {}
    void tune() override {
        journal->push_back("tune " + name);
        // Also forwarded to the real tuning record, so that tuneResults reflects the calls made.
        record.tune();
    }
    telvo::sem::tune_results tuneResults() const override { return telvo::sem::tune_results{record}; }
    double betaCovB(const arma::mat&, const unsigned&) const override { return covB; }
    std::uint32_t betas() const override { return 0; }
    std::shared_ptr<telvo::sem::estimator::constraint> constraint(const telvo::sem::parameter_type&, const unsigned&,
                                                                  const unsigned&) override {
        // One place, the model's own copy of the parameter, scored by the
        // model's likelihood.
        auto c = std::make_shared<telvo::sem::estimator::constraint>();
        // The parameter is given the address of this model's storage field, so the model must stay
        // alive and in place while the constraint is in use.
        c->parameter = telvo::sem::estimator::parameterT<double>(storage, 1, {&storage});
        Journal* j = journal;
        const std::string n = name;
        // The closure copies the journal pointer and the name instead of capturing the model. The
        // score is 0 whatever value is proposed, so it favours no proposal.
        c->likelihoods.push_back([j, n](const double&, const arma::mat&) {
            j->push_back("score " + n);
            return 0.0;
        });
        return c;
    }
    telvo::sem::estimator::likelihood::function likelihoodFunc(const telvo::sem::estimator::likelihood_type&) const override {
        Journal* j = journal;
        const std::string n = name;
        // Returns one zero per row of the data it is given, so the result follows the caller's
        // subset of rows and adds nothing to a sum.
        return [j, n](const arma::mat& d, const int&) {
            j->push_back("ll " + n);
            return arma::vec(d.n_rows, arma::fill::zeros);
        };
    }
    telvo::sem::estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                               const telvo::sem::estimator::likelihood_type& k) const override {
        Journal* j = journal;
        const std::string n = name;
        (void)k;
        // The lag is captured by value because the reference parameter may be gone when the
        // function runs. For a model named y and lag 1 the line reads "ll y lag 1".
        return [j, n, lag](const arma::mat& d, const int&) {
            j->push_back("ll " + n + " lag " + std::to_string(lag));
            return arma::vec(d.n_rows, arma::fill::zeros);
        };
    }
    // A term that records its kind, solution and level when folded and
    // passes the incoming normal on.
    normal_term distributionFunc(const telvo::sem::distribution_type& kind, const telvo::sem::autosolver::solution& s,
                                 const int& level) const override {
        Journal* j = journal;
        // The text is built when the term is requested, so it describes the solution as it stood
        // then, and folding only pushes the finished string.
        const std::string text = "term " + name + " kind " + std::to_string(static_cast<int>(kind)) + " " +
                                 describe(s) + " at " + std::to_string(level);
        return [j, text](const arma::mat&, const telvo::sem::autosolver::normal& in) {
            j->push_back(text);
            return in;
        };
    }
    normal_1D_term distributionFunc(const telvo::sem::distribution_type&,
                                    const telvo::sem::autosolver::solution&) const override {
        // A default-constructed term, with nothing journalled.
        return {};
    }
    inv_gamma_term distributionFunc(const telvo::sem::distribution_type&) const override { return {}; }
    // A lag term that records its kind, lag and occasion when folded and
    // passes the incoming normal on.
    lag_term distributionLag(const telvo::sem::distribution_type& kind, const unsigned& lag,
                             const telvo::sem::autosolver::solution&) const override {
        Journal* j = journal;
        const std::string n = name;
        const int k = static_cast<int>(kind);
        // The occasion is known only when the term is folded, so the line is assembled inside the
        // closure, unlike in distributionFunc. The solution is not part of the text.
        return [j, n, k, lag](const arma::mat&, const telvo::sem::autosolver::normal& in, const unsigned& t) {
            j->push_back("lag term " + n + " kind " + std::to_string(k) + " lag " + std::to_string(lag) + " at " +
                         std::to_string(t));
            return in;
        };
    }
    // A multivariate term that records its kind, solution and level when
    // folded and passes the incoming distribution on.
    normal_mv_term distributionFuncMV(const telvo::sem::distribution_type& kind,
                                      const telvo::sem::autosolver::solution& s, const int& level) const override {
        Journal* j = journal;
        // Starts with "mv" where the single-model term starts with "term", which keeps the two
        // apart in a shared journal.
        const std::string text = "mv " + name + " kind " + std::to_string(static_cast<int>(kind)) + " " + describe(s) +
                                 " at " + std::to_string(level);
        return [j, text](const arma::mat&, const telvo::sem::autosolver::normal_mv& in) {
            j->push_back(text);
            return in;
        };
    }
    void addDist(const std::shared_ptr<mv_solver>& s, const telvo::sem::distribution_type& kind) override {
        // Unlike the line for a single solver, this one includes the kind.
        journal->push_back("mv solver " + name + " kind " + std::to_string(static_cast<int>(kind)) + " " +
                           (s ? std::to_string(s->terms.size()) : std::string("none")));
        jointSolver = s;
    }
    void addTransform(const telvo::sem::estimator::transform&) override {}
    telvo::sem::estimator::transform getTransform() const override { return {}; }
    void setCentering(telvo::sem::estimator::covariate_link*) override { journal->push_back("link " + name); }
    // The first entry stands for the whole model, and an empty list counts as 0.
    double getMissingPercent() const override { return missingPercents.empty() ? 0.0 : missingPercents[0]; }
    std::vector<double> getMissingPercents() const override { return missingPercents; }
    arma::mat latent(const arma::mat&) const override { return latentColumns; }
    arma::mat residual(const arma::mat&) const override { return arma::mat(); }
    arma::mat predicted(const arma::mat&) const override { return arma::mat(); }
    // The residual is the model's own data columns unchanged, as if the prediction were zero. The
    // this-> is needed because outcomes belongs to a base that depends on the template parameter.
    arma::mat compute_residual(const arma::mat& data) const override { return data.cols(this->outcomes); }
    arma::mat compute_predicted(const arma::mat&) const override { return arma::mat(); }
    arma::mat compute_predicted(const arma::mat&, const unsigned&) const override { return arma::mat(); }
    arma::mat compute_residual(const arma::mat&, const unsigned&) const override { return arma::mat(); }
    std::uint32_t n_estimated() const override { return static_cast<std::uint32_t>(parameters.n_elem); }
    void addMulti(const std::shared_ptr<telvo::sem::Multi>&) override {}

    std::string name;
    // Not owned and must not be null, since the methods write through it directly.
    Journal* journal;
    arma::vec parameters;
    arma::vec rowLL, clusterLL, marginalLL;
    double scalarLL = 0.0;
    double covB = 1.0;
    // Backs the parameter of the constraints this model hands out.
    double storage = 0.0;
    telvo::sem::tune_obj record;
    std::vector<double> missingPercents;
    arma::mat latentColumns;
    std::unique_ptr<telvo::sem::estimator::likelihood> received;
    std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>> singleSolver;
    std::shared_ptr<mv_solver> jointSolver;
};

using RecordingOutcome = Recording<telvo::sem::estimator::Outcome>;

// A multivariate block that records which member columns leave its joint
// draw.
class RecordingBlock : public Recording<telvo::sem::Multi> {
public:
    // As the most derived class, the block must initialise the virtual Outcome base itself. The
    // level, type and columns are therefore given here as well as to Recording, and these are the
    // ones that count.
    RecordingBlock(const telvo::sem::Estimator* parent, std::string name, Journal* journal,
                   const arma::uvec& memberColumns, unsigned lvl = 0)
        : Outcome(parent, telvo::data::type::multivariate, memberColumns, arma::uvec(),
                  std::vector<telvo::sem::estimator::compute>(), 0u, lvl, false),
          Recording(parent, std::move(name), journal, telvo::data::type::multivariate, lvl, memberColumns) {}

    void excludeFromMV(const arma::uvec& columns) override {
        std::string text = "exclude " + name;
        // Columns are listed in the order received, so excluding 0 and 2 from a block named b
        // gives "exclude b 0 2".
        for (const arma::uword c : columns) text += " " + std::to_string(c);
        journal->push_back(text);
    }
    void register_ptrs() override {}
    // Unit variances throughout, with vectors sized by the rows of the data except for the
    // quantiles, which are always three values.
    double residVar(const unsigned&) const override { return 1.0; }
    arma::vec variances(const arma::mat& data, const unsigned&) override { return arma::vec(data.n_rows, arma::fill::ones); }
    double variances(const arma::rowvec&, const unsigned&, const unsigned&, const unsigned&) override { return 1.0; }
    double average_variance(const arma::mat&, const unsigned&) override { return 1.0; }
    arma::vec quantile_variance(const arma::mat&, const unsigned&) override { return arma::vec(3, arma::fill::ones); }
    arma::vec A_vec(const arma::mat& data, const unsigned&) override { return arma::vec(data.n_rows, arma::fill::zeros); }
    void addLogScale(telvo::sem::LogScale*, const unsigned&) override {}
};

// A constraint that records its draws.
class RecordingConstraint : public telvo::sem::estimator::constraint {
public:
    // The label moves into the base class, and draw reads it from there.
    RecordingConstraint(std::string label, Journal* journal) : constraint(std::move(label)), journal(journal) {}
    void draw(const arma::mat&) override { journal->push_back("constraint " + label); }
    Journal* journal;
};

// A sampler of `rows` data rows in `clusters` clusters of consecutive rows
// (two levels), or of the rows alone (one level).
class FakeHost : public telvo::sem::OutcomesHost {
public:
    // A cluster count of 0 means one level and leaves all cluster structures empty. Otherwise the
    // count must not exceed the number of rows, so that every cluster has at least one row.
    FakeHost(unsigned rows, unsigned clusterCount, telvo::Random* second) : secondStream(second), rowCount(rows) {
        levelsOfRun = clusterCount > 0 ? 2 : 1;
        if (clusterCount == 0) return;
        arma::vec ids(rows);
        // Integer division spreads the rows over ids starting at 1: 5 rows in 2 clusters give 1,
        // 1, 1, 2, 2. The product is taken before the division; the other order would give 1 for
        // every row.
        for (unsigned r = 0; r < rows; ++r) ids[r] = 1 + r * clusterCount / rows;
        // Zero-based cluster index of each row, so the ids above become 0, 0, 0, 1, 1.
        rowCluster = arma::conv_to<arma::uvec>::from(ids - 1);
        groups = telvo::sem::estimator::cluster::selector(ids, arma::regspace<arma::vec>(1, clusterCount));
        dense = telvo::sem::estimator::cluster::iselector(groups);
        count = clusterCount;
        // Takes the first row of each group, which is why no group may be empty; the example gives
        // 0 and 3.
        for (unsigned c = 0; c < clusterCount; ++c) firstRows.resize(c + 1), firstRows[c] = groups[c][0];
        firstRowsCol = arma::uvec(firstRows.size());
        for (std::size_t c = 0; c < firstRows.size(); ++c) firstRowsCol[c] = firstRows[c];
        unitOfCluster = arma::regspace<arma::uvec>(0, clusterCount - 1);
    }
    int levelCount() const override { return levelsOfRun; }
    // The returned structure holds pointers into this host, so the host must outlive it and stay
    // in place. With one level, only the unit count is set, whatever L is.
    telvo::sem::estimator::cluster clusters(const int& L) const override {
        telvo::sem::estimator::cluster c;
        if (levelsOfRun == 1) {
            c.units = static_cast<std::int32_t>(rowCount);
            return c;
        }
        // At level 1 the units are the data rows, grouped by cluster. At any other level the units
        // are the clusters themselves, each tied to the data by its first row: 5 rows in 2
        // clusters give 5 units here and 2 in the other branch.
        if (L == 1) {
            c.selectors = {&groups};
            c.iselectors = {&dense};
            c.unitClusters = {&rowCluster};
            c.rowClusters = {&rowCluster};
            c.clusterCounts = {&count};
            c.units = static_cast<std::int32_t>(rowCluster.n_elem);
        } else {
            c.firstRows = &firstRowsCol;
            c.rowClusters = {&rowCluster};
            c.units = static_cast<std::int32_t>(count);
        }
        return c;
    }
    telvo::sem::estimator::weight weights(const int&) const override { return {}; }
    telvo::Random* secondRandom() const override { return secondStream; }

    int levelsOfRun = 1;
    // Supplied by the test and not owned; it is handed back as is, null included.
    telvo::Random* secondStream = nullptr;
    telvo::sem::estimator::cluster::selector groups;
    telvo::sem::estimator::cluster::iselector dense;
    arma::uvec rowCluster, firstRowsCol, unitOfCluster;
    std::vector<arma::uword> firstRows;
    std::uint32_t count = 0;
    unsigned rowCount = 0;
};

}  // namespace telvo_test
