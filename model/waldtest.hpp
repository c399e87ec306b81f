#pragma once
// Wald tests: the differences between the full models and the
// restricted models of one WALDTEST command, the equality statements placed
// in the run's full parameter vector, and the linear restrictions and printed
// lists that the Wald statistic and the report take from them.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "model/term.hpp"

namespace telvo {

class ModelList;

namespace evaluate {
class defines;
}

namespace model {

// The restriction entry of a full-model parameter against the parameter the
// restricted model writes for it: unrestricted, restricted to a value, or
// labeled. Throws parameter::error_fixed, error_constraint or
// error_constraint_fixed when the restricted model changes what the full
// model fixes or labels.
parameter operator-(const parameter& full, const parameter& restricted);

// One linear restriction: sum of coefficient times parameter, minus the
// hypothesised value, equals 0.
struct contrast {
    // Adds a term; a contrast whose value is set takes no further term.
    void add(const std::uint32_t& index, const double& coefficient);
    void set(const double& v);

    std::vector<std::pair<std::uint32_t, double>> terms;
    double value = 0.0;
    bool valueSet = false;
};

// One full model against its restricted form, position by position over the
// full model's leading parameters.
class difference {
public:
    difference(const telvo::Model& full, const telvo::Model& restricted, const std::vector<anyVariable>& fixedTerms,
               const std::vector<combinationOfAnyVariable>& fixedComputeTerms,
               const std::vector<anyVariable>& randomTerms,
               const std::vector<combinationOfAnyVariable>& randomComputeTerms);
    difference(const difference&) = default;
    difference& operator=(const difference&) = default;
    ~difference() = default;

    // Full-vector index of the first entry carrying the parameter's label, or -1.
    int find(const parameter& p) const;
    std::vector<double> values() const;
    std::vector<std::uint32_t> select() const;
    std::vector<contrast> contrasts() const;

    std::vector<anyVariable> fixed;
    std::vector<combinationOfAnyVariable> fixedCompute;
    std::vector<anyVariable> random;
    std::vector<combinationOfAnyVariable> randomCompute;
    std::vector<parameter> restrictions;
    std::int32_t first = 0;
    std::int32_t last = 0;
    telvo::Model fullModel;
    telvo::Model restrictedModel;
};

std::ostream& operator<<(std::ostream& os, const difference& d);

// One equality of a WALDTEST command.
class constraint {
public:
    contrast compare() const;
    std::string string() const;

    parameter left;
    parameter right;
    std::int32_t leftIndex = -1;
    std::int32_t rightIndex = -1;
};

// One Wald test.
class waldtest {
public:
    void add_constraints(const std::string& statement, const telvo::ModelList& full);
    void set_spans(const telvo::ModelList& full);
    static telvo::error error(const std::string& statement);

    std::vector<contrast> contrasts() const;
    // One text per row of contrasts(), in its order, for messages, numbered
    // as the report lists them: "constraint [2] 'b1 = 2'" for an equality,
    // "restricted model [1] 'y ~ Intercept x'" for a row of a restricted model.
    std::vector<std::string> contrastTexts() const;
    // The texts of the rows given (row numbers of contrasts()), each once, in
    // the order given, joined as "A, B and C".
    std::string contrastTexts(const std::vector<std::size_t>& rows) const;
    telvo::ModelList full() const;
    telvo::ModelList restricted() const;
    int print_full(FILE* f) const;
    int print_restricted(FILE* f) const;
    int print_constraints(FILE* f) const;

    std::vector<difference> differences;
    std::vector<constraint> constraints;
    // Keeps the definitions table of the restricted list alive: the copied
    // restricted models point into it, and its list is dropped after the
    // test is built.
    std::vector<std::shared_ptr<telvo::evaluate::defines>> definitions;

private:
    std::int32_t resolve(const std::string& token, const std::string& statement, const telvo::ModelList& full);
};

}  // namespace model
}  // namespace telvo
