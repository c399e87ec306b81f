// Opening the input file, cutting it into statements, routing them to their
// commands and the commands' repeat rules and messages.

#include <cmath>

#include "chains/random.hpp"
#include "input_file_test_support.hpp"

namespace {

using Reader = InputFileTest;

// The open has to come before any change of folder. A path that cannot be opened must leave the
// process where it was, so the last check compares the working directory with the one that SetUp
// noted.
TEST_F(Reader, UnopenableFileNamesThePathWithEightBlanks) {
    std::string message;
    try {
        InputFile file("no such dir/x.inp");
    } catch (const telvo::error& e) {
        // The text stays empty when the constructor throws nothing, so the comparison below then
        // fails instead of passing unnoticed.
        message = e.what();
    }
    EXPECT_EQ(message, "ERROR: Unable to open input file\n        at no such dir/x.inp");
    EXPECT_EQ(std::filesystem::current_path(), launch);
}

// On Linux a stream can open a folder and fail no earlier than the first read, so a successful
// open does not prove that there is a file to read. A folder must end in the same message as a
// missing file.
TEST_F(Reader, FolderIsNoInputFile) {
    std::string message;
    try {
        InputFile file(folder.string());
    } catch (const telvo::error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "ERROR: Unable to open input file\n        at " + folder.string());
}

TEST_F(Reader, FolderOfTheInputBecomesTheWorkingDirectory) {
    const std::string path = write("DATA: d.csv;", "sub/in.inp");
    InputFile file(path, InputFile::validation::unchecked);
    // Both sides go through canonical because the scratch folder may be reached through a symbolic
    // link, and two spellings of one folder would differ as text.
    EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
              std::filesystem::canonical(folder / "sub"));
    // The path is stored as written, not joined to the folder of the input. It is the changed
    // working directory that makes a relative d.csv resolve next to the input file.
    EXPECT_EQ(file.dataFile, "d.csv");
}

// A bare name has an empty parent path, and changing to an empty path is an error, so the reader
// must leave the directory alone in this case.
TEST_F(Reader, BareFileNameLeavesTheWorkingDirectory) {
    write("DATA: d.csv;");
    // The bare name is looked up in the working directory, so the test moves there before it opens
    // the file. TearDown moves back before it deletes the folder.
    std::filesystem::current_path(folder);
    InputFile file("in.inp", InputFile::validation::unchecked);
    EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
              std::filesystem::canonical(folder));
}

TEST_F(Reader, FailedChangeOfFolderIsAnErrorNamingTheFolder) {
    // On this platform a backslash is part of a file name, so the file opens
    // while its "folder" a does not exist.
    write("DATA: d.csv;", "a\\in.inp");
    std::filesystem::current_path(folder);
    std::string message;
    try {
        // The folder is split off at the backslash, which gives "a". The open has succeeded by
        // then and the change of directory fails. That failure must be raised, since relative
        // paths in the input would otherwise resolve against another folder.
        InputFile file("a\\in.inp");
    } catch (const telvo::error& e) {
        message = e.what();
    }
    EXPECT_EQ(message,
              "ERROR: Unable to change the working directory to the folder\n"
              "       of the input file: a");
}

