// The rows of every occasion of a lag series, held by OccasionBlocks while a
// controller draws: each block holds the rows a gather of that occasion
// gives, bit for bit, and keeps them as cells are written; the blocks serve
// only the series and the data they follow, and are not held where the
// series are too unequal.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/kernels/occasion_work.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using normal_common::OccasionBlocks;
using normal_common::OccasionWork;
using telvo::test::Hierarchy;

bool sameBits(const arma::mat& a, const arma::mat& b) {
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols &&
           std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
}

// Every block against the gather of its occasion from the data.
void expectBlocksOf(const OccasionBlocks& blocks, const Hierarchy& h, const arma::mat& data) {
    for (unsigned t = 0; t < h.dense[0].maxSize; ++t) {
        const arma::mat gathered = data.rows(arma::uvec(h.index.sel_(0, static_cast<int>(t))));
        EXPECT_TRUE(sameBits(blocks.rows(t), gathered)) << "occasion " << t;
    }
}

// Series of 2, 3 and 4 rows whose rows come interleaved, not grouped.
const arma::uvec series = {1, 0, 2, 1, 2, 2, 0, 2, 1};

TEST(OccasionBlocks, HoldTheGatheredRowsOfEveryOccasionAndTheCellsWritten) {
    const Hierarchy h(9, {series});
    telvo::Random rng(5, 0);
    arma::mat data = rng.randn(9, 3);
    OccasionBlocks blocks(h.index);
    EXPECT_FALSE(blocks.following());
    blocks.follow(data);
    ASSERT_TRUE(blocks.following());
    expectBlocksOf(blocks, h, data);

    // Cells as a controller writes them: (occasion, series, column). Series
    // 0's second row (data row 6) is its last, which occasions 2 and 3
    // repeat; series 2's first row (data row 2) is in its block alone.
    struct Cell {
        unsigned occasion, l, column, row;
        double value;
    };
    for (const Cell& c : {Cell{1, 0, 2, 6, 7.5}, Cell{0, 2, 0, 2, -1.25}, Cell{2, 1, 1, 8, 3.0}}) {
        data(c.row, c.column) = c.value;
        blocks.set(c.occasion, c.l, c.column, c.value);
        expectBlocksOf(blocks, h, data);
    }

    // The lag terms read a block only for the series and the data it follows.
    OccasionWork work;
    work.blocks.push_back(std::make_shared<OccasionBlocks>(blocks));
    EXPECT_EQ(&normal_common::occasionRows(work, data, h.index, 2), &work.blocks[0]->rows(2));
    const arma::mat copy = data;
    EXPECT_EQ(&normal_common::occasionRows(work, copy, h.index, 2), &work.rows);
    const Hierarchy other(9, {series});
    EXPECT_FALSE(blocks.serves(other.index, data));
    EXPECT_TRUE(sameBits(normal_common::occasionRows(work, data, other.index, 3), blocks.rows(3)));
    blocks.release();
    EXPECT_FALSE(blocks.serves(h.index, data));
    // Cells written while no draw follows the data leave the blocks alone.
    blocks.set(0, 2, 0, 99.0);
    EXPECT_EQ(blocks.rows(0)(2, 0), -1.25);
}

TEST(OccasionBlocks, SeriesTooUnequalForTheRoomOfTheDataAreGathered) {
    // One series of ten rows and ten of one row: ten blocks of eleven rows
    // would take more than twice the room of the twenty rows.
    arma::uvec unequal(20);
    for (arma::uword i = 0; i < 20; ++i) unequal[i] = i < 10 ? 0 : i - 9;
    const Hierarchy h(20, {unequal});
    const arma::mat data(20, 2, arma::fill::ones);
    OccasionBlocks blocks(h.index);
    blocks.follow(data);
    EXPECT_FALSE(blocks.following());
    EXPECT_FALSE(blocks.serves(h.index, data));
}

}  // namespace
}  // namespace telvo::sem
