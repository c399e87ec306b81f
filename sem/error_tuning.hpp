#pragma once
// The failure of the acceptance check after burn-in: some Metropolis step
// accepted its proposals far too often or too rarely. The run driver prints
// its own header lines and then this exception's text, which lists the
// acceptance-rate diagnostics of the failing steps.

#include <string>

#include "app/error.hpp"

namespace telvo::sem {

class error_tuning : public telvo::error {
public:
    error_tuning() = default;
    explicit error_tuning(std::string diagnostics) : message(std::move(diagnostics)) {}
    ~error_tuning() override = default;
    const char* what() const noexcept override { return message.c_str(); }

    // The acceptance-rate diagnostic lines of the failing steps.
    std::string message;
};

}  // namespace telvo::sem
