#include "model/r_formula.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace telvo::model {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The words of a text cut at the blanks outside parentheses, so that a group
// "(1 + x | g)" stays one word.
std::vector<std::string> outerWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (depth == 0 && isBlank(c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// True when the word carries a value or a start after "@" or "%" (R's
// "%in%" is an operator, not a mark).
bool endsInDecoration(const std::string& word) {
    for (std::size_t mark = word.find_first_of("@%"); mark != std::string::npos;
         mark = word.find_first_of("@%", mark + 1)) {
        if (word.compare(mark, 4, "%in%") == 0) {
            mark += 3;
            continue;
        }
        return true;
    }
    return false;
}

bool balanced(const std::string& text) {
    int depth = 0;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')' && --depth < 0) return false;
    }
    return depth == 0;
}

// Whether a text is one parenthesised expression, its first "(" closed by
// its last byte.
bool wrappedWhole(const std::string& text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    int depth = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')') --depth;
        if (depth == 0) return false;  // the first parenthesis closes before the end
    }
    return true;
}

std::vector<std::string> cut(const std::string& text, char at) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (true) {
        const std::size_t end = text.find(at, from);
        pieces.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) return pieces;
        from = end + 1;
    }
}

std::string joined(const std::vector<std::string>& words, const char* between) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : between) + w;
    return text;
}

std::string withoutBlanks(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), isBlank), text.end());
    return text;
}

void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// ---- The tokens of R's formulas and of the arithmetic inside I().

struct r_token {
    enum kind_t { name, number, op, open, close, decoration, end } kind = end;
    std::string text;
    std::size_t from = 0;  // the bytes of the source it spans
    std::size_t to = 0;
};

bool isOperatorByte(char c) {
    return c == '+' || c == '-' || c == '*' || c == '/' || c == '^' || c == ':' || c == '|' || c == '~' ||
           c == ',' || c == '(' || c == ')' || c == '@' || c == '%' || c == '<' || c == '>' || c == '=' ||
           c == '!' || c == '&';
}

bool isNumber(const std::string& text) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// Every byte that is neither a blank nor one of R's operators belongs to a
// name, so that this language's own names ("x.mean", "x[g]") stay whole. An
// "@" or a "%" other than R's "%in%" opens this language's decoration of the
// term before it (a label, a fixed value, a start value), which runs to the
// next blank and may hold a sign.
std::vector<r_token> tokens(const std::string& text) {
    std::vector<r_token> list;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        r_token t;
        t.from = i;
        if (c == '@' || (c == '%' && text.compare(i, 4, "%in%") != 0)) {
            int depth = 0;
            while (i < text.size() && !isBlank(text[i]) && text[i] != '|') {
                if (text[i] == '(') ++depth;
                if (text[i] == ')' && --depth < 0) break;
                ++i;
            }
            t.kind = r_token::decoration;
        } else if (c == '%') {
            i += 4;
            t.kind = r_token::op;
        } else if (c == '*' && i + 1 < text.size() && text[i + 1] == '*') {
            i += 2;
            t.kind = r_token::op;
        } else if (c == '(' || c == ')') {
            ++i;
            t.kind = c == '(' ? r_token::open : r_token::close;
        } else if (isOperatorByte(c)) {
            ++i;
            t.kind = r_token::op;
        } else {
            while (i < text.size() && !isBlank(text[i]) && !isOperatorByte(text[i])) ++i;
            // The exponent of a number ("1e-3") holds a sign.
            while (i + 1 < text.size() && (text[i] == '+' || text[i] == '-') &&
                   (text[i - 1] == 'e' || text[i - 1] == 'E') && isNumber(text.substr(t.from, i - t.from - 1)) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
                ++i;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            }
            t.kind = isNumber(text.substr(t.from, i - t.from)) ? r_token::number : r_token::name;
        }
        t.to = i;
        t.text = text.substr(t.from, i - t.from);
        if (t.text == "**") t.text = "^";
        list.push_back(t);
    }
    r_token last;
    last.from = last.to = text.size();
    list.push_back(last);
    return list;
}

// The index of the ")" that closes the "(" at tokens[open].
std::size_t closing(const std::vector<r_token>& list, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < list.size(); ++i) {
        if (list[i].kind == r_token::open) ++depth;
        if (list[i].kind == r_token::close && --depth == 0) return i;
    }
    return list.size() - 1;
}

// R's functions of one value that this language computes alike.
bool sameFunction(const std::string& name) {
    for (const char* f : {"exp", "log", "sqrt", "abs", "sin", "cos", "tan", "asin", "acos", "atan", "log1p", "expm1"})
        if (name == f) return true;
    return false;
}

