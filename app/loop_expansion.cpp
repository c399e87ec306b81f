#include "app/loop_expansion.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "app/error.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"

namespace {

constexpr int max_loop_depth = 100;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && is_space(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && is_space(text[last - 1])) --last;
    return text.substr(first, last - first);
}

enum class int_reading { ok, no_integer, too_large };

// Reads the leading integer of `text` the way std::stoi does: leading white
// space and a sign are allowed and anything after the digits is ignored.
int_reading read_leading_int(const std::string& text, int& value) {
    try {
        value = std::stoi(text);
        return int_reading::ok;
    } catch (const std::invalid_argument&) {
        return int_reading::no_integer;
    } catch (const std::out_of_range&) {
        return int_reading::too_large;
    }
}

// The number of values start, start + step, ... not above end; computed in
// 64 bits because end - start may not fit an int.
std::int64_t range_count(int start, int end, int step) {
    return (static_cast<std::int64_t>(end) - start) / step + 1;
}

void check_range_size(std::int64_t count, const std::string& range) {
    if (count > static_cast<std::int64_t>(loop_expansion_limit))
        throw telvo::error("ERROR: Simple loop range has more than " + std::to_string(loop_expansion_limit) +
                           " values: " + range);
}

// A numeric range start:end:step whose three texts all begin with an integer.
// Returns false, with nothing written, when one of them does not, so that the
// caller reads the range as a range of names instead.
bool numeric_range(const std::string& range, const std::string& startText, const std::string& endText,
                   const std::string& stepText, std::vector<std::string>& values) {
    int bounds[3];
    const std::string* texts[3] = {&startText, &endText, &stepText};
    for (int k = 0; k < 3; ++k) {
        const int_reading r = read_leading_int(*texts[k], bounds[k]);
        if (r == int_reading::no_integer) return false;
        if (r == int_reading::too_large)
            throw telvo::error("ERROR: Numeric range values too large in simple loop: " + range);
    }
    const int start = bounds[0], end = bounds[1], step = bounds[2];
    if (step <= 0) throw telvo::error("ERROR: Simple loop step must be positive: " + range);
    if (end < start) throw telvo::error("ERROR: Simple loop range start > end: " + range);
    const std::int64_t count = range_count(start, end, step);
    check_range_size(count, range);
    values.reserve(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) values.push_back(std::to_string(start + k * step));
    return true;
}

// Splits a name into the text before its trailing run of digits and that run.
void split_trailing_digits(const std::string& name, std::string& prefix, std::string& digits) {
    std::size_t cut = name.size();
    while (cut > 0 && std::isdigit(static_cast<unsigned char>(name[cut - 1]))) --cut;
    prefix = name.substr(0, cut);
    digits = name.substr(cut);
}

// A range of names x1:x10[:step]: both ends share the text before their
// trailing numbers, and the numbers (leading zeros dropped) run from one to
// the other.
std::vector<std::string> variable_range(const std::string& range, const std::string& startText,
                                        const std::string& endText, const std::string& stepText) {
    std::string startPrefix, startDigits, endPrefix, endDigits;
    split_trailing_digits(startText, startPrefix, startDigits);
    split_trailing_digits(endText, endPrefix, endDigits);
    if (startDigits.empty() || endDigits.empty() || startPrefix != endPrefix)
        throw telvo::error("ERROR: Invalid range syntax in simple loop: " + range);

    int start = 0, end = 0, step = 0;
    if (read_leading_int(startDigits, start) != int_reading::ok ||
        read_leading_int(endDigits, end) != int_reading::ok)
        throw telvo::error("ERROR: Range values too large in simple loop: " + range);
    const int_reading stepReading = read_leading_int(stepText, step);
    if (stepReading == int_reading::no_integer)
        throw telvo::error("ERROR: Invalid variable range in simple loop: " + range);
    if (stepReading == int_reading::too_large)
        throw telvo::error("ERROR: Range values too large in simple loop: " + range);
    if (step < 1) throw telvo::error("ERROR: Simple loop step must be positive: " + range);
    if (end < start) throw telvo::error("ERROR: Simple loop range start > end: " + range);

    const std::int64_t count = range_count(start, end, step);
    check_range_size(count, range);
    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) values.push_back(startPrefix + std::to_string(start + k * step));
    return values;
}

// The number of combinations of the iterators, saturated just above the limit
// so that the product cannot overflow.
std::size_t combination_count(const std::vector<IteratorSpec>& iterators) {
    std::size_t count = 1;
    for (const IteratorSpec& it : iterators) {
        count *= it.values.size();
        if (count > loop_expansion_limit) return loop_expansion_limit + 1;
    }
    return count;
}

