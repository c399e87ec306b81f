/*
 * Holds the parts of a chain that do not depend on its sampler type: the draw stores, the error
 * for a non-finite draw, and the helpers for progress lines and the memory check. A store is sized
 * once and filled by one push per iteration, with its count of stored columns as the write
 * position. The error words its text from its members at each call of message, so describeData has
 * to run before message for its advice to appear. For a progress line, format makes the fixed part
 * and progressLine appends the time from timeText.
 */
#include "chains/chain.hpp"

#include <unistd.h>

#include <cstdio>

#include "app/application.hpp"

Estimates::Estimates(const arma::vec& init, std::uint32_t columns)
    : values(arma::zeros<arma::mat>(init.n_elem, columns)), initial(init) {}

Estimates::Estimates(arma::uword rows, std::uint32_t columns) : values(arma::zeros<arma::mat>(rows, columns)) {}

void Estimates::push(const arma::vec& v) {
    // Both tests precede the write: a store of 100 columns accepts pushes at stored 0 to 99, and
    // the next one throws with the store unchanged.
    if (v.n_elem != values.n_rows || stored >= values.n_cols) throw telvo::error_debug("Estimates don't match!");
    // A store of zero rows (no conditional effects, no correlations) only
    // counts its columns: a column of an empty matrix has no storage to bind.
    if (values.n_rows > 0) values.col(stored) = v;
    ++stored;
}

error_nonfinite::error_nonfinite(std::size_t parameter, std::uint32_t iteration, bool burnIn, std::int32_t chain)
    : telvo::error(""), parameter(parameter), iteration(iteration), burnIn(burnIn), chain(chain) {
    // The text is set here, not in the base initializer, because message reads members that are
    // initialized after the base. Parameter 0 reads as "#1".
    msg = message("#" + std::to_string(parameter + 1));
}

std::string error_nonfinite::message(const std::string& label, const std::string& starts) const {
    const std::string at = "ERROR: The draw of parameter " + label + " is not finite (NaN or infinite)\n       at " +
                           (burnIn ? "burn-in " : "") + "iteration " + std::to_string(iteration) + " of chain " +
                           std::to_string(chain);
    // A semicolon in starts counts as the separator between several values and only decides the
    // plural.
    if (!starts.empty())
        return at + ", which began from the start value" + (starts.find(';') == std::string::npos ? "" : "s") +
               "\n       " + starts + ".\n       Please change the start value to one on the scale of the data, " +
               "or leave it out.";
    return at + ". The data or the model hold values\n       too extreme to compute with: please check them" + advice;
}

void error_nonfinite::describeData(const std::vector<std::pair<std::string, double>>& largest) {
    // Below a thousandth in size a variable's values are very small; from a
    // million on they are very large.
    std::string small;
    std::size_t smallCount = 0;
    double smallest = 0.0;
    bool large = false;
    for (const auto& [name, value] : largest) {
        if (value >= 1e6) large = true;
        // The negated form also skips NaN, besides zeros and values from 0.001 up.
        if (!(value > 0.0 && value < 1e-3)) continue;
        small += (small.empty() ? "" : ", ") + name;
        // Keeps the largest of the small sizes, since the text says none is above it: 0.00002 and
        // 0.0004 print as 4.0e-04.
        smallest = std::max(smallest, value);
        ++smallCount;
    }
    // Without a small variable the default advice stays, whether or not a large one was found.
    if (smallCount == 0) return;
    char bound[32];
    std::snprintf(bound, sizeof bound, "%.1e", smallest);
    advice = std::string(large ? ", and rescale variables\n       with very large values." : ".") +
             "\n       The values of " + small + (smallCount == 1 ? " are" : " are all") +
             " very small (none above " + bound + " in size):\n       rescale " +
             (smallCount == 1 ? "it" : "them") + " to larger units if " + (smallCount == 1 ? "it is" : "they are") +
             " the cause.";
}

namespace chain_detail {

std::string timeText(std::time_t t) {
    // ctime_r writes 26 bytes at most: 24 characters, the line break and the
    // terminating zero.
    char buffer[64];
    // The bare line break still ends the progress line when the time cannot be formatted.
    if (ctime_r(&t, buffer) == nullptr) return "\n";
    const std::string text(buffer);
    return text.size() > 4 ? text.substr(4) : text;
}

void progressLine(std::time_t& stamp, const std::string& text) {
    stamp = std::time(nullptr);
    const std::string line = text + timeText(stamp);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    // The report stream may itself be standard output, where the line would then appear twice.
    if (Application::print_iterations && Application::fp != nullptr && Application::fp != stdout)
        std::fputs(line.c_str(), Application::fp);
}

double physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0.0;
    // Converting before multiplying keeps the product from overflowing a 32-bit long.
    return static_cast<double>(pages) * static_cast<double>(pageSize);
}

void requireMemory(double bytes, const std::string& counts) {
    const double memory = physicalMemory();
    // A platform that cannot tell its memory is not checked.
    if (memory <= 0.0 || bytes <= memory) return;
    char needed[64];
    // Divides by 2^30, so 17179869184 bytes print as 16.0.
    std::snprintf(needed, sizeof needed, "%.1f", bytes / 1073741824.0);
    throw telvo::error("ERROR: The counts of " + counts + " keep more draws than memory can hold:\n       their stores would need " +
                       needed + " GB, more than this machine has.\n       Please give smaller counts.");
}

std::string format(const char* fmt, int a) {
    char buffer[128];
    // Output beyond 127 characters is cut; fmt must take exactly one int.
    std::snprintf(buffer, sizeof buffer, fmt, a);
    return buffer;
}

std::string format(const char* fmt, int a, int b) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

}  // namespace chain_detail
