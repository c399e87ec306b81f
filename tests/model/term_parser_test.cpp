// The term parser: one written term to a term, or the exact message; and the
// text helpers of the statement parsers.

#include <gtest/gtest.h>

#include "app/warning.hpp"
#include "expr/defines.hpp"
#include "model/term.hpp"
#include "tests/model/fixtures.hpp"

using telvo::model::anyVariable;
using telvo_test::makeFixture;

namespace {

// The three outcomes a row can expect for the text after "@": nothing kept, a name kept as a
// label, or a number that fixes the parameter. A start value after "%" is independent of these, so
// it has its own fields in the row.
enum class State { empty, labelled, fixed };

// One row of the table test. It is filled by position, so a field added or moved here shifts the
// meaning of every row below. A row is checked in one of two ways: with a message set, only text,
// outcome and message are read and the rest is filler; otherwise the expected term is compared. A
// row with neither message nor variable is skipped by the loop and checked by hand after it.
struct TermCase {
    const char* text;
    // Passed straight to parse as its last argument. It changes the result for the same text: "x"
    // is accepted as false, but refused as true once x is fixed.
    bool outcome;
    // Expected term, when no message is expected.
    const char* variable;
    // Expected termType. It can differ from the written suffix: "P.mean@r" expects phantom, not
    // mean, because P is found as a phantom first.
    telvo::model::type type;
    // Expected modifier text after normalising. An identifier keeps its brackets ("[ID]"), a
    // phantom partner loses its parentheses ("P$(a b)" gives "a b"), and a bare ".lag" is filled
    // in as "1".
    const char* modifier;
    State state;
    // Compared only when state is labelled; other rows leave it as "".
    const char* label;
    // Compared only when state is fixed; the 0 in other rows asserts nothing.
    double value;
    // Always compared in a term row, so a row without "%" also proves that no start value was set.
    bool hasStart;
    double start;
    // Expected message of the error, when given.
    const char* message;
};

// Runs the parser for its error alone and returns the message, or "" if parsing succeeds. A term
// that is wrongly accepted therefore shows up as a mismatch against the expected message. The
// parsed term is thrown away, but side effects stay: queued warnings and new entries in defs are
// still there for the caller to inspect or clear.
std::string failure(const std::string& text, const telvo::VariableList& list, telvo::evaluate::defines* defs,
                    bool outcome) {
    try {
        anyVariable::parse(text, list, defs, outcome);
    } catch (const std::exception& e) {
        // The text is copied into the returned string before the exception object goes away, so
        // the caller never holds a dangling pointer from what().
        return e.what();
    }
    return "";
}

}  // namespace

