/*
 * Formats diagnostic lines for one installed hook and holds a one-shot flag, both in atomics so
 * that threads share them without a lock.
 */
#include "client2/are/zelAREDebugTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zel::are {

namespace {
std::atomic<DebugTraceHook> traceHook{nullptr};
std::atomic<bool> formatCheck{false};
} // namespace

DebugTraceHook setDebugTraceHook(DebugTraceHook hook) {
    return traceHook.exchange(hook);
}

void debugTrace(const char* format, ...) {
    // Loaded once, so the test and the call use the same hook even if another thread replaces it.
    const DebugTraceHook hook = traceHook.load();
    if (hook == nullptr)
        return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    hook(line);
}

void raiseFormatCheck() {
    formatCheck.store(true);
}

bool takeFormatCheck() {
    // Cheap test first: the driver's thread asks on every unit it fetches.
    return formatCheck.load(std::memory_order_relaxed) && formatCheck.exchange(false);
}

} // namespace zel::are
