#include "sem/cluster_coefficients.hpp"

#include <algorithm>
#include <memory>
#include <sstream>

#include "app/error.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem {

bool clustersCarry(const ClusterCoefficients& c, const unsigned& clusters, const int& prior) {
    if (c.coefficients > clusters) return false;
    // A covariance of random slopes beside the intercept is left to the
    // models' own check of its prior.
    if (!c.randomIntercept || c.effects > 1) return true;
    const unsigned left = clusters - c.coefficients;
    // The variance sees the clusters as an intercept-only model sees
    // left + 1 of them; the prior rule of the models' own check applies.
    if (prior != 1 && !gibbs::randomEffectPriorDefined(1, left + 1, prior)) return false;
    // Under PRIOR3 (the prior 1 / variance) the variance has no bound above
    // where the coefficients take every cluster.
    if (prior == 3) return left >= 1;
    if (prior == 2 && c.categoricalMeans > 0) return left >= 3 + c.categoricalMeans;
    return true;
}

unsigned clustersNeeded(const ClusterCoefficients& c, const int& prior) {
    unsigned clusters = c.coefficients;
    while (!clustersCarry(c, clusters, prior)) ++clusters;
    return clusters;
}

namespace {

using telvo::data::variable;
using variable_ptr = std::shared_ptr<variable>;

// The coefficients of one model at one level, with the names the MODELS
// section prints for them and the terms that hold latent means there.
struct LevelTerms {
    ClusterCoefficients counts;
    bool intercept = false;
    // Latent means, per variable: the names at the level, and how the
    // model's term is written (x.mean or x.mean[d]).
    struct Means {
        variable_ptr owner;
        std::vector<std::string> names;
        std::string written;
        bool bracketed = false;
        // How many of the names are ordinal or nominal means of the level itself.
        unsigned atLevel = 0;
    };
    std::vector<Means> means;
    // Predictors constant within the clusters.
    std::vector<std::string> others;
};

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// The text broken at blanks before column 79; "\n" starts a new line. Every
// line but the first begins with `indent` (seven blanks line the text up
// under that after "ERROR: "); the first begins with `first`.
std::string wrapped(const std::string& text, const std::string& first = "",
                    const std::string& indent = std::string(7, ' ')) {
    std::string out, line;
    std::istringstream paragraphs(text);
    std::string paragraph;
    bool firstLine = true;
    auto flush = [&] {
        out += (firstLine ? first : "\n" + indent) + line;
        firstLine = false;
        line.clear();
    };
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word;
        while (words >> word) {
            const std::size_t width = (firstLine ? first.size() : indent.size()) + line.size();
            if (!line.empty() && width + 1 + word.size() > 79) flush();
            line += (line.empty() ? "" : " ") + word;
        }
        flush();
    }
    return out;
}

// Whether the identifier `id` is at the level of `at` or above it (its
// clusters hold whole clusters of `at`); levels count from the top.
bool atOrAbove(const variable& id, const variable& at) { return id.level <= at.level; }

