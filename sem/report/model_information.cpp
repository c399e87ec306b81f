/*
 * Writes the text that describes the data and the model to a FILE, and names the rows and columns
 * of the data summaries table. printInfo drives the sections: the data first, then the name lists
 * from buildLists, which go either to the model section or to the shorter imputation section, and
 * last the exclusion warnings, which are queued in telvo::warning::buffer instead of being
 * printed. Arrays of the sampler view are matched with the variable and model lists by position,
 * so a change of order on one side alone would attach numbers and flags to the wrong names.
 */
#include "sem/report/model_information.hpp"

#include <map>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "chains/summary.hpp"
#include "data/patterns.hpp"
#include "data/variable_list.hpp"
#include "model/block.hpp"
#include "model/model_list.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/predictor_names.hpp"
#include "sem/report/text.hpp"
#include "sem/report/summary_printer.hpp"

namespace telvo::sem::report {

namespace {

using telvo::data::type;
using telvo::data::usage;
using variable_ptr = std::shared_ptr<telvo::data::variable>;

// Shared by the model commands, priors, generated parameters and definitions, so that their
// continued lines all start at the same column.
const std::string commandBreak = "\n                 ";

// The outcome type of the information lists: 0 as soon as an outcome is
// continuous, else the first outcome's kind.
int outcomeType(const telvo::Model& m) {
    for (const auto& o : m.outcomes)
        if (o.variable && o.variable->kind == type::continuous) return 0;
    // -1 covers a model without outcomes and a first outcome without a variable. It matches none
    // of the types the callers test for, so such a model gets no missing percentage and no row
    // chosen by type.
    if (m.outcomes.empty() || !m.outcomes.front().variable) return -1;
    return static_cast<int>(m.outcomes.front().variable->kind);
}

bool hasTerm(const telvo::Model& m, telvo::model::type t) {
    for (const auto& o : m.outcomes)
        if (o.termType == t) return true;
    return false;
}

std::vector<variable_ptr> fixedCovariates(const telvo::VariableList& variables) {
    std::vector<variable_ptr> out;
    for (const auto& v : variables.subset(usage::covariate))
        if (v->fixed() && v->kind != type::dummy) out.push_back(v);
    return out;
}

// Index 0 of complete and incomplete is continuous, 1 is ordinal and 2 is nominal. A name may
// stand in several lists, for example in complete[0] and in grandCentered. The means lists hold
// the centring of latent cluster means, apart from that of the variable itself.
struct predictor_lists {
    std::vector<std::string> fixed, complete[3], incomplete[3];
    std::vector<std::string> grandCentered, groupCentered;
    std::vector<std::string> meansGrand, meansGroup, meansUncentered;
};

// Fixed covariates have no predictor model, so they are handled apart: their names come first and
// their centring is read from the variable at the end. The others take both missingness and
// centring from the sampler's predictor at the same position.
predictor_lists buildLists(const sampler_view& sampler, const telvo::VariableList& variables) {
    predictor_lists L;
    const auto fixedCovs = fixedCovariates(variables);
    for (const auto& v : fixedCovs) L.fixed.push_back(v->name);
    const auto P = predictorVariables(variables);
    // The shorter of the two lists ends the loop, so neither is read past its end.
    for (std::size_t i = 0; i < sampler.predictors.size() && i < P.size(); ++i) {
        const auto& v = P[i];
        const auto& p = sampler.predictors[i];
        // An outcome that also has a predictor entry is left out of the complete and incomplete
        // lists, but its centring is still recorded below.
        if (v->usage() != usage::outcome) {
            // Kinds other than these three get -1 and are not listed, which also keeps the array
            // index within 0 to 2.
            const int slot = v->kind == type::continuous ? 0 : v->kind == type::ordinal ? 1 : v->kind == type::nominal ? 2 : -1;
            if (slot >= 0) (p.isMissing ? L.incomplete : L.complete)[slot].push_back(v->name);
        }
        // Once per variable, also for a nominal one that models a column per dummy code.
        if (p.nColumns > 0) {
            // The two settings are independent: with varCentered at lm_cwc and clmCentered at
            // lm_cgm the name goes to groupCentered and to meansGrand. An uncentred variable is
            // not recorded as such, while an uncentred cluster mean is.
            if (p.varCentered == lm_cgm) L.grandCentered.push_back(v->name);
            if (p.varCentered == lm_cwc) L.groupCentered.push_back(v->name);
            if (p.clmCentered == lm_cgm) L.meansGrand.push_back(v->name);
            if (p.clmCentered == lm_cwc) L.meansGroup.push_back(v->name);
            if (p.clmCentered == lm_noc) L.meansUncentered.push_back(v->name);
        }
    }
    for (const auto& v : fixedCovs) {
        if (v->centered() == telvo::data::center::grand) L.grandCentered.push_back(v->name);
        if (v->centered() == telvo::data::center::group) L.groupCentered.push_back(v->name);
    }
    return L;
}

// The indent goes before the label, while cont goes between the lines of a long name list and so
// must carry its own line break and blanks.
void printPredictorLists(FILE* f, const predictor_lists& L, const std::string& indent, const std::string& cont) {
    // Each label is 23 characters wide. With the indent of 4 used by modelInformation the names
    // start after 27 characters, with the indent of 2 used by printInfo after 25; these are the
    // two widths printInfo builds cont from, so a label of another width needs a change there too.
    const std::pair<const char*, const std::vector<std::string>*> rows[] = {
        {"Fixed variables:       ", &L.fixed},         {"Complete continuous:   ", &L.complete[0]},
        {"Complete ordinal:      ", &L.complete[1]},   {"Complete nominal:      ", &L.complete[2]},
        {"Incomplete continuous: ", &L.incomplete[0]}, {"Incomplete ordinal:    ", &L.incomplete[1]},
        {"Incomplete nominal:    ", &L.incomplete[2]},
    };
    for (const auto& r : rows)
        if (!r.second->empty())
            std::fprintf(f, "%s%s%s\n", indent.c_str(), r.first, nameList(*r.second, cont).c_str());
}

// Tests the same seven lists that printPredictorLists prints, so the PREDICTORS heading never
// stands without a row. A list added there has to be added here as well; the centring lists have
// headings of their own.
bool anyList(const predictor_lists& L) {
    if (!L.fixed.empty()) return true;
    for (int k = 0; k < 3; ++k)
        if (!L.complete[k].empty() || !L.incomplete[k].empty()) return true;
    return false;
}

void dataInformation(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                     const telvo::ModelList& models, const std::string& cont) {
    std::fputs("\nDATA INFORMATION:\n\n", f);
    // Summed over all time variables, so that the total is printed once, after the sample size.
    std::uint64_t addedOccasions = 0;
    for (const auto& v : variables.subset(type::time)) {
        std::fprintf(f, "  Time identifier:          %s\n", v->name.c_str());
        addedOccasions += v->addedOccasions;
    }
    const auto ids = variables.id();
    // Identifiers are labelled from level 2 up: ids[0] is Level-2 and ids[1] is Level-3.
    for (std::size_t k = 0; k < ids.size(); ++k)
        std::fprintf(f, "  Level-%i identifier:       %s\n", static_cast<int>(k + 2), ids[k]->name.c_str());
    std::fprintf(f, "  Sample Size:              %llu\n", static_cast<unsigned long long>(sampler.sampleSize));
    // The sample size counts them: they are the rows of the series without data.
    if (addedOccasions > 0)
        std::fprintf(f, "  Occasions added:          %llu\n", static_cast<unsigned long long>(addedOccasions));
    // nClusters starts at level 2, so level 3 reads entry 1. The loop starts at 2, which keeps k -
    // 2 from wrapping, and a level without an entry prints 0.
    for (std::uint32_t k = 2; k <= sampler.nLevels; ++k) {
        const std::uint64_t clusters = k - 2 < sampler.nClusters.size() ? sampler.nClusters[k - 2] : 0;
        std::fprintf(f, "  Level-%i Clusters:         %i\n", static_cast<int>(k), static_cast<int>(clusters));
    }
    // The heading waits for the first nominal variable that is in use, so it does not appear when
    // there is none.
    bool first = true;
    for (const auto& v : variables.subset(type::nominal)) {
        if (v->usage() == usage::none) continue;
        if (first) std::fputs("  Nominal Dummy Codes:\n\n", f);
        first = false;
        std::fprintf(f, "       %18s =%s\n", v->name.c_str(), nameList(v->names(), cont).c_str());
    }

    std::fputs("  Missing Data Info:\n\n", f);
    std::map<std::string, double> percentages;
    if (sampler.hasOutcomes) {
        // j counts the outcome names of all models in list order, which is how outcomeMissing is
        // indexed. It has to advance for skipped models too: if the first model is skipped and has
        // two names, the second model still starts at entry 2.
        std::size_t j = 0;
        for (const auto& m : models.models) {
            const int t = outcomeType(m);
            // One variance or missing term rules out the whole model, as does an outcome type
            // other than 0, 1, 3 or 4. Its names then get no percentage from this loop.
            const bool skip = hasTerm(m, telvo::model::variance) || hasTerm(m, telvo::model::missing) ||
                              !(t == 0 || t == 1 || t == 3 || t == 4);
            for (const auto& name : m.names()) {
                if (!skip && j < sampler.outcomeMissing.size()) percentages[name] = sampler.outcomeMissing[j];
                ++j;
            }
        }
    }
    const auto P = predictorVariables(variables);
    // This runs after the outcomes, so for a name found in both places the covariate's percentage
    // replaces the outcome's.
    for (std::size_t i = 0; i < sampler.predictors.size() && i < P.size(); ++i)
        if (P[i]->usage() == usage::covariate) percentages[P[i]->name] = sampler.predictors[i].missingPercent;
    if (sampler.missingPatterns) {
        // The pattern table gets its row order from modelvars(), while the percentages are keyed
        // by name, so the two need not be built in the same order.
        std::vector<std::string> rowNames;
        for (const auto& v : variables.modelvars()) rowNames.push_back(v->name);
        sampler.missingPatterns->print(f, rowNames, percentages);
    }
}

void modelInformation(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                      const telvo::ModelList& models, const predictor_lists& L, const std::string& cont) {
    std::fputs("\n\nMODEL INFORMATION:\n\n", f);
    std::fputs("  NUMBER OF PARAMETERS\n", f);
    std::fprintf(f, "    Outcome Models:         %i\n", static_cast<int>(sampler.outcomeEstimated));
    // The row for generated parameters is left out at zero; the other two counts are printed even
    // when they are 0.
    if (sampler.outcomeComputations != 0)
        std::fprintf(f, "    Generated Parameters:   %i\n", static_cast<int>(sampler.outcomeComputations));
    std::fprintf(f, "    Predictor Models:       %i\n", static_cast<int>(sampler.predictorEstimated()));
    std::fputs("\n", f);

    const auto ids = variables.id();
    if (sampler.hasWeights) {
        std::fputs("  SAMPLING WEIGHTS\n", f);
        for (const auto& w : variables.weights()) {
            // Variables count levels from 0 at the top; the lowest level is 1 here.
            const int level = static_cast<int>(ids.size()) - static_cast<int>(w->level) + 1;
            // With two identifiers, a weight at variable level 2 prints as Level-1 and one at
            // variable level 0 as Level-3.
            std::fprintf(f, "    Level-%i:                %s\n", level, w->name.c_str());
        }
        std::fputs("\n", f);
    }

    if (anyList(L)) {
        std::fputs("  PREDICTORS\n", f);
        printPredictorLists(f, L, "    ", cont);
        std::fputs("\n", f);
    }

    std::vector<variable_ptr> factors;
    // Latent variables with no usage are dropped here, so the FACTORS heading depends on the ones
    // in use.
    for (const auto& v : variables.subset(type::latent))
        if (v->usage() != usage::none) factors.push_back(v);
    if (!factors.empty()) {
        std::fputs("  FACTORS\n", f);
        auto atLevel = [&](std::uint32_t level) {
            std::vector<std::string> names;
            for (const auto& v : factors)
                if (v->level == level) names.push_back(v->name);
            return names;
        };
        // Variable levels count from 0 at the top, so the number of identifiers is itself the
        // number of the lowest level: with two identifiers the clusters have levels 0 and 1, and
        // the rows have level 2.
        const auto lowest = atLevel(static_cast<std::uint32_t>(ids.size()));
        if (!lowest.empty()) std::fprintf(f, "    Level-1:               %s\n", nameList(lowest, cont).c_str());
        // The label comes from the position in ids, but the match uses the level stored in the
        // identifier, because the two count in opposite directions.
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const auto names = atLevel(ids[k]->level);
            if (!names.empty())
                std::fprintf(f, "    Level-%i:               %s\n", static_cast<int>(k + 2),
                             nameList(names, cont).c_str());
        }
        std::fputs("\n", f);
    }

