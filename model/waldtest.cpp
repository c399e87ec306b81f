// Building Wald tests: the entry difference of two parameters, the difference
// of a full model and its restricted form, the matching of restricted models
// to full models, the spans of the models in the full parameter vector, and
// the equality statements.

#include "model/waldtest.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/spirit/include/qi.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "model/model_list.hpp"

namespace telvo {
namespace model {

namespace {

// Marks an entry the test leaves free. values() and select() make rows of entries whose
// isEstimated is false, so this relies on the flag of a default parameter.
parameter unrestricted() { return parameter(); }

// Marks an entry that becomes a row: isEstimated is false and fixedValue is the value tested. The
// label is cleared so that find() passes it by.
parameter restrictedTo(double v) {
    parameter p;
    p.labelText.clear();
    p.fixedValue = v;
    p.startValue = v;
    p.hasStart = false;
    p.isEmpty = false;
    p.isEstimated = false;
    p.isLabeled = false;
    return p;
}

// Stays estimated, so it adds no row, but keeps its label for find(). resolve() also uses it as a
// search key.
parameter labeled(const std::string& label) {
    parameter p;
    p.labelText = label;
    p.fixedValue = 0.0;
    p.startValue = 0.0;
    p.hasStart = false;
    p.isEmpty = false;
    p.isEstimated = true;
    p.isLabeled = true;
    return p;
}

std::string modelsText(const telvo::Model& full, const telvo::Model& restricted) {
    return "\n       Full Model:\n         " + full.command() + "\n       Restricted Model:\n         " +
           restricted.command();
}

bool isInterceptTerm(const anyVariable& t) {
    return t.variable && t.variable->kind == telvo::data::type::intercept;
}
bool isInterceptTerm(const combinationOfAnyVariable&) { return false; }

// Per-column entries of a term list.
void appendColumns(std::vector<parameter>& out, const std::vector<anyVariable>& terms) {
    for (const auto& t : terms)
        for (const auto& p : t.parameter()) out.push_back(p);
}
void appendColumns(std::vector<parameter>& out, const std::vector<combinationOfAnyVariable>& terms) {
    for (const auto& t : terms)
        for (const auto& p : t.parameter()) out.push_back(p);
}

// A token that reads whole as a real number (optional sign, digits with a
// fraction and exponent, or nan and inf), ASCII only, white space after it.
bool readValue(const std::string& token, double& value) {
    for (char c : token)
        if (static_cast<unsigned char>(c) > 127) return false;
    auto first = token.begin();
    const auto last = token.end();
    // parse() moves first past what it has read, so the loop below sees the rest: "2x" leaves the
    // x and is taken as a label, not as 2.
    if (!boost::spirit::qi::parse(first, last, boost::spirit::qi::double_, value)) return false;
    for (; first != last; ++first)
        if (!std::isspace(static_cast<unsigned char>(*first))) return false;
    return true;
}

}  // namespace

parameter operator-(const parameter& F, const parameter& R) {
    // A parameter fixed in the full model is not estimated, so there is nothing to test: the
    // restricted model must have the same one, which adds no restriction.
    if (!F.isEstimated) {
        if (F == R) return unrestricted();
        throw parameter::error_fixed();
    }
    // Free and without a label: a restricted value v gives a row that tests v, so b against 0
    // gives restrictedTo(0); free on both sides gives no row.
    if (!F.isLabeled) {
        if (R.isLabeled) throw parameter::error_constraint();
        if (!R.isEstimated) return restrictedTo(R.fixedValue);
        return unrestricted();
    }
    // A labelled parameter must carry the same label, case ignored, in both models. Setting it to
    // a value is the task of the constraints, so that is refused here.
    if (!R.isEstimated) throw parameter::error_constraint_fixed();
    if (boost::iequals(R.labelText, F.labelText)) return labeled(R.label());
    throw parameter::error_constraint();
}

difference::difference(const telvo::Model& full, const telvo::Model& restricted,
                       const std::vector<anyVariable>& fixedTerms,
                       const std::vector<combinationOfAnyVariable>& fixedComputeTerms,
                       const std::vector<anyVariable>& randomTerms,
                       const std::vector<combinationOfAnyVariable>& randomComputeTerms)
    : fixed(fixedTerms),
      fixedCompute(fixedComputeTerms),
      random(randomTerms),
      randomCompute(randomComputeTerms),
      fullModel(full),
      restrictedModel(restricted) {
    if (full.outcomes.empty()) throw telvo::error_debug("No outcomes in model.");
    const auto& outcome = full.outcomes.front();
    if (outcome.variable && outcome.variable->kind == telvo::data::type::phantom)
        throw telvo::error("ERROR: WALDTEST cannot be used for phantom variables.");
    if (full.outcomes.size() > 1) throw telvo::error("ERROR: WALDTEST cannot be used for multivariate outcomes.");

    if (outcome.variable && outcome.variable->kind == telvo::data::type::multivariate) {
        // A multivariate outcome gets one free entry per element of parameters(), followed by
        // fixedParameters() as they stand. No terms are compared, and first and last are left for
        // set_spans() to fill in.
        restrictions.assign(full.parameters().size(), unrestricted());
        const auto fp = full.fixedParameters();
        restrictions.insert(restrictions.end(), fp.begin(), fp.end());
        first = 0;
        last = 0;
        return;
    }
    if (outcome.termType == parameter_computation) {
        // A computed outcome contributes a single entry under its own name, which is how a
        // constraint can refer to it through find().
        restrictions.push_back(labeled(outcome.name()));
        first = 0;
        last = 0;
        return;
    }

    if (outcome.termType != mean && outcome.termType != random_effect && outcome.variable) {
        // Levels run from the highest down to 0, and within a level the terms keep their order.
        // Positions in restrictions become parameter indices, so this sequence has to match the
        // full vector.
        for (int L = static_cast<int>(outcome.variable->level) - 1; L >= 0; --L) {
            std::vector<parameter> P;
            for (const auto& t : random)
                if (t.isRE(L))
                    for (const auto& p : t.parameter()) P.push_back(p);
            appendColumns(P, randomCompute);
            // Lower triangle of the level's covariance matrix, row by row: a
            // random effect restricted to 0 takes its covariances with it.
            for (std::size_t j = 0; j < P.size(); ++j)
                for (std::size_t k = 0; k <= j; ++k) {
                    // Row j has j + 1 entries. With u free and v restricted to 0 the three entries
                    // are u free, covariance 0 and v 0, so dropping v tests two parameters.
                    if (k == j)
                        restrictions.push_back(P[j]);
                    else if (!P[j].isEstimated)
                        restrictions.push_back(restrictedTo(0.0));
                    else if (!P[k].isEstimated)
                        restrictions.push_back(P[k]);
                    else
                        restrictions.push_back(unrestricted());
                }
        }
    }

    // The link decides what stands between the random and the fixed part: nothing for logit and
    // variance_model, four free entries for the two scale links, five for hev, otherwise the
    // residual variance. A wrong count would shift the entries of the fixed terms after it.
    switch (full.link) {
        case logit:
        case variance_model:
            break;
        case yjt_scale:
        case scale:
            restrictions.insert(restrictions.end(), 4, unrestricted());
            break;
        case hev:
            restrictions.insert(restrictions.end(), 5, unrestricted());
            break;
        default:
            // A restricted model that gives no residual variance is compared with the full model's
            // own, which adds no restriction.
            restrictions.push_back(full.residualVariance - (restricted.residualVariance.isEmpty
                                                                ? full.residualVariance
                                                                : restricted.residualVariance));
            break;
    }
    appendColumns(restrictions, fixed);
    appendColumns(restrictions, fixedCompute);
    // A span local to the model: six entries give 0 to 5, with last inclusive. set_spans() later
    // moves it to the model's place in the full vector; until then find() and select() give local
    // positions.
    first = 0;
    last = static_cast<std::int32_t>(restrictions.size()) - 1;
}

// Gives the index in the full vector, which holds once set_spans() has run, or -1. Case is
// ignored, and the first of several entries with the label wins.
int difference::find(const parameter& p) const {
    for (std::size_t i = 0; i < restrictions.size(); ++i)
        if (!restrictions[i].labelText.empty() && boost::iequals(restrictions[i].labelText, p.labelText))
            return first + static_cast<int>(i);
    return -1;
}

void waldtest::set_spans(const telvo::ModelList& full) {
    // New differences start at 0, so this must run again after one is added and before its indices
    // are used.
    for (auto& d : differences) {
        const auto span = full.estimates_span(d.fullModel);
        d.first = static_cast<std::int32_t>(span.first);
        d.last = static_cast<std::int32_t>(span.second);
    }
}

telvo::error waldtest::error(const std::string& statement) {
    return telvo::error("ERROR: The WALDTEST command \"" + boost::algorithm::trim_copy(statement) +
                        "\" is not correctly specified.\n       Each equation must be separated by semicolon and take "
                        "one of the following forms:\n           outcome ~ predictor1 predictor2;\n           "
                        "parameter1 = parameter2 parameter3;\n           parameter1 = value;");
}

// Turns a label into its index in the full vector. It can add to and reorder differences, so
// references into them may not survive the call.
std::int32_t waldtest::resolve(const std::string& token, const std::string& statement, const telvo::ModelList& full) {
    const parameter p = labeled(token);
    for (const auto& d : differences) {
        const int index = d.find(p);
        if (index >= 0) return index;
    }
    std::vector<const telvo::Model*> holders;
    for (const auto& m : full.models)
        if (m == p) holders.push_back(&m);
    if (holders.empty())
        throw telvo::error("ERROR: The WALDTEST command \"" + boost::algorithm::trim_copy(statement) +
                           "\" is not correctly specified.\n       Cannot find a model with parameter name '" +
                           telvo::to_lower(token) + "'");
    // A model minus itself puts its labels where find() can see them, while its free parameters
    // match and give no row.
    for (const auto* m : holders) differences.push_back(*m - *m);
    set_spans(full);
    // The spans must be set first, since find() adds first. The lookup comes before the sort
    // because afterwards back() may be another model; the index itself is a position in the full
    // vector, which sorting does not change.
    const int index = differences.back().find(p);
    std::stable_sort(differences.begin(), differences.end(),
                     [](const difference& a, const difference& b) { return a.fullModel < b.fullModel; });
    if (index < 0) throw telvo::error_debug("Cannot find model despite adding.");
    return index;
}

void waldtest::add_constraints(const std::string& statement, const telvo::ModelList& full) {
    // Labels found in the differences already present are turned into indices with their spans, so
    // those have to be current.
    set_spans(full);
    const std::string text = boost::algorithm::trim_copy(statement);
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw error(statement);
    const std::string leftSide = text.substr(0, eq);
    const std::string rightSide = text.substr(eq + 1);
    // A hypothesised value that is not a finite number (nan, inf, or past
    // the range of a double) tests nothing: its statistic is infinite or
    // cannot be computed.
    for (const std::string& side : {leftSide, rightSide})
        for (const auto& token : telvo::splitWords(side))
            if (telvo::isNonFiniteNumber(token))
                throw telvo::error("ERROR: The value \"" + token + "\" in \"" + text +
                                   "\" is not a finite number.\n"
                                   "       A value in a WALDTEST constraint must read whole as a finite number,\n"
                                   "       such as 0 or -2.5.");
    // The tokens of both sides are crossed: "a b = 0" gives a = 0 and b = 0, "a = b c" gives a = b
    // and a = c. A constraint already stored stays if a later token throws.
    for (const auto& leftToken : telvo::splitWords(leftSide)) {
        if (rightSide.find('=') != std::string::npos) throw error(statement);
        const auto rightTokens = telvo::splitWords(rightSide);
        double leftValue = 0.0;
        const bool leftIsValue = readValue(leftToken, leftValue);
        parameter left;
        std::int32_t leftIndex = -1;
        if (leftIsValue) {
            left = restrictedTo(telvo::toDouble(leftToken.data(), leftToken.data() + leftToken.size()));
        } else {
            // isEstimated is false for a label too, so the index and the text tell it from a
            // value: compare() goes by the index, underConstraints() by the text.
            left = parameter();
            left.labelText = leftToken;
            left.isEmpty = false;
            left.isEstimated = false;
            leftIndex = resolve(leftToken, statement, full);
        }
        for (const auto& rightToken : rightTokens) {
            double rightValue = 0.0;
            const bool rightIsValue = readValue(rightToken, rightValue);
            if (rightIsValue && leftIsValue)
                throw telvo::error("ERROR: The WALDTEST command \"" + text +
                                   "\" is not correctly specified.\n       Cannot set two values equal. Problem "
                                   "Specification:\n           '" +
                                   leftToken + " = " + rightToken + "'");
            constraint c;
            c.left = left;
            c.leftIndex = leftIndex;
            if (rightIsValue) {
                c.right = restrictedTo(telvo::toDouble(rightToken.data(), rightToken.data() + rightToken.size()));
                c.rightIndex = -1;
            } else {
                c.right = parameter();
                c.right.labelText = rightToken;
                c.right.isEmpty = false;
                c.right.isEstimated = false;
            }
            if (!rightIsValue) {
                // This may sort differences again, yet leftIndex stays right because it counts in
                // the full vector. For a left side that is a value it is -1, which no resolved
                // index equals.
                c.rightIndex = resolve(rightToken, statement, full);
                // Both sides on one parameter always hold: the constraint tests nothing.
                if (c.rightIndex == leftIndex)
                    throw telvo::error("ERROR: The WALDTEST command \"" + text +
                                       "\" is not correctly specified.\n       Both sides of '" + leftToken +
                                       " = " + rightToken + "' are one parameter: the constraint always holds.\n"
                                       "       Set the parameter equal to another parameter or to a value.");
            }
            constraints.push_back(c);
        }
    }
}

}  // namespace model

telvo::model::difference Model::operator-(const Model& restricted) const {
    using telvo::model::anyVariable;
    using telvo::model::combinationOfAnyVariable;
    using telvo::model::parameter;
    const Model& full = *this;
    // The check runs one way: the full model may have outcomes that the restricted one lacks,
    // though the difference constructor then refuses more than one outcome.
    for (const auto& r : restricted.outcomes) {
        bool found = false;
        for (const auto& f : full.outcomes)
            if (r == f) found = true;
        if (!found)
            throw telvo::error("ERROR: Not equivalent outcomes in model test." +
                               telvo::model::modelsText(full, restricted));
    }
    if (restricted.fixed.size() > full.fixed.size() || restricted.random.size() > full.random.size())
        throw telvo::error("ERROR: Non nested model in model test." + telvo::model::modelsText(full, restricted));

    const parameter zero = [] {
        parameter p;
        p.isEmpty = false;
        p.isEstimated = false;
        p.fixedValue = 0.0;
        p.startValue = 0.0;
        return p;
    }();

    // Matches each restricted term to the first equal unused full term; the
    // full terms left over are compared with a parameter restricted to 0.
    auto matchTerms = [&](auto fullTerms, const auto& restrictedTerms, auto equal, bool interceptAllowed,
                          const char* notFound) {
        // fullTerms is a copy that becomes the result: the terms keep the full model's order, with
        // the differences as their parameters. used lets a full term match once, so x given twice
        // in the restricted model needs two in the full one.
        std::vector<bool> used(fullTerms.size(), false);
        for (const auto& r : restrictedTerms) {
            bool matched = false;
            for (std::size_t i = 0; i < fullTerms.size(); ++i) {
                if (used[i] || !equal(fullTerms[i], r)) continue;
                fullTerms[i].param = fullTerms[i].param - r.param;
                used[i] = true;
                matched = true;
                break;
            }
            if (matched) continue;
            // An intercept fixed at 0 is the same as none, so it needs no partner among the full
            // model's fixed terms.
            if (interceptAllowed && telvo::model::isInterceptTerm(r) && !r.param.isEstimated && !r.param.isLabeled &&
                r.param.fixedValue == 0.0)
                continue;
            throw telvo::error(std::string("ERROR: Non nested model in model test. ") + notFound +
                               telvo::model::modelsText(full, restricted));
        }
        // Full x1 x2 x3 against x1 x3 leaves x2 over, and a free x2 minus zero is restricted to 0.
        // A labelled leftover throws error_constraint_fixed instead.
        for (std::size_t i = 0; i < fullTerms.size(); ++i)
            if (!used[i]) fullTerms[i].param = fullTerms[i].param - zero;
        return fullTerms;
    };
    auto termEqual = [](const anyVariable& a, const anyVariable& b) { return a == b; };
    auto computeEqual = [](const combinationOfAnyVariable& a, const combinationOfAnyVariable& b) { return a == b; };

    const auto fixedTerms = matchTerms(full.fixed, restricted.fixed, termEqual, true, "A predictor was not found.");
    const auto fixedComputeTerms =
        matchTerms(full.fixedCompute, restricted.fixedCompute, computeEqual, false, "A predictor was not found.");
    const auto randomTerms =
        matchTerms(full.random, restricted.random, termEqual, false, "A random effect was not found.");
    const auto randomComputeTerms = matchTerms(full.randomCompute, restricted.randomCompute, computeEqual, false,
                                               "A random effect was not found.");
    return telvo::model::difference(full, restricted, fixedTerms, fixedComputeTerms, randomTerms,
                                    randomComputeTerms);
}

telvo::model::difference Model::difference(const Model& restricted) const { return *this - restricted; }

telvo::model::difference Model::difference(const Model* restricted) const { return *this - *restricted; }

telvo::model::waldtest ModelList::operator-(const ModelList& restricted) const {
    telvo::model::waldtest test;
    if (restricted.defines) test.definitions.push_back(restricted.defines);
    for (const auto& R : restricted.models) {
        if (R.outcomes.size() != 1) throw telvo::error("ERROR: WALDTEST cannot be used for multivariate outcomes.");
        const auto& outcome = R.outcomes.front();
        if (outcome.termType != telvo::model::missing && outcome.termType != telvo::model::variance &&
            outcome.variable && outcome.variable->kind == telvo::data::type::multivariate)
            throw telvo::error(
                "ERROR: Cannot specify WALDTEST model differences with multivariate\n       models. Specify tests "
                "via the 'parameter = value'\n       specificaiton.");
        auto matching = [&](telvo::model::link l) -> const telvo::Model* {
            for (const auto& F : models) {
                if (F.link != l) continue;
                for (const auto& o : F.outcomes)
                    if (o == outcome) return &F;
            }
            return nullptr;
        };
        const telvo::Model* F = matching(R.link);
        // A restricted identity model may also be tested against a scale or, failing that, a
        // yjt_scale model of the same outcome.
        if (F == nullptr && R.link == telvo::model::identity) {
            F = matching(telvo::model::scale);
            if (F == nullptr) F = matching(telvo::model::yjt_scale);
        }
        if (F == nullptr)
            throw telvo::error("ERROR: Could not find matching model in WALDTEST command.\n       Problem model: " +
                               R.command());
        // The parameter subtraction throws without knowing the models, so its three errors gain
        // their message and the two model texts here. Other errors pass through.
        try {
            test.differences.push_back(*F - R);
        } catch (const telvo::model::parameter::error_fixed&) {
            throw telvo::error("ERROR: The fixed parameters must match between full and restricted model." +
                               telvo::model::modelsText(*F, R));
        } catch (const telvo::model::parameter::error_constraint_fixed&) {
            throw telvo::error(
                "ERROR: The restricted model cannot fix label parameters.\n       To fix a parameter to a value "
                "use:\n          parameter = value;" +
                telvo::model::modelsText(*F, R));
        } catch (const telvo::model::parameter::error_constraint&) {
            throw telvo::error("ERROR: The restricted and full models must have the same parameter labels." +
                               telvo::model::modelsText(*F, R));
        }
    }
    // The differences still have local spans starting at 0; this places them in the parameter
    // vector of the full list, on which select() relies.
    test.set_spans(*this);
    return test;
}

}  // namespace telvo
