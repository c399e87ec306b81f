/*
 * Parses a statement such as "m = y (missing)" into an indicator name, a source variable and a
 * type code, and turns a code back into text. The constructor cuts the trimmed statement at its
 * equals sign and parentheses, then hands the pieces to singlePiece and parseType. A rejected
 * piece ends in a thrown telvo::error, so no half-filled object reaches the caller.
 */
#include "app/dropout_name.hpp"

#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace {

// The one name a text must hold: split at every blank and tab without merging,
// so "a b" and "a  b" are two or more pieces and an empty text is one empty
// piece; returns false unless there is exactly one piece.
bool singlePiece(const std::string& text, std::string& piece) {
    const std::string trimmed = boost::algorithm::trim_copy(text);
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, trimmed, boost::algorithm::is_any_of(" \t"));
    if (pieces.size() != 1) return false;
    piece = pieces.front();
    return true;
}

}  // namespace

dropout_name::dropout_name(const std::string& statement) {
    text = boost::algorithm::trim_copy(statement);
    if (text.empty()) throw error(text);

    // Exactly one equals sign is allowed: the second search starts just past the first hit, so "a
    // = b = c" is rejected.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || text.find('=', equals + 1) != std::string::npos)
        throw error(text);
    if (!singlePiece(text.substr(0, equals), name)) throw error(text);

    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')');
    std::string variableText;
    if (open == std::string::npos && close == std::string::npos) {
        variableText = text.substr(equals + 1);
        type = 0;
    } else {
        // Both parentheses must be present, in order and after the equals sign; otherwise the
        // unsigned lengths in the substr calls below could wrap. For "m = y (Missing)" the
        // positions are 2, 6 and 14, which gives " y " and "Missing", hence type 4.
        if (open == std::string::npos || close == std::string::npos || close < open ||
            open < equals)
            throw error(text);
        variableText = text.substr(equals + 1, open - equals - 1);
        // Text after the closing parenthesis is ignored.
        type = parseType(boost::algorithm::trim_copy(text.substr(open + 1, close - open - 1)));
    }
    if (!singlePiece(variableText, variable)) throw error(text);
}

int dropout_name::parseType(const std::string& word) {
    // Case is folded but inner blanks are not, so "monotone missing" written with two blanks
    // matches nothing and throws.
    const std::string w = boost::algorithm::to_lower_copy(word);
    if (w == "dropout" || w == "ordinal" || w == "binary") return 0;
    if (w == "mixture" || w == "nominal") return 1;
    if (w == "monotone") return 2;
    if (w == "monotone missing" || w == "missing monotone") return 3;
    if (w == "missing") return 4;
    throw telvo::error(
        "ERROR: DROPOUT command did not have the correct type.\n"
        "       The types are (dropout), (mixture), (monotone), (missing), or (monotone missing).\n"
        "       Specified Type: " +
        word);
}

std::string dropout_name::typeText(int type) {
    switch (type) {
        case 1: return "(mixture)";
        case 2: return "(monotone)";
        case 3: return "(monotone missing)";
        case 4: return "(missing)";
        // Code 0 and every code outside 1 to 4 end here.
        default: return "(dropout)";
    }
}

telvo::error dropout_name::error(const std::string& statement) {
    return telvo::error(
        "ERROR: DROPOUT command not correctly specified.\n"
        "       Names must take on the following form:\n\n"
        "       DROPOUT: indicator_name = variable (type);\n\n"
        "       Problem command: " +
        statement);
}
