#pragma once

// Diagnostic lines of the audio engine (write discontinuities, starvation, misaligned cursors,
// thread priority). They are discarded unless a hook is installed (tests and tools install one).
namespace zel::are {

using DebugTraceHook = void (*)(const char* line);

// The previous hook; null discards.
DebugTraceHook setDebugTraceHook(DebugTraceHook hook);
void debugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The process-wide format-check flag: raised by a resynchronisation of the engine, taken by the
// first source that fetches a unit afterwards (which then adopts the unit's format).
void raiseFormatCheck();
bool takeFormatCheck();

} // namespace zel::are