    // The heading depends on the same two lists as the rows, so that it is not printed alone.
    if (!L.grandCentered.empty() || !L.groupCentered.empty()) {
        std::fputs("  CENTERED PREDICTORS\n", f);
        if (!L.grandCentered.empty())
            std::fprintf(f, "    Grand Mean Centered:   %s\n", nameList(L.grandCentered, cont).c_str());
        if (!L.groupCentered.empty())
            std::fprintf(f, "    Group Mean Centered:   %s\n", nameList(L.groupCentered, cont).c_str());
        std::fputs("\n", f);
    }

    if (!L.meansGrand.empty() || !L.meansGroup.empty() || !L.meansUncentered.empty()) {
        std::fputs("  LATENT CLUSTER MEANS\n", f);
        if (!L.meansGrand.empty())
            std::fprintf(f, "    Grand Mean Centered:   %s\n", nameList(L.meansGrand, cont).c_str());
        if (!L.meansGroup.empty())
            std::fprintf(f, "    Group Mean Centered:   %s\n", nameList(L.meansGroup, cont).c_str());
        if (!L.meansUncentered.empty())
            std::fprintf(f, "    Uncentered:            %s\n", nameList(L.meansUncentered, cont).c_str());
        std::fputs("\n", f);
    }

    const auto effects = variables.subset(type::random_effect);
    if (!effects.empty()) {
        std::fputs("  NAMED RANDOM EFFECTS\n", f);
        int n = 1;
        for (const auto& r : telvo::data::random::convert(effects)) printNumbered(f, n++, r->statement.fullline());
        std::fputs("\n", f);
    }