// A name followed by "(" is a call of R's when nothing separates the two, or
// when it is a function that R's formulas call (R allows a blank before the
// parenthesis). Otherwise the blank separates two terms, as it does here:
// "x (x+z)^2" is the term x beside the term (x+z)^2.
bool callOf(const std::string& name, std::size_t nameEnd, std::size_t open) {
    if (nameEnd == open) return true;
    if (name == "I" || name == "offset" || name == "factor" || sameFunction(name)) return true;
    for (const char* f : {"poly", "ns", "bs", "scale", "log2", "log10", "cbind"})
        if (name == f) return true;
    return false;
}

// R's constants, which would be read here as names of variables.
bool rConstant(const std::string& name) {
    for (const char* c : {"pi", "T", "F", "TRUE", "FALSE", "Inf", "NaN", "NA"})
        if (name == c) return true;
    return false;
}

// R's arithmetic on tokens [from, to) in this language's expression form, or
// the empty text where it has none. Both languages give "^" the highest
// precedence and read it from the right, and a leading minus as the negative
// of what follows, so the text carries over without its blanks; an I()
// inside is a parenthesis.
std::string arithmetic(const std::vector<r_token>& list, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        const r_token& t = list[i];
        const bool call = t.kind == r_token::name && i + 1 < to && list[i + 1].kind == r_token::open;
        if (call) {
            const std::size_t close = closing(list, i + 1);
            for (std::size_t k = i + 2; k < close; ++k)
                if (list[k].kind == r_token::op && list[k].text == ",") return "";
            if (t.text == "I") continue;  // its "(" follows as a parenthesis
            if (!sameFunction(t.text)) return "";
        } else if (t.kind == r_token::name) {
            if (t.text == "." || rConstant(t.text)) return "";
        } else if (t.kind == r_token::op) {
            if (t.text != "+" && t.text != "-" && t.text != "*" && t.text != "/" && t.text != "^") return "";
        } else if (t.kind != r_token::number && t.kind != r_token::open && t.kind != r_token::close) {
            return "";
        }
        text += t.text;
    }
    return text;
}

// Whether an expression holds a "+" or "-" outside parentheses, which a
// product must wrap.
bool hasOuterSum(const std::string& text) {
    int depth = 0;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (depth == 0 && (c == '+' || c == '-')) return true;
    }
    return false;
}

// ---- R's terms of one side of a formula.

// One factor of R's terms: a variable, a function of variables or the
// arithmetic of I(), in this language's form; an offset, whose coefficient
// is fixed at 1; a term of this language written with its decoration; or the
// variable of R's factor(), a nominal predictor here.
struct r_factor {
    std::string text;
    bool offset = false;
    bool decorated = false;
    bool nominal = false;
    bool operator==(const r_factor& o) const {
        return text == o.text && offset == o.offset && decorated == o.decorated && nominal == o.nominal;
    }
};

// A set of R's terms, each the factors it multiplies (indices into the
// side's factors, in the order the factors first appear, as R orders them),
// and what was said of the intercept: +1 written, -1 dropped, 0 nothing.
struct term_set {
    std::vector<std::vector<std::size_t>> terms;
    int intercept = 0;
    bool groups = false;  // holds a parenthesised random-effect group
    std::size_t from = 0;
    std::size_t to = 0;
};

// An R term, or piece of text, that has no form here.
struct unwritable_term {
    std::string text;
};

class side_reader {
public:
    side_reader(const std::string& text, bool groupsAllowed)
        : source(text), list(tokens(text)), groupsAllowed(groupsAllowed) {}

    term_set read() {
        term_set all = sum();
        if (list[at].kind != r_token::end) fail(list[at].from, list[at].to);
        return all;
    }

    std::vector<r_factor> factors;
    std::vector<std::string> groups;  // as written
    std::vector<std::string> nominal; // the variables of R's factor()
    std::string product;              // the first "*" as written
    std::string computed;             // the first "^" or "/" as written

private:
    static constexpr std::size_t mostTerms = 4096;
    static constexpr int deepest = 64;  // parentheses or signs within each other

    const std::string source;
    const std::vector<r_token> list;
    const bool groupsAllowed;
    std::size_t at = 0;
    int nesting = 0;

    [[noreturn]] void fail(std::size_t from, std::size_t to) const {
        throw unwritable_term{boost::algorithm::trim_copy(source.substr(from, to - from))};
    }
    [[noreturn]] void fail(const term_set& a) const { fail(a.from, a.to); }

    bool isOp(const char* text) const { return list[at].kind == r_token::op && list[at].text == text; }

