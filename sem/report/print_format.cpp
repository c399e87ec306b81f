/*
 * Formats in two passes, measuring and then writing; an empty or failed measurement gives an empty
 * string.
 */
#include "sem/report/print_format.hpp"

#include <cstdarg>
#include <cstdio>

namespace telvo::sem {

std::string print_format(const char* format, ...) {
    // First pass measures the text, second pass writes it.
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(&text[0], text.size() + 1, format, copy);
    }
    va_end(copy);
    return text;
}

}  // namespace telvo::sem
