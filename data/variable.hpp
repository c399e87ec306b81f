#pragma once
// One column of a run's data matrix, or a derived quantity a model statement can
// name: its kind, role, level, centring and the columns derived from it. The
// variables are shared by the variable list, the model terms, the samplers and
// the report writers.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <armadillo>

#include "data/modifier.hpp"
#include "data/random_effect.hpp"

namespace telvo {
namespace data {

// The kind of a variable.
enum class type : std::int32_t {
    continuous = 0,
    ordinal = 1,
    count = 3,
    nominal = 4,
    intercept = 5,          // the constant column, named "1"
    missing_indicator = 6,  // kind of a missing-data indicator model, never of a variable
    latent = 7,
    phantom = 8,
    multivariate = 9,       // the sentinel outcome of multivariate blocks
    parameter = 10,         // PARAMETER quantity with a prior
    computation = 11,       // PARAMETER computation
    variance_model = 12,    // kind of a variance model, never of a variable
    random_effect = 13,     // named random effect
    dummy = 14,             // dummy code of a nominal variable
    weight = 15,
    time = 16,
    lag = 17,
    cluster = 18,           // cluster identifier
};

// The role of a variable in the models.
enum class usage : std::uint32_t { outcome = 0, covariate = 1, constant = 2, none = 3 };

// How a variable (or its latent cluster means) is centred.
enum class center : std::uint32_t { grand = 0, group = 1, none = 2 };

// Latent and phantom variables.
bool isLatent(const type& kind);

class variable {
public:
    variable(const std::uint32_t& index, const std::string& name, const std::string& label,
             const std::uint32_t& level, const type& kind);
    variable(const std::uint32_t& index, const std::string& name, const std::uint32_t& level,
             const type& kind);
    variable(const variable&) = default;
    variable(variable&&) noexcept = default;
    variable& operator=(const variable&) = default;
    variable& operator=(variable&&) noexcept = default;
    virtual ~variable() = default;

    virtual bool fixed() const;
    virtual void fixed(const bool& b);
    virtual void outcome();
    // Makes the variable a covariate unless it is an outcome or the constant, or
    // a cluster identifier or a named random effect.
    virtual void covariate();
    virtual telvo::data::usage usage() const;
    virtual telvo::data::center centered() const;
    virtual telvo::data::center centeredMeans() const;
    virtual void setMean(const std::uint32_t& column);
    virtual void setLatent(const std::uint32_t& column);
    virtual void setRstar(const std::uint32_t& column);
    virtual void setRandef(const std::uint32_t& column, const std::string& name);
    virtual void setDummy(const std::shared_ptr<variable>& code);
    virtual void setCentered(const std::uint32_t& column, const telvo::data::center& how);
    virtual void setCentered(const telvo::data::center& how);
    virtual void setCenteredMeans(const telvo::data::center& how);
    // Records the column of the variable lagged by order; an order recorded
    // twice is an internal fault.
    virtual void setLagged(const std::uint32_t& order, const std::uint32_t& column);
    // New name; the old name becomes the label.
    virtual void rename(const std::string& newName);

    // The data-matrix columns that stand for the variable: the dummy codes of a
    // nominal variable, the centred copy of a centred outcome, else its column.
    std::vector<std::uint32_t> getIndex() const;
    // Columns of the latent cluster means, all or those of the identifier m names.
    std::vector<std::uint32_t> getMeans(const modifier& m) const;
    std::vector<std::string> getMeanNames(const modifier& m) const;
    // "[" + identifier name + "]" for every identifier, in order.
    std::vector<std::string> meanNames() const;
    // The column of the lag order that m holds; empty when no lag is recorded.
    std::vector<std::uint32_t> getLag(const modifier& m) const;
    // One text modifier per recorded lag order, ascending.
    std::vector<modifier> getLagNames() const;
    // Columns of the random effects, all or those whose name m holds.
    std::vector<std::uint32_t> getRandom(const modifier& m) const;
    // Output labels of the variable's columns.
    std::vector<std::string> names() const;

    static std::uint32_t index(const std::shared_ptr<variable>& v);

    // The variable that stands for the outcome of every multivariate-block model.
    static std::shared_ptr<variable> _multi;

    std::vector<std::shared_ptr<variable>> dummies;
    // Cluster identifiers above the variable's level, lowest cluster level first.
    std::vector<std::shared_ptr<variable>> identifiers;
    // Latent cluster-mean columns, one per identifier in the same order (for a
    // nominal variable one per dummy code within each identifier).
    std::vector<std::uint32_t> means;
    std::vector<std::uint32_t> latents;
    std::vector<std::uint32_t> randoms;
    std::vector<std::string> randomNames;
    std::vector<std::uint32_t> indicators;
    std::map<std::uint32_t, std::uint32_t> lags;
    telvo::data::usage role = telvo::data::usage::none;
    telvo::data::center centering = telvo::data::center::none;
    telvo::data::center meanCentering = telvo::data::center::none;
    std::uint32_t centeredIndex = 0;
    bool isFixed = false;
    bool latentAsPredictor = false;
    // All bits set: no column.
    std::uint32_t columnIndex;
    // Cluster levels counted from the top: with C identifiers a case-level
    // variable has level C and the highest clusters level 0.
    std::uint32_t level;
    std::string name;
    std::string label;
    type kind;
    // Distinct observed categories of an ordinal or nominal variable, ascending.
    std::vector<double> categories;
    // Of the TIMEID variable: the occasions without data that its grid added.
    std::uint64_t addedOccasions = 0;
};

std::ostream& operator<<(std::ostream& out, const variable& v);

// A variable lagged by one order of its source; read only.
class lag : public virtual variable {
public:
    lag(const std::shared_ptr<variable>& source, const modifier& m);