    // A group is only added to the terms: with another operator the term
    // runs from the group to the next "+" or "-" outside parentheses.
    void refuseGroupOperand(const term_set& left) const {
        if (!left.groups || list[at].kind != r_token::op || isOp("+") || isOp("-") || isOp("|")) return;
        std::size_t i = at;
        for (int depth = 0; list[i].kind != r_token::end; ++i) {
            if (list[i].kind == r_token::open) ++depth;
            if (list[i].kind == r_token::close && --depth < 0) break;
            if (depth == 0 && list[i].kind == r_token::op && (list[i].text == "+" || list[i].text == "-")) break;
        }
        fail(left.from, list[i - 1].to);
    }
    bool startsOperand() const {
        const auto k = list[at].kind;
        return k == r_token::name || k == r_token::number || k == r_token::open;
    }
    std::string text(const term_set& a) const { return boost::algorithm::trim_copy(source.substr(a.from, a.to - a.from)); }

    static void addTerm(term_set& to, std::vector<std::size_t> term) {
        std::sort(term.begin(), term.end());
        term.erase(std::unique(term.begin(), term.end()), term.end());
        if (std::find(to.terms.begin(), to.terms.end(), term) == to.terms.end()) to.terms.push_back(term);
    }
    term_set spanning(const term_set& a, const term_set& b) const {
        term_set r;
        r.from = a.from;
        r.to = b.to;
        r.groups = a.groups || b.groups;
        return r;
    }
    term_set plus(const term_set& a, const term_set& b) const {
        term_set r = spanning(a, b);
        r.terms = a.terms;
        for (const auto& t : b.terms) addTerm(r, t);
        r.intercept = b.intercept != 0 ? b.intercept : a.intercept;
        return r;
    }
    // R's a:b: the product of every term of a with every term of b. A
    // product of more terms than any model holds ((a+b+...)^20 has a
    // million) is not written out.
    term_set interaction(const term_set& a, const term_set& b) const {
        term_set r = spanning(a, b);
        if (a.groups || b.groups || a.intercept != 0 || b.intercept != 0) fail(r);
        if (a.terms.size() * b.terms.size() > mostTerms) fail(r);
        for (const auto& ta : a.terms)
            for (const auto& tb : b.terms) {
                std::vector<std::size_t> t = ta;
                t.insert(t.end(), tb.begin(), tb.end());
                addTerm(r, t);
            }
        for (const auto& t : r.terms)
            if (t.size() > 1)
                for (const std::size_t f : t)
                    if (factors[f].offset || factors[f].decorated || factors[f].nominal) fail(r);
        return r;
    }
    // All the factors of a set's terms, as one term.
    static term_set allFactors(const term_set& a) {
        term_set r = a;
        r.terms.clear();
        std::vector<std::size_t> every;
        for (const auto& t : a.terms) every.insert(every.end(), t.begin(), t.end());
        if (!every.empty()) addTerm(r, every);
        return r;
    }

    term_set sum() {
        term_set left = productLevel();
        while (true) {
            if (isOp("+") || isOp("-")) {
                const bool minus = isOp("-");
                const r_token sign = list[at++];
                if (list[at].kind == r_token::end) fail(sign.from, sign.to);
                term_set right = productLevel();
                if (!minus) {
                    left = plus(left, right);
                    continue;
                }
                term_set r = spanning(left, right);
                if (right.groups) fail(r);
                r.terms = left.terms;
                for (const auto& t : right.terms)
                    r.terms.erase(std::remove(r.terms.begin(), r.terms.end(), t), r.terms.end());
                r.intercept = right.intercept == 1 ? -1 : right.intercept == -1 ? 1 : left.intercept;
                left = r;
            } else if (startsOperand()) {
                // Terms side by side, as this language writes them.
                left = plus(left, productLevel());
            } else {
                return left;
            }
        }
    }

    term_set productLevel() {
        term_set left = inLevel();
        refuseGroupOperand(left);
        while (isOp("*") || isOp("/")) {
            const bool nest = isOp("/");
            ++at;
            const term_set right = inLevel();
            const term_set whole = spanning(left, right);
            if (nest) {
                // R's a/b: a, and b within every factor of a.
                if (computed.empty()) computed = text(whole);
                left = plus(left, interaction(allFactors(left), right));
            } else {
                if (product.empty()) product = text(whole);
                left = plus(plus(left, right), interaction(left, right));
            }
            left.from = whole.from;
            left.to = whole.to;
        }
        return left;
    }

    term_set inLevel() {
        term_set left = colonLevel();
        refuseGroupOperand(left);
        while (isOp("%in%")) {
            ++at;
            const term_set right = colonLevel();
            const term_set whole = spanning(left, right);
            left = interaction(left, allFactors(right));
            left.from = whole.from;
            left.to = whole.to;
        }
        return left;
    }

