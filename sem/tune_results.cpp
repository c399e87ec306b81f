#include "sem/tune_results.hpp"

#include <cmath>
#include <cstdio>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/error_tuning.hpp"

namespace telvo::sem {

bool tune_results::print_debug = false;

// 0x3FC3333333333334, one unit in the last place above the double nearest
// 0.15: with the band 0.45 .. 0.55 a rate of 0.70 passes and 0.71 fails, and
// 0.45 minus the margin is the double nearest 0.3, so 0.30 fails and 0.31 passes.
const double tune_obj::margin = 0.15000000000000002;

namespace {

// printf-style formatting of one value into a string of any length.
template <typename T>
std::string format(const char* pattern, T value) {
    const int length = std::snprintf(nullptr, 0, pattern, value);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, value);
    return text;
}

std::string kindText(std::int32_t kind, bool report) {
    switch (kind) {
        case 0: return "imputation";
        case 1: return "logistic imp";
        case 2: return "imputation";
        case 3:
        case 4: return report ? "latent imp" : "latent";
        case 5: return "threshold";
        case 6: return "random effect";
        case 7: return "parameter";
        case 8: return "dispersion";
        default: return "";
    }
}

}  // namespace

double tune_obj::rate() const { return static_cast<double>(accepted) / static_cast<double>(tried); }

bool tune_obj::fails() const {
    if (tried == 0 || !std::isfinite(target)) return false;
    const double r = rate();
    return r >= hi + margin || r <= lo - margin;
}

void tune_obj::tune() {
    if (kind == 1) return;
    const double r = rate();
    // A rate above the target widens the proposal by a factor in (1, 2], one
    // below narrows it by a divisor in (1, 2]; both shrink to nothing as the
    // rate approaches the target. NaN (no tries) and an exact hit change nothing.
    if (r > target) {
        multiplier *= 2.0 - (1.0 - r) / (1.0 - target);
    } else if (r < target) {
        multiplier /= 2.0 - r / target;
    } else {
        return;
    }
    tunedRate = r;
    accepted = 0;
    tried = 0;
}

bool tune_obj::drifted() const {
    if (tried == 0 || !std::isfinite(tunedRate) || !std::isfinite(target)) return false;
    const double r = rate();
    return (tunedRate < target && r < tunedRate) || (tunedRate > target && r > tunedRate);
}

std::string tune_obj::str() const {
    return kindText(kind, false) + ", " + format("%f", rate()) + ", " + format("%f", multiplier);
}

std::string tune_obj::reportText() const { return kindText(kind, true); }

tune_results::tune_results(std::initializer_list<tune_obj> records) : results(records) {}

tune_results::tune_results(std::string name, std::vector<tune_obj> records)
    : results(std::move(records)), label(std::move(name)) {}

void tune_results::check() const {
    error_tuning failure;
    for (const tune_obj& record : results) {
        // A step that assists a serving step leaves the chain moving without it.
        if (!record.fails() || record.assisting) continue;
        failure.failed.push_back(record);
        failure.updateMessage();
    }
    if (!failure.failed.empty()) throw failure;
}

void tune_results::print(std::ostream& out, const std::string& name, bool all) const {
    printRows(out, std::vector<std::string>(results.size(), name), all);
}

void tune_results::print(std::ostream& out, const std::vector<std::string>& names, bool all) const {
    if (names.size() == results.size()) {
        printRows(out, names, all);
        return;
    }
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) joined += (i == 0 ? "" : " ") + names[i];
    printRows(out, std::vector<std::string>(results.size(), joined), all);
}

void tune_results::printRows(std::ostream& out, const std::vector<std::string>& rowNames,
                             bool all) const {
    for (std::size_t i = 0; i < results.size(); ++i) {
        const tune_obj& record = results[i];
        if (record.tried == 0 || !(all || record.fails())) continue;
        out << format("    %-25s ", rowNames[i].c_str())
            << format(" %13s ", record.reportText().c_str()) << format(" %13.3f ", record.rate());
        // An untuned step (the logistic imputation's independence proposal)
        // has no target rate.
        if (std::isfinite(record.target))
            out << format(" %13.3f ", record.target);
        else
            out << format(" %13s ", "---");
        if (print_debug) out << format(" %13.3f ", record.multiplier);
        out << "\n";
    }
}

void error_tuning::updateMessage() {
    message.clear();
    for (std::size_t i = 0; i < failed.size(); ++i)
        message += "  [" + std::to_string(i + 1) + "] = " + failed[i].str() + "\n";
}

void error_tuning::nameSteps(const std::vector<std::string>& steps) {
    std::string lines;
    for (std::size_t i = 0; i < steps.size() && i < failed.size(); ++i)
        if (!steps[i].empty()) lines += "  [" + std::to_string(i + 1) + "] = " + steps[i] + "\n";
    if (!lines.empty()) message += "  The steps of these lines in the acceptance table:\n" + lines;
}

void error_tuning::explainDrift(const std::vector<std::string>& advice) {
    for (std::size_t i = 0; i < failed.size(); ++i) {
        const tune_obj& record = failed[i];
        if (!record.drifted()) continue;
        const bool narrowed = record.tunedRate < record.target;
        message += "  A longer burn-in does not help [" + std::to_string(i + 1) + "]: its rate was " +
                   format("%.3f", record.tunedRate) + " when its scale was\n  last tuned and is " +
                   format("%.3f", record.rate()) + " since, although that tuning " +
                   (narrowed ? "narrowed" : "widened") + " its steps:\n  the chain was still drifting "
                   "when the tuning ended.\n";
        if (i < advice.size() && !advice[i].empty()) message += advice[i] + "\n";
    }
}

void acceptRows(arma::mat& current, const arma::mat& proposal, const arma::vec& logRatio,
                telvo::Random& rng, tune_obj& record) {
    if (proposal.n_rows != current.n_rows || proposal.n_cols != current.n_cols || logRatio.n_elem != current.n_rows)
        throw telvo::error_debug("Metropolis rows: the proposal or its ratios do not match the current rows.");
    std::uint32_t accepted = 0;
    for (arma::uword j = 0; j < current.n_rows; ++j) {
        // Every row takes its uniform, in row order; log u <= 0 for u in
        // [0, 1), so a ratio of at least 0 accepts without the logarithm.
        const double u = rng.runif();
        if (logRatio(j) >= 0.0 || std::log(u) <= logRatio(j)) {
            for (arma::uword c = 0; c < current.n_cols; ++c) current.at(j, c) = proposal.at(j, c);
            ++accepted;
        }
    }
    record.accepted += accepted;
    record.tried += static_cast<std::uint32_t>(current.n_rows);
}

}  // namespace telvo::sem
