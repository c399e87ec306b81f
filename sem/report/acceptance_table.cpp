/*
 * Turns the acceptance records of the sampler chains into report text and finds the names that
 * belong to failed records. Names and record lists are built separately, by listRowNames() and
 * lists(), and paired by position, so both must visit the outcome lists and then the predictor
 * lists in the same order. printTune() picks the layout: full tables for each chain, filtered
 * tables with warnings when a chain is out of band, or the first chain alone. The two lookup
 * functions get failed records without their position, so they search the chains by comparing
 * counters.
 */
#include "sem/report/acceptance_table.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "sem/report/predictor_names.hpp"

namespace telvo::sem::report {

namespace {

// Widest row label; a longer block label keeps its head and ends in "...)".
constexpr std::size_t labelWidth = 25;

// The records print to a C++ stream while the report is a C FILE, so the rows are gathered in a
// string first.
void printRows(FILE* f, const telvo::sem::tune_results& list, const std::vector<std::string>& names, bool all) {
    std::ostringstream rows;
    list.print(rows, names, all);
    std::fputs(rows.str().c_str(), f);
}


}  // namespace

std::string blockLabel(const std::string& name) {
    std::string label = "CovMat(" + name + ")";
    // The fixed text takes 8 characters, so a name of up to 17 fits whole. From 18 on, the label
    // keeps the first 14 characters of the name and comes out at exactly 25; longer names that
    // share those 14 get the same label.
    if (label.size() > labelWidth) label = label.substr(0, 21) + "...)";
    return label;
}

namespace {

// The row names of every list of a sampler, as its table prints them: one
// name per record where the list's model gives one per record, else the
// model's names joined by blanks on every row. An empty list of names marks
// a list the table leaves out.
std::vector<std::vector<std::string>> listRowNames(const sampler_view& sampler, const telvo::VariableList& variables,
                                                   const telvo::ModelList& models) {
    std::vector<std::vector<std::string>> out;
    // Yields exactly one name per record, which lets callers index names[i][k] without a check.
    // Names "a" and "b" for three records become "a b" three times. A list without records gets no
    // names, and so is left out as well.
    auto named = [&](const telvo::sem::tune_results& list, std::vector<std::string> names) {
        if (names.size() == list.results.size()) return names;
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) joined += (i == 0 ? "" : " ") + names[i];
        return std::vector<std::string>(list.results.size(), joined);
    };
    // The same test stands in lists(); if the two differed, the predictor names would shift
    // against their records.
    if (sampler.hasOutcomes) {
        const std::size_t N = models.models.size();
        for (std::size_t i = 0; i < sampler.acceptance.size(); ++i) {
            const auto& list = sampler.acceptance[i];
            // Lists up to N pair with the models by index; those beyond have no model and take
            // their name from their own label.
            if (i >= N) {
                out.push_back(named(list, {"Parameter: " + list.label}));
                continue;
            }
            const telvo::Model& m = models.models[i];
            switch (m.kind()) {
                case 9: out.push_back(named(list, {blockLabel(m.name())})); break;
                case 8: {
                    const auto p = m.parameters();
                    out.push_back(named(
                        list, {telvo::sem::correlationParse(p.empty() ? m.name() : p.front(), variables)}));
                    break;
                }
                // The empty entry holds the place of this list, so that later names still line up
                // with their records.
                case 11: out.emplace_back(); break;
                default: out.push_back(named(list, m.names()));
            }
        }
    }
    const auto V = predictorVariables(variables);
    // A predictor without a matching variable gets a blank name rather than no name, so its rows
    // are still printed.
    for (std::size_t i = 0; i < sampler.predictors.size(); ++i)
        out.push_back(named(sampler.predictors[i].tuning, {i < V.size() ? V[i]->name : std::string()}));
    return out;
}

// The lists of a sampler in table order: the outcome set's, then the
// predictor models'.
std::vector<const telvo::sem::tune_results*> lists(const sampler_view& sampler) {
    // The pointers refer into the sampler and hold only while its vectors are left unchanged.
    std::vector<const telvo::sem::tune_results*> out;
    if (sampler.hasOutcomes)
        for (const auto& list : sampler.acceptance) out.push_back(&list);
    for (const auto& p : sampler.predictors) out.push_back(&p.tuning);
    return out;
}

// The threshold random walk that runs beside a joint (Newton) threshold
// move: the walk's record follows the move's, whose rate has no target.
bool walkBesideMove(const telvo::sem::tune_results& list, std::size_t k) {
    // The test k > 0 comes first because the others read record k - 1. A target that is not finite
    // is what marks the joint move.
    return k > 0 && list.results[k].kind == 5 && std::isfinite(list.results[k].target) &&
           list.results[k - 1].kind == 5 && !std::isfinite(list.results[k - 1].target);
}

std::string rate(double r) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", r);
    return text;
}

}  // namespace

