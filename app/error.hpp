#pragma once
// The exception family of the engine. Every failure is thrown as an exception
// whose text is the complete message the user reads; Application::exec is the
// one place that catches and prints them.

#include <exception>
#include <string>
#include <vector>

namespace telvo {

// A user-facing error. The message is public so that validation routines can
// build a multi-line text piece by piece before throwing.
class error : public std::exception {
public:
    error() = default;
    error(const char* text) : msg(text) {}
    error(std::string text) : msg(std::move(text)) {}
    ~error() override = default;
    const char* what() const noexcept override { return msg.c_str(); }

    std::string msg;
};

// An internal consistency failure; the top level frames it as a fault to report.
class error_debug : public error {
public:
    explicit error_debug(std::string text) : debugText(std::move(text)) {}
    const char* what() const noexcept override { return debugText.c_str(); }

private:
    std::string debugText;
};

// A cluster mean requested for a variable observed at the highest level.
class error_no_mean : public error {
public:
    explicit error_no_mean(const std::string& name);
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// Group-mean centring of latent cluster means needs three levels.
class error_cwc_mean : public error {
public:
    explicit error_cwc_mean(const std::string& name);
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// Group-mean centring of a variable observed at the highest level.
class error_cwc : public error {
public:
    explicit error_cwc(const std::string& name);
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// The elliptical-slice step could not start; the top level prints a fixed text.
class error_ess : public error {
public:
    error_ess() = default;
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// The items joined by ", " for a message, broken before an item that would
// run past column 79; every further line begins with seven blanks, so that
// the list lines up under the text after "ERROR: ".
std::string wrappedList(const std::vector<std::string>& items);

}  // namespace telvo
