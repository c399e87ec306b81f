// Expression trees of model terms: the columns and trees of computed terms,
// the forward and inverse trees of a transformed outcome, and the entry of a
// PARAMETER computation into the label map.

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "expr/defines.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"
#include "model/parameter_info.hpp"
#include "model/term.hpp"

namespace telvo {
namespace model {

namespace {

// The name by which a member term appears in the expression text.
std::string memberName(const anyVariable& term) { return term.fullname_noModifer() + term.modifier.string(); }

// Keeps the order of terms. names() and nodes() pass this list to generate_command next to one
// chosen column per member, so position i must mean the same member in both.
std::vector<std::string> memberNames(const std::vector<anyVariable>& terms) {
    std::vector<std::string> names;
    names.reserve(terms.size());
    for (const auto& t : terms) names.push_back(memberName(t));
    return names;
}

// A tree parsed with the definitions of a computed term, or with none.
telvo::evaluate::node* parseWith(const std::string& text, const telvo::evaluate::defines* defs) {
    // opt_ast takes the definitions by reference, so a null pointer is replaced by one shared
    // empty set. The caller owns the returned tree and must delete it.
    static const telvo::evaluate::defines none;
    return telvo::evaluate::opt_ast(text, defs ? *defs : none);
}

// Names of the data-column definitions an expression uses.
std::vector<std::string> dataNames(const std::string& expression, const telvo::evaluate::defines* defs) {
    if (!defs) return {};
    return defs->get_data(expression);
}

// Clearing the list after the deletes leaves no dangling pointers behind in it.
void deleteAll(std::vector<telvo::evaluate::node*>& trees) {
    for (auto* t : trees) delete t;
    trees.clear();
}

}  // namespace

// Builds one column name per combination of member columns by putting the chosen names into the
// expression. Members with 3 and 2 columns give 3 * 2 = 6 names, the second member changing
// fastest.
std::vector<std::string> combinationOfAnyVariable::names() const {
    std::vector<std::vector<std::string>> lists;
    std::vector<std::size_t> sizes;
    for (const auto& t : terms) {
        lists.push_back(t.names());
        sizes.push_back(lists.back().size());
    }
    std::vector<std::vector<std::string>> combinations;
    // combinationCount throws when the product is too large, so it has to run before combine
    // starts to fill the list.
    combinations.reserve(combinationCount(*this, sizes));
    combine<std::string>(lists, combinations, {}, 0);
    std::vector<std::string> members = memberNames(terms);
    std::vector<std::string> result;
    result.reserve(combinations.size());
    for (const auto& c : combinations) result.push_back(telvo::evaluate::generate_command(expression, members, c));
    return result;
}

// Returns one tree per entry of indicators(), and the caller must delete them all. When a step in
// the loop body below fails, the trees built so far are deleted before the error leaves.
std::vector<telvo::evaluate::node*> combinationOfAnyVariable::nodes() const {
    std::vector<std::string> members = memberNames(terms);
    std::vector<telvo::evaluate::node*> trees;
    for (const auto& columns : indicators()) {
        std::string text =
            telvo::evaluate::generate_command(expression, members, columns, telvo::evaluate::CMD::DATA);
        telvo::evaluate::node* tree = nullptr;
        try {
            tree = parseWith(text, defs);
        } catch (const telvo::evaluate::error_parse& e) {
            // The failed parse left no tree of its own, so only those of earlier combinations are
            // freed. Both handlers quote the start of the user's expression, not the generated
            // text, which the user never wrote.
            deleteAll(trees);
            throw telvo::error(e.message + "\n       See \"" + telvo::evaluate::quoted_start(expression) + "\"");
        } catch (const std::exception& e) {
            deleteAll(trees);
            throw telvo::error(std::string(e.what()) + "\n       See \"" + telvo::evaluate::quoted_start(expression) +
                               "\"");
        }
        // Stored before the two checks below, so that deleteAll frees this tree too when one of
        // them refuses it.
        trees.push_back(tree);
        // A tree that is not a vector reads no data column and so cannot serve as a model term.
        if (!tree->is_vector) {
            deleteAll(trees);
            throw telvo::error("ERROR: Computation does not contain any variables: \"" + expression + "\"");
        }
        if (tree->has_rng()) {
            deleteAll(trees);
            throw telvo::error(
                "ERROR: Computation contains a random draw.\n       Random draws are only allowed in "
                "defined\n       statements that don't appear in a model.\n       Problem Defind "
                "Variable: \"" +
                expression + "\"");
        }
    }
    return trees;
}

// Looks at the direct members first and then at data columns that the expression reaches through
// its definitions. Those are known only by name, so they are compared as text without regard to
// case.
bool combinationOfAnyVariable::has(const anyVariable& term) const {
    for (const auto& m : terms)
        if (m == term) return true;
    const std::string name = term.fullname_noModifer();
    for (const std::string& n : dataNames(expression, defs)) {
        if (boost::algorithm::iequals(n, name)) return true;
        // A lag may be listed with its number, which the term keeps in its modifier, so the name
        // is also tried with that text appended.
        if (term.termType == lag && boost::algorithm::iequals(n, name + term.modifier.string())) return true;
    }
    return false;
}

// Members match by variable object and type, whatever their modifier. For names reached through
// definitions the type is turned into its suffix; types without a suffix here compare by the plain
// label.
bool combinationOfAnyVariable::has(const std::shared_ptr<telvo::data::variable>& v, const type& t) const {
    for (const auto& m : terms)
        if (m.variable == v && m.termType == t) return true;
    std::string suffix;
    switch (t) {
    case missing: suffix = ".missing"; break;
    case mean: suffix = ".mean"; break;
    case latent: suffix = ".latent"; break;
    case lag: suffix = ".lag"; break;
    default: break;
    }
    for (const std::string& n : dataNames(expression, defs)) {
        if (t == lag) {
            // Trailing digits are cut so that "y.lag1" and "y.lag" both match the label y. A name
            // made only of digits gives an empty head.
            std::size_t end = n.find_last_not_of("0123456789");
            std::string head = end == std::string::npos ? std::string() : n.substr(0, end + 1);
            if (boost::algorithm::iequals(head, v->label + ".lag")) return true;
        }
        if (boost::algorithm::iequals(n, v->label + suffix)) return true;
    }
    return false;
}

namespace {

// Drops parentheses that enclose the whole text, as often as they do.
std::string withoutEnclosing(std::string s) {
    while (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
        int depth = 0;
        bool enclosing = true;
        // The last character is left out of the scan: if the depth falls to 0 earlier, the first
        // parenthesis closes before the end. "(a)*(b)" reaches 0 at its third character and is
        // kept, while "((x))" loses both pairs and becomes "x".
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            if (s[i] == '(') ++depth;
            if (s[i] == ')') --depth;
            if (depth == 0) {
                enclosing = false;
                break;
            }
        }
        if (!enclosing) break;
        s = s.substr(1, s.size() - 2);
    }
    return s;
}

// Splits the text at each top-level "*", builds the key of every factor by recursion and sorts
// them. "z*(x+1)" and "(x+1)*z" both give "(x+1)*(z)". Groups are not flattened, so "a*(b*c)" and
// "(a*b)*c" keep different keys.
std::string keyOf(const std::string& compact) {
    const std::string s = withoutEnclosing(compact);
    std::vector<std::string> factors;
    std::size_t from = 0;
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // Operators inside parentheses belong to a factor or a function argument and do not decide
        // whether this level is a product.
        if (depth != 0) continue;
        if (c == '*') {
            // A power "**" is not a product.
            if (i + 1 < s.size() && s[i + 1] == '*') return s;
            factors.push_back(s.substr(from, i - from));
            from = i + 1;
        } else if (c == '+' || c == '-' || c == '/' || c == '^' || c == '<' || c == '>' || c == '=' ||
                   c == '!' || c == '&' || c == '|' || c == ',') {
            // With another operator at this level the order of the parts may matter, so the text
            // is its own key.
            return s;
        }
    }
    if (factors.empty()) return s;
    // The last factor has no "*" after it and is added here.
    factors.push_back(s.substr(from));
    // Each factor keeps parentheses in the key, so that "(x+1)*z" and "x+1*z" differ.
    for (auto& f : factors) f = "(" + keyOf(f) + ")";
    std::sort(factors.begin(), factors.end());
    std::string key;
    for (const auto& f : factors) key += (key.empty() ? "" : "*") + f;
    return key;
}

}  // namespace