LevelTerms levelTerms(const telvo::Model& m, const variable& id, const unsigned& clusters) {
    LevelTerms out;
    out.counts.clusters = clusters;
    for (const telvo::model::anyVariable& t : m.fixed) {
        if (!t.variable || !t.param.isEstimated) continue;
        const variable& v = *t.variable;
        if (v.kind == telvo::data::type::intercept) {
            out.intercept = true;
            ++out.counts.coefficients;
            continue;
        }
        if (t.termType == telvo::model::mean) {
            // The names run identifier by identifier, each with the
            // variable's names (a nominal variable's dummy codes).
            const std::vector<std::string> all = t.names();
            const std::vector<std::string> identifiers = v.getMeanNames(t.modifier);
            const std::size_t per = identifiers.empty() ? 0 : all.size() / identifiers.size();
            LevelTerms::Means held{t.variable, {}, telvo::data::operator+(t.nameNoModifier(), t.modifier),
                                   !t.modifier.empty(), 0};
            const bool categorical = v.kind == telvo::data::type::nominal || v.kind == telvo::data::type::ordinal;
            for (std::size_t j = 0; j < identifiers.size(); ++j) {
                const variable* owner = nullptr;
                for (const variable_ptr& candidate : v.identifiers)
                    if ("[" + candidate->name + "]" == identifiers[j]) owner = candidate.get();
                if (owner == nullptr || !atOrAbove(*owner, id)) continue;
                for (std::size_t c = 0; c < per; ++c) held.names.push_back(all[j * per + c]);
                // The means of the level itself are its random terms beside
                // the intercept; those of a level above are coefficients only.
                if (categorical && owner->level == id.level) {
                    out.counts.categoricalMeans += static_cast<unsigned>(per);
                    held.atLevel += static_cast<unsigned>(per);
                }
            }
            if (held.names.empty()) continue;
            out.counts.coefficients += static_cast<unsigned>(held.names.size());
            out.means.push_back(held);
            continue;
        }
        // A predictor of the level or above: its values are constant within
        // the clusters (dummy codes with their nominal variable).
        if (t.termType != telvo::model::plain || v.level > id.level) continue;
        for (const std::string& name : t.names()) out.others.push_back(name);
        out.counts.coefficients += static_cast<unsigned>(t.names().size());
    }
    const int L = static_cast<int>(id.level);
    for (const telvo::model::anyVariable& r : m.random)
        if (r.variable && r.variable->kind == telvo::data::type::intercept && r.isRE(L))
            out.counts.randomIntercept = true;
    const std::size_t outcomes = std::max<std::size_t>(m.outcomes.size(), 1);
    out.counts.effects = static_cast<unsigned>(std::max(m.n_re(static_cast<unsigned>(L)), 0)) /
                         static_cast<unsigned>(outcomes);
    return out;
}

// The coefficients as the message lists them: the intercept, the latent
// means by variable, then the other predictors.
std::string termsText(const LevelTerms& terms) {
    std::vector<std::string> pieces;
    if (terms.intercept) pieces.push_back("the intercept");
    for (const auto& held : terms.means)
        pieces.push_back(held.names.size() == 1
                             ? "the latent mean " + held.names.front() + " of " + held.owner->name
                             : "the " + std::to_string(held.names.size()) + " latent means of " + held.owner->name +
                                   " (" + joined(held.names) + ")");
    for (const std::string& name : terms.others) pieces.push_back(name);
    return joined(pieces);
}

// Whether an unbracketed x.mean of `held` also holds the means of the level
// `lower` below, which the clusters there carry on their own.
bool meansBelow(const LevelTerms::Means& held, const variable* lower) {
    return lower != nullptr && !held.bracketed &&
           std::any_of(held.owner->identifiers.begin(), held.owner->identifiers.end(),
                       [&](const variable_ptr& owner) { return owner->name == lower->name; });
}

