#pragma once
// Runs independent tasks side by side: the summaries after the chains (one
// task per parameter) would otherwise take one thread over the draws of every
// chain, a cost that grows with the number of chains while the chains
// themselves run at once.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace telvo {

// Calls task(i) once for every i in 0 .. count - 1, on at most `threads`
// threads (the calling one among them), taking the indices in order as threads
// come free. Each task must write only what belongs to its own index, so that
// the results do not depend on the thread count. When tasks throw, the others
// still finish and the exception of the lowest index is rethrown.
void parallelFor(std::size_t count, std::uint32_t threads, const std::function<void(std::size_t)>& task);

}  // namespace telvo
