// The cross-command validation: the order of its tests, the derived counts and
// their warnings, the SAVE path probes and the list of separate files.

#include <thread>

#include "settings_test_support.hpp"
#include "app/warning.hpp"

namespace {

using Check = SettingsTest;

// An input that passes the check without a warning once d.csv exists. It ends in a semicolon so
// that tests can append commands directly. It has no NIMPS, CLUSTERID or SAVE, so a test that
// needs one of them must add it.
const std::string base = "DATA: d.csv; VARIABLES: y x; MODEL: y ~ x; SEED: 1; ITERATIONS: 100;";

// Reads in binary mode so that the comparison covers the exact bytes, line ends included. A path
// that cannot be opened reads as an empty string, so a comparison with non-empty text also fails
// when the file is absent.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Many rows break several rules at once, and the message shows which test comes first. The input
// with only a comment lacks every command yet is refused for DATA; the SIMULATE row with BYGROUP
// also lacks SEED, but BYGROUP is reported. Changing the order of the tests can therefore fail
// rows whose own rule is unchanged.
TEST_F(Check, FirstFailedTestGivesItsMessage) {
    struct row {
        std::string input;
        std::string message;
    };
    // The rows with "g" against "G", "t" against "T" and "w" against "W" require variable names to
    // match across commands without regard to case. "NOMINAL: g(1)" must also match "g", so the
    // part in parentheses is not compared.
    const row rows[] = {
        {"# only a comment", "ERROR: Missing DATA command."},
        {"VARIABLES: y x; MODEL: y ~ x; SEED: 1; ITERATIONS: 100;", "ERROR: Missing DATA command."},
        {base + "SIMULATE: z = normal(0, 1);",
         "ERROR: Cannot specify both the DATA command and SIMULATE command."},
        {"SIMULATE: z = 1; MODEL: z ~ 1; BYGROUP: g;",
         "ERROR: SIMULATE command is not supported with BYGROUP command."},
        {base + "NIMPS: 5;",
         "ERROR: Missing file path for imputations.\n       Need to specify the SAVE or OUTFILE command."},
        {"DATA: d.csv; SEED: 1; ITERATIONS: 10;", "ERROR: Missing MODEL or FCS command."},
        {"DATA: d.csv; FCS: y x; COUNT: x; SEED: 1; ITERATIONS: 10;",
         "ERROR: Count variables are not allowed with FCS command."},
        {"DATA: d.csv; MODEL: y ~ x; ITERATIONS: 100;", "ERROR: Missing SEED command."},
        // The counts are tested before the data file is opened.
        {"DATA: missing.csv; MODEL: y ~ x; ITERATIONS: 100;", "ERROR: Missing SEED command."},
        {"DATA: d.csv; MODEL: y ~ x; SEED: 1; THIN: 10;",
         "ERROR: Missing ITERATIONS command. Either ITERATIONS command or\n"
         "       both NIMPS and THIN must be specified."},
        {"DATA: d.csv; MODEL: y ~ x; SEED: 1;",
         "ERROR: Missing ITERATIONS command. Either ITERATIONS command or\n"
         "       both NIMPS and THIN must be specified."},
        {"DATA: missing.csv; MODEL: y ~ x; SEED: 1; ITERATIONS: 100;",
         "ERROR: File \"missing.csv\" cannot be found."},
        {base + "NIMPS: 2; SAVE: separate = imp.dat;",
         "ERROR: Please place an asterisk (*) when saving separate files."},
        {base + "NIMPS: 2; SAVE: stacked = d.csv;", "ERROR: The SAVE command (stacked) matches the DATA command."},
        {base + "BYGROUP: x; SAVE: estimates = est.csv;",
         "ERROR: Please place an asterisk (*) in filepath when\n       saving estimates with BYGROUP command."},
        {base + "SAVE: estimates = nodir/est.csv;",
         "ERROR: File \"nodir/est.csv\" cannot be created.\n"
         "       Please check that the file path is correct in SAVE command."},
        {base + "BYGROUP: g; ORDINAL: G;", "ERROR: BYGROUP variable is in ORDINAL command.\n"},
        {base + "BYGROUP: g; NOMINAL: g(1);", "ERROR: BYGROUP variable is in NOMINAL command.\n"},
        {base + "BYGROUP: g; COUNT: g;", "ERROR: BYGROUP variable is in COUNT command.\n"},
        {base + "TIMEID: t; ORDINAL: t;", "ERROR: Time variable is in ORDINAL command.\n"},
        {base + "TIMEID: t; NOMINAL: T;", "ERROR: Time variable is in NOMINAL command.\n"},
        {base + "TIMEID: t; COUNT: t;", "ERROR: Time variable is in COUNT command.\n"},
        {base + "TIMEID: t; CLUSTERID: t;", "ERROR: Time variable is in CLUSTERID command.\n"},
        {base + "DROPOUT: d = y;",
         "ERROR: DROPOUT command requires specification of time variable.\n       Name the variable that numbers "
         "the occasions of a series\n       with the TIMEID command, for example 'TIMEID: t;'.\n"},
        {"DATA: d.csv; FCS: y x; FIXED: x; OPTIONS: manifest; SEED: 1; ITERATIONS: 10;",
         "ERROR: The FIXED command is only available for the latent means framework.\n"
         "       Use the keyword \"latent\" on the OPTIONS command to specify this framework."},
        {"DATA: d.csv; FCS: y x; SIMPLE: x | m; SEED: 1; ITERATIONS: 10;",
         "ERROR: The SIMPLE command is not available with the FCS command.\n"
         "       Use the MODEL command to specify model-based imputation."},
        {"DATA: d.csv; FCS: y x; WALDTEST: b = 0; SEED: 1; ITERATIONS: 10;",
         "ERROR: The WALDTEST command is not available with the FCS command.\n"
         "       Use the MODEL command to specify model-based imputation."},
        {base + "OPTIONS: manifest;",
         "ERROR: MODEL Command is no longer supported for noclmean/manifest.\n"
         "       Please use Telvo Version 2.2.2 for this or contact support."},
        {"DATA: d.csv; FCS: y x; CENTER: x; OPTIONS: nomean; SEED: 1; ITERATIONS: 10;",
         "ERROR: The CENTERING command is only available for the latent means framework.\n"
         "       Use the keyword \"latent\" on the OPTIONS command to specify this framework."},
        {base + "CENTER: groupmean = x;",
         "ERROR: Cannot perform cluster-wise centering (CWC) in a single-level model."},
        {"DATA: d.csv; FCS: y x; OPTIONS: manifest savelatent; SEED: 1; ITERATIONS: 10;",
         "ERROR: Latent saving requsted, but manifest framework specified.\n"
         "       Add the 'latent' keyword to options line."},
        {"DATA: d.csv; FCS: y x; OPTIONS: manifest savepred saveresid; SEED: 1; ITERATIONS: 10;",
         "ERROR: Predicted score saving requsted, but no model is specified.\n"
         "       Need to specify model with MODEL command."},
        {"DATA: d.csv; FCS: y x; OPTIONS: nomean saveresid; SEED: 1; ITERATIONS: 10;",
         "ERROR: Residual score saving requsted, but no model is specified.\n"
         "       Need to specify model with MODEL command."},
        {"DATA: d.csv; FCS: y x; RANDOMEFFECT: r = id; OPTIONS: manifest; SEED: 1; ITERATIONS: 10;",
         "ERROR: Cannot specify RANDOMEFFECT command with FCS command.\n"
         "       Need to specify model with MODEL command."},
        {base + "WEIGHTS: w; CLUSTERID: a b;", "ERROR: Sampling weights are unavailable for three-level models."},
        {base + "WEIGHTS: w; CLUSTERID: a; CENTER: grandmean = x;",
         "ERROR: The CENTER command is not supported with sampling weights.\n"
         "       You must manually specify centering directly in the\n"
         "       MODEL command. See User Guide for examples."},
        {base + "WEIGHTS: w; CLUSTERID: W;",
         "ERROR: A variable (W) is listed as an identifier variable and as a sampling weight."},
    };
    // The data file must exist, or the rows whose rule is tested after the file lookup would stop
    // at "cannot be found". The names missing.csv and nodir are left uncreated on purpose.
    write("1,2\n", "d.csv");
    for (const row& r : rows) {
        // Some settings live outside the returned object, such as the flags in chain_info, so a
        // row with OPTIONS could otherwise influence the rows after it.
        settings.restore();
        // The input is printed on failure because the rows share this one line and could not be
        // told apart by its number.
        EXPECT_EQ(checkError(r.input), r.message) << r.input;
    }
}

// An empty message means that the names are accepted. Duplicates are found without regard to case,
// so "x" and "X" collide, but the reserved suffixes and function names are matched exactly:
// "x.mean" is refused while "X.MEAN" passes, and "mean" is refused while "Mean" passes.
TEST_F(Check, VariableNameRules) {
    const std::pair<std::string, std::string> rows[] = {
        {"y x X", "ERROR: Variable name 'x' is used more than once."},
        {"y a+b", "ERROR: Variables cannot contain the character '+'.\n       See variable 'a+b'"},
        {"y x[1]", "ERROR: Variables cannot contain the character '['.\n       See variable 'x[1]'"},
        {"y Intercept", "ERROR: Cannot have variable name 'Intercept'. This is reserved for intercept."},
        {"y 1", "ERROR: Cannot have variable name '1'. This is reserved for intercept."},
        {"y 0", "ERROR: Cannot have variable name '0'. This is reserved for specifying no intercept."},
        {"y x.latent", "ERROR: Variable name 'x.latent' cannot end with '.latent'"},
        {"y x.mean", "ERROR: Variable name 'x.mean' cannot end with '.mean'"},
        {"y X.MEAN", ""},
        {"y mean", "ERROR: Cannot have variable name 'mean' This is a telvo syntax function.\n"
                   "       The statement begins on line 1 of the input file.\n"
                   "       Rename it there and wherever the input file uses it, e.g. to 'mean_'."},
        {"y _pi", "ERROR: Cannot have variable name '_pi' This is a telvo syntax defined constant.\n"
                  "       The statement begins on line 1 of the input file.\n"
                  "       Rename it there and wherever the input file uses it, e.g. to '_pi_'."},
        // Reserved names are matched with their case.
        {"y Mean MIN", ""},
    };
    // The accepted rows go on to the lookup of the data file, so they need it to exist to give an
    // empty message.
    write("1,2\n", "d.csv");
    for (const auto& [names, message] : rows)
        EXPECT_EQ(checkError("DATA: d.csv; VARIABLES: " + names + "; MODEL: y ~ 1; SEED: 1; ITERATIONS: 10;"),
                  message)
            << names;
    // A name listed on a later line of a VARIABLES statement that spans lines
    // is named at the line the statement begins on.
    EXPECT_EQ(checkError("DATA: d.csv;\nSEED: 1;\nVARIABLES: y\n  min;\nMODEL: y ~ 1; ITERATIONS: 10;"),
              "ERROR: Cannot have variable name 'min' This is a telvo syntax function.\n"
              "       The statement begins on line 3 of the input file.\n"
              "       Rename it there and wherever the input file uses it, e.g. to 'min_'.");
    EXPECT_EQ(checkError("DATA: d.csv; VARIABLES: y x;\nPHANTOM: sqrt; MODEL: y ~ 1; SEED: 1; ITERATIONS: 10;"),
              "ERROR: Cannot have variable name 'sqrt' This is a telvo syntax function.\n"
              "       The statement begins on line 2 of the input file.\n"
              "       Rename it there and wherever the input file uses it, e.g. to 'sqrt_'.");
    // LATENT and PHANTOM names join the list after the data names.
    EXPECT_EQ(checkError("DATA: d.csv; VARIABLES: y x; LATENT: F X; MODEL: y ~ 1; SEED: 1; ITERATIONS: 10;"),
              "ERROR: Variable name 'x' is used more than once.");
    // Names from PHANTOM go through the same character rule as the data names.
    EXPECT_EQ(checkError("DATA: d.csv; VARIABLES: y; PHANTOM: p$; MODEL: y ~ 1; SEED: 1; ITERATIONS: 10;"),
              "ERROR: Variables cannot contain the character '$'.\n       See variable 'p$'");
    // Without VARIABLES the names come from the data file, checked when it is read.
    EXPECT_EQ(checkError("DATA: d.csv; LATENT: a+b; MODEL: y ~ 1; SEED: 1; ITERATIONS: 10;"), "");
}

// No data file is written here, and none may be needed: with SIMULATE and no MODEL the check
// returns before its other tests.
TEST_F(Check, SimulateWithoutModelEndsTheCheckAtOnce) {
    // NIMPS without a SAVE path is refused in the table of first failures; here it must pass
    // because that test is not reached.
    EXPECT_EQ(checkError("SIMULATE: z = 1; NIMPS: 5;"), "");
    // DATA together with SIMULATE is refused once a MODEL is given. Without one, neither that
    // conflict nor the absent file is reported.
    EXPECT_EQ(checkError("DATA: nothere.csv; SIMULATE: z = 1;"), "");
}

// An explicit ITERATIONS wins; otherwise the count is NIMPS times THIN, with THIN taken as 1 when
// it is not given. So 20 and 10 give 200, 20 alone gives 20, and adding ITERATIONS: 7 gives 7.
TEST_F(Check, IterationsComeFromImputationsAndThinning) {
    write("1,2\n", "d.csv");
    // SAVE is needed because NIMPS requires a path for the imputations. One chain keeps the rule
    // that raises the iterations to the number of chains out of these counts.
    const std::string head = "DATA: d.csv; MODEL: y ~ x; SEED: 1; CHAINS: 1; SAVE: stacked = s.dat;";
    EXPECT_EQ(readChecked(head + "NIMPS: 20; THIN: 10;")->iterations, 200u);
    EXPECT_EQ(readChecked(head + "NIMPS: 20;")->iterations, 20u);
    EXPECT_EQ(readChecked(head + "NIMPS: 20; THIN: 10; ITERATIONS: 7;")->iterations, 7u);
    // A product beyond the largest count is refused rather than wrapped around.
    EXPECT_EQ(checkError(head + "NIMPS: 65536; THIN: 65536;"),
              "ERROR: NIMPS times THIN gives more iterations than can be run.\n"
              "       Specify fewer imputations or a smaller THIN.");
    // Deriving the count from NIMPS and THIN is ordinary use and must not queue a warning.
    EXPECT_TRUE(warnings().empty());
}

// One input triggers three corrections, so that both the corrected values and the order of their
// warnings can be checked.
TEST_F(Check, DerivedValuesQueueTheirWarningsInOrder) {
    write("1,2\n", "d.csv");
    // The standard lets hardware_concurrency return 0 when the number is unknown. The expected
    // values below are built from it, so the test stops in that case.
    const std::uint32_t hardware = std::thread::hardware_concurrency();
    ASSERT_GT(hardware, 0u);
    // Two chains with one iteration raise the count to 2, hev without CLUSTERID is switched off,
    // and 100000 processors is meant to exceed the machine's threads and be cut down to them.
    auto file = readChecked("DATA: d.csv; MODEL: y ~ x; SEED: 1; CHAINS: 2 processors 100000;"
                            "ITERATIONS: 1; OPTIONS: hev;");
    EXPECT_EQ(file->iterations, 2u);
    EXPECT_FALSE(file->hev);
    EXPECT_EQ(file->processors, hardware);
    // No xprior keyword is given, so this is the default of the latent framework; under manifest
    // the value is -1.
    EXPECT_EQ(file->predictorPrior, 1);
    const std::string h = std::to_string(hardware);
    // The order follows the check and not the input: the processors are requested in CHAINS, ahead
    // of ITERATIONS and OPTIONS, yet their warning comes last.
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "WARNING: Setting number of iterations to 2\n"
                              "         to match number of chains requested.",
                              "WARNING: Ignoring heterogeneous residual variance in OPTIONS command.\n"
                              "         Estimating a single-level model.",
                              "WARNING: Maximum number of processors allowed is " + h +
                                  "\n         This is based on your hardware specifications."
                                  "\n         Setting the processors to " + h + "."}));
}

