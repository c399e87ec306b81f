// The generated data against the distributions they were generated from, on
// 10,000 rows with a fixed seed. Every bound is four standard errors of the
// sample statistic at the given sizes.

#include <cmath>

#include "chains/random.hpp"
#include "simulate_test_support.hpp"

namespace {

using SimulateStatistics = SimulateTest;

// One-way ANOVA estimate of the intraclass correlation of y over equal
// clusters of consecutive rows.
double icc(const arma::vec& y, arma::uword clusterSize) {
    const arma::uword J = y.n_elem / clusterSize;
    const arma::mat byCluster = arma::reshape(y, clusterSize, J);
    const arma::rowvec means = arma::mean(byCluster, 0);
    const double grand = arma::mean(y);
    const double n = static_cast<double>(clusterSize);
    const double msb = n * arma::accu(arma::square(means - grand)) / static_cast<double>(J - 1);
    const double msw = arma::accu(arma::square(byCluster.each_row() - means)) / static_cast<double>(J * (clusterSize - 1));
    const double between = (msb - msw) / n;
    return between / (between + msw);
}

double correlation(const arma::vec& a, const arma::vec& b) { return arma::as_scalar(arma::cor(a, b)); }

TEST_F(SimulateStatistics, MomentsIccAndCorrelationsMatchTheGeneratingValues) {
    const simulated s = run(
        "SIMULATE:\n"
        "  person(1) = 10000; school(2) = 500;\n"
        "  define: icc := 0.2; rho := 0.5;\n"
        "  a ~~ b := rho;\n"
        "  school: u = normal(0, icc); w = normal(0, 1);\n"
        "  person: x = normal(0, 1); y = 1 + 0.5*x + 0.3*w + u + normal(0, 1 - icc);\n"
        "          a ~ normal(0, 1); b ~ normal(2, 4);\n");
    const double N = 10000.0, J = 500.0;
    const arma::vec u = s.col("u"), x = s.col("x"), y = s.col("y"), w = s.col("w");
    const arma::vec a = s.col("a"), b = s.col("b");
    const arma::vec schoolU = u.elem(arma::regspace<arma::uvec>(0, 20, 9999));

    EXPECT_NEAR(arma::var(schoolU), 0.2, 4 * 0.2 * std::sqrt(2 / J));
    EXPECT_NEAR(arma::var(x), 1.0, 4 * std::sqrt(2 / N));
    EXPECT_NEAR(arma::var(b), 4.0, 4 * 4.0 * std::sqrt(2 / N));
    EXPECT_NEAR(arma::mean(b), 2.0, 4 * 2.0 / std::sqrt(N));
    const arma::vec e = y - 1 - 0.5 * x - 0.3 * w - u;
    EXPECT_NEAR(arma::var(e), 0.8, 4 * 0.8 * std::sqrt(2 / N));
    EXPECT_NEAR(correlation(e, u), 0.0, 4 / std::sqrt(N));

    // The residual u + e has an ICC of 0.2; the sampling variance of the
    // ANOVA estimate is 2(1-r)^2(1+(n-1)r)^2 / (n(n-1)(J-1)) for n = 20.
    const double rho = 0.2, n = 20;
    const double iccSe = std::sqrt(2 * std::pow(1 - rho, 2) * std::pow(1 + (n - 1) * rho, 2) / (n * (n - 1) * (J - 1)));
    EXPECT_NEAR(icc(u + e, 20), rho, 4 * iccSe);
    EXPECT_NEAR(icc(x, 20), 0.0, 4 * std::sqrt(2 / (n * (n - 1) * (J - 1))));

    EXPECT_NEAR(correlation(a, b), 0.5, 4 * (1 - 0.25) / std::sqrt(N));
    EXPECT_NEAR(correlation(x, y), 0.5 / std::sqrt(arma::var(y)), 4 / std::sqrt(N));
}

TEST_F(SimulateStatistics, AutoregressionOfOrderOneHasItsLagCorrelation) {
    // 500 units over 20 occasions: 9,500 pairs of successive occasions.
    const simulated s = run("SIMULATE: n(1) = 10000; id(2) = 500; n: y = 0.5 * y.lag + normal(0, 1);");
    const arma::vec y = s.col("y"), lag = s.col("y_lag1");
    std::vector<arma::uword> later;
    for (arma::uword r = 0; r < 10000; ++r)
        if (r % 20 > 0) later.push_back(r);
    const arma::uvec rows(later);
    EXPECT_NEAR(correlation(y.elem(rows), lag.elem(rows)), 0.5, 0.03);
    // The lag column is y one occasion back.
    EXPECT_TRUE(arma::approx_equal(lag.elem(rows), y.elem(rows - 1), "absdiff", 0));
    // Occasion 1 after seven steps from 0: (1 - 0.5^14) / (1 - 0.25).
    const arma::vec first = y.elem(arma::regspace<arma::uvec>(0, 20, 9999));
    const double v = (1 - std::pow(0.5, 14)) / 0.75;
    EXPECT_NEAR(arma::var(first), v, 4 * v * std::sqrt(2 / 500.0));
    // The series starts near stationarity, so all rows share the variance
    // 4/3; the autocorrelation within units widens the standard error of the
    // sample variance by sqrt((1 + phi^2) / (1 - phi^2)).
    const double inflation = std::sqrt(1.25 / 0.75);
    EXPECT_NEAR(arma::var(y), 4.0 / 3.0, 4 * (4.0 / 3.0) * std::sqrt(2 / 10000.0) * inflation);
}

TEST_F(SimulateStatistics, TransformDrawsAreIndependentOfTheSimulatedOnes) {
    std::unique_ptr<InputFile> file = read(
        "SIMULATE: n = 10000; n: x = normal(0, 1);\n"
        "TRANSFORM: e = normal(0, 1);\n");
    std::FILE* report = std::tmpfile();
    std::FILE* saved = Application::fp;
    Application::fp = report;
    arma::mat data;
    try {
        data = file->data();
    } catch (...) {
        Application::fp = saved;
        std::fclose(report);
        throw;
    }
    Application::fp = saved;
    std::fclose(report);
    ASSERT_EQ(file->variableNames, (std::vector<std::string>{"n", "x", "e"}));
    EXPECT_LT(std::fabs(correlation(data.col(1), data.col(2))), 0.04);
    // The input file's stream 0 is left untouched by the simulation: its
    // first draws are the transformed column.
    telvo::Random stream(4321, 0);
    const arma::mat fresh = stream.randn(1, 5);
    EXPECT_NEAR(fresh(0, 0), data(0, 2), 1e-12);
}

}  // namespace
