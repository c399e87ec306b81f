/*
 * Checks the list that holds a model's variables: case-insensitive lookup, shortening of names,
 * selection by kind, role or level, and insertion of phantom variables. The tests push shared
 * variables straight into the list, assign roles through the returned pointers, and then compare
 * the names that a query yields, in order. That order is part of what is checked, since several
 * queries sort by column or level instead of keeping insertion order.
 */
#include "data/variable_list.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using telvo::VariableList;
using telvo::data::center;
using telvo::data::type;
using telvo::data::usage;
using telvo::data::variable;

// Takes kind before level, the reverse of the constructor it calls. The list and the caller share
// one object, so a role set later through the returned pointer is seen by the list.
std::shared_ptr<variable> add(VariableList& list, std::uint32_t column, const std::string& name,
                              type kind = type::continuous, std::uint32_t level = 2) {
    auto v = std::make_shared<variable>(column, name, level, kind);
    list.variables.push_back(v);
    return v;
}

std::vector<std::string> namesOf(const VariableList::variable_vec& list) {
    std::vector<std::string> names;
    for (const auto& v : list) names.push_back(v->name);
    return names;
}

using Names = std::vector<std::string>;

// Restores the process-wide truncation length after each test.
class VariableListTest : public testing::Test {
protected:
    // The length is static, so a value set in one test would otherwise leak into the next.
    // TruncateNames sets no length itself and expects 9.
    void TearDown() override { VariableList::truncate = 9; }
};

TEST_F(VariableListTest, FindIgnoresCaseAndKnowsIntercept) {
    VariableList list;
    add(list, 0, "1", type::intercept, 0);
    const auto y = add(list, 1, "Score");
    EXPECT_EQ(list.find("score"), y);
    EXPECT_EQ(list.find("SCORE"), y);
    // The intercept is stored as "1" and answers to "Intercept" in exactly this letter case,
    // unlike ordinary names.
    EXPECT_EQ(list.find("Intercept")->name, "1");
    EXPECT_EQ(list.find("intercept"), nullptr);
    EXPECT_EQ(list.find("nothing"), nullptr);
    const auto lower = add(list, 2, "intercept");
    EXPECT_EQ(list.find("intercept"), lower);
    EXPECT_EQ(list.find("Intercept"), lower);  // a variable of that name comes first
    const VariableList& constList = list;
    EXPECT_EQ(constList.find("score"), y);
    EXPECT_EQ(list.variableNames(), (Names{"1", "Score", "intercept"}));
}

TEST_F(VariableListTest, TruncateNames) {
    VariableList list;
    // Trailing digits survive the cut: seven letters plus "10" make nine characters. Digits inside
    // a name, as in item12_response, get no such treatment, and the final 0 of score_time0 is
    // dropped. When the cut name is taken, a counter replaces its last character, so
    // education_level becomes educatio1 and education_years educatio2.
    add(list, 0, "wellbeing_item10");
    add(list, 1, "education");
    add(list, 2, "education_level");
    add(list, 3, "education_years");
    add(list, 4, "score_time0");
    add(list, 5, "item12_response");
    add(list, 6, "short");
    add(list, 7, "x123456789");  // d = 9 >= T - 1: no suffix
    const std::string listing = list.truncateNames();
    EXPECT_EQ(list.variableNames(), (Names{"wellbei10", "education", "educatio1", "educatio2",
                                           "score_tim", "item12_re", "short", "x12345678"}));
    EXPECT_EQ(listing,
              "\n           wellbeing_item10 -> wellbei10"
              "\n           education_level -> educatio1"
              "\n           education_years -> educatio2"
              "\n           score_time0 -> score_tim"
              "\n           item12_response -> item12_re"
              "\n           x123456789 -> x12345678");
    // The old name (any letter case) still finds the variable, whose label it became.
    EXPECT_EQ(list.find("Education_Level")->name, "educatio1");
    EXPECT_EQ(list.find("educatio1")->label, "education_level");
    EXPECT_EQ(list.find("WELLBEING_ITEM10")->name, "wellbei10");
    // The names now fit, so a second call renames nothing and returns an empty listing.
    EXPECT_EQ(list.truncateNames(), "");
}

TEST_F(VariableListTest, TruncateCollisionIgnoresCaseAndKeepsNamedRandomEffects) {
    VariableList::truncate = 4;
    VariableList list;
    add(list, 0, "ABCD");
    add(list, 1, "abcdef");
    const auto id = add(list, 2, "cluster", type::cluster, 0);
    const auto re = std::make_shared<telvo::data::random>(list.variables[0], id,
                                                          telvo::random_effect("slopes = ABCD | x[cluster]"));
    list.variables.push_back(re);
    const std::string listing = list.truncateNames();
    // Cutting abcdef to four characters gives abcd, which clashes with ABCD once case is ignored,
    // so the counter turns it into abc1.
    EXPECT_EQ(list.variables[1]->name, "abc1");
    EXPECT_EQ(id->name, "clus");
    // A named random effect keeps its name although it exceeds the limit of 4, and it does not
    // appear in the listing.
    EXPECT_EQ(re->name, "slopes");
    EXPECT_EQ(listing, "\n           abcdef -> abc1\n           cluster -> clus");
}

