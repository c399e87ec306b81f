#pragma once
// A small two-level run for the report tests: variables y, x, w (continuous),
// n (nominal, categories 1 2 3, dummy codes n.2 n.3), school (identifier),
// then the constant column and the latent mean of x; the model list parsed
// from MODEL statements; and a sampler view with one predictor model for x.

#include <memory>
#include <string>
#include <vector>

#include "data/variable.hpp"
#include "data/variable_list.hpp"
#include "model/block.hpp"
#include "model/model_grammar.hpp"
#include "model/model_list.hpp"
#include "sem/report/view.hpp"

namespace telvo_test {

struct ReportRun {
    telvo::VariableList list;
    unsigned next = 0;

    std::shared_ptr<telvo::data::variable> add(const std::string& name, unsigned level, int kind) {
        auto v = std::make_shared<telvo::data::variable>(next++, name, level, telvo::data::type(kind));
        list.variables.push_back(v);
        return v;
    }
    std::shared_ptr<telvo::data::variable> operator[](const std::string& name) const { return list.find(name); }

    telvo::ModelList parse(const std::vector<std::string>& texts, const std::string& block = "model") {
        std::vector<telvo::block::one_model> statements;
        for (const auto& t : texts) statements.emplace_back(t, block);
        telvo::block::map blocks;
        return telvo::sem::parse(statements, list, blocks);
    }
};

// Level 1: y x w n; level 2: school. Column order y x w n n.2 n.3 school 1 x.mean.
inline ReportRun makeRun() {
    ReportRun r;
    for (const char* name : {"y", "x", "w"}) r.add(name, 1, 0);
    auto n = r.add("n", 1, 4);
    n->categories = {1.0, 2.0, 3.0};
    n->setDummy(r.add("n.2", 1, 14));
    n->setDummy(r.add("n.3", 1, 14));
    r.add("school", 0, 18);
    r.add("1", 0, 5);
    r.list.update_id();
    r["x"]->setMean(r.next++);
    return r;
}

}  // namespace telvo_test

namespace telvo_test {

// A level-1 continuous predictor model (components at level 1 and level 2)
// whose level-1 component has the given regressor positions.
inline telvo::sem::report::predictor_view continuousPredictor(std::vector<std::uint32_t> level1 = {},
                                                             std::vector<std::uint32_t> level2 = {}) {
    telvo::sem::report::predictor_view p;
    p.nLvl = 1;
    p.level = {false, false};
    p.xInd = {level1, level2};
    p.nEstimated = 3;
    return p;
}

}  // namespace telvo_test