void printTuningInfo(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                     const telvo::ModelList& models, const bool& all) {
    // The extra heading depends on a flag shared by all tune_results. The first column is 25 wide,
    // like labelWidth, so a shortened block label does not push the others out of line.
    if (telvo::sem::tune_results::print_debug)
        std::fprintf(f, "    %-25s  %13s  %13s  %13s  %13s \n", "Variable", "Type", "Probability", "Target Value",
                     "Multiplier");
    else
        std::fprintf(f, "    %-25s  %13s  %13s  %13s \n", "Variable", "Type", "Probability", "Target Value");

    const auto names = listRowNames(sampler, variables, models);
    const auto all_lists = lists(sampler);
    for (std::size_t i = 0; i < all_lists.size(); ++i)
        if (!names[i].empty()) printRows(f, *all_lists[i], names[i], all);
}

// Returns one text per failed record, in the order given, and an empty text where no chain holds a
// match. The first match wins, so two records with identical counters are both described by the
// earlier one.
std::vector<std::string> tuningFailureNames(const std::vector<chain_entry>& chains,
                                            const std::vector<telvo::sem::tune_obj>& failed,
                                            const telvo::VariableList& variables, const telvo::ModelList& models) {
    // The comparison is exact, multiplier included, so it finds unaltered copies of a record; one
    // that has been tuned further no longer matches.
    auto same = [](const telvo::sem::tune_obj& a, const telvo::sem::tune_obj& b) {
        return a.kind == b.kind && a.tried == b.tried && a.accepted == b.accepted && a.multiplier == b.multiplier;
    };
    std::vector<std::string> out;
    for (const auto& record : failed) {
        std::string text;
        for (const auto& c : chains) {
            const auto names = listRowNames(*c.sampler, variables, models);
            const auto all_lists = lists(*c.sampler);
            for (std::size_t i = 0; i < all_lists.size() && text.empty(); ++i) {
                const auto& list = *all_lists[i];
                // Rows are counted over tried records alone. With tried counts 0, 50, 0, 60 and a
                // match on the last, shown and row both end at 2.
                std::size_t shown = 0, row = 0;
                for (std::size_t k = 0; k < list.results.size(); ++k) {
                    if (list.results[k].tried == 0) continue;
                    ++shown;
                    // Zero means not found yet, so the first match is kept while the loop runs on
                    // to complete the count in shown.
                    if (row == 0 && same(list.results[k], record)) row = shown;
                }
                // A match in a list without names is passed over and the search goes on.
                if (row == 0 || names[i].empty()) continue;
                // Turns the row number back into a record index. The && leaves untried records
                // uncounted, so row 2 of the counts 0, 50, 0, 60 leads to k = 3. The break is
                // always reached, since row never exceeds shown.
                std::size_t k = 0;
                for (std::size_t seen = 0; k < list.results.size(); ++k)
                    if (list.results[k].tried > 0 && ++seen == row) break;
                text = "chain " + std::to_string(c.number) + ", " + names[i][k] + " (" +
                       list.results[k].reportText() + ")";
                if (shown > 1) text += ", row " + std::to_string(row) + " of its " + std::to_string(shown) + " rows";
                if (walkBesideMove(list, k)) text += " (the threshold random walk beside the joint threshold move)";
            }
            if (!text.empty()) break;
        }
        out.push_back(text);
    }
    return out;
}

// Gives, for each failed record, the name of the predictor variable whose latent-mean step it is,
// or an empty string if it is some other step.
std::vector<std::string> latentMeanSteps(const std::vector<chain_entry>& chains,
                                         const std::vector<telvo::sem::tune_obj>& failed,
                                         const telvo::VariableList& variables) {
    const auto V = predictorVariables(variables);
    std::vector<std::string> out;
    for (const auto& record : failed) {
        std::string owner;
        for (const auto& c : chains) {
            const auto& predictors = c.sampler->predictors;
            // Stopping at the shorter of the two lists leaves out predictors that have no variable
            // to name.
            for (std::size_t i = 0; i < predictors.size() && i < V.size() && owner.empty(); ++i) {
                const auto& results = predictors[i].tuning.results;
                // Record 0 imputes, the last draws the grand means; those
                // between draw the latent means level by level.
                for (std::size_t k = 1; k + 1 < results.size(); ++k) {
                    const auto& r = results[k];
                    if (r.kind == record.kind && r.tried == record.tried && r.accepted == record.accepted &&
                        r.multiplier == record.multiplier)
                        owner = V[i]->name;
                }
            }
            if (!owner.empty()) break;
        }
        out.push_back(owner);
    }
    return out;
}