TEST_F(Reader, StatementsCommentsAndKeywords) {
    struct row {
        const char* input;
        std::uint32_t burn;
    };
    // An unset burn is 0, so a BURN command that gets lost shows up as 0 against the expected
    // number. In the lone CR row, for example, a comment that ran past the CR would swallow "BURN:
    // 5;". The byte-order mark stands in a literal of its own because the B of BURN is a hex digit
    // and would extend the escape \xBF.
    const row rows[] = {
        {"BURN: 5;", 5},
        {"burn: 5;", 5},
        {"bUrN: 5", 5},                              // last statement without ";"
        {"BURN: 5;;; THIN: 2;", 5},                  // a run of ";" separates once
        {"BURN: 5 # BURN: 7;\n;", 5},                // a comment runs to the line end
        {"BURN:\n 12;", 12},                         // statements span lines
        {"BURN:; 40;", 40},                          // a keyword alone opens its command
        {"THIN: 3; BURN: 5;\r\nTHIN: 4;\r\n", 5},    // CRLF line ends
        {"THIN: 3; # three\rBURN: 5;\rTHIN: 4;\r", 5}, // lone CR line ends close a comment
        {"\xEF\xBB\xBF" "BURN: 5;", 5},                // a UTF-8 byte-order mark is dropped
        {"\xEF\xBB\xBF" "# first\nBURN: 6;", 6},
        {"\tBURN:\t8\t;", 8},                        // tabs are blanks
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        // The text is read once for its error and again below for its value. A row that throws is
        // thus reported as a failure of that row, and the loop goes on to the next one instead of
        // ending the test.
        const std::string message = errorOf(r.input);
        if (!message.empty()) {
            ADD_FAILURE() << message;
            continue;
        }
        EXPECT_EQ(read(r.input)->burn, r.burn);
    }
}

// A keyword needs a blank or the end of the statement after its colon. "BURN:6" has neither, so it
// is taken as one more value for the command before it, ITERATIONS, and fails there as a number.
// The message uses the full upper-case name although the input wrote "iterations:".
TEST_F(Reader, GluedKeywordContinuesThePreviousCommand) {
    EXPECT_EQ(errorOf("BURN: 5; iterations: 9; BURN:6;"),
              "ERROR: ITERATIONS is not a positive integer."
              "\n       The statement begins on line 1 of the input file.");
}

TEST_F(Reader, DashesAreNormalisedButNotTheEmDash) {
    // The minus sign U+2212 and the en dash U+2013 become an ASCII hyphen, while the em dash
    // U+2014 in the next check keeps its three bytes. The literals are split because b and c are
    // hex digits and would be read as part of the escape before them.
    EXPECT_EQ(read("DATA: a\xE2\x88\x92" "b\xE2\x80\x93" "c.csv;")->dataFile, "a-b-c.csv");
    EXPECT_EQ(read("DATA: a\xE2\x80\x94" "b.csv;")->dataFile, "a\xE2\x80\x94" "b.csv");
}

TEST_F(Reader, KeywordTableCoversEveryCommand) {
    // Spellings with the same number are aliases of one command, as iter, niter, iterations and
    // niterations are for 8. Upper and lower case are mixed on purpose, since the lookup ignores
    // case.
    const std::pair<const char*, int> keywords[] = {
        {"data:", 1},       {"variables:", 2},   {"MISSING:", 3},     {"misind:", 3},
        {"bygroup:", 4},    {"seed:", 5},        {"burn:", 6},        {"thin:", 7},
        {"iter:", 8},       {"niter:", 8},       {"iterations:", 8},  {"niterations:", 8},
        {"nimps:", 9},      {"nimp:", 9},        {"factors:", 10},    {"factor:", 10},
        {"latent:", 10},    {"phantom:", 11},    {"phantoms:", 11},   {"clusterid:", 12},
        {"ordinal:", 13},   {"nominal:", 14},    {"count:", 15},      {"fixed:", 16},
        {"fcs:", 17},       {"centering:", 18},  {"center:", 18},     {"compute:", 19},
        {"transform:", 20}, {"chains:", 21},     {"chain:", 21},      {"options:", 22},
        {"save:", 23},      {"simple:", 24},     {"simpleeffects:", 24}, {"waldtest:", 25},
        {"test:", 25},      {"weights:", 26},    {"weight:", 26},     {"plot:", 27},
        {"plots:", 27},     {"outfile:", 28},    {"debug:", 29},      {"parameter:", 30},
        {"parameters:", 30}, {"Model:", 31},     {"randomeffect:", 32}, {"randeff:", 32},
        {"output:", 33},    {"simulate:", 34},   {"filter:", 35},     {"dropout:", 36},
        {"timeid:", 37},
    };
    // The list must grow with the keyword table: a new spelling needs a row above and a new count
    // here.
    EXPECT_EQ(std::size(keywords), 53u);
    for (const auto& k : keywords) EXPECT_EQ(parseTelvoCommand(k.first), k.second) << k.first;
    // Zero means that the word is no keyword. The colon has to be attached, and a longer word such
    // as "datas:" does not match by its beginning. A byte-order mark also spoils the match, so the
    // reader has to drop it before it looks up the first word.
    for (const char* word : {"model", "model :", ":", "", "\xEF\xBB\xBF" "data:", "datas:"})
        EXPECT_EQ(parseTelvoCommand(word), 0) << word;
}