TEST(TermParser, TableOfTerms) {
    auto f = makeFixture(true);
    // Needed by the row that reads "x" as an outcome and expects "cannot be fixed". The predictor
    // rows for x are unaffected by it.
    f["x"]->fixed(true);
    f.add("P", 1, 8);
    // A real variable whose name contains ".lag". It is in the list so that its row proves the
    // suffix check refuses the name even though the variable exists; without it the row could fail
    // for being unknown instead.
    f.add("my.lagged", 1, 0);
    const auto E = State::empty;
    const auto Lb = State::labelled;
    const auto Fx = State::fixed;
    // Rows are independent of each other, so order is free. Some pin less obvious results:
    // "x@(1/4)" is evaluated to 0.25 before it fixes the parameter, "Y" finds y despite the case,
    // both "x[ID].mean" and "x.mean[ID]" give the same term, and "P.mean@r" ends with an empty
    // parameter, so the label r is not kept.
    const std::vector<TermCase> cases = {
        {"x", false, "x", telvo::model::plain, "", E, "", 0, false, 0, nullptr},
        {"x@b1", false, "x", telvo::model::plain, "", Lb, "b1", 0, false, 0, nullptr},
        {"x@1.5", false, "x", telvo::model::plain, "", Fx, "", 1.5, false, 0, nullptr},
        {"x@(1/4)", false, "x", telvo::model::plain, "", Fx, "", 0.25, false, 0, nullptr},
        {"x@b1%0.5", false, "x", telvo::model::plain, "", Lb, "b1", 0, true, 0.5, nullptr},
        {"x@2%0.5", false, "x", telvo::model::plain, "", Fx, "", 2, true, 0.5, nullptr},
        // Words that only begin like infinity stay labels.
        {"x@inflow", false, "x", telvo::model::plain, "", Lb, "inflow", 0, false, 0, nullptr},
        {"x@-.5", false, "x", telvo::model::plain, "", Fx, "", -0.5, false, 0, nullptr},
        {"x[ID].mean", false, "x", telvo::model::mean, "[ID]", E, "", 0, false, 0, nullptr},
        {"x.mean[ID]", false, "x", telvo::model::mean, "[ID]", E, "", 0, false, 0, nullptr},
        {"x.mean", false, "x", telvo::model::mean, "", E, "", 0, false, 0, nullptr},
        {"x[ID]", false, "x", telvo::model::plain, "[ID]", E, "", 0, false, 0, nullptr},
        {"1[ID]", false, "1", telvo::model::plain, "[ID]", E, "", 0, false, 0, nullptr},
        {"u.latent", false, "u", telvo::model::latent, "", E, "", 0, false, 0, nullptr},
        {"y.missing", false, "y", telvo::model::missing, "", E, "", 0, false, 0, nullptr},
        {"x.lag", false, "x", telvo::model::lag, "1", E, "", 0, false, 0, nullptr},
        {"x.lag1@b", false, "x", telvo::model::lag, "1", Lb, "b", 0, false, 0, nullptr},
        {"P.mean@r", false, "P", telvo::model::phantom, "", E, "", 0, false, 0, nullptr},
        {"P$x", false, "P", telvo::model::phantom, "x", E, "", 0, false, 0, nullptr},
        {"P$(a b)", false, "P", telvo::model::phantom, "a b", E, "", 0, false, 0, nullptr},
        {"Y", true, "y", telvo::model::plain, "", E, "", 0, false, 0, nullptr},
        {"x%0.5@b1", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Unable to parse starting value for 'x%0.5@b1'. Must specify start value at the end. "},
        {"x%abc", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Non-numeric given as starting value. Specificaiton : 'x%abc'"},
        // A value that begins with a finite number is that number, whatever
        // follows it; one that begins like a number but reads as none, or as
        // inf or nan, is refused, and a label is never spelt nan or inf.
        {"x@2abc", false, "x", telvo::model::plain, "", Fx, "", 2, false, 0, nullptr},
        {"x@1.5.2", false, "x", telvo::model::plain, "", Fx, "", 1.5, false, 0, nullptr},
        {"x@1e309", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: The value \"1e309\" after \"@\" in \"x@1e309\" is not a finite number.\n"
         "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
         "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
         "       cannot be spelt nan or inf."},
        {"x@-1e309", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: The value \"-1e309\" after \"@\" in \"x@-1e309\" is not a finite number.\n"
         "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
         "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
         "       cannot be spelt nan or inf."},
        {"x@INF", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: The value \"INF\" after \"@\" in \"x@INF\" is not a finite number.\n"
         "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
         "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
         "       cannot be spelt nan or inf."},
        {"x@NaN", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: The value \"NaN\" after \"@\" in \"x@NaN\" is not a finite number.\n"
         "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
         "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
         "       cannot be spelt nan or inf."},
        {"x@-inf", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: The value \"-inf\" after \"@\" in \"x@-inf\" is not a finite number.\n"
         "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
         "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
         "       cannot be spelt nan or inf."},
        {"x%nan", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: The value \"nan\" after \"%\" in \"x%nan\" is not a finite number.\n"
         "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
         "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
         "       cannot be spelt nan or inf."},
        {"x@b1%0.5x", false, "x", telvo::model::plain, "", Lb, "b1", 0, true, 0.5, nullptr},
        {"x[ID", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Variable 'x[ID'is more than two-levels.\n       Need to specify which random effect using "
         "brackets.\n       For exmaple : 'x[ID[ID]' for the level-2 random intercept."},
        {"xID]", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Variable 'xID]'is more than two-levels.\n       Need to specify which random effect using "
         "brackets.\n       For exmaple : 'xID][ID]' for the level-2 random intercept."},
        {"x[school]", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Cannot find identifier variable 'school'\n       referenced in 'x[school]'."},
        {"x[w]", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Variable 'w' is not an identifier variable.\n       Referenced in 'x[w]'."},
        {"x[ID].latent", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Misspecification with \"latent\" suffix: \"x[ID].latent\""},
        {"x[ID].missing", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Misspecification with \"missing\" suffix: \"x[ID].missing\""},
        {"x.lag2", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Only lag 1 variables are currently supported. See: \"x.lag2\""},
        {"x.lag01", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Only lag 1 variables are currently supported. See: \"x.lag01\""},
        // A lag of a lagged name is a lag above 1, whatever the case or order.
        {"x.lag.lag", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Only lag 1 variables are currently supported. See: \"x.lag.lag\""},
        {"x.LAG1.lag", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Only lag 1 variables are currently supported. See: \"x.LAG1.lag\""},
        {"x.lag.lag1", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Only lag 1 variables are currently supported. See: \"x.lag.lag1\""},
        {"x.LAG1", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Misspecification with \"lag\" suffix: \"x.LAG1\""},
        {"my.lagged", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Misspecification with \"lag\" suffix: \"my.lagged\""},
        {"s.mean", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Variable \"s\" does not have a latent mean       because it is single level."},
        {"y.latent", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Variable \"y\" must be ordinal to use latent propensity."},
        {"x", true, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Dependent Variable \"x\" cannot be fixed."},
        {"q", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Cannot find variable \"q\" in VARIABLE command."},
        {"q.mean", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: The Variable \"q.mean\" is defined in the\n       MODEL command and cannot have any modifiers\n"
         "       (i.e., .mean, .latent, .misisng)."},
        {"y$q", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Cannot find variable \"q\" in VARIABLE command."},
        {"y$x", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0,
         "ERROR: Variable \"y\" is not a phantom variable, but is being requested as one."},
        {"P$x[ID]", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0, "ERROR!"},
        {"x@(b1)", false, nullptr, telvo::model::plain, "", E, "", 0, false, 0, nullptr},
    };
    for (const auto& c : cases) {
        // Adds the term to any failure inside the loop body, since the line number alone would not
        // tell which row failed.
        SCOPED_TRACE(c.text);
        // Message rows are settled by exact text, line breaks and odd spellings included. Any
        // change of wording in the parser must be copied here.
        if (c.message) {
            EXPECT_EQ(failure(c.text, f.list, nullptr, c.outcome), c.message);
            continue;
        }
        // Only "x@(b1)" reaches this with no variable. It must be skipped before the lookup below,
        // which would otherwise be given a null name.
        if (!c.variable) continue;
        // Called directly rather than through failure, so an unexpected exception leaves the test
        // body and is reported by the test framework with its own message.
        anyVariable t = anyVariable::parse(c.text, f.list, nullptr, c.outcome);
        // Compares with the entry the fixture holds under that name, so the parser must resolve to
        // the listed variable and not just to an equal name.
        EXPECT_EQ(t.variable, f[c.variable]);
        EXPECT_EQ(t.termType, c.type);
        EXPECT_EQ(t.modifier.string(), c.modifier);
        // Suffixes, brackets and partners are modifiers but not transformations; the flag is
        // expected true only for terms built from a function text, as in the normalisation test
        // further down.
        EXPECT_FALSE(t.transformed);
        // A parameter counts as empty only if it has neither a label, a fixed value nor a start
        // value.
        EXPECT_EQ(t.param.isEmpty, c.state == State::empty && !c.hasStart);
        EXPECT_EQ(t.param.isLabeled, c.state == State::labelled);
        EXPECT_EQ(t.param.isEstimated, c.state != State::fixed);
        if (c.state == State::labelled) EXPECT_EQ(t.param.labelText, c.label);
        if (c.state == State::fixed) EXPECT_DOUBLE_EQ(t.param.fixedValue, c.value);
        EXPECT_EQ(t.param.hasStart, c.hasStart);
        if (c.hasStart) EXPECT_DOUBLE_EQ(t.param.startValue, c.start);
    }
    // A constant expression that does not evaluate: the expression message and the See line.
    const std::string b1 = failure("x@(b1)", f.list, nullptr, false);
    // Only the prefix and the closing See line are checked. The text between them comes from the
    // expression evaluator, so its wording can change without breaking this test.
    EXPECT_EQ(b1.substr(0, 7), "ERROR: ");
    EXPECT_NE(b1.find("\n       See \"x@(b1)\""), std::string::npos) << b1;
    // A phantom partner written as "()" has no text.
    EXPECT_EQ(failure("P$()", f.list, nullptr, false), "Null modifier.");
    // The buffer is global and some rows, such as "x@2abc", queue a warning. Clearing it keeps
    // those messages out of whichever test runs next in the same process.
    telvo::warning::buffer.messages.clear();
}

TEST(TermParser, TextsMeantAsNumbersAfterTheMarksReadTheirLeadingNumberOrAreRefused) {
    auto f = makeFixture(true);
    // Builds the refusal for one value and mark, so that each row below needs to give only what
    // varies. The value is the text after the mark that failed, while term is the whole text as
    // written.
    auto notFinite = [](const std::string& value, char mark, const std::string& term) {
        return "ERROR: The value \"" + value + "\" after \"" + std::string(1, mark) + "\" in \"" + term +
               "\" is not a finite number.\n"
               "       A number after \"@\" fixes the parameter (after \"%\" it starts it) at\n"
               "       the finite number the text begins with, such as 0.5 or -2e3; a label\n"
               "       cannot be spelt nan or inf.";
    };
    // A digit or a point starts a number, and so does a sign before one, before
    // another sign or alone; nan(...) is a NaN.
    struct refused { const char* term; const char* value; char mark; };
    // In each row value is exactly what follows the given mark: for "x@b%.e5" it is ".e5", because
    // the label b before "%" was read without trouble. In ".e5" the point promises a number but no
    // digit comes before the exponent, so nothing can be read. "1@--1" shows that the term named 1
    // goes through the same check.
    for (const refused& r : std::vector<refused>{{"x@--1", "--1", '@'},
                                                 {"x@+-1", "+-1", '@'},
                                                 {"x@-", "-", '@'},
                                                 {"x@-inf", "-inf", '@'},
                                                 {"x@.e5", ".e5", '@'},
                                                 {"x@nan(1)", "nan(1)", '@'},
                                                 {"x@NAN()", "NAN()", '@'},
                                                 {"1@--1", "--1", '@'},
                                                 {"x%--1", "--1", '%'},
                                                 {"x@b%.e5", ".e5", '%'}})
        EXPECT_EQ(failure(r.term, f.list, nullptr, false), notFinite(r.value, r.mark, r.term)) << r.term;
    // Text after "%" that does not even begin like a number gets a different message from the one
    // above. There is no label to fall back on there: "-b1" is an error after "%", yet a label
    // after "@", as the next test shows.
    EXPECT_EQ(failure("x%", f.list, nullptr, false), "ERROR: Non-numeric given as starting value. Specificaiton : 'x%'");
    EXPECT_EQ(failure("x%-b1", f.list, nullptr, false),
              "ERROR: Non-numeric given as starting value. Specificaiton : 'x%-b1'");

    // The number a value begins with is taken; the warning names what is
    // ignored and the value taken, and a decimal comma is pointed out.
    struct leading {
        // The mark field decides which member holds the result: fixedValue for "@", startValue for
        // "%".
        const char* term;
        char mark;
        double value;
        // Kept as the characters written, not as the value printed back: "-.5" stays "-.5" and
        // does not become "-0.5".
        const char* number;  // as the warning shows the value taken
        // Number and rest joined must equal the text after the mark, because the expected warning
        // quotes the value by joining them.
        const char* rest;    // the characters ignored
    };
    // The longest valid number at the front is taken. "1e" stops at 1, since an exponent without
    // digits is not part of the number, and "-.5.5" stops at the second point.
    for (const leading& r : std::vector<leading>{{"x@2abc", '@', 2, "2", "abc"},
                                                 {"x@1e", '@', 1, "1", "e"},
                                                 {"x@-.5.5", '@', -0.5, "-.5", ".5"},
                                                 {"x@2,5", '@', 2, "2", ",5"},
                                                 {"x@b%0.5abc", '%', 0.5, "0.5", "abc"}}) {
        const std::string term = r.term;
        // Emptied before each parse so that the count of one below belongs to this term alone.
        telvo::warning::buffer.messages.clear();
        const anyVariable t = anyVariable::parse(term, f.list, nullptr, false);
        // A start value leaves the parameter estimated; only "@" fixes it.
        EXPECT_EQ(t.param.isEstimated, r.mark == '%') << term;
        EXPECT_DOUBLE_EQ(r.mark == '@' ? t.param.fixedValue : t.param.startValue, r.value) << term;
        // For "x@b%0.5abc" this gives: the value "0.5abc" after "%" is read as 0.5, the characters
        // "abc" are ignored, and the parameter is started at 0.5.
        std::string expected = "WARNING: The value \"" + std::string(r.number) + r.rest + "\" after \"" +
                               std::string(1, r.mark) + "\" in \"" + term + "\" is read as " + r.number +
                               ":\n         the characters \"" + r.rest +
                               "\" after the number are ignored, and the\n         parameter is " +
                               (r.mark == '@' ? "fixed" : "started") + " at " + r.number + ".";
        // The extra line is expected for the comma row only. It joins the digits on both sides of
        // the comma to suggest 2.5, while the value actually used remains 2.
        if (term == "x@2,5") expected += "\n         A decimal point is written \".\" (2.5).";
        // An assertion that stops the test, because the next line indexes the first message and
        // must not do so on an empty buffer.
        ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u) << term;
        EXPECT_EQ(telvo::warning::buffer.messages[0].text, expected);
    }
    telvo::warning::buffer.messages.clear();

    // Well-formed numbers, and labels that only begin like nan or inf.
    EXPECT_DOUBLE_EQ(anyVariable::parse("x@+1.5", f.list, nullptr, false).param.fixedValue, 1.5);
    EXPECT_DOUBLE_EQ(anyVariable::parse("x@1e-4", f.list, nullptr, false).param.fixedValue, 1e-4);
    // "nan" followed by more letters is a label, while "nan(1)" above is refused, so the check has
    // to look past the first three characters.
    EXPECT_EQ(anyVariable::parse("x@nanny", f.list, nullptr, false).param.labelText, "nanny");
}

TEST(TermParser, UnusualTextsAfterTheAtMarkAreReadAsWrittenWithAWarning) {
    auto f = makeFixture(true);
    // A row holds the term and its label only; the warning it must cause sits at the same index in
    // a second list below.
    struct row {
        const char* term;
        const char* label;  // the label the coefficient gets; empty for a free one
    };
    // The shared end of the non-ASCII digit warnings. It starts with the quote that closes the
    // term, so a warning that uses it must stop right after the term's text.
    const std::string digitTail = "\" begins with a non-ASCII digit:\n"
                                  "         it is read as a label, and the parameter is estimated. A fixed value\n"
                                  "         needs ASCII digits (0 to 9).";
    // The same arrangement for an "@" with nothing after it: the leading quote closes the term.
    const std::string emptyTail = "\", so the \"@\" changes nothing:\n"
                                  "         the parameter is estimated. A number after \"@\" fixes it and a name\n"
                                  "         labels it.";
    // The bytes of non-ASCII digits are written as hex escapes, which swallow every hex digit that
    // follows. Here each escape is followed by another escape, a point or the end of the literal;
    // a letter from a to f or a digit placed directly after one would change the byte.
    const std::vector<row> rows = {
        // A sign before a name begins a label, which an expression reads as minus (or plus) the name.
        {"x@-b1", "-b1"},
        {"x@+e5", "+e5"},
        {"x@@b1", "@b1"},
        {"x@@", "@"},
        {"x@\xEF\xBC\x91", "\xEF\xBC\x91"},              // full-width 1
        {"x@\xEF\xBC\x90.\xEF\xBC\x95", "\xEF\xBC\x90.\xEF\xBC\x95"},  // full-width 0 . 5
        {"x@-\xD9\xA3", "-\xD9\xA3"},                       // a sign and an Arabic-Indic 3
        {"x@", ""},
        {"x@%0.5", ""},
    };
    // Matched to rows by position, so the two lists must keep the same length and order. A row
    // added to one without the other would index past the end or compare with the wrong text.
    const std::vector<std::string> warnings = {
        // WALDTEST and a prior read a signed label whole, a computation as an operator and a name.
        "WARNING: The text \"-b1\" after \"@\" in \"x@-b1\" is read as the label \"-b1\".\n"
        "         WALDTEST and a PARAMETERS prior name this parameter \"-b1\"; a PARAMETERS\n"
        "         computation reads \"-b1\" as minus b1, not as this label.",
        "WARNING: The text \"+e5\" after \"@\" in \"x@+e5\" is read as the label \"+e5\".\n"
        "         WALDTEST and a PARAMETERS prior name this parameter \"+e5\"; a PARAMETERS\n"
        "         computation reads \"+e5\" as plus e5, not as this label.",
        // Every statement reads a second "@" as part of the label.
        "WARNING: The text \"@b1\" after \"@\" in \"x@@b1\" is read as the label \"@b1\".\n"
        "         WALDTEST and PARAMETERS, priors and computations alike, name this\n"
        "         parameter \"@b1\"; b1 alone is not this label.",
        "WARNING: The text \"@\" after \"@\" in \"x@@\" is read as the label \"@\".\n"
        "         WALDTEST and PARAMETERS, priors and computations alike, name this\n"
        "         parameter \"@\".",
        "WARNING: The text \"\xEF\xBC\x91\" after \"@\" in \"x@\xEF\xBC\x91" + digitTail,
        "WARNING: The text \"\xEF\xBC\x90.\xEF\xBC\x95\" after \"@\" in \"x@\xEF\xBC\x90.\xEF\xBC\x95" + digitTail,
        "WARNING: The text \"-\xD9\xA3\" after \"@\" in \"x@-\xD9\xA3" + digitTail,
        "WARNING: Nothing follows \"@\" in \"x@" + emptyTail,
        "WARNING: Nothing follows \"@\" in \"x@%0.5" + emptyTail,
    };
    // Each row is parsed twice and must still leave exactly one warning, so the parser has to
    // recognise a message it has already queued. Clearing at the top of each pass resets that for
    // the next row.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        telvo::warning::buffer.messages.clear();
        const anyVariable t = anyVariable::parse(rows[k].term, f.list, nullptr, false);
        // Read twice, as the model list does: the warning is queued once.
        anyVariable::parse(rows[k].term, f.list, nullptr, false);
        const std::string label = rows[k].label;
        EXPECT_EQ(t.param.labelText, label) << rows[k].term;
        // An empty label must also leave the flag false: "x@" ends as a plain free parameter, not
        // as one labelled with "".
        EXPECT_EQ(t.param.isLabeled, !label.empty()) << rows[k].term;
        EXPECT_TRUE(t.param.isEstimated) << rows[k].term;
        ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u) << rows[k].term;
        EXPECT_EQ(telvo::warning::buffer.messages[0].text, warnings[k]) << rows[k].term;
    }
    // The start value survives although nothing stands between "@" and "%". This parse queues its
    // warning again, which is why the buffer is cleared once more before the silence check.
    EXPECT_DOUBLE_EQ(anyVariable::parse("x@%0.5", f.list, nullptr, false).param.startValue, 0.5);
    // Ordinary labels and numbers queue nothing.
    telvo::warning::buffer.messages.clear();
    anyVariable::parse("x@b1", f.list, nullptr, false);
    // The counterpart of "x@-b1" above: a sign before a digit is an ordinary negative number and
    // gives no warning, whereas a sign before a name does.
    anyVariable::parse("x@-1", f.list, nullptr, false);
    EXPECT_TRUE(telvo::warning::buffer.messages.empty());
}

TEST(TermParser, RandomEffectTerms) {
    auto f = makeFixture(true);
    // The term below carries no suffix, so the random_effect type can come only from how this
    // variable was added.
    f.add("re", 0, 13);
    EXPECT_EQ(anyVariable::parse("re", f.list, nullptr, false).termType, telvo::model::random_effect);
    // The variable is found once ".lag" is taken off, and its kind is then what rules the lag out;
    // the message names "re", not "re.lag".
    EXPECT_EQ(failure("re.lag", f.list, nullptr, false),
              "ERROR: Variable \"re\" is a random effect.       Cannot have '.lag' attached to it.");
}

TEST(TermParser, UnknownPredictorBecomesDefinition) {
    auto f = makeFixture(false);
    telvo::evaluate::defines defs;
    // With a definitions table supplied, an unknown predictor is not an error. The name goes into
    // the table and the term comes back with a null variable, so callers that pass defs must be
    // ready for that. The label b is dropped: the parameter is empty and the entry is stored under
    // "m", not "m@b".
    anyVariable t = anyVariable::parse("m@b", f.list, &defs, false);
    EXPECT_EQ(t.variable, nullptr);
    EXPECT_TRUE(t.param.isEmpty);
    // Stops the test if the entry is missing, since the next line dereferences it.
    ASSERT_NE(defs.find("m"), nullptr);
    EXPECT_EQ(defs.find("m")->kind, 0);
    // As an outcome the same name is an unknown variable.
    EXPECT_EQ(failure("k", f.list, &defs, true), "ERROR: Cannot find variable \"k\" in VARIABLE command.");
    // A refused outcome must leave no trace in the table; otherwise a later use of k would find a
    // definition that nobody made.
    EXPECT_EQ(defs.find("k"), nullptr);
    // A name close to a variable's is answered with that variable.
    EXPECT_EQ(failure("yy@b", f.list, &defs, true),
              "ERROR: Cannot find variable \"yy@b\" in VARIABLE command.\n       Did you mean \"y\"?");
}

TEST(TermParser, TransformNormalisation) {
    auto f = makeFixture(false);
    // Spaces go and the variable takes its listed spelling, but the function name keeps its case:
    // "Log( Y + 1 )" gives "Log(y+1)".
    EXPECT_EQ(anyVariable::parse_transform(f["y"], "Log( Y + 1 )"), "Log(y+1)");
    // Builds a transformed term from a plain one and a function text. The modifier is normalised
    // on the way in, so "yjt(y, lam)" loses its space just as parse_transform would do it.
    anyVariable t(anyVariable(f["y"], telvo::model::plain), std::string("yjt(y, lam)"));
    EXPECT_TRUE(t.transformed);
    EXPECT_EQ(t.modifier.string(), "yjt(y,lam)");
}

TEST(TermParser, IsCompute) {
    telvo::evaluate::defines defs;
    // Two kinds of definition to tell apart: m is a defined name, d is one holding data.
    defs.define("m");
    defs.define_data("d", 3);
    // With no table, only the form of the text can decide: an operator or a function call makes it
    // a computation, a bare name does not.
    EXPECT_TRUE(telvo::model::is_compute("x*z", nullptr));
    EXPECT_TRUE(telvo::model::is_compute("a-b", nullptr));
    EXPECT_TRUE(telvo::model::is_compute("log(x)", nullptr));
    EXPECT_FALSE(telvo::model::is_compute("x", nullptr));
    // A bare name counts as a computation once the table defines it, and the lookup ignores case,
    // since "M" finds "m".
    EXPECT_TRUE(telvo::model::is_compute("M", &defs));
    // Being in the table is not enough: a data entry is read as a value and not computed.
    EXPECT_FALSE(telvo::model::is_compute("d", &defs));
    EXPECT_FALSE(telvo::model::is_compute("m", nullptr));
}

TEST(TermParser, EncodedCorrelationNamesKeepTheirSuffixes) {
    // The phantom of "y1.mean <-> y2.mean" is named y1.mean#cor#y2.mean; as a
    // predictor it must stay that phantom, not become the cluster mean of y1.
    auto f = makeFixture(true);
    f["y1"]->setMean(60);
    // The returned entry is kept so that the result can be compared with this very variable; y1
    // would also be a plausible but wrong match.
    auto ph = f.add("y1.mean#cor#y2.mean", 0, 8);
    anyVariable t = anyVariable::parse("y1.mean#cor#y2.mean", f.list, nullptr, false);
    EXPECT_EQ(t.variable, ph);
    EXPECT_EQ(t.termType, telvo::model::phantom);
    // The whole name is the variable, so nothing is left over as a modifier, unlike "P$x", where
    // the partner x is kept there.
    EXPECT_TRUE(t.modifier.empty());
    // The same rule for ".lag1" inside an encoded name: it must be neither stripped as a suffix
    // nor refused, and the full name is looked up as it stands.
    auto lagged = f.add("x.lag1#cor#y", 1, 8);
    EXPECT_EQ(anyVariable::parse("x.lag1#cor#y", f.list, nullptr, false).variable, lagged);
}