std::string countText(const unsigned& n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

telvo::error refusal(const telvo::Model& m, const variable& id, const variable* lower, const LevelTerms& terms,
                     const int& prior) {
    const ClusterCoefficients& c = terms.counts;
    const std::string clusters = "clusters of " + id.name;
    std::string text = "ERROR: The model of " + m.name() + " has " + std::to_string(c.coefficients) +
                       " coefficients that vary only between the " + clusters + ": " + termsText(terms) + ". ";
    const unsigned needed = clustersNeeded(c, prior);
    if (c.coefficients > c.clusters) {
        text += "The " + countText(c.clusters, "cluster", "clusters") + " of " + id.name +
                " cannot carry them: their columns are linearly dependent.";
    } else {
        text += "Beside the random intercept of " + m.name() + " at that level they need at least " +
                std::to_string(needed) + " " + clusters + " under the random-effect prior PRIOR" +
                std::to_string(prior) + ", and the data have " + std::to_string(c.clusters) +
                ": the chains would run off to ever larger values.";
    }

    // What runs: each offer is counted again with the change made.
    std::vector<std::string> offers, removable;
    for (const auto& held : terms.means) {
        ClusterCoefficients without = c;
        without.coefficients -= static_cast<unsigned>(held.names.size());
        without.categoricalMeans -= held.atLevel;
        if (!clustersCarry(without, c.clusters, prior)) continue;
        if (meansBelow(held, lower))
            offers.push_back("name the means of " + held.owner->name + " at the level of " + lower->name +
                             " alone (" + held.written + "[" + lower->name + "] in place of " + held.written + ")");
        else
            removable.push_back(held.written);
    }
    if (removable.size() == 1) offers.push_back("leave " + removable.front() + " out of the model");
    if (removable.size() > 1) offers.push_back("leave one of " + joined(removable) + " out of the model");
    for (const auto& held : terms.means) {
        if (held.owner->kind != telvo::data::type::nominal) continue;
        // The most categories whose latent means the clusters carry.
        const unsigned perLevel = static_cast<unsigned>(held.owner->dummies.size());
        const unsigned levels = perLevel == 0 ? 0 : static_cast<unsigned>(held.names.size()) / perLevel;
        const unsigned ownLevel = perLevel == 0 ? 0 : held.atLevel / perLevel;
        unsigned most = 0;
        for (unsigned codes = 1; codes < perLevel; ++codes) {
            ClusterCoefficients fewer = c;
            fewer.coefficients -= (perLevel - codes) * levels;
            fewer.categoricalMeans -= (perLevel - codes) * ownLevel;
            if (clustersCarry(fewer, c.clusters, prior)) most = codes + 1;
        }
        if (most >= 2)
            offers.push_back("merge categories of " + held.owner->name + " into at most " + std::to_string(most));
    }
    // The fewest of the other cluster-level predictors to leave out.
    for (unsigned drop = 1; drop <= terms.others.size(); ++drop) {
        ClusterCoefficients fewer = c;
        fewer.coefficients -= drop;
        if (!clustersCarry(fewer, c.clusters, prior)) continue;
        offers.push_back(terms.others.size() == 1 ? "leave " + terms.others.front() + " out of the model"
                         : "leave " + std::to_string(drop) + " of " + joined(terms.others) + " out of the model");
        break;
    }
    // A proper prior of the variance; not offered where latent means of an
    // ordinal or nominal predictor are among the coefficients, whose chains
    // still wander under it over so few clusters.
    if (prior != 1 && c.categoricalMeans == 0 && clustersCarry(c, c.clusters, 1))
        offers.push_back("choose the random-effect prior PRIOR1 (OPTIONS: prior1raneff;)");
    offers.push_back("use data with at least " + std::to_string(needed) + " " + clusters);
    std::string remedy = "Please ";
    for (std::size_t i = 0; i < offers.size(); ++i) {
        if (i > 0) remedy += i + 1 == offers.size() ? ", or " : ", ";
        remedy += offers[i];
    }
    return telvo::error(wrapped(text + "\n" + remedy + "."));
}

// Calls visit(model, identifier, identifier below or null, terms) for every
// outcome model and every level above its outcome's at which a coefficient
// besides the intercept varies only between the clusters, from the highest
// level down; visit returns false to stop.
template <class Visit>
void forEachLevel(const telvo::ModelList& models, const telvo::VariableList& variables,
                  const std::vector<std::uint32_t>& clusterCount, Visit visit) {
    // The identifiers, that of level 2 first (the largest level code).
    auto ids = variables.subset(telvo::data::type::cluster);
    std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a->level > b->level; });
    for (const telvo::Model& m : models.models) {
        const int kind = m.kind();
        if (kind == 8 || kind == 9 || kind == 10 || kind == 11 || m.outcomes.empty() || !m.outcomes.front().variable)
            continue;
        const std::uint32_t outcomeLevel = m.outcomes.front().variable->level;
        // From the highest level down: the fewest clusters are at the top.
        for (std::size_t k = std::min(ids.size(), clusterCount.size()); k-- > 0;) {
            // Only the levels above the outcome's own have clusters of its units.
            if (ids[k]->level >= outcomeLevel) continue;
            const LevelTerms terms = levelTerms(m, *ids[k], clusterCount[k]);
            // The intercept alone is the models' own check of their priors.
            if (terms.counts.coefficients <= 1) continue;
            if (!visit(m, *ids[k], k > 0 ? ids[k - 1].get() : nullptr, terms)) return;
        }
    }
}

}  // namespace

