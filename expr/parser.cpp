/*
 * Turns formula text into an owned expression tree, or throws an error that quotes the text. parse
 * cuts the text into tokens, and the parser class moves them between an operator stack and an
 * operand stack, building a node whenever an operator or function is popped. The flag operand_seen
 * decides how a keyword is read: the same "-" is a sign before an operand and a subtraction after
 * one. Tree depth is tracked beside the operands, so a too deep formula fails during building. The
 * text helpers share parse's rule for exponent signs, so they cut numbers where the parser does.
 */
#include "expr/parser.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "expr/defines.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"

namespace telvo {
namespace evaluate {

namespace {

// The classic locale's space class.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void trim(std::string& text) { boost::algorithm::trim_if(text, is_space); }

// Definitions are looked up by this lowered form, which makes their names case-insensitive,
// whereas keywords and named constants are matched exactly.
std::string lower(const std::string& text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// A whole token in strtod's grammar, within the range of double.
bool read_number(const std::string& token, double& value) {
    // strtod skips leading blanks by itself, so they are refused here to keep to the whole-token
    // rule.
    if (token.empty() || is_space(token.front())) return false;
    const char* begin = token.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    // Leftover characters refuse the token: "2x" stops at the "x" and is not read as 2.
    if (end != begin + token.size()) return false;
    // Only overflow is refused: "1e999" fails, while a number too small for double, such as
    // "1e-999", passes with the tiny or zero value strtod gives. A literal "inf" also passes, as
    // it sets no ERANGE.
    if (errno == ERANGE && std::isinf(value)) return false;
    return true;
}

constexpr const char* could_not_parse = "ERROR: Could not parse statement.";

// The deepest tree a formula may give: every walk of a tree (evaluation,
// simplification, copying, printing) recurses once per level, so a deeper
// tree could exhaust the stack of the thread that walks it.
constexpr int deepest_tree = max_tree_depth;
// require_depth recognises the depth error by comparing with this very text, so push must go on
// failing with it.
const std::string too_deep = "ERROR: The expression is nested too deeply: it has more than " +
                             std::to_string(deepest_tree) +
                             " levels of\n       operators and functions. Please split it into shorter definitions.";

// The depth of a tree that was built under the limit (a definition's).
int depth_of(const node* n) {
    // A leaf has depth 1, since its missing children count 0.
    if (n == nullptr) return 0;
    return 1 + std::max(depth_of(n->left), depth_of(n->right));
}
constexpr const char* parentheses = "ERROR: The parentheses do not match.";

// The state of one shunting-yard pass. Nodes on the operand stack are owned
// here until the result is handed out, so a failure frees every partial tree.
class parser {
public:
    // With shapeOnly, every operand is a number leaf: the pass checks how
    // deeply the text nests and nothing else.
    parser(const std::string& statement, const defines& definitions, bool shapeOnly = false)
        : statement(statement), definitions(definitions), shapeOnly(shapeOnly) {}

    // run pops its result before returning, so this deletes only the trees left behind by a
    // failure.
    ~parser() {
        for (node* n : operands) delete n;
    }

    // Call once per object, as the stacks and operand_seen are not reset. The caller owns the
    // returned tree.
    node* run() {
        std::vector<std::string> tokens = parse(statement);
        if (tokens.empty()) fail(could_not_parse);
        // Each token adds at most one tree, a unary minus included, so the token count bounds the
        // stack's size.
        operands.reserve(tokens.size());
        for (std::string& token : tokens) {
            // parse cuts at blanks only, so tabs and line breaks may still cling to a token. One
            // made of nothing else becomes empty and is skipped.
            trim(token);
            if (token.empty()) continue;
            const auto keyword = op.find(token);
            if (keyword == op.end()) operand(token);
            else if (operand_seen) after_operand(token, keyword->second);
            else before_operand(token, keyword->second);
        }
        // Catches an empty formula, which parse returns as one empty token, and a formula that
        // ends in an operator, such as "a+".
        if (!operand_seen) fail(could_not_parse);
        while (!operators.empty()) {
            // Copied, because pop_back destroys the string on the stack before apply reads it. The
            // info reference points into the table and stays valid.
            const std::string top = operators.back();
            const op_info& info = op.at(top);
            // An opening parenthesis still here was never closed, as in "(a+b".
            if (info.precedence == precedence_open || info.precedence == precedence_close) fail(parentheses);
            operators.pop_back();
            apply(top, info);
        }
        if (operands.size() != 1) fail(could_not_parse);
        depths.pop_back();
        return operands.pop();
    }

private:
    [[noreturn]] void fail(const char* message) const { throw error_parse(message, statement); }

    // Pushes a tree with its depth; a tree beyond the limit is refused here,
    // while it is built, before anything walks it.
    void push(node* tree, int depth) {
        // The tree goes on the stack before the depth check, so that the destructor frees it when
        // fail throws. operands and depths must grow and shrink together.
        operands.push(tree);
        depths.push_back(depth);
        if (depth > deepest_tree) fail(too_deep.c_str());
    }
    node* pop(int& depth) {
        depth = depths.back();
        depths.pop_back();
        return operands.pop();
    }

    void before_operand(const std::string& token, const op_info& info) {
        // Tests the operation and not the text, so the dash and minus sign spellings work as signs
        // too. The "*" is pushed without popping anything, so in 2^-x the stack holds "^" then "*"
        // and the result is 2^(-1*x).
        if (info.operation == op_subtract) {
            // Unary minus: -1 times what follows, so -x^2 is -1 * (x^2).
            push(new node(-1.0), 1);
            operators.push_back("*");
            return;
        }
        if (info.operation == op_add) return;  // unary plus
        if (info.precedence == precedence_function || info.precedence == precedence_open) {
            operators.push_back(token);
            return;
        }
        // A binary operator, a comma or a closing parenthesis lands here when no operand precedes
        // it, so "*a" and "sin()" are refused.
        fail(could_not_parse);
    }

    void after_operand(const std::string& token, const op_info& info) {
        // There is no implied multiplication: "2(x)" and "x sin(y)" are errors.
        if (info.precedence == precedence_function || info.precedence == precedence_open) fail(could_not_parse);
        if (info.precedence == precedence_close) {
            close_parenthesis();
            return;
        }
        // Applies what binds at least as tightly as the new operator. In a-b-c the second "-"
        // applies the first, giving (a-b)-c; in a^b^c the equal but right associative "^" stays,
        // giving a^(b^c). A waiting function is applied at once, so sin(x)^2 squares the sine.
        while (!operators.empty()) {
            const std::string top = operators.back();
            const op_info& top_info = op.at(top);
            if (top_info.precedence == precedence_open) break;
            if (top_info.precedence != precedence_function) {
                if (top_info.precedence < info.precedence) break;
                if (top_info.precedence == info.precedence && info.associativity != 1) break;
            }
            operators.pop_back();
            apply(top, top_info);
        }
        operators.push_back(token);
        operand_seen = false;
    }

    void close_parenthesis() {
        if (operators.empty()) fail(parentheses);
        for (;;) {
            // Running out of operators before an opening parenthesis means one ")" too many, as in
            // "a+b)". operand_seen is left true, so the closed group counts as an operand.
            if (operators.empty()) fail(parentheses);
            const std::string top = operators.back();
            const op_info& info = op.at(top);
            operators.pop_back();
            if (info.precedence == precedence_open) break;
            apply(top, info);
        }
        // A function whose argument list closes here stays on the stack until
        // the next operator or the end.
    }

    void operand(const std::string& token) {
        if (operand_seen) fail("ERROR: Was expecting an operator or function but recieved a variable or number.");
        node* tree = resolve(token);
        push(tree, depth_of(tree));
        operand_seen = true;
    }

    node* resolve(const std::string& token) const {
        if (shapeOnly) return new node(0.0);
        // Constants come first, so a definition cannot replace "_pi". Definitions come before
        // numbers, so a defined name wins over a numeric reading of the same token.
        const auto constant = co.find(token);
        if (constant != co.end()) return new node(constant->second);
        if (const defines::def* definition = definitions.find(lower(token))) {
            if (definition->kind == 0) throw error_undefined_var(token, statement);
            // The tree joins the operand stack and is later deleted or handed out with the rest,
            // so it must be one this parser may own.
            return definition->get_node();
        }
        double value = 0.0;
        if (!read_number(token, value)) throw error_non_numeric(statement);
        return new node(value);
    }

    void apply(const std::string& keyword, const op_info& info) {
        if (info.precedence == precedence_function) apply_function(keyword, info);
        else apply_operator(keyword);
    }

    void apply_function(const std::string& keyword, const op_info& info) {
        if (operands.empty()) fail(could_not_parse);
        int depth = 0;
        std::unique_ptr<node> input(pop(depth));
        const unsigned commas = input->n_commas();
        const std::string quoted = "ERROR: Function \"" + keyword + "\"";
        // A function with inputs 0 refuses a comma list, so abs(a,b) fails here.
        if (input->op == op_comma && info.inputs == 0) fail((quoted + " does not match the inputs given.").c_str());
        switch (info.operation) {
            case op_clmn:
            case op_clsd:
            case op_missing:
            case op_uniform:
            case op_normal:
            case op_iyjt:
                if (commas != 1) fail((quoted + " requires two inputs.").c_str());
                break;
            case op_ifelse:
                if (commas != 2) fail((quoted + " requires three inputs.").c_str());
                break;
            case op_switch:
                // Pairs plus a default give an even number of commas: switch(a,1,b,2,0) has 4 and
                // passes, while switch(a,1) has 1 and lacks its default.
                if (commas == 0 || commas % 2 == 1)
                    fail((quoted + " requires the following form:\n"
                                   "       switch(logical 1, value 1, logical 2, value 2, ..., default value)")
                             .c_str());
                break;
            default:
                break;
        }
        // Ownership is released only after the constructor succeeds; if it throws, the unique_ptr
        // still frees the input.
        node* built = new node(keyword, input.get());
        input.release();
        push(built, depth + 1);
    }

    void apply_operator(const std::string& keyword) {
        if (operands.size() < 2) fail(could_not_parse);
        int rightDepth = 0, leftDepth = 0;
        // The right operand was pushed last, so it must be popped first, or a-b would become b-a.
        std::unique_ptr<node> right(pop(rightDepth));
        std::unique_ptr<node> left(pop(leftDepth));
        node* built = new node(keyword, left.get(), right.get());
        left.release();
        right.release();
        // Long flat chains count too: a sum of n terms nests to the left and has depth n, so 501
        // terms joined by "+" exceed the limit of 500.
        push(built, std::max(leftDepth, rightDepth) + 1);
    }

    const std::string& statement;
    const defines& definitions;
    const bool shapeOnly;
    stack<node*> operands;
    // The depth of each tree on the operand stack.
    std::vector<int> depths;
    std::vector<std::string> operators;
    bool operand_seen = false;
};

const defines& no_definitions() {
    // Static because a parser keeps only a reference to its definitions.
    static const defines empty;
    return empty;
}

// Stand-ins for the signs of exponents while the operators are padded: bytes
// that no formula holds.
constexpr char protected_plus = '\x01';
constexpr char protected_minus = '\x02';

bool is_separator(char c) {
    return split_string.find(c) != std::string::npos || is_space(c) || c == '{' || c == '}';
}

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool is_exponent_sign(const std::string& text, std::size_t i) {
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
    // At least a digit and the "e" must come before the sign, hence the minimum position of 2.
    if (i < 2 || (text[i - 1] != 'e' && text[i - 1] != 'E') || i + 1 >= text.size() || !is_digit(text[i + 1]))
        return false;
    // The mantissa: digits with at most one point, at least one digit, from a separator on.
    std::size_t start = i - 1;
    bool digit = false;
    bool point = false;
    // Walks back from the "e" to a separator. For "2.5E+3" it passes 5, the point and 2, and the
    // sign belongs to the number. For "b1e-4" it meets the "b" and returns false, so the minus
    // there is a subtraction.
    while (start > 0 && !is_separator(text[start - 1])) {
        const char c = text[start - 1];
        if (is_digit(c)) digit = true;
        else if (c == '.' && !point) point = true;
        else return false;
        --start;
    }
    return digit;
}

std::vector<std::string> split_separators(const std::string& text) {
    // Starts with one piece, so n cuts give n+1 pieces: "(x)" gives an empty piece, "x" and an
    // empty piece, and an empty text gives one empty piece.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (split_string.find(text[i]) != std::string::npos && !is_exponent_sign(text, i))
            pieces.emplace_back();
        else
            pieces.back().push_back(text[i]);
    }
    return pieces;
}

std::vector<blank_joined> blank_joined_numbers(const std::string& text) {
    // An assignment's "=" (not part of "==", "!=", "<=" or ">=") separates its
    // two sides, which the statements read apart.
    std::string padded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool paired = (i + 1 < text.size() && text[i + 1] == '=') ||
                            (i > 0 && (text[i - 1] == '=' || text[i - 1] == '!' || text[i - 1] == '<' ||
                                       text[i - 1] == '>'));
        // Without the blanks "y=1 5" would give the tokens "y=1" and "5", as a lone "=" is not
        // among the symbols that parse pads.
        if (text[i] == '=' && !paired) padded += " = ";
        else padded += text[i];
    }
    const std::vector<std::string> tokens = parse(padded);
    const std::size_t n = tokens.size();
    auto operand = [&](std::size_t k) {
        return k < n && !tokens[k].empty() && tokens[k] != "=" && op.count(tokens[k]) == 0;
    };
    // Looks at the first character only, so "b1" is a name. The token must not be empty, which
    // operand(k) has to establish first.
    auto number = [&](std::size_t k) { return is_digit(tokens[k].front()) || tokens[k].front() == '.'; };
    std::vector<blank_joined> runs;
    for (std::size_t i = 0; i < n; ++i) {
        if (!operand(i)) continue;
        std::size_t j = i;
        // In the loop below, number(++j) must stay to the left of "||". On the right it would be
        // skipped once a number was seen, j would stop advancing and the loop would not end.
        bool anyNumber = number(i);
        while (operand(j + 1)) anyNumber = number(++j) || anyNumber;
        // A run of names alone, such as "a b", is not reported.
        if (j > i && anyNumber) {
            blank_joined run;
            for (std::size_t k = i; k <= j; ++k) {
                run.written += (k > i ? " " : "") + tokens[k];
                run.joined += tokens[k];
            }
            const char last = run.joined.back();
            // In "1 e-3" the blank hides the mantissa from is_exponent_sign, so the tokens are
            // "1", "e", "-" and "3". The run "1e" takes the last two and becomes "1e-3", and j
            // moves past them.
            if ((last == 'e' || last == 'E') && j + 2 < n && (tokens[j + 1] == "+" || tokens[j + 1] == "-") &&
                is_digit(tokens[j + 2].front())) {
                run.written += tokens[j + 1] + tokens[j + 2];
                run.joined += tokens[j + 1] + tokens[j + 2];
                j += 2;
            }
            runs.push_back(std::move(run));
        }
        i = j;
    }
    return runs;
}

std::string quoted_start(const std::string& text) {
    constexpr std::size_t shown = 60;
    // The margin of 20 keeps the shortened form from being longer than the text: at 81 bytes it is
    // 60 plus a 20 byte suffix.
    if (text.size() <= shown + 20) return text;
    return text.substr(0, shown) + " ... (" + std::to_string(text.size()) + " characters)";
}

void require_depth(const std::string& text) {
    try {
        // The tree is built only to measure it and deleted at once. Each name counts as one level,
        // whatever its definition would add.
        delete parser(text, no_definitions(), true).run();
    } catch (const error_parse& e) {
        if (e.message == too_deep) throw;
    }
}

std::vector<std::string> parse(std::string text) {
    trim(text);
    // Exponent signs are hidden before the padding, which would otherwise cut "1e-4" into "1e",
    // "-" and "4".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (is_exponent_sign(text, i)) text[i] = text[i] == '+' ? protected_plus : protected_minus;
    for (const std::string& symbol : op_parsing)
        if (text.find(symbol) != std::string::npos) boost::algorithm::replace_all(text, symbol, " " + symbol + " ");
    // Padding "**" and then "*" leaves "*  *"; padding ">=" and then ">" leaves "> =".
    boost::algorithm::replace_all(text, "*  *", "**");
    boost::algorithm::replace_all(text, "> =", ">=");
    boost::algorithm::replace_all(text, "< =", "<=");
    trim(text);

    // Only the blank separates; a run of blanks counts once.
    if (text.empty()) return {std::string()};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t stop = std::min(text.find(' ', start), text.size());
        if (stop > start) tokens.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    // The signs come back only after cutting, so the number stays in one token that strtod can
    // read.
    for (std::string& token : tokens)
        for (char& c : token) {
            if (c == protected_plus) c = '+';
            else if (c == protected_minus) c = '-';
        }
    return tokens;
}

node* ast(const std::string& text, const defines& definitions) { return parser(text, definitions).run(); }

node* ast(const std::string& text) { return ast(text, no_definitions()); }

node* opt_ast(const std::string& text, const defines& definitions) {
    // Held in a unique_ptr so that the tree is freed if optimize throws.
    std::unique_ptr<node> tree(ast(text, definitions));
    tree->optimize();
    return tree.release();
}

node* opt_ast(const std::string& text) { return opt_ast(text, no_definitions()); }

}  // namespace evaluate
}  // namespace telvo
