/*
 * Checks how a table of named definitions stores, upgrades and expands names, and how names in
 * formula text are swapped for indexed slots. The first test moves names between declaration, data
 * column, variable slot and formula, reading the results back through find. The second parses text
 * against such a table and compares the printed trees, where nested formulas have become columns
 * and slots. The last rewrites text without a table, then parses and evaluates one result.
 */
#include "expr/defines.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"

namespace te = telvo::evaluate;

namespace {

using names = std::vector<std::string>;

TEST(Definitions, KindsAndUpgrades) {
    te::defines d;
    d.define("X");
    d.define("y");
    // y is declared only, so the formula cannot be parsed yet and nothing is stored.
    EXPECT_THROW(d.define("x", "2*y"), te::error_undefined_var);
    // The failed formula leaves the earlier declaration in place. It was made as X and is found as
    // x, because lookup ignores case.
    EXPECT_EQ(d.find("x")->kind, 0);
    d.define_data("Y", 4);
    EXPECT_EQ(d.find("y")->expression, "#DATA(4)");
    EXPECT_TRUE(d.define("x", "2*y"));
    EXPECT_EQ(d.find("X")->kind, 4);
    EXPECT_EQ(d.find("x")->expression, "2*y");
    EXPECT_FALSE(d.define("x", "3"));

    EXPECT_TRUE(d.define_var("b1", 0));
    EXPECT_EQ(d.find("b1")->expression, "#VAR(0)");
    EXPECT_FALSE(d.define_var("B1", 1));
    d.define_data("b1", 3);
    EXPECT_EQ(d.find("b1")->expression, "#VAR(0)");
    // A formula stays a formula when a column of that name appears.
    d.define_data("x", 9);
    EXPECT_EQ(d.find("x")->kind, 4);

    d.define("z");
    // A declared name or a formula counts as defined here but a column does not, so false does not
    // mean that find returns null.
    EXPECT_TRUE(d.is_def("z"));
    EXPECT_TRUE(d.is_def("x"));
    EXPECT_FALSE(d.is_def("y"));
    EXPECT_FALSE(d.is_def("absent"));
    EXPECT_EQ(d.find("absent"), nullptr);
    EXPECT_EQ(d.find("z")->get_node(), nullptr);
    EXPECT_EQ(d.find("b1")->owner, &d);
}

TEST(Definitions, FormulasExpandWhereTheNameIsUsed) {
    te::defines d;
    d.define_data("x", 0);
    d.define_data("y", 1);
    d.define_var("slope", 0);
    ASSERT_TRUE(d.define("z", "x + y"));
    ASSERT_TRUE(d.define("w", "slope * Z"));
    const std::unique_ptr<te::node> tree(te::ast("w - 1", d));
    EXPECT_EQ(tree->name(), "((#VAR(0)*(#DATA(0)+#DATA(1)))-1.0)");
    // Each use is a fresh tree.
    const std::unique_ptr<te::node> twice(te::ast("z * z", d));
    EXPECT_NE(twice->left, twice->right);
    EXPECT_EQ(twice->name(), "((#DATA(0)+#DATA(1))*(#DATA(0)+#DATA(1)))");

    EXPECT_EQ(d.get_data("z * 2"), (names{"x", "y"}));
    EXPECT_EQ(d.get_var("z * 2"), names{});
    // Repeats are kept: the first slope comes from expanding w, the second from the text itself.
    EXPECT_EQ(d.get_var("w + slope"), (names{"slope", "slope"}));
    EXPECT_EQ(d.get_data("w + X"), (names{"x", "y", "X"}));

    te::defines declared;
    declared.define("x");
    declared.define_data("y", 1);
    // A name that is only declared is listed both as data and as variable, while the unknown q is
    // left out.
    EXPECT_EQ(declared.get_data("x + y + q"), (names{"x", "y"}));
    EXPECT_EQ(declared.get_var("x + y"), (names{"x"}));
}

TEST(Definitions, GenerateCommand) {
    EXPECT_EQ(te::generate_command("x + y + x", names{"x", "y", "x"}, {0, 1, 0}, "#DATA"),
              "#DATA(0)+#DATA(1)+#DATA(0)");
    // Names are used up in order along the text. The first x does not match the pending y and
    // stays; then y takes index 1 and the last x takes 0.
    EXPECT_EQ(te::generate_command("x + y + x", names{"y", "x"}, {1, 0}, "#DATA"), "x+#DATA(1)+#DATA(0)");
    EXPECT_EQ(te::generate_command("y + x", names{"y", "x"}, {3, 0}, "#DATA"), "#DATA(3)+#DATA(0)");
    EXPECT_EQ(te::generate_command("X * 2", "x", 5, "#VAR"), "#VAR(5)*2");
    EXPECT_EQ(te::generate_command("a + b", names{"a", "b"}, {2, 7}, names{"#VAR", "#DATA"}), "#VAR(2)+#DATA(7)");
    EXPECT_EQ(te::generate_command("a + b", names{"a", "b"}, names{"first", "second"}), "first+second");
    EXPECT_EQ(te::generate_command("q + 1", names{"a"}, {2}, "#DATA"), "q+1");
    EXPECT_EQ(te::generate_command("x = = 1", names{"x"}, {0}, "#DATA"), "#DATA(0)==1");

    // Word operators keep a blank on each side so that the result parses.
    const std::string rewritten =
        te::generate_command("x > 1 and y < 5 or x == 2", names{"x", "y", "x"}, {0, 1, 0}, "#DATA");
    EXPECT_EQ(rewritten, "#DATA(0)>1 and #DATA(1)<5 or #DATA(0)==2");
    // Row 0 passes with 2>1 and 4<5, row 1 fails both sides of the or, and row 2 passes with 2>1
    // and 0<5.
    arma::mat data{{2, 4}, {0, 9}, {2, 0}};
    const std::unique_ptr<te::node> tree(te::ast(rewritten));
    const arma::vec result = tree->eval(data);
    EXPECT_EQ(result[0], 1.0);
    EXPECT_EQ(result[1], 0.0);
    EXPECT_EQ(result[2], 1.0);

    // The unary plus turns each lambda into a function pointer, so the braced list has one element
    // type. Each call passes lists of unequal length.
    for (auto call : {+[] { te::generate_command("x + y", names{"x", "y"}, {0}, "#DATA"); },
                      +[] { te::generate_command("x", names{"x"}, {0, 1}, names{"#DATA"}); },
                      +[] { te::generate_command("x", names{"x", "y"}, names{"a"}); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const te::error_debug& e) {
            EXPECT_STREQ(e.what(), "Cannot parse evaluate string.");
        }
    }
}

}  // namespace
