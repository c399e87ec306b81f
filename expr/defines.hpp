#pragma once
// Named definitions of the expression language and the rewriting of names
// into column and slot references. A definition maps a name (compared without
// regard to case) to a declaration, a data column #DATA(i), a parameter slot
// #VAR(k) or a formula that the parser expands wherever the name is used.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace telvo {
namespace evaluate {

class node;

class defines {
public:
    struct def {
        const defines* owner = nullptr;  // the set the expression is parsed against
        std::int32_t kind = 0;           // 0 declared, 2 data column, 3 slot, 4 formula
        std::string expression;

        // A new simplified tree of the expression, owned by the caller; null when empty.
        node* get_node() const;
    };

    // Declares the name unless it is known already.
    void define(const std::string& name);
    // Stores a formula for a name that is absent or only declared; false when
    // the name already stands for something. The formula must parse.
    bool define(const std::string& name, const std::string& formula);
    // Binds a name that is absent or only declared to a data column.
    void define_data(const std::string& name, const unsigned& column);
    // Binds a name that is absent or only declared to a parameter slot.
    bool define_var(const std::string& name, const unsigned& slot);

    const def* find(const std::string& name) const;
    // True for a known name that is not a data column.
    bool is_def(const std::string& name) const;

    // Names of the formula that are declared or slots, once per occurrence,
    // with formulas expanded in place.
    std::vector<std::string> get_var(const std::string& formula) const;
    // Names of the formula that are declared or data columns.
    std::vector<std::string> get_data(const std::string& formula) const;

private:
    void collect(const std::string& formula, bool slots, std::vector<std::string>& names) const;

    std::unordered_map<std::string, def> table;
};

// Rewrites the k-th listed name (its first occurrence after the previous
// replacement, compared without regard to case) and joins the tokens without
// blanks, except around the word operators "and" and "or".
std::string generate_command(const std::string& formula, const std::vector<std::string>& names,
                             const std::vector<unsigned>& indices, const std::string& tag);
std::string generate_command(const std::string& formula, const std::string& name, const unsigned& index,
                             const std::string& tag);
std::string generate_command(const std::string& formula, const std::vector<std::string>& names,
                             const std::vector<unsigned>& indices, const std::vector<std::string>& tags);
std::string generate_command(const std::string& formula, const std::vector<std::string>& names,
                             const std::vector<std::string>& replacements);

}  // namespace evaluate
}  // namespace telvo
