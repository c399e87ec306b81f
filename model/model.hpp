#pragma once
// One regression equation of a run (or one PARAMETER statement): its outcome
// terms, fixed, random, phantom and computed terms, level structure, link,
// residual-variance parameter and block, with the read-only queries the
// samplers and the report ask of it.

#include <climits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "data/variable.hpp"
#include "model/term.hpp"

namespace telvo {

class VariableList;

namespace evaluate {
class defines;
class node;
struct pair;
}  // namespace evaluate

namespace model {
class difference;
}  // namespace model

class Model {
public:
    // Parses one regression statement of the MODEL command.
    Model(const std::string& statement, const telvo::VariableList& variables, telvo::evaluate::defines* defs);
    // Parses one statement of the PARAMETER command (a prior or a computation).
    explicit Model(const std::string& statement);
    // A model whose only content is one outcome term (a multivariate block's sentinel).
    explicit Model(const telvo::model::anyVariable& outcome);

    Model(const Model&) = default;
    Model& operator=(const Model&) = default;
    Model(Model&& other) noexcept;
    Model& operator=(Model&& other) noexcept;
    ~Model() = default;

    // Lets one regression statement carry several outcomes (DEBUG allow_multivariate).
    static bool allow_multivariate;

    // Data-matrix columns.
    std::vector<unsigned> yind() const;
    std::vector<unsigned> rawIndicators() const;
    std::vector<unsigned> xind() const;
    std::vector<std::vector<unsigned>> zind() const;
    std::vector<std::vector<unsigned>> dind() const;
    int n_re(const unsigned& level) const;
    int n_re() const;
    std::vector<std::vector<unsigned>> xindInter() const;
    std::vector<std::vector<std::vector<unsigned>>> zindInter() const;
    std::vector<unsigned> latentIndicators() const;
    std::vector<unsigned> randomIndicators() const;
    std::vector<unsigned> missingIndicators() const;
    std::vector<telvo::data::type> kinds() const;
    int kind() const;
    std::vector<unsigned> hasRandomIntercept() const;
    // Whether the model's outcome is a variable with lags whose values a lag
    // controller imputes: not a variance model, and not a missing-data
    // indicator model (whose outcome is the propensity of the variable's
    // missingness, not the variable).
    bool lagged() const;
    telvo::evaluate::pair pair() const;

    // Names and texts.
    std::string name() const;
    std::vector<std::string> names() const;
    std::vector<std::string> data_names() const;
    std::string var_param_name() const;
    std::vector<std::string> parameters() const;
    std::vector<std::string> parameters_multi() const;
    std::vector<std::string> parameters_multivar() const;
    std::vector<std::string> rsquare() const;
    std::vector<std::string> standardized() const;
    std::string reName(int column) const;
    std::string command() const;
    std::string command(unsigned int width, const std::string& breakText) const;

    // Residual correlations.
    static std::string correlationParse(std::string text);
    // Refuses a phantom predictor of a cluster level at which the model has
    // no random effect for it to join, or of a level below the outcome's.
    void checkPhantomLevels() const;
    static std::string correlationParse(const Model& phantomModel);
    int find_correlation(const telvo::model::parameter& p) const;
    std::pair<std::vector<unsigned int>, std::vector<double>> fixed_correlations() const;
    std::vector<std::pair<std::string, std::string>> nonzero_correlations() const;
    std::vector<telvo::model::parameter> multi_fixed_parameters() const;

    // Term searches and parameter lists.
    std::vector<telvo::model::anyVariable> subset(const telvo::model::type& t, const bool& withOutcomes) const;
    bool has(const telvo::model::anyVariable& term, const bool& withOutcomes) const;
    bool has(const std::shared_ptr<telvo::data::variable>& v, const telvo::model::type& t,
             const bool& withOutcomes) const;
    bool has(const std::shared_ptr<telvo::data::variable>& v, const bool& withOutcomes) const;
    bool hasFixedOnly(const telvo::model::anyVariable& term) const;
    std::vector<unsigned> fixedIndicators(const telvo::model::anyVariable& term) const;
    std::vector<unsigned> fixedIndicators(const telvo::model::parameter& p) const;
    std::vector<telvo::model::parameter> fixedParameters() const;
    std::vector<telvo::model::parameter> randomParameters(const unsigned& level) const;
    std::vector<std::string> centeredVariables(const telvo::data::center& c) const;
    int lambdaInd(const std::shared_ptr<telvo::data::variable>& v) const;

