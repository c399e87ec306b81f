#include "model/r_formula.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/algorithm/string/trim.hpp>

namespace telvo::model {

namespace {

std::vector<std::string> blankWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t pos = text.find_first_not_of(" \t");
    while (pos != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t", pos);
        words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : text.find_first_not_of(" \t", end);
    }
    return words;
}

// The words of a side with the "+" that join R's terms taken out: a "+"
// standing alone, or at the end of a word ("x+ w"), where no expression can
// have it. ("+w" reads as an expression and is left to the grammar.) Sets plus
// when one was met.
std::vector<std::string> withoutPlus(const std::string& side, bool& plus) {
    std::vector<std::string> kept;
    for (std::string word : blankWords(side)) {
        if (word.back() == '+') {
            plus = true;
            word.pop_back();
        }
        if (!word.empty()) kept.push_back(word);
    }
    return kept;
}

void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

}  // namespace

r_formula readRFormula(const std::string& regression) {
    r_formula result;
    const std::size_t tilde = regression.find('~');
    if (tilde == std::string::npos) return result;
    const std::string right = regression.substr(tilde + 1);

    // The right side without its random-effect groups, which are kept apart:
    // the terms before each group's "|" (or "||") and the variable after it.
    std::string flat;
    std::vector<std::string> terms;  // the parenthesised terms without "|"
    std::vector<std::string> groupTerms;
    bool groups = false;
    for (std::size_t i = 0; i < right.size(); ++i) {
        if (right[i] != '(') {
            flat += right[i];
            continue;
        }
        std::size_t close = i;
        for (int depth = 0; close < right.size(); ++close) {
            if (right[close] == '(') ++depth;
            if (right[close] == ')' && --depth == 0) break;
        }
        // An unbalanced text is left to the grammar's own message.
        if (close == right.size()) return result;
        const std::string inner = right.substr(i + 1, close - i - 1);
        const std::size_t bar = inner.find('|');
        if (bar == std::string::npos) {
            // A parenthesised term stays whole: a mark stands for it until the
            // words are cut, so that its blanks and "+" cut nothing.
            flat += '\x01' + std::to_string(terms.size()) + '\x02';
            terms.push_back(right.substr(i, close - i + 1));
        } else {
            groups = true;
            // R's "- 1" (or "-1", "0") drops the random intercept, which
            // "0" does here; its "1" is the random intercept that "|" gives.
            std::string effects = inner.substr(0, bar);
            std::replace(effects.begin(), effects.end(), '+', ' ');
            const std::vector<std::string> words = blankWords(effects);
            for (std::size_t w = 0; w < words.size(); ++w) {
                if (words[w] == "-" && w + 1 < words.size() && words[w + 1] == "1") {
                    addOnce(groupTerms, "0");
                    ++w;
                } else if (words[w] == "-1") {
                    addOnce(groupTerms, "0");
                } else if (words[w] != "1") {
                    addOnce(groupTerms, words[w]);
                }
            }
            const std::size_t after = inner.find_first_not_of('|', bar);
            const std::string cluster =
                after == std::string::npos ? std::string() : boost::algorithm::trim_copy(inner.substr(after));
            if (!cluster.empty()) addOnce(result.clusters, cluster);
            flat += ' ';
        }
        i = close;
    }

    bool plus = false;
    const std::size_t bar = flat.find('|');
    std::vector<std::string> fixed = withoutPlus(flat.substr(0, bar), plus);
    std::vector<std::string> random =
        bar == std::string::npos ? std::vector<std::string>() : withoutPlus(flat.substr(bar + 1), plus);
    if (!plus && !groups) return result;

    // The marks give back their terms.
    for (auto* side : {&fixed, &random})
        for (std::string& word : *side)
            for (std::size_t mark = word.find('\x01'); mark != std::string::npos; mark = word.find('\x01')) {
                const std::size_t end = word.find('\x02', mark);
                const std::size_t k = std::stoul(word.substr(mark + 1, end - mark - 1));
                word.replace(mark, end - mark + 1, terms[k]);
            }
    for (const std::string& t : groupTerms) addOnce(random, t);
    if (groups && random.empty()) random.push_back("1");
    result.recognised = true;
    // A model of the intercept alone writes it.
    if (fixed.empty()) fixed.push_back("1");
    result.rewritten = boost::algorithm::trim_copy(regression.substr(0, tilde)) + " ~ " + joinedWords(fixed);
    if (!random.empty()) result.rewritten += " | " + joinedWords(random);
    return result;
}

}  // namespace telvo::model