void printTune(FILE* f, const std::vector<chain_entry>& chains, const telvo::VariableList& variables,
               const telvo::ModelList& models, bool shortForm) {
    if (chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    // The first chain decides for the whole section, heading included.
    if (!chains.front().sampler->hasTuningInfo()) return;
    std::fputs("\nMETROPOLIS-HASTINGS ACCEPTANCE RATES:\n\n", f);

    if (!shortForm) {
        for (const auto& c : chains) {
            std::fprintf(f, "  Chain %i:\n\n", c.number);
            printTuningInfo(f, *c.sampler, variables, models, true);
            std::fputs("\n\n", f);
        }
        return;
    }

    // One chain out of band is enough to switch every chain to the filtered table.
    bool outOfBand = false;
    for (const auto& c : chains)
        if (c.sampler->tuneWarning()) {
            outOfBand = true;
            break;
        }

    if (outOfBand) {
        // A threshold walk that assists a serving joint move is named, with
        // why it did not stop the run.
        for (const auto& c : chains) {
            const auto names = listRowNames(*c.sampler, variables, models);
            const auto all_lists = lists(*c.sampler);
            for (std::size_t i = 0; i < all_lists.size(); ++i) {
                const auto& list = *all_lists[i];
                for (std::size_t k = 0; k < list.results.size(); ++k) {
                    const auto& walk = list.results[k];
                    // Passing walkBesideMove() guarantees k > 0, which the message relies on when
                    // it reads the joint move's rate from record k - 1.
                    if (!walk.assisting || !walk.fails() || !walkBesideMove(list, k) || names[i].empty()) continue;
                    telvo::warning::buffer.push_back(
                        "WARNING: In chain " + std::to_string(c.number) + ", the random-walk step for the thresholds of " +
                        names[i][k] + ", which runs\n         beside the joint threshold move, accepted " +
                        rate(walk.rate()) + " of its proposals (target\n         " + rate(walk.target) +
                        "). The joint move accepted " + rate(list.results[k - 1].rate()) +
                        " and moves the thresholds on its\n         own; the walk only assists it, so the run went "
                        "on. Both steps leave\n         the posterior in place, so the estimates hold; a "
                        "longer burn-in (BURN)\n         gives the walk more time to tune.");
                }
            }
        }
        // Added once per report, after the messages about single walks, however many chains are
        // affected.
        telvo::warning::buffer.push_back(
            "WARNING: One or more tuning parameters had a suboptimal acceptance probability.\n"
            "         This generally implies less efficient sampling of parameters.\n"
            "         Check the effective sample size (N_EFF) in estimates below.\n"
            "         See METROPOLIS-HASTINGS ACCEPTANCE RATES section for more information.");
        for (const auto& c : chains) {
            std::fprintf(f, "  Chain %i:\n", c.number);
            // Passing false asks for the filtered rows. The chain heading is printed regardless,
            // so a chain within its bands still appears.
            printTuningInfo(f, *c.sampler, variables, models, false);
            std::fputs("\n", f);
        }
        std::fputs("\n", f);
        std::fputs("  NOTE: Suppressing printing of tuning info that is within\n", f);
        // The printed margin is 0.10; the rows left out are those within the
        // failure margin of each record's band.
        std::fprintf(f, "        +/- %0.2f of the target acceptance probability.\n", 0.1);
        std::fputs("        Use keyword 'tuneinfo' in options to override.\n", f);
        std::fputs("\n", f);
        return;
    }

    // With each chain in band, the first one stands for the rest and is printed in full.
    std::fprintf(f, "  Chain %i:\n\n", chains.front().number);
    printTuningInfo(f, *chains.front().sampler, variables, models, true);
    if (chains.size() > 1) {
        std::fputs("\n", f);
        // The cast matches %lu on platforms where size_t is not an unsigned long. Four chains
        // report 3 as suppressed.
        std::fprintf(f, "  NOTE: Suppressing printing of %lu chains.\n",
                     static_cast<unsigned long>(chains.size() - 1));
        std::fputs("        Use keyword 'tuneinfo' in options to override.\n", f);
    }
    std::fputs("\n", f);
}

}  // namespace telvo::sem::report