// Every message that the reader and the handlers of these commands raise,
// each from a whole input file.
TEST_F(Reader, MessagesOfTheReaderAndItsCommands) {
    struct row {
        const char* input;
        std::string message;
    };
    // Every error about a statement ends with the line the statement begins on.
    auto line = [](int n) {
        // Lines count from 1, and the number belongs to the statement's own first line: in "DATA:
        // a.csv;\nb.csv;" the second statement gives 2. Messages that already name their line,
        // such as the one for a misspelt command, come without this ending.
        return "\n       The statement begins on line " + std::to_string(n) + " of the input file.";
    };
    const row rows[] = {
        {"y ~ x;", "ERROR: Unable to parse first line, no command has been specified yet." + line(1)},
        {"DATA: a.csv;\nb.csv;",
         "ERROR: DATA command has already been specified.\n       Problem line:  b.csv" + line(2)},
        // A lone CR ends a line as LF does.
        {"DATA: a.csv;\rb.csv;",
         "ERROR: DATA command has already been specified.\n       Problem line:  b.csv" + line(2)},
        {"\xEF\xBB\xBF" "DATA: a.csv;\r\nb.csv;",
         "ERROR: DATA command has already been specified.\n       Problem line:  b.csv" + line(2)},
        {"DATA: a.csv; DAT: b.csv;",
         "ERROR: Do not recognize the command \"DAT:\" on line 1 of the input file.\n"
         "       Did you mean \"DATA:\"?"},
        {"MISSING: -99 99;", "ERROR: Non-numeric missing data codes cannot contain spaces." + line(1)},
        {"MISSING: \"not known\";", "ERROR: Non-numeric missing data codes cannot contain spaces." + line(1)},
        {"BYGROUP: g; BYGROUP: h;", "ERROR: Currently only one group variable is allowed." + line(1)},
        {"BYGROUP: g h;", "ERROR: Currently only one group variable is allowed." + line(1)},
        {"TIMEID: t; TIMEID: s;", "ERROR: Currently only one time variable is allowed." + line(1)},
        {"TIMEID: t s;", "ERROR: Currently only one time variable is allowed." + line(1)},
        {"BURN: 2.5;", "ERROR: BURN is not a positive integer." + line(1)},
        // "BURN :" is no keyword, so the statement continues BURN with three words.
        {"BURN: 5; BURN : 9;", "ERROR: BURN is not a single number." + line(1)},
        {"BURN: -5;", "ERROR: BURN is not a positive integer." + line(1)},
        {"BURN: 10 20;", "ERROR: BURN is not a single number." + line(1)},
        {"NIMPS: 5 10;", "ERROR: NIMPS is not a single number." + line(1)},
        {"NIMPS: 2147483648;", "ERROR: NIMPS is not a positive integer." + line(1)},
        {"SEED: x;", "ERROR: SEED is not a positive integer." + line(1)},
        {"SEED: 1 2;", "ERROR: SEED is not a single number." + line(1)},
        {"THIN: 4294967296;", "ERROR: THIN is not a positive integer." + line(1)},
        {"ITERATIONS: +5;", "ERROR: ITERATIONS is not a positive integer." + line(1)},
        {"iter: 5 6;", "ERROR: ITERATIONS is not a single number." + line(1)},
        {"CHAINS: 0;", "ERROR: Number of chains requested are less than one." + line(1)},
        {"CHAINS: four;", "ERROR: CHAINS is not a positive integer." + line(1)},
        {"CHAINS: processors x;", "ERROR: processors is not a positive integer." + line(1)},
        {"CHAINS: processors 0;", "ERROR: processors is not a positive integer." + line(1)},
        {"CHAINS: 4 processors;", "ERROR: processors is not a positive integer." + line(1)},
        {"COMPUTE: z = x;", "ERROR: COMPUTE command is currently not available." + line(1)},
        {"PLOTS: x; SAVE: labels = l.dat;",
         "ERROR: Do not recognize save command \"labels\"\n"
         "       The SAVE keys are:\n"
         "       accepts, labelfile, simple, starts, avgimp, meanimp, varimp, likelihood,\n"
         "       psr (rhat), burn, estimates, iterations, waldtest, correlations,\n"
         "       stacked0 (stack0), stacked (stack), separate (sep), dataset (data),\n"
         "       imp (imputations)." + line(1)},
        {"CLUSTERID: id; CENTER: x;",
         "ERROR: Do not recognize CENTERING command keyword \"x\".\n"
         "       The keywords are CGM (or grandmean) and CWC (or groupmean), each followed\n"
         "       by \"=\" and the names, as in CENTER: CGM = x; CWC = z;" + line(1)},
        {"NOMINAL: x(a);",
         "ERROR: NOMINAL command not correctly specified.\n"
         "       Names must take on the following form:\n\n"
         "       NOMINAL: variable_name(reference_value);\n\n"
         "       Problem command: x(a)" + line(1)},
        {"DROPOUT: d = y (x);",
         "ERROR: DROPOUT command did not have the correct type.\n"
         "       The types are (dropout), (mixture), (monotone), (missing), or (monotone "
         "missing).\n"
         "       Specified Type: x" + line(1)},
        {"DROPOUT: d = (y;",
         "ERROR: There are mismatched parentheses in the following command:\n"
         "       \"d = (y\"\n"
         "              ^" + line(1)},
        {"VARIABLES: x1:x2:x3:x4;",
         "ERROR: Unable to expand syntax. There are too many ':' in  'x1:x2:x3:x4'" + line(1)},
        {"OUTPUT: mean,sd;", "ERROR: Unrecognized OUTPUT option: 'mean,sd'" + line(1)},
        // A misspelt command names its line and the nearest keyword, also
        // after MODEL, where a first word with a colon may be a block label.
        {"DATA: d.csv; THINNING: 2;",
         "ERROR: Do not recognize the command \"THINNING:\" on line 1 of the input file.\n"
         "       Did you mean \"THIN:\"?"},
        {"VARIABLES: y x;\nCLUSTER: school;",
         "ERROR: Do not recognize the command \"CLUSTER:\" on line 2 of the input file.\n"
         "       Did you mean \"CLUSTERID:\"?"},
        {"MODEL: y ~ x;\n# the count\nITERATION: 10;",
         "ERROR: Do not recognize the command \"ITERATION:\" on line 3 of the input file.\n"
         "       Did you mean \"ITERATIONS:\"?"},
        // A command's name without its colon would continue the command before it.
        {"MISSING: 999;\n  MODEL y ~ x;",
         "ERROR: The statement on line 2 of the input file begins with \"MODEL\", the name\n"
         "       of a command, without its colon. A command opens with its keyword and a\n"
         "       colon: write \"MODEL:\"."},
        // A control byte, which an editor may not show, is refused with its line.
        {"DATA: d.dat;\n# \x02 in a comment\nMODEL: y ~ x + \x01" "1;",
         "ERROR: Line 3 of the input file holds the control byte 0x01, which is no\n"
         "       part of the input language:\n"
         "         MODEL: y ~ x + <0x01>1;\n"
         "       Delete the byte; an editor may not show it."},
        // A keyword inside a statement: the ";" before it is missing.
        {"MISSING: 999\n\n  MODEL: y ~ x;",
         "ERROR: A semicolon is missing before \"MODEL:\" on line 3 of the input file.\n"
         "       The statement before it runs on into the command; end that statement\n"
         "       with \";\"."},
    };
    for (const row& r : rows) {
        // The queue of warnings is shared by the whole process and outlives a failed read. The
        // PLOTS row leaves a warning behind, so every row starts by emptying the queue.
        telvo::warning::buffer.messages.clear();
        // An input that is read without error yields an empty text, so a rule that no longer
        // raises its message fails here too.
        EXPECT_EQ(errorOf(r.input), r.message) << r.input;
    }
}

