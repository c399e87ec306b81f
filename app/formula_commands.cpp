// The model and formula commands: MODEL, PARAMETERS, FCS, SIMPLE, WALDTEST,
// TRANSFORM, FILTER, RANDOMEFFECT and SIMULATE. The reader does not parse the
// equations; it cuts them into single statements, attaches the MODEL and
// SIMULATE block names and stores the texts for the parsers that read them
// when the run is set up.

#include <string>
#include <vector>

#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/loop_expansion.hpp"
#include "app/token_expansion.hpp"
#include "data/parsing.hpp"
#include "model/number_text.hpp"
#include "model/r_formula.hpp"

namespace {

using words_t = std::vector<std::string>;

// The words joined, each preceded by one blank, so that runs of white space in
// the statement become single blanks; trimmed unless asked otherwise.
std::string joined(words_t::const_iterator first, words_t::const_iterator last, bool trim) {
    std::string text;
    for (; first != last; ++first) text += " " + *first;
    if (trim) boost::algorithm::trim(text);
    return text;
}

std::string joined(const words_t& words, bool trim) {
    return joined(words.begin(), words.end(), trim);
}

// The statements that one statement text stands for once its brace loops are
// expanded, one per combination of the loop iterators.
std::vector<std::string> expanded(const std::string& text) { return expand_loop_impl(text, 0); }

// Range expansion and the parenthesis check of a single formula text, done in
// place.
void expandRanges(std::string& text) { eval_expand(text, ':'); }

// A block label at the head of a MODEL or SIMULATE statement: "name:" as the
// first word, or "name" followed by ":" alone. Returns the number of words the
// label takes (0 when there is none) and sets name to the label in lower case.
std::size_t blockLabel(const words_t& words, std::string& name) {
    if (words.empty()) return 0;
    const std::string& first = words.front();
    if (!first.empty() && first.back() == ':') {
        name = telvo::to_lower(first.substr(0, first.size() - 1));
        return 1;
    }
    if (words.size() > 1 && words[1] == ":") {
        name = telvo::to_lower(first);
        return 2;
    }
    return 0;
}

// The position of the assignment operator of a SIMULATE equation: the first
// "=" or "~" that is no part of a comparison ("<=", ">=", "==", "!="); npos
// when there is none.
std::size_t assignmentOperator(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '=' && c != '~') continue;
        if (i > 0) {
            const char before = text[i - 1];
            if (before == '<' || before == '>' || before == '=' || before == '!') continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '=') continue;
        return i;
    }
    return std::string::npos;
}

}  // namespace

void InputFile::commandModel(const words_t& words, std::string& block, std::size_t line) {
    std::string label;
    const std::size_t labelWords = blockLabel(words, label);
    if (labelWords > 0) {
        block = label;
        blocks.insert(label);
    }
    // A label alone only opens its block.
    if (labelWords == words.size()) return;
    const std::string text = joined(words.begin() + labelWords, words.end(), true);
    for (std::string statement : expanded(text)) {
        // In an R formula "g:t" is a product or a cluster of combinations,
        // never a range of names; the refusal of the formula reads it so.
        if (!telvo::model::readRFormula(statement).recognised) expandRanges(statement);
        modelStatements.emplace_back(statement, block, line);
    }
}

void InputFile::commandParameters(const words_t& words, std::size_t line) {
    for (std::string statement : expanded(joined(words, true))) {
        expandRanges(statement);
        // A prior's reader refuses two numbers side by side itself.
        if (statement.find('~') == std::string::npos) telvo::model::warnBlankJoinedNumbers("PARAMETERS", statement);
        parameterStatements.push_back(statement);
        listedLines.emplace(listedLineKey("PARAMETERS", statement), line);
    }
}

void InputFile::commandFcs(const words_t& words) {
    fcsNames.insert(fcsNames.end(), words.begin(), words.end());
    telvo::expand(fcsNames, ':');
}

void InputFile::commandSimple(const std::string& text) {
    // Everything up to the first colon is the keyword (or, in a statement that
    // continues the command, whatever precedes its first colon).
    const std::size_t colon = text.find(':');
    simpleStatements.push_back(colon == std::string::npos ? text : text.substr(colon + 1));
}

void InputFile::commandWaldtest(const words_t& words, bool& newCommand) {
    // Every WALDTEST keyword opens one test; the statements that continue the
    // command belong to it.
    if (newCommand) waldTests.emplace_back();
    // An equality statement's sides are lists of blank-separated tokens
    // ("b1 = 2 3" is two equalities), so blanks between numbers are meant.
    for (std::string statement : expanded(joined(words, true))) {
        if (!telvo::model::readRFormula(statement).recognised) expandRanges(statement);
        waldTests.back().push_back(statement);
    }
    newCommand = false;
}

void InputFile::commandTransform(const words_t& words) {
    for (std::string statement : expanded(joined(words, false))) {
        expandRanges(statement);
        telvo::model::warnBlankJoinedNumbers("TRANSFORM", statement);
        transformStatements.push_back(statement);
    }
}

void InputFile::commandFilter(const words_t& words) {
    if (!filterText.empty())
        throw telvo::error(
            "ERROR: FILTER command has already been specified.\n"
            "       A FILTER command must be a single statemnt that\n"
            "       evaluates as TRUE or FALSE.");
    filterText = joined(words, false);
    expandRanges(filterText);
    telvo::model::warnBlankJoinedNumbers("FILTER", filterText);
}

void InputFile::commandRandomEffect(const words_t& words) {
    std::string statement = joined(words, true);
    expandRanges(statement);
    randomEffectStatements.push_back(statement);
}

void InputFile::commandSimulate(const words_t& words, std::string& block) {
    std::string label;
    const std::size_t labelWords = blockLabel(words, label);
    if (labelWords > 0) block = label;
    if (labelWords == words.size()) return;

    std::string text = joined(words.begin() + labelWords, words.end(), true);
    // A definition "name := expression" is stored as "name = expression".
    const std::size_t definition = text.find(":=");
    if (definition != std::string::npos) text.replace(definition, 2, "=");

    for (std::string statement : expanded(text)) {
        expandRanges(statement);
        if (definition != std::string::npos) {
            simulateStatements.emplace_back(statement, "def");
            continue;
        }
        // Covariance statements are never split.
        if (statement.find("~~") != std::string::npos) {
            simulateStatements.emplace_back(statement, block);
            continue;
        }
        const std::size_t op = assignmentOperator(statement);
        if (op == std::string::npos) {
            simulateStatements.emplace_back(statement, block);
            continue;
        }
        // Several names on the left share the right side: one equation each.
        const std::string left = boost::algorithm::trim_copy(statement.substr(0, op));
        std::vector<std::string> names;
        for (std::size_t start = 0; start < left.size();) {
            const std::size_t blank = left.find(' ', start);
            const std::size_t end = blank == std::string::npos ? left.size() : blank;
            if (end > start) names.push_back(left.substr(start, end - start));
            start = end + 1;
        }
        if (names.size() < 2) {
            simulateStatements.emplace_back(statement, block);
            continue;
        }
        const std::string right = boost::algorithm::trim_copy(statement.substr(op + 1));
        const std::string sign = statement[op] == '~' ? " ~ " : " = ";
        for (const std::string& name : names) simulateStatements.emplace_back(name + sign + right, block);
    }
}
