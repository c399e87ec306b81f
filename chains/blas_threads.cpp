#include "chains/blas_threads.hpp"

#ifdef TELVO_OPENMP_BLAS
// The OpenMP run-time's own setting for the calling thread; the engine is
// compiled without OpenMP, so that Armadillo's element-wise loops stay on the
// chain's thread, and links the run-time library only.
extern "C" void omp_set_num_threads(int);
#endif

namespace telvo {

void blasOnCallingThreadOnly() {
#ifdef TELVO_OPENMP_BLAS
    omp_set_num_threads(1);
#endif
}

}  // namespace telvo
