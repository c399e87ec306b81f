#include "app/input_file.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/warning.hpp"
#include "app/token_expansion.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "data/output_file.hpp"
#include "data/parsing.hpp"

std::int32_t InputFile::globalSeed = -1;
std::string InputFile::dataPath;
std::string InputFile::impPathStacked;
std::string InputFile::impPathStacked0;
std::string InputFile::impPathSeparate;
std::string InputFile::impPathDataSet;
std::string InputFile::iterationsPath;
std::string InputFile::estimatesPath;
std::string InputFile::psrPath;
std::string InputFile::burnPath;
std::string InputFile::waldtestPath;
std::string InputFile::corrsPath;
std::vector<InputFile::path_option> InputFile::pathOptions;
// The en dash appears twice, as in the table that the name check walks.
std::vector<std::string> InputFile::invalid_strings = {
    "&", "(", ")", "@", "%", "^", "*", "/", "+", "-", "\xE2\x80\x93", "\xE2\x80\x93",
    "\xE2\x88\x92", "~", "<", ">", "[", "]", "|", "$"};
bool InputFile::equal_time = false;
bool InputFile::drop_missing_time = true;
std::int32_t InputFile::lag_burnin = 5;

const std::vector<std::string> InputFile::saveKeys = {
    "burn",     "psr",    "estimates", "accepts",    "labelfile", "iterations",
    "waldtest", "simple", "starts",    "avgimp",     "meanimp",   "varimp",
    "likelihood", "stacked", "stacked0", "separate", "dataset",   "correlations"};

namespace {

using words_t = std::vector<std::string>;

// Command numbers of the keyword table.
enum command : int {
    none = 0,
    DATA = 1,
    VARIABLES = 2,
    MISSING = 3,
    BYGROUP = 4,
    SEED = 5,
    BURN = 6,
    THIN = 7,
    ITERATIONS = 8,
    NIMPS = 9,
    LATENT = 10,
    PHANTOM = 11,
    CLUSTERID = 12,
    ORDINAL = 13,
    NOMINAL = 14,
    COUNT = 15,
    FIXED = 16,
    FCS = 17,
    CENTER = 18,
    COMPUTE = 19,
    TRANSFORM = 20,
    CHAINS = 21,
    OPTIONS = 22,
    SAVE = 23,
    SIMPLE = 24,
    WALDTEST = 25,
    WEIGHTS = 26,
    PLOTS = 27,
    OUTFILE = 28,
    DEBUG = 29,
    PARAMETERS = 30,
    MODEL = 31,
    RANDOMEFFECT = 32,
    OUTPUT = 33,
    SIMULATE = 34,
    FILTER = 35,
    DROPOUT = 36,
    TIMEID = 37,
};

struct keyword_entry {
    const char* word;
    int number;
};

// The 53 keywords of the 37 commands.
const keyword_entry keywordTable[] = {
    {"data:", DATA},
    {"variables:", VARIABLES},
    {"missing:", MISSING},
    {"misind:", MISSING},
    {"bygroup:", BYGROUP},
    {"seed:", SEED},
    {"burn:", BURN},
    {"thin:", THIN},
    {"iter:", ITERATIONS},
    {"niter:", ITERATIONS},
    {"iterations:", ITERATIONS},
    {"niterations:", ITERATIONS},
    {"nimps:", NIMPS},
    {"nimp:", NIMPS},
    {"factors:", LATENT},
    {"factor:", LATENT},
    {"latent:", LATENT},
    {"phantom:", PHANTOM},
    {"phantoms:", PHANTOM},
    {"clusterid:", CLUSTERID},
    {"ordinal:", ORDINAL},
    {"nominal:", NOMINAL},
    {"count:", COUNT},
    {"fixed:", FIXED},
    {"fcs:", FCS},
    {"centering:", CENTER},
    {"center:", CENTER},
    {"compute:", COMPUTE},
    {"transform:", TRANSFORM},
    {"chains:", CHAINS},
    {"chain:", CHAINS},
    {"options:", OPTIONS},
    {"save:", SAVE},
    {"simple:", SIMPLE},
    {"simpleeffects:", SIMPLE},
    {"waldtest:", WALDTEST},
    {"test:", WALDTEST},
    {"weights:", WEIGHTS},
    {"weight:", WEIGHTS},
    {"plot:", PLOTS},
    {"plots:", PLOTS},
    {"outfile:", OUTFILE},
    {"DEBUG:", DEBUG},
    {"parameter:", PARAMETERS},
    {"parameters:", PARAMETERS},
    {"model:", MODEL},
    {"randomeffect:", RANDOMEFFECT},
    {"randeff:", RANDOMEFFECT},
    {"output:", OUTPUT},
    {"simulate:", SIMULATE},
    {"filter:", FILTER},
    {"dropout:", DROPOUT},
    {"timeid:", TIMEID},
};

// Case-insensitive comparison of ASCII letters only, so that a byte outside
// 7-bit ASCII never matches a letter of a keyword.
bool equalsAsciiNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == '\0';
}

