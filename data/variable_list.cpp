/*
 * Answers every query by filtering the one vector of shared variables anew, so a subset hands out
 * the variables themselves and a change made through it is seen by all holders; only the lags of
 * modelvars are fresh objects. Names resolve through find, which reads the aliases that
 * truncateNames records when it shortens a name. The identifiers stored in each variable are a
 * snapshot of the cluster variables, so they have to be refreshed after the list gains a cluster
 * variable or a level changes.
 */
#include "data/variable_list.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "data/parsing.hpp"

namespace telvo {

std::uint64_t VariableList::truncate = 9;

namespace {

// As the largest 32-bit value it sorts variables without a column behind all real columns in
// byColumn.
constexpr std::uint32_t noColumn = 0xFFFFFFFFu;

// Used both to store and to look up an alias, so the two keys agree. The cast to unsigned char is
// needed because tolower is undefined for negative values.
std::string lowered(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Duplicates are told apart by address: a second pointer to the same object is dropped, while two
// objects that share a column both stay.
template <typename Keep>
VariableList::variable_vec byColumn(const VariableList::variable_vec& all, Keep keep) {
    VariableList::variable_vec result;
    std::unordered_set<const data::variable*> seen;
    for (const auto& v : all)
        if (keep(*v) && seen.insert(v.get()).second) result.push_back(v);
    // Stable, so that variables sharing a column keep their list order.
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a->columnIndex < b->columnIndex; });
    return result;
}

// Highest level value first, that is the lowest cluster level first.
void byLevel(VariableList::variable_vec& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->level > b->level; });
}

}  // namespace

// Former names go first, then current names, then the special word. An alias holds a name and not
// a pointer, so if no variable bears that name any more the search falls through to the current
// names. "Intercept" must be spelled exactly so.
VariableList::variable_ptr VariableList::find(const std::string& key) const {
    const auto alias = aliases.find(lowered(key));
    if (alias != aliases.end()) {
        for (const auto& v : variables)
            if (sameName(v->name, alias->second)) return v;
    }
    for (const auto& v : variables)
        if (sameName(v->name, key)) return v;
    if (key == "Intercept") {
        for (const auto& v : variables)
            if (v->name == "1") return v;
    }
    return nullptr;
}

VariableList::variable_ptr VariableList::find(const std::string& key) {
    // The cast selects the const overload; without it the call would pick this one again and never
    // end.
    return static_cast<const VariableList&>(*this).find(key);
}

std::vector<std::string> VariableList::variableNames() const {
    std::vector<std::string> names;
    names.reserve(variables.size());
    for (const auto& v : variables) names.push_back(v->name);
    return names;
}

VariableList::variable_vec VariableList::subset(const data::type& t) const {
    return byColumn(variables, [&](const data::variable& v) { return v.kind == t; });
}

VariableList::variable_vec VariableList::subset(const data::usage& u) const {
    // The role is asked through the virtual usage(), so a dummy code answers with the role of its
    // nominal variable and lands in the same subset.
    return byColumn(variables, [&](const data::variable& v) { return v.usage() == u; });
}

VariableList::variable_vec VariableList::covar() const {
    variable_vec result;
    for (const auto& v : subset(data::usage::covariate))
        if (v->kind != data::type::dummy) result.push_back(v);
    return result;
}

VariableList::variable_vec VariableList::outcomeWithMeans() const {
    variable_vec result;
    for (const auto& v : subset(data::usage::outcome))
        if (!v->means.empty() || v->centered() != data::center::none) result.push_back(v);
    return result;
}

VariableList::variable_vec VariableList::covarAndOutMeans() const {
    // A variable reports one role at a time, so the covariates and the outcomes appended after
    // them do not overlap.
    variable_vec result = covar();
    const variable_vec outcomes = outcomeWithMeans();
    result.insert(result.end(), outcomes.begin(), outcomes.end());
    return result;
}

VariableList::variable_vec VariableList::weights() const {
    variable_vec result = subset(data::type::weight);
    byLevel(result);
    return result;
}

VariableList::variable_vec VariableList::id() const {
    variable_vec result = subset(data::type::cluster);
    byLevel(result);
    return result;
}

// Strictly smaller levels lie above L. With identifiers at levels 1 and 0, a case-level variable
// (L = 2) gets both, level 1 first; L = 1 gets only level 0, and L = 0 gets none.
VariableList::variable_vec VariableList::id(const std::uint32_t& L) const {
    variable_vec result;
    for (const auto& v : id())
        if (v->level < L) result.push_back(v);
    return result;
}

// Each variable keeps its own copy of the identifier list, so this has to run again once an
// identifier is added or a level changes. Identifiers themselves are left as they are.
void VariableList::update_id() {
    for (const auto& v : variables)
        if (v->kind != data::type::cluster) v->identifiers = id(v->level);
}

