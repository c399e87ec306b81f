#pragma once
// Coefficient systems of designs whose columns have means large against their
// spreads, used by the normal model. Such a column (a predictor of SD 1 around
// 1e8) puts its whole slope information in the last digits of X'X: the cross
// product of the uncentred column is (mean/spread)^2 times its centred sum of
// squares, so at a ratio of 1e8 the rounding of X'X alone is as large as the
// information it holds, and no solve of that X'X, scaled or not, gets the
// slope back. With a constant column in the design the columns can be centred
// instead: X~ = X - 1 c' spans the same space, its coefficients b~ have the
// same slopes and the intercept b~_0 = b_0 + c'b, so a draw of b~ from the
// centred system, shifted back, is an exact draw of b.
// A product of such a column with another (x z beside x and z) keeps the
// large mean in its own digits: x z = m z + (x - m) z, so beside z it is z
// times m up to a part of 1e-8 of its size. It is formed centred from its
// factors, (x - m) z, whose coefficient is that of x z while z's takes the
// product's times m: again X~ = X T for a T that only moves coefficients
// between columns, and b = T b~ exactly.
// The map holds under a flat prior on the coefficients and under any prior
// that leaves the intercept free (the slopes are the same in both forms).

#include <stdexcept>
#include <vector>

#include <armadillo>

namespace telvo {
class Random;
}

namespace telvo::sem::gibbs {

// The columns of a design to centre before its coefficients are drawn: every
// column whose mean is more than `ratio` times its spread, where the design
// has a column of ones (the intercept) to take the shift. Empty (`active`
// false) for every other design, whose systems keep the plain path.
struct ColumnShift {
    // Mean over spread from which a column is centred: its uncentred cross
    // product then loses more than about 1e-10 of the slope's information.
    static constexpr double ratio = 1e3;
    bool active = false;
    arma::uword intercept = 0;
    // The shift of every column: the column's mean where it is centred, else 0.
    arma::vec shift;
    // A column that is the product of columns a and b (a centred, b any but
    // the intercept, b == a for a square): formed as (x_a - c_a)(x_b - c_b).
    struct Product {
        arma::uword column;
        arma::uword a;
        arma::uword b;
    };
    std::vector<Product> products;
    // The centred design and its cross product, formed by centre().
    arma::mat X;
    arma::mat XtX;
    // With products: the cross product of the design with only the plain
    // shifts, whose column covariances are those of the design itself (a
    // centred product has other covariances than the product). Empty
    // without products, where XtX serves.
    arma::mat plainXtX;
};

// A column whose spread is so small against its mean that a double holds
// its values to fewer than three significant digits of that spread: no
// centring gets back what was rounded away when the data were read.
class CoarseColumn : public std::runtime_error {
public:
    CoarseColumn(const arma::uword& column, const double& mean, const double& spread);
    arma::uword column;
    double mean;
    double spread;
};

// Decides which columns of X to centre, and which of the others are
// products of a centred column. O(N p) (the products O(p^3) more, stopping
// at the first row that differs); allocates only where a column is centred.
// Raises CoarseColumn for a column past double precision.
ColumnShift largeMeanShift(const arma::mat& X);

// Forms the centred design X T and its cross product. O(N p^2).
void centre(ColumnShift& s, const arma::mat& X);

// largeMeanShift and, where a column is centred, centre: the whole decision
// for a design used once. O(N p) where nothing is centred.
void decideShift(ColumnShift& s, const arma::mat& X);

// The centred design where s is active, else X itself.
const arma::mat& centredDesign(const ColumnShift& s, const arma::mat& X);

// The cross product whose column covariances are those of the design X
// (for the variance decomposition): of the centred columns where s is
// active, else XtX.
const arma::mat& covarianceCrossProduct(const ColumnShift& s, const arma::mat& XtX);

// The column means that go with covarianceCrossProduct(s, XtX): its
// intercept row over N where s is active (the sums of the shifted columns),
// else the means of X. O(N p) where s is not active.
arma::rowvec columnMeans(const ColumnShift& s, const arma::mat& X, const arma::mat& XtX);

// b = T b~: coefficients drawn in the centred columns of s, in place, as
// the coefficients of the design's own columns. Nothing where s is not
// active. O(p).
void shiftBack(const ColumnShift& s, arma::vec& b);
// The same for each column of B (the coefficients of several outcomes on
// one design).
void shiftBack(const ColumnShift& s, arma::mat& B);

// b~ = inv(T) b, in place: the design's coefficients as those of the
// centred columns (the inverse of shiftBack). O(p).
void shiftForward(const ColumnShift& s, arma::vec& b);

// b ~ N(solve(X'X, X'r), residVar inv(X'X)) drawn in the centred columns of
// s and shifted back to the columns of the design. Takes the same p normals
// from the stream as drawCoefficients. O(N p + p^3).
arma::vec drawShiftedCoefficients(const ColumnShift& s, const arma::vec& r, const double& residVar,
                                  telvo::Random& rng);

}  // namespace telvo::sem::gibbs