// With one identifier hev is kept, and with two it is dropped with a warning. The case of no
// identifier, which has a warning text of its own, is part of the test of derived values.
TEST_F(Check, HeterogeneousVariancesNeedExactlyOneClusterLevel) {
    write("1,2\n", "d.csv");
    const std::string head = base + "OPTIONS: hev;";
    EXPECT_TRUE(readChecked(head + "CLUSTERID: id;")->hev);
    EXPECT_TRUE(warnings().empty());
    // Dropping the option is a correction and not an error: the read succeeds, and the flag and
    // the warning are the two signs of it.
    EXPECT_FALSE(readChecked(head + "CLUSTERID: a b;")->hev);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "WARNING: Heterogeneous residual variance is only available in two-level models.\n"
                              "         Implementing homogenous residual variance."}));
}

// A request within the hardware limit, here 1, is taken as given, and neither the default nor that
// request queues a warning. "processors" may also stand in CHAINS without a number of chains.
TEST_F(Check, ProcessorsDefaultToTheHardwareThreads) {
    write("1,2\n", "d.csv");
    EXPECT_EQ(readChecked(base)->processors, std::thread::hardware_concurrency());
    EXPECT_EQ(readChecked(base + "CHAINS: processors 1;")->processors, 1u);
    EXPECT_TRUE(warnings().empty());
}

