/*
 * Composes the message texts of the expression exceptions: constructors hand a text to their base
 * class, and the parse kinds also pass on the statement, so that a catcher finds the parts apart
 * and what() returns them joined.
 */
#include "expr/error.hpp"

namespace telvo {
namespace evaluate {

error_comma::error_comma() : error("ERROR: Function has too many inputs.") {}

error_ifelse::error_ifelse()
    : error("ERROR: The \"ifelse\" function requires logical statement as first input.") {}

error_switch::error_switch()
    : error("ERROR: Function \"switch\" requires the following form:\n"
            "       switch(logical 1, value 1, logical 2, value 2, ..., default value)") {}

error_missing::error_missing()
    : error("ERROR: The \"missing\" function requires logical statement as first input.") {}

// The initializers read the parameters, which hide the members of the same names; text is
// initialised first, when those members do not exist yet.
error_parse::error_parse(const std::string& message, const std::string& statement)
    : text(message + "\n" + statement), message(message), statement(statement) {}

error_non_numeric::error_non_numeric(const std::string& statement)
    : error_parse("ERROR: Non-numeric value was supplied.", statement) {}

error_undefined_var::error_undefined_var(const std::string& name, const std::string& statement)
    : error_parse("ERROR: The variable '" + name + "' is not defined but used.", statement) {}

error_debug_rng::error_debug_rng() : error_debug("RNG not set.") {}

error_debug_var::error_debug_var(const std::string& name)
    : error_debug("Variable not set."), variable(name) {}

error_debug_parse::error_debug_parse()
    : error_debug("Evaluator failed to properly parse computation.") {}

}  // namespace evaluate
}  // namespace telvo
