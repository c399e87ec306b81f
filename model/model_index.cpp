// The data-matrix columns of a model, per term list and per cluster level,
// and the kind code that classifies a model.

#include <vector>

#include "app/error.hpp"
#include "data/variable.hpp"
#include "expr/defines.hpp"
#include "expr/node.hpp"
#include "model/model.hpp"

namespace telvo {

namespace {

using telvo::model::anyVariable;
using columns = std::vector<unsigned>;

void append(columns& to, const columns& from) { to.insert(to.end(), from.begin(), from.end()); }

// Turns whichever container a variable keeps its columns in into one vector type, in iteration
// order, so append() can join them.
template <typename C>
columns asColumns(const C& c) {
    return columns(c.begin(), c.end());
}

// The cast through a signed 32-bit integer means that an unsigned level with all bits set would
// come out as -1, which matches none of the levels dind() walks.
int variableLevel(const std::shared_ptr<telvo::data::variable>& v) {
    return static_cast<int>(static_cast<std::int32_t>(v->level));
}

// The columns a predictor term stands for.
columns predictorColumns(const anyVariable& t) {
    // One term can stand for several columns or none, so callers count columns, not terms. The
    // modifier matters for means and lags only; random effects fall to the default and give the
    // variable's own index.
    switch (t.termType) {
    case telvo::model::mean: return asColumns(t.variable->getMeans(t.modifier));
    case telvo::model::latent: return asColumns(t.variable->latents);
    case telvo::model::missing: return asColumns(t.variable->indicators);
    case telvo::model::lag: return asColumns(t.variable->getLag(t.modifier));
    default: return asColumns(t.variable->getIndex());
    }
}

// Being noreturn, it can end a switch case without a break: control cannot fall through to the
// default.
[[noreturn]] void laggedOutcome() { throw telvo::error_debug("Cannot have lagged dependent variable"); }

}  // namespace

std::vector<unsigned> Model::yind() const {
    columns result;
    for (const auto& o : outcomes) {
        // Tested before the switch, so an outcome of kind 4 gives its whole index whatever its
        // term type, even for a lag, which would otherwise throw.
        if (o.termType == telvo::model::missing || o.variable->kind == telvo::data::type(4)) {
            append(result, asColumns(o.variable->getIndex()));
            continue;
        }
        switch (o.termType) {
        case telvo::model::mean: append(result, asColumns(o.variable->getMeans(o.modifier))); break;
        case telvo::model::latent: append(result, asColumns(o.variable->latents)); break;
        case telvo::model::lag: laggedOutcome();
        default: result.push_back(telvo::data::variable::index(o.variable)); break;
        }
    }
    return result;
}

// Differs from yind() in two ways: a missing term gives the indicators instead of the index, and
// kind 4 has no special treatment.
std::vector<unsigned> Model::rawIndicators() const {
    columns result;
    for (const auto& o : outcomes) {
        switch (o.termType) {
        case telvo::model::mean: append(result, asColumns(o.variable->getMeans(o.modifier))); break;
        case telvo::model::latent: append(result, asColumns(o.variable->latents)); break;
        case telvo::model::missing: append(result, asColumns(o.variable->indicators)); break;
        case telvo::model::lag: laggedOutcome();
        default: result.push_back(telvo::data::variable::index(o.variable)); break;
        }
    }
    return result;
}

std::vector<unsigned> Model::xind() const {
    columns result;
    for (const auto& t : fixed) append(result, predictorColumns(t));
    return result;
}

// One list per level, highest first: with levels = 3 the entries are for levels 2, 1 and 0. A
// level without random terms keeps an empty list, so that position still identifies the level.
std::vector<std::vector<unsigned>> Model::zind() const {
    std::vector<columns> result;
    for (int L = levels - 1; L >= 0; --L) {
        columns level;
        for (const auto& t : random)
            if (t.isRE(L)) append(level, predictorColumns(t));
        result.push_back(level);
    }
    return result;
}

// Without phantom terms the result is empty; otherwise it has levels + 1 lists, from level
// `levels` down to 0, so levels = 2 gives three.
std::vector<std::vector<unsigned>> Model::dind() const {
    std::vector<columns> result;
    if (phantom.empty()) return result;
    for (int i = levels; i >= 0; --i) {
        columns list;
        for (const auto& t : phantom) {
            if (t.termType == telvo::model::mean || t.termType == telvo::model::random_effect) {
                // Means and random effects go to the last list, level 0, whatever the level of
                // their variable, and are dropped if that level is already 0.
                if (i != 0 || variableLevel(t.variable) == 0) continue;
                if (t.termType == telvo::model::mean)
                    append(list, asColumns(t.variable->getMeans(t.modifier)));
                else
                    append(list, asColumns(t.variable->getIndex()));
            } else if (variableLevel(t.variable) == i) {
                append(list, predictorColumns(t));
            }
        }
        result.push_back(list);
    }
    return result;
}

// Counts columns per outcome: two random columns and one combination with three outcomes give (2 +
// 1) * 3 = 9. Combinations are not filtered by level, in step with zindInter(), which repeats them
// for every level.
int Model::n_re(const unsigned& level) const {
    std::size_t count = 0;
    for (const auto& t : random)
        if (t.isRE(static_cast<int>(level))) count += predictorColumns(t).size();
    for (const auto& c : randomCompute) count += c.indicators().size();
    return static_cast<int>(count * outcomes.size());
}

int Model::n_re() const {
    int total = 0;
    for (int L = levels - 1; L >= 0; --L) total += n_re(static_cast<unsigned>(L));
    return total;
}

// Each combination becomes its own entry, so the boundaries between the terms of fixedCompute are
// not kept.
std::vector<std::vector<unsigned>> Model::xindInter() const {
    std::vector<columns> result;
    for (const auto& c : fixedCompute)
        for (const auto& combination : c.indicators()) result.push_back(combination);
    return result;
}

std::vector<std::vector<std::vector<unsigned>>> Model::zindInter() const {
    std::vector<columns> lists;
    for (const auto& c : randomCompute)
        for (const auto& combination : c.indicators()) lists.push_back(combination);
    // Every level receives the same lists. The guard matters because a negative count cast to
    // size_t would become enormous.
    return std::vector<std::vector<columns>>(levels > 0 ? static_cast<std::size_t>(levels) : 0, lists);
}

std::vector<unsigned> Model::latentIndicators() const {
    columns result;
    for (const auto& o : outcomes) append(result, asColumns(o.variable->latents));
    return result;
}

// Like its two neighbours, it ignores the term type and asks the outcome's variable directly, here
// with a default modifier.
std::vector<unsigned> Model::randomIndicators() const {
    columns result;
    for (const auto& o : outcomes) append(result, asColumns(o.variable->getRandom(telvo::data::modifier())));
    return result;
}

std::vector<unsigned> Model::missingIndicators() const {
    columns result;
    for (const auto& o : outcomes) append(result, asColumns(o.variable->indicators));
    return result;
}

// Gives one kind per column, not per outcome: a mean term with three columns repeats its kind
// three times. A missing term is sized by the index, as in yind(), not by the indicators.
std::vector<telvo::data::type> Model::kinds() const {
    std::vector<telvo::data::type> result;
    for (const auto& o : outcomes) {
        std::size_t n = 1;
        switch (o.termType) {
        case telvo::model::mean: n = o.variable->getMeans(o.modifier).size(); break;
        case telvo::model::latent: n = o.variable->latents.size(); break;
        case telvo::model::missing: n = o.variable->getIndex().size(); break;
        case telvo::model::lag: laggedOutcome();
        default: break;
        }
        result.insert(result.end(), n, o.variable->kind);
    }
    return result;
}

// Needs at least one outcome, since front() is undefined on an empty list. The first variance or
// missing term decides at once; failing that, a single outcome of kind 0 makes the result 0, and
// otherwise the first outcome's kind stands. Kinds 1 and 0 give 0, while 1 and 2 give 1.
int Model::kind() const {
    int result = static_cast<int>(outcomes.front().variable->kind);
    for (const auto& o : outcomes) {
        if (o.termType == telvo::model::variance) return 12;
        if (o.termType == telvo::model::missing) return 6;
        if (o.variable->kind == telvo::data::type(0)) result = 0;
    }
    return result;
}

std::vector<unsigned> Model::hasRandomIntercept() const {
    std::vector<unsigned> flags;
    for (int i = 0; i < levels; ++i) {
        // Highest level first, matching the order of zind(): with levels = 3, i = 0 is level 2.
        const int L = levels - 1 - i;
        unsigned flag = 0;
        for (const auto& t : random)
            if (t.variable->kind == telvo::data::type(5) && t.isRE(L)) flag = 1;
        flags.push_back(flag);
    }
    return flags;
}

bool Model::lagged() const {
    // The link is tested first, so kind() and its need for an outcome are not reached for a
    // variance model.
    if (link == telvo::model::variance_model || kind() == 6) return false;
    for (const auto& o : outcomes)
        if (o.variable && !o.variable->lags.empty()) return true;
    return false;
}

telvo::evaluate::pair Model::pair() const {
    if (outcomes.size() != 1 || link == telvo::model::variance_model) return telvo::evaluate::pair();
    // Used when defs is null; being static, it is built on the first call that gets this far and
    // shared afterwards.
    static const telvo::evaluate::defines none;
    return outcomes.front().pair(defs ? *defs : none);
}

}  // namespace telvo
