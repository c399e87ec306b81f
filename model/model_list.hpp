#pragma once
// All models of one run: the MODEL statements (completed, merged, grouped into
// multivariate blocks and sorted), the PARAMETER priors and computations, the
// block map, the definitions table of the MODEL command and its defined
// variables; with the lookups that the estimator, the report and the Wald
// tests put to a finished list. Every lookup is const and computes its answer
// afresh on each call.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "data/variable.hpp"
#include "model/block.hpp"
#include "model/model.hpp"
#include "model/parameter_info.hpp"
#include "model/term.hpp"
#include "sem/parameter_type.hpp"

namespace telvo {

class VariableList;

namespace evaluate {
class defines;
class node;
}  // namespace evaluate

namespace model {

class waldtest;

// One use of a label (or derived quantity) by one model: the outcome-set
// factory hands it to that model as a constraint request.
struct constraint_info {
    std::string label;
    unsigned model = 0;
    unsigned position = 0;
    unsigned secondary = 0;
    telvo::sem::parameter_type type = telvo::sem::parameter_type::fixed_coefficient;
};

// A variance model paired with the outcome model its log-scale model attaches to.
struct scale_info {
    std::uint32_t varianceModel = 0;
    std::uint32_t outcomeModel = 0;
    std::int32_t outcomeKind = 0;
    telvo::model::link outcomeLink = telvo::model::identity;
};

}  // namespace model

class ModelList {
public:
    // Building (one statement at a time).
    void add_model(const telvo::block::one_model& statement, const telvo::VariableList& variables);
    void add_seq(const telvo::block::one_model& statement, const telvo::VariableList& variables);
    void add_define(const telvo::block::one_model& statement, const telvo::VariableList& variables);
    void add_parameter(const std::string& statement);
    void add_computation(const std::string& statement);
    void update_def() const;

    // The first model whose outcome has that name, or null.
    template <typename T>
    telvo::Model* find(const T& name) {
        for (auto& m : models)
            if (m == name) return &m;
        return nullptr;
    }
    template <typename T>
    const telvo::Model* find(const T& name) const {
        for (const auto& m : models)
            if (m == name) return &m;
        return nullptr;
    }

    // Completing, checking, folding and regrouping.
    void checkMissingModels(const telvo::VariableList& variables);
    void checkFactorModels(const telvo::VariableList& variables);
    void checkTransform() const;
    void reduce();
    void optimize();
    // Refuses a multivariate block whose fixed correlations (the zeros of
    // pairs that no correlation names among them) cannot be part of a
    // positive definite correlation matrix, whatever the free ones become.
    void checkFixedCorrelations() const;

    // Estimator lookups.
    telvo::model::label_map generate_map() const;
    std::vector<telvo::evaluate::node*> get_evaluates(telvo::model::label_map& map) const;
    std::vector<telvo::model::constraint_info> varianceInfo() const;
    std::vector<telvo::model::parameter> constraints() const;
    std::vector<telvo::model::constraint_info> constraintInfo(const telvo::model::parameter& label) const;
    std::vector<telvo::model::constraint_info> constraintInfo(
        const std::shared_ptr<telvo::data::variable>& phantom) const;
    std::vector<unsigned> subset(const telvo::model::anyVariable& term, const bool& withOutcomes) const;
    std::vector<unsigned> subset(const std::shared_ptr<telvo::data::variable>& v, const telvo::model::type& t,
                                 const bool& withOutcomes) const;
    std::vector<unsigned> subset_multi() const;
    int has_multi(const telvo::model::anyVariable& term) const;
    int has_multi(const telvo::Model& m) const;
    int has_multi(const unsigned& position) const;
    std::vector<unsigned> find_multi(const telvo::Model& block) const;
    std::vector<telvo::model::anyVariable> lags(const std::shared_ptr<telvo::data::variable>& v) const;
    std::vector<std::shared_ptr<telvo::data::variable>> variables(const telvo::model::type& t,
                                                                  const bool& withOutcomes) const;
    const telvo::Model& operator[](const std::shared_ptr<telvo::data::variable>& v) const;
    std::pair<unsigned, unsigned> estimates_span(const telvo::Model& m) const;

    // Conjugate-update and variance-model lookups.
    std::vector<telvo::model::autosolver_info> autosolverInfo(const telvo::model::anyVariable& term) const;
    std::vector<telvo::model::autosolver_info> autosolverInfo(const telvo::model::parameter& label) const;
    std::vector<telvo::model::scale_info> scale_pairs() const;

    // Prior table and printer lookups.
    std::vector<std::string> priors(const telvo::Model& m, const unsigned& residualPrior,
                                    const unsigned& randomPrior, const std::string& categoricalPrior) const;
    std::vector<std::pair<std::string, std::string>> rcorr_names(const unsigned& levels) const;
    std::vector<std::string> definitions(const unsigned& width, const std::string& breakText) const;

    // The Wald test of a restricted list (the argument) against this full list.
    telvo::model::waldtest operator-(const ModelList& restricted) const;

    std::vector<telvo::Model> models;
    telvo::block::map blocks;
    std::shared_ptr<telvo::evaluate::defines> defines;
    std::vector<std::pair<std::string, telvo::model::combinationOfAnyVariable>> definedVariables;
};

std::ostream& operator<<(std::ostream& os, const ModelList& list);

// Appends the candidate to the group when the pairs link it with every member;
// the links found are consumed from the pairs, also when it fails.
template <typename T>
bool test_pair(std::vector<T>& group, const T& candidate, std::vector<std::pair<T, T>>& pairs) {
    for (const auto& g : group)
        if (g == candidate) return false;
    std::size_t found = 0;
    for (const auto& g : group) {
        for (std::size_t k = pairs.size(); k-- > 0;) {
            const auto& p = pairs[k];
            if ((p.first == g && p.second == candidate) || (p.first == candidate && p.second == g)) {
                pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(k));
                ++found;
                break;
            }
        }
    }
    if (found != group.size()) return false;
    group.push_back(candidate);
    return true;
}

}  // namespace telvo
