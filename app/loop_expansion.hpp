#pragma once
// Brace loops of the input-file language. A statement such as
//   { i in 1:5 } : x[i] ~ y
// stands for one statement per combination of its iterators (x1 ~ y through
// x5 ~ y); the formula commands expand it before the statement is parsed.
// Loops nest: a body that is itself a loop is expanded again, with the outer
// values already written into the inner header and body.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One iterator of a loop header.
struct IteratorSpec {
    std::string name;                 // as written before " in ", trimmed
    std::string range;                // the text after " in ", trimmed
    std::vector<std::string> values;  // in order, never empty
    bool numeric = false;             // only for start:end[:step] of integers
};

// One parsed loop.
struct LoopInfo {
    std::vector<IteratorSpec> iterators;  // in header order
    std::string body;                     // after the ":" that follows "}", trimmed
};

// One combination of iterator values: name -> (value, numeric flag), in plain
// byte-wise order of the names, which is also the order of substitution.
using LoopCombination = std::map<std::string, std::pair<std::string, bool>>;

// The most statements one loop may expand into, and the most values one
// range or one header may produce; a larger loop is refused rather than
// allowed to exhaust memory.
constexpr std::size_t loop_expansion_limit = 10000000;

// The statements that `statement` stands for; itself alone when it is not a
// loop. Callers pass depth 0; nesting deeper than 100 levels is refused.
std::vector<std::string> expand_loop_impl(const std::string& statement, int depth);

// True when `text` holds a brace loop; throws telvo::error when the braces
// hold " in " but no ":" follows the closing brace.
bool is_loop(const std::string& text);

// Splits a loop into its iterators and its body; text before "{" is dropped.
LoopInfo parse_loop(const std::string& text);

// The iterators of a header (the text between the braces), in order.
std::vector<IteratorSpec> parse_iterators(const std::string& header);

// The values of one range: a list "a b c", a numeric range "1:10" or
// "1:10:2", or a variable range "x1:x10" or "x1:x10:3".
std::vector<std::string> parse_range(const std::string& range, bool& numeric);

// Every combination of the iterators' values, the last iterator varying fastest.
std::vector<LoopCombination> generate_combinations(const std::vector<IteratorSpec>& iterators);

// The body with every bracket [name] or [name tail] of the combination
// replaced by its value, or by the value of the arithmetic value+tail.
std::string substitute_all_brackets(const std::string& body, const LoopCombination& combination);
