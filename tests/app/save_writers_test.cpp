// The saved-file writers: path resolution, the column listing of the saved
// imputations, the stacked files, the BY-group merge, the estimates and draw
// files, residual correlations, likelihoods and Wald tests. Saved files are
// compared byte for byte with the files under tests/app/golden/save_writers/;
// running the tests with TELVO_UPDATE_GOLDEN=1 rewrites those files.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "app/application.hpp"
#include "data/read_data.hpp"
#include "sem/report/dic.hpp"
#include "tests/app/input_file_test_support.hpp"
#include "tests/model/model_list_fixture.hpp"

namespace {

// A missing cell in the fixtures. NaN is unequal to itself, so a matrix holding one cannot be
// checked with a plain equality test; most gaps here are checked through the text of the saved
// file.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Binary mode keeps line endings as they are on disk, which a byte for byte comparison needs. A
// file that cannot be opened gives an empty string and no error, so a caller has to check for
// existence itself.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs body with the report stream on a temporary file and returns what it printed.
std::string report(const std::function<void()>& body) {
    // Application::fp is static and outlives the test, so the old stream is put back on both ways
    // out. A throwing body closes the temporary file, restores the stream and passes the exception
    // on, which lets debugTextOf be wrapped around report.
    FILE* saved = Application::fp;
    FILE* tmp = std::tmpfile();
    Application::fp = tmp;
    try {
        body();
    } catch (...) {
        Application::fp = saved;
        std::fclose(tmp);
        throw;
    }
    Application::fp = saved;
    // C requires a flush or a reposition between writing to and reading from the same update
    // stream; without the rewind the read would also start at the end and return nothing.
    std::fflush(tmp);
    std::rewind(tmp);
    std::string text;
    char buffer[4096];
    // fread returns the number of bytes it got, and only those are appended; a count of zero ends
    // the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, tmp)) > 0;) text.append(buffer, n);
    std::fclose(tmp);
    return text;
}

// Gives the message of an error_debug, or a fixed text that matches no expected message when body
// returns normally. An exception of an unrelated type is not caught and fails the test.
std::string debugTextOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const telvo::error_debug& e) {
        return e.what();
    }
    return "no debug error";
}

}  // namespace

// Calls the writers directly on an input record whose fields are set by hand, without running
// chains. Derived fixtures call this SetUp first and then change the record.
class SaveWriters : public InputFileTest {
protected:
    void SetUp() override {
        InputFileTest::SetUp();
        input = read("DATA: d.csv;\n");
        // Relative SAVE paths resolve in the test folder, as they do in the
        // input file's folder during a run.
        std::filesystem::current_path(folder);
        // The text written for a gap and the value that marks one in memory belong together: a
        // test that changes one changes the other, as with "-99" and -99 below.
        input->missingText = "NA";
        input->missingValue = NaN;
        input->imputationNames = {"y", "x", "L"};
        // Counts the data columns only: y and x are inside it, and the latent L lies past it. The
        // BYGROUP merge falls back to these leading columns when the groups' names differ.
        input->imputationColumns = 2;
        input->caseCount = 3;
    }

    // Sets the path directly, past the SAVE parser and its first-path rules, so a later call
    // replaces an earlier path for any key. An empty path withdraws the request.
    void save(const std::string& key, const std::string& path) { input->savePaths[key] = path; }

    // Three cases of (y, x) with missing values, and two imputations that add
    // one latent column L.
    void fillStore() {
        input->nimps = 2;
        // Element 0 is the data with its gaps and element m is imputation m, so the store holds
        // nimps + 1 matrices. The second case's y, for example, is missing in element 0, 0.75 in
        // element 1 and 1.125 in element 2.
        input->imputations = {
            {{1.5, 2, NaN}, {NaN, 3, NaN}, {2.25, NaN, NaN}},
            {{1.5, 2, 0.5}, {0.75, 3, -1.25}, {2.25, 4.5, 0}},
            {{1.5, 2, 0.25}, {1.125, 3, -1}, {2.25, 3.5, 2}}};
        // The data have no latent column. Armadillo's column bounds are inclusive, so this keeps y
        // and x, and element 0 ends up one column narrower than the imputations.
        input->imputations[0] = input->imputations[0].cols(0, 1);
    }

