#pragma once
// Captures what a printer writes on a C stream.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace telvo_test {

inline std::string capture(const std::function<void(FILE*)>& print) {
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    // A printer that throws (the tests of refusals) still leaves nothing open.
    try {
        print(f);
    } catch (...) {
        std::fclose(f);
        std::free(buffer);
        throw;
    }
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Sets a process-wide flag for the life of the object and restores it after.
template <class T>
class scoped_setting {
public:
    scoped_setting(T& setting, T value) : setting(setting), saved(setting) { setting = value; }
    ~scoped_setting() { setting = saved; }
    scoped_setting(const scoped_setting&) = delete;
    scoped_setting& operator=(const scoped_setting&) = delete;

private:
    T& setting;
    T saved;
};

}  // namespace telvo_test
