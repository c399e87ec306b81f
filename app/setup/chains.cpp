// The per-chain plans of a run (iteration and imputation shares, save
// callbacks, start jitter), the writer that the save callbacks call, and the
// columns that the averaged imputations summarise by mode and by median.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/median_imp_info.hpp"
#include "chains/chain_info.hpp"
#include "chains/random.hpp"
#include "data/random_effect.hpp"
#include "data/save_matrix.hpp"
#include "data/variable_list.hpp"

namespace {

// Chain k's share (from 1) of a total shared out over C chains, the first
// chains taking the remainder.
std::uint32_t share(std::uint32_t total, std::uint32_t chains, std::uint32_t k) {
    return total / chains + (k <= total % chains ? 1u : 0u);
}

}  // namespace

std::vector<chain_info> InputFile::chainInfo() {
    const std::uint32_t C = chains;
    const std::uint32_t I = iterations;
    const std::uint32_t N = nimps < 0 ? 0u : static_cast<std::uint32_t>(nimps);
    if (I < C) throw telvo::error("ERROR: More chains than iterations requested.");

    // A chain saves its imputations at evenly spaced iterations; with fewer
    // iterations than its share of NIMPS times THIN some would never be drawn.
    const std::uint64_t step = thin == UINT32_MAX || thin == 0 ? 1u : thin;
    if (N > 0 && static_cast<std::uint64_t>(N) * step <= UINT32_MAX) {
        const std::uint32_t needed = static_cast<std::uint32_t>(N * step);
        for (std::uint32_t k = 1; k <= C; ++k) {
            const std::uint32_t have = share(I, C, k);
            const std::uint32_t need = share(needed, C, k);
            if (have < need)
                throw telvo::error(
                    "ERROR: Too few iterations to draw every requested imputation.\n"
                    "       Chain " + std::to_string(k) + " runs " + std::to_string(have) +
                    " post-burn-in iterations but needs " + std::to_string(need) + "\n"
                    "       to save its " + std::to_string(share(N, C, k)) +
                    " imputations (NIMPS = " + std::to_string(N) + ", THIN = " +
                    std::to_string(step) + ").\n"
                    "       Increase ITERATIONS or lower NIMPS.");
        }
    } else if (N > 0) {
        throw telvo::error("ERROR: NIMPS times THIN exceeds the largest number of iterations.");
    }

    // Chain 1 starts undispersed; the others alternate in sign so that the
    // chains start on both sides of the start values.
    std::vector<double> jitter(C, 0.0);
    if (randomStarts) {
        if (!random) throw telvo::error("ERROR: Missing SEED command.");
        const arma::mat z = random->randn(static_cast<int>(C), 1);
        for (std::uint32_t i = 0; i < C; ++i) {
            jitter[i] = z(i) * startsDispersion;
            if (i % 2 == 1) jitter[i] = -jitter[i];
        }
        jitter[0] = 0.0;
    }

    const bool accumulate = isWrite("avgimp") || isWrite("meanimp") || isWrite("varimp");
    std::vector<chain_info> plans(C);
    for (std::uint32_t k = 1; k <= C; ++k) {
        chain_info& plan = plans[k - 1];
        plan.tune_interval = tuneCheck;
        plan.save_latent = saveLatent;
        plan.save_predicted = savePredicted;
        plan.save_residual = saveResidual;
        plan.accumulate_imputations = accumulate;
        plan.burn = burn;
        plan.iterations = share(I, C, k);
        plan.chain_number = static_cast<std::int32_t>(k);
        plan.start_jitter = jitter[k - 1];
        const std::uint32_t owned = N == 0 ? 0u : share(N, C, k);
        for (std::uint32_t j = 0; j < owned; ++j) {
            const std::int32_t number = static_cast<std::int32_t>(k + C * j);
            plan.imputation_numbers.push_back(number);
            InputFile* owner = this;
            plan.save_callbacks.emplace_back(
                [owner, number](const arma::mat& data) { owner->saveDataFunction(data, number); });
        }
    }
    return plans;
}

void InputFile::saveDataFunction(const arma::mat& data, const std::int32_t& n) {
    if (byGroup.empty()) {
        const auto separate = savePaths.find("separate");
        if (separate != savePaths.end() && !separate->second.empty()) {
            std::string path = separate->second;
            boost::algorithm::replace_all(path, "*", std::to_string(n));
            const std::string layout = telvo::delimeter(path);
            if (saveVariableNames)
                telvo::save_matrix(data, path, layout, imputationNames, missingText, missingValue,
                                   scientific);
            else
                telvo::save_matrix(data, path, layout, missingText, missingValue, scientific);
        }
        if (!isWrite("stacked0") && !isWrite("stacked")) return;
    }
    // The store is sized before the chains start; every chain owns its slots.
    if (n < 0 || static_cast<std::size_t>(n) >= imputations.size())
        throw telvo::error_debug("Imputation number outside the imputation store.");
    imputations[static_cast<std::size_t>(n)] = data;
}

telvo::NominalImpInfo InputFile::nominalImpInfo(const telvo::VariableList& variables) const {
    telvo::NominalImpInfo info;
    for (const auto& v : variables.subset(telvo::data::type::nominal)) {
        if (v->fixed()) continue;
        info.columns.push_back(v->columnIndex);
        info.categories.emplace_back(v->categories);
    }
    return info;
}

telvo::MedianImpInfo InputFile::medianImpInfo(const telvo::VariableList& variables) const {
    telvo::MedianImpInfo info;
    for (const auto kind : {telvo::data::type::ordinal, telvo::data::type::count})
        for (const auto& v : variables.subset(kind))
            if (!v->fixed()) info.columns.push_back(v->columnIndex);
    return info;
}