TEST_F(Reader, ACommandsNameBeginsAStatementWhereItIsAVariableOrAnOperatorFollows) {
    // A command's name without its colon is normally refused, as "MODEL y ~ x" is. Here "data" is
    // a declared variable, and "count" is followed by the operator ~, so both statements pass as
    // part of MODEL.
    auto file = read("VARIABLES: y x data;\nMODEL: y ~ x;\ndata x;\ncount ~ x;");
    // The next check indexes the second element, so a shorter list has to end the test at this
    // point.
    ASSERT_EQ(file->modelStatements.size(), 3u);
    EXPECT_EQ(file->modelStatements[1].statement, "data x");
}

TEST_F(Reader, BlockLabelsOfModelAndSimulateAreNoCommands) {
    // After MODEL a first word with a colon may open a block as long as it is not close to a
    // keyword; "ITERATION:" in the message table is refused in the same place. "level2:;" opens a
    // block without a statement, so two model statements remain, and "define:" is accepted as a
    // label inside SIMULATE.
    auto file = read("MODEL: y ~ x;\nschool: x ~ 1;\nlevel2:;\nSIMULATE: define: a ~~ b = 0.5;");
    ASSERT_EQ(file->modelStatements.size(), 2u);
    EXPECT_EQ(file->modelStatements[1].block, "school");
}

