// Parsing of RANDOMEFFECT statements and the nominal imputation record.

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/random_effect.hpp"

namespace {

// A statement with no predictor, with 1, or with Intercept in either letter case shown leaves
// predictor empty, and fullline() writes it as "Intercept". Four spellings of a random intercept
// therefore share one canonical text.
TEST(RandomEffect, StatementsAndTheirCanonicalForm) {
    struct row {
        const char* statement;
        const char* name;
        const char* outcome;
        const char* predictor;
        const char* identifier;
        const char* fullline;
    };
    // The last row lacks its closing bracket and is still accepted: identifier is "school" and
    // fullline() puts the bracket back.
    const row rows[] = {
        {"slope = y | x[school]", "slope", "y", "x", "school", "slope = y | x[school]"},
        {"  slope   =  y  |  x  [  school  ]  ", "slope", "y", "x", "school",
         "slope = y | x[school]"},
        {"u0 = y[school]", "u0", "y", "", "school", "u0 = y | Intercept[school]"},
        {"u0 = y | Intercept[school]", "u0", "y", "", "school", "u0 = y | Intercept[school]"},
        {"u0 = y | 1[school]", "u0", "y", "", "school", "u0 = y | Intercept[school]"},
        {"u0 = y | INTERCEPT[school]", "u0", "y", "", "school", "u0 = y | Intercept[school]"},
        {"u = y | x[school", "u", "y", "x", "school", "u = y | x[school]"},
    };
    for (const row& r : rows) {
        telvo::random_effect effect(r.statement);
        EXPECT_EQ(effect.name, r.name) << r.statement;
        EXPECT_EQ(effect.outcome, r.outcome) << r.statement;
        EXPECT_EQ(effect.predictor, r.predictor) << r.statement;
        EXPECT_EQ(effect.identifier, r.identifier) << r.statement;
        EXPECT_EQ(effect.fullline(), r.fullline) << r.statement;
    }
}

TEST(RandomEffect, MalformedStatementsAreNamed) {
    // The statements fail in turn on a second equals sign, missing brackets, brackets in reverse
    // order, no equals sign and a doubled one. The message must end with the statement exactly as
    // it was given.
    for (const char* statement : {"a = b = y[s]", "u = y | x", "u = y ] x [", "u y[s]", "u == y[s]"}) {
        try {
            telvo::random_effect effect(statement);
            // Reached only when the constructor returned without throwing.
            ADD_FAILURE() << "accepted " << statement;
        } catch (const telvo::error& e) {
            EXPECT_EQ(e.what(),
                      std::string("ERROR: RANDOMEFFECT command not correctly specified.\n"
                                  "       Command must be the following form:\n\n"
                                  "       new name = outcome | predictor[identifier]\n\n"
                                  "       Problem command: ") +
                          statement);
        }
    }
}

TEST(NominalImpInfo, CopiesOwnTheirCategories) {
    telvo::NominalImpInfo info;
    info.columns = {2, 5};
    info.categories = {arma::vec{1, 2, 3}, arma::vec{0, 1}};
    // The copy is changed after it is made: had it shared storage with info, categories[0](0)
    // would read 9 instead of 1 and columns[1] would read 7 instead of 5.
    telvo::NominalImpInfo copy(info);
    copy.categories[0](0) = 9;
    copy.columns[1] = 7;
    EXPECT_EQ(info.categories[0](0), 1.0);
    EXPECT_EQ(info.columns[1], 5u);
}

}  // namespace