// Blanks and case are removed once, before the recursion: "X * Z" becomes "x*z" and then
// "(x)*(z)". The casts are needed because the character functions are undefined for negative char
// values.
std::string expressionKey(const std::string& expression) {
    std::string compact;
    for (char c : expression)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return keyOf(compact);
}

// Compares the generated trees column by column, not the expression texts, so both terms must
// parse; an error from nodes() passes to the caller.
bool operator==(const combinationOfAnyVariable& a, const combinationOfAnyVariable& b) {
    std::vector<telvo::evaluate::node*> x = a.nodes();
    std::vector<telvo::evaluate::node*> y;
    try {
        y = b.nodes();
    } catch (...) {
        // The trees of a are already built when b fails, and nothing else would free them.
        deleteAll(x);
        throw;
    }
    bool equal = x.size() == y.size();
    for (std::size_t i = 0; equal && i < x.size(); ++i) equal = *x[i] == *y[i];
    deleteAll(x);
    deleteAll(y);
    return equal;
}

// Gives the forward and inverse trees of a transformed outcome; a term that is not transformed
// gets the default pair. The caller takes over both raw trees.
telvo::evaluate::pair anyVariable::pair(const telvo::evaluate::defines& defs) const {
    telvo::evaluate::pair result;
    if (!transformed) return result;
    const std::string T = modifier.string();
    const std::string N = fullname_noModifer();
    std::string text;
    // The variable's name is replaced by data column 0. If the term has a coefficient, its label
    // is replaced as well, by parameter slot 0.
    if (param.isEmpty)
        text = telvo::evaluate::generate_command(T, N, 0u, telvo::evaluate::CMD::DATA);
    else
        text = telvo::evaluate::generate_command(T, {N, param.label()}, {0u, 0u},
                                                 {telvo::evaluate::CMD::DATA, telvo::evaluate::CMD::VAR});
    std::unique_ptr<telvo::evaluate::node> forward;
    std::unique_ptr<telvo::evaluate::node> inverse;
    try {
        forward.reset(telvo::evaluate::opt_ast(text, defs));
        inverse.reset(forward->inverse());
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error(e.message + "\n       See \"" + T + "\"");
    } catch (const std::exception& e) {
        throw telvo::error(std::string(e.what()) + "\n       See \"" + T + "\"");
    }

    // A Yeo-Johnson transformation written with one argument gets its lambda
    // as the parameter slot 0.
    if (forward->op == telvo::evaluate::op_yjt && forward->left &&
        forward->left->op != telvo::evaluate::op_comma) {
        telvo::evaluate::node* slot = new telvo::evaluate::node(telvo::evaluate::CMD::VAR, new telvo::evaluate::node(0.0));
        // The new comma node takes over the old argument, so "yjt(y)" becomes a call with y and
        // the slot. The inverse made earlier knew only one argument and has to be built again from
        // the changed tree.
        forward->left = new telvo::evaluate::node(",", forward->left, slot);
        std::unique_ptr<telvo::evaluate::node> changed(forward->copy());
        inverse.reset(changed->inverse());
        forward = std::move(changed);
    }
    if (!forward->is_vector)
        throw telvo::error("ERROR: Transformation does not contain a variable: \"" + T + "\"");
    // Ownership is released only after the last check that can throw; until then the smart
    // pointers free both trees.
    result.forward = forward.release();
    result.inverse = inverse.release();
    result.identity = false;
    return result;
}

