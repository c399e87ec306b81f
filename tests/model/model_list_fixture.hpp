#pragma once
// Helpers for the model-list tests: a whole MODEL command parsed against a
// fixture, the list read back as (statement, block, kind) rows, and the
// warnings it queued.

#include <string>
#include <tuple>
#include <vector>

#include "app/warning.hpp"
#include "model/block.hpp"
#include "model/model_grammar.hpp"
#include "model/model_list.hpp"
#include "tests/model/fixtures.hpp"

namespace telvo_test {

using Row = std::tuple<std::string, std::string, int>;

inline std::vector<telvo::block::one_model> statementsOf(const std::vector<std::string>& texts,
                                                         const std::string& block = "model") {
    std::vector<telvo::block::one_model> out;
    for (const auto& t : texts) out.emplace_back(t, block);
    return out;
}

inline telvo::ModelList parseCommand(Fixture& f, const std::vector<std::string>& texts,
                                     const std::string& block = "model") {
    auto statements = statementsOf(texts, block);
    telvo::block::map blocks;
    return telvo::sem::parse(statements, f.list, blocks);
}

inline std::vector<Row> rowsOf(const telvo::ModelList& list) {
    std::vector<Row> rows;
    for (const auto& m : list.models) rows.emplace_back(m.command(), m.blockName, m.kind());
    return rows;
}

inline std::vector<std::string> takeWarnings() {
    std::vector<std::string> texts;
    for (const auto& m : telvo::warning::buffer.messages) texts.push_back(m.text);
    telvo::warning::buffer.messages.clear();
    return texts;
}

// Restores the process-wide settings of the model-list build after a test.
struct DefaultsGuard {
    bool freeloadings = telvo::sem::defaults::freeloadings;
    bool reduce = telvo::sem::defaults::reduce_models;
    bool optimize = telvo::sem::defaults::optimize_models;
    bool sort = telvo::sem::defaults::sort_models;
    ~DefaultsGuard() {
        telvo::sem::defaults::freeloadings = freeloadings;
        telvo::sem::defaults::reduce_models = reduce;
        telvo::sem::defaults::optimize_models = optimize;
        telvo::sem::defaults::sort_models = sort;
    }
};

}  // namespace telvo_test
