/*
 * Checks a single model variable and its specialised forms: lags, dummy codes of a nominal
 * variable, and named random effects. A variable maps a role or a modifier to data columns, and
 * the set calls register those columns before the get calls look them up. The specialised forms
 * override much of the base interface, so many checks call through a base reference to show which
 * operations are forwarded to a parent and which are refused. Modifiers and the conversions from
 * variable lists to columns, names and type codes come last.
 */
#include "data/variable.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/error.hpp"

namespace {

using telvo::data::center;
using telvo::data::modifier;
using telvo::data::type;
using telvo::data::usage;
using telvo::data::variable;
using Index = std::vector<std::uint32_t>;

std::shared_ptr<variable> make(std::uint32_t column, const std::string& name, type kind = type::continuous,
                               std::uint32_t level = 2) {
    return std::make_shared<variable>(column, name, level, kind);
}

// Runs f and returns the text of the telvo::error it throws, or "" with a failure.
template <typename F>
std::string errorText(F f) {
    try {
        f();
    } catch (const telvo::error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no telvo::error";
    return "";
}

// The same for the internal-fault kind telvo::error_debug only.
template <typename F>
std::string debugText(F f) {
    // Another exception type is swallowed by the catch-all and falls through to the failure below,
    // so the message reads the same whether f threw the wrong type or nothing.
    try {
        f();
    } catch (const telvo::error_debug& e) {
        return e.what();
    } catch (...) {
    }
    ADD_FAILURE() << "no telvo::error_debug";
    return "";
}

TEST(Variable, FreshState) {
    const auto v = std::make_shared<variable>(4, "y", "Y", 2, type::continuous);
    EXPECT_EQ(v->usage(), usage::none);
    EXPECT_EQ(v->centered(), center::none);
    EXPECT_EQ(v->centeredMeans(), center::none);
    EXPECT_EQ(v->centeredIndex, 0u);
    EXPECT_FALSE(v->fixed());
    EXPECT_FALSE(v->latentAsPredictor);
    EXPECT_EQ(v->getIndex(), Index{4});
    EXPECT_EQ(v->label, "Y");
    EXPECT_EQ(make(1, "x")->label, "x");
    std::ostringstream out;
    out << *v;
    EXPECT_EQ(out.str(), "y");
    EXPECT_EQ(variable::_multi->name, "#_multi_#");
    // The shared multivariate marker carries the largest 32-bit value as both column and level, so
    // neither may be used as a real index.
    EXPECT_EQ(variable::_multi->columnIndex, 0xFFFFFFFFu);
    EXPECT_EQ(variable::_multi->level, 0xFFFFFFFFu);
    EXPECT_EQ(variable::_multi->kind, type::multivariate);
    EXPECT_TRUE(telvo::data::isLatent(type::latent));
    EXPECT_TRUE(telvo::data::isLatent(type::phantom));
    EXPECT_FALSE(telvo::data::isLatent(type::continuous));
}

TEST(Variable, GetIndexFollowsRoleCentringAndDummies) {
    // Centring redirects an outcome to its centred column 9, while a covariate with the same
    // settings still reports its raw column 3.
    for (center how : {center::grand, center::group}) {
        const auto out = make(3, "y");
        out->outcome();
        out->setCentered(9, how);
        EXPECT_EQ(out->getIndex(), Index{9});
        const auto cov = make(3, "x");
        cov->covariate();
        cov->setCentered(9, how);
        EXPECT_EQ(cov->getIndex(), Index{3});
    }
    const auto nominal = make(4, "n", type::nominal);
    EXPECT_EQ(nominal->getIndex(), Index{4});
    EXPECT_EQ(nominal->names(), std::vector<std::string>{"n"});
    for (std::uint32_t k = 0; k < 3; ++k)
        nominal->setDummy(std::make_shared<telvo::data::dummy>(nominal, 10 + k, "n." + std::to_string(k + 2)));
    // Once codes are attached, their columns replace the nominal's own column 4 instead of adding
    // to it. The first pass, k = 0, gives column 10 and the name n.2.
    EXPECT_EQ(nominal->getIndex(), (Index{10, 11, 12}));
    EXPECT_EQ(nominal->names(), (std::vector<std::string>{"n.2", "n.3", "n.4"}));
}

// Calling covariate() gives the role to a variable that has none, but leaves outcomes, constants
// and cluster identifiers as they were. Code may therefore call it without testing the current
// role first.
TEST(Variable, CovariateNeverDowngrades) {
    const auto out = make(0, "y");
    out->outcome();
    out->covariate();
    EXPECT_EQ(out->usage(), usage::outcome);
    const auto one = make(0, "1", type::intercept, 0);
    one->role = usage::constant;
    one->covariate();
    EXPECT_EQ(one->usage(), usage::constant);
    const auto id = make(0, "school", type::cluster, 0);
    id->covariate();
    EXPECT_EQ(id->usage(), usage::none);
    const auto plain = make(0, "x");
    plain->covariate();
    EXPECT_EQ(plain->usage(), usage::covariate);

    const auto re = std::make_shared<telvo::data::random>(out, id, telvo::random_effect("u = y | x[school]"));
    EXPECT_EQ(re->usage(), usage::none);
    re->covariate();
    // Ask usage() and not the role field: a random effect answers from state of its own, and the
    // two differ here.
    EXPECT_EQ(re->usage(), usage::covariate);
    EXPECT_EQ(re->role, usage::none);  // its own role, not the base field
}

TEST(Variable, MeansByIdentifier) {
    const auto school = make(0, "school", type::cluster, 0);
    const auto classroom = make(1, "classroom", type::cluster, 1);
    const auto x = make(2, "x");
    // Means pair with identifiers by position, so setMean calls must follow this order: 20 belongs
    // to classroom and 21 to school.
    x->identifiers = {classroom, school};
    x->setMean(20);
    x->setMean(21);
    EXPECT_EQ(x->meanNames(), (std::vector<std::string>{"[classroom]", "[school]"}));
    EXPECT_EQ(x->getMeans(modifier()), (Index{20, 21}));
    // The match ignores case, and an empty modifier selects every mean.
    EXPECT_EQ(x->getMeans(modifier("[SCHOOL]")), Index{21});
    EXPECT_EQ(x->getMeanNames(modifier("[Classroom]")), std::vector<std::string>{"[classroom]"});
    EXPECT_EQ(x->getMeanNames(modifier()).size(), 2u);
    EXPECT_EQ(errorText([&] { x->getMeans(modifier("[district]")); }),
              "ERROR: Unable to find mean: 'x.mean[district]'");
    EXPECT_EQ(errorText([&] { x->getMeanNames(modifier("[district]")); }),
              "ERROR: Unable to find mean: 'x.mean[district]'");
    x->setMean(22);  // three columns for two identifiers
    // With more columns than identifiers the pairing breaks down, so even a modifier that matches
    // an identifier is refused.
    EXPECT_THROW(x->getMeans(modifier("[school]")), telvo::error_debug);
}

TEST(Variable, RandomEffectsByName) {
    const auto y = make(0, "y");
    y->setRandef(7, "u1");
    y->setRandef(8, "u2");
    EXPECT_EQ(y->getRandom(modifier()), (Index{7, 8}));
    EXPECT_EQ(y->getRandom(modifier("U2")), Index{8});
    // The message joins the variable name and the modifier text with nothing between them, hence
    // 'yu3'.
    EXPECT_EQ(errorText([&] { y->getRandom(modifier("u3")); }),
              "ERROR: Unable to find random effect: 'yu3'");
}

TEST(Variable, Lags) {
    const auto y = std::make_shared<variable>(0, "y", "Y", 2, type::continuous);
    // A variable without registered lags returns an empty list for a lag number. Once one lag
    // exists, asking for an unregistered one throws instead, as shown below.
    EXPECT_TRUE(y->getLag(modifier("1")).empty());
    y->setLagged(1, 5);
    // A lag number can be registered once; the refused second call leaves column 5 in place.
    EXPECT_THROW(y->setLagged(1, 6), telvo::error_debug);
    EXPECT_EQ(y->getLag(modifier("1")), Index{5});
    try {
        y->getLag(modifier("2"));
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        // This text comes from the standard library's map and not from the application, so it
        // depends on the library in use.
        EXPECT_STREQ(e.what(), "map::at");
    }
    EXPECT_THROW(y->getLag(modifier()), telvo::error_debug);
    y->setLagged(3, 9);
    const std::vector<modifier> lagNames = y->getLagNames();
    ASSERT_EQ(lagNames.size(), 2u);
    EXPECT_EQ(lagNames[0].string(), "1");
    EXPECT_EQ(lagNames[1].string(), "3");

    const auto lagged = std::make_shared<telvo::data::lag>(y, modifier("1"));
    EXPECT_EQ(lagged->name, "y.lag1");
    EXPECT_EQ(lagged->label, "Y.lag1");
    EXPECT_EQ(lagged->kind, type::lag);
    // The column is looked up among the lags of y when the object is built, so setLagged must come
    // first. Building one for the unregistered lag 2 throws std::out_of_range.
    EXPECT_EQ(lagged->columnIndex, 5u);
    EXPECT_EQ(lagged->level, 2u);
    EXPECT_EQ(lagged->usage(), usage::none);
    EXPECT_FALSE(lagged->fixed());
    EXPECT_THROW(telvo::data::lag(y, modifier("2")), std::out_of_range);

    variable& base = *lagged;  // calls through a variable reference reach the overriders
    // The lambdas capture base by reference and run while lagged is still alive. Each setter has
    // to throw by itself, and the usage check after the loop shows that the refused role calls
    // changed nothing.
    const std::vector<std::function<void()>> refused = {
        [&] { base.outcome(); },       [&] { base.covariate(); },
        [&] { base.fixed(true); },     [&] { base.setMean(1); },
        [&] { base.setLatent(1); },    [&] { base.setRstar(1); },
        [&] { base.setRandef(1, "u"); }, [&] { base.setDummy(y); },
        [&] { base.setCentered(1, center::grand); }, [&] { base.setCentered(center::grand); },
        [&] { base.setCenteredMeans(center::grand); }, [&] { base.rename("z"); },
    };
    for (const auto& f : refused) EXPECT_EQ(debugText(f), "Invalid syntax for Lag Variable.");
    EXPECT_EQ(base.usage(), usage::none);
}

TEST(Variable, DummyForwardsToParent) {
    const auto n = make(4, "n", type::nominal, 1);
    const auto code = std::make_shared<telvo::data::dummy>(n, 10, "n.2");
    variable& base = *code;
    EXPECT_EQ(code->level, 1u);
    EXPECT_EQ(code->kind, type::dummy);
    // Roles and the fixed flag set through a code land on the nominal parent, so the codes of one
    // variable cannot disagree.
    base.covariate();
    EXPECT_EQ(n->usage(), usage::covariate);
    base.outcome();
    EXPECT_EQ(n->usage(), usage::outcome);
    EXPECT_EQ(base.usage(), usage::outcome);
    base.fixed(true);
    EXPECT_TRUE(n->fixed());
    // Centring travels one way: set on the parent, it shows through the code, but setting it
    // through the code is refused.
    n->setCentered(center::group);
    EXPECT_EQ(base.centered(), center::group);
    // Unlike the refusals below, this one has a message of its own that names the '.mean' syntax.
    EXPECT_EQ(errorText([&] { base.setMean(3); }),
              "ERROR: Cannot use '.mean' for individual dummy codes.");
    const std::vector<std::function<void()>> refused = {
        [&] { base.setLatent(1); },    [&] { base.setRstar(1); },
        [&] { base.setRandef(1, "u"); }, [&] { base.setDummy(n); },
        [&] { base.setCentered(1, center::grand); }, [&] { base.setCentered(center::grand); },
        [&] { base.setCenteredMeans(center::grand); },
    };
    for (const auto& f : refused) EXPECT_EQ(debugText(f), "Invalid syntax for Dummy code variable.");

    code->categories = {2.0};
    code->setLagged(1, 30);
    // Renaming turns the old name into the label and clears the lags, while the column, kind,
    // categories and parent stay. Lags therefore have to be registered again afterwards.
    base.rename("nom.2");
    EXPECT_EQ(code->name, "nom.2");
    EXPECT_EQ(code->label, "n.2");
    EXPECT_EQ(code->columnIndex, 10u);
    EXPECT_EQ(code->kind, type::dummy);
    EXPECT_EQ(code->categories, std::vector<double>{2.0});
    EXPECT_TRUE(code->lags.empty());
    EXPECT_EQ(code->nominal(), n);
}

TEST(Variable, NominalAndItsCodesAreFreedTogether) {
    // The nominal variable holds its codes and each code refers back to it:
    // once the last outside owner lets go, both are freed.
    std::weak_ptr<variable> nominal, code;
    {
        const auto n = make(4, "n", type::nominal, 1);
        const auto d = std::make_shared<telvo::data::dummy>(n, 10, "n.2");
        n->setDummy(d);
        nominal = n;
        code = d;
        EXPECT_EQ(d->nominal(), n);
    }
    // A weak pointer expires once the last owning pointer is gone. If a code owned its parent as
    // the parent owns the code, the two would keep each other alive and both checks would fail.
    EXPECT_TRUE(nominal.expired());
    EXPECT_TRUE(code.expired());
}

TEST(Variable, NamedRandomEffect) {
    const auto y = make(0, "y");
    const auto school = make(1, "school", type::cluster, 0);
    const telvo::random_effect statement("u = y | x[school]");
    // The name comes from the left of the equals sign and the level from the cluster identifier,
    // here 0. The column is the largest 32-bit value, as the effect is built without a data
    // column.
    const auto re = std::make_shared<telvo::data::random>(y, school, statement);
    EXPECT_EQ(re->name, "u");
    EXPECT_EQ(re->label, "u");
    EXPECT_EQ(re->kind, type::random_effect);
    EXPECT_EQ(re->level, 0u);
    EXPECT_EQ(re->columnIndex, 0xFFFFFFFFu);
    EXPECT_EQ(re->statement.outcome, "y");
    const std::shared_ptr<variable> asVariable = re;
    EXPECT_EQ(telvo::data::random::convert(asVariable), re);
    EXPECT_EQ(telvo::data::random::outcome(asVariable), y);
    // The list overload keeps repeated entries: the same effect twice gives two results.
    EXPECT_EQ(telvo::data::random::convert(std::vector<std::shared_ptr<variable>>{re, re}).size(), 2u);
    EXPECT_EQ(debugText([&] { telvo::data::random::convert(y); }), "Not a random effect!");
    EXPECT_EQ(errorText([&] { telvo::data::random::convert(std::shared_ptr<variable>()); }),
              "Not a random effect!");
    EXPECT_EQ(errorText([&] { telvo::data::random::outcome(y); }), "Not a random effect!");
    variable& base = *re;
    EXPECT_FALSE(base.fixed());
    // There is no covariate() call in this list because a random effect accepts that role.
    for (const auto& f : std::vector<std::function<void()>>{
             [&] { base.outcome(); }, [&] { base.fixed(true); }, [&] { base.setMean(1); },
             [&] { base.rename("v"); }, [&] { base.setCentered(center::grand); }})
        EXPECT_EQ(debugText(f), "Invalid syntax for Random Effect Variable.");
}

TEST(Variable, RenameKeepsEverythingButTheName) {
    const auto id = make(1, "school", type::cluster, 0);
    const auto v = std::make_shared<variable>(3, "education_level", "Edu", 1, type::nominal);
    v->outcome();
    v->setCentered(8, center::grand);
    v->identifiers = {id};
    v->setDummy(make(9, "education_level.1", type::dummy));
    v->setLagged(1, 12);
    v->latentAsPredictor = true;
    // The role, centring, columns, identifiers and dummies survive. The label does not: the old
    // name replaces "Edu". Lags and latentAsPredictor are reset as well, so both have to be set
    // again after a rename.
    v->rename("education");
    EXPECT_EQ(v->name, "education");
    EXPECT_EQ(v->label, "education_level");
    EXPECT_EQ(v->usage(), usage::outcome);
    EXPECT_EQ(v->centered(), center::grand);
    EXPECT_EQ(v->centeredIndex, 8u);
    EXPECT_EQ(v->columnIndex, 3u);
    EXPECT_EQ(v->identifiers.size(), 1u);
    EXPECT_EQ(v->dummies.size(), 1u);
    EXPECT_TRUE(v->lags.empty());
    EXPECT_FALSE(v->latentAsPredictor);
}

TEST(Modifier, Forms) {
    const auto school = std::make_shared<variable>(0, "sch", "school", 0, type::cluster);
    // The bracketed text is built from the label, school, and not from the name, sch.
    const modifier id(school);
    EXPECT_EQ(id.text, "[school]");
    EXPECT_EQ(id.string(), "[school]");
    const auto p = std::make_shared<variable>(5, "p", "P", 2, type::phantom);
    // A phantom modifier keeps its text empty and refers to the variable, so test it with empty()
    // and read it with string(); looking at text alone would take it for a blank modifier.
    const modifier ph = modifier::phantom(p);
    EXPECT_TRUE(ph.text.empty());
    EXPECT_EQ(ph.string(), "P");
    EXPECT_FALSE(ph.empty());
    EXPECT_TRUE(modifier::phantom(nullptr).empty());
    EXPECT_EQ(modifier::phantom(nullptr).string(), "");
    EXPECT_EQ(debugText([&] { id.number(); }), "Invalid Modifier.");
    EXPECT_EQ(errorText([&] { ph.number(); }), "Invalid Modifier.");
    EXPECT_EQ(modifier("12").number(), 12u);
    EXPECT_EQ(errorText([] { modifier("x").number(); }), "Not a positive integer = x");
    // An empty string is refused here, although the default constructor gives the blank modifier
    // that elsewhere selects everything.
    EXPECT_EQ(debugText([] { modifier(std::string()); }), "Null modifier.");
    EXPECT_EQ(errorText([] { modifier(std::shared_ptr<variable>()); }), "Null modifier.");
    EXPECT_EQ(id + ".x", "[school].x");
    EXPECT_EQ("y" + id, "y[school]");
}

TEST(Variable, ListConversions) {
    const auto ord = make(1, "o", type::ordinal);
    const auto nom = make(4, "n", type::nominal);
    nom->setDummy(std::make_shared<telvo::data::dummy>(nom, 6, "n.1"));
    nom->setDummy(std::make_shared<telvo::data::dummy>(nom, 7, "n.2"));
    const std::vector<std::shared_ptr<variable>> list{ord, nom, make(0, "1", type::intercept, 0),
                                                      make(8, "id", type::cluster, 1)};
    // The nominal contributes its code columns 6 and 7 in place of its own column 4; the other
    // variables contribute one column each.
    EXPECT_EQ(telvo::data::convert(list), (Index{1, 6, 7, 0, 8}));
    EXPECT_EQ(telvo::data::convert_string(list),
              (std::vector<std::string>{"o", "n.1", "n.2", "1", "id"}));
    // Type codes are expanded the same way, so two variables yield three entries, with 7 repeated
    // for both dummy codes, and the result lines up with the converted columns.
    const arma::Col<std::int32_t> codes = telvo::convert_type({ord, nom});
    ASSERT_EQ(codes.n_elem, 3u);
    EXPECT_EQ(codes(0), 1);
    EXPECT_EQ(codes(1), 7);
    EXPECT_EQ(codes(2), 7);
    EXPECT_EQ(errorText([] { telvo::convert_type({make(0, "c", type::count)}); }),
              "ERROR: Non Supported variable time in manifest. Please use latent in OPTIONS line.");
}

}  // namespace
