#pragma once
// The Metropolis tuning record of one sampling step, its adaptation rule, and
// the snapshot lists through which the acceptance rates are checked after
// burn-in and reported.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <armadillo>

namespace telvo {
class Random;
}

namespace telvo::sem {

// One step's proposal scale and acceptance counts since its last update.
struct tune_obj {
    double multiplier = 1.0;
    std::uint32_t accepted = 0;
    std::uint32_t tried = 0;
    double hi = 0.55;
    double lo = 0.45;
    double target = 0.5;
    // What the step samples (report text); 1 marks a step that is never tuned.
    std::int32_t kind = 0;
    // A step that only assists another step that serves on its own (the
    // threshold random walk beside a Newton move that accepts): its rate is
    // reported, and warned about when out of band, but does not stop the run.
    bool assisting = false;
    // The rate that the last change of the multiplier was made from (NaN
    // before the first change).
    double tunedRate = std::numeric_limits<double>::quiet_NaN();

    // A step's record in the standard band (0.45 to 0.55 around the target
    // 0.5), with no tries yet.
    static tune_obj step(double multiplier, std::int32_t kind) {
        tune_obj t;
        t.multiplier = multiplier;
        t.kind = kind;
        return t;
    }

    // accepted / tried in doubles; NaN without tries.
    double rate() const;
    // True when the step has tries, a finite target and a rate at least the
    // band margin outside [lo, hi].
    bool fails() const;
    // Scales the multiplier towards the target rate and resets the counts
    // when it changed something.
    void tune();
    // True when the rate since the last change of the multiplier lies beyond
    // the rate that change was made from, on the side away from the target:
    // the step was narrowed and accepts still less, or widened and accepts
    // still more. A random walk accepts more the narrower it steps, so its
    // target distribution moved in the meantime: the chain was drifting.
    bool drifted() const;
    // "kind text, rate, multiplier", as the tuning-failure message lists it.
    std::string str() const;
    // The kind text of a report row ("latent imp" for the latent kinds).
    std::string reportText() const;

    // The margin around the acceptance band beyond which a rate fails: one
    // unit in the last place above the double nearest 0.15.
    static const double margin;
};

// One Metropolis step over independent rows: row j of proposal replaces row j
// of current when log u_j <= logRatio(j), with one uniform draw per row in row
// order; the tries and acceptances are counted in record. O(rows · columns).
void acceptRows(arma::mat& current, const arma::mat& proposal, const arma::vec& logRatio,
                telvo::Random& rng, tune_obj& record);

class tune_results {
public:
    tune_results() = default;
    tune_results(std::initializer_list<tune_obj> records);
    tune_results(std::string name, std::vector<tune_obj> records);
    ~tune_results() = default;

    // Throws error_tuning listing every failing record that does not assist
    // another step, in order.
    void check() const;
    // Report rows of the records with tries (all of them when `all` is set,
    // otherwise only the failing ones), every row named `name`.
    void print(std::ostream& out, const std::string& name, bool all) const;
    // The same with one name per record when the list has exactly that many,
    // and otherwise all names joined by blanks on every row.
    void print(std::ostream& out, const std::vector<std::string>& names, bool all) const;

    std::vector<tune_obj> results;
    std::string label;

    // Adds the multiplier column to the report rows (DEBUG print_debug).
    static bool print_debug;

private:
    void printRows(std::ostream& out, const std::vector<std::string>& rowNames, bool all) const;
};

}  // namespace telvo::sem
