// The one place console text goes. The R entry points it at R's console,
// tests at a string stream, the command-line runner at standard output.
#pragma once

#include <ostream>

std::ostream& console();
void setConsole(std::ostream* sink);

// Points the console at a sink for the lifetime of a scope, then restores it.
// Without a sink, console text is dropped.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(std::ostream& sink);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

private:
    std::ostream* previous_;
};