VariableList::variable_vec VariableList::modelvars() const {
    variable_vec candidates = subset(data::usage::outcome);
    const variable_vec covariates = subset(data::usage::covariate);
    candidates.insert(candidates.end(), covariates.begin(), covariates.end());

    variable_vec result;
    for (const auto& v : candidates) {
        // Continuous, ordinal, count and nominal variables, and the time variable.
        const auto code = static_cast<std::int32_t>(v->kind);
        if ((code >= 0 && code <= 4) || v->kind == data::type::time) result.push_back(v);
    }
    // The count is fixed before lags are appended, so the loop visits only the source variables
    // and not the lags it adds.
    const std::size_t kept = result.size();
    for (std::size_t i = 0; i < kept; ++i) {
        // A copy of the pointer, since push_back may reallocate the vector and leave a reference
        // dangling.
        const variable_ptr v = result[i];
        // The map is sorted by order: y without lags and x with lags 1 and 2 give y, x, then x at
        // lag 1 and x at lag 2. The lag objects are new on each call, so they cannot be matched by
        // address between calls.
        for (const auto& entry : v->lags)
            result.push_back(std::make_shared<data::lag>(
                v, data::modifier(std::to_string(entry.first))));
    }
    return result;
}

void VariableList::add_phantom(const std::string& name, const std::uint32_t& level) {
    // The lookup also follows aliases, so a former long name counts as taken too.
    if (find(name)) return;
    std::uint32_t next = 1;
    bool any = false;
    std::uint32_t largest = 0;
    for (const auto& v : variables) {
        // Without this skip the marker for no column would be the largest, and adding 1 would wrap
        // round to column 0.
        if (v->columnIndex == noColumn) continue;
        if (!any || v->columnIndex > largest) largest = v->columnIndex;
        any = true;
    }
    // With columns 0 to 6 in use the phantom gets 7; with no column in use it gets 1.
    if (any) next = largest + 1;
    variables.push_back(std::make_shared<data::variable>(next, name, level, data::type::phantom));
    // Keeps the list in column order, which puts the phantom ahead of variables that have no
    // column.
    std::stable_sort(variables.begin(), variables.end(),
                     [](const auto& a, const auto& b) { return a->columnIndex < b->columnIndex; });
    // The phantom starts without identifiers, so the lists are filled again as in update_id.
    for (const auto& v : variables)
        if (v->kind != data::type::cluster) v->identifiers = id(v->level);
}

// A long name is cut to T characters. When that would cut off its last number,
// the number is kept as a suffix after the first T - d characters; a name that
// collides with another takes the first T - 1 characters and a counter.
std::string VariableList::truncateNames() {
    const std::uint64_t T = truncate;
    std::string listing;
    for (const auto& v : variables) {
        if (v->name.size() <= T) continue;
        // A named random effect keeps its name: it is no data column, and its
        // form refuses renaming.
        if (v->kind == data::type::random_effect) continue;

        // Has to be a copy: rename changes v->name, while the listing and the alias need the old
        // text.
        const std::string oldName = v->name;
        const int n = telvo::parseUint(oldName);
        const std::uint64_t d = static_cast<std::uint64_t>(telvo::numberOfDigits(n));
        long long suffix = -1;
        // With T = 9, "satisfaction12" has the number 12 at position 12, and 12 + 2 > 9 means the
        // cut would lose it. The result is "satisfa" and "12". A number that ends within the first
        // T characters survives the plain cut and needs no suffix.
        if (n >= 0) {
            const std::uint64_t p = oldName.find(std::to_string(n));
            if (p != std::string::npos && p + d > T) suffix = n;
        }
        // Written as a sum because T - 1 would wrap for T = 0. Past this test a kept suffix leaves
        // at least two characters for the start of the name.
        if (d + 1 >= T) suffix = -1;  // d >= T - 1

        std::string candidate;
        // Round 0 tries the preferred form, later rounds a counter: if "depressio" is taken,
        // "depressi1" is tried next, then "depressi2".
        for (std::uint64_t k = 0;; ++k) {
            if (k == 0 && suffix >= 1)
                candidate = oldName.substr(0, T - d) + std::to_string(suffix);
            else if (k == 0)
                candidate = oldName.substr(0, T);
            else
                candidate = oldName.substr(0, T == 0 ? 0 : T - 1) + std::to_string(k);
            // Compared with the current names of the whole list. Since each rename is done before
            // the next variable is handled, names shortened earlier in this call count as well.
            bool taken = false;
            for (const auto& other : variables)
                if (sameName(other->name, candidate)) {
                    taken = true;
                    break;
                }
            if (!taken) break;
        }
        listing += "\n           " + oldName + " -> " + candidate;
        // Lets statements that still use the long name find the variable.
        aliases[lowered(oldName)] = candidate;
        v->rename(candidate);
    }
    return listing;
}

std::ostream& operator<<(std::ostream& out, const VariableList& list) {
    // Indexed by the numeric value of the role, so the order must match the usage enumeration.
    static const char* const words[] = {"outcome", "covariate", "constant", "none"};
    std::size_t line = 0;
    for (const auto& v : list.variables) {
        const auto u = static_cast<std::uint32_t>(v->usage());
        // Guards the array; a skipped variable uses up no line number, because the counter moves
        // only when a line is printed.
        if (u > 3) continue;
        out << "  [" << line++ << "] = " << words[u] << std::endl;
    }
    return out;
}

}  // namespace telvo
