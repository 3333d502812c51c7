/*
 * Holds one sink for the whole process: standard output at first, and again after a null.
 */
#include "driver/console.h"

#include <iostream>

namespace {
std::ostream* sink = &std::cout;
}

std::ostream& console() { return *sink; }

void setConsole(std::ostream* s) { sink = s ? s : &std::cout; }

ConsoleRedirect::ConsoleRedirect(std::ostream& s) : previous_(&console()) { setConsole(&s); }

ConsoleRedirect::~ConsoleRedirect() { setConsole(previous_); }
