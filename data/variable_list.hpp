#pragma once
// The variables of one run, with lookup by name and the subsets that the
// samplers, the model list and the report writers ask for.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/variable.hpp"

namespace telvo {

class VariableList {
public:
    using variable_ptr = std::shared_ptr<data::variable>;
    using variable_vec = std::vector<variable_ptr>;

    // Longest printed variable name.
    static std::uint64_t truncate;

    // The variable of that name (letter case ignored), found also by a former
    // name that truncateNames shortened; "Intercept" finds the column "1".
    // Empty when there is none.
    variable_ptr find(const std::string& key) const;
    variable_ptr find(const std::string& key);

    std::vector<std::string> variableNames() const;
    // The variables of one kind, or whose role is u, ordered by column.
    variable_vec subset(const data::type& t) const;
    variable_vec subset(const data::usage& u) const;
    // The covariates without the dummy codes of nominal covariates.
    variable_vec covar() const;
    // The outcomes that have latent cluster means or are centred.
    variable_vec outcomeWithMeans() const;
    variable_vec covarAndOutMeans() const;
    // Sampling weights, lowest cluster level first.
    variable_vec weights() const;
    // Cluster identifiers, lowest cluster level first.
    variable_vec id() const;
    // The identifiers of the clusters that contain the rows of a variable of level L.
    variable_vec id(const std::uint32_t& L) const;
    // Gives every variable but the identifiers the identifiers above its level.
    void update_id();
    // Outcomes and covariates that the samplers model, then their lags.
    variable_vec modelvars() const;
    // Adds a phantom variable in the next free column unless the name is taken.
    void add_phantom(const std::string& name, const std::uint32_t& level);
    // Shortens names longer than truncate and returns the listing of the changes.
    std::string truncateNames();

    // Whether the names came from the data file's first line, with no
    // VARIABLES command: a message about a name that no variable has says so.
    bool namesFromHeader = false;

    // Lower-cased former name of a shortened variable to its new name.
    std::unordered_map<std::string, std::string> aliases;
    variable_vec variables;
};

std::ostream& operator<<(std::ostream& out, const VariableList& list);

}  // namespace telvo
