#pragma once
// The inside of the outcome-model tables: the normal and the compact layout,
// the column header and bottom rule, value, text, screened and fixed cells,
// wrapped row names, and the table of one outcome model with its groups of
// rows (variances, coefficients, thresholds, transformation, standard
// deviations, standardized coefficients or correlations, proportions of
// variance explained).

#include <cstdio>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/report/compact.hpp"

namespace telvo {
class Model;
class ModelList;
}  // namespace telvo

namespace telvo::sem {

// A row name as written: the part in the name column and the continuation
// lines below the row.
struct wrapped_name {
    std::string head;
    std::vector<std::string> continuation;
};

class outcome_rows {
public:
    // The layout of one call of the outcome-model estimates: normal, or
    // compact while Mcmc::compact_print is on (the name column sized to the
    // models' labels, every number column to its values in T). startValues:
    // T holds the chains' starting values, which have no standardized
    // coefficients or proportions of variance explained (a draw computes
    // them): those rows show "---".
    outcome_rows(const telvo::ModelList& models, const arma::mat& T, const std::vector<std::string>& headers,
                 bool startValues = false);

    // "Parameters" and the column headers, then the rule; no line end.
    void columnHeader(FILE* out) const;
    // A line end and the rule; no line end after it.
    void bottomRule(FILE* out) const;
    void valueCell(FILE* out, std::size_t column, double x) const;
    void textCell(FILE* out, std::size_t column, const std::string& text) const;
    // Every column of row t of T; screened cells show "---" in the test
    // columns while Summary::supress_print is on.
    void plainCells(FILE* out, arma::uword t) const;
    void screenedCells(FILE* out, arma::uword t) const;
    // screenedCells with "---" for a value past the range of a double (an
    // exponentiated coefficient or its spread that overflowed).
    void rangedCells(FILE* out, arma::uword t) const;
    // Every column of a copied row.
    void plainCells(FILE* out, const arma::rowvec& row) const;
    // "@" and the value in the first column, "---" in the others.
    void fixedRow(FILE* out, double value) const;
    // "---" in every column.
    void noValueCells(FILE* out) const;
    // A group heading such as "Coefficients:" in the heading format.
    void heading(FILE* out, const std::string& text) const;
    // A name in the row-name format, cut at the name width, never wrapped.
    void cutName(FILE* out, const std::string& name) const;
    // A row name in the row-name format; the continuation lines are written
    // by continuation after the row's line end.
    void rowName(FILE* out, const wrapped_name& name) const;
    void continuation(FILE* out, const wrapped_name& name) const;

    // Wraps a name of at least the name limit at its expression tokens.
    wrapped_name wrap(const std::string& name) const;
    // Fills the name column from tokens, the rest going to continuation lines.
    wrapped_name fill(const std::vector<std::string>& tokens) const;

    // All passes of one model's table from row `row` of T on (one pass per
    // category of a nominal outcome); returns the row after the last one.
    // averageCovariance: a multivariate block with a member under a
    // variance model, whose variances are averages.
    arma::uword modelTable(FILE* out, const telvo::Model& model, arma::uword row, bool averageCovariance) const;

    // Fixed parameters are shown as "@value" (unless print_fixed_values) when
    // the first column is a point estimate.
    bool fixedDisplay() const;

    std::size_t columns() const { return headers.size(); }
    std::size_t nameLimit() const { return static_cast<std::size_t>(nameWidth - 3); }

private:
    void requireRow(arma::uword t) const;
    // The column of the point estimate; columns() when none is printed.
    std::size_t estimateColumn() const;
    // The note under a table of variance shares whose split depends on
    // where the random slopes' variables are 0.
    void randomShareNote(FILE* out, const telvo::Model& model, bool shareOutside) const;

    const arma::mat& T;
    std::vector<std::string> headers;
    bool compact = false;
    bool startValues = false;
    int nameWidth = 33;
    std::vector<int> widths;
    std::vector<compact::FmtKind> kinds;
    std::string rule;
};

}  // namespace telvo::sem
