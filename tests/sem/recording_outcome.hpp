#pragma once
// Test doubles of the outcome-set tests: an outcome model that records every
// call the outcome set makes on it into a shared journal and answers with the
// values the test gives it, and a sampler that hands out fixed cluster
// structures and a second random stream.

#include <memory>
#include <string>
#include <vector>

#include "sem/constraint.hpp"
#include "sem/outcome.hpp"
#include "sem/outcomes.hpp"

namespace telvo_test {

using Journal = std::vector<std::string>;

class RecordingOutcome : public telvo::sem::estimator::Outcome {
public:
    RecordingOutcome(const telvo::sem::Estimator* parent, std::string name, Journal* journal,
                     telvo::data::type kind = telvo::data::type::continuous, unsigned lvl = 0,
                     arma::uvec outcomeColumns = arma::uvec{0})
        : Outcome(parent, kind, outcomeColumns, arma::uvec(), std::vector<telvo::sem::estimator::compute>(), 0u,
                  lvl, false),
          name(std::move(name)),
          journal(journal) {}

    void draw(arma::mat&) override { journal->push_back("draw " + name); }
    arma::vec params() const override { return parameters; }
    arma::vec postDraw(const arma::mat&) const override { return parameters; }
    arma::vec params(const arma::mat&) const override { return parameters; }
    arma::vec logLikelihood(const arma::mat&, const int& l) const override {
        return l == 0 ? rowLL : clusterLL;
    }
    arma::vec marginal_logLikelihood(const arma::mat&) const override { return marginalLL; }
    double logLikelihood(const arma::mat&) const override { return scalarLL; }
    void addIndicator(const arma::uvec&, const telvo::sem::estimator::indicator_type&) override {}
    void addLL(telvo::sem::estimator::likelihood* ll, const telvo::sem::estimator::likelihood_type&) override {
        received.reset(ll);
    }
    void addDist(const std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>>& s,
                 const telvo::sem::distribution_type&) override {
        journal->push_back("solver " + name + " " + (s ? std::to_string(s->terms.size()) : std::string("none")));
    }
    void addStarts(const arma::vec&) override {}
    void tune() override {
        journal->push_back("tune " + name);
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
        c->parameter = telvo::sem::estimator::parameterT<double>(storage, 1, {&storage});
        Journal* j = journal;
        const std::string n = name;
        c->likelihoods.push_back([j, n](const double&, const arma::mat&) {
            j->push_back("score " + n);
            return 0.0;
        });
        return c;
    }
    telvo::sem::estimator::likelihood::function likelihoodFunc(const telvo::sem::estimator::likelihood_type&) const override {
        Journal* j = journal;
        const std::string n = name;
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
        return [j, n, lag](const arma::mat& d, const int&) {
            j->push_back("ll " + n + " lag " + std::to_string(lag));
            return arma::vec(d.n_rows, arma::fill::zeros);
        };
    }
    normal_term distributionFunc(const telvo::sem::distribution_type&, const telvo::sem::autosolver::solution&,
                                 const int&) const override {
        return {};
    }
    normal_1D_term distributionFunc(const telvo::sem::distribution_type&,
                                    const telvo::sem::autosolver::solution&) const override {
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
        return [j, n, k, lag](const arma::mat&, const telvo::sem::autosolver::normal& in, const unsigned& t) {
            j->push_back("lag term " + n + " kind " + std::to_string(k) + " lag " + std::to_string(lag) + " at " +
                         std::to_string(t));
            return in;
        };
    }
    using Outcome::addDist;
    void addTransform(const telvo::sem::estimator::transform&) override {}
    telvo::sem::estimator::transform getTransform() const override { return {}; }
    void setCentering(telvo::sem::estimator::covariate_link*) override { journal->push_back("link " + name); }
    double getMissingPercent() const override { return missingPercents.empty() ? 0.0 : missingPercents[0]; }
    std::vector<double> getMissingPercents() const override { return missingPercents; }
    arma::mat latent(const arma::mat&) const override { return latentColumns; }
    arma::mat residual(const arma::mat&) const override { return arma::mat(); }
    arma::mat predicted(const arma::mat&) const override { return arma::mat(); }
    arma::mat compute_residual(const arma::mat& data) const override { return data.cols(outcomes); }
    arma::mat compute_predicted(const arma::mat&) const override { return arma::mat(); }
    arma::mat compute_predicted(const arma::mat&, const unsigned&) const override { return arma::mat(); }
    arma::mat compute_residual(const arma::mat&, const unsigned&) const override { return arma::mat(); }
    std::uint32_t n_estimated() const override { return static_cast<std::uint32_t>(parameters.n_elem); }
    void addMulti(const std::shared_ptr<telvo::sem::Multi>&) override {}

    std::string name;
    Journal* journal;
    arma::vec parameters;
    arma::vec rowLL, clusterLL, marginalLL;
    double scalarLL = 0.0;
    double covB = 1.0;
    double storage = 0.0;
    telvo::sem::tune_obj record;
    std::vector<double> missingPercents;
    arma::mat latentColumns;
    std::unique_ptr<telvo::sem::estimator::likelihood> received;
};

// A constraint that records its draws.
class RecordingConstraint : public telvo::sem::estimator::constraint {
public:
    RecordingConstraint(std::string label, Journal* journal) : constraint(std::move(label)), journal(journal) {}
    void draw(const arma::mat&) override { journal->push_back("constraint " + label); }
    Journal* journal;
};

// A sampler of `rows` data rows in `clusters` clusters of consecutive rows
// (two levels), or of the rows alone (one level).
class FakeHost : public telvo::sem::OutcomesHost {
public:
    FakeHost(unsigned rows, unsigned clusterCount, telvo::Random* second) : secondStream(second), rowCount(rows) {
        levelsOfRun = clusterCount > 0 ? 2 : 1;
        if (clusterCount == 0) return;
        arma::vec ids(rows);
        for (unsigned r = 0; r < rows; ++r) ids[r] = 1 + r * clusterCount / rows;
        rowCluster = arma::conv_to<arma::uvec>::from(ids - 1);
        groups = telvo::sem::estimator::cluster::selector(ids, arma::regspace<arma::vec>(1, clusterCount));
        dense = telvo::sem::estimator::cluster::iselector(groups);
        count = clusterCount;
        for (unsigned c = 0; c < clusterCount; ++c) firstRows.resize(c + 1), firstRows[c] = groups[c][0];
        firstRowsCol = arma::uvec(firstRows.size());
        for (std::size_t c = 0; c < firstRows.size(); ++c) firstRowsCol[c] = firstRows[c];
        unitOfCluster = arma::regspace<arma::uvec>(0, clusterCount - 1);
    }
    int levelCount() const override { return levelsOfRun; }
    telvo::sem::estimator::cluster clusters(const int& L) const override {
        telvo::sem::estimator::cluster c;
        if (levelsOfRun == 1) {
            c.units = static_cast<std::int32_t>(rowCount);
            return c;
        }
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
    telvo::Random* secondStream = nullptr;
    telvo::sem::estimator::cluster::selector groups;
    telvo::sem::estimator::cluster::iselector dense;
    arma::uvec rowCluster, firstRowsCol, unitOfCluster;
    std::vector<arma::uword> firstRows;
    std::uint32_t count = 0;
    unsigned rowCount = 0;
};

}  // namespace telvo_test