    bool fixed() const override;
    void fixed(const bool& b) override;
    void outcome() override;
    void covariate() override;
    telvo::data::usage usage() const override;
    telvo::data::center centered() const override;
    telvo::data::center centeredMeans() const override;
    void setMean(const std::uint32_t& column) override;
    void setLatent(const std::uint32_t& column) override;
    void setRstar(const std::uint32_t& column) override;
    void setRandef(const std::uint32_t& column, const std::string& name) override;
    void setDummy(const std::shared_ptr<variable>& code) override;
    void setCentered(const std::uint32_t& column, const telvo::data::center& how) override;
    void setCentered(const telvo::data::center& how) override;
    void setCenteredMeans(const telvo::data::center& how) override;
    void rename(const std::string& newName) override;

    std::shared_ptr<variable> source;
    modifier lagModifier;
};

// One dummy code of a nominal variable: it reports and changes the role, the
// centring and the fixed flag of its nominal variable.
class dummy : public virtual variable {
public:
    // Column index, name (the nominal name, "." and the category) and label;
    // the level is the parent's, the kind 14.
    dummy(const std::shared_ptr<variable>& parent, const std::uint32_t& index,
          const std::string& name, const std::string& label);
    dummy(const std::shared_ptr<variable>& parent, const std::uint32_t& index,
          const std::string& name);

    bool fixed() const override;
    void fixed(const bool& b) override;
    void outcome() override;
    void covariate() override;
    telvo::data::usage usage() const override;
    telvo::data::center centered() const override;
    telvo::data::center centeredMeans() const override;
    void setMean(const std::uint32_t& column) override;
    void setLatent(const std::uint32_t& column) override;
    void setRstar(const std::uint32_t& column) override;
    void setRandef(const std::uint32_t& column, const std::string& name) override;
    void setDummy(const std::shared_ptr<variable>& code) override;
    void setCentered(const std::uint32_t& column, const telvo::data::center& how) override;
    void setCentered(const telvo::data::center& how) override;
    void setCenteredMeans(const telvo::data::center& how) override;
    void rename(const std::string& newName) override;

    // The nominal variable that the code belongs to. The nominal variable
    // holds its codes, so the code holds it weakly: a strong link both ways
    // would keep both alive for ever.
    std::shared_ptr<variable> nominal() const;

    std::weak_ptr<variable> parent;
};

// A named random effect of a RANDOMEFFECT statement; it has no column until the
// set-up adds one.
class random : public virtual variable {
public:
    random(const std::shared_ptr<variable>& outcomeVariable,
           const std::shared_ptr<variable>& identifier, const telvo::random_effect& statement);

    bool fixed() const override;
    void fixed(const bool& b) override;
    void outcome() override;
    void covariate() override;
    telvo::data::usage usage() const override;
    telvo::data::center centered() const override;
    telvo::data::center centeredMeans() const override;
    void setMean(const std::uint32_t& column) override;
    void setLatent(const std::uint32_t& column) override;
    void setRstar(const std::uint32_t& column) override;
    void setRandef(const std::uint32_t& column, const std::string& name) override;
    void setDummy(const std::shared_ptr<variable>& code) override;
    void setCentered(const std::uint32_t& column, const telvo::data::center& how) override;
    void setCentered(const telvo::data::center& how) override;
    void setCenteredMeans(const telvo::data::center& how) override;
    void rename(const std::string& newName) override;

    // The variable as a named random effect; "Not a random effect!" otherwise.
    static std::shared_ptr<random> convert(const std::shared_ptr<variable>& v);
    static std::vector<std::shared_ptr<random>> convert(
        const std::vector<std::shared_ptr<variable>>& list);
    // The outcome variable of a named random effect.
    static std::shared_ptr<variable> outcome(const std::shared_ptr<variable>& v);

    std::shared_ptr<variable> outcomeVariable;
    std::shared_ptr<variable> identifier;
    telvo::random_effect statement;
    telvo::data::usage randomRole = telvo::data::usage::none;
};

// The columns (getIndex) of the variables, in order.
std::vector<std::uint32_t> convert(const std::vector<std::shared_ptr<variable>>& list);
// The output labels (names) of the variables, in order.
std::vector<std::string> convert_string(const std::vector<std::shared_ptr<variable>>& list);

}  // namespace data

// The manifest engine's type code of every column of the variables: 0 for a
// continuous column, the constant or an identifier, 1 for an ordinal one, and
// for the columns of a nominal variable its column index + 3.
arma::Col<std::int32_t> convert_type(const std::vector<std::shared_ptr<data::variable>>& list);

}  // namespace telvo
