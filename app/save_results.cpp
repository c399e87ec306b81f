// The writers of the posterior results: the estimates table, the draws of the
// parameters, burn-in and conditional effects, the residual correlations, the
// likelihood matrix and the Wald tests.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "chains/summary.hpp"
#include "data/save_matrix.hpp"
#include "model/model_list.hpp"
#include "sem/report/dic.hpp"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Tables and draws have no MISSING code: a missing value is written as "nan".
void saveNumbers(const arma::mat& m, const std::string& path,
                 const std::vector<std::string>& names, bool scientific) {
    telvo::save_matrix(m, path, telvo::delimeter(path), names, "", NaN, scientific);
}

// Burn-in and post-burn-in draws go to one file per chain when their path
// holds a "*", which the chain number replaces.
bool perChain(const std::string& key, const std::string& path) {
    return (key == "burn" || key == "iterations") && path.find('*') != std::string::npos;
}

// A summary without draws (no burn-in, no residual correlations) has nothing
// to write; warnEmptySaves has said so in the warning section.
bool nothingToSave(const telvo::Summary& summary) {
    if (summary.draws.empty() || summary.draws.front().n_rows == 0) return true;
    for (const auto& d : summary.draws)
        if (d.n_cols > 0) return false;
    return true;
}

}  // namespace

void InputFile::warnEmptySaves(const save_contents& contents, const std::string& label) const {
    auto warn = [&](const std::string& key, const std::string& reason) {
        if (!isWrite(key)) return;
        const std::string path = label.empty() ? writePath(key) : writePath(label, key);
        telvo::warning::buffer.push_back("WARNING: Nothing to save for '" + key + "' in the SAVE command.\n" +
                                         "         " + reason + ".\n" + "         The file '" + path +
                                         "' is not written.");
    };
    if (contents.burnIterations == 0) warn("burn", "The run has no burn-in iterations");
    if (telvo::Summary::interval == 0 || contents.burnIterations / telvo::Summary::interval == 0)
        warn("psr", "The convergence comparisons need at least " + std::to_string(telvo::Summary::interval) +
                        " burn-in iterations");
    if (contents.correlations == 0) warn("correlations", "The models have no residual correlations");
    if (contents.accumulatedDataSets == 0) {
        warn("avgimp", "No completed data sets were accumulated");
        warn("meanimp", "No completed data sets were accumulated");
    }
    if (contents.accumulatedDataSets < 2)
        warn("varimp", "The variances need at least two post-burn-in iterations");
}

void InputFile::write(const telvo::Summary& summary, const std::string& key) const {
    if (!isWrite(key)) return;
    if (nothingToSave(summary)) return;
    const std::string path = writePath(key);
    if (key == "estimates") {
        saveNumbers(summary.summary(), path, summary.colNames(), scientific);
    } else if (key == "simple") {
        // One column per conditional effect, named by the effect.
        saveNumbers(summary.values().t(), path, summary.colNames(), scientific);
    } else if (perChain(key, path)) {
        for (std::size_t c = 0; c < summary.draws.size(); ++c) {
            std::string chainPath = path;
            boost::algorithm::replace_all(chainPath, "*", std::to_string(c + 1));
            saveNumbers(summary.draws[c].t(), chainPath, {}, scientific);
        }
    } else {
        saveNumbers(summary.values().t(), path, {}, scientific);
    }
}

void InputFile::write(const std::string& label, const telvo::Summary& summary,
                      const std::string& key) const {
    if (!isWrite(key)) return;
    if (nothingToSave(summary)) return;
    if (key == "estimates") {
        saveNumbers(summary.summary(), writePath(label, key), summary.colNames(), scientific);
    } else if (key == "burn" || key == "iterations") {
        for (std::size_t c = 0; c < summary.draws.size(); ++c)
            saveNumbers(summary.draws[c].t(), writePath(label + "_" + std::to_string(c + 1), key),
                        {}, scientific);
    } else {
        saveNumbers(summary.values().t(), writePath(label, key), {}, scientific);
    }
}

void InputFile::writeCorrs(const telvo::Summary& correlations,
                           const telvo::ModelList& models) const {
    if (!isWrite("correlations") || nothingToSave(correlations)) return;
    // The draws hold the correlations level by level from the observations
    // upwards: the models with the most levels above their outcome first.
    int highest = -1;
    for (const auto& m : models.models) highest = std::max(highest, m.levels);
    std::vector<std::string> names;
    for (int level = highest; level >= 0; --level)
        for (const auto& pair : models.rcorr_names(static_cast<unsigned>(level)))
            names.push_back("\"" + pair.first + ":" + pair.second + "\"");
    const std::string path = writePath("correlations");
    telvo::save_matrix(correlations.values().t(), path, telvo::delimeter(path), names,
                       missingText, missingValue, scientific);
}

void InputFile::writeLikelihoods(const telvo::sem::DIC& dic) const {
    if (!isWrite("likelihood")) return;
    static const std::vector<std::string> names = {
        "model_number",        "marginal_log_mean", "conditional_log_mean",
        "marginal_mean_ll",    "conditional_mean_ll", "marginal_var_ll",
        "conditional_var_ll"};
    const std::string path = writePath("likelihood");
    // Log-likelihood sums span many orders of magnitude: always exponent form.
    telvo::save_matrix(dic.likel_mat(), path, telvo::delimeter(path), names, missingText,
                       missingValue, true);
}

namespace {
const std::vector<std::string> waldNames = {"test_number", "df", "statistic", "probability"};
}

void InputFile::writeWaldTest(const arma::mat& results) const {
    if (isWrite("waldtest"))
        saveNumbers(results, writePath("waldtest"), waldNames, scientific);
}

void InputFile::writeWaldTest(const std::string& label, const arma::mat& results) const {
    if (isWrite("waldtest"))
        saveNumbers(results, writePath(label, "waldtest"), waldNames, scientific);
}