// Splits at any of the separator characters, a run of separators counting as
// one; a separator at the start or end leaves an empty first or last piece.
words_t splitCompressed(const std::string& text, const char* separators) {
    words_t pieces;
    boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(separators),
                            boost::algorithm::token_compress_on);
    return pieces;
}

// The words of a text, split at white space.
words_t wordsOf(const std::string& text) {
    words_t words;
    const std::string trimmed = boost::algorithm::trim_copy(text);
    if (trimmed.empty()) return words;
    boost::algorithm::split(words, trimmed, boost::algorithm::is_space(),
                            boost::algorithm::token_compress_on);
    return words;
}

std::string joinWords(const words_t& words) { return boost::algorithm::join(words, " "); }

// A path written in double or single quotes, as a path with blanks must be in
// many other places, stands for the text between them, blanks kept as written
// in raw (the statement or item that holds the path); any other path is kept
// as the words gave it.
std::string unquoted(const std::string& path, const std::string& raw) {
    if (path.size() < 2) return path;
    const char quote = path.front();
    if ((quote != '"' && quote != '\'') || path.back() != quote) return path;
    const std::size_t open = raw.find(quote);
    const std::size_t close = raw.rfind(quote);
    return raw.substr(open + 1, close - open - 1);
}

std::uint32_t readUint(const std::string& word) {
    return telvo::toUint(word.data(), word.data() + word.size());
}

// Reads one count word; a word that is no unsigned 32-bit integer gives the
// command's own message.
std::uint32_t readCount(const std::string& word, const std::string& name) {
    try {
        return readUint(word);
    } catch (const telvo::error&) {
        throw telvo::error("ERROR: " + name + " is not a positive integer.");
    }
}

// A control byte (other than the tab, vertical tab and form feed, which read
// as blanks) is no part of the input language, and an editor may not show it:
// the line that holds one is refused, shown with the byte written out.
void refuseControlBytes(const std::string& line, std::size_t number) {
    auto control = [](unsigned char c) { return (c < 0x20 && c != '\t' && c != '\v' && c != '\f') || c == 0x7F; };
    const auto found = std::find_if(line.begin(), line.end(), [&](char c) { return control(static_cast<unsigned char>(c)); });
    if (found == line.end()) return;
    auto hex = [](unsigned char c) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(c));
        return std::string(text);
    };
    std::string shown;
    for (const char c : boost::algorithm::trim_copy(line))
        shown += control(static_cast<unsigned char>(c)) ? "<" + hex(static_cast<unsigned char>(c)) + ">" : std::string(1, c);
    throw telvo::error("ERROR: Line " + std::to_string(number) + " of the input file holds the control byte " +
                       hex(static_cast<unsigned char>(*found)) + ", which is no\n       part of the input language:\n         " +
                       shown + "\n       Delete the byte; an editor may not show it.");
}

// Where a statement lies in the joined content: the content offsets at which
// the lines of the input file begin, and the statement's own offset.
struct statement_lines {
    const std::vector<std::size_t>& lineStarts;
    std::size_t offset;

    // The position of the statement's first word (npos for a blank statement).
    static std::size_t firstWord(const std::string& statement) {
        return statement.find_first_not_of(" \t\r\v\f");
    }
    // The line, counted from 1, of the input file that holds position pos of
    // the statement.
    std::size_t lineOf(std::size_t pos) const {
        if (pos == std::string::npos) pos = 0;
        return static_cast<std::size_t>(
            std::upper_bound(lineStarts.begin(), lineStarts.end(), offset + pos) -
            lineStarts.begin());
    }
};

// The keyword nearest to word, in upper case, and whether it is close
// (telvo::nearestWord over the command table).
std::pair<std::string, bool> nearestKeyword(const std::string& word) {
    std::vector<std::string> keywords;
    for (const keyword_entry& k : keywordTable) keywords.emplace_back(k.word);
    const telvo::nearest_word nearest = telvo::nearestWord(word, keywords);
    return {boost::algorithm::to_upper_copy(nearest.word), nearest.close};
}

