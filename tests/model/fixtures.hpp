#pragma once
// Small variable lists for the model tests, with the columns registered by
// hand as the analysis set-up would register them.
//   S1: single level: the constant, y x w z y1 y2 y3 continuous, u ordinal {0,1},
//       c ordinal {1,2}, n nominal with three categories and dummies n.2 n.3.
//   M2: the same in two levels: identifier ID, level-2 continuous s, and the
//       latent means of x (and y) at ID.
//   Either may add a latent F.

#include <climits>
#include <memory>
#include <string>

#include "data/variable.hpp"
#include "data/variable_list.hpp"

namespace telvo_test {

using variable_ptr = std::shared_ptr<telvo::data::variable>;

inline variable_ptr makeVariable(unsigned index, const std::string& name, unsigned level, int kind) {
    return std::make_shared<telvo::data::variable>(index, name, level, telvo::data::type(kind));
}

struct Fixture {
    telvo::VariableList list;
    unsigned next = 0;

    variable_ptr add(const std::string& name, unsigned level, int kind) {
        auto v = makeVariable(next++, name, level, kind);
        list.variables.push_back(v);
        return v;
    }
    variable_ptr operator[](const std::string& name) const { return list.find(name); }
};

// Builds S1 (levels = false) or M2 (levels = true), optionally with a latent F.
inline Fixture makeFixture(bool twoLevels, bool latentF = false) {
    Fixture f;
    const unsigned L = twoLevels ? 1 : 0;
    f.add("1", 0, 5);
    for (const char* name : {"y", "x", "w", "z", "y1", "y2", "y3"}) f.add(name, L, 0);
    auto u = f.add("u", L, 1);
    u->categories = {0.0, 1.0};
    auto c = f.add("c", L, 1);
    c->categories = {1.0, 2.0};
    auto n = f.add("n", L, 4);
    n->categories = {1.0, 2.0, 3.0};
    n->setDummy(f.add("n.2", L, 14));
    n->setDummy(f.add("n.3", L, 14));
    if (latentF) f.add("F", L, 7);
    if (twoLevels) {
        f.add("ID", 0, 18);
        f.add("s", 0, 0);
        f.list.update_id();
        // Latent cluster means of x and y at ID, in columns after the data.
        f["x"]->setMean(f.next++);
        f["y"]->setMean(f.next++);
    }
    return f;
}

}  // namespace telvo_test
