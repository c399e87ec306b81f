// The linear restrictions of a Wald test and its printed lists: the full
// models, the restricted models and the equalities.

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "expr/defines.hpp"
#include "model/model_list.hpp"
#include "model/waldtest.hpp"

namespace telvo {
namespace model {

namespace {

ModelList listOf(const std::vector<telvo::Model>& models) {
    ModelList list;
    list.models = models;
    list.blocks = telvo::block::map();
    list.defines = std::make_shared<telvo::evaluate::defines>();
    return list;
}

std::size_t digits(std::size_t k) {
    std::size_t n = 1;
    while (k >= 10) {
        k /= 10;
        ++n;
    }
    return n;
}

// "%s[%i]  %s\n" with the blanks counted from the digits of the next number.
int printNumbered(FILE* f, std::size_t k, const std::string& text) {
    // At k = 9 the next number is 10, so d is 2 and the pad 5 blanks; k = 8 still gets 6. From
    // seven digits on the pad is empty: the test keeps the unsigned 7 - d from wrapping to a huge
    // length.
    const std::size_t d = digits(k + 1);
    const std::string pad(d < 7 ? 7 - d : 0, ' ');
    return std::fprintf(f, "%s[%i]  %s\n", pad.c_str(), static_cast<int>(k), text.c_str());
}

int printModels(FILE* f, const std::vector<telvo::Model>& models) {
    const std::string breakText = "\n" + std::string(17, ' ');
    std::size_t k = 1;
    for (const auto& m : models) {
        const std::string text = m.kind() == 8 ? telvo::Model::correlationParse(m) : m.command(65, breakText);
        printNumbered(f, k++, text);
    }
    // The result is that of this closing newline alone, negative if it fails; the results of the
    // numbered lines are dropped.
    return std::fprintf(f, "\n");
}

std::string sideText(const parameter& p) { return p.labelText.empty() ? p.valueStr() : p.label(); }

// What the equalities of a test make of each label they name, by its lower-case
// text: the value that its class of equal labels is set to, else the first
// label of that class (a label that heads its class is left out). A class set
// to two different values keeps its labels: no model satisfies it.
std::map<std::string, parameter> constrainedLabels(const std::vector<constraint>& constraints) {
    // Union-find over the lower-case labels: a key that is its own parent heads its class. written
    // keeps the first spelling of a label, order the sequence in which labels were first named.
    std::map<std::string, std::string> parent;
    std::map<std::string, parameter> written;
    std::vector<std::string> order;
    // Climbs to the head of the class. at() throws for an unknown key, so a label must have gone
    // through classOf first.
    auto root = [&](std::string key) {
        while (parent.at(key) != key) key = parent.at(key);
        return key;
    };
    auto classOf = [&](const parameter& p) {
        const std::string key = telvo::to_lower(p.labelText);
        if (parent.emplace(key, key).second) {
            written.emplace(key, p);
            order.push_back(key);
        }
        return root(key);
    };
    std::map<std::string, parameter> value;
    std::set<std::string> conflicting;
    // The first value of a class stays; a later one that differs marks the class as conflicting,
    // and the same value again changes nothing.
    auto setValue = [&](const std::string& r, const parameter& v) {
        const auto found = value.find(r);
        if (found == value.end())
            value.emplace(r, v);
        else if (found->second.fixedValue != v.fixedValue)
            conflicting.insert(r);
    };
    for (const auto& c : constraints) {
        const bool leftLabel = c.leftIndex >= 0, rightLabel = c.rightIndex >= 0;
        if (leftLabel && rightLabel) {
            const std::string a = classOf(c.left), b = classOf(c.right);
            if (a == b) continue;
            // The head of the left side takes over: x = y and then z = x leaves z heading all
            // three. The old head b is not looked up again, so its conflict mark and its value
            // must move to a, where a different value already present shows up as a conflict.
            parent[b] = a;
            if (conflicting.count(b) > 0) conflicting.insert(a);
            if (value.count(b) > 0) setValue(a, value.at(b));
        } else if (leftLabel || rightLabel) {
            // A side with index -1 is a value. For x = y and y = 2 the value goes to the head x,
            // and the loop below then maps both x and y to 2.
            setValue(classOf(leftLabel ? c.left : c.right), leftLabel ? c.right : c.left);
        }
    }
    std::map<std::string, parameter> out;
    for (const auto& key : order) {
        const std::string r = root(key);
        if (conflicting.count(r) > 0) continue;
        if (value.count(r) > 0)
            out.emplace(key, value.at(r));
        else if (r != key)
            out.emplace(key, written.at(r));
    }
    return out;
}

// A model with its constrained labels replaced as the equalities say.
telvo::Model underConstraints(telvo::Model m, const std::map<std::string, parameter>& labels) {
    auto replace = [&](parameter& p) {
        if (p.labelText.empty() || !p.isEstimated) return;
        const auto found = labels.find(telvo::to_lower(p.labelText));
        if (found == labels.end()) return;
        const parameter& to = found->second;
        // add_constraints() stores a label with isEstimated false, so the nonempty text is what
        // tells it from a value. A label changes the name alone; a value turns the parameter into
        // a fixed, unlabelled one.
        if (to.isEstimated || !to.labelText.empty()) {
            p.labelText = to.labelText;
        } else {
            p.labelText.clear();
            p.fixedValue = to.fixedValue;
            p.isEstimated = false;
            p.isLabeled = false;
        }
    };
    for (auto* list : {&m.fixed, &m.random})
        for (auto& t : *list) replace(t.param);
    for (auto* list : {&m.fixedCompute, &m.randomCompute})
        for (auto& t : *list) replace(t.param);
    replace(m.residualVariance);
    return m;
}

}  // namespace

void contrast::add(const std::uint32_t& index, const double& coefficient) {
    // Terms must come before set(): once the right-hand value is given, the row is closed.
    if (valueSet) throw telvo::error_debug("Value Set already.");
    terms.emplace_back(index, coefficient);
}

void contrast::set(const double& v) {
    value = v;
    valueSet = true;
}

// Runs through restrictions in the same order and with the same test as select(), because
// contrasts() pairs the two results by position. Change both together.
std::vector<double> difference::values() const {
    std::vector<double> v;
    for (const auto& r : restrictions)
        if (!r.isEstimated) v.push_back(r.fixedValue);
    return v;
}

std::vector<std::uint32_t> difference::select() const {
    std::vector<std::uint32_t> s;
    // The position within the model plus first gives the index in the full parameter vector: with
    // first = 3, a restriction at position 1 is selected as 4.
    for (std::size_t i = 0; i < restrictions.size(); ++i)
        if (!restrictions[i].isEstimated) s.push_back(static_cast<std::uint32_t>(first + static_cast<int>(i)));
    return s;
}

std::vector<contrast> difference::contrasts() const {
    const auto v = values();
    const auto s = select();
    std::vector<contrast> rows;
    for (std::size_t k = 0; k < s.size(); ++k) {
        contrast c;
        c.add(s[k], 1.0);
        c.set(v[k]);
        rows.push_back(c);
    }
    return rows;
}

contrast constraint::compare() const {
    contrast c;
    if (leftIndex == -1 && rightIndex == -1) throw telvo::error_debug("Both Values - No contrast");
    if (leftIndex == -1) {
        c.add(static_cast<std::uint32_t>(rightIndex), 1.0);
        c.set(left.value());
    } else if (rightIndex == -1) {
        c.add(static_cast<std::uint32_t>(leftIndex), 1.0);
        c.set(right.value());
    } else {
        // Two labels are tested through their difference, with coefficients 1 and -1. set() is not
        // called, so the row keeps the value a new contrast starts with.
        c.add(static_cast<std::uint32_t>(leftIndex), 1.0);
        c.add(static_cast<std::uint32_t>(rightIndex), -1.0);
    }
    return c;
}

std::string constraint::string() const { return sideText(left) + " = " + sideText(right); }

// Rows of the differences come first, then one per constraint. contrastTexts() must keep this
// order and count, as its entries are looked up by row number.
std::vector<contrast> waldtest::contrasts() const {
    std::vector<contrast> rows;
    for (const auto& d : differences) {
        const auto r = d.contrasts();
        rows.insert(rows.end(), r.begin(), r.end());
    }
    for (const auto& c : constraints) rows.push_back(c.compare());
    return rows;
}

std::vector<std::string> waldtest::contrastTexts() const {
    std::vector<std::string> texts;
    std::size_t k = 1;
    // The text is repeated once per row of the difference. k also moves on for a difference
    // without rows, so the number stays the position printed by print_restricted().
    for (const auto& d : differences)
        texts.insert(texts.end(), d.contrasts().size(),
                     "restricted model [" + std::to_string(k++) + "] '" + d.restrictedModel.command() + "'");
    k = 1;
    for (const auto& c : constraints) texts.push_back("constraint [" + std::to_string(k++) + "] '" + c.string() + "'");
    return texts;
}

std::string waldtest::contrastTexts(const std::vector<std::size_t>& rows) const {
    const auto texts = contrastTexts();
    std::vector<std::string> named;
    for (const std::size_t r : rows)
        if (r < texts.size() && std::find(named.begin(), named.end(), texts[r]) == named.end())
            named.push_back(texts[r]);
    std::string out;
    // Three names read "A, B and C", two read "A and B"; with none the result is empty.
    for (std::size_t k = 0; k < named.size(); ++k)
        out += (k == 0 ? "" : k + 1 == named.size() ? " and " : ", ") + named[k];
    return out;
}

ModelList waldtest::full() const {
    std::vector<telvo::Model> models;
    for (const auto& d : differences) models.push_back(d.fullModel);
    return listOf(models);
}

ModelList waldtest::restricted() const {
    // A model that the test restricts by equalities is shown under them, so
    // that it reads as the model tested, not as a copy of the full one.
    const auto labels = constrainedLabels(constraints);
    std::vector<telvo::Model> models;
    // With b1 = 0, a parameter labelled b1 becomes fixed at 0 in the copy listed here. The stored
    // difference is untouched, so contrasts() and contrastTexts() still see the model as given.
    for (const auto& d : differences) models.push_back(underConstraints(d.restrictedModel, labels));
    return listOf(models);
}

int waldtest::print_full(FILE* f) const { return printModels(f, full().models); }

int waldtest::print_restricted(FILE* f) const { return printModels(f, restricted().models); }

int waldtest::print_constraints(FILE* f) const {
    std::size_t k = 1;
    for (const auto& c : constraints) printNumbered(f, k++, c.string());
    return std::fprintf(f, "\n");
}

std::ostream& operator<<(std::ostream& os, const difference& d) {
    os << "FULL MODEL: " << "\n" << d.fullModel.command() << "\n";
    os << "RESTRICTED MODEL: " << "\n" << d.restrictedModel.command() << "\n";
    os << "OUTCOMES: " << "\n";
    // Qualified because the operator<< of telvo::model hides those of telvo in an unqualified
    // lookup.
    telvo::operator<<(os, d.fullModel.outcomes) << "\n";
    os << "FIXED: " << "\n";
    telvo::operator<<(os, d.fixed) << "\n";
    os << "RANDOM: " << "\n";
    telvo::operator<<(os, d.random) << "\n";
    os << "FIXEDCOMPUTE: " << "\n";
    telvo::operator<<(os, d.fixedCompute) << "\n";
    os << "RANDOMCOMPUTE: " << "\n";
    telvo::operator<<(os, d.randomCompute) << "\n";
    return os;
}

}  // namespace model
}  // namespace telvo
