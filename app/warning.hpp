#pragma once
// The process-wide buffer of warning messages, printed once as the warning
// section of the report. Only the main thread pushes warnings.

#include <cstdio>
#include <string>
#include <vector>

namespace telvo::warning {

struct message {
    message() = default;
    message(std::string t) : text(std::move(t)) {}
    message(const char* t) : text(t) {}

    // Writes the message in its section form, without a trailing newline.
    void print(FILE* f) const;

    std::string text;
};

class warning_buffer {
public:
    void push_back(message m) { messages.push_back(std::move(m)); }
    // Queues the message unless the same text is queued already: for a
    // warning about a text that the readers may read more than once.
    void push_once(message m);
    bool empty() const { return messages.empty(); }
    std::size_t size() const { return messages.size(); }

    // Writes the warning section to f and flushes it; empties the buffer when
    // clear is true.
    void flush(FILE* f, bool clear, bool heading);

    std::vector<message> messages;
};

extern warning_buffer buffer;

}  // namespace telvo::warning
