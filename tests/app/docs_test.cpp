// The documentation cannot drift from the program: every input example of
// docs/reference.md is the input file of an end-to-end case that the suite
// runs, every reading example is run on the files of such a case, the
// README's command-line paragraph is the usage text that "telvo --help"
// prints, the reserved names it lists are the expression language's words,
// a refusal that names a section of the reference names one of its
// headings, and the rows of the report that a user looks up are explained.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/usage.hpp"
#include "expr/operations.hpp"
#include "model/model.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "tests/model/fixtures.hpp"

namespace {

const std::filesystem::path root = std::filesystem::path(TELVO_TEST_DIR) / "..";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One marked example: the case folder that the marker names and the text of
// the fenced block that follows it.
struct example {
    std::string caseName;
    std::string text;
    std::size_t line;
};

// The blocks after every "<!-- case: <area>/<case> -->" line; the block, fenced
// as "```telvo", must follow the marker at once.
std::vector<example> markedExamples(const std::vector<std::string>& lines) {
    const std::string marker = "<!-- case: ";
    std::vector<example> examples;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(marker, 0) != 0) continue;
        example e;
        e.line = i + 1;
        e.caseName = lines[i].substr(marker.size(), lines[i].find(" -->") - marker.size());
        EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1] == "```telvo")
            << "line " << e.line << ": the marker is not followed by a telvo block";
        std::size_t j = i + 2;
        for (; j < lines.size() && lines[j] != "```"; ++j) e.text += lines[j] + "\n";
        EXPECT_LT(j, lines.size()) << "line " << e.line << ": the block is not closed";
        examples.push_back(e);
        i = j;
    }
    return examples;
}

TEST(Docs, EveryInputExampleOfTheReferenceIsAnEndToEndCase) {
    const std::vector<std::string> lines = linesOf(readFile(root / "docs" / "reference.md"));
    const std::vector<example> examples = markedExamples(lines);
    ASSERT_FALSE(examples.empty());
    for (const example& e : examples) {
        const std::filesystem::path folder = root / "tests" / "e2e" / e.caseName;
        // The status file is what makes CMake register the folder as a case.
        EXPECT_TRUE(std::filesystem::exists(folder / "status"))
            << "line " << e.line << ": no end-to-end case " << e.caseName;
        EXPECT_EQ(e.text, readFile(folder / "in.inp"))
            << "line " << e.line << ": the example differs from " << e.caseName << "/in.inp";
    }
    // An input block without a marker would escape the check.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "```telvo" && (i == 0 || lines[i - 1].rfind("<!-- case: ", 0) != 0))
            ADD_FAILURE() << "line " << i + 1 << ": an input example without a case marker";
}

// The reading examples (R, Python, pandas) and the R lines that plot the
// trace-plot files run in the suite on the files of the case their marker
// names (tests/scripts/saved_files_test.sh and traceplot_example_test.sh find
// each block by its marker): each marker must be followed by a block of its
// language and name a case, and each language the suite runs must have one.
TEST(Docs, EveryReadingExampleIsRunOnTheFilesOfACase) {
    const std::vector<std::string> lines = linesOf(readFile(root / "docs" / "reference.md"));
    const std::vector<std::pair<std::string, std::string>> markers = {
        {"<!-- R workflow: ", "```r"}, {"<!-- R trace plot: ", "```r"}, {"<!-- Python: ", "```python"},
        {"<!-- Python pandas: ", "```python"}};
    for (const auto& [marker, fence] : markers) {
        std::size_t found = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(marker, 0) != 0) continue;
            ++found;
            const std::string caseName = lines[i].substr(marker.size(), lines[i].find(" -->") - marker.size());
            EXPECT_TRUE(std::filesystem::exists(root / "tests" / "e2e" / caseName / "status"))
                << "line " << i + 1 << ": no end-to-end case " << caseName;
            EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1] == fence)
                << "line " << i + 1 << ": the marker is not followed by a " << fence << " block";
        }
        EXPECT_EQ(found, 1u) << "the reference needs exactly one block marked " << marker;
    }
    // A reading block without a marker would escape the suite.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if ((lines[i] == "```r" || lines[i] == "```python") && (i == 0 || lines[i - 1].rfind("<!-- ", 0) != 0))
            ADD_FAILURE() << "line " << i + 1 << ": a reading example without a marker";
}