TEST_F(Reader, QuotedPathsLoseTheirQuotesAndKeepTheirBlanks) {
    // Both kinds of quotes are tried, and the double blanks inside them must survive. The comma
    // ends one SAVE entry, after which the unquoted path "a b.dat" runs to the semicolon.
    auto file = read("DATA: \"my data/school  data.dat\";\n"
                     "SAVE: estimates = 'my  estimates.csv', stacked = a b.dat;\n"
                     "OUTFILE: \"imp *.dat\";");
    EXPECT_EQ(file->dataFile, "my data/school  data.dat");
    EXPECT_EQ(file->savePaths.at("estimates"), "my  estimates.csv");
    // Without quotes the words of a path keep single blanks, as before.
    EXPECT_EQ(file->savePaths.at("stacked"), "a b.dat");
    // The star decides where OUTFILE stores its path, and quotes do not change that: with a star
    // it goes to "separate", without one to "stacked".
    EXPECT_EQ(file->savePaths.at("separate"), "imp *.dat");
    // A lone quote is part of the path.
    EXPECT_EQ(read("DATA: \"d.dat;")->dataFile, "\"d.dat");
}

TEST_F(Reader, KeywordAloneOfAnUnavailableCommandOnlyOpensIt) {
    // MODEL, SIMULATE and FIXED keywords alone reset their state and nothing
    // else happens; COMPUTE alone never reaches its handler.
    auto file = read("MODEL:; SIMULATE:; COMPUTE:; FIXED:; BURN: 3;");
    // The keyword by itself counts as giving FIXED, even though it names no variable.
    EXPECT_TRUE(file->fixedGiven);
    // BURN comes last, so its value shows that the reader went on past the four bare keywords.
    EXPECT_EQ(file->burn, 3u);
}

TEST_F(Reader, PlotsWarningsAreQueuedOnePerStatementAndSurviveAFailure) {
    // The third statement makes the read throw after both PLOTS statements have been handled.
    // Their warnings must still be there, because they are kept in a process-wide buffer and not
    // in the InputFile that was never completed.
    EXPECT_FALSE(errorOf("PLOTS: a; PLOTS: b; BURN: x;").empty());
    ASSERT_EQ(telvo::warning::buffer.size(), 2u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              "WARNING: Plotting is only available through GUI.\n"
              "         PLOTS command is being ignored.");
}