// Walks the combinations of a loop's iterators in order without storing
// them: an odometer over the value indices whose last iterator moves fastest.
class combination_walk {
public:
    explicit combination_walk(const std::vector<IteratorSpec>& iterators)
        : iterators(iterators), index(iterators.size(), 0) {
        for (const IteratorSpec& it : iterators)
            if (it.values.empty()) done = true;
    }

    // Writes the next combination; false when all have been given. When two
    // iterators share a name the later one's value is the one kept. The map
    // is meant to be reused from call to call: its keys stay the same, so
    // only the values are overwritten.
    bool next(LoopCombination& combination) {
        if (done) return false;
        for (std::size_t k = 0; k < iterators.size(); ++k)
            combination[iterators[k].name] = {iterators[k].values[index[k]], iterators[k].numeric};
        advance();
        return true;
    }

private:
    void advance() {
        for (std::size_t k = iterators.size(); k > 0; --k) {
            if (++index[k - 1] < iterators[k - 1].values.size()) return;
            index[k - 1] = 0;
        }
        // The first iterator passed its last value (or there is no iterator).
        done = true;
    }

    const std::vector<IteratorSpec>& iterators;
    std::vector<std::size_t> index;
    bool done = false;
};

std::string too_many_statements(const std::string& statement) {
    return "ERROR: Simple loop expands into more than " + std::to_string(loop_expansion_limit) +
           " statements.\n       Problem line: " + statement;
}

std::string format_result(double value) {
    double integral = 0.0;
    const double fractional = std::modf(value, &integral);
    char buffer[512];
    if (std::fabs(fractional) < 1e-10) {
        // Adding 0 turns -0 into 0, so that 0*-1 writes as 0.
        std::snprintf(buffer, sizeof buffer, "%.0f", integral + 0.0);
    } else {
        std::snprintf(buffer, sizeof buffer, "%f", value);
    }
    return buffer;
}

// The replacement of a bracket [name tail] of a numeric iterator: the value
// of the arithmetic value + tail, as a whole number when it is one.
std::string bracket_arithmetic(const std::string& name, const std::string& value, const std::string& tail) {
    const std::string label = name + tail;
    double result = 0.0;
    try {
        const std::unique_ptr<telvo::evaluate::node> tree(telvo::evaluate::opt_ast(value + tail));
        result = tree->eval();
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error("ERROR: Failed to parse arithmetic in brackets [" + label + "]\n       " + e.message);
    } catch (const std::exception& e) {
        throw telvo::error("ERROR: Failed to evaluate arithmetic in brackets [" + label + "]\n       " +
                           e.what());
    }
    // A division by zero gives no name to write; refuse it rather than write
    // "inf" or "nan" into the statement.
    if (!std::isfinite(result))
        throw telvo::error("ERROR: Failed to evaluate arithmetic in brackets [" + label +
                           "]\n       The result is not a finite number.");
    return format_result(result);
}

std::vector<std::string> expand_loop(const std::string& statement, int depth, std::size_t budget,
                                     const std::string& outermost) {
    if (depth > max_loop_depth)
        throw telvo::error("ERROR: Simple loop nesting depth exceeded maximum of " + std::to_string(max_loop_depth) +
                           " levels.\n       This may indicate infinite recursion or overly complex nesting.\n"
                           "       Problem line: " +
                           statement);
    if (!is_loop(statement)) return {statement};

    const LoopInfo loop = parse_loop(statement);
    // Every combination gives at least one statement, so a header with more
    // combinations than the budget is refused before any is written.
    if (combination_count(loop.iterators) > budget) throw telvo::error(too_many_statements(outermost));
    std::vector<std::string> statements;
    combination_walk walk(loop.iterators);
    LoopCombination combination;
    while (walk.next(combination)) {
        const std::string body = substitute_all_brackets(loop.body, combination);
        if (is_loop(body)) {
            std::vector<std::string> inner = expand_loop(body, depth + 1, budget - statements.size(), outermost);
            statements.insert(statements.end(), std::make_move_iterator(inner.begin()),
                              std::make_move_iterator(inner.end()));
        } else {
            statements.push_back(body);
        }
        if (statements.size() > budget) throw telvo::error(too_many_statements(outermost));
    }
    return statements;
}

}  // namespace

std::vector<std::string> expand_loop_impl(const std::string& statement, int depth) {
    return expand_loop(statement, depth, loop_expansion_limit, statement);
}

bool is_loop(const std::string& text) {
    const std::size_t open = text.find('{');
    if (open == std::string::npos) return false;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string::npos) return false;
    // Braces without " in " belong to other syntax and are left alone.
    if (text.substr(open + 1, close - open - 1).find(" in ") == std::string::npos) return false;
    std::size_t next = close + 1;
    while (next < text.size() && is_space(text[next])) ++next;
    if (next == text.size() || text[next] != ':')
        throw telvo::error(
            "ERROR: Simple loop syntax requires ':' after closing brace.\n"
            "       Expected: { var in range } : statement\n"
            "       Problem line: " +
            text);
    return true;
}

