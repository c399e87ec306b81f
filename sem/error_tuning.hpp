#pragma once
// The failure of the acceptance check after burn-in: some Metropolis step
// accepted its proposals far too often or too rarely. The run driver prints
// its own header lines and then this exception's text, which lists the
// acceptance-rate diagnostics of the failing steps.

#include <string>
#include <vector>

#include "app/error.hpp"
#include "sem/tune_results.hpp"

namespace telvo::sem {

class error_tuning : public telvo::error {
public:
    error_tuning() = default;
    explicit error_tuning(std::string diagnostics) : message(std::move(diagnostics)) {}
    ~error_tuning() override = default;
    const char* what() const noexcept override { return message.c_str(); }

    // Rebuilds the message from the failing records: one line
    // "  [n] = <record>" per record, numbered from 1.
    void updateMessage();
    // Adds under the diagnostic lines, for each failing record in order,
    // where the acceptance table shows it (empty texts add nothing).
    void nameSteps(const std::vector<std::string>& steps);
    // Adds, for each failing record in order that drifted after its last
    // tuning (tune_obj::drifted), that a longer burn-in does not help it,
    // followed by advice[i] where it is not empty (what can help; lines
    // that begin with two blanks).
    void explainDrift(const std::vector<std::string>& advice);

    // The failing records, in the order the check met them.
    std::vector<tune_obj> failed;
    // The acceptance-rate diagnostic lines of the failing steps.
    std::string message;
};

}  // namespace telvo::sem
