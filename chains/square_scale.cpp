#include "chains/square_scale.hpp"

#include <cmath>

namespace telvo {

double largestFinite(const double* x, std::size_t n) {
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        if (a > largest && std::isfinite(a)) largest = a;
    }
    return largest;
}

double squareScale(double largest) {
    // Draws inside these bounds are summarised as they are, so that the
    // figures of ordinary draws do not depend on this scaling at all.
    static const double largestSafe = std::ldexp(1.0, 400);
    static const double smallestSafe = std::ldexp(1.0, -400);
    if (!(largest > 0.0) || !std::isfinite(largest) || (largest >= smallestSafe && largest <= largestSafe))
        return 1.0;
    int exponent = 0;
    std::frexp(largest, &exponent);
    return std::ldexp(1.0, exponent - 1);
}

}  // namespace telvo