// The same FCS input is read under both frameworks. Under manifest an xprior keyword is ignored
// with a warning and the value becomes -1; under the latent one the number in the keyword is
// stored.
TEST_F(Check, PredictorPriorBelongsToTheLatentFramework) {
    write("1,2\n", "d.csv");
    const std::string fcs = "DATA: d.csv; FCS: y x; SEED: 1; ITERATIONS: 10;";
    // resid_corrs is requested on purpose: the flag checked below must end up off although the
    // input asks for it.
    auto manifest = readChecked(fcs + "OPTIONS: manifest xprior2 resid_corrs;");
    EXPECT_EQ(manifest->predictorPrior, -1);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "WARNING: Ignoring keyword \"xprior2\". This command is for latent means only."}));
    // The manifest engine keeps neither residual correlations nor descriptives.
    EXPECT_FALSE(chain_info::compute_corrs);
    // These flags are static members and not part of the returned file, so they show the state
    // after the latest read.
    EXPECT_FALSE(chain_info::compute_descr);

    // Without this the second read would start from the flags that the manifest read switched off.
    settings.restore();
    // No framework keyword is given, and xprior3 is accepted, so the latent framework is the
    // default. Both flags below are on although this input does not ask for them.
    EXPECT_EQ(readChecked(fcs + "OPTIONS: xprior3;")->predictorPrior, 3);
    EXPECT_TRUE(chain_info::compute_corrs);
    EXPECT_TRUE(chain_info::compute_descr);
}