    term_set colonLevel() {
        term_set left = unaryLevel();
        refuseGroupOperand(left);
        while (isOp(":")) {
            ++at;
            left = interaction(left, unaryLevel());
        }
        return left;
    }

    term_set unaryLevel() {
        if (isOp("+") || isOp("-")) {
            const bool minus = isOp("-");
            const r_token sign = list[at++];
            if (list[at].kind == r_token::end || nesting == deepest) fail(sign.from, sign.to);
            ++nesting;
            term_set operand = unaryLevel();
            --nesting;
            operand.from = sign.from;
            if (!minus) return operand;
            if (operand.groups) fail(operand);
            term_set r = operand;
            r.terms.clear();
            r.intercept = operand.intercept == 1 ? -1 : operand.intercept == -1 ? 1 : 0;
            return r;
        }
        return powerLevel();
    }

    // R's a^n: every product of up to n of the terms of a.
    term_set powerLevel() {
        term_set base = primary();
        refuseGroupOperand(base);
        if (!isOp("^")) return base;
        ++at;
        const r_token exponent = list[at];
        term_set whole = base;
        whole.to = exponent.to;
        if (computed.empty()) computed = text(whole);
        if (exponent.kind != r_token::number) fail(base.from, exponent.to);
        ++at;
        const double n = std::strtod(exponent.text.c_str(), nullptr);
        if (n < 1 || n != std::floor(n) || n > 64) fail(whole);
        term_set power = base;
        try {
            for (int i = 1; i < static_cast<int>(n); ++i) power = plus(power, interaction(power, base));
        } catch (const unwritable_term&) {
            fail(whole);
        }
        power.from = whole.from;
        power.to = whole.to;
        return power;
    }

    term_set factorTerm(const r_factor& factor, std::size_t from, std::size_t to) {
        term_set r;
        r.from = from;
        r.to = to;
        auto found = std::find(factors.begin(), factors.end(), factor);
        if (found == factors.end()) found = factors.insert(factors.end(), factor);
        r.terms.push_back({static_cast<std::size_t>(found - factors.begin())});
        return r;
    }

    // A term of this language written with its decoration, as it stands.
    bool decorated(std::size_t from, term_set& out) {
        if (list[at].kind != r_token::decoration) return false;
        const std::size_t to = list[at++].to;
        out = factorTerm({withoutBlanks(source.substr(from, to - from)), false, true}, from, to);
        return true;
    }

    term_set primary() {
        const r_token t = list[at];
        term_set r;
        if (t.kind == r_token::open) {
            const std::size_t close = closing(list, at);
            if (list[close].kind != r_token::close) fail(t.from, source.size());
            bool bar = false;
            for (std::size_t i = at + 1; i < close; ++i)
                if (list[i].kind == r_token::op && list[i].text == "|") bar = true;
            if (bar) {
                const std::size_t to = list[close].to;
                at = close + 1;
                if (!groupsAllowed || list[at].kind == r_token::decoration) fail(t.from, to);
                groups.push_back(source.substr(t.from, to - t.from));
                r.from = t.from;
                r.to = to;
                r.groups = true;
                return r;
            }
            if (close == at + 1 || nesting == deepest) fail(t.from, list[close].to);
            ++at;
            ++nesting;
            r = sum();
            --nesting;
            if (at != close) fail(list[at].from, list[at].to);
            ++at;
            r.from = t.from;
            r.to = list[close].to;
            decorated(t.from, r);
            return r;
        }
        if (t.kind == r_token::number) {
            ++at;
            if (decorated(t.from, r)) return r;
            if (t.text != "1" && t.text != "0") fail(t.from, t.to);
            r.intercept = t.text == "1" ? 1 : -1;
            r.from = t.from;
            r.to = t.to;
            return r;
        }
        if (t.kind != r_token::name) fail(t.from, t.to);
        if (list[at + 1].kind == r_token::open && callOf(t.text, t.to, list[at + 1].from)) {
            // A function of variables: R's I() holds arithmetic, offset() a
            // term whose coefficient is 1.
            const std::size_t close = closing(list, at + 1);
            const std::size_t to = list[close].to;
            const std::size_t first = at;
            at = close + 1;
            if (decorated(t.from, r)) return r;
            // R's factor() of a variable among the predictors is that
            // variable, named in the NOMINAL command.
            if (t.text == "factor" && groupsAllowed && close == first + 3 && list[first + 2].kind == r_token::name &&
                list[first + 2].text != "." && !rConstant(list[first + 2].text)) {
                addOnce(nominal, list[first + 2].text);
                return factorTerm({list[first + 2].text, false, false, true}, t.from, to);
            }
            const bool inner = t.text == "I" || t.text == "offset";
            const std::string form = arithmetic(list, inner ? first + 2 : first, inner ? close : close + 1);
            if (form.empty() || (t.text != "I" && t.text != "offset" && !sameFunction(t.text)))
                fail(t.from, to);
            return factorTerm({form, t.text == "offset", false}, t.from, to);
        }
        ++at;
        if (decorated(t.from, r)) return r;
        if (t.text == ".") fail(t.from, t.to);
        return factorTerm({t.text, false, false}, t.from, t.to);
    }
};

