/*
 * Joins words while the parenthesis depth carried across them is above zero, building the groups
 * in a separate list so that an early return leaves the caller's words untouched.
 */
#include "model/tokenize.hpp"

namespace telvo::model {

int tokenize(std::vector<std::string>& words) {
    std::vector<std::string> grouped;
    std::string pending;
    int depth = 0;
    // Position of the current word's first character in the blank-joined text.
    std::size_t offset = 0;
    for (const std::string& word : words) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] == '(') {
                ++depth;
            } else if (word[i] == ')') {
                if (depth == 0) return static_cast<int>(offset + i);
                --depth;
            }
        }
        if (depth > 0) {
            pending += word;
            pending += ' ';
        } else {
            grouped.push_back(pending + word);
            pending.clear();
        }
        offset += word.size() + 1;
    }
    // The last word's trailing blank comes off: "(a" and "b" count 3 + 2 = 5, giving 4.
    if (!pending.empty()) return static_cast<int>(offset == 0 ? 0 : offset - 1);
    words = std::move(grouped);
    return -1;
}

}  // namespace telvo::model