// The check finds out whether a path can be written by trying it. A file that it had to create
// must be gone afterwards, and one that was there before must keep its bytes.
TEST_F(Check, ProbesLeaveNoFileBehindAndKeepExistingOnes) {
    write("1,2\n", "d.csv");
    // A probe that opened this path by truncating it would empty the file, which the comparison of
    // its content below would show.
    write("keep these bytes\n", "est.csv");
    // The folder has to exist beforehand, since a path in an absent folder is refused, as the
    // table of first failures shows for nodir.
    std::filesystem::create_directories(folder / "out");
    readChecked(base + "NIMPS: 3; SAVE: separate = out/imp*.dat, estimates = est.csv,"
                       "iterations = it*.dat, stacked = s.dat;");
    EXPECT_EQ(readFile(folder / "est.csv"), "keep these bytes\n");
    // The star stands for a number, so these are the names that the first imputation and the first
    // chain would take.
    EXPECT_FALSE(std::filesystem::exists(folder / "out/imp1.dat"));
    EXPECT_FALSE(std::filesystem::exists(folder / "it1.dat"));
    EXPECT_FALSE(std::filesystem::exists(folder / "s.dat"));
}

// The list file takes the separate path with "list" in place of the star and holds one name per
// imputation. Its entries leave out the folder because the list lies in the same folder as the
// files it names.
TEST_F(Check, SeparateFilesAreListedWithoutTheirFolder) {
    write("1,2\n", "d.csv");
    std::filesystem::create_directories(folder / "out");
    readChecked(base + "NIMPS: 3; SAVE: separate = out/imp*.dat;");
    EXPECT_EQ(readFile(folder / "out/implist.dat"), "imp1.dat\nimp2.dat\nimp3.dat\n");
    // The check writes the list ahead of the run, but the data sets themselves must not exist yet.
    EXPECT_FALSE(std::filesystem::exists(folder / "out/imp1.dat"));

    // Every star in the path is replaced, not just the first: a*b*.csv gives alistblist.csv for
    // the list and a1b1.csv for imputation 1.
    readChecked(base + "NIMPS: 1; SAVE: separate = a*b*.csv;");
    EXPECT_EQ(readFile(folder / "alistblist.csv"), "a1b1.csv\n");
    // Without NIMPS the run is refused before the list is written.
    EXPECT_NE(checkError(base + "SAVE: separate = n*.dat;"), "");
    EXPECT_FALSE(std::filesystem::exists(folder / "nlist.dat"));
}

