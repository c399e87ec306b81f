/*
 * Turns the indices held by predictor models into the names printed for them. A regressor is
 * resolved in two steps: its position selects a data column from the sampler's list, and that
 * column selects a name from the list built by columnNames. The order of the returned names and
 * cells is the order in which callers consume summary rows.
 */
#include "sem/report/predictor_names.hpp"

#include "app/error.hpp"
#include "data/variable_list.hpp"

namespace telvo::sem::report {

std::vector<std::shared_ptr<telvo::data::variable>> predictorVariables(const telvo::VariableList& variables) {
    std::vector<std::shared_ptr<telvo::data::variable>> out;
    for (const auto& v : variables.covarAndOutMeans())
        if (!v->fixed()) out.push_back(v);
    return out;
}

std::vector<std::string> columnNames(const telvo::VariableList& variables) {
    std::vector<std::string> names = variables.variableNames();
    for (const auto& v : variables.subset(telvo::data::type::nominal)) {
        if (v->usage() == telvo::data::usage::none) continue;
        const auto labels = v->names();
        const auto columns = v->getIndex();
        // Labels 0 and 1 with dummy columns 4 and 5 are written at names[4] and names[5]; the list
        // grows when a column lies past its end.
        for (std::size_t k = 0; k < labels.size() && k < columns.size(); ++k) {
            if (columns[k] >= names.size()) names.resize(columns[k] + 1);
            names[columns[k]] = labels[k];
        }
    }
    return names;
}

std::vector<std::string> regressorNames(const sampler_view& sampler, const predictor_view& model,
                                        std::uint32_t offset, const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    if (offset >= model.xInd.size()) return out;
    for (const auto position : model.xInd[offset]) {
        if (position >= sampler.covariateColumns.size())
            throw telvo::error_debug("Predictor position outside the predictor-column list.");
        const auto column = sampler.covariateColumns[position];
        // A column without a name still adds an empty entry, so the number of names keeps matching
        // the number of coefficients.
        out.push_back(column < columns.size() ? columns[column] : std::string());
    }
    return out;
}

// Yields q(q+1)/2 cells, so 3 categories give 6 and none give an empty list.
std::vector<std::pair<std::size_t, std::size_t>> utilityCovarianceCells(std::size_t q) {
    std::vector<std::pair<std::size_t, std::size_t>> cells;
    for (std::size_t r = 0; r < q; ++r)
        for (std::size_t c = 0; c <= r; ++c) cells.emplace_back(r, c);
    return cells;
}

}  // namespace telvo::sem::report
