// The manifest payload: the column lists it hands its sampler from a real
// set-up of an input file.
#include <gtest/gtest.h>

#include "app/input_file.hpp"
#include "chains/random.hpp"
#include "manifest/wrapper.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

class ManifestWrapper : public RunSetupTest {
protected:
    std::unique_ptr<telvo::manifest::wrapper> payload(std::int32_t* priors) {
        return std::make_unique<telvo::manifest::wrapper>(variables, models, matrix, telvo::Random(1, 1),
                                                          static_cast<std::uint32_t>(file->framework), file->mice,
                                                          file->hev, priors, file->iccCutoff);
    }
};

const char* const data =
    "1,1,2.5,1,0.3\n1,1,-99,2,1.1\n1,2,1.5,3,-0.4\n2,3,0.7,1,0.8\n2,3,-99,2,-1.0\n2,4,3.1,3,0.1\n"
    "3,5,2.2,-99,0.6\n3,5,1.9,1,-0.9\n3,6,0.4,2,1.4\n";

}  // namespace

TEST_F(ManifestWrapper, WithoutIdentifiersEveryCaseIsItsOwnCluster) {
    build("DATA: d.csv;\nVARIABLES: a b y c x;\nMISSING: -99;\nFCS: y x;\nSEED: 1;\nOPTIONS: manifest;\n", data);
    std::int32_t priors[2] = {2, 2};
    const arma::mat before = matrix;
    const auto w = payload(priors);
    EXPECT_EQ(priors[0], 0);  // the single-level residual-variance prior, written back
    EXPECT_EQ(w->mi->framework, 0);
    EXPECT_EQ(w->mi->L, 2);
    EXPECT_EQ(w->mi->dataCopy.n_cols, matrix.n_cols + 1);
    // The caller's matrix is not touched.
    arma::mat now = matrix, then = before;
    now.replace(arma::datum::nan, -1e300);
    then.replace(arma::datum::nan, -1e300);
    EXPECT_TRUE(arma::approx_equal(now, then, "absdiff", 0.0));
    EXPECT_TRUE(arma::all(w->mi->dataCopy.col(matrix.n_cols) == arma::regspace<arma::vec>(0, 8)));
}

TEST_F(ManifestWrapper, IdentifiersLowestFirstAndNominalDummies) {
    build("DATA: d.csv;\nVARIABLES: a b y c x;\nMISSING: -99;\nCLUSTERID: a b;\nNOMINAL: c;\nFCS: y c x;\n"
          "SEED: 1;\nOPTIONS: manifest;\n",
          data);
    std::int32_t priors[2] = {2, 2};
    const auto w = payload(priors);
    EXPECT_EQ(priors[0], 2);
    // b (level 2) before a (level 3), whatever the CLUSTERID order.
    ASSERT_EQ(w->mi->idCols.n_elem, 2u);
    EXPECT_EQ(w->mi->idCols(0), 1u);
    EXPECT_EQ(w->mi->idCols(1), 0u);
    // c contributes its two dummy columns with one code, 3 + its column, and
    // is not among the output columns.
    const arma::Col<std::int32_t> kinds = w->mi->kinds.tail(w->mi->kinds.n_elem - 1);
    EXPECT_EQ(arma::accu(kinds == 6), 2u);
    EXPECT_FALSE(arma::any(w->outputCols == 3u));
    EXPECT_TRUE(arma::any(w->outputCols == 2u));
    EXPECT_TRUE(arma::any(w->outputCols == 4u));
}

TEST_F(ManifestWrapper, RefusesAModelList) {
    build("DATA: d.csv;\nVARIABLES: a b y c x;\nMISSING: -99;\nMODEL: y ~ x;\nSEED: 1;\n", data);
    std::int32_t priors[2] = {2, 2};
    try {
        payload(priors);
        FAIL() << "no refusal";
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(),
                     "ERROR: MODEL Command is no longer supported for noclmean/manifest.\n"
                     "       Please use Telvo Version 2.2.2 for this feature.");
    }
}