// NIMPS 0 differs from a missing NIMPS: it is accepted with a warning and still rewrites the list,
// whereas a separate file without NIMPS is refused.
TEST_F(Check, NimpsZeroWritesAnEmptyListAndWarns) {
    write("1,2\n", "d.csv");
    // The old content makes the rewrite visible: a list left untouched would still name data sets
    // of an earlier run.
    write("old names\n", "zlist.dat");
    // The warning buffer is shared by the whole program, so it is emptied first to make the count
    // of one below refer to this read.
    telvo::warning::buffer.messages.clear();
    readChecked(base + "NIMPS: 0; SAVE: separate = z*.dat;");
    EXPECT_EQ(readFile(folder / "zlist.dat"), "");
    // An ASSERT, because the next line indexes the first message and must not run on an empty
    // buffer.
    ASSERT_EQ(telvo::warning::buffer.size(), 1u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text, "WARNING: No imputed data set is saved because NIMPS is 0.");
    // Emptied again so that this warning is not left behind for whatever reads the shared buffer
    // next.
    telvo::warning::buffer.messages.clear();
    // A path for the imputations is still required.
    EXPECT_EQ(checkError(base + "NIMPS: 0;"),
              "ERROR: Missing file path for imputations.\n"
              "       Need to specify the SAVE or OUTFILE command.");
}