// Refuses the two mistakes that would otherwise reach the wrong command: a
// keyword inside a statement (the ";" before it is missing, so two statements
// ran together) and a first word written like a keyword that is none (a
// misspelt command, which would otherwise continue the command before it).
// In MODEL and SIMULATE a first word with a colon is a block label, and SIMPLE
// drops whatever precedes a colon; there the word counts as a misspelt command
// only when it is close to a keyword and the rest of the statement holds no
// equation or request.
void checkCommandWords(const std::string& statement, const statement_lines& lines, int current,
                       const std::vector<std::string>& variableNames) {
    std::vector<std::pair<std::string, std::size_t>> words;  // each word and its position
    for (std::size_t pos = statement_lines::firstWord(statement); pos != std::string::npos;) {
        const std::size_t end = statement.find_first_of(" \t\r\v\f", pos);
        words.emplace_back(statement.substr(pos, end - pos), pos);
        pos = end == std::string::npos ? end : statement.find_first_not_of(" \t\r\v\f", end);
    }
    if (words.empty()) return;
    auto lineText = [&](std::size_t pos) {
        return " on line " + std::to_string(lines.lineOf(pos)) + " of the input file.";
    };
    for (std::size_t i = 1; i < words.size(); ++i)
        if (parseTelvoCommand(words[i].first) != none)
            throw telvo::error("ERROR: A semicolon is missing before \"" + words[i].first + "\"" +
                               lineText(words[i].second) +
                               "\n       The statement before it runs on into the command; end "
                               "that statement\n       with \";\".");

    const std::string& first = words.front().first;
    const int command = parseTelvoCommand(first);
    // A command's name without its colon ("MODEL y ~ x") would continue the
    // command before it. A variable of that name, or a name followed by an
    // operator ("count ~ x"), begins a statement of the command at hand.
    if (command == none && words.size() > 1 && parseTelvoCommand(first + ":") != none) {
        const unsigned char next = static_cast<unsigned char>(words[1].first.front());
        const bool operand = std::isalnum(next) || std::string("_\"'(./").find(static_cast<char>(next)) != std::string::npos;
        bool variable = false;
        for (const std::string& name : variableNames)
            if (telvo::sameName(name, first)) variable = true;
        if (operand && !variable)
            throw telvo::error("ERROR: The statement on line " + std::to_string(lines.lineOf(words.front().second)) +
                               " of the input file begins with \"" + first +
                               "\", the name\n       of a command, without its colon. A command opens with its "
                               "keyword and a\n       colon: write \"" +
                               first + ":\".");
    }
    if (command != none || first.size() < 2 || first.back() != ':') return;
    const std::pair<std::string, bool> nearest = nearestKeyword(first);
    if (current == MODEL || current == SIMULATE || current == SIMPLE) {
        const std::string rest = statement.substr(words.front().second + first.size());
        if (!nearest.second || rest.find_first_not_of(" \t\r\v\f") == std::string::npos ||
            rest.find_first_of("~<>=|") != std::string::npos)
            return;
    }
    throw telvo::error("ERROR: Do not recognize the command \"" + first + "\"" +
                       lineText(words.front().second) + "\n       Did you mean \"" +
                       nearest.first + "\"?");
}

// How a SAVE key stores its path: the last statement or the first wins,
// "imp" chooses the stacked or the separate files by the path, and the old
// latent keys only warn.
enum class save_rule { last_wins, first_wins, imputations, latent };

struct save_row {
    std::vector<const char*> words;
    const char* key;
    save_rule rule;
};

const std::vector<save_row> saveTable = {
    {{"accepts"}, "accepts", save_rule::last_wins},
    {{"labelfile"}, "labelfile", save_rule::last_wins},
    {{"simple"}, "simple", save_rule::last_wins},
    {{"starts"}, "starts", save_rule::last_wins},
    {{"avgimp"}, "avgimp", save_rule::last_wins},
    {{"meanimp"}, "meanimp", save_rule::last_wins},
    {{"varimp"}, "varimp", save_rule::last_wins},
    {{"likelihood"}, "likelihood", save_rule::last_wins},
    {{"psr", "rhat"}, "psr", save_rule::first_wins},
    {{"burn"}, "burn", save_rule::first_wins},
    {{"estimates"}, "estimates", save_rule::first_wins},
    {{"iterations"}, "iterations", save_rule::first_wins},
    {{"waldtest"}, "waldtest", save_rule::first_wins},
    {{"correlations"}, "correlations", save_rule::first_wins},
    {{"stacked0", "stack0"}, "stacked0", save_rule::first_wins},
    {{"stacked", "stack"}, "stacked", save_rule::first_wins},
    {{"separate", "sep"}, "separate", save_rule::first_wins},
    {{"dataset", "data"}, "dataset", save_rule::first_wins},
    {{"imp", "imputations"}, "stacked", save_rule::imputations},
    {{"latent", "latentStacked", "latentStack", "latentSeparate", "latentSep"}, "", save_rule::latent},
};