    // An empty result drops the whole section, heading included.
    const auto defined = models.definitions(65, commandBreak);
    if (!defined.empty()) {
        std::fputs("  DEFINED VARIABLES\n", f);
        int n = 1;
        for (const auto& d : defined) printNumbered(f, n++, d);
        std::fputs("\n", f);
    }

    std::fputs("  MODELS\n", f);
    // Starting from the model block means that models which open the list in that block get no
    // heading. A heading is printed when the block name changes between neighbours, so a block
    // that comes back later is announced again.
    std::string block = telvo::block::predef::model;
    // These point into models.models, which is not changed while they are in use.
    std::vector<const telvo::Model*> priors, generated;
    // n advances for printed models only. Priors and generated parameters are set aside without
    // leaving a gap, and their own sections count from 1 again.
    int n = 1;
    for (const auto& m : models.models) {
        if (m.blockName != block) {
            block = m.blockName;
            if (block != telvo::block::predef::parameter && block != telvo::block::predef::computation &&
                block != telvo::block::predef::none)
                std::fprintf(f, "\n   %s:\n", block.c_str());
        }
        const int kind = m.kind();
        // A model of kind 8 is shown through correlationParse, which also takes the variable list,
        // instead of by its command.
        if (kind == 8)
            printNumbered(f, n++, telvo::sem::correlationParse(m, variables));
        else if (kind == 10)
            priors.push_back(&m);
        else if (kind == 11)
            generated.push_back(&m);
        else
            printNumbered(f, n++, m.command(65, commandBreak));
    }
    std::fputs("\n", f);
    if (!priors.empty()) {
        std::fputs("  PRIORS SPECIFIED\n", f);
        int k = 1;
        for (const auto* m : priors) printNumbered(f, k++, m->command(65, commandBreak));
        std::fputs("\n", f);
    }
    if (!generated.empty()) {
        std::fputs("  GENERATED PARAMETERS\n", f);
        int k = 1;
        for (const auto* m : generated) printNumbered(f, k++, m->command(65, commandBreak));
        std::fputs("\n", f);
    }
}

// A variable whose component at a level was dropped (it does not vary between
// the clusters there) has no part at that level. That matters to the user in
// two cases. Where a model asked for its latent cluster mean (x.mean), that
// mean is not estimated there. Where the variable is an incomplete covariate,
// its imputation model has no cluster part there, so its missing values are
// imputed without differences between those clusters. For a complete
// covariate without a cluster mean nothing is lost and nothing is said. A
// latent mean counts where a model term names it at that level (x.mean names
// those of every level); the means of other levels lose nothing there.
bool meanNamedAt(const telvo::data::variable& v, const std::string& identifier, const telvo::ModelList& models) {
    // getMeanNames is compared in bracketed form: an identifier named school is looked up as
    // "[school]".
    const std::string wanted = "[" + identifier + "]";
    for (const telvo::Model& m : models.models)
        for (const telvo::model::anyVariable& t : m.subset(telvo::model::mean, false)) {
            if (!t.variable || t.variable->name != v.name) continue;
            // A mean term without a modifier applies to every level, so the identifier need not be
            // compared.
            if (t.modifier.empty()) return true;
            for (const std::string& name : v.getMeanNames(t.modifier))
                if (name == wanted) return true;
        }
    return false;
}

void exclusionWarning(const sampler_view& sampler, const telvo::VariableList& variables,
                      const telvo::ModelList& models) {
    // owners, N and incomplete run in parallel with one entry per component name. A nominal
    // variable with three names fills three entries that share one owner. The positions in
    // levelPositions index this flattened list, so the three must always grow together.
    std::vector<std::shared_ptr<telvo::data::variable>> owners;
    std::vector<std::string> N;
    // Whether each name's variable has missing values: predictor model i
    // belongs to the i-th variable that is not fixed; fixed ones are complete.
    std::vector<bool> incomplete;
    // Counts the variables that are not fixed. Advancing it for a fixed one would shift the
    // missing flags of all later variables.
    std::size_t predictor = 0;
    for (const auto& v : variables.covarAndOutMeans()) {
        bool missing = false;
        if (!v->fixed()) {
            // A variable beyond the end of predictors counts as complete.
            missing = predictor < sampler.predictors.size() && sampler.predictors[predictor].isMissing;
            ++predictor;
        }
        for (const std::string& name : v->names()) {
            owners.push_back(v);
            N.push_back(name);
            incomplete.push_back(missing);
        }
    }
    std::string means, imputed;
    // The dummy codes of a nominal variable keep or lose a level together:
    // the variable is listed once, by its own name.
    const telvo::data::variable* lastOwner = nullptr;
    // Index 0 is level 2, hence the l + 2 in the printed text.
    for (std::size_t l = 0; l < sampler.levelPositions.size(); ++l) {
        const auto& positions = sampler.levelPositions[l];
        // Stands in for a level without flags. Every k then lies past its end, so that level
        // reports nothing.
        const std::vector<std::int32_t> none;
        const auto& flags = l < sampler.levelIncluded.size() ? sampler.levelIncluded[l] : none;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            // Only an explicit 0 marks a dropped component; a missing flag counts as included.
            if (k >= flags.size() || flags[k] != 0) continue;
            const std::uint32_t q = positions[k];
            if (q >= owners.size()) continue;
            const std::string level = std::to_string(l + 2);
            const bool nominal = owners[q]->kind == telvo::data::type::nominal;
            // Compares with the component reported just before, which is enough because the names
            // of one variable lie next to each other in owners.
            if (nominal && owners[q].get() == lastOwner) continue;
            lastOwner = owners[q].get();
            const std::string& name = nominal ? owners[q]->name : N[q];
            const auto& v = *owners[q];
            // Entry 0 of the variable's identifiers belongs to level index above, not to index 0.
            // With above = 1, the component at l = 1 uses identifiers[0].
            const std::size_t above = static_cast<std::size_t>(q < sampler.levels.size() ? sampler.levels[q] : 0);
            // The order of the tests matters: l >= above keeps the unsigned difference from
            // wrapping, and the size test comes before identifiers is indexed.
            const bool meanHere = !v.means.empty() && l >= above && l - above < v.identifiers.size() &&
                                  meanNamedAt(v, v.identifiers[l - above]->name, models);
            // The cluster mean takes precedence: an incomplete variable whose mean is named at
            // this level appears in the first warning and not in the second.
            if (meanHere)
                means += "           \"" + name + ".mean\" at level " + level + ".\n";
            else if (incomplete[q])
                imputed += "           \"" + name + "\" at level " + level + ".\n";
        }
        // Without this reset, a nominal variable reported last at one level would be passed over
        // if it came first at the next.
        lastOwner = nullptr;
    }
    // Each warning: its heading, the listed components, a blank line and what it means.
    const auto queue = [](const char* heading, const std::string& list, const char* meaning) {
        // An empty list queues no warning, so a heading is never shown without a variable under
        // it.
        if (!list.empty()) telvo::warning::buffer.push_back(heading + list + "\n" + meaning);
    };
    queue("WARNING: The latent cluster means of the following variables are not estimated\n"
          "         at the listed level: the variables do not vary between its clusters.\n\n",
          means,
          "         Their .mean terms carry no difference between the clusters there, so\n"
          "         the model cannot tell them from its intercept: leave them out of MODEL.");
    queue("WARNING: The imputation models of the following incomplete variables have no\n"
          "         part at the listed level: the variables do not vary between its clusters.\n\n",
          imputed,
          "         Their missing values are imputed without differences between the\n"
          "         clusters there.");
}

}  // namespace