// A folder stands where the estimates should go, so the path exists but cannot be opened as a
// file. It must give the same message as a path that cannot be created.
TEST_F(Check, ExistingPathThatCannotBeWrittenIsRefused) {
    write("1,2\n", "d.csv");
    std::filesystem::create_directories(folder / "adir");
    EXPECT_EQ(checkError(base + "SAVE: estimates = adir;"),
              "ERROR: File \"adir\" cannot be created.\n"
              "       Please check that the file path is correct in SAVE command.");
    // The folder is empty, so a clean-up after the probe that removed the path by name would
    // succeed in deleting it.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "adir"));
}

// The spellings differ from "d.csv" as text but lead to the same file, so a comparison of strings
// would let them through and the results would overwrite the data.
TEST_F(Check, SavePathToTheDataFileIsRefusedWhateverItsSpelling) {
    write("1,2\n", "d.csv");
    // The path sub/../d.csv can be followed only if sub exists.
    std::filesystem::create_directories(folder / "sub");
    const std::string absolute = (folder / "d.csv").string();
    // The first part is pasted into SAVE and closed with a semicolon by the loop, which is why the
    // NIMPS command inside the first row has none. The second part is the keyword that the message
    // must name.
    const std::pair<std::string, std::string> rows[] = {
        {"stacked = ./d.csv; NIMPS: 2", "stacked"},
        {"dataset = sub/../d.csv", "dataset"},
        {"estimates = " + absolute, "estimates"},
    };
    for (const auto& [item, key] : rows) {
        EXPECT_EQ(checkError(base + "SAVE: " + item + ";"),
                  "ERROR: The SAVE command (" + key + ") matches the DATA command.")
            << item;
        // The refusal has to come before the path is probed or opened for writing, so the data
        // must be intact after each row.
        EXPECT_EQ(readFile(folder / "d.csv"), "1,2\n");
    }
}