// The SAVE keys for a message, each with its other spellings in parentheses;
// the old latent keys, which only warn, are left out.
std::string saveKeyList() {
    std::vector<std::string> keys;
    for (const save_row& row : saveTable) {
        if (row.rule == save_rule::latent) continue;
        std::string item = row.words.front();
        for (std::size_t i = 1; i < row.words.size(); ++i)
            item += std::string(i == 1 ? " (" : ", ") + row.words[i];
        if (row.words.size() > 1) item += ")";
        keys.push_back(item);
    }
    return telvo::wrappedList(keys);
}

}  // namespace

int parseTelvoCommand(const std::string& word) {
    for (const keyword_entry& k : keywordTable)
        if (equalsAsciiNoCase(word, k.word)) return k.number;
    return none;
}


// The reader's own values while statements are handled: the command that a
// statement without a keyword continues, the block names of MODEL and
// SIMULATE, and whether the statement at hand opened with its keyword.
struct InputFile::reader_state {
    int current = none;
    std::string modelBlock;
    std::string simulateBlock;
    bool newCommand = true;
    bool keywordStatement = false;
    std::size_t line = 0;  // the line the statement at hand begins on
};

std::string InputFile::listedLineKey(const std::string& command, const std::string& name) {
    return command + ":" + telvo::to_lower(name);
}

std::string InputFile::listedLineText(const std::string& command, const std::string& name) const {
    const auto found = listedLines.find(listedLineKey(command, name));
    if (found == listedLines.end()) return "";
    return "\n       The statement begins on line " + std::to_string(found->second) + " of the input file.";
}

std::string InputFile::variableNameLine(const std::string& name) const {
    for (const char* command : {"VARIABLES", "LATENT", "PHANTOM"}) {
        const std::string text = listedLineText(command, name);
        if (!text.empty()) return text;
    }
    return "";
}

InputFile::InputFile(const std::string& path, validation mode)
    : dataFile(dataPath),
      inputPath(telvo::absolutePath(path)),
      seed(globalSeed),
      missingValue(std::numeric_limits<double>::quiet_NaN()) {
    savePaths = {{"burn", burnPath},
                 {"psr", psrPath},
                 {"estimates", estimatesPath},
                 {"accepts", ""},
                 {"labelfile", ""},
                 {"iterations", iterationsPath},
                 {"waldtest", waldtestPath},
                 {"simple", ""},
                 {"starts", ""},
                 {"avgimp", ""},
                 {"meanimp", ""},
                 {"varimp", ""},
                 {"likelihood", ""},
                 {"stacked", impPathStacked},
                 {"stacked0", impPathStacked0},
                 {"separate", impPathSeparate},
                 {"dataset", impPathDataSet},
                 {"correlations", corrsPath}};
    grownData.clear();

    // A folder opens like a file on this platform but reads as nothing; it is
    // refused like any other path that cannot be read.
    // An empty answer at the prompt (or an empty argument) names no file.
    if (path.empty())
        throw telvo::error("ERROR: No input file was given.\n"
                           "       Give the path of the input file: telvo <input file>");
    std::error_code kind;
    std::ifstream in;
    if (!std::filesystem::is_directory(path, kind)) in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw telvo::error("ERROR: Unable to open input file\n        at " + path);

    // Relative paths of later commands (DATA, SAVE, OUTFILE) start in the
    // input file's folder.
    const std::size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos) {
        // A path directly below the root keeps the root as its folder.
        const std::string folder = separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
        std::error_code failure;
        std::filesystem::current_path(folder, failure);
        if (failure)
            throw telvo::error("ERROR: Unable to change the working directory to the folder\n"
                               "       of the input file: " +
                               folder);
    }
    if (!dataFile.empty()) Application::readFiles.push_back(telvo::absolutePath(dataFile));

    // Every line joins the content with one blank in front; a comment runs
    // from the first "#" to the end of its line. lineStarts keeps where each
    // line's text begins in the content, so that a message can name the line.
    // A line ends at LF, CR LF or a lone CR; a UTF-8 byte-order mark that
    // some editors write in front of the text is dropped.
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string content;
    std::vector<std::size_t> lineStarts;
    std::size_t start = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < raw.size()) {
        std::size_t end = raw.find_first_of("\r\n", start);
        std::string line;
        std::size_t next;
        if (end == std::string::npos) {
            line = raw.substr(start);
            next = raw.size();
        } else {
            line = raw.substr(start, end - start);
            next = end + (raw[end] == '\r' && end + 1 < raw.size() && raw[end + 1] == '\n' ? 2 : 1);
        }
        const std::size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        refuseControlBytes(line, lineStarts.size() + 1);
        content += ' ';
        lineStarts.push_back(content.size());
        content += line;
        start = next;
    }

    // Statements end at ";"; a run of semicolons separates once, and the text
    // after the last one is a statement too.
    reader_state state;
    std::size_t from = 0;
    while (true) {
        const std::size_t semicolon = content.find(';', from);
        const std::string statement = content.substr(
            from, semicolon == std::string::npos ? std::string::npos : semicolon - from);
        const statement_lines lines{lineStarts, from};
        checkCommandWords(statement, lines, state.current, variableNames);
        state.line = lines.lineOf(lines.firstWord(statement));
        try {
            handleStatement(statement, state);
        } catch (telvo::error& e) {
            // A user error about the statement names the line it begins on;
            // the subclasses, which carry their own texts, and internal faults
            // pass unchanged.
            if (typeid(e) == typeid(telvo::error))
                e.msg += "\n       The statement begins on line " +
                         std::to_string(lines.lineOf(lines.firstWord(statement))) +
                         " of the input file.";
            throw;
        }
        if (semicolon == std::string::npos) break;
        from = content.find_first_not_of(';', semicolon);
        if (from == std::string::npos) break;
    }

    if (seed != -1) random = std::make_shared<telvo::Random>(seed, 0, 0.0);

    if (mode == validation::checked) check();
}

