#pragma once
// The generated data of one level of a simulated design: the identifier that
// an identifier line such as school(2) = 50 declares, the columns generated at
// that level and, below the highest level, a time column numbering the units
// within each unit of the level above.
//
// Nesting is positional: with n_k units at level k and n_(k+1) at the level
// above, n_k is a whole multiple of n_(k+1) and the units of level k come in
// consecutive blocks of n_k / n_(k+1), block b belonging to unit b above.

#include <cstdint>
#include <string>
#include <vector>

#include <armadillo>

class sim_data {
public:
    // One identifier line (without its ";"): name(level) = count, or
    // name = count for level 1; the count may be a constant expression.
    // Throws telvo::error naming the line when it is malformed.
    explicit sim_data(const std::string& statement);
    sim_data(const sim_data&) = default;
    sim_data(sim_data&&) noexcept = default;
    sim_data& operator=(const sim_data&) = default;
    sim_data& operator=(sim_data&&) noexcept = default;
    ~sim_data() = default;

    // Appends every column of a higher level, each of its rows repeated over
    // the rows of this level that belong to it.
    sim_data& operator+=(const sim_data& higher);
    // All levels (sorted lowest first) joined over the rows of the lowest
    // level, without time columns.
    static sim_data combine(const std::vector<sim_data>& levels);
    // Puts "<name>.time" in front: the position of each unit within its unit
    // of the next higher level, 1 to the cluster size.
    void add_time(const sim_data& higher);
    // Writes values into the named column (first match) at the given rows.
    void update_rows(const std::string& column, const arma::Col<std::uint64_t>& rows,
                     const arma::vec& values);
    // Copies the source column at the source rows into the lag column at the
    // target rows, reading from the columns as they were before the call.
    void update_lag(const std::string& source, const std::string& lag,
                    const arma::Col<std::uint64_t>& sourceRows,
                    const arma::Col<std::uint64_t>& targetRows);
    // The rows, ascending, whose time column equals t.
    arma::Col<std::uint64_t> get_time_rows(const double& t) const;
    // A copy without the time columns.
    sim_data no_time() const;

    bool operator<(const sim_data& other) const { return level < other.level; }

    std::string name;
    // The level number minus one: the lowest level is 0.
    std::uint32_t level = 0;
    std::vector<std::string> columns;
    arma::mat data;
    // The number of leading time columns; the identifier column follows them.
    std::uint32_t time_count = 0;

private:
    sim_data() = default;
};