// One side of R's formula read into the intercept and the terms of this
// language, R's terms of lower order first: R's a*b*c stands for every
// product of its factors, the main effects first, and a:b for the product
// alone, which "*" writes here.
struct side_terms {
    bool interceptDropped = false;
    std::vector<std::string> terms;
    std::vector<std::string> groups;  // the parenthesised groups, as written
};

// A term of R in this language's form. A product writes its plain factors
// first, so that on the random side no product opens with a parenthesis,
// which there would close the whole expression.
std::string termText(const std::vector<std::size_t>& term, const std::vector<r_factor>& factors) {
    if (term.size() == 1) {
        const r_factor& f = factors[term.front()];
        if (!f.offset) return f.text;
        return (hasOuterSum(f.text) ? "(" + f.text + ")" : f.text) + "@1";
    }
    std::vector<std::string> plain;
    std::vector<std::string> wrapped;
    for (const std::size_t i : term) {
        const std::string& text = factors[i].text;
        if (hasOuterSum(text))
            wrapped.push_back("(" + text + ")");
        else
            plain.push_back(text);
    }
    plain.insert(plain.end(), wrapped.begin(), wrapped.end());
    return joined(plain, "*");
}

bool readSide(const std::string& side, bool fixedSide, side_terms& out, r_formula& formula) {
    side_reader reader(side, fixedSide);
    term_set all;
    try {
        all = reader.read();
    } catch (const unwritable_term& u) {
        formula.unwritable = u.text;
        return false;
    }
    if (formula.product.empty()) formula.product = reader.product;
    if (formula.computed.empty()) formula.computed = reader.computed;
    for (const std::string& name : reader.nominal) addOnce(formula.factors, name);
    out.interceptDropped = all.intercept == -1;
    out.groups = reader.groups;
    std::stable_sort(all.terms.begin(), all.terms.end(),
                     [](const auto& a, const auto& b) { return a.size() < b.size(); });
    for (const auto& term : all.terms) {
        const std::string text = termText(term, reader.factors);
        const bool offset = term.size() == 1 && reader.factors[term.front()].offset;
        // Random effects have no offset, and a random term that opens with a
        // parenthesis is read as the parenthesis alone.
        if (!fixedSide && (offset || (text.front() == '(' && !wrappedWhole(text)))) {
            formula.unwritable = text;
            return false;
        }
        addOnce(out.terms, text);
    }
    return true;
}

bool readGroup(const std::string& text, r_formula& formula) {
    r_group group;
    group.text = text;
    const std::string inner = text.substr(1, text.size() - 2);
    std::size_t bar = std::string::npos;
    for (std::size_t i = 0, depth = 0; i < inner.size() && bar == std::string::npos; ++i) {
        if (inner[i] == '(') ++depth;
        if (inner[i] == ')') --depth;
        if (inner[i] == '|' && depth == 0) bar = i;
    }
    if (bar == std::string::npos) {
        formula.unwritable = text;
        return false;
    }
    group.uncorrelated = bar + 1 < inner.size() && inner[bar + 1] == '|';
    std::string cluster = inner.substr(bar + (group.uncorrelated ? 2 : 1));
    cluster.erase(std::remove_if(cluster.begin(), cluster.end(), isBlank), cluster.end());

    side_terms effects;
    if (!readSide(inner.substr(0, bar), false, effects, formula)) {
        // A group within the group stands for the whole.
        if (formula.unwritable.find('|') != std::string::npos) formula.unwritable = text;
        return false;
    }
    group.intercept = !effects.interceptDropped;
    group.slopes = effects.terms;

    if (cluster.empty() || cluster.find_first_of("()|+-*@%[]") != std::string::npos) {
        formula.unwritable = text;
        return false;
    }
    std::vector<std::string> names;
    for (const std::string& level : cut(cluster, '/')) {
        const std::vector<std::string> parts = cut(level, ':');
        for (const std::string& name : parts) {
            if (name.empty()) {
                formula.unwritable = text;
                return false;
            }
            names.push_back(name);
        }
        group.levels.push_back(names);
    }
    formula.groups.push_back(group);
    return true;
}