TEST_F(Reader, DefaultsOfTheRecord) {
    // Comments and blank lines form no statement, so no handler runs and the record shows its
    // initial values. An empty input is not an error in unchecked mode.
    auto file = read("# nothing but a comment\n   \n");
    // The largest 32-bit value stands for "not given" in the unsigned counts here and in the next
    // two checks, whereas burn starts at a usable 0 and the signed fields seed and nimps start at
    // -1.
    EXPECT_EQ(file->iterations, UINT32_MAX);
    EXPECT_EQ(file->thin, UINT32_MAX);
    EXPECT_EQ(file->processors, UINT32_MAX);
    EXPECT_EQ(file->burn, 0u);
    EXPECT_EQ(file->seed, -1);
    EXPECT_EQ(file->nimps, -1);
    EXPECT_TRUE(file->imputations.empty());
    EXPECT_EQ(file->chains, 4u);
    // NaN compares unequal to itself, so an unset code can be recognised by isnan but not by ==.
    EXPECT_TRUE(std::isnan(file->missingValue));
    EXPECT_DOUBLE_EQ(file->iccCutoff, 0.01);
    EXPECT_DOUBLE_EQ(file->startsDispersion, 1.0);
    EXPECT_EQ(file->tuneCheck, 100u);
    EXPECT_TRUE(file->checkUndefinedCovariance);
    EXPECT_TRUE(file->dropAllMissing);
    EXPECT_FALSE(file->fixedGiven);
    EXPECT_EQ(file->framework, 2);
    EXPECT_EQ(file->predictorPrior, -1);
    EXPECT_EQ(file->random, nullptr);
    EXPECT_EQ(file->savePaths.size(), 18u);
    // The map holds an entry for each save key from the start, with an empty path for one not
    // given. A lookup with at therefore does not throw for a known key.
    for (const std::string& key : InputFile::saveKeys) EXPECT_EQ(file->savePaths.at(key), "");
    EXPECT_EQ(file->blocks.at("model"), 1);
}

TEST_F(Reader, RandomStreamComesFromTheSeedOnStreamZero) {
    auto file = read("SEED: 90291;");
    ASSERT_NE(file->random, nullptr);
    // The reference is built from the seed and stream number 0 and then advanced in step with the
    // file's stream. Each draw on one side needs exactly one on the other, or the later
    // comparisons shift.
    telvo::Random reference(90291, 0, 0.0);
    EXPECT_EQ(file->random->runif(), reference.runif());

    // A copy shares the stream and the block table with its source.
    InputFile copy(*file);
    // The equal pointers prove the sharing. The next draw alone would not, because a duplicated
    // generator in the same state would give the same number.
    EXPECT_EQ(copy.random, file->random);
    EXPECT_EQ(copy.random->runif(), reference.runif());
    copy.blocks.insert("focal");
    // The block was inserted through the copy and is seen through the source. It gets number 2
    // because "model" already holds 1.
    EXPECT_EQ(file->blocks.at("focal"), 2);

    // A move leaves the source empty.
    InputFile moved(std::move(copy));
    EXPECT_EQ(moved.random, file->random);
    // Reading the moved-from object is deliberate: its pointer is null and its path map empty, so
    // a lookup with at in it would throw.
    EXPECT_EQ(copy.random, nullptr);
    EXPECT_TRUE(copy.savePaths.empty());
}

