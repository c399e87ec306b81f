#pragma once
// The whole state of one chain of the manifest imputation engine: a private
// copy of the data, the cluster index, the level of every variable with the
// upper-level screening, the nominal bookkeeping, the level data store and
// the manifest-mean store, the chain's random stream and one Level per level
// that has something to impute. One call of impute() is one sweep; the
// getters give the chain its parameter row and completed data sets, and the
// report members the checks and printed sections of this engine.
//
// Working matrix: column 0 is the constant, column v + 1 imputation column v.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "chains/random.hpp"
#include "manifest/data.hpp"
#include "manifest/level.hpp"

namespace telvo {
class Summary;
}

namespace telvo::manifest {

class MI {
public:
    MI(const arma::mat& data, const telvo::Random& rng, const arma::uvec& idCols, const arma::uvec& impCols,
       const arma::Col<std::int32_t>& kinds, int framework, const std::int32_t* priors, bool hev,
       const arma::umat& slopes, bool mice, double iccCutoff);
    MI(const MI&) = delete;
    MI& operator=(const MI&) = delete;

    // The identifier matrix that Level index k is built with.
    arma::mat convertID(int k) const;
    // Dummy-code columns to category numbers 0 .. K - 1.
    static arma::vec convertDM(const arma::mat& dummies);

    // One sweep over every level in ascending order.
    void impute();
    arma::vec getParams() const;
    arma::mat getData(const arma::uvec& outputCols, int n) const;
    std::vector<arma::Col<std::int32_t>> getY() const;
    arma::uvec getM(int levelIndex, int position) const;

    // ---- checks and reports ----
    void checkMiss(const std::vector<std::string>& names) const;
    void printWarn(const std::vector<std::string>& names) const;
    void printVarInfo(FILE* out, const std::vector<std::string>& names) const;
    std::string getName(int index, int kind, int category, const std::vector<std::string>& names) const;
    std::vector<std::vector<std::string>> parameterNames(const std::vector<std::string>& names) const;
    void printParameterLabels(FILE* out, const std::vector<std::string>& names) const;
    void printParameterLabelsFile(FILE* out, const std::vector<std::string>& names) const;
    // The description of every parameter for a message, by parameter number
    // less one: "imputation model of x: row" with the row as the estimate
    // tables print it.
    std::vector<std::string> parameterDescriptions(const std::vector<std::string>& names) const;
    // By parameter number less one, "ordinal variable hyp" or "nominal
    // variable age" where the parameter belongs to the imputation model of
    // such a variable (its thresholds excepted), else empty.
    std::vector<std::string> categoricalModelOwners(const std::vector<std::string>& names) const;
    void printCovariates(FILE* out, const std::vector<std::string>& names, const telvo::Summary& summary) const;

    // Every parameter in the order of the parameter vector: the variable
    // (or dummy code) of its model, its kind, its row text and its number.
    void eachParameter(const std::vector<std::string>& names,
                       const std::function<void(const std::string&, const char*, const std::string&, int)>& visit) const;
    // The name of working column c: its variable, or its nominal variable.
    std::string columnName(arma::uword c, const std::vector<std::string>& names) const;
    // The category text of dummy code q of the nominal variable of kind.
    std::string categoryText(int kind, int q) const;
    // True when every case is its own cluster of the first identifier.
    bool singleLevel() const;

    arma::mat identifierData;
    std::vector<Level> levels;
    arma::mat dataCopy;
    arma::Col<std::int32_t> incompleteNominal;
    arma::Col<std::int32_t> nominalColumns;
    std::vector<arma::uvec> incompleteNominalPositions;
    std::vector<arma::vec> incompleteNominalCategories;
    std::vector<arma::vec> nominalCategories;
    std::int32_t sweeps = 0;
    arma::uvec idCols;
    arma::uvec nonNominal;
    double iccCutoff = 0.01;
    std::vector<std::int32_t> levelPresence;
    arma::uvec incomplete;
    arma::Col<std::int32_t> columnLevels;
    arma::uvec meanSources;
    Data levelStore;
    Data meanStore;
    std::shared_ptr<telvo::Random> rng;
    std::vector<ClusterRows> clusterRows;
    std::vector<std::int32_t> clusterCounts;
    arma::uvec interceptCol{0};
    std::vector<arma::uvec> missingRows;
    std::int32_t framework = 0;
    std::int32_t randomEffectPrior = 2;
    std::int32_t residualPrior = 2;
    arma::uvec impCols;
    bool hev = false;
    bool mice = false;
    arma::Col<std::int32_t> kinds;
    arma::umat slopes;
    bool firstSweep = true;
    std::vector<std::vector<std::int32_t>> inclusionByVariable;
    std::vector<arma::uvec> inclusionByLevel;
    std::vector<std::vector<double>> varianceComponents;
    std::int32_t L = 1;
    std::int32_t tuneMode = 2;

private:
    void nominalSetup();
    void findLevel(const arma::mat& W);
    void screenVariances(const arma::mat& W);
    void checkMns(const arma::mat& W);
    void createMeans(const arma::mat& W);
    // Per identifier, the cluster of every level-1 row.
    std::vector<arma::uvec> rowClusters;
};

}  // namespace telvo::manifest