// Every variance row of an hev model's estimate table other than the
// random-effect rows (the heterogeneity index and the summaries of the
// cluster variances) is named, in code marks, in the reference's section on
// heterogeneous residual variances.
TEST(Docs, HevReportRowsAreExplained) {
    const std::string reference = readFile(root / "docs" / "reference.md");
    const std::size_t start = reference.find("### Heterogeneous residual variances (hev)");
    ASSERT_NE(start, std::string::npos) << "the reference has no section on hev";
    const std::size_t end = reference.find("\n#", start + 1);
    const std::string section = reference.substr(start, end - start);
    telvo_test::Fixture f = telvo_test::makeFixture(true);
    telvo::Model model("y ~ x | 1", f.list, nullptr);
    model.link = telvo::model::hev;
    std::size_t rows = 0;
    for (const std::string& row : model.parameters()) {
        const std::string prefix = "Variance : ";
        if (row.rfind(prefix, 0) != 0 || row.rfind(prefix + "L", 0) == 0) continue;
        ++rows;
        const std::string name = row.substr(prefix.size());
        EXPECT_NE(section.find("`" + name + "`"), std::string::npos) << name;
    }
    EXPECT_EQ(rows, 5u);
}

// The README shows the usage with the program's path in the build folder
// and with code marks; the program prints it without either.
TEST(Docs, ReadmeCommandLineParagraphIsTheUsageText) {
    const std::vector<std::string> readme = linesOf(readFile(root / "README.md"));
    std::size_t first = 0;
    while (first < readme.size() && readme[first] != "    build/telvo <input file> [option value]...")
        ++first;
    ASSERT_LT(first, readme.size()) << "the README's command-line paragraph is missing";
    std::string paragraph;
    int blankLines = 0;
    for (std::size_t i = first; i < readme.size() && blankLines < 2; ++i) {
        if (readme[i].empty()) ++blankLines;
        if (blankLines == 2) break;
        std::string line = readme[i];
        if (line.rfind("    build/telvo", 0) == 0)
            line = "    telvo" + line.substr(15);
        std::string plain;
        for (char c : line)
            if (c != '`') plain += c;
        paragraph += plain + "\n";
    }
    EXPECT_EQ(paragraph, usage::text);
}

// The reserved names that the reference lists are the words of the
// expression language's tables, its functions and operators spelt as words
// and its named constants, every one of them and no other.
TEST(Docs, ReservedNamesAreTheExpressionLanguagesWords) {
    const std::vector<std::string> lines = linesOf(readFile(root / "docs" / "reference.md"));
    std::size_t first = 0;
    while (first < lines.size() && lines[first] != "<!-- reserved names -->") ++first;
    ASSERT_LT(first, lines.size()) << "the reference has no list of reserved names";
    std::set<std::string> listed;
    for (std::size_t i = first + 1; i < lines.size() && !lines[i].empty(); ++i) {
        std::istringstream in(lines[i]);
        for (std::string item; std::getline(in, item, ',');) {
            const std::size_t open = item.find('`');
            const std::size_t close = item.rfind('`');
            ASSERT_TRUE(open != std::string::npos && close > open) << "line " << i + 1 << ": " << item;
            listed.insert(item.substr(open + 1, close - open - 1));
        }
    }
    std::set<std::string> words;
    for (const auto& entry : telvo::evaluate::op)
        if (std::isalpha(static_cast<unsigned char>(entry.first[0])) || entry.first[0] == '_')
            words.insert(entry.first);
    for (const auto& entry : telvo::evaluate::co) words.insert(entry.first);
    EXPECT_EQ(listed, words);
}

}  // namespace

// A refusal that sends the reader to a section of docs/reference.md names it
// by its heading, which must be one of the file's headings.
TEST(Docs, TheFewClustersRefusalNamesAHeadingOfTheReference) {
    std::string text = telvo::sem::gibbs::fewClustersRemedy(1, 3, 2);
    // The name may run over a line break of the message.
    for (std::size_t k; (k = text.find("\n       ")) != std::string::npos;) text.replace(k, 8, " ");
    const std::size_t open = text.find("See \"");
    ASSERT_NE(open, std::string::npos) << text;
    const std::size_t close = text.find("\" in docs/reference.md", open + 5);
    ASSERT_NE(close, std::string::npos) << text;
    const std::string section = text.substr(open + 5, close - open - 5);
    bool found = false;
    for (const std::string& line : linesOf(readFile(root / "docs" / "reference.md")))
        found = found || (line.rfind("#", 0) == 0 && line.substr(line.find(' ') + 1) == section);
    EXPECT_TRUE(found) << "no heading \"" << section << "\" in docs/reference.md";
}