InputFile::InputFile(InputFile&&) = default;

void InputFile::handleStatement(const std::string& statement, reader_state& state) {
    std::string text = statement;
    std::replace(text.begin(), text.end(), '\t', ' ');
    // The minus sign and the en dash that word processors put in place of "-".
    boost::algorithm::replace_all(text, "\xE2\x88\x92", "-");
    boost::algorithm::replace_all(text, "\xE2\x80\x93", "-");

    words_t words = wordsOf(text);
    if (words.empty()) return;

    state.keywordStatement = false;
    const int number = parseTelvoCommand(words.front());
    if (number != none) {
        words.erase(words.begin());
        if (number == MODEL) state.modelBlock = telvo::block::predef::model;
        if (number == SIMULATE) state.simulateBlock = telvo::block::predef::none;
        if (number == FIXED) fixedGiven = true;
        state.newCommand = true;
        state.current = number;
        state.keywordStatement = true;
        // A keyword alone only opens its command.
        if (words.empty()) return;
    }
    if (state.current == none)
        throw telvo::error("ERROR: Unable to parse first line, no command has been specified yet.");
    dispatch(state.current, words, text, state);
}

namespace {

// Appends the words to a name list and expands the ranges of the whole list.
void appendNames(std::vector<std::string>& list, const words_t& words) {
    list.insert(list.end(), words.begin(), words.end());
    telvo::expand(list, ':');
}

// The items of a CENTER, LATENT or PHANTOM statement: the text cut at commas,
// each item cut at "=" and blanks, with the command's keyword and the empty
// pieces that leading and trailing blanks leave removed. An item that keeps no
// name is left out. hasEquals tells for each item whether it held an "=".
std::vector<words_t> listItems(const std::string& text, const std::vector<std::string>& keywords,
                               std::vector<bool>* hasEquals) {
    std::vector<words_t> items;
    for (const std::string& item : splitCompressed(text, ",")) {
        words_t tokens = splitCompressed(item, "= ");
        if (!tokens.empty() && boost::algorithm::trim_copy(tokens.front()).empty())
            tokens.erase(tokens.begin());
        if (!tokens.empty()) {
            for (const std::string& k : keywords)
                if (boost::algorithm::iequals(tokens.front(), k)) {
                    tokens.erase(tokens.begin());
                    break;
                }
        }
        if (tokens.empty() || tokens.front().empty()) continue;
        if (tokens.back().empty()) tokens.pop_back();
        items.push_back(tokens);
        if (hasEquals) hasEquals->push_back(item.find('=') != std::string::npos);
    }
    return items;
}

}  // namespace

