// The writers of the imputed data sets: SAVE path resolution, the column
// listing of the saved imputations, the stacked files, the merge of BY-group
// stores and the averaged, mean and variance data sets.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "data/save_matrix.hpp"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The column names as one listing line for the report: each name after a
// blank, wrapped once the running width passes 75. The width starts at 4 for
// the indent that the caller prints and restarts at 0 after a break.
std::string columnListing(const std::vector<std::string>& names) {
    std::string text;
    std::size_t width = 4;
    for (const auto& name : names) {
        text += " " + name;
        width += name.size() + 1;
        if (width > 75) {
            text += "\n    ";
            width = 0;
        }
    }
    return text;
}

// Writes one imputed or averaged data set: a header of the saved column names
// only under saveVariableNames, missing values as the input's MISSING code.
void saveDataSet(const InputFile& input, const arma::mat& data, const std::string& path) {
    const std::string layout = telvo::delimeter(path);
    if (input.saveVariableNames)
        telvo::save_matrix(data, path, layout, input.imputationNames, input.missingText,
                           input.missingValue, input.scientific);
    else
        telvo::save_matrix(data, path, layout, input.missingText, input.missingValue,
                           input.scientific);
}

// A slot of the store that no chain filled would silently drop an imputation
// from the saved files; a saved data set always has columns.
const arma::mat& storedImputation(const InputFile& input, std::size_t i) {
    if (i >= input.imputations.size() || input.imputations[i].n_cols == 0)
        throw telvo::error_debug("Imputation " + std::to_string(i) + " was never saved.");
    return input.imputations[i];
}

// Removes the rows whose entries are all missing (cases of no group); an
// element that would lose every row, or that has a single column, is kept.
void dropEmptyRows(arma::mat& m) {
    if (m.n_cols <= 1 || m.n_rows == 0) return;
    std::vector<arma::uword> keep;
    keep.reserve(m.n_rows);
    for (arma::uword r = 0; r < m.n_rows; ++r) {
        bool any = false;
        for (arma::uword c = 0; c < m.n_cols && !any; ++c) any = !std::isnan(m(r, c));
        if (any) keep.push_back(r);
    }
    if (keep.empty() || keep.size() == m.n_rows) return;
    m = arma::mat(m.rows(arma::uvec(keep)));
}

}  // namespace

std::string InputFile::writePath(const std::string& key) const {
    const auto entry = savePaths.find(key);
    if (entry == savePaths.end()) throw telvo::error_debug("Cannot find key for write path!");
    return entry->second;
}

std::string InputFile::writePath(const std::string& label, const std::string& key) const {
    std::string path = writePath(key);
    if (path.find('*') == std::string::npos)
        throw telvo::error_debug(" No * in group data path.");
    boost::algorithm::replace_all(path, "*", label);
    return path;
}

