#pragma once
// Small texts shared by the information sections, the parameter walk and the
// label file: the numbered line, the wrapped name list, category values and
// the categorical prior variance as the tables print them.

#include <cstdio>
#include <string>
#include <vector>

namespace telvo::sem::report {

// "%s[%i]  %s\n" with max(0, 5 - digits(n + 1)) leading blanks.
void printNumbered(FILE* f, int n, const std::string& text);

// The names as one string, each after a blank; a line end and the
// continuation blanks come before a name once the text plus 25 passes 65
// characters per line so far.
std::string nameList(const std::vector<std::string>& names, const std::string& continuation);

// The integer text of an integral value (with its sign), else "%f".
std::string categoryText(double value);

// The categorical prior variance: "5.0" for an integral value, else "%f".
std::string categoricalPriorText();

// The number of decimal digits of n (1 for 0).
int decimalDigits(unsigned long long n);

}  // namespace telvo::sem::report
