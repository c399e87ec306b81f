/*
 * Pins the tables that drive parsing and printing of formulas: the keyword table with precedence
 * and associativity, the operator token list, the constants, the two operation classes and the
 * texts of the error types. The keyword table and the names printed for operations are also
 * checked against one another, since a printed formula has to parse again. A new keyword, operator
 * or constant therefore changes counts or positions expected here.
 */
#include "expr/operations.hpp"

#include <gtest/gtest.h>

#include <string>

#include "expr/error.hpp"

namespace te = telvo::evaluate;

namespace {

// The typographic dashes are three UTF-8 bytes each, so they are strings here and not single
// characters.
const std::string en_dash = "\xE2\x80\x93";
const std::string minus_sign = "\xE2\x88\x92";

TEST(OperatorTable, KeysAndAliases) {
    EXPECT_EQ(te::op.size(), 59u);
    for (const std::string& key : {std::string("-"), en_dash, minus_sign}) {
        const te::op_info& info = te::op.at(key);
        EXPECT_EQ(info.operation, te::op_subtract) << key;
        EXPECT_EQ(info.precedence, 4) << key;
        EXPECT_EQ(info.associativity, 1) << key;
    }
    const te::op_info& caret = te::op.at("^");
    const te::op_info& stars = te::op.at("**");
    EXPECT_EQ(caret.operation, stars.operation);
    EXPECT_EQ(caret.precedence, 6);
    // Associativity 1 groups from the left and 2 from the right: the parser reads a-b-c as (a-b)-c
    // and 2^3^2 as 2^(3^2).
    EXPECT_EQ(stars.associativity, 2);

    struct alias { const char* a; const char* b; te::operations operation; };
    for (const alias& c : {alias{"ln", "log", te::op_log}, alias{"probit", "iphi", te::op_iphi},
                           alias{"scale", "stand", te::op_stand}}) {
        EXPECT_EQ(te::op.at(c.a).operation, c.operation);
        EXPECT_EQ(te::op.at(c.b).operation, c.operation);
    }
    EXPECT_EQ(te::op.at(te::CMD::DATA).operation, te::op_data);
    EXPECT_EQ(te::op.at(te::CMD::VAR).operation, te::op_var);
    EXPECT_EQ(te::op.at(",").precedence, 1);
    EXPECT_EQ(te::op.at(",").associativity, 0);
    EXPECT_EQ(te::op.at("(").precedence, te::precedence_open);
    EXPECT_EQ(te::op.at(")").precedence, te::precedence_close);
    // inputs is not the number of arguments in a formula: ifelse needs three and has 2 here, mean
    // has 1 and still accepts a cluster identifier after its column.
    EXPECT_EQ(te::op.at("ifelse").inputs, 2);
    EXPECT_EQ(te::op.at("switch").inputs, 2);
    EXPECT_EQ(te::op.at("mean").inputs, 1);
    EXPECT_EQ(te::op.at("bernoulli").inputs, 0);
    // Lookup is exact in case, so LOG is no key. The braces are split off as tokens without being
    // keywords, and scalar is a printed name alone.
    for (const char* absent : {"{", "}", "_pi", "LOG", "var", "scalar"}) EXPECT_EQ(te::op.count(absent), 0u) << absent;
}

TEST(OperatorTable, NamesOfOperations) {
    EXPECT_EQ(te::CMD::get_name(te::op_add), "+");
    EXPECT_EQ(te::CMD::get_name(te::op_and), "and");
    EXPECT_EQ(te::CMD::get_name(te::op_log), "log");
    EXPECT_EQ(te::CMD::get_name(te::op_iphi), "iphi");
    EXPECT_EQ(te::CMD::get_name(te::op_stand), "stand");
    EXPECT_EQ(te::CMD::get_name(te::op_ismissing), "ismissing");
    EXPECT_EQ(te::CMD::get_name(te::op_switch), "switch");
    EXPECT_EQ(te::CMD::get_name(te::op_scalar), "scalar");
    EXPECT_EQ(te::CMD::get_name(te::op_var), "#VAR");
    EXPECT_EQ(te::CMD::get_name(te::op_data), "#DATA");
    EXPECT_EQ(te::CMD::get_name(te::op_vec), "vec");
    EXPECT_EQ(te::CMD::get_name(te::op_undefined), "undefined");
    EXPECT_EQ(te::CMD::get_name(static_cast<te::operations>(200)), "undefined");
    // Every keyword prints as the name of its operation, up to the aliases.
    for (const auto& entry : te::op) {
        const std::string name = te::CMD::get_name(static_cast<te::operations>(entry.second.operation));
        if (entry.second.operation == te::op_undefined) continue;
        // Looking up a name that is missing would throw and end the loop, so it is counted first
        // and reported with its keyword.
        if (te::op.count(name) == 0) ADD_FAILURE() << entry.first << " prints as " << name;
        else EXPECT_EQ(te::op.at(name).operation, entry.second.operation);
    }
}

TEST(OperatorTable, TokenListConstantsAndClasses) {
    // Fatal, because the indexed reads below need all 20 entries.
    ASSERT_EQ(te::op_parsing.size(), 20u);
    EXPECT_EQ(te::op_parsing[1], "**");
    // The en dash takes two neighbouring places, and split_string below repeats it as well.
    EXPECT_EQ(te::op_parsing[6], en_dash);
    EXPECT_EQ(te::op_parsing[7], en_dash);
    EXPECT_EQ(te::op_parsing[8], minus_sign);
    EXPECT_EQ(te::op_parsing[19], "}");
    EXPECT_EQ(te::split_string, " ^*/+-" + en_dash + en_dash + minus_sign + ",()=!><");

    EXPECT_EQ(te::co.size(), 2u);
    EXPECT_EQ(te::co.at("_pi"), 3.141592653589793);
    EXPECT_EQ(te::co.at("_tau"), 6.283185307179586);
    EXPECT_EQ(te::co.count("_PI"), 0u);

    EXPECT_TRUE(te::isLogic(te::op_bernoulli));
    EXPECT_TRUE(te::isLogic(te::op_ismissing));
    EXPECT_TRUE(te::isLogic(te::op_or));
    // ismissing counts as a logical result and missing does not; ifelse hands on the values of its
    // branches, so it is not logical either.
    EXPECT_FALSE(te::isLogic(te::op_missing));
    EXPECT_FALSE(te::isLogic(te::op_ifelse));
    EXPECT_FALSE(te::isLogic(te::op_uniform));
    EXPECT_TRUE(te::isReturnVector(te::op_bernoulli));
    EXPECT_TRUE(te::isReturnVector(te::op_data));
    EXPECT_TRUE(te::isReturnVector(te::op_vec));
    EXPECT_FALSE(te::isReturnVector(te::op_missing));
    EXPECT_FALSE(te::isReturnVector(te::op_var));
}

TEST(ExpressionErrors, TextsAndFamily) {
    const te::error_parse parse("ERROR: The parentheses do not match.", "(x + 1");
    // what() joins message and statement by a line break; the two fields keep them apart, so a
    // caller can quote one without the other.
    EXPECT_STREQ(parse.what(), "ERROR: The parentheses do not match.\n(x + 1");
    EXPECT_EQ(parse.message, "ERROR: The parentheses do not match.");
    EXPECT_EQ(parse.statement, "(x + 1");

    const te::error_undefined_var undefined("Age", "age * 2");
    EXPECT_STREQ(undefined.what(), "ERROR: The variable 'Age' is not defined but used.\nage * 2");
    EXPECT_STREQ(te::error_non_numeric("x > = 1").what(), "ERROR: Non-numeric value was supplied.\nx > = 1");

    const te::error_debug_var var("#VAR(2)");
    // The text leaves out which variable it was; that is in the field.
    EXPECT_STREQ(var.what(), "Variable not set.");
    EXPECT_EQ(var.variable, "#VAR(2)");
    EXPECT_STREQ(te::error_debug_rng().what(), "RNG not set.");
    EXPECT_STREQ(te::error_debug_parse().what(), "Evaluator failed to properly parse computation.");
    EXPECT_STREQ(te::error_comma().what(), "ERROR: Function has too many inputs.");
    EXPECT_STREQ(te::error_switch().what(),
                 "ERROR: Function \"switch\" requires the following form:\n"
                 "       switch(logical 1, value 1, logical 2, value 2, ..., default value)");

    // Catching the parse kinds leaves the evaluation and debug kinds alone.
    auto caught_as_parse = [](auto thrower) {
        // Handlers are tried in order, so the one for error_parse comes before the general
        // te::error. error_comma reads like a parse error but does not belong to that kind.
        try { thrower(); } catch (const te::error_parse&) { return true; } catch (const te::error&) { return false; }
        return false;
    };
    EXPECT_TRUE(caught_as_parse([] { throw te::error_non_numeric("s"); }));
    EXPECT_FALSE(caught_as_parse([] { throw te::error_comma(); }));
    EXPECT_FALSE(caught_as_parse([] { throw te::error_debug_parse(); }));
    EXPECT_FALSE(caught_as_parse([] { throw te::error("ERROR: x"); }));
}

}  // namespace