    void expectGolden(const std::string& file, const std::string& golden) {
        const auto expected =
            std::filesystem::path(TELVO_TEST_DIR) / "app" / "golden" / "save_writers" / golden;
        // Has to come before the comparison, since slurp reads an absent file as empty text. A
        // failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(std::filesystem::exists(folder / file)) << file;
        const char* update = std::getenv("TELVO_UPDATE_GOLDEN");
        // The copy is made before the comparison, so in update mode the two files agree by
        // construction. What changed shows only in the rewritten golden files.
        if (update != nullptr && std::string(update) == "1")
            std::filesystem::copy_file(folder / file, expected,
                                       std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(slurp(folder / file), slurp(expected)) << file << " against " << golden;
    }

    // googletest builds a new fixture object for each test, so paths and options set on this
    // record do not carry over to the next one.
    std::unique_ptr<InputFile> input;
};

TEST_F(SaveWriters, PathsResolveAndRefuseUnknownKeysAndGroupPathsWithoutStar) {
    save("estimates", "est*_*.csv");
    save("burn", "burn.dat");
    EXPECT_EQ(input->writePath("estimates"), "est*_*.csv");
    // A known key without a path gives an empty string, while an unknown key below is an error.
    EXPECT_EQ(input->writePath("stacked"), "");
    // The label replaces each star, not just the first: "est*_*.csv" with label 2 becomes
    // "est2_2.csv".
    EXPECT_EQ(input->writePath("2", "estimates"), "est2_2.csv");
    EXPECT_EQ(debugTextOf([&] { input->writePath("nosuch"); }), "Cannot find key for write path!");
    EXPECT_EQ(debugTextOf([&] { input->writePath("1", "nosuch"); }),
              "Cannot find key for write path!");
    // Without a star the groups would all get the same file name, so the path is refused rather
    // than returned unchanged.
    EXPECT_EQ(debugTextOf([&] { input->writePath("1", "burn"); }), " No * in group data path.");
}

TEST_F(SaveWriters, ListingNamesEveryRequestedFileInItsOrder) {
    fillStore();
    input->saveVariableNames = true;
    // Keys given in another order than the listing's.
    save("varimp", "var.dat");
    save("stacked0", "imps0.dat");
    save("separate", "imp*.dat");
    save("stacked", "imps.csv");
    const std::string printed = report([&] { input->writeData(); });
    // The order is the listing's own, whatever the order of the save calls above. Keys are
    // right-aligned to ten characters, and the two stacked files show imp# first because their
    // rows begin with the imputation number.
    EXPECT_EQ(printed,
              "\nVARIABLE ORDER IN IMPUTED DATA:\n\n"
              "  separate = 'imp*.dat'\n\n     y x L\n\n"
              "   stacked = 'imps.csv'\n\n     imp# y x L\n\n"
              "  stacked0 = 'imps0.dat'\n\n     imp# y x L\n\n"
              "    varimp = 'var.dat'\n\n     y x L\n\n");
    // Without BYGROUP the chains wrote the separate files; writeData does not.
    EXPECT_FALSE(std::filesystem::exists(folder / "imp1.dat"));
    expectGolden("imps.csv", "stacked.csv");
    expectGolden("imps0.dat", "stacked0.dat");
}

TEST_F(SaveWriters, StackedFilesWithoutHeaderAndWithTheInputMissingCode) {
    fillStore();
    input->missingText = "-99";
    input->missingValue = -99;
    save("stacked0", "imps0.csv");
    save("stacked", "imps.dat");
    // The listing is of no interest here; report just keeps it off the real report stream.
    report([&] { input->writeData(); });
    expectGolden("imps0.csv", "stacked0_noheader.csv");
    expectGolden("imps.dat", "stacked_noheader.dat");
}

TEST_F(SaveWriters, NothingIsListedOrWrittenWithoutImputations) {
    save("stacked", "imps.csv");
    for (int m : {-1, 0}) {
        input->nimps = m;
        EXPECT_EQ(report([&] { input->writeData(); }), "");
    }
    // An averaged data set is listed even without NIMPS; the stacked file,
    // which is not written, is not listed either.
    save("avgimp", "avg.dat");
    // nimps is still 0 from the loop's last round and the stacked path is still set, so the
    // listing has to pick out avgimp alone.
    EXPECT_EQ(report([&] { input->writeData(); }),
              "\nVARIABLE ORDER IN IMPUTED DATA:\n\n"
              "    avgimp = 'avg.dat'\n\n     y x L\n\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "imps.csv"));
}

TEST_F(SaveWriters, AnImputationThatNoChainSavedIsAFault) {
    fillStore();
    // The vector keeps its three elements and only the last matrix becomes empty, so the loss
    // cannot be seen from the length of the store.
    input->imputations[2].reset();
    save("stacked", "imps.csv");
    EXPECT_EQ(debugTextOf([&] { report([&] { input->writeData(); }); }),
              "Imputation 2 was never saved.");
}

TEST_F(SaveWriters, ListingWrapsAfterTheEighthNameThenEveryNinth) {
    save("dataset", "sim.dat");
    std::string expected = "\nVARIABLE ORDER IN SIMULATED DATA:\n\n  dataset = 'sim.dat'\n\n    ";
    int next = 1;
    // The first line holds eight names and the later ones nine, so breaks fall after name0008,
    // name0017, name0026 and so on up to name0080.
    for (int perLine : {8, 9, 9, 9, 9, 9, 9, 9, 9}) {
        for (int i = 0; i < perLine; ++i, ++next) {
            char name[16];
            std::snprintf(name, sizeof name, "name%04d", next);
            input->variableNames.push_back(name);
            expected += std::string(" ") + name;
        }
        // The break belongs to the full line before it, not to a following name: name0080 is the
        // last name and still gets one.
        expected += "\n    ";
    }
    expected += "\n\n";
    EXPECT_EQ(report([&] { input->simulateSaveInfo(); }), expected);

    save("dataset", "");
    EXPECT_EQ(report([&] { input->simulateSaveInfo(); }), "");
}

namespace {

// Four clusters under 13-, 12- and 10-digit identifiers, one case each, and y
// with a missing value; ten decimals of exponent form would give the first
// column one identifier and the second two.
const arma::mat longIdentifiers = {{1234567890121, 123456789012, 1234567890, 0.5},
                                   {1234567890123, 123456789013, 1234567891, NaN},
                                   {1234567890125, 123456789014, 1234567892, -1.25},
                                   {1234567890127, 123456789015, 1234567893, 2}};

// The rows of a saved data file as the data reader reads them back.
arma::mat readBack(const std::filesystem::path& path) {
    std::vector<std::string> names;
    // "NA" is the missing text that SetUp gives the writers, so a gap in y is read under the code
    // it was written with.
    return telvo::readData(path.string(), names, "NA", "", 16);
}

// Every identifier of the cases, in their rows of the saved file from first
// on, reads back as the value held.
void expectIdentifiers(const arma::mat& saved, arma::uword first, arma::uword offset,
                       const std::string& file) {
    // Stops before the loop can index past the last row of a file that came out too short.
    ASSERT_GE(saved.n_rows, first + longIdentifiers.n_rows) << file;
    for (arma::uword r = 0; r < longIdentifiers.n_rows; ++r)
        for (arma::uword c = 0; c < 3; ++c)
            EXPECT_EQ(saved(first + r, offset + c), longIdentifiers(r, c))
                << file << " case " << r << " column " << c;
}

}  // namespace

TEST_F(SaveWriters, LongIdentifiersReadBackFromEveryImputedDataFile) {
    input->imputationNames = {"id13", "id12", "id10", "y"};
    input->imputationColumns = 4;
    input->caseCount = 4;
    input->nimps = 2;
    input->saveVariableNames = true;
    arma::mat first = longIdentifiers, second = longIdentifiers;
    // Only the second case lacks y. The two imputations fill it differently while the identifier
    // columns stay equal in all three matrices.
    first(1, 3) = 0.75;
    second(1, 3) = -0.5;
    // The file names depend on the extension alone, so the scientific round overwrites the files
    // of the round before. They therefore have to be read back inside the loop.
    for (const std::string ext : {".csv", ".dat"})
        for (bool scientific : {false, true}) {
            const std::string label = ext + (scientific ? " scientific" : " noscientific");
            input->scientific = scientific;
            input->imputations = {longIdentifiers, first, second};
            save("separate", "imp*" + ext);
            save("stacked", "stacked" + ext);
            save("stacked0", "stacked0" + ext);
            save("avgimp", "avg" + ext);
            save("meanimp", "mean" + ext);
            report([&] {
                // The chains write the separate files as their imputations come.
                input->saveDataFunction(first, 1);
                input->saveDataFunction(second, 2);
                input->writeData();
            });
            // These writers take their matrix from the caller. No averaging is done here, so the
            // check concerns only how the identifiers are written.
            input->writeAvgImp(first);
            input->writeMeanImp(second);
            for (const std::string file : {"imp1", "imp2", "avg", "mean"})
                expectIdentifiers(readBack(folder / (file + ext)), 0, 0, file + " " + label);
            const arma::mat stacked = readBack(folder / ("stacked" + ext));
            const arma::mat stacked0 = readBack(folder / ("stacked0" + ext));
            // The file holds imputations 1 and 2 of four cases each, so the blocks start at rows 0
            // and 4. Offset 1 steps over the imputation number.
            for (arma::uword m = 0; m < 2; ++m)
                expectIdentifiers(stacked, 4 * m, 1, "stacked " + label);
            // This file begins with the data themselves, which makes three blocks, at rows 0, 4
            // and 8.
            for (arma::uword m = 0; m < 3; ++m)
                expectIdentifiers(stacked0, 4 * m, 1, "stacked0 " + label);
        }
}

// The groups are copies of the input record, each with its own cases and imputations, and
// writeData merges them back into that record before writing.
class SaveWritersByGroup : public SaveWriters {
protected:
    // Five cases: group 1 holds cases 0, 2 and 3, group 2 case 1; case 4
    // belongs to no group and leaves missing rows that the merge drops.
    void SetUp() override {
        SaveWriters::SetUp();
        input->byGroup = "g";
        input->nimps = 2;
        input->caseCount = 5;
        input->imputationColumns = 2;
        // Comes last because the groups are copied from the record and take over the fields set
        // above. Options a test sets on the record afterwards do not reach groups already made.
        makeGroups();
    }

    void makeGroups() {
        groups = {std::make_shared<InputFile>(*input), std::make_shared<InputFile>(*input)};
        // Row k of a group's matrices belongs to case groupRows[k], counted from zero. The group's
        // second row, with y 1.5 in imputation 1, is therefore case 2 of the data.
        groups[0]->groupRows = {0, 2, 3};
        groups[0]->imputations = {
            {{1, 0.5}, {1, NaN}, {1, 2.5}},
            {{1, 0.5, 10}, {1, 1.5, 11}, {1, 2.5, 12}},
            {{1, 0.5, 20}, {1, 1.75, 21}, {1, 2.5, 22}}};
        groups[1]->groupRows = {1};
        groups[1]->imputations = {{{2, NaN}}, {{2, 3.25, 13}}, {{2, 4.5, 23}}};
        for (auto& g : groups) g->imputationNames = {"g", "y", "L"};
        // Emptied so that names and imputations found in the record after writeData can only have
        // come from the merge.
        input->imputations.clear();
        input->imputationNames.clear();
    }

    std::vector<std::shared_ptr<InputFile>> groups;
};

TEST_F(SaveWritersByGroup, MergeRestoresDataOrderAndWritesSeparateFilesAfterIt) {
    save("stacked0", "all0.csv");
    // In an ungrouped run the chains write these files. Under BYGROUP rows are in data order only
    // after the merge, so writeData writes them.
    save("separate", "imp*.dat");
    report([&] { input->writeData(groups); });
    EXPECT_EQ(input->imputationNames, (std::vector<std::string>{"g", "y", "L"}));
    expectGolden("all0.csv", "bygroup_stacked0.csv");
    expectGolden("imp1.dat", "bygroup_imp1.dat");
    expectGolden("imp2.dat", "bygroup_imp2.dat");
    EXPECT_TRUE(telvo::warning::buffer.empty());
}

TEST_F(SaveWritersByGroup, MergedFilesKeepLongIdentifiers) {
    // The cases of the two groups carry 13-digit school identifiers in place
    // of the latent column.
    const double school[] = {1234567890121, 1234567890123, 1234567890125, 1234567890127};
    // school is indexed by case number, hence 0, 2 and 3 for this group and 1 for the other. The
    // column test passes over element 0, the data, which has no third column.
    for (auto& m : groups[0]->imputations)
        if (m.n_cols == 3) m.col(2) = arma::vec{school[0], school[2], school[3]};
    for (auto& m : groups[1]->imputations)
        if (m.n_cols == 3) m.col(2) = arma::vec{school[1]};
    input->saveVariableNames = true;
    save("separate", "imp*.dat");
    save("stacked", "all.csv");
    report([&] { input->writeData(groups); });
    const arma::mat stacked = readBack(folder / "all.csv");
    for (const std::string file : {"imp1.dat", "imp2.dat"}) {
        const arma::mat saved = readBack(folder / file);
        for (arma::uword r = 0; r < 4; ++r) {
            EXPECT_EQ(saved(r, 2), school[r]) << file << " case " << r;
            // Four rows per imputation remain once case 4 is dropped, so imputation 2 starts at
            // row 4. The column is 3 rather than 2 because the imputation number comes first.
            EXPECT_EQ(stacked(r + (file == "imp1.dat" ? 0 : 4), 3), school[r]) << "all.csv case " << r;
        }
    }
}

TEST_F(SaveWritersByGroup, GroupsWithOtherColumnsKeepOnlyTheDataColumns) {
    input->saveLatent = true;
    input->savePredicted = true;
    // The third column is now L in one group and P in the other, so the merge cannot put both
    // under one name. It keeps the first imputationColumns names, g and y, and warns once for each
    // of the two options switched on above.
    groups[1]->imputationNames = {"g", "y", "P"};
    input->saveVariableNames = true;
    save("stacked", "all.csv");
    report([&] { input->writeData(groups); });
    EXPECT_EQ(input->imputationNames, (std::vector<std::string>{"g", "y"}));
    ASSERT_EQ(telvo::warning::buffer.size(), 2u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              "WARNING: Ignoring 'saveLatent' option with specific BYGROUP data set.");
    EXPECT_EQ(telvo::warning::buffer.messages[1].text,
              "WARNING: Ignoring 'savePredicted' option with specific BYGROUP data set.");
    expectGolden("all.csv", "bygroup_datacolumns.csv");
}

TEST_F(SaveWritersByGroup, AGroupWithoutImputationsIsAFault) {
    save("stacked", "all.csv");
    // Three ways to lose imputations: a group's whole store, its last element, and the content of
    // an element that is still counted. The lambdas look up groups when called, so they act on the
    // groups most recently made.
    const std::vector<std::function<void()>> losses = {
        [&] { groups[1]->imputations.clear(); },
        [&] { groups[1]->imputations.resize(2); },
        [&] { groups[0]->imputations[2].reset(); }};
    for (const auto& lose : losses) {
        // Fresh groups for each round, so that the losses do not add up and each is detected by
        // itself.
        makeGroups();
        lose();
        EXPECT_EQ(debugTextOf([&] { input->writeData(groups); }),
                  "Cannot transfer group imputations. Never Saved.");
    }
    // The groups still carry the last loss and the stacked path is still set, yet a negative nimps
    // means there is nothing to merge and no error. The file check also covers the three failed
    // merges, since nothing removes a file between them.
    input->nimps = -1;
    EXPECT_NO_THROW(input->writeData(groups));
    EXPECT_FALSE(std::filesystem::exists(folder / "all.csv"));
}

class SaveWritersResults : public SaveWriters {
protected:
    void SetUp() override {
        SaveWriters::SetUp();
        // cols is static and shared by all summaries, so it is set for each test rather than left
        // as another test had it.
        telvo::Summary::cols = {telvo::Summary::mean, telvo::Summary::sd};
        // Three parameters, two chains of three draws; the third parameter
        // is never drawn.
        draws = telvo::Summary({{{1, 2, 3}, {0.5, 0.25, 0.125}, {NaN, NaN, NaN}},
                                {{3, 4, 5}, {1.5, 12345678, 1}, {NaN, NaN, NaN}}},
                               6);
    }

    telvo::Summary draws;
};

TEST_F(SaveWritersResults, EstimatesAndDrawFilesTakeTheirNamesAndHeaders) {
    save("estimates", "est.csv");
    save("iterations", "draws*.dat");
    save("burn", "burn.csv");
    input->write(draws, "estimates");
    input->write(draws, "iterations");
    input->write(draws, "burn");
    input->write(draws, "starts");  // not requested: nothing happens
    expectGolden("est.csv", "estimates.csv");
    // A star in the iterations path takes the chain number and gives one file per chain, while the
    // burn path has no star and one file takes both chains.
    expectGolden("draws1.dat", "iterations_chain1.dat");
    expectGolden("draws2.dat", "iterations_chain2.dat");
    expectGolden("burn.csv", "burn_all.csv");
    EXPECT_FALSE(std::filesystem::exists(folder / "draws.dat"));
}

TEST_F(SaveWritersResults, GroupFilesCarryTheLabelAndTheChainNumber) {
    save("estimates", "est*.csv");
    save("iterations", "draws*.dat");
    save("correlations", "corr*.csv");
    for (const char* key : {"estimates", "iterations", "correlations"}) input->write("2", draws, key);
    // The same golden files as in the ungrouped test: the label changes the file's name, not its
    // content. In the iterations path the star becomes label and chain, "2_1" and "2_2".
    expectGolden("est2.csv", "estimates.csv");
    expectGolden("draws2_1.dat", "iterations_chain1.dat");
    expectGolden("draws2_2.dat", "iterations_chain2.dat");
    // Under BYGROUP correlations are draws like any other: no header.
    expectGolden("corr2.csv", "group_correlations.csv");
    save("burn", "burn.dat");
    EXPECT_EQ(debugTextOf([&] { input->write("2", draws, "burn"); }),
              " No * in group data path.");
}

TEST_F(SaveWritersResults, ConditionalEffectsAreWrittenOnlyWhenThereAreSome) {
    save("simple", "simple.csv");
    // An empty summary stands for a model without conditional effects. The path is set, so the
    // absence of the file comes from the empty summary alone.
    input->write(telvo::Summary(), "simple");
    EXPECT_FALSE(std::filesystem::exists(folder / "simple.csv"));
    telvo::Summary effects({{{0.5, 1.5}, {2, 3}}, {{-0.5, 0.25}, {4, 5}}}, 4);
    effects.names = {"x at w = -1", "x at w = 1"};
    input->write(effects, "simple");
    expectGolden("simple.csv", "simple.csv");
}

TEST_F(SaveWritersResults, CorrelationNamesRunFromTheHighestLevelDown) {
    auto f = telvo_test::makeFixture(true);
    f.add("t", 0, 0);
    const auto models = telvo_test::parseCommand(f, {"y1 ~ x", "s ~ 1", "y2 ~ x", "t ~ 1"});
    save("correlations", "corr.csv");
    arma::mat chain(2, 2);
    // Linear indexing runs down the columns, so the first draw is -0.5 and -0.375 and the second
    // -0.25 and -0.125, the -0.25 then being made missing. Adding 0.25 keeps NaN, so the second
    // chain has its gap in the same place.
    for (arma::uword i = 0; i < chain.n_elem; ++i) chain(i) = 0.125 * double(i) - 0.5;
    chain(0, 1) = NaN;
    input->writeCorrs(telvo::Summary({chain, chain + 0.25}, 4), models);
    const std::string text = slurp(folder / "corr.csv");
    // Names are paired within a level: y1 with y2 and s with t, but not y1 with s, although the
    // commands alternate. That gives two names for the two rows of each chain.
    EXPECT_EQ(text.substr(0, text.find('\n')), "\"y1:y2\",\"s:t\"");
    expectGolden("corr.csv", "correlations.csv");
}

TEST_F(SaveWritersResults, LikelihoodsAreAlwaysInExponentForm) {
    telvo::sem::DIC dic;
    // Two units of a single-level run (no marginal likelihood), one model.
    for (double shift : {0.0, 0.5}) {
        arma::cube cube(2, 2, 2);
        // The first unit goes from -1.5 to -2 and the second from -2 to -1 as shift goes from 0 to
        // 0.5. The NaN column is the marginal likelihood that such a run lacks.
        cube.slice(0) = {{NaN, -1.5 - shift}, {NaN, -2.0 + 2 * shift}};
        cube.slice(1) = cube.slice(0);
        dic += cube;
    }
    // Switched off on purpose: this writer has to keep exponent form whatever the option says.
    input->scientific = false;
    save("likelihood", "ll.csv");
    input->writeLikelihoods(dic);
    expectGolden("ll.csv", "likelihood.csv");
}

TEST_F(SaveWritersResults, WaldTestsKeepTheirHeaderAndWriteNaNPlainly) {
    const arma::mat results = {{1, 2, 3.5, 0.17377394345044514}, {2, 1, NaN, NaN}};
    save("waldtest", "wald.dat");
    // saveVariableNames is not set in this test, so the header does not hang on that option. The
    // NaN cells are likewise not replaced by the missing text "NA" from SetUp.
    input->writeWaldTest(results);
    expectGolden("wald.dat", "waldtest.dat");
    save("waldtest", "wald*.csv");
    input->writeWaldTest("3", results);
    expectGolden("wald3.csv", "waldtest_group.csv");
}

TEST_F(SaveWritersResults, AFileThatCannotBeCreatedFailsTheRun) {
    const std::string expected =
        "ERROR: File \"nosuch/out.csv\" cannot be created.\n"
        "       Please check that the file path is correct in SAVE command.";
    fillStore();
    // Each writer is paired with the key whose path it uses. The store is filled beforehand
    // because the first writer needs complete imputations to get as far as opening its file, and
    // the third passes one of them.
    const std::vector<std::pair<std::string, std::function<void()>>> writers = {
        {"stacked", [&] { report([&] { input->writeData(); }); }},
        {"estimates", [&] { input->write(draws, "estimates"); }},
        {"avgimp", [&] { input->writeAvgImp(input->imputations[1]); }},
        {"waldtest", [&] { input->writeWaldTest(arma::mat{{1, 1, 1, 1}}); }}};
    for (const auto& [key, writer] : writers) {
        save(key, "nosuch/out.csv");
        std::string message = "no error";
        try {
            writer();
        } catch (const telvo::error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, expected) << key;
        // Withdraws the bad path, so that in each round only the key under test points to the
        // folder that does not exist.
        save(key, "");
    }
}

TEST_F(SaveWriters, AveragedDataSetsFollowTheHeaderSwitchAndTheGroupLabel) {
    // The second row is what averaging the two imputations of fillStore gives for that case: (0.75
    // + 1.125) / 2 = 0.9375 for y and (-1.25 - 1) / 2 = -1.125 for L. The NaN tests a gap.
    const arma::mat average = {{1.5, 2, NaN}, {0.9375, 3, -1.125}};
    save("avgimp", "avg.csv");
    save("meanimp", "mean*.dat");
    save("varimp", "var.csv");
    input->saveVariableNames = true;
    input->writeAvgImp(average);
    input->writeMeanImp("1", average);
    // The switch is read when a file is written, so one record can write files with and without a
    // header in turn.
    input->saveVariableNames = false;
    input->writeVarImp(average);
    expectGolden("avg.csv", "avgimp.csv");
    expectGolden("mean1.dat", "meanimp_group.dat");
    expectGolden("var.csv", "varimp.csv");
}
