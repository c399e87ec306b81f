// PARAMETER statements: priors and computations, and every message.

#include <gtest/gtest.h>

#include "app/warning.hpp"
#include "model/model.hpp"

using telvo::Model;

namespace {

// Builds a Model from the statement and gives back the text of the exception it throws, or the
// empty text when the constructor accepts it. The tests below therefore use one call both for
// refusals, comparing the message, and for acceptance, comparing with "". Only exceptions derived
// from std::exception are caught; another type would reach the test framework.
std::string failure(const std::string& statement) {
    try {
        // The model is built only for the checks its constructor makes and is destroyed at the end
        // of the block, so nothing but warnings already buffered can be inspected afterwards.
        Model m(statement);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Each row is parsed on its own, without data, and the whole resulting model is checked: one
// outcome that carries the parameter and its distribution, and two fixed terms that carry the
// inputs of the prior.
TEST(ParameterStatement, Priors) {
    struct Case {
        const char* statement;
        // The distribution name as the model stores it: "Normal" is expected back as "normal",
        // while the short forms N and IG keep their capitals.
        const char* distribution;
        // The two inputs after evaluation, so "2 * 5" in the uniform row is expected as 10.
        double first;
        double second;
        bool hasStart;
        // Compared only where hasStart is true; the 0 in the other rows is filler.
        double start;
        // The statement as the model writes it back: the start is dropped, blanks are normalised,
        // whole numbers print bare and others with six decimals, so 1.5 becomes 1.500000 and -1
        // stays -1.
        const char* command;
    };
    const std::vector<Case> cases = {
        {"b ~ N(0, 1) %0.5", "N", 0, 1, true, 0.5, "b ~ N(0, 1)"},
        {"b ~ Normal(0,1)", "normal", 0, 1, false, 0, "b ~ normal(0, 1)"},
        {" Beta1 ~ uniform(0, 2 * 5)", "uniform", 0, 10, false, 0, "Beta1 ~ uniform(0, 10)"},
        {"s ~ IG(1.5, 0.5)", "IG", 1.5, 0.5, false, 0, "s ~ IG(1.500000, 0.500000)"},
        {"m ~ N(-1, 0.5)", "N", -1, 0.5, false, 0, "m ~ N(-1, 0.500000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        Model m(c.statement);
        EXPECT_EQ(m.kind(), 10);
        // Fatal, because front() on an empty vector is undefined behaviour; the size check must
        // come before the reference is taken.
        ASSERT_EQ(m.outcomes.size(), 1u);
        const auto& o = m.outcomes.front();
        EXPECT_EQ(o.termType, telvo::model::parameter_prior);
        EXPECT_EQ(o.modifier.string(), c.distribution);
        EXPECT_EQ(o.variable->columnIndex, 4294967295u);
        EXPECT_EQ(o.variable->level, 0u);
        EXPECT_EQ(o.param.hasStart, c.hasStart);
        // For a prior, the parameter record counts as empty exactly when no start was given, so
        // the two flags must be opposite in every row.
        EXPECT_EQ(o.param.isEmpty, !c.hasStart);
        if (c.hasStart) EXPECT_DOUBLE_EQ(o.param.startValue, c.start);
        // Fatal as well, since the next two lines index both elements. The inputs are stored in
        // the order written, first input at 0 and second at 1.
        ASSERT_EQ(m.fixed.size(), 2u);
        EXPECT_DOUBLE_EQ(m.fixed[0].param.value(), c.first);
        EXPECT_DOUBLE_EQ(m.fixed[1].param.value(), c.second);
        // The inputs of a prior must land in the fixed terms alone; a term in one of these other
        // lists would mean that the statement was read as an ordinary model.
        EXPECT_TRUE(m.random.empty() && m.fixedCompute.empty() && m.randomCompute.empty());
        EXPECT_EQ(m.levels, 0);
        EXPECT_EQ(m.defs, nullptr);
        EXPECT_EQ(m.blockId, 4294967295u);
        EXPECT_EQ(m.command(), c.command);
        // Only the new name is listed as a parameter; the inputs of the prior add none.
        EXPECT_EQ(m.parameters(), std::vector<std::string>{o.variable->name});
        EXPECT_TRUE(m.rsquare().empty());
        EXPECT_TRUE(m.standardized().empty());
    }
}

// A start is the number its text after "%" begins with, leading blanks
// skipped; what follows is ignored with the warning that MODEL terms print,
// and a text that begins with no finite number is refused.
TEST(ParameterStatement, StartValuesReadTheNumberTheirTextBeginsWith) {
    struct Case {
        const char* statement;
        double start;
        const char* warning;  // empty: none
    };
    // The rows differ in where reading stops. "1e" has no exponent digits, so the number is 1 and
    // "e" is left over; "2,5" stops at the comma and adds the hint about the decimal point; "-2e3"
    // is used up entirely, so it gives -2000 without a warning. A blank before the number is not
    // quoted, but one after it belongs to the ignored text, as in " abc".
    const std::vector<Case> cases = {
        {"b1 ~ normal(0, 1) %0.5abc", 0.5,
         "WARNING: The value \"0.5abc\" after \"%\" in \"b1 ~ normal(0, 1) %0.5abc\" is read as 0.5:\n"
         "         the characters \"abc\" after the number are ignored, and the\n"
         "         parameter is started at 0.5."},
        {"b1 ~ normal(0, 1) % 0.5 abc", 0.5,
         "WARNING: The value \"0.5 abc\" after \"%\" in \"b1 ~ normal(0, 1) % 0.5 abc\" is read as 0.5:\n"
         "         the characters \" abc\" after the number are ignored, and the\n"
         "         parameter is started at 0.5."},
        {"b1 ~ normal(0, 1) %2,5", 2,
         "WARNING: The value \"2,5\" after \"%\" in \"b1 ~ normal(0, 1) %2,5\" is read as 2:\n"
         "         the characters \",5\" after the number are ignored, and the\n"
         "         parameter is started at 2.\n"
         "         A decimal point is written \".\" (2.5)."},
        {"b1 ~ IG(-1, 0) %1e", 1,
         "WARNING: The value \"1e\" after \"%\" in \"b1 ~ IG(-1, 0) %1e\" is read as 1:\n"
         "         the characters \"e\" after the number are ignored, and the\n"
         "         parameter is started at 1."},
        {"b1 ~ normal(0, 1) % -2e3", -2000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // The warning buffer is shared by the whole program. Without this, the exact count below
        // would include warnings from earlier rows or tests.
        telvo::warning::buffer.messages.clear();
        Model m(c.statement);
        const auto& o = m.outcomes.front();
        EXPECT_TRUE(o.param.hasStart);
        EXPECT_DOUBLE_EQ(o.param.startValue, c.start);
        ASSERT_EQ(m.fixed.size(), 2u);
        // Tests the first character of the expected text: an empty literal starts with its
        // terminating zero, which is false, and selects the branch that demands no warning at all.
        if (*c.warning) {
            // Must stay fatal and ahead of the next line, which reads element 0.
            ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u);
            EXPECT_EQ(telvo::warning::buffer.messages[0].text, c.warning);
        } else {
            EXPECT_TRUE(telvo::warning::buffer.messages.empty());
        }
    }
    // Leaves no warning from the last row behind for code that runs later in the same process.
    telvo::warning::buffer.messages.clear();

    // Composes the full expected refusal from the value and the statement, both quoted exactly as
    // written, so that the loop below can compare whole messages.
    const auto notFinite = [](const std::string& value, const std::string& statement) {
        return "ERROR: The value \"" + value + "\" after \"%\" in \"" + statement +
               "\" is not a finite number.\n"
               "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
               "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
               "       cannot be spelt nan or inf.";
    };
    // Values that look like numbers but give no finite one: 1e309 lies above the largest double,
    // about 1.8e308, and "--1" is refused with the same text. Words such as "abc", or nothing
    // after the mark, get the different message checked after the loop.
    for (const char* value : {"inf", "nan", "1e309", "-inf", "--1"}) {
        const std::string statement = std::string("b1 ~ normal(0, 1) %") + value;
        EXPECT_EQ(failure(statement), notFinite(value, statement)) << statement;
    }
    // This message quotes only what follows the "~", including the blank after it, and not the
    // whole statement.
    EXPECT_EQ(failure("b1 ~ normal(0, 1) %abc"),
              "ERROR: Non-numeric given as starting value. Specificaiton : ' normal(0, 1) %abc'");
    EXPECT_EQ(failure("b1 ~ normal(0, 1) %"),
              "ERROR: Non-numeric given as starting value. Specificaiton : ' normal(0, 1) %'");
}

// With "=" instead of "~" the model gets kind 11, and the expression is kept as one text in the
// modifier of the outcome rather than split into fixed terms.
TEST(ParameterStatement, Computations) {
    Model d("d = (a - b) / 2");
    EXPECT_EQ(d.kind(), 11);
    EXPECT_EQ(d.outcomes.front().termType, telvo::model::parameter_computation);
    // The stored expression has lost its blanks, and command() below repeats it in that form.
    EXPECT_EQ(d.outcomes.front().modifier.string(), "(a-b)/2");
    EXPECT_TRUE(d.outcomes.front().param.isEmpty);
    EXPECT_TRUE(d.fixed.empty());
    EXPECT_EQ(d.command(), "d = (a-b)/2");
    // Pins how the stored text is normalised: letters become lower case, and the blanks and "&"
    // disappear, so "A & B" is held as "ab".
    Model amp("d = A & B");
    EXPECT_EQ(amp.outcomes.front().modifier.string(), "ab");
}

// Goes from statements that cannot be read, through priors whose inputs give no distribution, to
// computations that are not finite. Accepted statements are placed beside the refused ones to fix
// the boundary from both sides.
TEST(ParameterStatement, Messages) {
    const std::string unparsable = "ERROR: Unable to parse PARAMETER command.\n       Problem Specificaiton:\n         ";
    // Pairs of a statement and its complete message. Some messages quote the whole statement with
    // outer blanks trimmed, as "  b normal  " shows; those about starts quote only the part after
    // the operator. In a computation "%" is taken as the mark of a start, not as a remainder, so
    // "a % 2" is refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"log ~ normal(0, 10)", "ERROR: Cannot have parameter name 'log' This is a telvo syntax function."},
        {"b ~ Gauss(0, 1)",
         "ERROR: Unable to parse distribution in PARAMETER command.\n       Problem Specificaiton:\n         b ~ "
         "Gauss(0, 1)"},
        {"b ~ normal(0)", "ERROR: Misspecified PARAMETER command.\n       Problem Specificaiton:\n         b ~ normal(0)"},
        {"b ~ normal", unparsable + "b ~ normal"},
        {"b ~ normal(0, 1) %x", "ERROR: Non-numeric given as starting value. Specificaiton : ' normal(0, 1) %x'"},
        {"d = a % 2",
         "ERROR: Starting values not allowed for post computation parameter.\n       Specificaiton : ' a % 2'"},
        {"my b ~ normal(0, 1)",
         "ERROR: Misspecified PARAMETER command.\n       - There must be only one new parameter name.\n"
         "       Problem Specificaiton:\n         my b ~ normal(0, 1)"},
        {"_pi = 3", "ERROR: Cannot have parameter name '_pi' This is a telvo syntax defined constant."},
        {"2 = b", "ERROR: Cannot have parameter name '2' This is a number."},
        {"b ~ normal(0, 1) = 2",
         "ERROR: The PARAMETER command \"b ~ normal(0, 1) = 2\" is not correctly specified.\n       Cannot have "
         "both '~' and '=' in the command."},
        {"  b normal  ",
         "ERROR: The PARAMETER command \"b normal\" is not correctly specified.\n       Each equation must be "
         "separated by semicolon and take one of the following forms:\n           parameter ~ "
         "distribution(input1, input2);\n           parameter = computation;"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.first), c.second) << c.first;

    // Inputs that leave a prior without a distribution name the value and what it must be.
    const std::string none = "\" has no prior distribution:\n       the ";
    // The second text is only the end of the message; the loop below puts the statement and the
    // shared middle part before it. The limits follow double arithmetic: the square of 1e300 would
    // be 1e600, and the bounds -1e308 and 1e308 lie 2e308 apart, both beyond the largest double. A
    // variance of -inf is reported as not positive, whereas nan is reported as not finite. Equal
    // bounds, as in U(2, 2), are refused too.
    const std::vector<std::pair<std::string, std::string>> impossible = {
        {"b ~ normal(0, -1)", "variance -1 of a normal prior must be positive."},
        {"b ~ N(0, 0)", "variance 0 of a normal prior must be positive."},
        {"v ~ IG(1, -1)", "scale -1 of an inverse-gamma prior must be 0 or positive."},
        {"v ~ IG(nan, 1)", "shape nan of an inverse-gamma prior is not a finite number."},
        {"v ~ IG(-inf, 0)", "shape -inf of an inverse-gamma prior is not a finite number."},
        {"v ~ IG(1, 1/0)", "scale inf of an inverse-gamma prior is not a finite number."},
        {"b ~ normal(inf, 0.0001)", "mean inf of a normal prior is not a finite number."},
        {"b ~ normal(nan, 0.0001)", "mean nan of a normal prior is not a finite number."},
        {"b ~ normal(1e300, 1)", "mean 1e+300 of a normal prior is too large to compute with: its square overflows."},
        {"b ~ normal(0, nan)", "variance nan of a normal prior is not a finite number."},
        {"b ~ normal(0, -1/0)", "variance -inf of a normal prior must be positive."},
        {"b ~ cauchy(-inf, 1)", "location -inf of a Cauchy prior is not a finite number."},
        {"b ~ laplace(0, 1/0)", "scale inf of a Laplace prior is not a finite number."},
        {"b ~ uniform(-inf, 1)", "lower bound -inf of a uniform prior is not a finite number."},
        {"b ~ truncate(nan, 1)", "lower bound nan of a truncate prior is not a finite number."},
        {"b ~ U(-1e308, 1e308)",
         "bounds -1e+308 and 1e+308 of a uniform prior are too far apart to compute with: their difference overflows."},
        {"v ~ gamma(0, 1)", "shape 0 of a gamma prior must be positive."},
        {"v ~ gamma(1, -2)", "scale -2 of a gamma prior must be positive."},
        {"r ~ beta(1, 0)", "second shape 0 of a beta prior must be positive."},
        {"r ~ beta(-1, 1)", "first shape -1 of a beta prior must be positive."},
        {"b ~ laplace(0, 0)", "scale 0 of a Laplace prior must be positive."},
        {"b ~ cauchy(0, -1)", "scale -1 of a Cauchy prior must be positive."},
        {"b ~ uniform(1, 0)", "lower bound 1 of a uniform prior must be below its upper bound 0."},
        {"b ~ U(2, 2)", "lower bound 2 of a uniform prior must be below its upper bound 2."},
        {"b ~ truncate(0.5, -0.5)", "lower bound 0.5 of a truncate prior must be below its upper bound -0.5."},
    };
    for (const auto& c : impossible)
        EXPECT_EQ(failure(c.first), "ERROR: The PARAMETER statement \"" + c.first + none + c.second) << c.first;
    // Improper inverse gammas (the flat IG(-1, 0), the 1/variance IG(0, 0)),
    // open truncation bounds and a vague normal have densities or kernels.
    for (const char* possible : {"b ~ normal(-3, 0.000001)", "v ~ IG(0.001, 0.001)", "b ~ truncate(-1, 0)",
                                 "r ~ beta(0.5, 0.5)", "b ~ laplace(-2, 3)", "v ~ IG(-1, 0)", "v ~ IG(0, 0)",
                                 "v ~ invgamma(-0.5, 1)", "v ~ IG(1, 0)", "b ~ trunc(0, 1/0)", "b ~ tr(-1/0, 1/0)",
                                 "b ~ normal(0, 1e300)", "b ~ U(0, 1e300)"})
        EXPECT_EQ(failure(possible), "") << possible;

    // A normal with an infinite variance is the flat prior, with a warning
    // that names the prior and its variance.
    telvo::warning::buffer.messages.clear();
    // Positive infinity is accepted for the variance of a normal prior, unlike the scale of the IG
    // and Laplace priors above, so there is no refusal and the effect shows only in the warning
    // buffer.
    EXPECT_EQ(failure("b1 ~ normal(0, 1/0)"), "");
    ASSERT_EQ(telvo::warning::buffer.size(), 1u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              "WARNING: The variance inf of the normal prior in the PARAMETER statement\n"
              "         \"b1 ~ normal(0, 1/0)\" is not finite: b1 has a flat prior, every value\n"
              "         equally likely.");
    telvo::warning::buffer.messages.clear();

    // A computation that holds or gives a value that is not a finite number.
    const std::vector<std::pair<std::string, std::string>> computations = {
        {"b1 = inf", "holds the value \"inf\", which is not a finite number."},
        {"b1 = nan", "holds the value \"nan\", which is not a finite number."},
        {"b1 = b2 * 1e309", "holds the value \"1e309\", which is not a finite number."},
        {"b1 = 1/0", "gives the value inf, which is not a finite number."},
        {"b1 = log(0) + 2", "gives the value -inf, which is not a finite number."},
    };
    // A literal that is not finite is quoted as written, even beside a parameter as in "b2 *
    // 1e309"; a constant expression that evaluates to such a value is reported by its result, so
    // log(0) + 2 gives -inf.
    for (const auto& c : computations)
        EXPECT_EQ(failure(c.first), "ERROR: The PARAMETER statement \"" + c.first + "\" " + c.second) << c.first;
    // A constant part beside a parameter that is not a finite number makes the
    // computation infinite or NaN at every value of the parameter: alone, or
    // with the constant factors or terms beside it taken together.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"d = b1 * 1/0", "1/0,\n       which gives the value inf"},
        {"d = b1 / 0", "1/0,\n       which gives the value inf"},
        {"d = b1 * exp(1000)", "exp(1000),\n       which gives the value inf"},
        {"d = b1 + log(0)", "log(0),\n       which gives the value -inf"},
        {"d = b1 * 1e308 * 10", "1e+308*10,\n       which gives the value inf"},
        {"d = b1 - 1e308 - 1e308", "-1e+308-1e+308,\n       which gives the value -inf"},
        {"d = b1^2 * 0/0", "0/0,\n       which gives the value nan"},
        {"d = exp(b1 * 2^2000)", "2^2000,\n       which gives the value inf"},
        {"d = max(b1, 1/0)", "1/0,\n       which gives the value inf"},
    };
    // The part is quoted in the program's own spelling, not the user's: "b1 / 0" is reported as
    // the factor 1/0, and 1e308 prints as 1e+308. Constants are combined before the check, so
    // 1e308 * 10 is refused although each factor is finite, while 1e308 / 1e300 in the accepted
    // list below is 1e8.
    for (const auto& c : parts)
        EXPECT_EQ(failure(c.first), "ERROR: The PARAMETER statement \"" + c.first + "\" holds the constant part " +
                                        c.second + ", not a finite number.")
            << c.first;
    // Constant parts that are finite, together or where a parameter lies
    // between them.
    for (const char* possible : {"b1 = 0.5", "b1 = _pi * 2", "d = b1 * 1e308 / 1e300", "d = b1 * 2 + 1e308",
                                 "d = (b1 + 1e308) * 10", "d = b1 / (b2 - 1)", "d = log(b1) + exp(700)"})
        EXPECT_EQ(failure(possible), "") << possible;

    // Expression errors of the inputs keep their own message and quote the statement.
    const std::string parse = failure("b ~ normal((0, 1)");
    // The opening line is 41 characters long and the two line breaks make 43. Only this frame and
    // the quoted statement are compared; the parser's own wording between them is left free.
    EXPECT_EQ(parse.substr(0, 43), "ERROR: Unable to parse PARAMETER command:\n\n");
    EXPECT_NE(parse.find("\n       See \"b ~ normal((0, 1)\""), std::string::npos) << parse;
    // The input q is a name where a number is needed. The wording of the error is not fixed here,
    // only that there is one and that it quotes the statement.
    const std::string first = failure("b ~ normal(q, 1)");
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first.find("See \"b ~ normal(q, 1)\""), std::string::npos) << first;
}