TEST_F(Reader, SeedRules) {
    // The first seed wins, unlike NIMPS or THIN, where the last statement counts.
    EXPECT_EQ(read("SEED: 7; SEED: 8;")->seed, 7);
    // 4294967295 is the all-ones pattern of an unset seed.
    auto unset = read("SEED: 4294967295;");
    // An unset seed is -1, whose 32-bit pattern equals 4294967295. Giving that number is thus the
    // same as giving no seed, and no random stream is created.
    EXPECT_EQ(unset->seed, -1);
    EXPECT_EQ(unset->random, nullptr);
    // A seed above 2^31 - 1 is kept as its signed 32-bit pattern.
    EXPECT_EQ(read("SEED: 4294967290;")->seed, -6);

    // A global seed other than -1 overrides the file. The value in the file is then not even
    // checked as a number, so "notanumber" passes, but the check for a single word still applies.
    // The setting lasts until TearDown resets it.
    InputFile::globalSeed = 3;
    EXPECT_EQ(read("SEED: 7;")->seed, 3);
    EXPECT_EQ(read("SEED: notanumber;")->seed, 3);
    EXPECT_EQ(errorOf("SEED: 7 8;"), "ERROR: SEED is not a single number.\n"
                                     "       The statement begins on line 1 of the input file.");
}

TEST_F(Reader, BurnSetsTheConvergenceTableStep) {
    struct row {
        const char* input;
        std::uint64_t interval;
    };
    // Above some length the step is a twentieth of the burn-in, cut to a whole number: 1000 / 20 =
    // 50 and 150 / 20 = 7.5, stored as 7. At 100 and below the step stays 100 and is not 100 / 20
    // = 5. In the last row both paths end at 100, since 2000 / 20 = 100 as well.
    const row rows[] = {
        {"BURN: 1000;", 50}, {"BURN: 150;", 7}, {"BURN: 100;", 100},
        {"BURN: 0;", 100},   {"BURN: 2000; BURN: 50;", 100},
    };
    for (const row& r : rows) {
        // The step is a process-wide setting that a read may leave untouched. Without this reset
        // the 7 from "BURN: 150;" could carry over into the row after it.
        telvo::Summary::interval = 100;
        auto file = read(r.input);
        EXPECT_EQ(telvo::Summary::interval, r.interval) << r.input;
    }
    EXPECT_EQ(read("BURN: 2000; BURN: 50;")->burn, 50u);
}

TEST_F(Reader, LastCountWins) {
    auto file = read("NIMPS: 20; NIMPS: 5; THIN: 3; THIN: 4; ITERATIONS: 9; niter: 10;");
    EXPECT_EQ(file->nimps, 5);
    // The store has one element more than NIMPS, here 5 + 1 = 6, and follows the last count rather
    // than keeping the 21 of the first.
    EXPECT_EQ(file->imputations.size(), 6u);
    EXPECT_EQ(file->thin, 4u);
    EXPECT_EQ(file->iterations, 10u);
    // NIMPS 0 is a count like any other: a store of the observed data only.
    auto none = read("NIMPS: 5; NIMPS: 0;");
    EXPECT_EQ(none->nimps, 0);
    EXPECT_EQ(none->imputations.size(), 1u);
}

TEST_F(Reader, ChainsAndProcessors) {
    // The number of chains may stand before or after the pair of processor word and count, or in a
    // statement of its own. A statement that gives just "threads 4" must not put the chains back
    // to their default of 4, and "8;" without a keyword continues the CHAINS command.
    for (const char* input :
         {"CHAINS: 8 processors 4;", "CHAINS: processors 4 8;", "CHAINS: 8; CHAINS: threads 4;",
          "chain: PROCESS 4; 8;"}) {
        auto file = read(input);
        EXPECT_EQ(file->chains, 8u) << input;
        EXPECT_EQ(file->processors, 4u) << input;
    }
    EXPECT_EQ(read("CHAINS: 2;")->processors, UINT32_MAX);
}

TEST_F(Reader, MissingCodes) {
    // Among numeric codes the last one wins, and the text code stays empty.
    auto numeric = read("MISSING: -999; MISSING: 99;");
    EXPECT_EQ(numeric->missingValue, 99.0);
    EXPECT_EQ(numeric->missingText, "");

    // Once a text code is set it stays: neither the later number nor the later text "NA" replaces
    // it, and the numeric code remains NaN.
    auto text = read("MISSING: .; MISSING: -999; misind: NA;");
    EXPECT_EQ(text->missingText, ".");
    EXPECT_TRUE(std::isnan(text->missingValue));

    EXPECT_EQ(read("MISSING: 1e3;")->missingValue, 1000.0);
}

