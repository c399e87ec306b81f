// The telvo program: one analysis per process.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "app/application.hpp"
#include "app/changelog.hpp"
#include "app/usage.hpp"

// The chains already run on threads of their own, so the BLAS behind the
// linear algebra must not start more of them. The threaded OpenBLAS starts its
// pool of threads when the program loads, and a pool pinned to one thread
// still spins idle until it times out, so the pool is also shut down at once
// (where the library offers that). With one thread no call starts it again.
extern "C" void openblas_set_num_threads(int);
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

int main(int argc, char* argv[]) {
    openblas_set_num_threads(1);
    if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();

    // The usage and the version need no input file and print no banner.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage::print();
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("telvo %s\n", usage::version);
        return 0;
    }

    // The options are read before anything else, so an option error is
    // reported without the banner.
    std::unique_ptr<Application> application;
    if (Application::reportFailures([&] { application = std::make_unique<Application>(argc, argv); },
                                    stdout, Application::fp) != 0) {
        Application::closeReport();
        return 1;
    }
    application->setVersion(usage::version);

    int status = 0;
    if (argc < 2) {
        std::printf("Please provide a path to an input file:\n>>> ");
        std::fflush(stdout);
        std::string path;
        std::cin >> path;
        status = application->exec(path);
    } else if (std::strcmp(argv[1], "--changelog") == 0) {
        status = changelog::print();
    } else {
        status = application->exec(argv[1]);
    }
    application.reset();
    return status;
}