LoopInfo parse_loop(const std::string& text) {
    const std::size_t open = text.find('{');
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find('}', open + 1);
    if (close == std::string::npos) throw telvo::error_debug("parse_loop: no brace loop in: " + text);
    const std::size_t colon = text.find(':', close);
    if (colon == std::string::npos) throw telvo::error("ERROR: Simple loop syntax error - ':' not found after }");
    LoopInfo loop;
    loop.iterators = parse_iterators(trim(text.substr(open + 1, close - open - 1)));
    loop.body = trim(text.substr(colon + 1));
    return loop;
}

std::vector<IteratorSpec> parse_iterators(const std::string& header) {
    std::vector<IteratorSpec> iterators;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = header.find(',', begin);
        const std::string piece =
            trim(header.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        const std::size_t in = piece.find(" in ");
        if (in == std::string::npos)
            throw telvo::error("ERROR: Iterator syntax error - 'in' keyword not found in: " + piece);
        IteratorSpec it;
        it.name = trim(piece.substr(0, in));
        it.range = trim(piece.substr(in + 4));
        it.values = parse_range(it.range, it.numeric);
        iterators.push_back(std::move(it));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return iterators;
}

std::vector<std::string> parse_range(const std::string& range, bool& numeric) {
    const std::string r = trim(range);
    numeric = false;
    const std::size_t first = r.find(':');
    if (first == std::string::npos) {
        // A list of values separated by blanks and tabs.
        std::vector<std::string> values;
        std::size_t pos = 0;
        while (pos < r.size()) {
            const std::size_t stop = r.find_first_of(" \t", pos);
            const std::size_t end = stop == std::string::npos ? r.size() : stop;
            if (end > pos) values.push_back(r.substr(pos, end - pos));
            pos = end + 1;
        }
        if (values.empty()) throw telvo::error("ERROR: Empty range in simple loop");
        return values;
    }

    const std::string rest = r.substr(first + 1);
    const std::size_t second = rest.find(':');
    const std::string startText = trim(r.substr(0, first));
    const std::string endText = trim(second == std::string::npos ? rest : rest.substr(0, second));
    const std::string stepText = second == std::string::npos ? "1" : trim(rest.substr(second + 1));

    std::vector<std::string> values;
    if (numeric_range(r, startText, endText, stepText, values)) {
        numeric = true;
        return values;
    }
    return variable_range(r, startText, endText, stepText);
}

std::vector<LoopCombination> generate_combinations(const std::vector<IteratorSpec>& iterators) {
    const std::size_t count = combination_count(iterators);
    if (count > loop_expansion_limit)
        throw telvo::error("ERROR: Simple loop expands into more than " + std::to_string(loop_expansion_limit) +
                           " statements.");
    std::vector<LoopCombination> combinations;
    combinations.reserve(count);
    combination_walk walk(iterators);
    LoopCombination combination;
    while (walk.next(combination)) combinations.push_back(combination);
    return combinations;
}

std::string substitute_all_brackets(const std::string& body, const LoopCombination& combination) {
    std::string text = body;
    struct bracket {
        std::size_t open;   // position of "["
        std::size_t close;  // position of "]"
        std::string replacement;
    };
    for (const auto& entry : combination) {
        const std::string& name = entry.first;
        const std::string& value = entry.second.first;
        const bool numeric = entry.second.second;

        // Brackets are collected first and replaced afterwards, last to first,
        // so that the positions of the earlier ones stay valid.
        std::vector<bracket> brackets;
        std::size_t open = text.find('[');
        while (open != std::string::npos) {
            const std::size_t after = open + 1 + name.size();
            const std::size_t close =
                text.compare(open + 1, name.size(), name) == 0 ? text.find(']', after) : std::string::npos;
            if (close == std::string::npos) {
                open = text.find('[', open + 1);
                continue;
            }
            const std::string tail = trim(text.substr(after, close - after));
            std::string replacement;
            if (tail.empty())
                replacement = value;
            else if (numeric)
                replacement = bracket_arithmetic(name, value, tail);
            else
                throw telvo::error("ERROR: Cannot use arithmetic [" + name + tail + "] with non-numeric iterator");
            brackets.push_back({open, close, std::move(replacement)});
            open = text.find('[', close + 1);
        }
        for (auto b = brackets.rbegin(); b != brackets.rend(); ++b)
            text.replace(b->open, b->close - b->open + 1, b->replacement);
    }
    return text;
}
