/*
 * Keeps the numbering of block names: a table starts with the reserved entries, insertion adds
 * further names, and lookups read the numbers back.
 */
#include "model/block.hpp"

#include "app/error.hpp"

namespace telvo::block {

namespace predef {
const std::string none;
const std::string hidden = "_hidden";
const std::string model = "model";
const std::string computation = "#_computation";
const std::string parameter = "#_parameter";
const std::string imputation = "#_imputation";
}  // namespace predef

map::map()
    : table(std::make_shared<std::unordered_map<std::string, int>>(
          std::unordered_map<std::string, int>{{predef::hidden, -3},
                                               {predef::parameter, -2},
                                               {predef::computation, -1},
                                               {predef::imputation, 0},
                                               {predef::model, 1}})) {}

void map::insert(const std::string& name) const {
    if (name == predef::none || table->count(name) > 0) return;
    // Named blocks are numbered from 2 upwards in order of insertion: one more
    // than the number of entries that carry a positive number.
    int reserved = 0;
    // Each count is 0 or 1. The model block is left out because its number is positive; a new
    // reserved block numbered zero or below must be added here, or later numbers would skip one.
    for (const auto* r : {&predef::hidden, &predef::parameter, &predef::computation,
                          &predef::imputation})
        reserved += static_cast<int>(table->count(*r));
    // A fresh table has 5 entries, 4 of them reserved, so the first named block gets 5 + 1 - 4 =
    // 2.
    const int number = static_cast<int>(table->size()) + 1 - reserved;
    table->emplace(name, number);
}

int map::at(const std::string& name) const {
    // Using operator[] instead would enter an unknown name as 0, the imputation block's number.
    auto it = table->find(name);
    if (it == table->end()) throw telvo::error_debug("Unknown block name: " + name);
    return it->second;
}

bool map::contains(const std::string& name) const { return table->count(name) > 0; }

}  // namespace telvo::block
