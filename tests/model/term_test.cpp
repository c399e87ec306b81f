// Model terms and parameters: naming, columns, equality, natural order, the
// number text of fixed values and the debug printers.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "model/term.hpp"
#include "tests/model/fixtures.hpp"

using telvo::model::anyVariable;
using telvo::model::combinationOfAnyVariable;
using telvo::model::parameter;
using telvo_test::makeFixture;
using telvo::operator<<;

namespace {

// Builds terms and parameters by hand on small sets of variables and checks the texts, columns and
// order they give. A term joins a variable, a type and a modifier, and its names and column
// numbers follow from these three; its parameter separately holds an empty, fixed, labelled or
// estimated state. Lagged, latent and rstar columns are registered on the variable before a term
// asks for them. Combined terms multiply the columns of their members, and the later tests pin the
// order, the depth and the upper limit of that product.
struct NamingCase {
    const char* variable;
    telvo::model::type type;
    const char* modifier;  // "" none, "[ID]" the identifier, otherwise a text
    const char* nameNoModifier;
    const char* name;
    const char* fullnameNoModifier;
    const char* fullnameLower;
    // One entry per column, so the nominal n gives two names where its other texts stay a single
    // "n".
    std::vector<std::string> names;
};

}  // namespace

TEST(ModelTerm, NamingTable) {
    auto f = makeFixture(true);
    f["x"]->setLagged(1, 40);
    // The label differs from the name only in case, which shows where each text comes from: name()
    // keeps "x", the full name and names() take "X", and fullname_lower() lowers the label but
    // leaves "[ID]" as it is.
    f["x"]->label = "X";
    const std::vector<NamingCase> cases = {
        {"1", telvo::model::plain, "", "Intercept", "Intercept", "Intercept", "Intercept", {"Intercept"}},
        {"1", telvo::model::plain, "[ID]", "Intercept", "Intercept[ID]", "Intercept", "Intercept[ID]", {"Intercept[ID]"}},
        {"y", telvo::model::plain, "", "y", "y", "y", "y", {"y"}},
        {"x", telvo::model::plain, "[ID]", "x", "x[ID]", "X", "x[ID]", {"X[ID]"}},
        {"x", telvo::model::mean, "[ID]", "x.mean", "x.mean[ID]", "X.mean", "x.mean[ID]", {"X.mean[ID]"}},
        {"x", telvo::model::lag, "1", "x.lag", "x.lag1", "X.lag", "x.lag1", {"X.lag1"}},
        {"u", telvo::model::latent, "", "u.latent", "u.latent", "u.latent", "u.latent", {"u.latent"}},
        {"y", telvo::model::missing, "", "y.missing", "y.missing", "y.missing", "y.missing", {"y.missing"}},
        {"n", telvo::model::plain, "", "n", "n", "n", "n", {"n.2", "n.3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.name);
        telvo::data::modifier m;
        // The identifier case needs the variable itself as the modifier; other texts, such as the
        // lag "1", are passed as strings.
        if (std::string(c.modifier) == "[ID]")
            m = telvo::data::modifier(f["ID"]);
        else if (*c.modifier)
            m = telvo::data::modifier(std::string(c.modifier));
        anyVariable t(f[c.variable], c.type, m, 0.0);
        // The constructor's last argument fixed the parameter at 0.0. An empty parameter replaces
        // it, so the names are read from a term without a fixed value.
        t.param = parameter();
        EXPECT_EQ(t.nameNoModifier(), c.nameNoModifier);
        EXPECT_EQ(t.name(), c.name);
        EXPECT_EQ(t.fullname_noModifer(), c.fullnameNoModifier);
        EXPECT_EQ(t.fullname_lower(), c.fullnameLower);
        EXPECT_EQ(t.names(), c.names);
        // Names and parameters must stay in step: n has the columns n.2 and n.3, hence two
        // parameters.
        EXPECT_EQ(t.parameter().size(), c.names.size());
    }
}

TEST(ModelTerm, ParameterComputationNamedByVariableOnly) {
    auto beta = telvo_test::makeVariable(UINT_MAX, "Beta", 0, 11);
    // The expression b1*2 sits in the modifier, and neither name may show it.
    anyVariable t(beta, telvo::model::parameter_computation, telvo::data::modifier(std::string("b1*2")), 0.0);
    EXPECT_EQ(t.name(), "Beta");
    EXPECT_EQ(t.fullname_lower(), "beta");
}

TEST(ModelTerm, ColumnsByType) {
    auto f = makeFixture(true);
    f["u"]->setLatent(50);
    f["y"]->setRstar(51);
    f["x"]->setLagged(1, 52);
    // The mean column is read back from the variable because the fixture has already registered
    // it; the other special columns are chosen here.
    const unsigned xMean = f["x"]->means.front();
    struct Case {
        const char* variable;
        telvo::model::type type;
        const char* modifier;
        std::vector<unsigned> columns;
    };
    const std::vector<Case> cases = {
        {"x", telvo::model::plain, "", {2}},
        {"x", telvo::model::mean, "", {xMean}},
        {"u", telvo::model::latent, "", {50}},
        {"y", telvo::model::missing, "", {51}},
        {"x", telvo::model::lag, "1", {52}},
        {"n", telvo::model::plain, "", {11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        anyVariable t(f[c.variable], c.type);
        if (*c.modifier) t.modifier = telvo::data::modifier(std::string(c.modifier));
        EXPECT_EQ(t.indicator(), c.columns);
    }
    // A term without columns still carries one parameter.
    anyVariable none(f["y"], telvo::model::latent);
    // On y only setRstar was called, which serves the missing type, so the latent type finds no
    // column.
    EXPECT_TRUE(none.indicator().empty());
    EXPECT_EQ(none.parameter().size(), 1u);
}

TEST(ModelTerm, NominalLatentMeansNameEachColumn) {
    // A nominal n with dummy codes n.2 n.3 under identifiers g (lowest) and d,
    // its mean columns registered as the set-up does: identifier by
    // identifier, dummy code by dummy code within one identifier.
    using telvo_test::makeVariable;
    const auto g = makeVariable(0, "g", 1, 18), d = makeVariable(1, "d", 0, 18);
    const auto n = makeVariable(2, "n", 2, 4);
    n->setDummy(std::make_shared<telvo::data::dummy>(n, 3, "n.2", "n.2"));
    n->setDummy(std::make_shared<telvo::data::dummy>(n, 4, "n.3", "n.3"));
    n->identifiers = {g, d};
    // The position in means carries the meaning: identifier index times 2 dummy codes plus the
    // code's index. For n.3 under d that is 1*2+1 = 3, column 23. Registering in another order
    // would attach the names to the wrong columns.
    for (unsigned column : {20u, 21u, 22u, 23u}) n->setMean(column);
    struct Case {
        const char* modifier;
        std::vector<std::string> names;
        std::vector<unsigned> columns;
    };
    // Without a modifier every identifier contributes, 2*2 = 4 columns; a named one leaves 2.
    // "[G]" finds g, so the match ignores case, and the names show the identifier's own spelling.
    const std::vector<Case> cases = {
        {"", {"n.2.mean[g]", "n.3.mean[g]", "n.2.mean[d]", "n.3.mean[d]"}, {20, 21, 22, 23}},
        {"[d]", {"n.2.mean[d]", "n.3.mean[d]"}, {22, 23}},
        {"[G]", {"n.2.mean[g]", "n.3.mean[g]"}, {20, 21}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifier);
        anyVariable t(n, telvo::model::mean);
        // The modifier is set on a finished term, so names() and indicator() must work from its
        // present value and not from what the constructor saw.
        if (*c.modifier) t.modifier = telvo::data::modifier(std::string(c.modifier));
        EXPECT_EQ(t.names(), c.names);
        EXPECT_EQ(t.indicator(), c.columns);
    }
    // One identifier (two levels): the named level gives both dummy codes' means.
    n->identifiers = {g};
    // Assigning the list replaces columns 20 to 23. One identifier times two dummy codes needs
    // exactly two means, so identifiers and means have to change together.
    n->means = {30, 31};
    anyVariable named(n, telvo::model::mean, telvo::data::modifier(std::string("[g]")), 0.0);
    EXPECT_EQ(named.names(), (std::vector<std::string>{"n.2.mean[g]", "n.3.mean[g]"}));
    EXPECT_EQ(named.indicator(), (std::vector<unsigned>{30, 31}));
}

TEST(ModelTerm, NaturalOrder) {
    using telvo::model::natural_less;
    // Runs of digits compare as numbers, 2 before 10; character by character "x10" would come
    // first because '1' is below '2'.
    EXPECT_TRUE(natural_less("x2", "x10"));
    EXPECT_FALSE(natural_less("x10", "x2"));
    EXPECT_TRUE(natural_less("a", "a1"));
    // Neither X1 nor x1 is less than the other, so names that differ only in case count as
    // equivalent in this order.
    EXPECT_FALSE(natural_less("X1", "x1"));
    EXPECT_FALSE(natural_less("x1", "X1"));
    EXPECT_TRUE(natural_less("", "a"));
    // A strict order must answer false for equal inputs, the empty text included; sorting and
    // ordered containers depend on it.
    EXPECT_FALSE(natural_less("", ""));
    // The digits are read as a number here too, so the leading zero of 01 does not matter.
    EXPECT_TRUE(telvo::model::natural_equal("x01", "X1"));
}

TEST(ModelTerm, ValueText) {
    // A whole value is written without decimals, others with six.
    EXPECT_EQ(parameter(2.0).valueStr(), "2");
    EXPECT_EQ(parameter(-0.5).valueStr(), "-0.500000");
    // 3e9 is whole as well, but it lies above 2147483647, the largest 32-bit int, and is written
    // with six decimals.
    EXPECT_EQ(parameter(3e9).valueStr(), "3000000000.000000");
    // NaN still counts as a fixed value and has a text; only a parameter that was never fixed
    // throws.
    EXPECT_EQ(parameter(std::nan("")).valueStr(), "nan");
    EXPECT_THROW(parameter().valueStr(), telvo::error);
    try {
        parameter().value();
        // Reached only if value() returns; without it a missing exception would pass unnoticed.
        FAIL();
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(), "Value was never fixed.");
    }
}

TEST(ModelTerm, ParameterNameEqualityAndOrder) {
    parameter empty;
    parameter fixed(1.5);
    parameter labelled;
    labelled.labelText = "B1";
    labelled.isLabeled = true;
    // A new parameter starts out empty, so setting a label by hand also means clearing this flag.
    labelled.isEmpty = false;
    parameter other = labelled;
    other.labelText = "b1";
    parameter unlabelled;
    unlabelled.isEmpty = false;

    EXPECT_EQ(empty.name(), "");
    // The name is "@" followed by the value's text, hence "@1.500000" here but "@2" for 2.0.
    EXPECT_EQ(fixed.name(), "@1.500000");
    EXPECT_EQ(parameter(2.0).name(), "@2");
    EXPECT_EQ(labelled.name(), "@b1");
    // An estimated parameter without a label has the same empty name as an empty one, so the name
    // cannot tell the two apart.
    EXPECT_EQ(unlabelled.name(), "");

    EXPECT_TRUE(fixed == parameter(1.5));
    // NaN compares unequal to itself, and equality of fixed values follows that.
    EXPECT_FALSE(parameter(std::nan("")) == parameter(std::nan("")));
    EXPECT_TRUE(labelled == other);
    // Only the left side's label counts.
    EXPECT_FALSE(unlabelled == labelled);
    EXPECT_FALSE(labelled == unlabelled);

    parameter b2 = labelled;
    b2.labelText = "b2";
    parameter b10 = labelled;
    b10.labelText = "b10";
    // Labels use the natural order, so b2 precedes b10.
    EXPECT_TRUE(b2 < b10);
    EXPECT_FALSE(b10 < b2);
}

TEST(ModelTerm, TermEqualityAndOrder) {
    auto f = makeFixture(true);
    anyVariable x(f["x"], telvo::model::plain);
    anyVariable xId(f["x"], telvo::model::plain, telvo::data::modifier(f["ID"]), 0.0);
    anyVariable xLag1(f["x"], telvo::model::lag, telvo::data::modifier(std::string("1")), 0.0);
    anyVariable xLag01(f["x"], telvo::model::lag, telvo::data::modifier(std::string("01")), 0.0);
    anyVariable xTransformed(x, std::string("log(x)"));
    anyVariable w(f["w"], telvo::model::plain);

    // Lag modifiers compare as numbers: "1" and "01" are the same lag.
    EXPECT_TRUE(xLag1 == xLag01);
    // The transformation text takes no part in equality, while a modifier, another variable or
    // another type does.
    EXPECT_TRUE(x == xTransformed);
    EXPECT_FALSE(x == xId);
    EXPECT_FALSE(x == w);
    EXPECT_FALSE(x == anyVariable(f["x"], telvo::model::mean));
    // compare() is looser than ==: it accepts x and x[ID], which the equality above tells apart.
    EXPECT_TRUE(telvo::model::compare(x, xId));
    EXPECT_TRUE(w < x);
    EXPECT_FALSE(x < w);
}

TEST(ModelTerm, RandomEffectTest) {
    auto f = makeFixture(true);
    anyVariable x(f["x"], telvo::model::plain);
    // The answer depends on the argument as well as the term: plain x fails at -1 and passes at 0,
    // while x[ID] passes at 0 and fails at 1.
    EXPECT_FALSE(x.isRE(-1));
    EXPECT_TRUE(x.isRE(0));
    anyVariable xId(f["x"], telvo::model::plain, telvo::data::modifier(f["ID"]), 0.0);
    EXPECT_TRUE(xId.isRE(0));
    EXPECT_FALSE(xId.isRE(1));
    anyVariable sMean(f["s"], telvo::model::mean);
    EXPECT_FALSE(sMean.isRE(0));
}

TEST(ModelTerm, ComputedColumnCombinations) {
    auto f = makeFixture(false);
    auto a = f.add("a", 0, 4);
    a->setDummy(f.add("a1", 0, 14));
    a->setDummy(f.add("a2", 0, 14));
    auto b = f.add("b", 0, 4);
    for (const char* name : {"b1", "b2", "b3"}) b->setDummy(f.add(name, 0, 14));
    combinationOfAnyVariable ab({anyVariable(a, telvo::model::plain), anyVariable(b, telvo::model::plain)},
                                parameter(), nullptr, "a*b");
    // add() is given no column numbers, so they are read back from the variables.
    const unsigned a1 = f["a1"]->columnIndex, a2 = f["a2"]->columnIndex;
    const unsigned b1 = f["b1"]->columnIndex, b2 = f["b2"]->columnIndex, b3 = f["b3"]->columnIndex;
    // The last member varies fastest: a1 pairs with b1, b2 and b3 before a2 has its turn, 2*3 = 6
    // columns. Names and parameters rely on the same order.
    std::vector<std::vector<unsigned>> expected = {{a1, b1}, {a1, b2}, {a1, b3}, {a2, b1}, {a2, b2}, {a2, b3}};
    EXPECT_EQ(ab.indicators(), expected);
    EXPECT_EQ(ab.parameter().size(), 6u);

    std::vector<std::vector<std::string>> out;
    // One empty list leaves nothing to combine, 2*0 = 0, so not even partial combinations may
    // appear.
    telvo::model::combine<std::string>({{"p", "q"}, {}}, out, {}, 0);
    EXPECT_TRUE(out.empty());

    // From a depth on, after the elements already picked.
    std::vector<std::vector<unsigned>> picked;
    // Depth 1 skips the list {7}, and the 9 already picked leads each result: 2*2 = 4
    // combinations.
    telvo::model::combine<unsigned>({{7}, {1, 2}, {3, 4}}, picked, {9}, 1);
    EXPECT_EQ(picked, (std::vector<std::vector<unsigned>>{{9, 1, 3}, {9, 1, 4}, {9, 2, 3}, {9, 2, 4}}));
}

TEST(ModelTerm, CombinationsOfVeryManyMembersNeedNoDeepStack) {
    // One list per member of a long sum: a recursion per member would
    // overflow the stack and copy the partial combination at every level.
    const std::vector<std::vector<unsigned>> lists(200000, std::vector<unsigned>{5});
    std::vector<std::vector<unsigned>> out;
    telvo::model::combine<unsigned>(lists, out, {}, 0);
    // Must be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front(), std::vector<unsigned>(200000, 5));
}

TEST(ModelTerm, ColumnsOfAComputedTermAreBoundedBeforeTheyAreBuilt) {
    auto f = makeFixture(false);
    auto product = [&](int factors) {
        std::vector<anyVariable> members(static_cast<std::size_t>(factors), anyVariable(f["n"], telvo::model::plain));
        std::string text = "(n";
        // Starting at 1 gives one "*n" fewer than there are factors, as the first n is already in
        // the text.
        for (int k = 1; k < factors; ++k) text += "*n";
        return combinationOfAnyVariable(members, parameter(), nullptr, text + ")");
    };
    // 2^13 = 8192 columns are allowed, 2^14 = 16384 are not.
    EXPECT_EQ(product(13).indicators().size(), 8192u);
    EXPECT_EQ(product(13).names().size(), 8192u);
    const std::string refusal =
        "ERROR: The computed term \"(n*n*n*n*n*n*n*n*n*n*n*n*n*n)\"\n"
        "       would create 16384 columns, one for each combination of the\n"
        "       columns of its members (the 2 dummy codes of n, 14 times).\n"
        "       A computed term can create at most 10000 columns.";
    // Both ways into the expansion, columns and names, have to refuse with the same text.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) product(14).indicators();
            else product(14).names();
            // ADD_FAILURE records the problem and goes on, so the second call is still tested.
            ADD_FAILURE() << "not refused";
        } catch (const telvo::error& e) {
            EXPECT_EQ(std::string(e.what()), refusal);
        }
    }
    // Far past the range of the count: the product of 80 factors is named, not wrapped around.
    try {
        product(80).indicators();
        ADD_FAILURE() << "not refused";
    } catch (const telvo::error& e) {
        // 2^80 is about 1.209e24. In 64 bits the product would wrap to 0 and slip under the limit
        // of 10000.
        EXPECT_NE(std::string(e.what()).find("would create about 1.21e+24 columns"), std::string::npos) << e.what();
    }
}

TEST(ModelTerm, DebugPrints) {
    auto print = [](const auto& value) {
        std::ostringstream os;
        os << value;
        return os.str();
    };
    parameter estimated;
    estimated.isEmpty = false;
    EXPECT_EQ(print(parameter()), "  [0] Empty");
    EXPECT_EQ(print(estimated), "  [0] Estimated =");
    parameter labelled = estimated;
    labelled.labelText = "B1";
    labelled.isLabeled = true;
    labelled.startValue = 0.5;
    labelled.hasStart = true;
    // The debug text keeps the label as written, "B1", where name() gives "@b1".
    EXPECT_EQ(print(labelled), "  [0] Estimated = \"B1\"\n  [1] Starts    = 0.5");
    EXPECT_EQ(print(parameter(2.5)), "  [0] Fixed = 2.5");

    auto f = makeFixture(false);
    anyVariable x(f["x"], telvo::model::plain, telvo::data::modifier(), 2.0);
    anyVariable w(f["w"], telvo::model::plain, telvo::data::modifier(), std::string("B"));
    // A term prints 2.0 with six decimals, although the parameter's own name would be "@2".
    EXPECT_EQ(print(x), "x@2.000000");
    // A string as the last argument is a label, a number a fixed value; the label prints in lower
    // case.
    EXPECT_EQ(print(w), "w@b");
    EXPECT_EQ(print(std::vector<anyVariable>{x, w}), "  [0] = x@2.000000\n  [1] = w@b\n");
}

TEST(ModelTerm, LinkTextsDistributionsAndTransformOnly) {
    const std::vector<std::string> texts = {"identity", "weighted", "probit", "logit", "yjt",
                                            "yjt",      "var",      "var",    "hev"};
    // The index is the link's number, so this pins the enumeration's order. 4 and 5 share "yjt", 6
    // and 7 share "var", so the text does not lead back to a single link.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(telvo::model::link_str(telvo::model::link(i)), texts[i]);
    EXPECT_EQ(telvo::model::link_str(telvo::model::link(9)), "");

    const std::vector<std::pair<std::string, int>> distributions = {
        {"InvGamma", 3}, {"ig", 3}, {"normal", 0}, {"n", 0}, {"beta", 4}, {"Gamma", 2},
        {"tnormal", 1}, {"laplace", 5}, {"truncate", 8}, {"trunc", 8}, {"TR", 8}, {"cauchy", 6},
        {"u", 7}, {"unif", 7}, {"Uniform", 7}, {"gauss", 9}};
    // Names are matched without regard to case. "gauss" is not taken for normal (0) but gives 9, a
    // number no other name in the table has.
    for (const auto& d : distributions) EXPECT_EQ(telvo::sem::parse_distribution(d.first), d.second) << d.first;
    // The table above holds 15 names besides "gauss"; a name added to the list belongs there too.
    EXPECT_EQ(telvo::sem::distribution_list.size(), 15u);

    for (const char* name : {"ismissing", "missing", "uniform", "normal", "bernoulli", "median"})
        EXPECT_FALSE(telvo::model::check_eval(name)) << name;
    // Unlike the distribution names, this check is case sensitive: "median" is rejected and
    // "Median" accepted.
    EXPECT_TRUE(telvo::model::check_eval("Median"));
    EXPECT_TRUE(telvo::model::check_eval("log"));

    telvo::model::autosolver_info info;
    info.positions = {1, 2};
    info.kind = 1;
    // Positions and kind are filled beforehand so that the reset shows: variance(7) stores the
    // index, sets kind to 4 and empties the positions.
    info.variance(7);
    EXPECT_EQ(info.modelIndex, 7);
    EXPECT_EQ(info.kind, 4);
    EXPECT_TRUE(info.positions.empty());
}
