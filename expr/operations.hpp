#pragma once
// The fixed vocabulary of the expression language: the node operations, the
// keyword table that maps every operator and function word to its operation,
// the symbols the tokenizer separates, the named constants and the two tags of
// column and slot references. All tables are built once during static
// initialisation and only read afterwards, so every thread may read them.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace telvo {
namespace evaluate {

// The operation a tree node performs. The numeric values are part of the
// language: they order the printed names and classify the operations.
enum operations : std::int32_t {
    op_add = 0,
    op_subtract = 1,
    op_multiply = 2,
    op_divide = 3,
    op_power = 4,
    op_comma = 5,
    op_equal = 6,
    op_not_equal = 7,
    op_less = 8,
    op_greater = 9,
    op_greater_equal = 10,
    op_less_equal = 11,
    op_and = 12,
    op_or = 13,
    op_log = 14,
    op_logit = 15,
    op_sigm = 16,
    op_exp = 17,
    op_log1p = 18,
    op_expm1 = 19,
    op_sin = 20,
    op_cos = 21,
    op_tan = 22,
    op_asin = 23,
    op_acos = 24,
    op_atan = 25,
    op_abs = 26,
    op_sqrt = 27,
    op_phi = 28,
    op_iphi = 29,
    op_mean = 30,
    op_sd = 31,
    op_stand = 32,
    op_center = 33,
    op_clmn = 34,
    op_clsd = 35,
    op_max = 36,
    op_min = 37,
    op_median = 38,
    op_ismissing = 39,
    op_missing = 40,
    op_uniform = 41,
    op_normal = 42,
    op_bernoulli = 43,
    op_yjt = 44,
    op_iyjt = 45,
    op_ifelse = 46,
    op_switch = 47,
    op_scalar = 48,   // a number leaf
    op_var = 49,      // #VAR(k): the value bound to variable slot k
    op_data = 50,     // #DATA(i): column i of the data matrix
    op_vec = 51,      // broadcasts a constant expression to every row
    op_undefined = 52 // parentheses; never a node
};

// Precedence values of the keyword table that are not operator strengths.
constexpr std::int32_t precedence_function = -1;
constexpr std::int32_t precedence_open = -2;
constexpr std::int32_t precedence_close = -3;

// How a keyword parses: a higher precedence binds tighter; associativity 1 is
// left, 2 right, 0 none; inputs is 0 for one-input functions (and operators),
// 1 for functions taking a comma list, 2 for ifelse and switch.
struct op_info {
    std::int32_t precedence;
    std::int32_t operation;
    std::int32_t associativity;
    std::int32_t inputs;
};

// The names of operations and the tags of column and slot references.
struct CMD {
    static const std::string VAR;   // "#VAR"
    static const std::string DATA;  // "#DATA"

    // The printed text of an operation; "undefined" for 52 and beyond.
    static std::string get_name(const operations& operation);
};

// Keyword (exact bytes, case-sensitive) to its parsing information.
extern const std::unordered_map<std::string, op_info> op;

// The symbols the tokenizer pads with blanks, in the order it pads them.
extern const std::vector<std::string> op_parsing;

// A blank and the single characters of the operators, used as a byte set.
extern const std::string split_string;

// The named constants "_pi" and "_tau".
extern const std::unordered_map<std::string, double> co;

// Operations that give 1, 0 or missing.
bool isLogic(const operations& operation);

// Operations whose value differs from row to row whatever their inputs.
bool isReturnVector(const operations& operation);

}  // namespace evaluate
}  // namespace telvo