// Turns the computation text into a tree over parameter slots and stores it under the term's
// lowered name. The labels it uses must already be in the map, so the order of the statements
// matters.
void anyVariable::addNode(label_map& map, const telvo::evaluate::defines& defs) const {
    if (transformed) throw telvo::error_debug("Cannot Generate for Transformation.");
    const std::string E = modifier.string();

    std::vector<std::string> names;
    std::vector<unsigned> slots;
    for (const std::string& token : telvo::evaluate::parse(E)) {
        // What remains after operators and numbers are skipped is taken as a parameter label.
        // names and slots grow together, which keeps each label beside its slot.
        if (token.empty() || telvo::evaluate::op.count(token) || telvo::isNumber(token)) continue;
        auto entry = map.find(telvo::to_lower(token));
        if (entry == map.end())
            throw telvo::error("ERROR: Parameter \"" + token + "\" does not exist. To specify it:\n" +
                               "       - Use \"@" + token + "\" to label the parameter.\n" +
                               "       - Define \"" + token +
                               "\" using the PARAMETER command before using it.");
        names.push_back(token);
        slots.push_back(entry->second.slot);
    }

    std::unique_ptr<telvo::evaluate::node> tree;
    try {
        std::string text = telvo::evaluate::generate_command(E, names, slots, telvo::evaluate::CMD::VAR);
        tree.reset(telvo::evaluate::opt_ast(text, defs));
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error(e.message + "\n       See \"" + E + "\"");
    } catch (const std::exception& e) {
        throw telvo::error(std::string(e.what()) + "\n       See \"" + E + "\"");
    }
    if (tree->is_vector)
        throw telvo::error("ERROR: Generated parameter in PARAMETER command produces a vector: \"" + name() +
                           " = " + E + "\"");

    const std::string key = fullname_lower();
    auto existing = map.find(key);
    // An entry that exists but is not marked computed is allowed: its node is replaced further
    // down.
    if (existing != map.end() && existing->second.computed)
        throw telvo::error("ERROR: Generated Parameter \"" + name() + "\" is already been specified.");

    // Hands the tree the value node of each entry as a raw pointer. The tree does not own these
    // nodes; the shared pointers in the map keep them alive.
    for (auto& entry : map) tree->register_var(entry.second.node.get(), entry.second.slot);

    if (existing == map.end()) {
        parameter_info info;
        // Taken before the insertion, so a map with 3 entries gives the new one slot 3.
        info.slot = static_cast<unsigned>(map.size());
        info.count = 1;
        info.computed = false;
        info.node = std::shared_ptr<telvo::evaluate::node>(tree.release());
        map.emplace(key, info);
        return;
    }
    // Earlier computations may hold borrowed pointers to the entry's previous
    // value node, so the new node's owner keeps the previous one alive.
    std::shared_ptr<telvo::evaluate::node> previous = existing->second.node;
    // The entry keeps its slot and count, so trees that already refer to that slot remain valid.
    existing->second.computed = true;
    existing->second.node = std::shared_ptr<telvo::evaluate::node>(
        tree.release(), [previous](telvo::evaluate::node* n) { delete n; });
}

}  // namespace model
}  // namespace telvo
