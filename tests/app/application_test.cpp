/*
 * Checks how Application reads its command line, which warnings and errors that produces, and how
 * reportFailures turns exceptions into printed text and a return value. The settings are static
 * members shared by the whole process, so the fixture resets them around each test and some table
 * loops reset them again for each row. Tests that go through parse see only what outlives the
 * Application, because it is destroyed before parse returns; tests that need it alive build their
 * own. The last test checks the layout of the release notes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/changelog.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "chains/summary.hpp"
#include "data/variable_list.hpp"
#include "expr/error.hpp"
#include "sem/error_tuning.hpp"
#include "tests/scratch_folder.hpp"

namespace {

// Puts every setting the command line writes back to its start value.
void resetSettings() {
    // Comes first so that a report left open by a test that stopped early is closed before the
    // next one looks at Application::fp.
    Application::closeReport();
    Application::print_iterations = true;
    Application::traceplotPath.clear();
    // -1 stands for no seed, the value a run without a seed option must still show.
    InputFile::globalSeed = -1;
    for (std::string* path : {&InputFile::dataPath, &InputFile::impPathStacked, &InputFile::impPathStacked0,
                              &InputFile::impPathSeparate, &InputFile::impPathDataSet, &InputFile::iterationsPath,
                              &InputFile::estimatesPath, &InputFile::psrPath, &InputFile::burnPath,
                              &InputFile::waldtestPath, &InputFile::corrsPath}) {
        path->clear();
    }
    telvo::VariableList::truncate = 9;
    telvo::Summary::cols.clear();
    telvo::warning::buffer.messages.clear();
}

// Builds an Application from "telvo x.inp" followed by the options.
void parse(std::vector<std::string> options) {
    // argv points into these strings, so the list is completed before any pointer is taken; adding
    // to it later could move the strings and leave the pointers dangling.
    std::vector<std::string> args = {"telvo", "x.inp"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // Mirrors the null pointer that ends the argv of main. It is not part of the count passed on.
    argv.push_back(nullptr);
    Application application(static_cast<int>(args.size()), argv.data());
}

std::vector<std::string> warnings() {
    std::vector<std::string> texts;
    for (const auto& m : telvo::warning::buffer.messages) texts.push_back(m.text);
    return texts;
}

std::string readAll(FILE* f) {
    // A stream that was just written needs a positioning call before it can be read, and this one
    // also starts the read at the first byte.
    std::rewind(f);
    std::string out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

TEST_F(CommandLine, PathOptionsStoreTheirValueAndWarn) {
    struct Row {
        std::string name;
        std::string* target;
        std::string warning;
    };
    const std::string save = " in SAVE command in input.";
    // The mixed case of "--STACKED0", "--Iterations" and "--DATA" shows that these names match in
    // any case. "--stacked" and "-o" fill the same setting and differ only in their warning. An
    // empty warning text means that none is expected.
    const Row rows[] = {
        {"--stacked", &InputFile::impPathStacked, "WARNING: Overriding 'stacked'" + save},
        {"--STACKED0", &InputFile::impPathStacked0, "WARNING: Overriding 'stacked0'" + save},
        {"--dataset", &InputFile::impPathDataSet, "WARNING: Overriding 'dataset'" + save},
        {"--separate", &InputFile::impPathSeparate, "WARNING: Overriding 'separate'" + save},
        {"--Iterations", &InputFile::iterationsPath, "WARNING: Overriding 'iterations'" + save},
        {"--estimates", &InputFile::estimatesPath, "WARNING: Overriding 'estimates'" + save},
        {"--psr", &InputFile::psrPath, "WARNING: Overriding 'psr'" + save},
        {"--burn", &InputFile::burnPath, "WARNING: Overriding 'burn'" + save},
        {"--waldtest", &InputFile::waldtestPath, "WARNING: Overriding 'waldtest'" + save},
        {"--correlations", &InputFile::corrsPath, "WARNING: Overriding 'correlations'" + save},
        {"-d", &InputFile::dataPath, "WARNING: Overriding DATA command in input."},
        {"--DATA", &InputFile::dataPath, "WARNING: Overriding DATA command in input."},
        {"-o", &InputFile::impPathStacked, "WARNING: Overriding OUTFILE command in input."},
        {"--outfile", &InputFile::impPathStacked, "WARNING: Overriding OUTFILE command in input."},
        {"--traceplot", &Application::traceplotPath, ""},
    };
    for (const auto& row : rows) {
        resetSettings();
        // The folder does not exist, so each row also shows that parsing accepts a path that could
        // not be opened.
        parse({row.name, "no/such dir/f.dat"});
        EXPECT_EQ(*row.target, "no/such dir/f.dat") << row.name;
        // An option without a warning has to leave an empty list, not a list with one empty text.
        const std::vector<std::string> expected =
            row.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.warning};
        EXPECT_EQ(warnings(), expected) << row.name;
    }
}

TEST_F(CommandLine, OutfileWithStarMeansSeparateFiles) {
    // The star alone decides the target: "out*.dat" goes to the separate path and "b.dat" to the
    // stacked one. Neither option disturbs the setting of the other, and each adds its own
    // warning.
    parse({"-o", "out*.dat", "-O", "b.dat"});
    EXPECT_EQ(InputFile::impPathSeparate, "out*.dat");
    EXPECT_EQ(InputFile::impPathStacked, "b.dat");
    EXPECT_EQ(warnings(), std::vector<std::string>(2, "WARNING: Overriding OUTFILE command in input."));
}

TEST_F(CommandLine, SeedTruncateAndColumns) {
    // Each column option appends, so the order given is the order kept. Only the seed leaves a
    // warning, since truncation and columns are expected to set theirs silently.
    parse({"-S", "7", "--truncate", "12", "-c", "mean", "--COL", "median"});
    EXPECT_EQ(InputFile::globalSeed, 7);
    EXPECT_EQ(telvo::VariableList::truncate, 12u);
    EXPECT_EQ(telvo::Summary::cols,
              (std::vector<telvo::Summary::column>{telvo::Summary::column::mean, telvo::Summary::column::median}));
    EXPECT_EQ(warnings(), std::vector<std::string>{"WARNING: Overriding SEED command in input."});

    // A seed of 2^31 or more keeps its bits as a negative 32-bit value; all ones means "none".
    const std::pair<std::string, std::int32_t> seeds[] = {
        {" 007 ", 7}, {"2147483648", INT32_MIN}, {"4294967295", -1}};
    // The text " 007 " shows that blanks around the number and leading zeros are accepted.
    for (const auto& [text, seed] : seeds) {
        parse({"--seed", text});
        EXPECT_EQ(InputFile::globalSeed, seed) << text;
    }
}

TEST_F(CommandLine, LaterOptionsOverwriteEarlierOnes) {
    parse({"--burn", "a.dat", "--burn", "b.dat", "--seed", "1", "--seed", "2"});
    EXPECT_EQ(InputFile::burnPath, "b.dat");
    EXPECT_EQ(InputFile::globalSeed, 2);
    // Four options leave four warnings: a repeated option replaces the value but not the earlier
    // warning.
    EXPECT_EQ(warnings().size(), 4u);
}

TEST_F(CommandLine, OnlyThePathReadsNoOption) {
    parse({});
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(InputFile::globalSeed, -1);
    EXPECT_EQ(Application::fp, stdout);
}

TEST_F(CommandLine, ErrorTable) {
    struct Row {
        std::vector<std::string> options;
        std::string message;
        // The number of warnings in the buffer when the error is thrown, which shows how far
        // parsing got.
        std::size_t warningsBefore;
    };
    // A seed warns before its value is checked, so "abc" already counts 1, and two outfiles
    // followed by a bad seed count 3. 4294967296 is one more than the largest seed accepted.
    // "--OUTPUT", "--TracePlot" and "--Truncate" are refused because these three names, unlike the
    // path options, must be in lower case.
    const Row rows[] = {
        {{"--seed", "abc"}, "ERROR: SEED is not a positive integer.", 1},
        {{"--seed", "-3"}, "ERROR: SEED is not a positive integer.", 1},
        {{"--seed", "4294967296"}, "ERROR: SEED is not a positive integer.", 1},
        {{"-S", "7", "--Bogus", "1"}, "ERROR: Invalid command line argument: '--Bogus'", 1},
        {{"--OUTPUT", "r.txt"}, "ERROR: Invalid command line argument: '--OUTPUT'", 0},
        {{"--TracePlot", "t"}, "ERROR: Invalid command line argument: '--TracePlot'", 0},
        {{"--Truncate", "5"}, "ERROR: Invalid command line argument: '--Truncate'", 0},
        {{"--truncate", "1.5"}, "ERROR: Variable Truncation length is not a positive integer.", 0},
        {{"-c", "bogus"}, "ERROR: Unrecognized OUTPUT option: 'bogus'", 0},
        {{"-o", "a*.dat", "-o", "b.dat", "--seed", "x"}, "ERROR: SEED is not a positive integer.", 3},
        // A name given last has no value.
        {{"--seed"}, "ERROR: Invalid command line argument: '--seed'", 0},
        {{"-d", "d.dat", "--stacked"}, "ERROR: Invalid command line argument: '--stacked'", 1},
        {{"--output", "/no/such/dir/r.txt"}, "ERROR: Unable to open the output file\n       at /no/such/dir/r.txt", 0},
    };
    for (const auto& row : rows) {
        resetSettings();
        // Stays in place if nothing is thrown, so the comparison fails with a readable text.
        std::string message = "no error";
        try {
            parse(row.options);
        } catch (const telvo::error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, row.message) << row.options.front();
        EXPECT_EQ(warnings().size(), row.warningsBefore) << row.options.front();
        // Holds for the output row too: a report file that cannot be opened leaves standard output
        // in use.
        EXPECT_EQ(Application::fp, stdout);
    }
}

// The library's own warnings (a singular solve, a matrix that is not
// symmetric) never reach the terminal once the program has started.
TEST_F(CommandLine, LibraryWarningsAreSilenced) {
    // Built here rather than through parse so that the stream is examined while the Application is
    // alive.
    std::vector<std::string> args = {"telvo", "x.inp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Application application(2, argv.data());
    EXPECT_NE(&arma::get_cerr_stream(), &std::cerr);
    arma::get_cerr_stream() << "warning: never shown";
    // A stream in the bad state discards what is inserted, which is how the warning text
    // disappears.
    EXPECT_TRUE(arma::get_cerr_stream().bad());
}

TEST_F(CommandLine, OutputOpensTheReportFileUntilTheApplicationEnds) {
    const std::string path = (telvo::test::scratchFolder("telvo_report") / "report.txt").string();
    {
        // The inner block ends the Application before the file is read back. The text may sit in
        // the stream's buffer until then, so reading earlier could find an empty file.
        std::vector<std::string> args = {"telvo", "x.inp", "--output", path};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        Application application(4, argv.data());
        EXPECT_NE(Application::fp, stdout);
        // Sending the report to a file also turns off the printing of iterations.
        EXPECT_FALSE(Application::print_iterations);
        std::fputs("report text", Application::fp);
    }
    // The destructor flushed and closed the file and gave the report back to standard output.
    EXPECT_EQ(Application::fp, stdout);
    FILE* f = std::fopen(path.c_str(), "r");
    // Stops the test here, because readAll cannot work on a null stream.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "report text");
    std::fclose(f);
    std::remove(path.c_str());
}

TEST_F(CommandLine, FailureHandlersInOrder) {
    const std::string section = "\nWARNING MESSAGES:\n\n  WARNING: Overriding SEED command in input.\n\n";
    const std::string debugFrame = "DEBUG ERROR: Please contact Telvo Support. Error message:\n             ";
    struct Row {
        // A callable rather than an exception object, so that the throw happens inside
        // reportFailures and its handlers see the original type.
        std::function<void()> thrower;
        std::string printed;
    };
    // Row order matters in one place: the plain std::bad_alloc row must come before the one that
    // sets grownData, since that text stays set until after the loop. The failed decomposition is
    // answered with advice instead of its own text, while std::out_of_range and
    // telvo::evaluate::error print theirs unchanged.
    const Row rows[] = {
        {[] { throw telvo::error_debug("Number of chains is set to zero!"); },
         debugFrame + "Number of chains is set to zero!\n"},
        {[] { throw telvo::evaluate::error_debug("bad tree"); }, debugFrame + "bad tree\n"},
        {[] { throw telvo::error_ess(); },
         "ERROR: The ESS sampler was unable to start.\n       Change to Metropolis sampling step with:\n"
         "       \"DEBUG: metropolis_sampler;\"\n"},
        {[] { throw telvo::sem::error_tuning("  [1] = rates"); },
         "ERROR: The Metropolis-Hastings sampler was unable to tune.\n"
         "       The first half of the burn-in iterations are used for tuning.\n"
         "       Increase the burn-in iterations and rerun.\n"
         "  Acceptance rate diagnostic information:\n  [1] = rates\n"},
        {[] { throw telvo::error_cwc("x"); },
         "ERROR: Cannot group mean center the variable \"x\".\n       The variable is observed at the highest level.\n"},
        {[] { throw telvo::error("ERROR: plain"); }, "ERROR: plain\n"},
        {[] { throw std::runtime_error("chol(): decomposition failed"); },
         "ERROR: A matrix is numerically not positive definite.\n       Either:\n"
         "              (1) Try another seed.\n              (2) Specify fewer random effects.\n"
         "              (3) Specify fewer variables in model.\n"},
        {[] { throw std::bad_alloc(); },
         "ERROR: The run needs more memory than is available.\n"
         "       Please lower ITERATIONS, BURN or CHAINS, or use a smaller data set.\n"},
        // Where the TIMEID grid made the data grow, the counts are not the cause.
        {[] {
             InputFile::grownData = "The TIMEID variable 't' added 4000000 occasions to the 600 rows of the data.";
             throw std::bad_alloc();
         },
         "ERROR: The run needs more memory than is available.\n"
         "       The TIMEID variable 't' added 4000000 occasions to the 600 rows of the data.\n"
         "       Please check the time values, or use a smaller data set.\n"},
        {[] { throw std::out_of_range("index out of range"); }, "index out of range\n"},
        {[] { throw telvo::evaluate::error("expression fault"); }, "expression fault\n"},
    };
    for (const auto& row : rows) {
        // Added anew for each row because reportFailures empties the buffer.
        telvo::warning::buffer.push_back("WARNING: Overriding SEED command in input.");
        FILE* out = std::tmpfile();
        FILE* report = std::tmpfile();
        // Two separate streams show that the error text goes to the first and the warning section
        // to the second. Both are temporary files that vanish when closed.
        EXPECT_EQ(Application::reportFailures(row.thrower, out, report), 1);
        EXPECT_EQ(readAll(out), row.printed);
        EXPECT_EQ(readAll(report), section);
        EXPECT_TRUE(telvo::warning::buffer.empty());
        std::fclose(out);
        std::fclose(report);
    }

    // resetSettings does not touch this text, so it is cleared here to keep it out of later tests.
    InputFile::grownData.clear();
    FILE* out = std::tmpfile();
    // A run that succeeds returns 0 and writes nothing. One stream can serve both roles, as the
    // loop left no warnings behind.
    EXPECT_EQ(Application::reportFailures([] {}, out, out), 0);
    EXPECT_EQ(readAll(out), "");
    std::fclose(out);
}

TEST(Changelog, Form) {
    std::istringstream notes(changelog::log);
    std::string line;
    std::getline(notes, line);
    EXPECT_EQ(line, "Telvo Release Notes");
    std::getline(notes, line);
    EXPECT_EQ(line, "");
    std::getline(notes, line);
    EXPECT_EQ(line, "Version 4.0.6");
    // After the title: version lines, notes beginning " - " (nested deeper), and
    // one blank line before every later version line.
    const std::regex version("Version [0-9]+\\.[0-9]+\\.[0-9]+");
    // Pairs of blanks may precede the " - ", so a dash is indented by 1, 3, 5 or more blanks in
    // steps of two; one after exactly two blanks does not match.
    const std::regex note("( {2})* - .+");
    std::string previous = line;
    // Starts at 0 because the first version line was already read above, so its block must bring
    // notes of its own.
    int notesInBlock = 0;
    while (std::getline(notes, line)) {
        if (line.empty()) {
            EXPECT_GT(notesInBlock, 0);
        } else if (std::regex_match(line, version)) {
            EXPECT_EQ(previous, "") << line;
            notesInBlock = 0;
        } else {
            EXPECT_TRUE(std::regex_match(line, note)) << line;
            ++notesInBlock;
        }
        previous = line;
    }
    // The loop checks a block when it meets a blank line, and the last block has none after it.
    EXPECT_GT(notesInBlock, 0);
    // Tested on the raw text because std::getline would hide a newline at the end.
    EXPECT_NE(std::string(changelog::log).back(), '\n');
}

}  // namespace
