#include "app/token_expansion.hpp"

#include <vector>

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/classification.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"
#include "model/tokenize.hpp"

void eval_expand(std::string& statement, char separator) {
    std::vector<std::string> pieces;
    // Single blanks: a run of blanks leaves empty pieces, so the spacing of
    // the statement survives the round trip.
    boost::algorithm::split(pieces, statement, boost::algorithm::is_any_of(" "));
    const int position = telvo::model::tokenize(pieces);
    if (position >= 0)
        throw telvo::error("ERROR: There are mismatched parentheses in the following command:\n"
                           "       \"" +
                           statement + "\"\n        " + std::string(static_cast<std::size_t>(position), ' ') + "^");

    for (std::string& piece : pieces)
        if (piece.find(separator) != std::string::npos) token_expand(piece, separator);

    std::string joined;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) joined += ' ';
        joined += pieces[k];
    }
    statement = std::move(joined);
}

void token_expand(std::string& piece, char separator) {
    const std::vector<std::string> tokens = telvo::evaluate::parse(piece);
    const std::size_t n = tokens.size();

    // Items: a joined range x1:+:x3 arrives as the tokens "x1:", "+" and ":x3"
    // (the operator is set apart by the tokenizer), and is glued back into one
    // item; every other token is an item of its own.
    std::vector<std::string> items;
    bool joined = false;
    for (std::size_t k = 0; k < n; ++k) {
        const std::string& token = tokens[k];
        if (token.empty() || token.back() != separator) {
            items.push_back(token);
            continue;
        }
        std::string glued = token;
        std::size_t close = k + 1;
        while (close < n && (tokens[close].empty() || tokens[close].front() != separator))
            glued += tokens[close++];
        if (close == n)
            throw telvo::error("ERROR: Unable to expand syntax. There is a trailing\n"
                               "       or leading colon for '" +
                               piece + "'");
        glued += tokens[close];
        items.push_back(std::move(glued));
        joined = true;
        k = close;
    }

    // The items are written back without blanks, as the tokenizer found them
    // joined; a piece of one token keeps a blank after each item.
    const std::string spacer = n == 1 ? " " : "";
    std::size_t range = items.size();
    for (std::size_t k = 0; k < items.size() && range == items.size(); ++k)
        if (items[k].find(separator) != std::string::npos) range = k;

    std::string result;
    if (joined || range == items.size()) {
        telvo::expand(items, separator);
        for (const std::string& item : items) result += item + spacer;
    } else {
        // Only the first range of the piece expands: the piece is repeated
        // once per name, or, for a bare parenthesised range, the names are
        // listed inside the one pair of parentheses.
        std::vector<std::string> names{items[range]};
        telvo::expand(names, separator);
        const bool enclosed = items.size() == 3 && range == 1 &&
                              ((items[0] == "(" && items[2] == ")") || (items[0] == "{" && items[2] == "}"));
        if (enclosed) {
            result = items[0];
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (k > 0) result += ' ';
                result += names[k];
            }
            result += items[2];
        } else {
            for (const std::string& name : names) {
                for (std::size_t k = 0; k < items.size(); ++k) result += (k == range ? name : items[k]) + spacer;
                result += ' ';
            }
            if (!result.empty()) result.pop_back();
        }
    }

    for (const std::string& symbol : telvo::evaluate::op_parsing)
        boost::algorithm::replace_all(result, " " + symbol + " ", symbol);
    piece = std::move(result);
}
