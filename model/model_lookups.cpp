// Lookups of a finished model list for the estimator: the label map with its
// slot numbers, the MODEL definitions as trees, the uses of each label
// (constraint records), and where terms, blocks, lags and models sit.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "expr/defines.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"
#include "model/model_list.hpp"

namespace telvo {

namespace {

using telvo::model::anyVariable;
using telvo::model::constraint_info;

bool hasOutcomeType(const telvo::Model& m, telvo::model::type t) {
    for (const auto& o : m.outcomes)
        if (o.termType == t) return true;
    return false;
}

// Models that carry the derived variance quantities of their outcome.
bool qualifiesForDerived(const telvo::Model& m) {
    // The tests exclude models with a variance outcome, kinds 3, 4 and 8 to 12, and models with
    // more than one outcome. generate_map and varianceInfo both rely on this answer, so the names
    // in the map and the records stay in step.
    if (hasOutcomeType(m, telvo::model::variance)) return false;
    const int k = m.kind();
    if (k == 3 || k == 4 || (k >= 8 && k <= 12)) return false;
    return m.outcomes.size() <= 1;
}

// Decides only about ".residvar"; a model that fails here can still carry the other derived
// quantities. The answer is yes unless one of the listed kinds or links rules it out.
bool hasResidVar(const telvo::Model& m) {
    const int k = m.kind();
    if (k == 6) return false;
    if (k == 1 && m.link == telvo::model::logit) return false;
    if (k == 0 && m.link == telvo::model::hev) return false;
    if (m.link == telvo::model::yjt_scale || m.link == telvo::model::scale) return false;
    return true;
}

// The first insertion fixes the value and the slot; a repeated key changes neither. The computed
// flag can be turned on by a later call but never off.
void insertEntry(telvo::model::label_map& map, const std::string& key, double value, bool computed) {
    auto found = map.find(key);
    if (found == map.end()) {
        telvo::model::parameter_info info;
        auto node = std::make_shared<telvo::evaluate::value>();
        node->stored = value;
        info.node = node;
        // Taken before the entry is added, so slots run 0, 1, 2 and so on in order of insertion,
        // not in key order. Removing entries from the map would make a later slot repeat an
        // existing one.
        info.slot = static_cast<unsigned>(map.size());
        info.count = 1;
        info.computed = computed;
        found = map.emplace(key, info).first;
    }
    if (computed) found->second.computed = true;
}

std::vector<unsigned> ascendingPositions(const std::vector<telvo::Model>& models,
                                         const std::function<bool(const telvo::Model&)>& test) {
    std::vector<unsigned> positions;
    for (unsigned p = 0; p < models.size(); ++p)
        if (test(models[p])) positions.push_back(p);
    return positions;
}

}  // namespace

// Fills the map in a fixed order, which also fixes the slots: derived names, then labels, then
// whatever the kind 11 outcomes add. If one model with a residual variance comes first, its names
// from ".coefvar" to ".residvar" take slots 0 to 4 and the first label takes slot 5.
telvo::model::label_map ModelList::generate_map() const {
    telvo::model::label_map map;
    // The derived names of each outcome, with the outcome they belong to.
    std::map<std::string, std::string> derived;
    for (const auto& m : models) {
        if (!qualifiesForDerived(m)) continue;
        const std::string base = telvo::to_lower(m.var_param_name());
        // Slope and intercept names are entered even for a model without such random effects,
        // whereas varianceInfo makes records for them only when the effects exist.
        for (const char* suffix : {".coefvar", ".totalvar", ".slopevar", ".iceptvar", ".residvar"}) {
            if (std::string(suffix) == ".residvar" && !hasResidVar(m)) continue;
            insertEntry(map, base + suffix, 0.0, true);
            derived.emplace(base + suffix, m.var_param_name());
        }
    }
    for (const auto& p : constraints()) {
        const std::string key = p.label();
        // A label spelt as a derived name would stand for two parameters at once.
        const auto clash = derived.find(key);
        if (clash != derived.end())
            throw telvo::error("ERROR: The label '" + key + "' is the name of a derived parameter of outcome " +
                               clash->second + ".\n       Please choose another label.");
        insertEntry(map, key, p.startValue, false);
        // Besides counting, this call applies the sharing rules of constraintInfo to each label,
        // so a forbidden use stops the map from being built. With zero or one use the count stays
        // at the 1 set on insertion.
        const auto uses = constraintInfo(p).size();
        if (uses > 1) map[key].count = static_cast<unsigned>(uses);
    }
    // Stands in when the list has no definitions table, since addNode takes a reference.
    const telvo::evaluate::defines empty;
    for (const auto& m : models)
        if (m.kind() == 11 && !m.outcomes.empty()) m.outcomes.front().addNode(map, defines ? *defines : empty);
    return map;
}

// Returns the trees in the order of definedVariables. A name missing from the table is left out,
// while an empty expression leaves a null pointer, so callers must test each element before using
// it.
std::vector<telvo::evaluate::node*> ModelList::get_evaluates(telvo::model::label_map& map) const {
    std::vector<telvo::evaluate::node*> trees;
    for (const auto& entry : definedVariables) {
        const auto* d = defines ? defines->find(entry.first) : nullptr;
        if (d == nullptr) continue;
        if (d->expression.empty()) {
            trees.push_back(nullptr);
            continue;
        }
        telvo::evaluate::node* tree = d->get_node();
        // Each tree is offered the whole map, not just the names it uses, together with the slot
        // under which each value is kept.
        if (tree != nullptr)
            for (auto& e : map) tree->register_var(e.second.node.get(), e.second.slot);
        trees.push_back(tree);
    }
    return trees;
}

// Builds the same lower-case keys as generate_map, so a suffix changed in one place must be
// changed in the other. The position and secondary fields are 0 in these records, as each quantity
// occurs once per model.
std::vector<telvo::model::constraint_info> ModelList::varianceInfo() const {
    std::vector<constraint_info> records;
    for (unsigned p = 0; p < models.size(); ++p) {
        const auto& m = models[p];
        if (!qualifiesForDerived(m)) continue;
        const std::string base = telvo::to_lower(m.var_param_name());
        records.push_back({base + ".coefvar", p, 0, 0, telvo::sem::parameter_type::coefvar});
        records.push_back({base + ".totalvar", p, 0, 0, telvo::sem::parameter_type::totalvar});
        bool intercept = false;
        // Any nonzero element is enough to report an intercept variance.
        for (unsigned v : m.hasRandomIntercept())
            if (v != 0) intercept = true;
        if (intercept) records.push_back({base + ".iceptvar", p, 0, 0, telvo::sem::parameter_type::iceptvar});
        bool slope = false;
        // A random term with a variable of another kind than intercept counts as a slope; terms
        // without a variable are passed over.
        for (const auto& t : m.random)
            if (t.variable && t.variable->kind != telvo::data::type::intercept) slope = true;
        if (slope) records.push_back({base + ".slopevar", p, 0, 0, telvo::sem::parameter_type::slopevar});
        if (hasResidVar(m)) records.push_back({base + ".residvar", p, 0, 0, telvo::sem::parameter_type::residual_variance});
    }
    return records;
}

std::vector<telvo::model::parameter> ModelList::constraints() const {
    std::vector<telvo::model::parameter> all;
    for (const auto& m : models) {
        if (m.kind() == 11) continue;
        const auto c = m.constraints();
        all.insert(all.end(), c.begin(), c.end());
    }
    // Stable and bounded: the natural order of mixed-case labels is not a
    // strict weak order.
    std::stable_sort(all.begin(), all.end(),
                     [](const telvo::model::parameter& a, const telvo::model::parameter& b) { return a < b; });
    // Only neighbours are compared, which depends on the sort above. Of several equal labels the
    // first in sorted order stays, and its start value is the one generate_map stores.
    std::vector<telvo::model::parameter> distinct;
    for (const auto& p : all)
        if (distinct.empty() || !(distinct.back() == p)) distinct.push_back(p);
    return distinct;
}

// Lists every place where the label is used, as model position, index within that model's
// parameters, and a secondary number whose meaning depends on the type. The sharing rules are
// checked at the end, when all uses are known.
std::vector<telvo::model::constraint_info> ModelList::constraintInfo(const telvo::model::parameter& L) const {
    std::vector<constraint_info> records;
    const std::string label = L.label();
    bool randomUse = false;
    bool correlationUse = false;
    for (unsigned p = 0; p < models.size(); ++p) {
        const auto& m = models[p];
        const int k = m.kind();
        if (k == 11) continue;
        // For this kind only the correlations are searched; a negative result means that the label
        // is not among them.
        if (k == 9) {
            const int w = m.find_correlation(L);
            if (w >= 0) {
                records.push_back({label, p, static_cast<unsigned>(w), 0, telvo::sem::parameter_type::residual_correlation});
                correlationUse = true;
            }
            continue;
        }
        // The record carries the model's own name rather than the label, and the two may differ in
        // case.
        if (k == 10) {
            const std::string display = m.name();
            if (boost::iequals(display, label)) records.push_back({display, p, 0, 0, telvo::sem::parameter_type::parameter_prior});
            continue;
        }
        if (m.residualVariance == L) {
            // In a model of kind 8 the same field is recorded as a correlation, which brings it
            // under the single-use rule at the end.
            records.push_back({label, p, 0, 0, k == 8 ? telvo::sem::parameter_type::residual_correlation : telvo::sem::parameter_type::residual_variance});
            if (k == 8) correlationUse = true;
        }
        // For fixed and computed uses the secondary number starts at 0 only if the model is in no
        // multivariate block, and is 1 after the first use. A label on the first two predictors of
        // an ordinary model gives index 0 with secondary 0, then index 1 with secondary 1.
        unsigned f = has_multi(p) != -1 ? 1u : 0u;
        const auto fixedParams = m.fixedParameters();
        for (unsigned i = 0; i < fixedParams.size(); ++i)
            if (fixedParams[i] == L) {
                records.push_back({label, p, i, f, telvo::sem::parameter_type::fixed_coefficient});
                f = 1;
            }
        // Levels are walked from the highest down, and the secondary number counts in that
        // direction: with three levels, level 2 gives 0, level 1 gives 1 and level 0 gives 2. The
        // counter must be signed, since the loop ends at -1.
        for (int level = m.levels - 1; level >= 0; --level) {
            const auto randomParams = m.randomParameters(static_cast<unsigned>(level));
            for (unsigned i = 0; i < randomParams.size(); ++i)
                if (randomParams[i] == L) {
                    records.push_back(
                        {label, p, i, static_cast<unsigned>(m.levels - 1 - level), telvo::sem::parameter_type::random_covariance});
                    randomUse = true;
                }
        }
        std::vector<std::string> names;
        // Labels can also occur inside computed fixed or random terms, so the names in those
        // expressions are gathered too; expressions without a definitions table are skipped.
        for (const auto* list : {&m.fixedCompute, &m.randomCompute})
            for (const auto& c : *list)
                if (c.defs != nullptr) {
                    const auto n = c.defs->get_var(c.expression);
                    names.insert(names.end(), n.begin(), n.end());
                }
        // Each matching name gives one record, so a name listed twice counts as two uses. A
        // parameter without label text cannot be referred to by name.
        if (!L.labelText.empty())
            for (const auto& n : names)
                if (boost::iequals(n, L.labelText)) {
                    records.push_back({label, p, 0, f, telvo::sem::parameter_type::computed_label});
                    f = 1;
                }
        if (m.link == telvo::model::yjt || m.link == telvo::model::yjt_scale) {
            // The transformation parameter is read from the first outcome, so the record makes
            // sense only for a single one.
            if (m.outcomes.size() != 1) throw telvo::error_debug("Doesn't work for other than 1 outcome.");
            if (m.outcomes.front().param == L) records.push_back({label, p, 0, 0, telvo::sem::parameter_type::yeo_johnson});
        }
    }
    // A label may name random-effect variances of several models or levels,
    // whose shared value has its own exact draw, but nothing else, and one
    // variance per covariance matrix: the matrix draws its other elements
    // given that one.
    for (std::size_t a = 0; randomUse && a < records.size(); ++a) {
        // A PARAMETERS prior of the label is a place of its own.
        if (records[a].type == telvo::sem::parameter_type::parameter_prior)
            throw telvo::error("ERROR: A prior cannot be given to the random-effect variance labelled '" + label +
                               "'\n       (PARAMETERS: " + label +
                               " ~ ...): a random-effect variance takes the prior of the\n"
                               "       random-effect prior setting (OPTIONS: prior1raneff, prior2raneff or\n"
                               "       prior3raneff). Remove the prior statement.");
        if (records[a].type != telvo::sem::parameter_type::random_covariance)
            throw telvo::error("ERROR: Cannot share a label between a random-effect variance and a parameter of\n"
                               "       another kind. The parameter labeled '" + label +
                               "' names both.");
        // Equal model and equal secondary number mean the same covariance matrix. A label on two
        // effects at one level of a model is refused, while the same label on two levels, with
        // secondary numbers 0 and 1, passes.
        for (std::size_t b = 0; b < a; ++b)
            if (records[b].model == records[a].model && records[b].secondary == records[a].secondary)
                throw telvo::error("ERROR: Cannot give one label to two variances of the same random-effect\n"
                                   "       covariance matrix. The parameter labeled '" + label +
                                   "' names two random\n       effects of one level of one model.");
    }
    // One record in total is allowed, so a correlation label can be neither repeated nor shared
    // with a parameter of another type.
    if (correlationUse && records.size() != 1)
        throw telvo::error("ERROR: Cannot specify correlation constraints.\n       the parameter labeled '" + label +
                           "' was used\n       more than once.");
    return records;
}

std::vector<telvo::model::constraint_info> ModelList::constraintInfo(
    const std::shared_ptr<telvo::data::variable>& V) const {
    std::vector<constraint_info> records;
    // A null pointer or a variable that is not a phantom has no loadings and gives an empty list,
    // not an error.
    if (!V || V->kind != telvo::data::type::phantom) return records;
    for (unsigned p = 0; p < models.size(); ++p) {
        const auto& m = models[p];
        if (!m.has(V, false)) continue;
        // The label is the name of the first outcome, and the position is the index that lambdaInd
        // gives for the phantom within that model.
        records.push_back({m.outcomes.empty() ? std::string() : m.outcomes.front().name(), p,
                           static_cast<unsigned>(m.lambdaInd(V)), 0, telvo::sem::parameter_type::phantom_loading});
    }
    return records;
}

std::vector<unsigned> ModelList::subset(const telvo::model::anyVariable& term, const bool& withOutcomes) const {
    return ascendingPositions(models, [&](const telvo::Model& m) { return m.has(term, withOutcomes); });
}

std::vector<unsigned> ModelList::subset(const std::shared_ptr<telvo::data::variable>& v, const telvo::model::type& t,
                                        const bool& withOutcomes) const {
    return ascendingPositions(models, [&](const telvo::Model& m) { return m.has(v, t, withOutcomes); });
}

std::vector<unsigned> ModelList::subset_multi() const {
    // One special term marks what is searched for, and outcomes are included in the search for it.
    const anyVariable sentinel(telvo::data::variable::_multi, telvo::model::multi);
    return subset(sentinel, true);
}

// Gives the position in models of the first kind 9 model that lists the term among its fixed
// terms, or -1. The overloads below reduce a model or a position to this search.
int ModelList::has_multi(const telvo::model::anyVariable& term) const {
    for (std::size_t p = 0; p < models.size(); ++p) {
        const auto& m = models[p];
        if (m.kind() != 9) continue;
        for (const auto& member : m.fixed)
            if (member == term) return static_cast<int>(p);
    }
    return -1;
}

int ModelList::has_multi(const telvo::Model& m) const {
    // A block is not a member of another block, so it is answered without a search.
    if (m.kind() == 9) return -1;
    for (const auto& o : m.outcomes) {
        const int b = has_multi(o);
        if (b != -1) return b;
    }
    return -1;
}

// Uses at, so a position beyond the end throws instead of reading past the vector.
int ModelList::has_multi(const unsigned& position) const { return has_multi(models.at(position)); }

// Gives, for each member of the block, the number of the model that has it as an outcome. These
// numbers leave out models of kind 11 and so can differ from positions in models: for a kind 11
// model, y1, the block and y2 in that order, the members y1 and y2 get 0 and 2, though they sit at
// 1 and 3.
std::vector<unsigned> ModelList::find_multi(const telvo::Model& block) const {
    if (block.kind() != 9) return {};
    std::vector<unsigned> members(block.fixed.size(), 0);
    int counter = -1;
    for (const auto& m : models) {
        const int k = m.kind();
        // Must come before the skip of kind 9, because blocks take a number although they are not
        // searched.
        if (k != 11) ++counter;
        if (k == 9) continue;
        for (std::size_t i = 0; i < block.fixed.size(); ++i) {
            bool match = false;
            for (const auto& o : m.outcomes)
                if (block.fixed[i] == o) match = true;
            if (match) {
                members[i] = static_cast<unsigned>(counter);
                // A model supplies its number to the first member it matches and to no other.
                break;
            }
        }
    }
    return members;
}

std::vector<telvo::model::anyVariable> ModelList::lags(const std::shared_ptr<telvo::data::variable>& v) const {
    std::vector<anyVariable> result;
    for (const auto& m : models) {
        if (!m.has(v, telvo::model::lag, false)) continue;
        for (const auto& t : m.subset(telvo::model::lag, false))
            if (t.variable == v) result.push_back(t);
    }
    // A lag may be used only in a MODEL definition, and looking at the models alone would miss it.
    for (const auto& entry : definedVariables)
        for (const auto& t : entry.second.terms)
            if (t.termType == telvo::model::lag && t.variable == v) result.push_back(t);
    // An insertion sort by neighbour swaps; it brings equal lags together, which the comparison of
    // neighbours below needs. It ends whatever the comparison answers, as j only falls.
    for (std::size_t i = 1; i < result.size(); ++i)
        for (std::size_t j = i; j > 0 && result[j] < result[j - 1]; --j) std::swap(result[j], result[j - 1]);
    std::vector<anyVariable> distinct;
    for (const auto& t : result)
        if (distinct.empty() || !(distinct.back() == t)) distinct.push_back(t);
    return distinct;
}

std::vector<std::shared_ptr<telvo::data::variable>> ModelList::variables(const telvo::model::type& t,
                                                                         const bool& withOutcomes) const {
    std::vector<std::shared_ptr<telvo::data::variable>> vars;
    for (const auto& m : models)
        for (const auto& term : m.subset(t, withOutcomes)) vars.push_back(term.variable);
    for (const auto& entry : definedVariables)
        for (const auto& term : entry.second.terms)
            if (term.termType == t) vars.push_back(term.variable);
    // The variables' creation order (their column index), with the order of
    // first appearance for variables without a column, keeps identical runs
    // identical; object addresses would not.
    std::vector<std::shared_ptr<telvo::data::variable>> distinct;
    // Duplicates are recognised by pointer and null entries are dropped. Keeping the first
    // appearance matters, because the stable sort retains that order among equal column indexes.
    for (const auto& v : vars)
        if (v && std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
    std::stable_sort(distinct.begin(), distinct.end(),
                     [](const std::shared_ptr<telvo::data::variable>& a,
                        const std::shared_ptr<telvo::data::variable>& b) { return a->columnIndex < b->columnIndex; });
    return distinct;
}

// Finds the model that has the variable itself as outcome. An outcome of another type on the same
// variable, such as its variance, is passed over. The result refers into models and becomes
// invalid when that vector reallocates.
const telvo::Model& ModelList::operator[](const std::shared_ptr<telvo::data::variable>& v) const {
    for (const auto& m : models)
        for (const auto& o : m.outcomes)
            if ((o.termType == telvo::model::plain || o.termType == telvo::model::phantom) && o.variable == v) return m;
    throw telvo::error("Variable not found: '" + (v ? v->name : std::string()) + "'");
}

// Gives the first and last index, both inclusive, of the model's estimates when those of all
// models are laid end to end. If the first model has 5 estimates and the second 3, the second
// spans 5 to 7.
std::pair<unsigned, unsigned> ModelList::estimates_span(const telvo::Model& M) const {
    unsigned first = 0;
    for (const auto& N : models) {
        // Models are compared by link and outcomes, not by address, so M may come from another
        // list. Every outcome of N must occur in M; the reverse is not tested.
        bool match = N.link == M.link;
        if (match)
            for (const auto& o : N.outcomes) {
                bool found = false;
                for (const auto& mo : M.outcomes)
                    if (o == mo) found = true;
                if (!found) match = false;
            }
        // The length covers parameters, standardized values and R-square values, so it has to
        // follow any change in what is stored per model.
        const unsigned size =
            static_cast<unsigned>(N.parameters().size() + N.standardized().size() + N.rsquare().size());
        if (match) return {first, first + size - 1};
        first += size;
    }
    throw telvo::error_debug("No model found for wald test");
}

}  // namespace telvo