// The outcome in this language's form: a name, this language's own
// wrappers (var, logit, probit, yjt) as written, or R's arithmetic of one
// variable; the empty text where it has none.
std::string outcomeForm(const std::string& outcome) {
    const std::vector<r_token> list = tokens(outcome);
    const std::size_t n = list.size() - 1;  // the last token marks the end
    if (n == 1 && list[0].kind == r_token::name && list[0].text != ".") return outcome;
    if (n >= 3 && list[0].kind == r_token::name && list[1].kind == r_token::open && closing(list, 1) == n - 1)
        for (const char* own : {"var", "logit", "probit", "yjt"})
            if (boost::algorithm::iequals(list[0].text, own)) return outcome;
    return arithmetic(list, 0, n);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The pieces of a text cut at the commas outside parentheses.
std::vector<std::string> outerPieces(const std::string& text) {
    std::vector<std::string> pieces(1);
    int depth = 0;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// R's arguments after the formula: the data are those of the DATA command,
// and the family binomial (with its logit link, or the probit one) is a
// binary outcome here; any other argument has no form here.
bool readArguments(const std::string& text, r_formula& formula) {
    for (const std::string& piece : outerPieces(text)) {
        const std::string argument = boost::algorithm::trim_copy(piece);
        const std::size_t equals = argument.find('=');
        const std::string name =
            equals == std::string::npos ? std::string() : boost::algorithm::trim_copy(argument.substr(0, equals));
        formula.argument = argument.empty() ? "," : argument;
        if (name == "data") continue;
        if (name != "family") return false;
        std::string value = withoutBlanks(argument.substr(equals + 1));
        value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '"' || c == '\''; }),
                    value.end());
        const std::size_t open = value.find('(');
        const std::string family = value.substr(0, open);
        std::string inner;
        if (open != std::string::npos) {
            if (value.back() != ')') return false;
            inner = value.substr(open + 1, value.size() - open - 2);
            if (boost::algorithm::starts_with(inner, "link=")) inner.erase(0, 5);
        }
        if (family == "binomial" && (inner.empty() || inner == "logit" || inner == "probit")) {
            formula.family = family;
            formula.link = inner.empty() ? "logit" : inner;
        } else if (family == "gaussian" && (inner.empty() || inner == "identity")) {
            formula.family = family;
        } else {
            return false;
        }
    }
    formula.argument.clear();
    return true;
}

}  // namespace

std::string nameList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

r_formula readRFormula(const std::string& regression) {
    r_formula result;
    const std::size_t tilde = regression.find('~');
    if (tilde == std::string::npos) return result;
    const std::string right = regression.substr(tilde + 1);
    // An unbalanced text is left to the grammar's own message.
    if (!balanced(right)) return result;

    // R's signs: a "+" standing alone or at the end of a word ("x+ w"), where
    // no expression can have it ("+w" reads as an expression and is left to
    // the grammar), or a parenthesised group with a "|" in it.
    bool plus = false;
    bool groups = false;
    bool sign = false;
    for (const std::string& word : outerWords(right)) {
        // A sign that ends a term's value or start ("x@1e+", "x%0.5-") belongs
        // to the text after the mark, which the term reads as its number.
        const bool decorated = endsInDecoration(word);
        if (word.back() == '+' && !decorated) plus = true;
        // R's "x - 1", "x -1" and "x*z - x".
        if ((word.back() == '-' && !decorated) || word == "-1") sign = true;
        int depth = 0;
        for (const char c : word) {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (c == '|' && depth > 0) groups = true;
        }
    }
    // R's other signs: "%in%", a ":" between two names, R's I(), offset()
    // and factor(), and arguments after a comma outside parentheses.
    const std::vector<r_token> list = tokens(right);
    std::size_t comma = std::string::npos;
    std::vector<std::string> calls;
    for (std::size_t i = 0, depth = 0; list[i].kind != r_token::end; ++i) {
        const r_token& t = list[i];
        if (t.kind == r_token::open) ++depth;
        if (t.kind == r_token::close) --depth;
        if (t.kind == r_token::op && t.text == "%in%") sign = true;
        if (t.kind == r_token::op && t.text == ":" && i > 0 && list[i - 1].kind == r_token::name &&
            list[i + 1].kind == r_token::name) {
            sign = true;
            addOnce(result.colonNames, list[i - 1].text);
            addOnce(result.colonNames, list[i + 1].text);
        }
        if (t.kind == r_token::name && list[i + 1].kind == r_token::open &&
            (t.text == "I" || t.text == "offset" || t.text == "factor"))
            addOnce(calls, t.text);
        if (t.kind == r_token::op && t.text == "," && depth == 0 && comma == std::string::npos) {
            sign = true;
            comma = t.from;
        }
    }
    if (!plus && !groups && !sign && calls.empty()) return result;
    result.recognised = true;
    result.rarerSigns = !plus && !groups;
    if (!plus && !groups && !sign) result.calls = calls;
    result.outcome = boost::algorithm::trim_copy(regression.substr(0, tilde));
    if (comma != std::string::npos && !readArguments(right.substr(comma + 1), result)) return result;
    const std::string formula = right.substr(0, comma);

    // A "|" outside parentheses opens this language's random part.
    std::size_t bar = std::string::npos;
    for (std::size_t i = 0, depth = 0; i < formula.size() && bar == std::string::npos; ++i) {
        if (formula[i] == '(') ++depth;
        if (formula[i] == ')') --depth;
        if (formula[i] == '|' && depth == 0) bar = i;
    }
    side_terms fixed;
    if (!readSide(formula.substr(0, bar), true, fixed, result)) return result;
    if (fixed.interceptDropped) result.fixed.push_back("0");
    for (const std::string& t : fixed.terms) result.fixed.push_back(t);
    if (result.fixed.empty()) result.fixed.push_back("1");
    for (const std::string& g : fixed.groups)
        if (!readGroup(g, result)) return result;

    if (bar != std::string::npos) {
        side_terms random;
        if (!readSide(formula.substr(bar + 1), false, random, result)) return result;
        if (random.interceptDropped) result.random.push_back("0");
        for (const std::string& t : random.terms) result.random.push_back(t);
        if (result.random.empty()) result.random.push_back("1");
    }
    return result;
}

