// Merging of models that share an outcome, attaching of variance models,
// building of multivariate blocks, the order of the model list, and the
// lookups of a model by outcome name or by parameter.

#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "app/error.hpp"
#include "model/model.hpp"

namespace telvo {

namespace {

using telvo::model::anyVariable;

// A term without a variable counts as not constant, so the caller need not test for null first.
bool isConstantColumn(const anyVariable& t) {
    return t.variable && t.variable->kind == telvo::data::type::intercept;
}

// The kind of a model from its outcome variables alone: the data type of the
// first outcome variable, or 0 as soon as one outcome is continuous.
int memberKind(const Model& m) {
    // Without a usable first outcome the result is -1, which no branch of the block check in
    // operator+= accepts.
    if (m.outcomes.empty() || !m.outcomes.front().variable) return -1;
    // All outcomes are scanned, because a continuous one in any position decides the kind, not
    // just one at the front.
    for (const auto& t : m.outcomes)
        if (t.variable && t.variable->kind == telvo::data::type::continuous) return 0;
    return static_cast<int>(m.outcomes.front().variable->kind);
}

bool hasTermType(const std::vector<anyVariable>& terms, telvo::model::type t) {
    for (const auto& term : terms)
        if (term.termType == t) return true;
    return false;
}

// Every outcome of one side is compared with every outcome of the other, so the test passes only
// when they all refer to one and the same variable. An empty list on either side passes.
bool sameVariables(const Model& a, const Model& b) {
    for (const auto& ta : a.outcomes)
        for (const auto& tb : b.outcomes)
            if (ta.variable != tb.variable) return false;
    return true;
}

// Eligible members of a multivariate block: continuous and latent outcomes,
// and ordinal outcomes that are not logit-linked.
bool eligibleForBlock(const Model& m) {
    const int k = m.kind();
    return k == 0 || k == 7 || (k == 1 && m.link != telvo::model::logit);
}

// Ranks leave a gap between 2 and 4, and kinds not listed share rank 2. Kind 7 therefore sorts
// before ordinary outcomes, and a block (kind 9, rank 5) sorts after the kinds that can be its
// members.
int sortRank(int kind) {
    switch (kind) {
        case 7: return 1;
        case 6: return 4;
        case 9: return 5;
        case 8: return 6;
        case 10: return 7;
        case 11: return 8;
        default: return 2;
    }
}

// Level of a phantom term: its variable's level, except for cluster-mean and
// named random-effect terms, which sit at the level directly above.
int phantomLevel(const anyVariable& t) {
    const int lv = static_cast<int>(t.variable->level);
    if (t.termType == telvo::model::mean || t.termType == telvo::model::random_effect) return lv == 0 ? -1 : 0;
    return lv;
}

// A term is reported once for each equal term that follows it, so n copies yield n - 1 entries: A,
// B, A, A gives A, A. The break stops one position from being reported twice.
std::vector<anyVariable> duplicates(const std::vector<anyVariable>& terms) {
    std::vector<anyVariable> result;
    for (std::size_t i = 0; i < terms.size(); ++i)
        for (std::size_t j = i + 1; j < terms.size(); ++j)
            if (terms[i] == terms[j]) {
                result.push_back(terms[i]);
                break;
            }
    return result;
}

void appendLabeled(std::vector<telvo::model::parameter>& out, const std::vector<telvo::model::parameter>& ps) {
    for (const auto& p : ps)
        if (p.isLabeled) out.push_back(p);
}

}  // namespace

// The variance model case must come first: its link differs from that of its target, so the later
// cases would reject it. Only the last case moves terms out of the argument, which is why it is
// taken by non-const reference; after such a merge the argument has lost its terms and should not
// be used as a model.
Model& Model::operator+=(Model& other) {
    // Case 1: a variance model attaches to its outcome's model.
    if (link != telvo::model::variance_model && other.link == telvo::model::variance_model) {
        if (!sameVariables(*this, other)) {
            if (kind() == 9) throw telvo::error_debug("Cannot add to multi model.");
            throw telvo::error_debug("Models do not have same Outcomes!");
        }
        // The statement is generated before the link changes, so the messages below quote the
        // model as it stood.
        const std::string statement = command();
        // These two links are what a successful attachment leaves behind, so this test catches a
        // second variance model for the same outcome.
        if (link == telvo::model::yjt_scale || link == telvo::model::scale)
            throw telvo::error("ERROR: The Model \"" + statement + "\" already has\n       a variance model specified.");
        const int k = kind();
        // The weighted link is not in the list, so a model already passed through setWeights is
        // refused here. In the other order setWeights refuses, since it does not accept a scale
        // link.
        const bool allowed = ((k == 0 || k == 7) && (link == telvo::model::identity || link == telvo::model::probit ||
                                                     link == telvo::model::yjt || link == telvo::model::hev)) ||
                             (k == 1 && link == telvo::model::probit);
        if (!allowed)
            throw telvo::error("ERROR: The Model \"" + statement +
                               "\" has a scale model specified \n       but is not a continuous variable or ordered probit.");
        if (residualVariance.isLabeled)
            throw telvo::error("ERROR: The Model \"" + statement +
                               "\" has a labeled variance\n       parameter and a scale model specified.");
        if (!residualVariance.isEstimated)
            throw telvo::error("ERROR: The Model \"" + statement +
                               "\" has a fixed variance\n       parameter and a scale model specified.");
        // Only the Yeo-Johnson link keeps a variant of its own. Identity, probit and hev all
        // become scale, so the earlier link can't be read back afterwards.
        link = link == telvo::model::yjt ? telvo::model::yjt_scale : telvo::model::scale;
        return *this;
    }

    // Case 2: a member joins a multivariate block.
    if (kind() == 9) {
        for (const auto& t : other.outcomes)
            if (t.termType == telvo::model::variance || t.termType == telvo::model::missing)
                throw telvo::error_debug("Cannot add to multi model.");
        const int k = memberKind(other);
        const bool accepted = k == 0 || k == 7 || (k == 1 && other.link != telvo::model::logit);
        if (!accepted) throw telvo::error_debug("Cannot add to multi model.");
        // A level of -1 marks a block that has no member yet, and the first member sets it. If
        // that member has level 1, the block becomes level 1 and a later member with level 0 is
        // refused.
        const int blockLevels = levels == -1 ? other.levels : levels;
        if (other.levels != blockLevels || other.outcomes.size() != 1)
            throw telvo::error_debug("Cannot make multi model!");
        // The level is stored only after all checks have passed, so a refused member leaves the
        // block unchanged.
        levels = blockLevels;
        for (const auto& t : other.outcomes) {
            // Only a variance fixed to a value travels with the member term. An empty or estimated
            // one is left behind and the plain term is added.
            if (other.residualVariance.isEmpty || other.residualVariance.isEstimated)
                fixed.push_back(t);
            else
                fixed.emplace_back(t, other.residualVariance);
        }
        // The first named member gives the block its name and id, and later members can't change
        // them. The id matters beyond the label, since operator< sorts by it first.
        if (blockName.empty()) {
            blockName = other.blockName;
            blockId = other.blockId;
        }
        // Insertion sort keeps the order bounded for a comparator that is not
        // a strict weak order (mixed-case names).
        for (std::size_t i = 1; i < fixed.size(); ++i)
            for (std::size_t j = i; j > 0 && fixed[j] < fixed[j - 1]; --j) std::swap(fixed[j], fixed[j - 1]);
        return *this;
    }

    // Case 3: two statements of the same outcomes fold into one.
    if (link != other.link || !isEquivalent(other)) throw telvo::error_debug("Models do not have same Outcomes!");

    // When the intercept flag is set, the intercept is the head of the list. The code below relies
    // on that position and never searches for it.
    if (other.fixedIntercept) {
        // An intercept the other statement asked for explicitly is adopted only if this model has
        // none and made no explicit choice. If this model removed its intercept, neither branch
        // applies and the other's head is dropped.
        if (!fixedIntercept && !fixedInterceptSet && other.fixedInterceptSet && !other.fixed.empty()) {
            fixed.insert(fixed.begin(), other.fixed.front());
            fixedIntercept = true;
            fixedInterceptSet = other.fixedInterceptSet;
        } else if (other.interceptVariable && fixedIntercept && !fixed.empty() && !other.fixed.empty()) {
            // Both sides have an intercept here, and the other's is a variable, so it replaces the
            // head instead of adding a second intercept.
            fixed.front() = other.fixed.front();
        }
        // Copying starts at 1 because the head was dealt with above. Merging [1, z] into [1, x]
        // gives [1, x, z] rather than a repeated intercept.
        for (std::size_t i = 1; i < other.fixed.size(); ++i) fixed.push_back(std::move(other.fixed[i]));
    } else {
        for (auto& t : other.fixed) fixed.push_back(std::move(t));
        // An explicit removal in the other statement overrides an intercept that is here only by
        // default, but not one chosen explicitly. Merging [z] with its intercept removed into a
        // default [1, x] gives [x, z].
        if (other.fixedInterceptSet && !fixedInterceptSet) {
            if (fixedIntercept && !fixed.empty()) fixed.erase(fixed.begin());
            fixedIntercept = false;
            fixedInterceptSet = true;
        }
    }

    if (other.randomIntercept) {
        if (!randomInterceptSet && !randomIntercept && other.randomInterceptSet && !other.random.empty()) {
            random.insert(random.begin(), other.random.front());
            randomIntercept = true;
        }
        // As in the fixed list, index 0 is the other's intercept and must not be appended as an
        // ordinary term.
        for (std::size_t i = 1; i < other.random.size(); ++i) random.push_back(std::move(other.random[i]));
    } else {
        for (auto& t : other.random) random.push_back(std::move(t));
        if ((other.randomInterceptSet || other.interceptVariable) && !randomInterceptSet) {
            if (randomIntercept && !random.empty()) random.erase(random.begin());
            randomIntercept = false;
            // The choice is recorded as explicit only if the other statement made it so. A removal
            // caused by an intercept variable leaves the flag down.
            if (other.randomInterceptSet) randomInterceptSet = true;
        } else if (randomIntercept && !randomInterceptSet && !interceptVariable) {
            if (!random.empty()) random.erase(random.begin());
            randomIntercept = false;
        }
    }

    // Nothing is deduplicated while merging. Repeats among the fixed and random terms stay in
    // place and can be found with duplicateFixed and duplicateRandom.
    for (auto& t : other.fixedCompute) fixedCompute.push_back(std::move(t));
    for (auto& t : other.randomCompute) randomCompute.push_back(std::move(t));
    for (auto& t : other.phantom) phantom.push_back(std::move(t));
    // The lists now hold moved-from terms, so they are emptied. From here on only the other's
    // flags, variance and block fields may be read.
    other.fixed.clear();
    other.random.clear();
    other.fixedCompute.clear();
    other.randomCompute.clear();
    other.phantom.clear();

    // The first variance given wins; a second one is ignored without an error.
    if (residualVariance.isEmpty && !other.residualVariance.isEmpty) residualVariance = other.residualVariance;
    // The other's intercept variable counts only when it now heads the FIXED
    // list; when this model had removed its intercept, the removal wins and
    // the variable was dropped, so the flag stays as it was.
    if (other.interceptVariable && fixedIntercept && !fixed.empty() && !isConstantColumn(fixed.front()))
        interceptVariable = true;
    // The smaller block id wins, and name and id are copied together so that they keep describing
    // the same block.
    if (!other.blockName.empty() && blockId > other.blockId) {
        blockName = other.blockName;
        blockId = other.blockId;
    }
    return *this;
}

// All terms are checked before the first is added, so a list with one wrong term changes nothing.
// The phantoms of a block are kept in its random list.
Model& Model::operator+=(const std::vector<telvo::model::anyVariable>& phantoms) {
    if (kind() != 9) throw telvo::error_debug("Models cannot add variables!");
    for (const auto& t : phantoms)
        if (t.termType != telvo::model::phantom) throw telvo::error_debug("Cannot add non phantom variable!");
    for (const auto& t : phantoms) random.push_back(t);
    return *this;
}

// Finds the phantom terms both models hold at this model's level, removes them from both and
// returns them. The caller has to keep the result, since neither model holds those terms any
// longer.
std::vector<telvo::model::anyVariable> Model::optimize(Model& other) {
    if (!eligibleForBlock(*this) || !eligibleForBlock(other)) return {};
    // Matching works on a copy, so the early return below leaves the other model untouched.
    std::vector<anyVariable> working = other.phantom;
    std::vector<std::size_t> recorded;
    for (std::size_t i = 0; i < phantom.size(); ++i) {
        if (phantomLevel(phantom[i]) != levels) continue;
        for (std::size_t j = 0; j < working.size(); ++j)
            if (working[j] == phantom[i]) {
                // A matched term is used up, so copies pair off one to one: with A, A here and a
                // single A there, only the first is shared.
                working.erase(working.begin() + static_cast<std::ptrdiff_t>(j));
                recorded.push_back(i);
                break;
            }
    }
    if (recorded.empty() || levels != other.levels) return {};
    std::vector<anyVariable> shared;
    // The terms are copied before anything is erased, while the recorded positions are still
    // valid.
    for (std::size_t i : recorded) shared.push_back(phantom[i]);
    // Erasing runs from the last position to the first. With positions 0 and 2, erasing 0 first
    // would shift the second term to 1 and the wrong one would go.
    for (std::size_t k = recorded.size(); k-- > 0;)
        phantom.erase(phantom.begin() + static_cast<std::ptrdiff_t>(recorded[k]));
    other.phantom = working;
    return shared;
}

// The test runs one way: each outcome of the other must occur here, in any order, but this model
// may have more.
bool Model::isEquivalent(const Model& other) const {
    for (const auto& t : other.outcomes) {
        bool found = false;
        for (const auto& mine : outcomes)
            if (mine == t) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

bool Model::operator==(const std::string& outcomeName) const {
    if (outcomes.empty()) return false;
    for (const auto& t : outcomes) {
        // A variance model is looked up by its full outcome name followed by the modifier text,
        // while other models answer to the name with or without its qualification. Case is ignored
        // in both.
        if (link == telvo::model::variance_model) {
            if (boost::iequals(outcomeName, t.fullname_noModifer() + t.modifier.string())) return true;
        } else if (boost::iequals(outcomeName, t.nameNoModifier()) ||
                   boost::iequals(outcomeName, t.fullname_noModifer())) {
            return true;
        }
    }
    return false;
}

bool Model::operator==(const telvo::model::parameter& p) const {
    const int k = kind();
    if (k == 10) return false;
    if (k == 11) {
        // An empty label means the parameter has no name to look up, so it matches no model of
        // this kind.
        if (p.labelText.empty()) return false;
        for (const auto& t : outcomes)
            if (boost::iequals(p.labelText, t.name())) return true;
        return false;
    }
    // The empty test is needed because two unlabeled parameters have equal, empty texts and would
    // otherwise match.
    auto labelMatches = [&p](const std::string& text) {
        return !text.empty() && boost::iequals(text, p.labelText);
    };
    for (const auto* list : {&fixed, &random})
        for (const auto& t : *list)
            if (labelMatches(t.param.labelText)) return true;
    for (const auto* list : {&fixedCompute, &randomCompute})
        for (const auto& t : *list)
            if (labelMatches(t.param.labelText)) return true;
    // The residual variance is tried last and uses the comparison of the parameter type itself,
    // not the label test above.
    return residualVariance == p;
}

bool Model::operator<(const Model& other) const {
    if (blockId != other.blockId) return blockId < other.blockId;
    const int k = kind();
    const int ok = other.kind();
    const int rank = sortRank(k);
    const int otherRank = sortRank(ok);
    if (rank != otherRank) return rank < otherRank;
    // Within kind 8 the order is reversed, so higher levels come first.
    if (k == 8 && ok == 8) return levels > other.levels;
    if (k == 9 && ok == 9) {
        // An empty block sorts before a filled one, and two empty blocks compare as equal, which
        // sorting needs. Since joining keeps the members sorted, the front is the smallest member.
        if (fixed.empty() || other.fixed.empty()) return fixed.empty() && !other.fixed.empty();
        return fixed.front() < other.fixed.front();
    }
    if (outcomes.empty() || other.outcomes.empty()) return outcomes.empty() && !other.outcomes.empty();
    return outcomes.front() < other.outcomes.front();
}

std::vector<telvo::model::anyVariable> Model::duplicateFixed() const {
    const int k = kind();
    if (k == 10 || k == 11) return {};
    return duplicates(fixed);
}

std::vector<telvo::model::anyVariable> Model::duplicateRandom() const {
    const int k = kind();
    if (k == 10 || k == 11) return {};
    return duplicates(random);
}

// Either switches the link to weighted, leaves the model alone, or throws. It is meant to run once
// per model: a second call finds the weighted link and throws for the kinds it had switched.
void Model::setWeights() {
    const std::string head = "ERROR: Sampling weights are not supported for the following model:\n       ";
    auto general = [&]() {
        return telvo::error(head + command(65, "\n       ") + "\n\n       For additional information contact Telvo Support.");
    };
    // This comes before the kind test, so such outcomes are refused even for the kinds that are
    // otherwise skipped.
    if (hasTermType(outcomes, telvo::model::variance) || hasTermType(outcomes, telvo::model::missing)) throw general();
    const int k = kind();
    if (k == 8 || k == 10 || k == 11) return;
    if (k == 0 || k == 7 || k == 9) {
        // An identity link that was written out explicitly is refused too; only the default one
        // may be replaced.
        if (link == telvo::model::identity && !explicitLink) {
            link = telvo::model::weighted;
            return;
        }
        throw general();
    }
    if (k == 1) {
        if (link == telvo::model::probit && !outcomes.empty() && outcomes.front().variable &&
            outcomes.front().variable->categories.size() == 2) {
            link = telvo::model::weighted;
            return;
        }
        throw telvo::error(head + command(65, "\n       ") +
                           "\n\n       Sampling weights for categorical variables are supported\n"
                           "       for probit models with binary outcomes.");
    }
    throw general();
}

// Labels are collected in list order and not made unique, so a label shared by two terms appears
// twice.
std::vector<telvo::model::parameter> Model::constraints() const {
    std::vector<telvo::model::parameter> result;
    for (const auto* list : {&fixed, &random})
        for (const auto& t : *list) appendLabeled(result, t.parameter());
    for (const auto* list : {&fixedCompute, &randomCompute})
        for (const auto& t : *list) appendLabeled(result, t.parameter());
    if (residualVariance.isLabeled) result.push_back(residualVariance);
    const int k = kind();
    // These kinds carry their label as their own name, so an entry is built from it to stand
    // beside the labeled terms of other models.
    if (k == 10 || k == 11) {
        telvo::model::parameter own;
        own.labelText = name();
        own.isEmpty = false;
        own.isEstimated = true;
        own.isLabeled = true;
        result.push_back(own);
    }
    // Under the Yeo-Johnson links the outcome terms carry parameters of their own; for other links
    // they are not collected.
    if (link == telvo::model::yjt || link == telvo::model::yjt_scale)
        for (const auto& t : outcomes) appendLabeled(result, t.parameter());
    return result;
}

}  // namespace telvo
