// Linked into every unit-test program: before any test starts, the BLAS is
// set to run each call on the calling thread alone, as the program sets it at
// start (app/main.cpp). Tests then round as a run does, and a test's larger
// products do not each start a team of threads on a machine busy with other
// tests. (Threads that tests start themselves set their own, as chains do.)

extern "C" void openblas_set_num_threads(int);

namespace {

const bool oneThread = [] {
    openblas_set_num_threads(1);
    return true;
}();

}  // namespace
