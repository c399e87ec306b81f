#include "sem/mcmc.hpp"

namespace telvo::sem {

namespace {

std::size_t headerCount(const std::vector<telvo::Summary::column>& kinds) {
    std::size_t count = 0;
    for (const auto kind : kinds) count += telvo::Summary::column_strs(kind).size();
    return count;
}

}  // namespace

// The header count is computed from the list defined just above it, so both
// are built in this order at start-up.
const std::vector<telvo::Summary::column> Mcmc::descr_cols = {
    telvo::Summary::column::mean, telvo::Summary::column::sd, telvo::Summary::column::quartiles,
    telvo::Summary::column::min, telvo::Summary::column::max};
const std::size_t Mcmc::descr_cols_size = headerCount(Mcmc::descr_cols);
bool Mcmc::compact_print = false;
bool Mcmc::sort_rcorrs = false;
bool Mcmc::print_all_rcorrs = false;
bool Mcmc::print_fixed_values = false;

}  // namespace telvo::sem
