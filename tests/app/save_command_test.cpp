// Routing of SAVE items to their keys, with the first-path and last-path rules
// and the command line's paths.

#include "input_file_test_support.hpp"

namespace {

using Save = InputFileTest;

TEST_F(Save, ItemsGoToTheirKeys) {
    struct row {
        const char* input;
        const char* key;
        const char* path;
    };
    const row rows[] = {
        {"SAVE: stacked = imps.dat;", "stacked", "imps.dat"},
        {"SAVE: STACK=imps.dat;", "stacked", "imps.dat"},
        {"save: stacked = my imputed  file.dat;", "stacked", "my imputed file.dat"},
        {"SAVE: stacked = imps.dat ;", "stacked", "imps.dat"},
        {"SAVE: stacked = a.dat, stacked = b.dat;", "stacked", "a.dat"},
        {"SAVE: avgimp = a.dat; SAVE: avgimp = b.dat;", "avgimp", "b.dat"},
        {"SAVE: avgimp = a.dat, avgimp;", "avgimp", ""},
        {"SAVE: imputations = imp*.dat;", "separate", "imp*.dat"},
        {"SAVE: imp = imp.dat;", "stacked", "imp.dat"},
        {"SAVE: sep = s*.dat, imp = i*.dat;", "stacked", "i*.dat"},
        {"SAVE: rhat = conv.csv;", "psr", "conv.csv"},
        {"SAVE: psr = a.csv, rhat = b.csv;", "psr", "a.csv"},
        {"SAVE: stack0 = s0.dat;", "stacked0", "s0.dat"},
        {"SAVE: data = prepared.dat;", "dataset", "prepared.dat"},
        {"SAVE: dataset = a=b.dat;", "dataset", "a b.dat"},
        {"SAVE: accepts = a.dat, labelfile = l.dat, simple = s.dat, starts = st.dat;",
         "starts", "st.dat"},
        {"SAVE: meanimp = m.dat, varimp = v.dat, likelihood = l.dat;", "likelihood", "l.dat"},
        {"SAVE: burn = b.dat, estimates = e.csv, iterations = i.dat, waldtest = w.dat,"
         " correlations = c.dat,;",
         "correlations", "c.dat"},
        {"SAVE: Estimates = e.csv;", "estimates", "e.csv"},
    };
    for (const row& r : rows) {
        auto file = read(r.input);
        EXPECT_EQ(file->savePaths.at(r.key), r.path) << r.input;
        EXPECT_EQ(file->savePaths.size(), 18u);
    }
}

TEST_F(Save, CommandLinePathsWinOverFirstPathKeys) {
    InputFile::impPathStacked = "x.dat";
    InputFile::estimatesPath = "cmd.csv";
    InputFile::psrPath = "p.csv";
    auto file = read("SAVE: stacked = y.dat, estimates = e.csv, imp = i.dat; SAVE: rhat = r.csv;");
    EXPECT_EQ(file->savePaths.at("stacked"), "x.dat");
    EXPECT_EQ(file->savePaths.at("estimates"), "cmd.csv");
    EXPECT_EQ(file->savePaths.at("psr"), "p.csv");
}

TEST_F(Save, LatentKeysWarnAndSwitchOnLatentSaving) {
    auto file = read("SAVE: latentstacked = l.dat, LATENTSEP = l*.dat;");
    EXPECT_TRUE(file->saveLatent);
    for (const std::string& key : InputFile::saveKeys) EXPECT_EQ(file->savePaths.at(key), "");
    ASSERT_EQ(telvo::warning::buffer.size(), 2u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              "WARNING: Imputations of Latent variables are now saved with other imputations.\n"
              "         Use SaveLatent on OPTIONS line to save latent.");
}

TEST_F(Save, UnknownKeysAreRefusedAfterTheItemsBeforeThem) {
    // The first line names the key; the list of keys after it is checked with
    // the reader's messages.
    auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    EXPECT_EQ(firstLine(errorOf("SAVE: labels = l.dat;")), "ERROR: Do not recognize save command \"labels\"");
    // A one-letter first piece is dropped: after a blank that piece is the
    // empty one, without a blank it is the key word, and the path takes its place.
    EXPECT_EQ(firstLine(errorOf("SAVE: x = y.dat;")), "ERROR: Do not recognize save command \"x\"");
    EXPECT_EQ(firstLine(errorOf("SAVE: stacked = s.dat,x = y.dat;")),
              "ERROR: Do not recognize save command \"y.dat\"");

    InputFile record(write("DATA: d.csv;"), InputFile::validation::unchecked);
    std::filesystem::current_path(launch);
    record.parseSaveLine(" save: stacked = a.dat");
    EXPECT_THROW(record.parseSaveLine(" Bogus = b.dat"), telvo::error);
    EXPECT_EQ(record.savePaths.at("stacked"), "a.dat");
    // Empty items and a lone keyword do nothing.
    record.parseSaveLine("");
    record.parseSaveLine(" save: ");
    EXPECT_EQ(record.savePaths.size(), 18u);
}

}  // namespace
