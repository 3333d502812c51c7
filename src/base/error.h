// The core's one error type: it carries the short text that R shows as the
// error message, after the longer text has gone to the console.
#pragma once

#include <stdexcept>
#include <string>

class ZorezaveError : public std::runtime_error {
public:
    explicit ZorezaveError(const std::string& text) : std::runtime_error(text) {}
};

// Thrown when the user asked R to stop the run; the driver ends the run
// cleanly at the iteration where it was raised.
class RunInterrupted : public std::runtime_error {
public:
    RunInterrupted() : std::runtime_error("interrupted by the user") {}
};

// Prints the console text as one line, then raises the error text.
[[noreturn]] void fail(const std::string& consoleText, const std::string& errorText);
// The common case of both texts being the same.
[[noreturn]] void fail(const std::string& text);