TEST_F(Reader, DataPaths) {
    // A run of blanks or tabs in an unquoted path shrinks to one blank.
    EXPECT_EQ(read("DATA: my  data\tfile.csv;")->dataFile, "my data file.csv");
    // A second DATA command with its keyword is passed over and the first path stays.
    EXPECT_EQ(read("DATA: a.csv; DATA: b.csv;")->dataFile, "a.csv");
    // The static path takes precedence over the one in the file. It is still set for the last
    // check, where a continued statement without the keyword raises an error all the same.
    InputFile::dataPath = "cmd.csv";
    EXPECT_EQ(read("DATA: a.csv;")->dataFile, "cmd.csv");
    EXPECT_EQ(errorOf("DATA: a.csv; b.csv;"),
              "ERROR: DATA command has already been specified.\n       Problem line:  b.csv\n"
              "       The statement begins on line 1 of the input file.");
}

TEST_F(Reader, NameListsGrowAndExpandRanges) {
    // Repeated commands add to their list in order instead of replacing it, and x1:x3 is expanded
    // to three names before it is stored.
    auto file = read(
        "VARIABLES: x1:x3 y; VARIABLES: z; CLUSTERID: id; ORDINAL: o1:o2; COUNT: c; "
        "WEIGHTS: w; ORDINAL: o3; BYGROUP: g; TIMEID: t;");
    EXPECT_EQ(file->variableNames, (std::vector<std::string>{"x1", "x2", "x3", "y", "z"}));
    EXPECT_EQ(file->clusterIds, (std::vector<std::string>{"id"}));
    EXPECT_EQ(file->ordinalNames, (std::vector<std::string>{"o1", "o2", "o3"}));
    EXPECT_EQ(file->countNames, (std::vector<std::string>{"c"}));
    EXPECT_EQ(file->weightNames, (std::vector<std::string>{"w"}));
    EXPECT_EQ(file->byGroup, "g");
    EXPECT_EQ(file->timeId, "t");
    // The default is true, so one of the commands above has switched it off.
    EXPECT_FALSE(file->dropAllMissing);
}

TEST_F(Reader, FixedNoneEmptiesTheList) {
    // "(NONE)" clears what earlier FIXED statements collected, yet the command still counts as
    // given.
    auto file = read("FIXED: x1 x2; FIXED: (NONE);");
    EXPECT_TRUE(file->fixedNames.empty());
    EXPECT_TRUE(file->fixedGiven);
    EXPECT_EQ(read("FIXED: x1:x3;")->fixedNames.size(), 3u);
}

TEST_F(Reader, OutfileReplacesTheStackedOrSeparatePath) {
    // This is the reverse of DATA: an OUTFILE statement replaces the path set outside the file.
    // The two statements fill different entries, so the second leaves the first one's path alone.
    InputFile::impPathStacked = "cmd.dat";
    auto file = read("OUTFILE: my  imps.dat; OUTFILE: imp*.dat;");
    EXPECT_EQ(file->savePaths.at("stacked"), "my imps.dat");
    EXPECT_EQ(file->savePaths.at("separate"), "imp*.dat");
}

TEST_F(Reader, OutputHandsEveryTokenToTheSummary) {
    // The result of the read is dropped because OUTPUT writes to the static column list of
    // Summary. The fixture empties that list before the test, so exactly these two columns are
    // expected, in the order given. Tokens are split at blanks, which is why "mean,sd" is a single
    // unknown option in the message table.
    read("OUTPUT: mean sd;");
    EXPECT_EQ(telvo::Summary::cols,
              (std::vector<telvo::Summary::column>{telvo::Summary::column::mean, telvo::Summary::column::sd}));
}

}  // namespace