void InputFile::writeData() const {
    const bool averages =
        isWrite("avgimp") || isWrite("meanimp") || isWrite("varimp");
    if (!averages && nimps <= 0) return;

    const bool separate = isWrite("separate");
    const bool stacked = isWrite("stacked");
    const bool stacked0 = isWrite("stacked0");
    if (separate || stacked || stacked0 || averages) {
        FILE* f = Application::fp;
        const std::string listing = columnListing(imputationNames);
        const std::string numbered = " imp#" + listing;
        std::fprintf(f, "\nVARIABLE ORDER IN IMPUTED DATA:\n\n");
        // The listing names only the files that the run writes: without
        // imputations (NIMPS 0) no data set file, only the averages.
        const struct {
            const char* key;
            const char* line;
            const std::string& text;
            bool dataSets;
        } entries[] = {{"separate", "  separate = '%s'\n\n", listing, true},
                       {"stacked", "   stacked = '%s'\n\n", numbered, true},
                       {"stacked0", "  stacked0 = '%s'\n\n", numbered, true},
                       {"avgimp", "    avgimp = '%s'\n\n", listing, false},
                       {"meanimp", "   meanimp = '%s'\n\n", listing, false},
                       {"varimp", "    varimp = '%s'\n\n", listing, false}};
        for (const auto& entry : entries) {
            const std::string path = writePath(entry.key);
            if (path.empty() || (entry.dataSets && nimps <= 0)) continue;
            std::fprintf(f, entry.line, path.c_str());
            std::fprintf(f, "    %s\n\n", entry.text.c_str());
        }
        std::fflush(f);
    }
    if (nimps <= 0) return;

    // Under BYGROUP the chains only keep their imputations; the separate
    // files are written here, once the groups' rows have been merged.
    if (!byGroup.empty() && separate && imputations.size() > 1) {
        const std::string pattern = writePath("separate");
        for (std::size_t i = 1; i < imputations.size(); ++i) {
            std::string path = pattern;
            boost::algorithm::replace_all(path, "*", std::to_string(i));
            saveDataSet(*this, storedImputation(*this, i), path);
        }
    }

    if (!stacked && !stacked0) return;
    std::vector<std::string> names;
    if (saveVariableNames) {
        names.push_back("imp#");
        names.insert(names.end(), imputationNames.begin(), imputationNames.end());
    }

    // Imputations 1 to M one after the other, each row led by its number; with
    // stacked0 the observed data go first as imputation 0, padded with missing
    // cells for the latent, residual and predicted columns that only the
    // imputations have.
    arma::uword rows = 0;
    arma::uword width = 0;
    for (std::size_t i = 1; i < imputations.size(); ++i) {
        const arma::mat& m = storedImputation(*this, i);
        if (i > 1 && m.n_cols != width)
            throw telvo::error_debug("Imputations of one run differ in their columns.");
        width = m.n_cols;
        rows += m.n_rows;
    }
    arma::uword observedRows = 0;
    if (stacked0) {
        const arma::mat& observed = storedImputation(*this, 0);
        if (observed.n_cols > width)
            throw telvo::error_debug("Observed data has more columns than the imputations.");
        observedRows = observed.n_rows;
    }

    arma::mat all(observedRows + rows, width + 1);
    if (observedRows > 0) {
        const arma::mat& observed = imputations[0];
        all.rows(0, observedRows - 1).fill(NaN);
        all(arma::span(0, observedRows - 1), arma::span(0, 0)).zeros();
        all(arma::span(0, observedRows - 1), arma::span(1, observed.n_cols)) = observed;
    }
    arma::uword next = observedRows;
    for (std::size_t i = 1; i < imputations.size(); ++i) {
        const arma::mat& m = imputations[i];
        if (m.n_rows == 0) continue;
        const arma::span block(next, next + m.n_rows - 1);
        all(block, arma::span(0, 0)).fill(static_cast<double>(i));
        all(block, arma::span(1, width)) = m;
        next += m.n_rows;
    }

    if (stacked) {
        const std::string path = writePath("stacked");
        if (observedRows == 0)
            telvo::save_matrix(all, path, telvo::delimeter(path), names, missingText,
                               missingValue, scientific);
        else
            telvo::save_matrix(arma::mat(all.tail_rows(rows)), path, telvo::delimeter(path),
                               names, missingText, missingValue, scientific);
    }
    if (stacked0) {
        const std::string path = writePath("stacked0");
        telvo::save_matrix(all, path, telvo::delimeter(path), names, missingText, missingValue,
                           scientific);
    }
}