void InputFile::dispatch(int command, const words_t& words, const std::string& text,
                         reader_state& state) {
    // A name keeps the line it was first listed on.
    auto recordLines = [&](const char* name, const std::vector<std::string>& list) {
        for (const std::string& item : list) listedLines.emplace(listedLineKey(name, item), state.line);
    };
    switch (command) {
        case DATA:
            commandData(words, text, state.keywordStatement);
            break;
        case VARIABLES:
            appendNames(variableNames, words);
            recordLines("VARIABLES", variableNames);
            break;
        case MISSING:
            commandMissing(words);
            break;
        case BYGROUP:
            if (!byGroup.empty() || words.size() > 1)
                throw telvo::error("ERROR: Currently only one group variable is allowed.");
            byGroup = words.front();
            break;
        case TIMEID:
            if (!timeId.empty() || words.size() > 1)
                throw telvo::error("ERROR: Currently only one time variable is allowed.");
            timeId = words.front();
            // With a time variable, cases whose variables are all missing are
            // time points that stay in the data.
            dropAllMissing = false;
            break;
        case SEED:
            commandSeed(words);
            break;
        case BURN:
            commandBurn(words);
            break;
        case THIN:
            commandCount(words, "THIN", thin);
            break;
        case ITERATIONS:
            commandCount(words, "ITERATIONS", iterations);
            break;
        case NIMPS:
            commandNimps(words);
            break;
        case LATENT:
            commandLevelNames(text, {"factors:", "factor:", "latent:"}, latentNames);
            for (const auto& level : latentNames) recordLines("LATENT", level.second);
            break;
        case PHANTOM:
            commandLevelNames(text, {"phantom:", "phantoms:"}, phantomNames);
            for (const auto& level : phantomNames) recordLines("PHANTOM", level.second);
            break;
        case CLUSTERID:
            appendNames(clusterIds, words);
            recordLines("CLUSTERID", clusterIds);
            break;
        case ORDINAL:
            appendNames(ordinalNames, words);
            recordLines("ORDINAL", ordinalNames);
            break;
        case NOMINAL: {
            commandNominal(words);
            std::vector<std::string> names;
            for (const nominal_name& item : nominalNames) names.push_back(item.name);
            recordLines("NOMINAL", names);
            break;
        }
        case COUNT:
            appendNames(countNames, words);
            recordLines("COUNT", countNames);
            break;
        case WEIGHTS:
            appendNames(weightNames, words);
            recordLines("WEIGHTS", weightNames);
            break;
        case FIXED:
            appendNames(fixedNames, words);
            recordLines("FIXED", fixedNames);
            for (const std::string& name : fixedNames)
                if (boost::algorithm::iequals(name, "(none)")) {
                    fixedNames.clear();
                    break;
                }
            break;
        case CENTER:
            commandCenter(text);
            recordLines("CENTER", grandMeanNames);
            recordLines("CENTER", groupMeanNames);
            break;
        case COMPUTE:
            throw telvo::error("ERROR: COMPUTE command is currently not available.");
        case CHAINS:
            commandChains(words);
            break;
        case OPTIONS:
            parseOptions(words);
            break;
        case SAVE:
            commandSave(text);
            break;
        case PLOTS:
            telvo::warning::buffer.push_back(
                "WARNING: Plotting is only available through GUI.\n"
                "         PLOTS command is being ignored.");
            break;
        case OUTFILE:
            commandOutfile(words, text);
            break;
        case OUTPUT:
            commandOutput(text);
            break;
        case DROPOUT:
            commandDropout(words);
            break;
        case DEBUG:
            commandDebug(text);
            break;
        case FCS:
            commandFcs(words);
            break;
        case TRANSFORM:
            commandTransform(words);
            break;
        case SIMPLE:
            commandSimple(text);
            break;
        case WALDTEST:
            commandWaldtest(words, state.newCommand);
            break;
        case PARAMETERS:
            commandParameters(words, state.line);
            break;
        case MODEL:
            commandModel(words, state.modelBlock, state.line);
            break;
        case RANDOMEFFECT:
            commandRandomEffect(words);
            break;
        case SIMULATE:
            commandSimulate(words, state.simulateBlock);
            break;
        case FILTER:
            commandFilter(words);
            break;
        default:
            throw telvo::error_debug("Unknown command number " + std::to_string(command));
    }
}

