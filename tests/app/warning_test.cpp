/*
 * Checks the exact text that the warning buffer prints and the messages that the error classes
 * carry. The buffer tests push messages and pass a local buffer to a helper, which flushes it into
 * a temporary file and returns the contents for comparison. The error tests throw each subclass
 * and read its text through the base class.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/error.hpp"
#include "app/warning.hpp"

namespace {

// Runs flush on a temporary file and returns what it wrote.
std::string flushed(telvo::warning::warning_buffer& b, bool clear, bool heading) {
    // Each call uses a new file, so the result holds the output of this one flush only.
    FILE* f = std::tmpfile();
    b.flush(f, clear, heading);
    std::rewind(f);
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(WarningBuffer, EmptySectionWithHeading) {
    telvo::warning::warning_buffer b;
    EXPECT_EQ(flushed(b, true, true), "\nWARNING MESSAGES:\n\n  No warning messages.\n\n");
    EXPECT_EQ(flushed(b, true, false), "  No warning messages.\n\n");
}

TEST(WarningBuffer, MessageForms) {
    struct Case { std::string text, printed; };
    // Lines after the first are indented to the text behind the prefix. A message without its own
    // prefix gets 11 blanks, the width of "  WARNING: ", while one that already starts with
    // "WARNING: " gets 2, added to the 9 it brings along. The bare "WARNING:" lacks the blank and
    // does not count as a prefix.
    const Case cases[] = {
        {"WARNING: Overriding SEED command in input.", "  WARNING: Overriding SEED command in input."},
        {"Ignoring x.", "  WARNING: Ignoring x."},
        {"WARNING:", "  WARNING: WARNING:"},
        {"", "  WARNING: "},
        {"WARNING: a\n         b\n         c", "  WARNING: a\n           b\n           c"},
        {"a\n  b\nc", "  WARNING: a\n             b\n           c"},
        {"WARNING: a\n", "  WARNING: a\n  "},
        {"a\n", "  WARNING: a\n           "},
    };
    for (const auto& c : cases) {
        telvo::warning::warning_buffer b;
        b.push_back(c.text);
        EXPECT_EQ(flushed(b, true, false), c.printed + "\n\n") << c.text;
    }
}

TEST(WarningBuffer, ClearFlagAndOrder) {
    telvo::warning::warning_buffer b;
    b.push_back("WARNING: first");
    b.push_back("second");
    const std::string section = "  WARNING: first\n  WARNING: second\n\n";
    // Without the clear flag the messages stay, so the second flush prints the same section before
    // emptying the buffer.
    EXPECT_EQ(flushed(b, false, false), section);
    EXPECT_EQ(flushed(b, true, false), section);
    EXPECT_TRUE(b.empty());
}

TEST(Errors, SubclassTextsThroughBaseReference) {
    auto caught = [](auto thrower) -> std::string {
        try {
            thrower();
        } catch (const telvo::error& e) {
            return e.what();
        }
        // Keeps a missing throw distinct from an error whose text is empty, such as error_ess.
        return "not thrown";
    };
    EXPECT_EQ(caught([] { throw telvo::error_debug("Number of chains is set to zero!"); }),
              "Number of chains is set to zero!");
    EXPECT_EQ(caught([] { throw telvo::error_ess(); }), "");
    EXPECT_EQ(caught([] { throw telvo::error_no_mean("x"); }),
              "ERROR: Cannot specify a cluster mean for \"x\".\n"
              "       The variable is observed at the highest level.\n"
              "       Remove \"x.mean\" from the MODEL command.");
    EXPECT_EQ(caught([] { throw telvo::error_cwc_mean("x"); }),
              "ERROR: Cannot group mean center the variable \"x\" latent cluster means.\n"
              "       The variable needs to have three-levels.");
    EXPECT_EQ(caught([] { throw telvo::error_cwc("x"); }),
              "ERROR: Cannot group mean center the variable \"x\".\n"
              "       The variable is observed at the highest level.");
    // A message can also be put together piece by piece, and what() reflects the text as it stands
    // when called.
    telvo::error built;
    built.msg += "ERROR: a\n";
    built.msg += "       b";
    EXPECT_STREQ(built.what(), "ERROR: a\n       b");
}

}  // namespace
