// Lets the host (R) tell long loops that the user asked to stop. The core
// polls; the host decides what "asked to stop" means.
#pragma once

#include <functional>

void setInterruptCheck(std::function<bool()> pending);
// Throws RunInterrupted when the host reports a pending interrupt.
void checkInterrupt();
