/*
 * Sets the values the switches hold until something changes them.
 */
#include "sem/defaults.hpp"

namespace telvo::sem::defaults {

bool optimize_models = true;
bool reduce_models = true;
bool sort_models = true;
bool freeloadings = false;

}  // namespace telvo::sem::defaults