// The warnings come last and do not go to f, so whoever prints the warning buffer decides where
// they appear.
void printInfo(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
               const telvo::ModelList& models) {
    // Continued name lists line up under the first name after the label.
    const std::string cont = std::string("\n") + std::string(sampler.hasOutcomes ? 27 : 25, ' ');
    dataInformation(f, sampler, variables, models, cont);
    const predictor_lists L = buildLists(sampler, variables);
    if (sampler.hasOutcomes) {
        modelInformation(f, sampler, variables, models, L, cont);
    } else {
        std::fputs("\n\nVARIABLES IN IMPUTATION MODEL:\n\n", f);
        printPredictorLists(f, L, "  ", cont);
        std::fputs("\n  NUMBER OF PARAMETERS\n", f);
        std::fprintf(f, "    Imputation Models:      %i\n", static_cast<int>(sampler.predictorEstimated()));
    }
    exclusionWarning(sampler, variables, models);
}

void printGroupInfo(FILE* f, const std::vector<chain_entry>& chains, const telvo::VariableList& variables,
                    const telvo::ModelList& models) {
    // Must come before front(), which is undefined on an empty vector.
    if (chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    // The first entry's sampler is dereferenced without a test, so it has to be set by then.
    printInfo(f, *chains.front().sampler, variables, models);
}

// One column setting may expand to several headers, so the list can be longer than descr_cols; its
// order sets the order of the headers.
std::vector<std::string> descr_names() {
    std::vector<std::string> names;
    for (const auto& c : telvo::sem::Mcmc::descr_cols)
        for (const auto& h : telvo::Summary::column_strs(c)) names.push_back(h);
    return names;
}

// printDescriptives passes these names together with the matrix of values, so their number and
// order have to agree with its rows. Models come first in list order, then the covariates.
std::vector<std::string> descriptiveNames(const telvo::VariableList& variables, const telvo::ModelList& models) {
    std::vector<std::string> rows;
    for (const auto& m : models.models) {
        // The first variance or missing term settles the whole model: variance gives no rows, and
        // missing gives one row per outcome whatever the type.
        bool decided = false;
        for (const auto& o : m.outcomes) {
            if (o.termType == telvo::model::variance) {
                decided = true;
                break;
            }
            if (o.termType == telvo::model::missing) {
                for (const auto& t : m.outcomes) rows.push_back(t.nameNoModifier());
                decided = true;
                break;
            }
        }
        if (decided) continue;
        const int t = outcomeType(m);
        // Type 4 takes its rows from the names of the first outcome's variable, so three names
        // give three rows. The variable cannot be null here, because outcomeType returns -1 in
        // that case.
        if (t == 4) {
            for (const auto& d : m.outcomes.front().variable->names()) rows.push_back(d);
        } else if (t == 0 || t == 1 || t == 3 || t == 6 || t == 7) {
            for (const auto& o : m.outcomes) rows.push_back(o.nameNoModifier());
        }
    }
    const auto names = variables.variableNames();
    auto add = [&](bool fixed) {
        for (const auto& v : variables.covar()) {
            if (v->fixed() != fixed) continue;
            // One covariate may own several indices and so several rows. An index out of range
            // still adds an empty name, which keeps the later rows in place.
            for (const auto idx : v->getIndex()) rows.push_back(idx < names.size() ? names[idx] : std::string());
        }
    };
    // Two passes over the same covariates put the ones that are not fixed before the fixed ones.
    add(false);
    add(true);
    return rows;
}

void printDescriptives(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                       const arma::mat& values) {
    telvo::sem::printSummaryTable(f, "Variables", descriptiveNames(variables, models), descr_names(), values);
    std::fputs("\n\n", f);
}

}  // namespace telvo::sem::report
