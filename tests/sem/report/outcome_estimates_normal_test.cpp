// The outcome-model table of a real normal model: the rows that the model
// stores per draw (parameters, derived values) are the rows the table reads
// by the model's labels, and the printed coefficient agrees with the
// closed-form posterior of a flat-prior regression.

#include <gtest/gtest.h>

#include <string>

#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "sem/report/outcome_estimates.hpp"
#include "tests/model/model_list_fixture.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/models/normal_fixture.hpp"

using telvo_test::capture;
using telvo_test::scoped_setting;

TEST(OutcomeEstimatesNormal, RowsOfTheSamplerAndTheCoefficient) {
    auto f = telvo_test::makeFixture(false);
    const auto parsed = telvo_test::parseCommand(f, {"y ~ x w"});
    telvo::ModelList list;
    for (const auto& m : parsed.models)
        if (m.name() == "y") list.models.push_back(m);
    ASSERT_EQ(list.models.size(), 1u);
    const telvo::Model& y = list.models[0];
    const std::vector<unsigned> xind = y.xind();

    // y = 1 + 0.5 x - 0.3 w + 0.8 e, n = 200.
    const arma::uword n = 200;
    telvo::Random dataRng(501, 0);
    arma::mat data(n, f.next, arma::fill::zeros);
    data.col(0).ones();
    const unsigned cy = f["y"]->columnIndex, cx = f["x"]->columnIndex, cw = f["w"]->columnIndex;
    data.col(cx) = dataRng.randn(static_cast<int>(n), 1);
    data.col(cw) = dataRng.randn(static_cast<int>(n), 1);
    data.col(cy) = 1.0 + 0.5 * data.col(cx) - 0.3 * data.col(cw) + 0.8 * dataRng.randn(static_cast<int>(n), 1);

    telvo::Random stream(502, 1);
    telvo::test::MockEstimator parent(&stream);
    telvo::test::Hierarchy flat(n, {});
    telvo::test::NormalArguments s;
    s.outcome = cy;
    s.fixed = arma::conv_to<arma::uvec>::from(xind);
    auto model = telvo::test::makeNormal(parent, s, flat);

    const int draws = 2000;
    arma::mat P;
    for (int i = 0; i < draws; ++i) {
        model->draw(data);
        const arma::vec p = model->params(data);
        if (P.is_empty()) P.set_size(p.n_elem, draws);
        P.col(i) = p;
    }
    // One stored row per printed label.
    ASSERT_EQ(P.n_rows, y.parameters().size() + y.standardized().size() + y.rsquare().size());

    scoped_setting<std::vector<telvo::Summary::column>> cols(telvo::Summary::cols,
                                                             {telvo::Summary::estimate, telvo::Summary::sd});
    const telvo::Summary summary({P}, static_cast<std::uint64_t>(draws));
    int consumed = 0;
    const std::string text = capture([&](FILE* out) {
        consumed = telvo::sem::printOutcomes(out, f.list, list, summary, telvo::Summary(), telvo::sem::simple_context{});
    });
    EXPECT_EQ(consumed, static_cast<int>(P.n_rows));

    // The posterior median of the x coefficient is the least-squares value
    // under the flat prior; its Monte Carlo error is about 1.25 sd / sqrt(2000).
    const arma::mat X = data.cols(arma::conv_to<arma::uvec>::from(xind));
    const arma::vec beta = arma::solve(X, data.col(cy));
    const std::size_t coefficients = text.find("\nCoefficients:");
    ASSERT_NE(coefficients, std::string::npos);
    const std::size_t row = text.find("\n  x ", coefficients);
    ASSERT_NE(row, std::string::npos);
    const double printed = std::stod(text.substr(row + 1 + 33, 11));
    const double sd = std::stod(text.substr(row + 1 + 44, 11));
    EXPECT_NEAR(printed, beta(1), 6.0 * 1.25 * sd / std::sqrt(static_cast<double>(draws)) + 0.0005);
    EXPECT_NEAR(sd, 0.8 / std::sqrt(static_cast<double>(n)), 0.02);
}
