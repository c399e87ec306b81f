#pragma once
// The compact layout of the result tables: every number column is made just
// wide enough for its values (between a minimum and a maximum width) and each
// cell is written with as many decimals as fit in that width.

#include <string>
#include <vector>

#include <armadillo>

namespace telvo {
class Model;
}

namespace telvo::sem::compact {

// How the cells of one column are written.
enum FmtKind : int {
    general = 0,  // estimate-like columns
    spread = 1,   // dispersion and test columns
    pvalue = 2,   // always three decimals
    ess = 3,      // effective sample sizes: at most one decimal
};

// The kind of a column from its header; headers compare exactly.
FmtKind classify_col(const std::string& header);

// The width of column j of values: at least minw and the header plus 2, grown
// to the widest trial form of its cells, but never past max(header + 2, maxw).
// With Summary::supress_print on, "ChiSq" and "PValue" columns are as wide as
// their header needs, and at least 8.
int col_width(const arma::mat& values, arma::uword j, FmtKind kind, const std::string& header, int minw,
              int maxw);

// One cell right-aligned in width: the most decimals (3 down to 0, ess 1 down
// to 0) whose fixed form fits, else the most (2 down to 0) whose scientific
// form fits, else the scientific form without decimals even if wider; a
// p-value always has three decimals. With ownBlank (every cell but the first
// of a row) the number fits in width - 1 and is always led by a blank, so
// that it never runs into the cell before it. Non-finite values print as
// "---".
std::string fmt(double x, FmtKind kind, int width, bool ownBlank);

// The width of the name column of the outcome-model tables: the longest label
// of the models' parameter, standardized and R-square rows as those tables
// print it, at least 13. Models of the hidden block are not printed and so
// do not count.
int max_name_from_models(const std::vector<telvo::Model>& models);

// The same for a model list (anything holding its models in `models`).
template <class List>
auto max_name_from_models(const List& list) -> decltype(list.models.size(), int()) {
    return max_name_from_models(list.models);
}

}  // namespace telvo::sem::compact
