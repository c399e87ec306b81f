// The constraint kinds keep the numbers the constraint records carry.

#include <gtest/gtest.h>

#include "sem/parameter_type.hpp"

// The enumeration is scoped, so each value needs a cast to compare with an integer. Inserting or
// reordering enumerators shifts the numbers after that point and fails here.
TEST(ParameterType, Values) {
    using telvo::sem::parameter_type;
    EXPECT_EQ(static_cast<int>(parameter_type::fixed_coefficient), 0);
    EXPECT_EQ(static_cast<int>(parameter_type::random_covariance), 1);
    EXPECT_EQ(static_cast<int>(parameter_type::residual_variance), 2);
    EXPECT_EQ(static_cast<int>(parameter_type::residual_correlation), 3);
    EXPECT_EQ(static_cast<int>(parameter_type::phantom_loading), 4);
    EXPECT_EQ(static_cast<int>(parameter_type::computed_label), 5);
    EXPECT_EQ(static_cast<int>(parameter_type::coefvar), 6);
    // The values 7 and 8 lie between coefvar and this one, so the gap must be kept.
    EXPECT_EQ(static_cast<int>(parameter_type::iceptvar), 9);
    EXPECT_EQ(static_cast<int>(parameter_type::yeo_johnson), 10);
    EXPECT_EQ(static_cast<int>(parameter_type::parameter_prior), 11);
}
