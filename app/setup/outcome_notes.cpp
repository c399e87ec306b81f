/*
 * Goes through the models, passes over those the note cannot concern, then scans the outcome's
 * column and queues a text in the shared warning buffer. The run itself is neither stopped nor
 * changed.
 */
#include "app/setup/outcome_notes.hpp"

#include <cmath>
#include <set>
#include <string>

#include "app/warning.hpp"
#include "model/model_list.hpp"

namespace telvo {
namespace setup {

void noteBinaryContinuousOutcomes(const arma::mat& data, const telvo::ModelList& models) {
    std::set<std::string> noted;
    for (const telvo::Model& m : models.models) {
        // Only what a MODEL statement wrote: the intercept-only models the
        // model list adds are no choice of the user's.
        if (m.line == 0 || m.outcomes.size() != 1 || m.link != telvo::model::identity) continue;
        const auto& y = m.outcomes.front().variable;
        if (!y || y->kind != telvo::data::type::continuous || y->columnIndex >= data.n_cols) continue;
        // The name is recorded before the scan, so a variable shared by several models is scanned
        // and noted at most once.
        if (!noted.insert(y->name).second) continue;
        const arma::vec column = data.col(y->columnIndex);
        bool zero = false, one = false, other = false;
        for (const double value : column) {
            // Non-finite entries do not count against the pattern: 0, NaN, 1 still gets the note,
            // while 0, 1, 2 ends the scan at 2.
            if (!std::isfinite(value)) continue;
            if (value == 0.0) {
                zero = true;
            } else if (value == 1.0) {
                one = true;
            } else {
                other = true;
                break;
            }
        }
        // Both values must occur; a column of zeros alone gets no note.
        if (other || !zero || !one) continue;
        telvo::warning::buffer.push_back(
            "NOTE: The outcome '" + y->name + "' takes only the values 0 and 1 and is modelled\n"
            "      as continuous (a linear model with a normal residual). For a binary\n"
            "      model declare it 'ORDINAL: " + y->name + ";' (a probit model), or with ORDINAL\n"
            "      write 'logit(" + y->name + ") ~ ...' for a logistic model.");
    }
}

}  // namespace setup
}  // namespace telvo
