/*
 * Construction runs once per chain: it rejects unusable input first, then reduces the variable
 * lists to column positions and hands these, with a working copy of the data, to a new MI that the
 * object owns. The refusals are thrown as errors before any sampler exists. Printing reads the
 * collected draws from the summary for its heading and leaves the tables to the same MI.
 */
#include "manifest/wrapper.hpp"

#include <algorithm>
#include <string>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "data/variable.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"

namespace telvo::manifest {

namespace {

// Refuses imputation variables the models cannot be built for: a variable
// without an observed value, and an ordinal variable with fewer than two
// observed categories (it has no threshold).
void checkColumns(const telvo::VariableList& variables, const arma::mat& data) {
    for (const auto& v : variables.covarAndOutMeans()) {
        if (v->kind != telvo::data::type::continuous && v->kind != telvo::data::type::ordinal &&
            v->kind != telvo::data::type::nominal)
            continue;
        // Missing cells are held as non-finite values, so keeping the finite ones leaves the
        // observed data. A column 1, NaN, 1 gives two observed values but K = 1, which is refused
        // if the variable is ordinal.
        const arma::vec x = data.col(v->columnIndex);
        const arma::vec observed = x.elem(arma::find_finite(x));
        if (observed.is_empty())
            throw telvo::error("ERROR: The imputation model of " + v->name +
                               " has 0 observations; a variable needs at least one observed value to be "
                               "imputed.\n       Remove it from the FCS command or check the MISSING code.");
        const arma::uword K = arma::unique(observed).eval().n_elem;
        if (v->kind == telvo::data::type::ordinal && K < 2)
            throw telvo::error("ERROR: The ordinal variable " + v->name + " has " + std::to_string(K) +
                               " observed category; its imputation model needs at least two.\n"
                               "       Remove it from the FCS command or declare it continuous.");
    }
}

}  // namespace

wrapper::wrapper(const telvo::VariableList& variables, const telvo::ModelList& models, const arma::mat& data,
                 const telvo::Random& rng, std::uint32_t framework, const bool& mice, const bool& hev,
                 std::int32_t* priors, const double& iccCutoff) {
    // front() needs a non-empty list, so the variable list must already hold an intercept
    // variable.
    constantCol = static_cast<std::int32_t>(variables.subset(telvo::data::type::intercept).front()->columnIndex);
    if (!models.models.empty())
        throw telvo::error(
            "ERROR: MODEL Command is no longer supported for noclmean/manifest.\n"
            "       Please use Telvo Version 2.2.2 for this feature.");
    std::vector<arma::uword> ids;
    for (const auto& v : variables.id()) ids.push_back(v->columnIndex);
    arma::uvec idCols(ids);

    // Kind codes and column positions both come from this one list, so entry k of each describes
    // the same variable.
    const auto imputation = variables.covarAndOutMeans();
    const arma::Col<std::int32_t> kinds = telvo::convert_type(imputation);
    checkColumns(variables, data);

    // The caller's matrix is const; an identifier column may have to be appended, so the work is
    // done on a copy.
    arma::mat copy = data;
    int fw = static_cast<int>(framework);
    if (idCols.is_empty()) {
        // Without identifiers every case is its own level-2 cluster.
        copy = arma::join_rows(copy, arma::regspace<arma::vec>(0, static_cast<double>(data.n_rows) - 1));
        // The appended column is the last one of the copy; with 10 data columns its position is
        // 10. The framework and first prior are overridden with it, and the prior is written into
        // the caller's array, so the caller sees the change.
        idCols = arma::uvec{copy.n_cols - 1};
        fw = 0;
        priors[0] = 0;
    }
    const arma::umat slopes(data.n_cols, data.n_cols, arma::fill::zeros);

    // Nominal covariates are left out of the output columns, though they can still be imputed.
    std::vector<arma::uword> outputs;
    for (const auto& v : variables.subset(telvo::data::usage::covariate))
        if (v->kind != telvo::data::type::nominal) outputs.push_back(v->columnIndex);
    outputCols = arma::uvec(outputs);

    const std::vector<std::uint32_t> columns = telvo::data::convert(imputation);
    const arma::uvec impCols = arma::conv_to<arma::uvec>::from(columns);
    mi = std::make_unique<MI>(copy, rng, idCols, impCols, kinds, fw, priors, hev, slopes, mice, iccCutoff);
}

void wrapper::printCovariates(FILE* out, const telvo::VariableList& variables, const telvo::Summary& summary) const {
    // Each chain's draws are stored one iteration per column, so two chains with 500 columns each
    // are reported as 1000 iterations.
    const std::size_t C = summary.draws.size();
    arma::uword D = 0;
    for (const auto& m : summary.draws) D += m.n_cols;
    if (C == 1)
        std::fprintf(out, "  Summaries based on %i iterations using 1 chain.\n\n", static_cast<int>(D));
    else
        std::fprintf(out, "  Summaries based on %i iterations using %i chains.\n\n", static_cast<int>(D),
                     static_cast<int>(C));
    if (summary.names.empty()) {
        // The column list is static and shared by all summaries; colNames() is called only while
        // it is empty, and its result is discarded.
        if (telvo::Summary::cols.empty()) (void)summary.colNames();
        if (summary.hasEstimateCol())
            std::fprintf(out, "  NOTE: %s column based on posterior median.\n",
                         telvo::Summary::column_strs(telvo::Summary::estimate).front().c_str());
    }
    std::fputs("\n", out);
    mi->printCovariates(out, variables.variableNames(), summary);
}

}  // namespace telvo::manifest
