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

#include <stdexcept>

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
    // The centred design and its cross product, formed by centre().
    arma::mat X;
    arma::mat XtX;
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

// Decides which columns of X to centre. O(N p); allocates only where a
// column is centred. Raises CoarseColumn for a column past double precision.
ColumnShift largeMeanShift(const arma::mat& X);

// Forms the centred design X - 1 shift' and its cross product. O(N p^2).
void centre(ColumnShift& s, const arma::mat& X);

// b ~ N(solve(X'X, X'r), residVar inv(X'X)) drawn in the centred columns of
// s and shifted back to the columns of the design. Takes the same p normals
// from the stream as drawCoefficients. O(N p + p^3).
arma::vec drawShiftedCoefficients(const ColumnShift& s, const arma::vec& r, const double& residVar,
                                  telvo::Random& rng);

}  // namespace telvo::sem::gibbs
