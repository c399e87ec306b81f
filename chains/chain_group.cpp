/*
 * Supplies what a chain group needs regardless of sampler type: the default thread count and the
 * lines framing the iteration history.
 */
#include "chains/chain_group.hpp"

#include <cerrno>
#include <cstring>

#include "app/application.hpp"

namespace chain_detail {

std::uint32_t defaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1u : static_cast<std::uint32_t>(n);
}

void printHistoryHeading() {
    const char* heading = "\nITERATION HISTORY:\n\n";
    std::fputs(heading, stdout);
    std::fflush(stdout);
    if (Application::print_iterations && Application::fp != nullptr && Application::fp != stdout)
        std::fputs(heading, Application::fp);
}

void printHistoryClosing() {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    // When the report stream is standard output, the line above has already written the break
    // there.
    if (Application::fp != nullptr && Application::fp != stdout) std::fputs("\n", Application::fp);
}

}  // namespace chain_detail
