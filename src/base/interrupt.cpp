/*
 * Keeps one process-wide hook; while it is empty, polling returns without any effect.
 */
#include "base/interrupt.h"

#include <utility>

#include "base/error.h"

namespace {
std::function<bool()> hook;
}

void setInterruptCheck(std::function<bool()> pending) { hook = std::move(pending); }

void checkInterrupt() {
    if (hook && hook()) throw RunInterrupted();
}
