#pragma once
// The exceptions of the expression language. They derive from the standard
// exception and not from telvo::error: callers that parse user formulas catch
// the parse kinds and rethrow a telvo::error that quotes their own command,
// while the debug kinds mark shapes a caller should never produce.

#include <exception>
#include <string>

namespace telvo {
namespace evaluate {

class error : public std::exception {
public:
    error() = default;
    explicit error(const char* text) : message(text) {}
    ~error() override = default;
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

// A comma list reached by evaluation: the function got one input too many.
class error_comma : public error {
public:
    error_comma();
    ~error_comma() override = default;
};

// ifelse whose first input is not a logical statement.
class error_ifelse : public error {
public:
    error_ifelse();
    ~error_ifelse() override = default;
};

// switch of the wrong shape or with a condition that is not logical.
class error_switch : public error {
public:
    error_switch();
    ~error_switch() override = default;
};

// missing whose first input is not a logical statement.
class error_missing : public error {
public:
    error_missing();
    ~error_missing() override = default;
};

// A formula that does not parse. The message and the statement stay apart so
// that a caller can quote its own command; text joins them on two lines.
class error_parse : public error {
public:
    error_parse(const std::string& message, const std::string& statement);
    ~error_parse() override = default;
    const char* what() const noexcept override { return text.c_str(); }

    std::string text;
    std::string message;
    std::string statement;
};

// An operand that is neither a name nor wholly a number.
class error_non_numeric : public error_parse {
public:
    explicit error_non_numeric(const std::string& statement);
    ~error_non_numeric() override = default;
};

// A name that was declared but never given a value.
class error_undefined_var : public error_parse {
public:
    error_undefined_var(const std::string& name, const std::string& statement);
    ~error_undefined_var() override = default;
};

// An internal fault; the top level prints it as one to report.
class error_debug : public error {
public:
    explicit error_debug(const std::string& message) : message(message) {}
    ~error_debug() override = default;
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

// A random draw without a registered stream.
class error_debug_rng : public error_debug {
public:
    error_debug_rng();
    ~error_debug_rng() override = default;
};

// Scalar evaluation of an unbound #VAR slot; variable holds the slot's printed form.
class error_debug_var : public error_debug {
public:
    explicit error_debug_var(const std::string& name);
    ~error_debug_var() override = default;

    std::string variable;
};

// An operation evaluated in a mode it does not support.
class error_debug_parse : public error_debug {
public:
    error_debug_parse();
    ~error_debug_parse() override = default;
};

}  // namespace evaluate
}  // namespace telvo
