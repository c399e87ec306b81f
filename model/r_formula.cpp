#include "model/r_formula.hpp"

#include <algorithm>
#include <cstddef>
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

bool balanced(const std::string& text) {
    int depth = 0;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')' && --depth < 0) return false;
    }
    return depth == 0;
}

// Whether a word is one parenthesised group whose own text holds a "|".
bool isGroup(const std::string& word) {
    if (word.size() < 2 || word.front() != '(' || word.back() != ')') return false;
    int depth = 0;
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        if (word[i] == '(') ++depth;
        if (word[i] == ')') --depth;
        if (depth == 0) return false;  // the first parenthesis closes before the end
    }
    return word.find('|') != std::string::npos;
}

// The terms of R's side of a formula: cut at blanks, "+" and "-" outside
// parentheses. A term after "-" is marked as removed. The text after an "@"
// or "%" is a decoration of this language, whose value may hold a sign.
std::vector<std::pair<bool, std::string>> rTerms(const std::string& side, bool& danglingMinus) {
    std::vector<std::pair<bool, std::string>> terms;
    std::string term;
    bool removed = false;
    bool decorated = false;
    int depth = 0;
    auto flush = [&] {
        if (!term.empty()) {
            terms.emplace_back(removed, term);
            removed = false;
        }
        term.clear();
        decorated = false;
    };
    for (const char c : side) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (depth == 0 && (isBlank(c) || (!decorated && c == '+'))) {
            flush();
            continue;
        }
        if (depth == 0 && !decorated && c == '-') {
            flush();
            removed = true;
            continue;
        }
        if (depth == 0 && (c == '@' || c == '%')) decorated = true;
        term += c;
    }
    flush();
    danglingMinus = removed;
    return terms;
}

void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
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

// One side of R's formula read into the intercept and the terms of this
// language. R's a*b*c stands for every product of its factors, the main
// effects first, and a:b for the product alone, which "*" writes here.
struct side_terms {
    bool interceptDropped = false;
    std::vector<std::string> terms;
    std::vector<std::string> groups;  // the parenthesised groups, as written
};

bool readSide(const std::string& side, bool groupsAllowed, side_terms& out, r_formula& formula) {
    bool danglingMinus = false;
    const auto terms = rTerms(side, danglingMinus);
    if (danglingMinus) {
        formula.unwritable = "-";
        return false;
    }
    for (const auto& [removed, term] : terms) {
        if (removed) {
            // R's "- 1" drops the intercept; a removed variable has no form here.
            if (term != "1") {
                formula.unwritable = "- " + term;
                return false;
            }
            out.interceptDropped = true;
            continue;
        }
        if (term == "0") {
            out.interceptDropped = true;
            continue;
        }
        if (term == "1") continue;
        if (isGroup(term) && groupsAllowed) {
            out.groups.push_back(term);
            continue;
        }
        if (term.find('|') != std::string::npos || term.find("()") != std::string::npos) {
            formula.unwritable = term;
            return false;
        }
        // A term of this language (a function, a label, a cluster mean) is
        // taken as it stands.
        if (term.find_first_of("()@%[]$") != std::string::npos) {
            addOnce(out.terms, term);
            continue;
        }
        std::vector<std::vector<std::string>> factors;
        for (const std::string& factor : cut(term, '*')) {
            factors.push_back(cut(factor, ':'));
            for (const std::string& name : factors.back())
                if (name.empty()) {
                    formula.unwritable = term;
                    return false;
                }
        }
        if (factors.size() > 1 && formula.product.empty()) formula.product = term;
        // Every non-empty set of factors, the smaller sets first, each
        // written as the product of its variables.
        const std::size_t k = factors.size();
        std::vector<std::pair<std::size_t, std::vector<std::string>>> products;
        for (std::size_t mask = 1; mask < (std::size_t{1} << k); ++mask) {
            std::vector<std::string> names;
            std::size_t size = 0;
            for (std::size_t f = 0; f < k; ++f)
                if (mask & (std::size_t{1} << f)) {
                    ++size;
                    for (const std::string& name : factors[f]) addOnce(names, name);
                }
            products.emplace_back(size, names);
        }
        std::stable_sort(products.begin(), products.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& p : products) addOnce(out.terms, joined(p.second, "*"));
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
        formula.unwritable = text;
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

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string nameList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

}  // namespace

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
    for (const std::string& word : outerWords(right)) {
        if (word.back() == '+') plus = true;
        int depth = 0;
        for (const char c : word) {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (c == '|' && depth > 0) groups = true;
        }
    }
    if (!plus && !groups) return result;
    result.recognised = true;
    result.outcome = boost::algorithm::trim_copy(regression.substr(0, tilde));

    // A "|" outside parentheses opens this language's random part.
    std::size_t bar = std::string::npos;
    for (std::size_t i = 0, depth = 0; i < right.size() && bar == std::string::npos; ++i) {
        if (right[i] == '(') ++depth;
        if (right[i] == ')') --depth;
        if (right[i] == '|' && depth == 0) bar = i;
    }
    side_terms fixed;
    if (!readSide(right.substr(0, bar), true, fixed, result)) return result;
    if (fixed.interceptDropped) result.fixed.push_back("0");
    for (const std::string& t : fixed.terms) result.fixed.push_back(t);
    if (result.fixed.empty()) result.fixed.push_back("1");
    for (const std::string& g : fixed.groups)
        if (!readGroup(g, result)) return result;

    if (bar != std::string::npos) {
        side_terms random;
        if (!readSide(right.substr(bar + 1), false, random, result)) return result;
        if (random.interceptDropped) result.random.push_back("0");
        for (const std::string& t : random.terms) result.random.push_back(t);
        if (result.random.empty()) result.random.push_back("1");
    }
    return result;
}

r_rewrite rewriteRFormula(const r_formula& formula, const std::function<bool(const std::string&)>& isVariable,
                          const std::function<bool(const std::string&, const std::string&)>& within) {
    r_rewrite answer;
    if (!formula.unwritable.empty()) {
        answer.reason = "R's term " + quoted(formula.unwritable) + " has no form here.";
        return answer;
    }
    std::string model = formula.outcome + " ~ " + joined(formula.fixed, " ");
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