void refuseClusterCoefficients(const telvo::ModelList& models, const telvo::VariableList& variables,
                               const std::vector<std::uint32_t>& clusterCount, const int& prior) {
    forEachLevel(models, variables, clusterCount,
                 [&](const telvo::Model& m, const variable& id, const variable* lower, const LevelTerms& terms) {
                     // Clusters too few for an intercept-only model are the
                     // models' own check of their priors.
                     ClusterCoefficients intercept = terms.counts;
                     intercept.coefficients = 1;
                     intercept.categoricalMeans = 0;
                     if (!clustersCarry(intercept, terms.counts.clusters, prior)) return true;
                     if (!clustersCarry(terms.counts, terms.counts.clusters, prior))
                         throw refusal(m, id, lower, terms, prior);
                     return true;
                 });
}

std::string latentMeanAdvice(const telvo::ModelList& models, const telvo::VariableList& variables,
                             const std::vector<std::uint32_t>& clusterCount, const std::string& name) {
    // The level where the latent means of the variable leave the fewest
    // clusters beyond the coefficients.
    const telvo::Model* model = nullptr;
    const variable* at = nullptr;
    const variable* below = nullptr;
    LevelTerms chosen;
    forEachLevel(models, variables, clusterCount,
                 [&](const telvo::Model& m, const variable& id, const variable* lower, const LevelTerms& terms) {
                     const bool holds = std::any_of(terms.means.begin(), terms.means.end(),
                                                    [&](const LevelTerms::Means& h) { return h.owner->name == name; });
                     const long left = static_cast<long>(terms.counts.clusters) -
                                       static_cast<long>(terms.counts.coefficients);
                     const long best = static_cast<long>(chosen.counts.clusters) -
                                       static_cast<long>(chosen.counts.coefficients);
                     if (holds && (model == nullptr || left < best)) {
                         model = &m;
                         at = &id;
                         below = lower;
                         chosen = terms;
                     }
                     return true;
                 });
    if (model == nullptr) return "";
    std::string text = "The latent means of " + name + " vary between the " +
                       countText(chosen.counts.clusters, "cluster", "clusters") + " of " + at->name +
                       ", where the model of " + model->name() + " has " + std::to_string(chosen.counts.coefficients) +
                       " coefficients that vary only between them: " + termsText(chosen) +
                       ". So few clusters for such coefficients let the means and the coefficients drift together. "
                       "Please ";
    std::vector<std::string> offers;
    for (const auto& held : chosen.means) {
        if (held.owner->name != name) continue;
        offers.push_back(meansBelow(held, below) ? "name the means of " + name + " at the level of " + below->name +
                                                       " alone (" + held.written + "[" + below->name +
                                                       "] in place of " + held.written + ")"
                                                 : "leave " + held.written + " out of the model");
        if (held.owner->kind == telvo::data::type::nominal) offers.push_back("merge categories of " + name);
    }
    offers.push_back("use data with more clusters of " + at->name);
    for (std::size_t i = 0; i < offers.size(); ++i) {
        if (i > 0) text += i + 1 == offers.size() ? ", or " : ", ";
        text += offers[i];
    }
    text += "; see \"The covariance priors and few clusters\" in docs/reference.md.";
    return wrapped(text, "  ", "  ");
}

}  // namespace telvo::sem
