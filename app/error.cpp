/*
 * Builds the message texts of three exception classes and lays out item lists for messages. The
 * constructors fill only their class's own text, which what() returns; the inherited msg stays
 * empty.
 */
#include "app/error.hpp"

namespace telvo {

error_no_mean::error_no_mean(const std::string& name)
    : text("ERROR: Cannot specify a cluster mean for \"" + name + "\".\n" +
           "       The variable is observed at the highest level.\n" +
           "       Remove \"" + name + ".mean" + "\" from the MODEL command.") {}

error_cwc_mean::error_cwc_mean(const std::string& name)
    : text("ERROR: Cannot group mean center the variable \"" + name + "\" latent cluster means.\n" +
           "       The variable needs to have three-levels.") {}

error_cwc::error_cwc(const std::string& name)
    : text("ERROR: Cannot group mean center the variable \"" + name + "\".\n" +
           "       The variable is observed at the highest level.") {}

std::string wrappedList(const std::vector<std::string>& items) {
    const std::string indent(7, ' ');
    std::string text;
    // The first line is counted as if seven columns were already taken, though no indent is
    // written for it.
    std::size_t column = indent.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
        if (i > 0) {
            // The piece includes its comma: from column 70, 8 characters end at exactly 79 and
            // stay, while 9 move to a new line.
            if (column + 1 + piece.size() > 79) {
                text += "\n" + indent;
                column = indent.size();
            } else {
                text += ' ';
                ++column;
            }
        }
        text += piece;
        column += piece.size();
    }
    return text;
}

}  // namespace telvo
