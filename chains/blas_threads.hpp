#pragma once

namespace telvo {

// Makes the BLAS run every call made on the calling thread on that thread
// alone. The chains already run on threads of their own. The OpenMP build of
// OpenBLAS the program links takes the number of threads for a call from the
// calling thread's OpenMP setting, and a thread the program starts has that
// setting at its default (every core): a chain's larger products would each
// start a team of threads, and chains running at once would queue for them.
// Every thread that calls the linear algebra calls this first. With the
// pthreads build (the fallback) it does nothing: that build keeps one setting
// for the whole process, which the program makes once at start.
void blasOnCallingThreadOnly();

}  // namespace telvo