void InputFile::commandData(const words_t& words, const std::string& text, bool keyword) {
    if (!dataFile.empty()) {
        // The first path (or the command line's) stays; a statement that
        // continues DATA without its keyword is most likely a misspelt keyword.
        if (keyword) return;
        throw telvo::error("ERROR: DATA command has already been specified.\n       Problem line: " +
                           text);
    }
    dataFile = unquoted(joinWords(words), text);
    // The report is written even when a later command fails; it must not
    // replace the data file then either.
    Application::readFiles.push_back(telvo::absolutePath(dataFile));
}

void InputFile::commandMissing(const words_t& words) {
    if (words.size() > 1)
        throw telvo::error("ERROR: Non-numeric missing data codes cannot contain spaces.");
    const std::string& word = words.front();
    // A text code, once given, is final; numeric codes replace each other.
    if (!missingText.empty()) return;
    missingWord = word;
    try {
        missingValue = telvo::toDouble(word.data(), word.data() + word.size());
    } catch (const telvo::error&) {
        missingText = word;
    }
}

void InputFile::commandCenter(const std::string& text) {
    for (const words_t& tokens : listItems(text, {"center:", "centering:"}, nullptr)) {
        const std::string& key = tokens.front();
        if (boost::algorithm::iequals(key, "CGM") || boost::algorithm::iequals(key, "grandmean")) {
            grandMeanNames.insert(grandMeanNames.end(), tokens.begin() + 1, tokens.end());
        } else if (boost::algorithm::iequals(key, "CWC") ||
                   boost::algorithm::iequals(key, "groupmean")) {
            groupMeanNames.insert(groupMeanNames.end(), tokens.begin() + 1, tokens.end());
        } else if (!clusterIds.empty()) {
            throw telvo::error("ERROR: Do not recognize CENTERING command keyword \"" + key +
                               "\".\n       The keywords are CGM (or grandmean) and CWC (or "
                               "groupmean), each followed\n       by \"=\" and the names, as in "
                               "CENTER: CGM = x; CWC = z;");
        } else {
            // In a single-level model plain names ask for grand-mean centring.
            grandMeanNames.insert(grandMeanNames.end(), tokens.begin(), tokens.end());
        }
    }
    telvo::expand(groupMeanNames, ':');
    telvo::expand(grandMeanNames, ':');
}

void InputFile::commandLevelNames(const std::string& text, const std::vector<std::string>& keywords,
                                  std::unordered_map<std::string, words_t>& target) {
    std::vector<bool> hasEquals;
    const std::vector<words_t> items = listItems(text, keywords, &hasEquals);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const words_t& tokens = items[i];
        if (hasEquals[i]) {
            // "level = names": the names belong to the level of that cluster
            // identifier, keyed in lower case.
            words_t& list = target[boost::algorithm::to_lower_copy(tokens.front())];
            list.insert(list.end(), tokens.begin() + 1, tokens.end());
        } else {
            words_t& list = target[std::string()];
            list.insert(list.end(), tokens.begin(), tokens.end());
        }
    }
    for (auto& entry : target) telvo::expand(entry.second, ':');
}

void InputFile::commandNominal(const words_t& words) {
    words_t items = words;
    telvo::expand(items, ':');
    for (const std::string& item : items) nominalNames.emplace_back(item);
}

void InputFile::commandDropout(const words_t& words) {
    std::string joined;
    for (const std::string& w : words) joined += " " + w;
    boost::algorithm::trim(joined);
    eval_expand(joined, ':');
    dropoutNames.emplace_back(joined);
    // Dropout indicators are defined on equally spaced time points.
    equal_time = true;
}

void InputFile::commandCount(const words_t& words, const std::string& name,
                             std::uint32_t& target) {
    if (words.size() != 1) throw telvo::error("ERROR: " + name + " is not a single number.");
    target = readCount(words.front(), name);
}

void InputFile::commandSeed(const words_t& words) {
    if (words.size() != 1) throw telvo::error("ERROR: SEED is not a single number.");
    // The command line's seed and the first SEED statement win.
    if (seed != -1) return;
    // Stored as a signed 32-bit value: 4294967295 reads back as unset.
    seed = static_cast<std::int32_t>(readCount(words.front(), "SEED"));
}

void InputFile::commandBurn(const words_t& words) {
    commandCount(words, "BURN", burn);
    // The burn-in convergence table shows about twenty rows.
    if (burn > 100) telvo::Summary::interval = burn / 20;
}

