// The BYGROUP split: the data matrix of the whole input is built once, then
// cut into one group per distinct value of the BYGROUP variable, each with its
// own copy of the input file and imputation store.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/by_group.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/names.hpp"

namespace {

std::string groupLabel(double value) {
    // The range test keeps the conversion to int defined.
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        value <= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        const std::int32_t whole = static_cast<std::int32_t>(value);
        if (static_cast<double>(whole) == value) return std::to_string(whole);
    }
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

}  // namespace

std::vector<by_group> InputFile::groups() {
    if (byGroup.empty()) throw telvo::error_debug("By group not set but being called in input!");
    const arma::mat whole = data();
    const long position = telvo::setup::findName(variableNames, byGroup);
    if (position < 0)
        throw telvo::error("ERROR: BYGROUP variable: \"" + byGroup + "\" not in the data.");
    imputations.clear();

    arma::vec key = whole.col(static_cast<arma::uword>(position));
    if (key.has_nan()) {
        // A finite missing code gathers the cases without a group value into
        // a group of their own; their cells in the data stay missing.
        if (!(std::fabs(missingValue) <= std::numeric_limits<double>::max()))
            throw telvo::error("ERROR: BYGROUP variable: \"" + byGroup +
                               "\" has missing data.\n"
                               "       BYGROUP variable must be completely observed.");
        for (double& v : key)
            if (!std::isfinite(v)) v = missingValue;
    }

    const arma::vec values = arma::unique(key);
    std::vector<by_group> result;
    result.reserve(values.n_elem);
    int number = 0;
    for (double v : values) {
        by_group group;
        group.input = std::make_shared<InputFile>(*this);
        const arma::uvec rows = arma::find(key == v);
        InputFile& copy = *group.input;
        // NIMPS is -1 when not given; in 32-bit unsigned arithmetic the store
        // then has no slot.
        copy.imputations.assign(static_cast<std::uint32_t>(static_cast<std::uint32_t>(nimps) + 1u),
                                arma::mat());
        group.data = whole.rows(rows);
        // The merge of the groups' imputations puts each case back at its row.
        copy.groupRows = arma::conv_to<arma::Col<std::uint64_t>>::from(rows);
        if (!filteredCases.is_empty()) {
            arma::vec filteredKey = filteredCases.col(static_cast<arma::uword>(position));
            for (double& k : filteredKey)
                if (!std::isfinite(k)) k = missingValue;
            copy.filteredCases = filteredCases.rows(arma::find(filteredKey == v));
        }
        if (!copy.imputations.empty() && copy.isWrite("stacked0")) copy.imputations[0] = group.data;
        group.value = v;
        group.number = ++number;
        group.label = groupLabel(v);
        result.push_back(std::move(group));
    }
    return result;
}
