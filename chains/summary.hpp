#pragma once
// The posterior summary table.

#include <string>

namespace telvo {

class Summary {
public:
    // Adds the column (or preset) named by an OUTPUT keyword; throws telvo::error
    // for an unknown word.
    static void add_column(const std::string& word);
};

}  // namespace telvo
