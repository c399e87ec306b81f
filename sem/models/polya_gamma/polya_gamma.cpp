#include "sem/models/polya_gamma/polya_gamma.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "chains/random.hpp"

namespace telvo::sem::polya_gamma {

namespace {

// The truncation point between the two pieces of the proposal.
constexpr double t = 0.6366197723675814;             // 2 / pi
constexpr double piSquaredOver8 = 1.2337005501361697;
constexpr double sqrtHalfPi = 1.2533141373155001;
constexpr double fourOverPi = 1.2732395447351628;
constexpr double pi = 3.14159265358979323846;

// The n-th term of the alternating series of the J*(1, 0) density at x over
// its first term, in its left (x <= t) or right form: (2n + 1) times
// exp(-2 n (n + 1) / x) or exp(-pi^2 x n (n + 1) / 2). Taken relative to the
// first term, the series stays between 0 and 1 where the terms themselves
// underflow (x far below t for an extreme tilt), so it always decides.
double relativeTerm(const unsigned& n, const double& x) {
    const double m = static_cast<double>(n) * (n + 1.0);
    const double e = x > t ? -pi * pi * x * m / 2.0 : -2.0 * m / x;
    return (2.0 * n + 1.0) * std::exp(e);
}

}  // namespace

double logPhi(const double& v) {
    if (v > -30.0) return std::log(0.5 * std::erfc(-v / std::sqrt(2.0)));
    // Mills-ratio series: Phi(v) ~ phi(v) / |v| (1 - 1/v^2 + 3/v^4 - 15/v^6).
    const double v2 = v * v;
    return -v2 / 2.0 - std::log(-v) - 0.5 * std::log(2.0 * pi) +
           std::log1p(-1.0 / v2 + 3.0 / (v2 * v2) - 15.0 / (v2 * v2 * v2));
}

double rightPieceProbability(const double& z) {
    const double K = piSquaredOver8 + z * z / 2.0;
    const double b = sqrtHalfPi * (z * t - 1.0);
    const double a = -sqrtHalfPi * (z * t + 1.0);
    const double x0 = std::log(K) + K * t;
    const double xb = x0 - z + logPhi(b);
    const double xa = x0 + z + logPhi(a);
    return 1.0 / (1.0 + fourOverPi * (std::exp(xb) + std::exp(xa)));
}

double draw(telvo::Random& rng, const double& eta) {
    if (std::isnan(eta)) return std::numeric_limits<double>::quiet_NaN();
    const double z = std::fabs(eta) / 2.0;
    const double K = piSquaredOver8 + z * z / 2.0;
    // The mean of the inverse-Gaussian piece; infinite at eta = 0, where the
    // truncated draw accepts its first proposal.
    const double mu = 1.0 / z;
    const double pRight = rightPieceProbability(z);
    const std::uint32_t cap = telvo::Random::pg_max_niter;
    // One budget of series terms for the whole draw, beside the proposal cap.
    std::uint32_t terms = cap;
    for (std::uint32_t proposal = 0; proposal < cap; ++proposal) {
        const double U1 = rng.runif();
        const double U2 = rng.runif();
        const double X = U1 < pRight ? t + (-std::log(1.0 - rng.raw_uniform())) / K : rng.rtignorm(mu, t);
        // A truncated inverse-Gaussian draw that gave up has no series to
        // test: the proposal is rejected at once.
        if (std::isnan(X)) continue;
        // The partial sums S over the first term, against U2 on that scale.
        double S = 1.0;
        for (std::uint32_t n = 1; n <= cap; ++n) {
            if (terms == 0) return std::numeric_limits<double>::quiet_NaN();
            --terms;
            if (n % 2 == 1) {
                S -= relativeTerm(n, X);
                if (S > U2) return X / 4.0;
            } else {
                S += relativeTerm(n, X);
                if (!(S >= U2)) break;
            }
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

Moments moments(const double& b, const double& c) {
    const double a = std::fabs(c);
    if (a < 0.1) {
        // Taylor series in a^2: the mean b (tanh x / x) / 4 with x = a/2, and
        // the variance b sum_k 4 / (t_k + c^2)^2 over t_k = 4 pi^2 (k - 1/2)^2,
        // whose coefficient of a^2n is 4 (n + 1) (-1)^n sum_k t_k^-(n+2), that
        // is 4 (n + 1) (-1)^n (1 - 2^-(2n+4)) zeta(2n + 4) / pi^(2n+4). The
        // first terms left out are below 1e-14 of the sums.
        const double x2 = a * a / 4.0;
        const double a2 = a * a;
        const double x4 = x2 * x2;
        const double a4 = a2 * a2;
        constexpr double sixth = 16.0 * 1023.0 / (1024.0 * 93555.0);
        constexpr double eighth = 20.0 * 4095.0 * 691.0 / (4096.0 * 638512875.0);
        return {0.25 * b * (1.0 - x2 / 3.0 + 2.0 * x4 / 15.0 - 17.0 * x4 * x2 / 315.0 + 62.0 * x4 * x4 / 2835.0),
                b * (1.0 / 24.0 - a2 / 120.0 + 17.0 * a4 / 13440.0 - sixth * a4 * a2 + eighth * a4 * a4)};
    }
    // tanh(a/2) and sech^2(a/2) from one e^-a: tanh(a/2) is off by about
    // 1e-16 at most, which the variance's difference 2 tanh(a/2) -
    // a sech^2(a/2), about a^3 / 6 for a small a, raises to 1e-15 / a^3 of
    // itself: within 1e-12 for a >= 0.1. Neither overflows for a large a
    // (e^-a goes to 0).
    const double e = std::exp(-a);
    const double q = 1.0 / (1.0 + e);
    const double th = (1.0 - e) * q;
    const double sech2 = 4.0 * e * q * q;
    const double inverse = 1.0 / a;
    return {0.5 * b * th * inverse, 0.25 * b * (2.0 * th - a * sech2) * inverse * inverse * inverse};
}

namespace {

// The most exact terms a draw takes.
constexpr unsigned mostExactTerms = 64;

// exactTerms, with the weights w_k = 2 / (t_k + c^2) of the first terms it
// takes (at most capacity of them) written to weights.
unsigned chooseTerms(const double& b, const double& c2, const Moments& whole, double* weights,
                     const unsigned& capacity) {
    // The rest after K terms has mean m = b sum w_k and variance v = b sum
    // w_k^2 (k > K); its third and fourth cumulants are 2 b sum w_k^3 and
    // 6 b sum w_k^4, the matched gamma's 2 v^2 / m and 6 v^3 / m^2. Both
    // errors are >= 0 (the power sums of positive weights are log-convex in
    // the power), and with every w_k <= w_{K+1} they are at most
    // 2 v (w_{K+1} - v/m) and 6 v (w_{K+1}^2 - (v/m)^2).
    // Both tests are multiplied through by m (and the first squared), so
    // that the loop takes one division per term and no root.
    const double k2 = whole.variance;
    const double skewScale = cumulantBound * cumulantBound * k2 * k2 * k2;
    const double kurtosisScale = cumulantBound * k2 * k2;
    const unsigned available =
        std::min<unsigned>(mostExactTerms, static_cast<unsigned>(telvo::Random::pg_vec.n_elem));
    const double* t = telvo::Random::pg_vec.memptr();
    double m = whole.mean;
    double v = whole.variance;
    for (unsigned K = 0; K < available; ++K) {
        if (!(v > 0.0) || !(m > 0.0)) return K;
        const double w = 2.0 / (t[K] + c2);
        const double gap = w * m - v;
        const double m2 = m * m;
        if ((gap <= 0.0 || 4.0 * v * v * gap * gap <= skewScale * m2) &&
            6.0 * v * (w * w * m2 - v * v) <= kurtosisScale * m2)
            return K;
        if (K < capacity) weights[K] = w;
        m -= b * w;
        v -= b * w * w;
    }
    return available;
}

}  // namespace

unsigned exactTerms(const double& b, const double& c, const Moments& whole) {
    double weights[mostExactTerms];
    return chooseTerms(b, c * c, whole, weights, mostExactTerms);
}

namespace {

// The ziggurat of the standard normal density (Marsaglia and Tsang's, in
// Doornik's form): 128 layers of equal area v, layer 0 the base with the
// tail past R. x[i] is the right edge of layer i, ratio[i] = x[i+1] / x[i]
// the share of it that lies under the density whatever the height.
struct Ziggurat {
    static constexpr int layers = 128;
    static constexpr double R = 3.442619855899;
    static constexpr double v = 9.91256303526217e-3;
    double x[layers + 1];
    double ratio[layers];
    Ziggurat() {
        double f = std::exp(-0.5 * R * R);
        x[0] = v / f;
        x[1] = R;
        x[layers] = 0.0;
        for (int i = 2; i < layers; ++i) {
            x[i] = std::sqrt(-2.0 * std::log(v / x[i - 1] + f));
            f = std::exp(-0.5 * x[i] * x[i]);
        }
        for (int i = 0; i < layers; ++i) ratio[i] = x[i + 1] / x[i];
    }
};
const Ziggurat ziggurat;

// One standard normal draw: one engine output gives the layer (its low 7
// bits) and a uniform on (-1, 1) (its high 53 bits); about 99% of draws end
// in the rectangle test, the rest in the wedge's or the tail's rejection.
double standardNormal(telvo::Random& rng) {
    for (;;) {
        const std::uint64_t bits = rng.engine();
        const int i = static_cast<int>(bits & 0x7F);
        const double u = 2.0 * (static_cast<double>(bits >> 11) * 0x1p-53) - 1.0;
        if (std::fabs(u) < ziggurat.ratio[i]) return u * ziggurat.x[i];
        if (i == 0) {
            // The tail past R: Marsaglia's exponential rejection.
            double x, y;
            do {
                x = std::log(1.0 - rng.raw_uniform()) / Ziggurat::R;
                y = std::log(1.0 - rng.raw_uniform());
            } while (-2.0 * y < x * x);
            return u < 0.0 ? x - Ziggurat::R : Ziggurat::R - x;
        }
        const double x = u * ziggurat.x[i];
        const double f0 = std::exp(-0.5 * (ziggurat.x[i] * ziggurat.x[i] - x * x));
        const double f1 = std::exp(-0.5 * (ziggurat.x[i + 1] * ziggurat.x[i + 1] - x * x));
        if (f1 + rng.raw_uniform() * (f0 - f1) < 1.0) return x;
    }
}

// One Gamma(shape, 1) draw by Marsaglia and Tsang's squeeze for shape >= 1
// (d = shape - 1/3 and 1 / sqrt(9 d) passed in), from ziggurat normals and
// raw uniforms of the stream.
double gammaAtLeastOne(telvo::Random& rng, const double& d, const double& scale) {
    for (;;) {
        double x, v;
        do {
            x = standardNormal(rng);
            v = 1.0 + scale * x;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = rng.raw_uniform();
        const double x2 = x * x;
        if (u < 1.0 - 0.0331 * x2 * x2) return d * v;
        if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) return d * v;
    }
}

// The constants of Gamma(shape, 1) draws of one shape: below 1, a
// Gamma(shape + 1) draw times U^(1/shape).
struct GammaShape {
    bool small = false;
    double d = 0.0;
    double scale = 0.0;
    double inverseShape = 1.0;
};

GammaShape gammaShape(const double& shape) {
    GammaShape g;
    g.small = shape < 1.0;
    g.d = (g.small ? shape + 1.0 : shape) - 1.0 / 3.0;
    g.scale = 1.0 / std::sqrt(9.0 * g.d);
    g.inverseShape = g.small ? 1.0 / shape : 1.0;
    return g;
}

double gammaDraw(telvo::Random& rng, const GammaShape& g) {
    const double x = gammaAtLeastOne(rng, g.d, g.scale);
    if (!g.small) return x;
    return x * std::pow(1.0 - rng.raw_uniform(), g.inverseShape);
}

// The draw-free part of one approximate PG(b, c) draw: the exact terms'
// count and (the first `kept`) weights, the rest's gamma constants and scale.
struct SeriesPlan {
    static constexpr unsigned kept = 4;
    double c2 = 0.0;
    unsigned terms = 0;
    double weights[kept] = {};
    bool restDrawn = false;
    GammaShape rest;
    double restFactor = 0.0;
};

// The draw-free part of the approximate PG(b, c) draw: the first K terms of
// the series are drawn exactly (weights w_k = 2 / (t_k + c^2)), each w_k
// times a Gamma(b, 1) draw, so the head has mean b sum w_k and variance
// b sum w_k^2; the rest of the series, sum over k > K of w_k g_k, is one
// gamma draw with the rest's exact mean and variance (the whole's closed
// forms less the head's).
void planSeries(const double& b, const double& c, SeriesPlan& plan) {
    const Moments whole = moments(b, c);
    plan.c2 = c * c;
    plan.terms = chooseTerms(b, plan.c2, whole, plan.weights, SeriesPlan::kept);
    const double* t = telvo::Random::pg_vec.memptr();
    double headMean = 0.0;
    double headVariance = 0.0;
    for (unsigned k = 0; k < plan.terms; ++k) {
        const double w = k < SeriesPlan::kept ? plan.weights[k] : 2.0 / (t[k] + plan.c2);
        headMean += w;
        headVariance += w * w;
    }
    const double restMean = whole.mean - b * headMean;
    const double restVariance = whole.variance - b * headVariance;
    plan.restDrawn = restMean > 0.0 && restVariance > 0.0;
    if (!plan.restDrawn) {
        plan.restFactor = restMean > 0.0 ? restMean : 0.0;
        return;
    }
    // Shape m^2 / v and scale v / m from one division.
    const double inverse = 1.0 / (restMean * restVariance);
    plan.rest = gammaShape(restMean * restMean * restMean * inverse);
    plan.restFactor = restVariance * restVariance * inverse;
}

// The draws of a planned PG(b, c), with `gamma` the constants of shape b.
double seriesDraw(telvo::Random& rng, const SeriesPlan& plan, const GammaShape& gamma) {
    const double* t = telvo::Random::pg_vec.memptr();
    double head = 0.0;
    for (unsigned k = 0; k < plan.terms; ++k) {
        const double w = k < SeriesPlan::kept ? plan.weights[k] : 2.0 / (t[k] + plan.c2);
        head += w * gammaDraw(rng, gamma);
    }
    if (!plan.restDrawn) return head + plan.restFactor;
    return head + gammaDraw(rng, plan.rest) * plan.restFactor;
}

// The cases that draw no series: NaN for a NaN b or c, 0 for b <= 0 or an
// infinite c. Whether `value` was set.
bool degenerate(const double& b, const double& c, double& value) {
    if (std::isnan(b) || std::isnan(c)) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (b <= 0.0 || std::isinf(c)) {
        value = 0.0;
        return true;
    }
    return false;
}

bool exactSum(const double& b) { return b <= exactSumBound && b == std::floor(b); }

double exactSumDraw(telvo::Random& rng, const double& b, const double& c) {
    double sum = 0.0;
    for (int i = 0; i < static_cast<int>(b); ++i) sum += draw(rng, c);
    return sum;
}

// One PG(b, c) draw, with shapeOfB() the Gamma(b, 1) constants, asked for
// only when the series is drawn (they take no random numbers).
template <class ShapeOfB>
double drawWith(telvo::Random& rng, const double& b, const double& c, const ShapeOfB& shapeOfB) {
    double value;
    if (degenerate(b, c, value)) return value;
    if (exactSum(b)) return exactSumDraw(rng, b, c);
    SeriesPlan plan;
    planSeries(b, c, plan);
    return seriesDraw(rng, plan, shapeOfB());
}

}  // namespace

double draw(telvo::Random& rng, const double& b, const double& c) {
    return drawWith(rng, b, c, [&b] { return gammaShape(b); });
}

void drawShifted(telvo::Random& rng, const arma::vec& y, const double& r, const arma::vec& eta, arma::vec& omega) {
    // The Gamma(b, 1) constants of b = y + r for the whole counts below
    // `tabled`, each formed at its first row.
    constexpr int tabled = 64;
    GammaShape gammas[tabled];
    bool formed[tabled] = {};
    omega.set_size(y.n_elem);
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        const double v = y[i];
        const double b = v + r;
        omega[i] = drawWith(rng, b, eta[i], [&] {
            if (!(v >= 0.0 && v < tabled && v == std::floor(v))) return gammaShape(b);
            const int k = static_cast<int>(v);
            if (!formed[k]) {
                gammas[k] = gammaShape(b);
                formed[k] = true;
            }
            return gammas[k];
        });
    }
}

}  // namespace telvo::sem::polya_gamma
