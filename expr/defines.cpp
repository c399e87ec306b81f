/*
 * Holds a table of names under lower-case keys and rewrites formulas so that names become column
 * or slot references. A name may go from declared to a column, a slot or a formula, and once it is
 * one of these the define functions leave it alone. get_var and get_data list the names of a
 * formula in reading order, the order in which generate_command expects its names. Formulas are
 * kept as text and parsed against the table again on use.
 */
#include "expr/defines.hpp"

#include <cctype>
#include <memory>

#include <boost/algorithm/string/trim.hpp>

#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"

namespace telvo {
namespace evaluate {

namespace {

std::string lower(const std::string& text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string reference_text(const std::string& tag, unsigned index) {
    // Tag "#VAR" and index 2 give "#VAR(2)".
    return tag + "(" + std::to_string(index) + ")";
}

bool is_word_operator(const std::string& token) { return token == "and" || token == "or"; }

}  // namespace

// The caller must delete the tree. The owner is a plain pointer to the set that stored the entry,
// so that set must still exist at the same address.
node* defines::def::get_node() const {
    if (expression.empty()) return nullptr;
    return opt_ast(expression, *owner);
}

// emplace does nothing when the key exists, so declaring a name again cannot wipe out its column,
// slot or formula.
void defines::define(const std::string& name) { table.emplace(lower(name), def{this, 0, std::string()}); }

bool defines::define(const std::string& name, const std::string& formula) {
    const std::string key = lower(name);
    const auto found = table.find(key);
    if (found != table.end() && found->second.kind != 0) return false;
    // The formula must parse against the definitions known now; the tree is
    // rebuilt wherever the name is used.
    std::unique_ptr<node> check(opt_ast(formula, *this));
    // Stored only after the trial parse, so an exception thrown there leaves the table unchanged.
    table[key] = def{this, 4, formula};
    return true;
}

// The first column bound to a name stays: a later call for a bound name returns without a sign to
// the caller, unlike define_var, which reports it.
void defines::define_data(const std::string& name, const unsigned& column) {
    const std::string key = lower(name);
    const auto found = table.find(key);
    if (found != table.end() && found->second.kind != 0 && found->second.kind != 1) return;
    table[key] = def{this, 2, reference_text(CMD::DATA, column)};
}

bool defines::define_var(const std::string& name, const unsigned& slot) {
    const std::string key = lower(name);
    const auto found = table.find(key);
    // Also false when the name already stands for this very slot.
    if (found != table.end() && found->second.kind != 0) return false;
    table[key] = def{this, 3, reference_text(CMD::VAR, slot)};
    return true;
}

// The pointer stays valid while the table grows, but a later definition of the same name
// overwrites the entry it points to.
const defines::def* defines::find(const std::string& name) const {
    const auto found = table.find(lower(name));
    return found == table.end() ? nullptr : &found->second;
}

bool defines::is_def(const std::string& name) const {
    const def* entry = find(name);
    return entry != nullptr && entry->kind != 2;
}

// Walks the tokens and descends into formulas, so if z is "a + b" and a and b are slots, "z * a"
// yields a, b, a. Repeats are kept because generate_command uses up one list entry per
// replacement. Tokens the table does not know, such as numbers, are passed over.
void defines::collect(const std::string& formula, bool slots, std::vector<std::string>& names) const {
    for (const std::string& token : parse(formula)) {
        const def* entry = find(token);
        if (entry == nullptr) continue;
        if (entry->kind == 4) {
            collect(entry->expression, slots, names);
            continue;
        }
        // A name that is only declared may still become a column or a slot, so it appears in both
        // lists.
        const bool wanted = slots ? (entry->kind == 0 || entry->kind == 3)
                                  : (entry->kind == 0 || entry->kind == 1 || entry->kind == 2);
        if (wanted) names.push_back(token);
    }
}

std::vector<std::string> defines::get_var(const std::string& formula) const {
    std::vector<std::string> names;
    collect(formula, true, names);
    return names;
}

std::vector<std::string> defines::get_data(const std::string& formula) const {
    std::vector<std::string> names;
    collect(formula, false, names);
    return names;
}

// Goes through the tokens once with a single position k in the names: "a + b * a" with names a, b,
// a and replacements p, q, r gives "p+q*r". The names must therefore follow the order of the text;
// one that does not occur holds up all those after it. Inserted text is not searched again.
std::string generate_command(const std::string& formula, const std::vector<std::string>& names,
                             const std::vector<std::string>& replacements) {
    if (names.size() != replacements.size()) throw error_debug("Cannot parse evaluate string.");
    std::size_t k = 0;
    std::string joined;
    for (const std::string& token : parse(formula)) {
        if (k < names.size() && same_name(token, names[k])) {
            joined += replacements[k];
            ++k;
        } else if (is_word_operator(token)) {
            // Joined without blanks, "a and b" would read as one word.
            joined += " " + token + " ";
        } else {
            joined += token;
        }
    }
    // Takes off the blank that a word operator at either end would leave.
    boost::algorithm::trim(joined);
    return joined;
}

std::string generate_command(const std::string& formula, const std::vector<std::string>& names,
                             const std::vector<unsigned>& indices, const std::vector<std::string>& tags) {
    // Checked before the loop, which reads all three vectors by the same position.
    if (names.size() != indices.size() || names.size() != tags.size())
        throw error_debug("Cannot parse evaluate string.");
    std::vector<std::string> replacements;
    replacements.reserve(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) replacements.push_back(reference_text(tags[k], indices[k]));
    return generate_command(formula, names, replacements);
}

std::string generate_command(const std::string& formula, const std::vector<std::string>& names,
                             const std::vector<unsigned>& indices, const std::string& tag) {
    if (names.size() != indices.size()) throw error_debug("Cannot parse evaluate string.");
    return generate_command(formula, names, indices, std::vector<std::string>(names.size(), tag));
}

// Replaces the first occurrence only, since the list holds one name: "x+x" keeps its second x.
std::string generate_command(const std::string& formula, const std::string& name, const unsigned& index,
                             const std::string& tag) {
    return generate_command(formula, std::vector<std::string>{name}, std::vector<unsigned>{index}, tag);
}

}  // namespace evaluate
}  // namespace telvo