TEST_F(VariableListTest, SubsetsByKindAndRole) {
    VariableList list;
    const auto n = add(list, 5, "n", type::nominal);
    const auto d1 = std::make_shared<telvo::data::dummy>(n, 7, "n.1");
    const auto d2 = std::make_shared<telvo::data::dummy>(n, 6, "n.2");
    list.variables.push_back(d1);
    list.variables.push_back(d2);
    n->setDummy(d1);
    n->setDummy(d2);
    const auto x = add(list, 3, "x");
    const auto y = add(list, 1, "y");
    const auto z = add(list, 2, "z");
    list.variables.push_back(x);  // a repeated entry
    n->covariate();
    x->covariate();
    y->outcome();
    z->outcome();
    z->setCentered(9, center::grand);

    // Sorted by column (1, 2, 3), with the repeated x listed once.
    EXPECT_EQ(namesOf(list.subset(type::continuous)), (Names{"y", "z", "x"}));
    // The dummy codes appear because they report the role of their nominal parent; covar() leaves
    // them out.
    EXPECT_EQ(namesOf(list.subset(usage::covariate)), (Names{"x", "n", "n.2", "n.1"}));
    EXPECT_EQ(namesOf(list.covar()), (Names{"x", "n"}));
    EXPECT_EQ(namesOf(list.outcomeWithMeans()), Names{"z"});
    y->setMean(11);
    EXPECT_EQ(namesOf(list.outcomeWithMeans()), (Names{"y", "z"}));
    // Covariates come first and outcomes with means after them, so y at column 1 follows n at
    // column 5.
    EXPECT_EQ(namesOf(list.covarAndOutMeans()), (Names{"x", "n", "y", "z"}));
}

TEST_F(VariableListTest, IdentifiersByLevel) {
    VariableList list;
    const auto school = add(list, 0, "school", type::cluster, 0);
    const auto classroom = add(list, 1, "classroom", type::cluster, 1);
    const auto x = add(list, 2, "x", type::continuous, 2);
    const auto w = add(list, 3, "w", type::continuous, 1);
    const auto s = add(list, 4, "s", type::continuous, 0);
    add(list, 5, "w_school", type::weight, 0);
    add(list, 6, "w_class", type::weight, 1);
    // The deepest level comes first. With an argument, id() returns the identifiers whose level
    // lies below it: id(1) gives school at level 0, and id(0) gives nothing.
    EXPECT_EQ(namesOf(list.id()), (Names{"classroom", "school"}));
    EXPECT_TRUE(list.id(0).empty());
    EXPECT_EQ(namesOf(list.id(1)), Names{"school"});
    EXPECT_EQ(namesOf(list.id(2)), (Names{"classroom", "school"}));
    EXPECT_EQ(namesOf(list.weights()), (Names{"w_class", "w_school"}));
    list.update_id();
    EXPECT_EQ(namesOf(x->identifiers), (Names{"classroom", "school"}));
    EXPECT_EQ(x->meanNames(), (Names{"[classroom]", "[school]"}));
    EXPECT_EQ(namesOf(w->identifiers), Names{"school"});
    EXPECT_TRUE(s->identifiers.empty());
    EXPECT_TRUE(classroom->identifiers.empty());  // identifiers keep their own
}

TEST_F(VariableListTest, AddPhantom) {
    VariableList list;
    add(list, 3, "y");
    add(list, 0xFFFFFFFFu, "u", type::random_effect, 0);
    add(list, 1, "x");
    add(list, 0, "school", type::cluster, 0);
    list.add_phantom("Y", 2);  // taken, in another letter case
    EXPECT_EQ(list.variables.size(), 4u);
    list.add_phantom("p", 2);
    ASSERT_EQ(list.variables.size(), 5u);
    // The phantom takes the highest real column plus one, 3 + 1 = 4, and the list is put in column
    // order. The 0xFFFFFFFF of the random effect is left out of that maximum; counting it would
    // overflow.
    EXPECT_EQ(list.variableNames(), (Names{"school", "x", "y", "p", "u"}));
    const auto p = list.find("p");
    EXPECT_EQ(p->columnIndex, 4u);
    EXPECT_EQ(p->kind, type::phantom);
    EXPECT_EQ(p->level, 2u);
    // add_phantom also fills in the identifiers, with no separate update_id() call here.
    EXPECT_EQ(namesOf(p->identifiers), Names{"school"});

    VariableList empty;
    empty.add_phantom("p", 0);
    // With no columns to count from, numbering starts at 1, not 0.
    EXPECT_EQ(empty.variables.front()->columnIndex, 1u);
}

TEST_F(VariableListTest, ModelVarsThenTheirLags) {
    VariableList list;
    const auto y = add(list, 0, "y");
    const auto x = add(list, 1, "x", type::ordinal);
    const auto t = add(list, 2, "t", type::time);
    const auto l = add(list, 3, "f", type::latent);
    const auto c = add(list, 4, "c", type::count);
    y->outcome();
    l->outcome();
    x->covariate();
    t->covariate();
    c->covariate();
    y->setLagged(2, 11);
    y->setLagged(1, 10);
    const auto vars = list.modelvars();
    // The latent f is left out although it is an outcome. Lags follow the ordinary variables in
    // ascending order, even though lag 2 was registered before lag 1.
    EXPECT_EQ(namesOf(vars), (Names{"y", "x", "t", "c", "y.lag1", "y.lag2"}));
    EXPECT_EQ(vars[4]->columnIndex, 10u);
    EXPECT_EQ(vars[5]->kind, type::lag);
}

TEST_F(VariableListTest, PrintsRoles) {
    VariableList list;
    add(list, 0, "1", type::intercept, 0)->role = usage::constant;
    add(list, 1, "y")->outcome();
    add(list, 2, "x")->covariate();
    add(list, 3, "z");
    std::ostringstream out;
    out << list;
    EXPECT_EQ(out.str(), "  [0] = constant\n  [1] = outcome\n  [2] = covariate\n  [3] = none\n");
}

}  // namespace
