/*
 * Checks that a selection of adjacent ascending columns is viewed in the matrix's own memory,
 * while gaps, descending order and an empty selection give a copy with equal values.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "data/column_view.hpp"

TEST(ColumnView, AliasesOneRunAndCopiesOtherwise) {
    const arma::mat M = arma::reshape(arma::regspace(0.0, 11.0), 3, 4);
    struct Row {
        arma::uvec columns;
        bool alias;
    };
    for (const Row& row : {Row{{1, 2, 3}, true}, Row{{2}, true}, Row{{0, 2}, false}, Row{{2, 1}, false},
                           Row{{}, false}}) {
        const arma::mat V = telvo::columnView(M, row.columns);
        EXPECT_EQ(telvo::oneColumnRun(M, row.columns), row.alias) << row.columns.t();
        // Equal addresses prove the aliasing, so M must outlive V. The emptiness test comes first
        // because columns[0] does not exist for an empty selection.
        EXPECT_EQ(!row.columns.is_empty() && V.memptr() == M.colptr(row.columns[0]), row.alias) << row.columns.t();
        EXPECT_TRUE(arma::approx_equal(V, arma::mat(M.cols(row.columns)), "absdiff", 0.0)) << row.columns.t();
    }
    // A run that leaves the matrix is no run; the copy raises the bounds error.
    EXPECT_FALSE(telvo::oneColumnRun(M, arma::uvec{3, 4}));
    EXPECT_THROW(telvo::columnView(M, arma::uvec{3, 4}), std::logic_error);
}
