#include "base/console.h"

namespace {
// Until a host points the console somewhere, text is dropped: the library
// never writes to the process's own standard streams.
thread_local std::ostream discard(nullptr);
// Per thread, so that a worker thread can collect its text apart and the
// run can print it in a fixed order.
thread_local std::ostream* sink = &discard;
}  // namespace

std::ostream& console() { return *sink; }

void setConsole(std::ostream* s) { sink = s ? s : &discard; }

ConsoleRedirect::ConsoleRedirect(std::ostream& s) : previous_(&console()) { setConsole(&s); }

ConsoleRedirect::~ConsoleRedirect() { setConsole(previous_); }