r_rewrite rewriteRFormula(const r_formula& formula, const std::function<bool(const std::string&)>& isVariable,
                          const std::function<bool(const std::string&, const std::string&)>& within) {
    r_rewrite answer;
    if (formula.outcome.empty()) {
        answer.reason = "The formula names no outcome before \"~\".";
        return answer;
    }
    std::string outcome = outcomeForm(formula.outcome);
    if (outcome.empty()) {
        answer.reason = "R's outcome " + quoted(formula.outcome) + " has no form here.";
        return answer;
    }
    if (!formula.unwritable.empty()) {
        answer.reason = "R's term " + quoted(formula.unwritable) + " has no form here.";
        return answer;
    }
    if (!formula.argument.empty()) {
        answer.reason = "R's argument " + quoted(formula.argument) + " has no form here.";
        return answer;
    }
    // A binomial outcome is an ordinal variable of two categories here, its
    // logistic model written with logit().
    if (formula.family == "binomial") {
        const std::vector<r_token> list = tokens(outcome);
        if (list.size() != 2 || list[0].kind != r_token::name) {
            answer.reason = "R's binomial outcome " + quoted(formula.outcome) +
                            " has no form here: a binary outcome here is a\nvariable of the data.";
            return answer;
        }
        answer.ordinal.push_back(outcome);
        if (formula.link == "logit") outcome = "logit(" + outcome + ")";
    }
    answer.nominal = formula.factors;
    if (boost::algorithm::istarts_with(outcome, "var(") && (!formula.groups.empty() || !formula.random.empty())) {
        answer.reason = quoted(outcome) +
                        " is a variance model here, whose random effects are not written\n"
                        "after its predictors but with the LATENT command.";
        return answer;
    }
    std::string model = outcome + " ~ " + joined(formula.fixed, " ");
    if (formula.groups.empty()) {
        if (!formula.random.empty()) model += " | " + joined(formula.random, " ");
        answer.model = model;
        return answer;
    }
    if (!formula.random.empty()) {
        answer.reason = "The random effects are given both after a \"|\" outside parentheses and\n"
                        "in parenthesised groups.";
        return answer;
    }

    // Each level of each group gets the identifier variable whose clusters
    // are the combinations it names: the one of its names that lies within
    // the clusters of all the others.
    struct level_effects {
        std::string identifier;
        std::vector<const r_group*> groups;
    };
    std::vector<level_effects> levels;
    for (const r_group& group : formula.groups)
        for (const std::vector<std::string>& names : group.levels) {
            for (const std::string& name : names)
                if (!isVariable(name)) {
                    answer.reason = quoted(name) + " in " + quoted(group.text) +
                                    " is not a variable of the data: the clusters of\n"
                                    "random effects are those of an identifier variable.";
                    return answer;
                }
            std::string identifier;
            for (const std::string& name : names) {
                bool inside = true;
                for (const std::string& other : names)
                    if (!boost::algorithm::iequals(other, name) && !within(name, other)) inside = false;
                if (inside) {
                    identifier = name;
                    break;
                }
            }
            if (identifier.empty()) {
                answer.reason = "The clusters of " + quoted(joined(names, ":")) + " in " + quoted(group.text) +
                                ", each combination of " + nameList(names) + ",\nhave no identifier here: " +
                                (names.size() == 2 ? "the values of " + names[1] + " repeat across the clusters of " +
                                                         names[0] + "."
                                                   : "no one of them lies within the clusters of the others.");
                return answer;
            }
            auto found = std::find_if(levels.begin(), levels.end(), [&](const level_effects& l) {
                return boost::algorithm::iequals(l.identifier, identifier);
            });
            if (found == levels.end()) {
                levels.push_back({identifier, {}});
                found = levels.end() - 1;
            }
            found->groups.push_back(&group);
        }

    // Here the random effects of one cluster level are correlated.
    for (const level_effects& level : levels) {
        const r_group& first = *level.groups.front();
        if (level.groups.size() > 1) {
            answer.reason = quoted(first.text) + " and " + quoted(level.groups[1]->text) + " give the clusters of " +
                            level.identifier +
                            "\nuncorrelated random effects; here the random effects of one cluster level\n"
                            "are correlated, and uncorrelated ones cannot be written.";
            return answer;
        }
        if (first.uncorrelated && (first.intercept ? 1 : 0) + first.slopes.size() > 1) {
            answer.reason = quoted(first.text) +
                            " asks for uncorrelated random effects; here the random effects\n"
                            "of one cluster level are correlated, and uncorrelated ones cannot be written.";
            return answer;
        }
    }

    // The identifiers must nest; the CLUSTERID list names them lowest level
    // first.
    for (std::size_t i = 0; i < levels.size(); ++i)
        for (std::size_t j = i + 1; j < levels.size(); ++j) {
            const std::string& a = levels[i].identifier;
            const std::string& b = levels[j].identifier;
            if (!within(a, b) && !within(b, a)) {
                answer.reason = "The clusters of " + a + " and " + b +
                                " are crossed (neither lies within the other);\n"
                                "crossed random effects are not available here.";
                return answer;
            }
        }
    std::stable_sort(levels.begin(), levels.end(), [&](const level_effects& a, const level_effects& b) {
        return within(a.identifier, b.identifier) && !within(b.identifier, a.identifier);
    });
    // The observations and two cluster levels above them are the most a
    // model here has.
    if (levels.size() > 2) {
        std::vector<std::string> names;
        for (const level_effects& level : levels) names.push_back(level.identifier);
        answer.reason = "The random effects vary over the clusters of " + nameList(names) + ",\n" +
                        std::to_string(levels.size() + 1) +
                        " levels with the observations; here a model has at most three levels.";
        return answer;
    }

    // A random intercept at some levels only is named with each of their
    // identifiers in brackets.
    std::size_t intercepts = 0;
    for (const level_effects& level : levels) intercepts += level.groups.front()->intercept ? 1 : 0;
    std::vector<std::string> random;
    if (intercepts == 0) random.push_back("0");
    if (intercepts != 0 && intercepts != levels.size())
        for (const level_effects& level : levels)
            if (level.groups.front()->intercept) random.push_back("1[" + level.identifier + "]");

    // A slope at every level is named alone, one at some levels only with
    // each of their identifiers.
    std::vector<std::string> slopes;
    for (const level_effects& level : levels)
        for (const std::string& s : level.groups.front()->slopes) addOnce(slopes, s);
    for (const std::string& s : slopes) {
        std::vector<std::string> at;
        for (const level_effects& level : levels) {
            const auto& own = level.groups.front()->slopes;
            if (std::find(own.begin(), own.end(), s) != own.end()) at.push_back(level.identifier);
        }
        if (at.size() == levels.size()) {
            random.push_back(s);
        } else if (s.find_first_of("+-*/^()") != std::string::npos) {
            answer.reason = "The random effect of " + quoted(s) + " varies over the clusters of " + nameList(at) +
                            " only;\nhere the random effects of a computed term cannot be limited to\n"
                            "some cluster levels.";
            return answer;
        } else {
            for (const std::string& id : at) random.push_back(s + "[" + id + "]");
        }
    }
    if (random.empty()) random.push_back("1");
    if (random.size() > 1 || random.front() != "0") model += " | " + joined(random, " ");
    answer.model = model;
    for (const level_effects& level : levels) answer.clusters.push_back(level.identifier);
    return answer;
}

}  // namespace telvo::model
