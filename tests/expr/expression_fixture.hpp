#pragma once
// Shared set-up of the expression tests: definitions that bind single-letter
// names to data columns, and a helper that parses a formula into a tree.

#include <memory>
#include <string>

#include "expr/defines.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"

namespace expr_test {

// x is column 0, y 1, a 2, b 3, c 4, d 5, g 6, id 7, z 8.
inline const telvo::evaluate::defines& columns() {
    static const telvo::evaluate::defines definitions = [] {
        telvo::evaluate::defines d;
        const char* names[] = {"x", "y", "a", "b", "c", "d", "g", "id", "z"};
        unsigned column = 0;
        for (const char* name : names) d.define_data(name, column++);
        return d;
    }();
    return definitions;
}

using tree = std::unique_ptr<telvo::evaluate::node>;

inline tree parsed(const std::string& text) { return tree(telvo::evaluate::ast(text, columns())); }
inline tree simplified(const std::string& text) { return tree(telvo::evaluate::opt_ast(text, columns())); }

}  // namespace expr_test
