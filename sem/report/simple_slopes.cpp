/*
 * Computes the intercept and slope of a focal predictor at chosen moderator values as weighted
 * sums of a model's coefficients, and labels and prints their summaries. The constructor sets the
 * weights of the plain columns once; compute refreshes those of the computed terms at each draw,
 * because they can depend on live standard deviations. Coefficient and deviation pointers must be
 * bound before compute runs. Labels, warnings and both print forms visit the moderators in the
 * order of the model's columns.
 */
#include "sem/report/simple_slopes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "app/error.hpp"
#include "expr/node.hpp"
#include "model/model.hpp"
#include "sem/compute.hpp"
#include "sem/report/print_format.hpp"

namespace telvo {
namespace sem {

namespace {

// A column past the end of the list counts as no moderator.
sstype typeOf(const std::vector<sstype>& types, arma::uword c) {
    return c < types.size() ? types[c] : sstype_none;
}

// The labels longer than this break at their commas.
constexpr std::size_t kLabelWidth = 29;

}  // namespace

SimpleSlopes::SimpleSlopes(const std::uint32_t& focalColumn, const telvo::Model& model,
                           const arma::vec& valueList, const std::vector<sstype>& kindList)
    : types(kindList), values(valueList), focal(focalColumn), has_intercept(model.fixedIntercept),
      kinds(kindList) {
    const std::vector<unsigned> xind = model.xind();
    x_cols.set_size(xind.size());
    for (std::size_t i = 0; i < xind.size(); ++i) x_cols(i) = xind[i];
    for (const auto& term : estimator::convert(model.xindCompute())) computed.push_back(term.node);

    const arma::uword nx = x_cols.n_elem;
    // Plain columns come first and computed terms after them, the order the coefficient vector
    // must have: 3 columns and 1 product give K = 4, with the product at index 3.
    const arma::uword K = nx + computed.size();
    slope_w.zeros(K);
    sd_icept_w.zeros(K);
    icept_w.zeros(K);
    if (has_intercept && K > 0) icept_w(0) = 1.0;
    for (arma::uword i = 0; i < nx; ++i) {
        const arma::uword c = x_cols(i);
        if (c == focal) slope_w(i) = 1.0;
        const sstype t = typeOf(types, c);
        // Only the multiplier is stored here, such as -1 for one deviation below; sdIcept scales
        // it by the live deviation at each draw.
        if (t == sstype_sd && c < values.n_elem) sd_icept_w(i) = values(c);
        if (t == sstype_value && c < values.n_elem) icept_w(i) = values(c);
    }
}

void SimpleSlopes::updateSlopeConvert() {
    if (computed.empty()) return;
    if (focal >= values.n_elem)
        throw telvo::error_debug("Conditional effect: the focal column lies outside the data columns.");
    // The evaluation row: one entry per data column, the moderators at their
    // values (standard-deviation units scaled by the live deviation), every
    // other predictor at 0.
    arma::rowvec r(values.n_elem, arma::fill::zeros);
    for (arma::uword c = 0; c < values.n_elem; ++c) {
        const sstype t = typeOf(types, c);
        if (t == sstype_sd) {
            // A column without a bound deviation counts as deviation 0, which puts its moderator
            // at 0.
            const double* s = c < sd_ptrs.size() ? sd_ptrs[c] : nullptr;
            r(c) = (s != nullptr ? *s : 0.0) * values(c);
        } else if (t == sstype_value) {
            r(c) = values(c);
        }
    }
    const arma::uword nx = x_cols.n_elem;
    // Both rows differ only in the focal column, whose entry is overwritten even if the focal
    // predictor also carries a moderator value.
    arma::mat at0 = r;
    at0(0, focal) = 0.0;
    arma::mat at1 = r;
    at1(0, focal) = 1.0;
    // The weight is the term's change as the focal value goes from 0 to 1. With the moderator m at
    // 2, the product x*m gives f0 = 0 and f1 = 2, so slope weight 2 and intercept weight 0; m*m
    // gives 4 both times, so slope weight 0 and intercept weight 4.
    for (std::size_t k = 0; k < computed.size(); ++k) {
        const double f0 = computed[k]->eval(at0)(0);
        const double f1 = computed[k]->eval(at1)(0);
        slope_w(nx + k) = f1 - f0;
        icept_w(nx + k) = f0;
    }
}

// Gives the intercept weights of the moderators set in deviation units: multiplier -1 with a live
// deviation of 1.5 becomes -1.5. Entries of computed terms stay 0, since updateSlopeConvert has
// already put the deviation into their weights.
arma::rowvec SimpleSlopes::sdIcept() const {
    const arma::uword K = betas != nullptr ? betas->n_elem : sd_icept_w.n_elem;
    arma::rowvec u(K, arma::fill::zeros);
    for (arma::uword i = 0; i < x_cols.n_elem && i < K; ++i) {
        const arma::uword c = x_cols(i);
        if (c < sd_ptrs.size() && sd_ptrs[c] != nullptr) u(i) = *sd_ptrs[c];
    }
    if (u.n_elem != sd_icept_w.n_elem)
        throw telvo::error_debug("Conditional effect: the coefficient vector does not match the model's terms.");
    return u % sd_icept_w;
}

bool SimpleSlopes::isSD() const {
    for (arma::uword i = 0; i < x_cols.n_elem; ++i)
        if (typeOf(types, x_cols(i)) == sstype_sd) return true;
    return false;
}

void SimpleSlopes::compute() {
    // A request is bound to its model's coefficient vector by the sampler
    // that holds it before the first draw; an unbound request is a fault.
    if (betas == nullptr) throw telvo::error_debug("Conditional effect computed before it was bound to its model.");
    const arma::vec& beta = *betas;
    if (beta.n_elem != slope_w.n_elem)
        throw telvo::error_debug("Conditional effect: the coefficient vector does not match the model's terms.");
    // Must come before the products below, which would otherwise use the weights of the previous
    // draw.
    updateSlopeConvert();
    // Take coefficients 1 (intercept), 0.5 (x), 2 (m) and 0.3 (x*m), with x focal and m at the
    // value 2. The slope weights 0, 1, 0, 2 give 0.5 + 0.6 = 1.1, and the intercept weights 1, 0,
    // 2, 0 give 1 + 4 = 5.
    slope = arma::dot(slope_w, beta);
    intercept = arma::dot(sdIcept() + icept_w, beta);
}

std::string simple_value_text(double value) {
    // A whole number is written without decimals. The test compares with
    // std::trunc instead of converting, so values beyond the integer range
    // are safe; zero of either sign is written 0.
    if (value == 0.0) return "0";
    if (std::isfinite(value) && std::trunc(value) == value) return print_format("%.0f", value);
    std::string text = print_format("%f", value);
    const std::size_t point = text.find('.');
    // Infinities and NaN have no decimal point and are returned as printed.
    if (point == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    // One decimal is kept as it is, so 0.5 stays "0.5"; with more, the value is rounded afresh to
    // two, so 1.2345 becomes "1.23".
    if (text.size() - point - 1 > 1) text = print_format("%.2f", value);
    return text;
}

void SimpleSlopes::forEachModerator(
    const std::vector<std::vector<std::string>>& moderatorNames,
    const std::function<void(const std::vector<std::string>&, sstype, double)>& visit) const {
    // Counts moderators, not columns, so moderatorNames must hold one entry per moderator in the
    // order of x_cols; a shorter list would be read past its end.
    std::size_t m = 0;
    for (arma::uword i = 0; i < x_cols.n_elem; ++i) {
        const arma::uword c = x_cols(i);
        const sstype t = typeOf(types, c);
        if (t == sstype_none) continue;
        visit(moderatorNames[m++], t, c < values.n_elem ? values(c) : 0.0);
    }
}

std::string SimpleSlopes::label(const std::string& focalName,
                                const std::vector<std::vector<std::string>>& moderatorNames) const {
    std::string text = focalName;
    forEachModerator(moderatorNames, [&](const std::vector<std::string>& names, sstype t, double v) {
        std::string piece;
        for (const auto& name : names) piece += " " + name + " @ ";
        // A negative multiplier brings its own minus sign, and zero is written as a plain 0
        // without the unit.
        if (t == sstype_sd && v > 0.0) piece += "+";
        piece += simple_value_text(v);
        if (t == sstype_sd && v != 0.0) piece += " SD";
        // The comma marks where printBlock may start a new line. "x |" and " m @ +1 SD" make 13
        // characters and stay together; once the text has passed the width, each further piece
        // gets a comma too.
        if (text.size() + piece.size() <= kLabelWidth)
            text += piece;
        else
            text += "," + piece;
    });
    return text;
}

std::string SimpleSlopes::effect_name(const telvo::Model& model) const {
    // Each fixed term stands for its data columns (latent means, latent,
    // missing-indicator or lag columns by its kind), and its display names
    // follow those columns one to one.
    std::string focalName;
    for (const auto& term : model.fixed) {
        const std::vector<unsigned> columns = term.indicator();
        const std::vector<std::string> names = term.names();
        for (std::size_t k = 0; k < columns.size() && k < names.size(); ++k)
            if (columns[k] == focal) focalName = names[k] + " |";
    }
    return label(focalName, moderatorNames(model));
}

std::vector<std::vector<std::string>> SimpleSlopes::moderatorNames(const telvo::Model& model) const {
    std::vector<std::vector<std::string>> moderators;
    for (arma::uword i = 0; i < x_cols.n_elem; ++i) {
        const arma::uword c = x_cols(i);
        if (typeOf(types, c) == sstype_none) continue;
        std::vector<std::string> names;
        for (const auto& term : model.fixed) {
            const std::vector<unsigned> columns = term.indicator();
            const std::vector<std::string> termNames = term.names();
            for (std::size_t k = 0; k < columns.size() && k < termNames.size(); ++k)
                if (columns[k] == c) names.push_back(termNames[k]);
        }
        // Added even when no term names the column, so that positions stay in step with the
        // counter in forEachModerator.
        moderators.push_back(names);
    }
    return moderators;
}

std::string SimpleSlopes::overflowWarning(const telvo::Model& model, const arma::mat& B) const {
    // The squares of draws beyond this overflow, and with them the standard
    // deviation and what is formed from it.
    const double squareLimit = std::sqrt(std::numeric_limits<double>::max());
    // A matrix without inf or NaN needs no warning, however large its numbers are.
    if (B.is_finite()) return "";
    double largest = 0.0;
    // Looks at finite draws only, so that an infinity does not hide how large the others became.
    for (const double b : B)
        if (std::isfinite(b)) largest = std::max(largest, std::fabs(b));
    // NaN alone, without an infinity or a draw beyond the limit, is not put down to overflow.
    if (!(largest > squareLimit) && !B.has_inf()) return "";
    // The moderator values as numbers, not as the label writes them.
    std::string at;
    forEachModerator(moderatorNames(model), [&](const std::vector<std::string>& names, sstype t, double v) {
        for (const auto& name : names) {
            at += (at.empty() ? "" : ", ") + name + " @ " + print_format("%g", v);
            if (t == sstype_sd) at += " SD";
        }
    });
    const std::string indent(41, ' ');
    // A finite draw beyond the limit explains the overflow by its square; otherwise the infinity
    // is put down to the product of moderator value and coefficient.
    const std::string why = largest > squareLimit
                                ? "they reach about " + print_format("%.1e", largest) + ", and their squares\n" +
                                      indent + "overflow"
                                : "the moderator value times a coefficient\n" + indent + "overflows";
    return "WARNING: The conditional effects at " + at + " are too large to\n" + indent + "compute with: " + why +
           ", so their summaries hold inf or nan.\n" + indent + "Evaluate the moderator at a value nearer its data.\n";
}

// Row 0 of B holds the intercept's statistics and row 1 the slope's, with one column per printed
// statistic. A null stream prints nothing.
void SimpleSlopes::printBlock(FILE* out, const std::string& L, const arma::mat& B) const {
    if (out == nullptr) return;
    const arma::uword n = B.n_cols;
    auto emptyCells = [&]() {
        for (arma::uword j = 0; j < n; ++j) std::fprintf(out, "%10s ", "");
        std::fputs("\n", out);
    };
    if (L.size() <= kLabelWidth) {
        std::fprintf(out, "  %-30.30s ", L.c_str());
        emptyCells();
    } else {
        std::size_t start = 0;
        bool first = true;
        while (true) {
            // Each comma ends one printed line and is dropped; the piece after the last comma ends
            // the loop.
            const std::size_t comma = L.find(',', start);
            const std::string piece = L.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (first)
                std::fprintf(out, "  %-30.30s ", piece.c_str());
            else
                std::fprintf(out, "        %-24.24s ", piece.c_str());
            emptyCells();
            first = false;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // A column whose numbers are too large for the fixed form is written in
    // exponent form in both rows, so that the two rows stay aligned.
    std::vector<bool> wide(n, false);
    // Either row can switch the column to exponent form. NaN fails both comparisons, so it does
    // not cause the switch by itself.
    for (arma::uword j = 0; j < n; ++j)
        wide[j] = B.n_rows >= 2 && (std::fabs(B(0, j)) > 10000000.0 || std::fabs(B(1, j)) > 10000000.0);
    const char* rowLabels[2] = {"  Intercept", "  Slope"};
    for (arma::uword row = 0; row < 2 && row < B.n_rows; ++row) {
        std::fprintf(out, "  %-30.30s ", rowLabels[row]);
        for (arma::uword j = 0; j < n; ++j) std::fprintf(out, wide[j] ? " %9.5e " : " %9.3f ", B(row, j));
        std::fputs("\n", out);
    }
    std::fprintf(out, "%-32.32s ", "");
    emptyCells();
}

void SimpleSlopes::print(FILE* out, const telvo::Model& model, const arma::mat& B) const {
    printBlock(out, effect_name(model), B);
}

void SimpleSlopes::print(FILE* out, const std::vector<std::string>& columnNames, const arma::mat& B) const {
    auto nameOf = [&](arma::uword c) { return c < columnNames.size() ? columnNames[c] : std::string(); };
    std::vector<std::vector<std::string>> moderators;
    // Gathers one single-name entry per moderator in x_cols order, the shape that label expects; a
    // column without a name gives an empty one.
    for (arma::uword i = 0; i < x_cols.n_elem; ++i)
        if (typeOf(types, x_cols(i)) != sstype_none) moderators.push_back({nameOf(x_cols(i))});
    printBlock(out, label(nameOf(focal) + " |", moderators), B);
}

void SimpleList::reduce() {
    // Walks from the back and joins each group to the nearest earlier one of the same model.
    // Groups for models 2, 1, 2 become 2, 1 and are then sorted to 1, 2, with the requests of each
    // model still in their original order.
    for (std::size_t i = groups.size(); i-- > 1;) {
        for (std::size_t j = i; j-- > 0;) {
            if (groups[j].model != groups[i].model) continue;
            auto& target = groups[j].slopes;
            target.insert(target.end(), groups[i].slopes.begin(), groups[i].slopes.end());
            // The receiving group stands before the erased one, so the erase does not move it, and
            // the outer index stays valid because it only goes down.
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SimpleGroup& a, const SimpleGroup& b) { return a.model < b.model; });
}

// Request k, counted from 0 across the groups, fills positions 2k and 2k + 1, the same layout as
// getSimpleSlopes; reduce can change that numbering, so it belongs before any draws are stored.
arma::vec SimpleList::estimates() const {
    std::vector<double> result;
    for (const auto& g : groups)
        for (const auto& s : g.slopes) {
            result.push_back(s.intercept);
            result.push_back(s.slope);
        }
    return arma::vec(result);
}

}  // namespace sem
}  // namespace telvo
