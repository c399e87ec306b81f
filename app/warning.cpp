#include "app/warning.hpp"

#include <cstring>

namespace telvo::warning {

warning_buffer buffer;

namespace {

std::string indentNewlines(const std::string& text, const char* indent) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

}  // namespace

void message::print(FILE* f) const {
    static const char prefix[] = "WARNING: ";
    // All nine characters must match: a text that is exactly "WARNING:" is not
    // prefixed. A note (advice on a run that may do what was meant) keeps its
    // own "NOTE: " prefix.
    if ((text.size() >= 9 && text.compare(0, 9, prefix) == 0) || text.compare(0, 6, "NOTE: ") == 0) {
        std::fprintf(f, "  %s", indentNewlines(text, "  ").c_str());
    } else {
        // A text without the prefix gets it, with continuation lines moved under
        // the text after "  WARNING: ".
        std::fprintf(f, "  WARNING: %s", indentNewlines(text, "           ").c_str());
    }
}

void warning_buffer::push_once(message m) {
    for (const auto& queued : messages)
        if (queued.text == m.text) return;
    messages.push_back(std::move(m));
}

void warning_buffer::flush(FILE* f, bool clear, bool heading) {
    if (heading) std::fputs("\nWARNING MESSAGES:\n\n", f);
    if (messages.empty()) {
        std::fputs("  No warning messages.\n", f);
    } else {
        for (const auto& m : messages) {
            m.print(f);
            std::fputs("\n", f);
        }
    }
    std::fputs("\n", f);
    std::fflush(f);
    if (clear) messages.clear();
}

}  // namespace telvo::warning