void InputFile::writeData(const std::vector<std::shared_ptr<InputFile>>& groups) {
    if (nimps <= 0) return;
    const bool stacked0 = isWrite("stacked0");

    // A group whose saved columns differ (its own latent, residual or
    // predicted columns) makes the merged sets keep the data columns only.
    bool dataOnly = false;
    if (!groups.empty()) imputationNames = groups.front()->imputationNames;
    for (std::size_t g = 1; g < groups.size() && !dataOnly; ++g) {
        if (groups[g]->imputationNames == imputationNames) continue;
        dataOnly = true;
        if (saveLatent)
            telvo::warning::buffer.push_back(
                "WARNING: Ignoring 'saveLatent' option with specific BYGROUP data set.");
        if (saveResidual)
            telvo::warning::buffer.push_back(
                "WARNING: Ignoring 'saveResidual' option with specific BYGROUP data set.");
        if (savePredicted)
            telvo::warning::buffer.push_back(
                "WARNING: Ignoring 'savePredicted' option with specific BYGROUP data set.");
        if (imputationNames.size() > imputationColumns) imputationNames.resize(imputationColumns);
    }
    const arma::uword columns = imputationNames.size();

    const std::size_t count = static_cast<std::size_t>(nimps) + 1;
    imputations.resize(count);
    if (stacked0) imputations[0] = arma::mat(caseCount, imputationColumns).fill(NaN);
    for (std::size_t i = 1; i < count; ++i)
        imputations[i] = arma::mat(caseCount, columns).fill(NaN);

    for (const auto& group : groups) {
        // A group store shorter than the run's, or a slot its chains never
        // filled, would leave the group's cases missing in the merged sets.
        bool saved = !imputations.empty() && group->imputations.size() >= count;
        for (std::size_t i = 1; saved && i < count; ++i)
            saved = group->imputations[i].n_cols >= columns && group->imputations[i].n_cols > 0;
        if (!saved) throw telvo::error_debug("Cannot transfer group imputations. Never Saved.");
        // The group's rows that are cases of the data file (own), and their
        // rows in the whole data set (rows); the occasions that a TIMEID grid
        // added to the group are left out.
        std::vector<arma::uword> ownRows, wholeRows;
        for (arma::uword k = 0; k < group->groupRows.n_elem; ++k) {
            if (group->groupRows(k) == addedRow) continue;
            ownRows.push_back(k);
            wholeRows.push_back(static_cast<arma::uword>(group->groupRows(k)));
        }
        const arma::uvec own(ownRows);
        const arma::uvec rows(wholeRows);
        for (std::size_t i = 0; i < count; ++i) {
            const bool fits = group->imputations[i].n_rows == group->groupRows.n_elem &&
                              (rows.is_empty() || rows.max() < caseCount);
            if ((i > 0 || stacked0) && !fits)
                throw telvo::error_debug("The rows of a group's imputations do not match its cases.");
        }
        if (stacked0) {
            const arma::mat& observed = group->imputations[0];
            const arma::uword width = std::min<arma::uword>(observed.n_cols, imputationColumns);
            if (width > 0) {
                const arma::uvec cols = arma::regspace<arma::uvec>(0, width - 1);
                imputations[0].submat(rows, cols) = observed.submat(own, cols);
            }
        }
        if (columns == 0) continue;
        const arma::uvec cols = arma::regspace<arma::uvec>(0, columns - 1);
        for (std::size_t i = 1; i < count; ++i) imputations[i].submat(rows, cols) = group->imputations[i].submat(own, cols);
    }

    for (auto& m : imputations) dropEmptyRows(m);
    writeData();
}

void InputFile::writeAvgImp(const arma::mat& data) const {
    if (isWrite("avgimp") && !data.is_empty()) saveDataSet(*this, data, writePath("avgimp"));
}

void InputFile::writeAvgImp(const std::string& label, const arma::mat& data) const {
    if (isWrite("avgimp") && !data.is_empty()) saveDataSet(*this, data, writePath(label, "avgimp"));
}

void InputFile::writeMeanImp(const arma::mat& data) const {
    if (isWrite("meanimp") && !data.is_empty()) saveDataSet(*this, data, writePath("meanimp"));
}

void InputFile::writeMeanImp(const std::string& label, const arma::mat& data) const {
    if (isWrite("meanimp") && !data.is_empty()) saveDataSet(*this, data, writePath(label, "meanimp"));
}

void InputFile::writeVarImp(const arma::mat& data) const {
    if (isWrite("varimp") && !data.is_empty()) saveDataSet(*this, data, writePath("varimp"));
}

void InputFile::writeVarImp(const std::string& label, const arma::mat& data) const {
    if (isWrite("varimp") && !data.is_empty()) saveDataSet(*this, data, writePath(label, "varimp"));
}

void InputFile::simulateSaveInfo() const {
    const std::string path = writePath("dataset");
    if (path.empty()) return;
    FILE* f = Application::fp;
    std::fprintf(f, "\nVARIABLE ORDER IN SIMULATED DATA:\n\n");
    std::fprintf(f, "  dataset = '%s'\n\n", path.c_str());
    std::fprintf(f, "    %s\n\n", columnListing(variableNames).c_str());
    std::fflush(f);
}