TEST_F(Check, EveryNameThatAStarPathBecomesIsChecked) {
    // Each file is a name that the "*" takes only when written: imputation 1,
    // chain 2, the list file, a trace plot; the path as written matches nothing.
    write("1,2\n", "imp1.dat");
    write("1,2\n", "d2.dat");
    write("1,2\n", "alist.dat");
    write("1,2\n", "labels.dat");
    // Two chains are needed for "d*.dat" to become "d2.dat"; with one chain that row would have no
    // conflict. The text is appended after the DATA command of each row.
    const std::string run = "VARIABLES: y x; MODEL: y ~ x; SEED: 1; ITERATIONS: 100; CHAINS: 2;";
    struct row {
        std::string input;
        std::string traceplot;
        std::string message;
    };
    // The message gives both the path as written and the name it becomes, with the imputation,
    // chain or list that causes it. In the last row the clash is between two SAVE items: s1.dat
    // would be chain 1 of burn and imputation 1 of separate.
    const row rows[] = {
        {"DATA: imp1.dat; NIMPS: 2; SAVE: separate = imp*.dat;", "",
         "ERROR: The SAVE command (separate) matches the DATA command.\n"
         "       \"imp*.dat\" becomes \"imp1.dat\" for imputation 1."},
        {"DATA: d2.dat; SAVE: iterations = d*.dat;", "",
         "ERROR: The SAVE command (iterations) matches the DATA command.\n"
         "       \"d*.dat\" becomes \"d2.dat\" for chain 2."},
        {"DATA: alist.dat; NIMPS: 2; SAVE: separate = a*.dat;", "",
         "ERROR: The SAVE command (separate) matches the DATA command.\n"
         "       \"a*.dat\" becomes \"alist.dat\" for the list of imputation files."},
        // NIMPS 0 writes the list file too (empty).
        {"DATA: alist.dat; NIMPS: 0; SAVE: separate = a*.dat;", "",
         "ERROR: The SAVE command (separate) matches the DATA command.\n"
         "       \"a*.dat\" becomes \"alist.dat\" for the list of imputation files."},
        {"DATA: labels.dat;", ".",
         "ERROR: The trace-plot folder (--traceplot) matches the DATA command.\n"
         "       \".\" becomes \"./labels.dat\" for the trace plot labels."},
        {"DATA: imp1.dat; NIMPS: 2; SAVE: separate = s*.dat, burn = s*.dat;", "",
         "ERROR: The SAVE command (burn) and the SAVE command (separate)\n"
         "       name the same file \"s1.dat\".\n"
         "       \"s*.dat\" becomes \"s1.dat\" for chain 1.\n"
         "       \"s*.dat\" becomes \"s1.dat\" for imputation 1."},
    };
    for (const row& r : rows) {
        // The folder is a static member that stands for the --traceplot option, not a command of
        // the input. It is set for each row, an empty string included, so that the folder of the
        // labels row does not carry over.
        Application::traceplotPath = r.traceplot;
        EXPECT_EQ(checkError(r.input + run), r.message) << r.input;
        // All four files are compared after each row, not just the one it names as data, because a
        // probe of another expanded name could damage them as well.
        for (const char* data : {"imp1.dat", "d2.dat", "alist.dat", "labels.dat"})
            EXPECT_EQ(readFile(folder / data), "1,2\n") << r.input;
    }
    // The read below must not see a trace-plot folder, and the static member would outlast this
    // test.
    Application::traceplotPath.clear();

    // The input file needs a name of its own here, i1.inp, which the star path then becomes for
    // imputation 1. That name is passed to readChecked, so the error is caught directly instead of
    // through checkError.
    try {
        readChecked("DATA: imp1.dat; NIMPS: 2; SAVE: separate = i*.inp;" + run, "i1.inp");
        // Reached only when the read returns without throwing, which would mean that the conflict
        // was missed.
        ADD_FAILURE() << "a separate file named as the input file was accepted";
    } catch (const telvo::error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ERROR: The SAVE command (separate) names the input file.\n"
                  "       \"i*.inp\" becomes \"i1.inp\" for imputation 1.");
    }
}

