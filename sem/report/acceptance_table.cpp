#include "sem/report/acceptance_table.hpp"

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

void printRows(FILE* f, const telvo::sem::tune_results& list, const std::vector<std::string>& names, bool all) {
    std::ostringstream rows;
    list.print(rows, names, all);
    std::fputs(rows.str().c_str(), f);
}

void printRows(FILE* f, const telvo::sem::tune_results& list, const std::string& name, bool all) {
    std::ostringstream rows;
    list.print(rows, name, all);
    std::fputs(rows.str().c_str(), f);
}

}  // namespace

std::string blockLabel(const std::string& name) {
    std::string label = "CovMat(" + name + ")";
    if (label.size() > labelWidth) label = label.substr(0, 21) + "...)";
    return label;
}

void printTuningInfo(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                     const telvo::ModelList& models, const bool& all) {
    if (telvo::sem::tune_results::print_debug)
        std::fprintf(f, "    %-25s  %13s  %13s  %13s  %13s \n", "Variable", "Type", "Probability", "Target Value",
                     "Multiplier");
    else
        std::fprintf(f, "    %-25s  %13s  %13s  %13s \n", "Variable", "Type", "Probability", "Target Value");

    if (sampler.hasOutcomes) {
        const std::size_t N = models.models.size();
        for (std::size_t i = 0; i < sampler.acceptance.size(); ++i) {
            const auto& list = sampler.acceptance[i];
            if (i >= N) {
                printRows(f, list, "Parameter: " + list.label, all);
                continue;
            }
            const telvo::Model& m = models.models[i];
            switch (m.kind()) {
                case 9: printRows(f, list, blockLabel(m.name()), all); break;
                case 8: {
                    const auto p = m.parameters();
                    printRows(f, list, telvo::sem::correlationParse(p.empty() ? m.name() : p.front(), variables),
                              all);
                    break;
                }
                case 11: break;
                default: printRows(f, list, m.names(), all);
            }
        }
    }

    const auto V = predictorVariables(variables);
    for (std::size_t i = 0; i < sampler.predictors.size(); ++i)
        printRows(f, sampler.predictors[i].tuning, i < V.size() ? V[i]->name : std::string(), all);
}

void printTune(FILE* f, const std::vector<chain_entry>& chains, const telvo::VariableList& variables,
               const telvo::ModelList& models, bool shortForm) {
    if (chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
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

    bool outOfBand = false;
    for (const auto& c : chains)
        if (c.sampler->tuneWarning()) {
            outOfBand = true;
            break;
        }

    if (outOfBand) {
        telvo::warning::buffer.push_back(
            "WARNING: One or more tuning parameters had a suboptimal acceptance probability.\n"
            "         This generally implies less efficient sampling of parameters.\n"
            "         Check the effective sample size (N_EFF) in estimates below.\n"
            "         See METROPOLIS-HASTINGS ACCEPTANCE RATES section for more information.");
        for (const auto& c : chains) {
            std::fprintf(f, "  Chain %i:\n", c.number);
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

    std::fprintf(f, "  Chain %i:\n\n", chains.front().number);
    printTuningInfo(f, *chains.front().sampler, variables, models, true);
    if (chains.size() > 1) {
        std::fputs("\n", f);
        std::fprintf(f, "  NOTE: Suppressing printing of %lu chains.\n",
                     static_cast<unsigned long>(chains.size() - 1));
        std::fputs("        Use keyword 'tuneinfo' in options to override.\n", f);
    }
    std::fputs("\n", f);
}

}  // namespace telvo::sem::report
