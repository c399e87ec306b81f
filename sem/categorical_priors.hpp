#pragma once
// The prior variance of the coefficients and means of the categorical models.

namespace telvo::sem {

// The mean of the seven categorical prior settings (5.0 unless DEBUG
// categorical_prior changed them); the options section prints it.
double getCategoricalPriors();

// Sets all seven categorical prior settings to one value.
void setCategoricalPriors(double variance);

}  // namespace telvo::sem