    // Computed terms and label lookups (model/computed_terms.cpp).
    std::vector<telvo::evaluate::node*> xindCompute(telvo::model::label_map& map) const;
    std::vector<telvo::evaluate::node*> xindCompute() const;
    std::vector<std::vector<telvo::evaluate::node*>> zindCompute(telvo::model::label_map& map) const;
    std::vector<unsigned> drawnBetas(telvo::model::label_map& map) const;
    bool isDrawResid(telvo::model::label_map& map) const;
    bool checkFixedCompute(const telvo::model::parameter& p) const;
    std::vector<unsigned> fixedComputeIndicators(const telvo::model::parameter& p) const;
    bool hasRandom(const telvo::model::parameter& p) const;

    // Merging and comparison (model/model_merge.cpp).
    Model& operator+=(Model& other);
    Model& operator+=(const std::vector<telvo::model::anyVariable>& phantoms);
    std::vector<telvo::model::anyVariable> optimize(Model& other);
    bool isEquivalent(const Model& other) const;
    bool operator==(const std::string& outcomeName) const;
    bool operator==(const telvo::model::parameter& p) const;
    bool operator<(const Model& other) const;
    std::vector<telvo::model::anyVariable> duplicateFixed() const;
    std::vector<telvo::model::anyVariable> duplicateRandom() const;
    void setWeights();
    std::vector<telvo::model::parameter> constraints() const;

    // Wald-test difference against a restricted model (model/waldtest.cpp).
    telvo::model::difference operator-(const Model& restricted) const;
    telvo::model::difference difference(const Model& restricted) const;
    telvo::model::difference difference(const Model* restricted) const;

    std::vector<telvo::model::anyVariable> outcomes;
    std::vector<telvo::model::anyVariable> fixed;
    std::vector<telvo::model::anyVariable> random;
    std::vector<telvo::model::anyVariable> phantom;
    std::vector<telvo::model::combinationOfAnyVariable> fixedCompute;
    std::vector<telvo::model::combinationOfAnyVariable> randomCompute;
    int levels = -1;
    int outcomeLevel = -1;
    std::vector<std::shared_ptr<telvo::data::variable>> identifiers;
    bool randomIntercept = false;
    bool fixedIntercept = false;
    bool fixedInterceptSet = false;
    bool randomInterceptSet = false;
    bool interceptVariable = false;
    telvo::model::link link = telvo::model::identity;
    bool explicitLink = false;
    telvo::evaluate::defines* defs = nullptr;
    telvo::model::parameter residualVariance;
    std::string blockName;
    unsigned int blockId = UINT_MAX;
    // The line of the input file on which the model's statement begins (0
    // when it comes from no line).
    std::size_t line = 0;

private:
    void parseStatement(const std::string& statement, const telvo::VariableList& variables);
    void parseParameter(const std::string& statement);
};

std::ostream& operator<<(std::ostream& os, const Model& m);

namespace sem {
// Decodes an encoded correlation name into its two items joined by " <-> ".
std::string correlationParse(const std::string& text);
// The term names of the two items of a correlation text.
std::pair<std::string, std::string> correlationParsePair(const std::string& text,
                                                         const telvo::VariableList& variables);
std::string correlationParse(const std::string& text, const telvo::VariableList& variables);
// The correlation text of a phantom model, with its label.
std::string correlationParse(const telvo::Model& phantomModel, const telvo::VariableList& variables);
}  // namespace sem

}  // namespace telvo
