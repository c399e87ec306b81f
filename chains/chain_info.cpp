/*
 * Gives the static switches their single definition, each on at start.
 */
#include "chains/chain_info.hpp"

bool chain_info::compute_descr = true;
bool chain_info::compute_corrs = true;
bool chain_info::compute_DIC = true;
bool chain_info::crash_on_tune_fail = true;
