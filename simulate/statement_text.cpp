/*
 * Cuts SIMULATE statements at their operators, picks the names out of right sides and hands
 * expressions to the parser. cut builds on cutPieces and nameTokens on separatorPieces, so each
 * pair follows one set of cutting rules. parenthesisCaret finds the position that caretLines draws
 * under the quoted text. No function keeps state between calls.
 */
#include "simulate/statement_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/data.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"
#include "model/tokenize.hpp"

namespace telvo::simulate {

std::vector<std::string> cutPieces(const std::string& statement) {
    std::string text = statement;
    // The blank splits the run so that the comparison survives the cut. "y = a == b" becomes "y =
    // a = = b", four pieces, and cut rejoins the last three as "a = = b"; left unspaced, the "=="
    // would be one cut and come back as a single "=".
    boost::algorithm::replace_all(text, "==", "= =");
    boost::algorithm::replace_all(text, "!=", "! =");

    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '=' && c != '~') {
            pieces.back().push_back(c);
            continue;
        }
        while (i + 1 < text.size() && (text[i + 1] == '=' || text[i + 1] == '~')) ++i;
        pieces.emplace_back();
    }
    return pieces;
}

cut_statement cut(const std::string& statement) {
    const std::vector<std::string> pieces = cutPieces(statement);
    cut_statement result;
    result.pieces = pieces.size();
    result.left = boost::algorithm::trim_copy(pieces.front());
    std::string right;
    for (std::size_t p = 1; p < pieces.size(); ++p) {
        if (p > 1) right += "=";
        right += pieces[p];
    }
    result.right = boost::algorithm::trim_copy(right);
    return result;
}

std::vector<std::string> separatorPieces(const std::string& text) {
    std::vector<std::string> pieces = telvo::evaluate::split_separators(text);
    for (std::string& p : pieces) boost::algorithm::trim(p);
    return pieces;
}

std::vector<std::string> nameTokens(const std::string& right) {
    std::vector<std::string> names;
    for (const std::string& piece : separatorPieces(right))
        if (!isNotVariableToken(piece)) names.push_back(piece);
    return names;
}

bool isIllegalName(const std::string& name) {
    for (const std::string& invalid : InputFile::invalid_strings)
        if (name.find(invalid) != std::string::npos) return true;
    return false;
}

int parenthesisCaret(const std::string& right) {
    // Blank-separated pieces; a run of blanks makes one cut.
    std::vector<std::string> pieces;
    std::string current;
    bool open = false;
    for (char c : right) {
        if (c == ' ') {
            if (open) pieces.push_back(current);
            current.clear();
            open = false;
        } else {
            current.push_back(c);
            open = true;
        }
    }
    // A text that is empty or all blanks still gives one empty piece, so tokenize always receives
    // at least one.
    if (open || pieces.empty()) pieces.push_back(current);
    for (std::string& p : pieces) boost::algorithm::trim(p);
    return telvo::model::tokenize(pieces);
}

std::string caretLines(const std::string& right, int caret) {
    // The caret must be 0 or more: the -1 that means balanced parentheses would turn into an
    // enormous length here.
    return "\"" + right + "\"\n        " + std::string(static_cast<std::size_t>(caret), ' ') + "^";
}

std::unique_ptr<telvo::evaluate::node> parseRight(const std::string& expression,
                                                  const std::string& shown) {
    try {
        return std::unique_ptr<telvo::evaluate::node>(telvo::evaluate::opt_ast(expression));
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error(e.message + "\n       See \"" + shown + "\"");
    } catch (const telvo::error&) {
        // Passed on unchanged, without a "See" line; this handler has to stand before the
        // std::exception one to keep it so.
        throw;
    } catch (const std::exception& e) {
        throw telvo::error(std::string(e.what()) + "\n       See \"" + shown + "\"");
    }
}

bool isDefineBlock(const std::string& block) {
    return boost::algorithm::iequals(block, "define") || boost::algorithm::iequals(block, "def");
}

}  // namespace telvo::simulate
