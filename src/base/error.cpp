/*
 * Flushes the console text before throwing, so it precedes any handler's own output.
 */
#include "base/error.h"

#include "base/console.h"

void fail(const std::string& consoleText, const std::string& errorText) {
    console() << consoleText << std::endl;
    throw ZorezaveError(errorText);
}

void fail(const std::string& text) { fail(text, text); }