// Neither file exists yet, so the two paths cannot be recognised as one by looking at a file on
// disk; the spellings themselves have to be brought to a common form.
TEST_F(Check, TwoSpellingsOfAFileNotYetWrittenAreOneFile) {
    write("1,2\n", "d.csv");
    EXPECT_EQ(checkError(base + "NIMPS: 2; SAVE: stacked = ./a.dat, estimates = a.dat;"),
              "ERROR: The SAVE command (estimates) and the SAVE command (stacked)\n"
              "       name the same file \"a.dat\".");
    // The refusal must leave nothing behind, even though both paths could have been written.
    EXPECT_FALSE(std::filesystem::exists(folder / "a.dat"));
}

// Both keys that save imputed data sets are collected into one message, so the user sees them
// together and not one per attempt.
TEST_F(Check, ImputedDataSetsWithoutNimpsAreRefused) {
    write("1,2\n", "d.csv");
    EXPECT_EQ(checkError(base + "SAVE: stacked = imps.dat, separate = s*.dat;"),
              "ERROR: The SAVE command (stacked, separate) saves imputed data sets,\n"
              "       but the NIMPS command is missing.\n"
              "       Give the number of imputed data sets with NIMPS.");
    // The averages of the iterations need no imputations.
    EXPECT_EQ(checkError(base + "SAVE: varimp = v.dat;"), "");
}

TEST_F(Check, SavePathThatDiffersFromTheDataFileOnlyInCaseIsAnotherFile) {
    // Files are compared, not names: on a file system that tells case apart,
    // D.CSV is a file of its own, and saving to it leaves d.csv as it is.
    write("1,2\n", "d.csv");
    // readChecked throws on a refusal, so its return is itself the check that the path was
    // accepted.
    readChecked(base + "SAVE: estimates = D.CSV;");
    EXPECT_EQ(readFile(folder / "d.csv"), "1,2\n");
}

}  // namespace
