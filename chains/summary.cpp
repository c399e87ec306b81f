#include "chains/summary.hpp"

#include <utility>

#include <boost/algorithm/string/predicate.hpp>

#include "app/error.hpp"

namespace telvo {

std::vector<Summary::column> Summary::cols;
std::uint64_t Summary::interval = 100;
bool Summary::useRhat = true;
bool Summary::splitChain = true;
bool Summary::supress_print = true;

std::vector<Summary::column> Summary::default_cols() {
    return {estimate, sd, interval95, wald, pvalue, n_eff};
}

void Summary::add_column(const std::string& word) {
    // Presets replace the whole list; single keywords append, duplicates included.
    static const std::vector<std::pair<const char*, std::vector<column>>> presets = {
        {"default", {estimate, sd, interval95, wald, pvalue, n_eff}},
        {"default_mean", {mean, sd, interval95, rhat, n_eff, ess_bulk, ess_tail}},
        {"default_median", {median, mad_sd, interval95, rhat, n_eff, ess_bulk, ess_tail}},
        {"default_testing", {median, sd, interval95, pvalue, rhat, n_eff, ess_bulk, ess_tail}},
    };
    static const std::vector<std::pair<const char*, column>> keywords = {
        {"estimate", estimate}, {"est", estimate},
        {"mean", mean},
        {"median", median},
        {"madsd", mad_sd}, {"mad_sd", mad_sd}, {"mad", mad_sd},
        {"stddev", sd}, {"sd", sd},
        {"variance", variance}, {"var", variance},
        {"q99", interval99}, {"quant99", interval99},
        {"q95", interval95}, {"quant95", interval95},
        {"q50", interval50}, {"quant50", interval50},
        {"quantiles", quartiles}, {"quantile", quartiles}, {"quant", quartiles},
        {"psr", psr}, {"psrf", psr},
        {"n_eff", n_eff}, {"ess", n_eff}, {"neff", n_eff},
        {"mcmcse", mcmc_se}, {"mcmc_se", mcmc_se},
        {"wald", wald}, {"chisq", wald}, {"waldstat", wald},
        {"pvalue", pvalue}, {"p-value", pvalue},
        {"hpd99", hpd99}, {"hpd95", hpd95}, {"hpd50", hpd50},
        {"min", min}, {"max", max},
        {"rhat", rhat}, {"rhat_rank", rhat},
        {"ess_bulk", ess_bulk}, {"essbulk", ess_bulk},
        {"ess_tail", ess_tail}, {"esstail", ess_tail},
    };

    if (word.empty() || boost::iequals(word, "OUTPUT:")) return;
    for (const auto& [name, list] : presets) {
        if (boost::iequals(word, name)) {
            cols = list;
            return;
        }
    }
    for (const auto& [name, kind] : keywords) {
        if (boost::iequals(word, name)) {
            cols.push_back(kind);
            return;
        }
    }
    throw error("ERROR: Unrecognized OUTPUT option: '" + word + "'");
}

std::vector<std::string> Summary::column_strs(const column& kind) {
    switch (kind) {
        case mean: return {"Mean"};
        case median: return {"Median"};
        case sd: return {"StdDev"};
        case variance: return {"VAR"};
        case mad_sd: return {"MAD SD"};
        case quartiles: return {"25%", "50%", "75%"};
        case interval99: return {"0.5%", "99.5%"};
        case interval95: return {"2.5%", "97.5%"};
        case interval50: return {"25%", "75%"};
        case hpd99: return {"HPD0.5%", "HPD99.5%"};
        case hpd95: return {"HPD2.5%", "HPD97.5%"};
        case hpd50: return {"HPD25%", "HPD75%"};
        case psr: return {"PSR"};
        case n_eff: return {"N_Eff"};
        case mcmc_se: return {"MCMC_SE"};
        case wald: return {"ChiSq"};
        case pvalue: return {"PValue"};
        case estimate: return {"Estimate"};
        case min: return {"Min"};
        case max: return {"Max"};
        case rhat: return {"Rhat"};
        case ess_bulk: return {"ESS_Bulk"};
        case ess_tail: return {"ESS_Tail"};
    }
    throw error_debug("No name for column.");
}

bool Summary::supress(const std::string& header) {
    return supress_print && (header == "ChiSq" || header == "PValue");
}

}  // namespace telvo