void InputFile::commandNimps(const words_t& words) {
    if (words.size() != 1) throw telvo::error("ERROR: NIMPS is not a single number.");
    const std::uint32_t value = readCount(words.front(), "NIMPS");
    // The count is held as a signed 32-bit value. A count of 0 is valid: the
    // run saves no imputed data set (the validation warns of it).
    if (value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        throw telvo::error("ERROR: NIMPS is not a positive integer.");
    nimps = static_cast<std::int32_t>(value);
    imputations.resize(static_cast<std::size_t>(value) + 1);
}

void InputFile::commandChains(const words_t& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (boost::algorithm::iequals(word, "processors") ||
            boost::algorithm::iequals(word, "threads") ||
            boost::algorithm::iequals(word, "process")) {
            // The count that follows the keyword; none, or zero threads, would
            // leave the chains without a thread to run on.
            const std::string message = "ERROR: processors is not a positive integer.";
            if (i + 1 >= words.size()) throw telvo::error(message);
            const std::uint32_t value = readCount(words[++i], "processors");
            if (value == 0) throw telvo::error(message);
            processors = value;
        } else {
            const std::uint32_t value = readCount(word, "CHAINS");
            if (value == 0) throw telvo::error("ERROR: Number of chains requested are less than one.");
            chains = value;
        }
    }
}

void InputFile::commandOutfile(const words_t& words, const std::string& text) {
    const std::string path = unquoted(joinWords(words), text);
    savePaths[path.find('*') != std::string::npos ? "separate" : "stacked"] = path;
}

void InputFile::commandOutput(const std::string& text) {
    // Only blanks separate the tokens; the leading empty token and the keyword
    // are ignored by the summary itself.
    for (const std::string& token : splitCompressed(text, " ")) telvo::Summary::add_column(token);
}

void InputFile::commandSave(const std::string& text) {
    for (const std::string& item : splitCompressed(text, ",")) parseSaveLine(item);
}

void InputFile::parseSaveLine(const std::string& item) {
    words_t pieces = splitCompressed(item, "= ");
    // A first piece shorter than two characters is the empty piece of a
    // leading blank (or a one-letter word, which is lost with it).
    if (!pieces.empty() && pieces.front().size() < 2) pieces.erase(pieces.begin());
    if (!pieces.empty() && boost::algorithm::iequals(pieces.front(), "save:"))
        pieces.erase(pieces.begin());
    if (pieces.empty() || pieces.front().empty()) return;
    // The empty piece of a trailing blank is no part of the path.
    if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();

    const std::string key = pieces.front();
    const std::string path = unquoted(joinWords(words_t(pieces.begin() + 1, pieces.end())), item);

    auto is = [&](const save_row& row) {
        for (const char* w : row.words)
            if (boost::algorithm::iequals(key, w)) return true;
        return false;
    };
    const save_row* row = nullptr;
    for (const save_row& r : saveTable)
        if (is(r)) {
            row = &r;
            break;
        }
    if (row == nullptr) {
        // A close key is named alone; otherwise the whole list.
        std::vector<std::string> keys;
        for (const save_row& r : saveTable)
            if (r.rule != save_rule::latent) keys.insert(keys.end(), r.words.begin(), r.words.end());
        const telvo::nearest_word nearest = telvo::nearestWord(key, keys);
        throw telvo::error("ERROR: Do not recognize save command \"" + key + "\"\n       " +
                           (nearest.close ? "Did you mean \"" + nearest.word + "\"?"
                                          : "The SAVE keys are:\n       " + saveKeyList() + "."));
    }

    if (row->rule != save_rule::latent) {
        inputSaveKeys.push_back(row->key);
        if (row->rule == save_rule::imputations) inputSaveKeys.push_back("separate");
    }
    if (row->rule == save_rule::last_wins) {
        savePaths.at(row->key) = path;
    } else if (row->rule == save_rule::first_wins) {
        std::string& stored = savePaths.at(row->key);
        if (stored.empty()) stored = path;
    } else if (row->rule == save_rule::imputations) {
        // A path with "*" names separate files unless those already have one;
        // everything else goes to the stacked file while it has none.
        std::string& separate = savePaths.at("separate");
        std::string& stacked = savePaths.at("stacked");
        if (separate.empty() && path.find('*') != std::string::npos)
            separate = path;
        else if (stacked.empty())
            stacked = path;
    } else {
        telvo::warning::buffer.push_back(
            "WARNING: Imputations of Latent variables are now saved with other imputations.\n"
            "         Use SaveLatent on OPTIONS line to save latent.");
        saveLatent = true;
    }
}
