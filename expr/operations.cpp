/*
 * Holds the vocabulary that turns formula text into node operations and back. A word looked up in
 * op yields its precedence, associativity and operation, while CMD::get_name goes the other way,
 * using the operation's number as an index. Several spellings share one operation, so "**" prints
 * as "^" and "ln" as "log". A new operator symbol needs an entry in op_parsing as well as in
 * build_op, or it stays glued to its operands.
 */
#include "expr/operations.hpp"

#include <array>
#include <utility>

namespace telvo {
namespace evaluate {

// The reference tags come first in this file so that the keyword table below,
// which uses them as keys, is built after them.
const std::string CMD::VAR = "#VAR";
const std::string CMD::DATA = "#DATA";

namespace {

// Indexed by the numeric value of operations, so the order must follow the enum: op_power is 4 and
// the fifth text is "^". With too few texts the tail would hold null pointers, from which get_name
// would build a string.
const std::array<const char*, 53> operation_names = {
    "+",      "-",      "*",         "/",       "^",         ",",         "==",     "!=",    "<",
    ">",      ">=",     "<=",        "and",     "or",        "log",       "logit",  "sigm",  "exp",
    "log1p",  "expm1",  "sin",       "cos",     "tan",       "asin",      "acos",   "atan",  "abs",
    "sqrt",   "phi",    "iphi",      "mean",    "sd",        "stand",     "center", "clmn",  "clsd",
    "max",    "min",    "median",    "ismissing", "missing", "uniform",   "normal", "bernoulli",
    "yjt",    "iyjt",   "ifelse",    "switch",  "scalar",    "#VAR",      "#DATA",  "vec",   "undefined"};

// Entries in their fixed order; a key that is already present is skipped, so
// the repeated en dash keeps its first entry.
std::unordered_map<std::string, op_info> build_op() {
    // Each value reads precedence, operation, associativity, inputs. "*" has 5 and "^" has 6, so
    // 2*3^2 groups as 2*(3^2). The comma's associativity 0 makes the parser nest a,b,c as a,(b,c).
    const std::pair<std::string, op_info> entries[] = {
        {"^", {6, op_power, 2, 0}},
        {"**", {6, op_power, 2, 0}},
        {"*", {5, op_multiply, 1, 0}},
        {"/", {5, op_divide, 1, 0}},
        {"+", {4, op_add, 1, 0}},
        {"-", {4, op_subtract, 1, 0}},
        {"\xE2\x80\x93", {4, op_subtract, 1, 0}},  // en dash
        {"\xE2\x80\x93", {4, op_subtract, 1, 0}},  // en dash again
        {"\xE2\x88\x92", {4, op_subtract, 1, 0}},  // minus sign
        {"==", {3, op_equal, 1, 0}},
        {"!=", {3, op_not_equal, 1, 0}},
        {"<", {3, op_less, 1, 0}},
        {">", {3, op_greater, 1, 0}},
        {"<=", {3, op_less_equal, 1, 0}},
        {">=", {3, op_greater_equal, 1, 0}},
        {"and", {2, op_and, 1, 0}},
        {"or", {2, op_or, 1, 0}},
        {",", {1, op_comma, 0, 0}},
        {"abs", {-1, op_abs, 0, 0}},
        {"sqrt", {-1, op_sqrt, 0, 0}},
        {"exp", {-1, op_exp, 0, 0}},
        {"logit", {-1, op_logit, 0, 0}},
        {"sigm", {-1, op_sigm, 0, 0}},
        {"log", {-1, op_log, 0, 0}},
        {"log1p", {-1, op_log1p, 0, 0}},
        {"expm1", {-1, op_expm1, 0, 0}},
        {"ln", {-1, op_log, 0, 0}},
        {"sin", {-1, op_sin, 0, 0}},
        {"cos", {-1, op_cos, 0, 0}},
        {"tan", {-1, op_tan, 0, 0}},
        {"asin", {-1, op_asin, 0, 0}},
        {"acos", {-1, op_acos, 0, 0}},
        {"atan", {-1, op_atan, 0, 0}},
        {"phi", {-1, op_phi, 0, 0}},
        {"iphi", {-1, op_iphi, 0, 0}},
        {"probit", {-1, op_iphi, 0, 0}},
        {"ismissing", {-1, op_ismissing, 0, 0}},
        {"bernoulli", {-1, op_bernoulli, 0, 0}},
        {"missing", {-1, op_missing, 0, 1}},
        {"uniform", {-1, op_uniform, 0, 1}},
        {"normal", {-1, op_normal, 0, 1}},
        {"yjt", {-1, op_yjt, 0, 1}},
        {"iyjt", {-1, op_iyjt, 0, 1}},
        {"mean", {-1, op_mean, 0, 1}},
        {"sd", {-1, op_sd, 0, 1}},
        {"scale", {-1, op_stand, 0, 1}},
        {"stand", {-1, op_stand, 0, 1}},
        {"center", {-1, op_center, 0, 1}},
        {"clmn", {-1, op_clmn, 0, 1}},
        {"clsd", {-1, op_clsd, 0, 1}},
        {"max", {-1, op_max, 0, 1}},
        {"min", {-1, op_min, 0, 1}},
        {"median", {-1, op_median, 0, 1}},
        {"ifelse", {-1, op_ifelse, 0, 2}},
        {"switch", {-1, op_switch, 0, 2}},
        {"(", {precedence_open, op_undefined, 0, 0}},
        {")", {precedence_close, op_undefined, 0, 0}},
        {"vec", {-1, op_vec, 0, 0}},
        {CMD::DATA, {-1, op_data, 0, 0}},
        {CMD::VAR, {-1, op_var, 0, 0}},
    };
    std::unordered_map<std::string, op_info> table;
    for (const auto& entry : entries) table.insert(entry);  // insert keeps the first
    return table;
}

}  // namespace

const std::unordered_map<std::string, double> co = {{"_pi", 3.141592653589793},
                                                    {"_tau", 6.283185307179586}};

const std::unordered_map<std::string, op_info> op = build_op();

// ">=" and "<=" must come before "<" and ">". Padding ">" first would turn "a>=b" into "a > =b",
// and parse would rejoin that as "a >=b", leaving ">=b" as one token.
const std::vector<std::string> op_parsing = {
    "^",  "**", "*",  "/",  "+",  "-", "\xE2\x80\x93", "\xE2\x80\x93", "\xE2\x88\x92", ",",
    "(",  ")",  "==", "!=", ">=", "<=", "<",           ">",            "{",            "}"};

// Searched byte by byte, so the three bytes of a dash or minus sign count as three separators:
// split_separators cuts "a", an en dash and "b" into "a", two empty pieces and "b".
const std::string split_string = " ^*/+-\xE2\x80\x93\xE2\x80\x93\xE2\x88\x92,()=!><";

std::string CMD::get_name(const operations& operation) {
    // The range check must precede the array access, since an operations variable can hold a
    // number outside the named values.
    if (operation < 0 || operation >= op_undefined) return "undefined";
    if (operation == op_var) return VAR;
    if (operation == op_data) return DATA;
    return operation_names[static_cast<std::size_t>(operation)];
}

// Besides the comparisons and "and"/"or" (6 to 13), two functions belong here: op_ismissing and
// op_bernoulli.
bool isLogic(const operations& operation) {
    switch (operation) {
        case op_equal:
        case op_not_equal:
        case op_less:
        case op_greater:
        case op_greater_equal:
        case op_less_equal:
        case op_and:
        case op_or:
        case op_ismissing:
        case op_bernoulli:
            return true;
        default:
            return false;
    }
}

// op_bernoulli is also in isLogic, so the two classes overlap and one does not rule out the other.
bool isReturnVector(const operations& operation) {
    switch (operation) {
        case op_uniform:
        case op_normal:
        case op_bernoulli:
        case op_data:
        case op_vec:
            return true;
        default:
            return false;
    }
}

}  // namespace evaluate
}  // namespace telvo
