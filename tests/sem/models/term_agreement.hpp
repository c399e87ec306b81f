#pragma once
// The autosolver terms of two outcome models that should agree (a model and
// the same model written with one case variance for every row): the
// predictor term of a coefficient's target per row and per cluster, the
// outcome's own opening term, a scalar parameter term under a proper and a
// flat prior, and the multivariate term of two targets.

#include <string>

#include <armadillo>
#include <gtest/gtest.h>

#include "sem/normal_mv.hpp"
#include "sem/outcome.hpp"

namespace telvo::test {

inline void expectSameMatrix(const arma::mat& x, const arma::mat& y, const std::string& what) {
    EXPECT_TRUE(x.n_rows == y.n_rows && x.n_cols == y.n_cols && arma::approx_equal(x, y, "absdiff", 1e-9))
        << what << "\n" << x.t() << y.t();
}

// x enters both models' means by a coefficient, xw holds two such targets;
// the reference reads dataA, the model dataB (equal matrices that each
// model's draws have kept), with `rows` rows in `clusters` clusters, and
// `variance` is the one case variance of the own term. The reference may
// keep one precision row of the multivariate term for all units, and with
// oneLinearRow either model one row of its linear part.
template <class Reference, class Model>
void expectSameTerms(const Reference& reference, const Model& model, const arma::mat& dataA, const arma::mat& dataB,
                     const sem::autosolver::solution& x, const sem::autosolver::solution& xw, const arma::uword& rows,
                     const arma::uword& clusters, const double& variance, const bool& oneLinearRow = false) {
    using sem::parameter_term;
    using sem::predictor_term;
    for (const int target : {0, 1}) {
        const arma::uword n = target == 0 ? rows : clusters;
        const sem::autosolver::normal prior(arma::linspace(-1.0, 1.0, n), arma::linspace(0.5, 2.0, n));
        const sem::autosolver::normal a = reference.distributionFunc(predictor_term, x, target)(dataA, prior);
        const sem::autosolver::normal b = model.distributionFunc(predictor_term, x, target)(dataB, prior);
        expectSameMatrix(a.mean, b.mean, "predictor mean");
        expectSameMatrix(a.variance, b.variance, "predictor variance");
    }
    const sem::autosolver::normal ownA = reference.distributionFunc(predictor_term, sem::autosolver::solution(), 0)(dataA, {});
    const sem::autosolver::normal ownB = model.distributionFunc(predictor_term, sem::autosolver::solution(), 0)(dataB, {});
    expectSameMatrix(ownA.mean, ownB.mean, "own mean");
    expectSameMatrix(arma::vec(rows, arma::fill::value(variance)), ownB.variance, "own variance");
    for (const sem::autosolver::normal_1D& prior :
         {sem::autosolver::normal_1D(0.5, 2.0), sem::autosolver::normal_1D(0.0, arma::datum::inf)}) {
        const sem::autosolver::normal_1D a = reference.distributionFunc(parameter_term, x)(dataA, prior);
        const sem::autosolver::normal_1D b = model.distributionFunc(parameter_term, x)(dataB, prior);
        EXPECT_NEAR(a.mean, b.mean, 1e-9);
        EXPECT_NEAR(a.variance, b.variance, 1e-9);
    }
    for (const int target : {0, 1}) {
        const arma::uword n = target == 0 ? rows : clusters;
        const sem::autosolver::normal_mv priorA(arma::eye(2, 2), arma::mat(n, 2, arma::fill::zeros));
        const sem::autosolver::normal_mv priorB(arma::eye(2, 2), arma::mat(n, 2, arma::fill::zeros));
        const sem::autosolver::normal_mv a = reference.distributionFuncMV(predictor_term, xw, target)(dataA, priorA);
        const sem::autosolver::normal_mv b = model.distributionFuncMV(predictor_term, xw, target)(dataB, priorB);
        const arma::mat Za = a.parameters->Z.n_rows == 1 ? arma::repmat(a.parameters->Z, n, 1) : a.parameters->Z;
        EXPECT_TRUE(arma::approx_equal(Za, b.parameters->Z, "absdiff", 1e-9)) << target;
        auto linear = [&](const arma::mat& P) {
            return oneLinearRow && P.n_rows == 1 ? arma::mat(arma::repmat(P, n, 1)) : P;
        };
        EXPECT_TRUE(arma::approx_equal(linear(a.parameters->P), linear(b.parameters->P), "absdiff", 1e-9)) << target;
    }
}

// The same on one data matrix that both models read.
template <class Reference, class Model>
void expectSameTerms(const Reference& reference, const Model& model, const arma::mat& data,
                     const sem::autosolver::solution& x, const sem::autosolver::solution& xw, const arma::uword& rows,
                     const arma::uword& clusters, const double& variance) {
    expectSameTerms(reference, model, data, data, x, xw, rows, clusters, variance);
}

}  // namespace telvo::test
