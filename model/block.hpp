#pragma once
// Blocks of the MODEL command: the statement record that the input-file reader
// stores and the shared table of block names and numbers.

#include <memory>
#include <string>
#include <unordered_map>

namespace telvo::block {

// Names of the blocks that the system reserves for itself.
namespace predef {
extern const std::string none;         // a statement that names no block
extern const std::string hidden;       // "_hidden"
extern const std::string model;        // "model"
extern const std::string computation;  // "#_computation"
extern const std::string parameter;    // "#_parameter"
extern const std::string imputation;   // "#_imputation"
}  // namespace predef

// One MODEL or SIMULATE statement with the name of the block it belongs to
// and the line of the input file it begins on (0 when it comes from no line,
// as the statements of a WALDTEST).
struct one_model {
    one_model(std::string statementText, std::string blockName, std::size_t lineNumber = 0)
        : statement(std::move(statementText)), block(std::move(blockName)), line(lineNumber) {}

    std::string statement;
    std::string block;
    std::size_t line;
};

// Block names and their numbers. Copies share one table, so the input file and
// every model list built from it see the same numbers.
class map {
public:
    // A table holding the reserved blocks: "_hidden" -3, "#_parameter" -2,
    // "#_computation" -1, "#_imputation" 0 and "model" 1.
    map();

    // Enters a block name with the next free number; a known name keeps its
    // number and the empty name is not entered. Changes only the shared table.
    void insert(const std::string& name) const;

    // The number of a block name; throws telvo::error_debug for an unknown name.
    int at(const std::string& name) const;
    bool contains(const std::string& name) const;
    std::size_t size() const { return table->size(); }

private:
    std::shared_ptr<std::unordered_map<std::string, int>> table;
};

}  // namespace telvo::block
