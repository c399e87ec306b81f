#include "sem/cluster_coefficients.hpp"

#include <algorithm>
#include <memory>
#include <sstream>

#include "app/error.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem {

bool clustersCarry(const ClusterCoefficients& c, const unsigned& clusters, const int& prior) {
    if (c.coefficients > clusters) return false;
    if (!c.randomIntercept) return true;
    const unsigned left = clusters - c.coefficients;
    // The variance sees the clusters as an intercept-only model sees
    // left + 1 of them; the prior rule of the models' own check applies.
    if (prior != 1 && !gibbs::randomEffectPriorDefined(std::max(c.effects, 1u), left + 1, prior)) return false;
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

// The text broken at blanks before column 79, each further line indented by
// seven blanks under the text after "ERROR: "; "\n" starts a new line.
std::string wrapped(const std::string& text) {
    const std::string indent(7, ' ');
    std::string out, line;
    std::istringstream paragraphs(text);
    std::string paragraph;
    bool firstLine = true;
    auto flush = [&] {
        out += (firstLine ? "" : "\n" + indent) + line;
        firstLine = false;
        line.clear();
    };
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word;
        while (words >> word) {
            const std::size_t width = (firstLine ? 0 : indent.size()) + line.size();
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

std::string countText(const unsigned& n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

telvo::error refusal(const telvo::Model& m, const variable& id, const variable* lower, const LevelTerms& terms,
                     const int& prior) {
    const ClusterCoefficients& c = terms.counts;
    const std::string clusters = "clusters of " + id.name;
    std::vector<std::string> pieces;
    if (terms.intercept) pieces.push_back("the intercept");
    for (const auto& held : terms.means)
        pieces.push_back("the " + countText(static_cast<unsigned>(held.names.size()), "latent mean", "latent means") +
                         " of " + held.owner->name + " (" + joined(held.names) + ")");
    for (const std::string& name : terms.others) pieces.push_back(name);
    std::string text = "ERROR: The model of " + m.name() + " has " + std::to_string(c.coefficients) +
                       " coefficients that vary only between the " + clusters + ": " + joined(pieces) + ". ";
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
    std::vector<std::string> offers;
    for (const auto& held : terms.means) {
        ClusterCoefficients without = c;
        const unsigned n = static_cast<unsigned>(held.names.size());
        without.coefficients -= n;
        without.categoricalMeans -= held.atLevel;
        if (!clustersCarry(without, c.clusters, prior)) continue;
        // An unbracketed x.mean also holds the means of the level below,
        // which the clusters there carry on their own.
        const bool lowerMeans = lower != nullptr && !held.bracketed &&
                                std::any_of(held.owner->identifiers.begin(), held.owner->identifiers.end(),
                                            [&](const variable_ptr& owner) { return owner->name == lower->name; });
        if (lowerMeans)
            offers.push_back("name the means of " + held.owner->name + " at the level of " + lower->name +
                             " alone (" + held.written + "[" + lower->name + "] in place of " + held.written + ")");
        else
            offers.push_back("leave " + held.written + " out of the model");
    }
    for (const auto& held : terms.means) {
        if (held.owner->kind != telvo::data::type::nominal) continue;
        // The most categories whose latent means the clusters carry.
        const unsigned perLevel = static_cast<unsigned>(held.owner->dummies.size());
        const unsigned levels = perLevel == 0 ? 0 : static_cast<unsigned>(held.names.size()) / perLevel;
        unsigned most = 0;
        const unsigned ownLevel = perLevel == 0 ? 0 : held.atLevel / perLevel;
        for (unsigned codes = 1; codes < perLevel; ++codes) {
            ClusterCoefficients fewer = c;
            fewer.coefficients -= (perLevel - codes) * levels;
            fewer.categoricalMeans -= (perLevel - codes) * ownLevel;
            if (clustersCarry(fewer, c.clusters, prior)) most = codes + 1;
        }
        if (most >= 2)
            offers.push_back("merge categories of " + held.owner->name + " into at most " + std::to_string(most));
    }
    if (terms.means.empty() && !terms.others.empty())
        offers.push_back("give the model fewer of these predictors");
    if (terms.means.empty() && prior != 1 && c.coefficients <= c.clusters)
        offers.push_back("choose another random-effect prior with the OPTIONS command (prior1)");
    offers.push_back("use data with at least " + std::to_string(needed) + " " + clusters);
    std::string remedy = "Please ";
    for (std::size_t i = 0; i < offers.size(); ++i) {
        if (i > 0) remedy += i + 1 == offers.size() ? ", or " : ", ";
        remedy += offers[i];
    }
    return telvo::error(wrapped(text + "\n" + remedy + "."));
}

}  // namespace

void refuseClusterCoefficients(const telvo::ModelList& models, const telvo::VariableList& variables,
                               const std::vector<std::uint32_t>& clusterCount, const int& prior) {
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
            if (clustersCarry(terms.counts, terms.counts.clusters, prior)) continue;
            const variable* lower = k > 0 ? ids[k - 1].get() : nullptr;
            throw refusal(m, *ids[k], lower, terms, prior);
        }
    }
}

}  // namespace telvo::sem
