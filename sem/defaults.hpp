#pragma once
// Switches of the MODEL grammar, set while the input file is read and read
// when the model list is built.

namespace telvo::sem::defaults {

// Turn qualifying residual correlations into multivariate blocks; otherwise
// phantom variables carry them (OPTIONS use_phantom, DEBUG no_optimize).
extern bool optimize_models;
// Check transformations and combine the models of the list (DEBUG no_reduce).
extern bool reduce_models;
// Sort the models of the list (DEBUG no_sort).
extern bool sort_models;
// Leave the first loading of a factor free instead of fixing it to 1
// (OPTIONS freeloadings).
extern bool freeloadings;

}  // namespace telvo::sem::defaults
