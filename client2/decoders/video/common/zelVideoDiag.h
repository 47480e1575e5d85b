#pragma once

// Failures inside the visual decoder are reported as (code, source line, source file) to one
// process-wide hook and decoding goes on. The default hook does nothing; tests and tools may
// install their own to see what a stream did.
namespace zel::vdec {

namespace diag {
constexpr int unsupportedTool = 150002;
constexpr int syntaxError = 150107;
constexpr int skippedAfterBrokenLink = 150108;
constexpr int invalidValue = 150205;
constexpr int noPictureSize = 150206;
constexpr int unsupportedValue = 150207;
constexpr int vlcMiss = 150301;
constexpr int timeResolution = 150406;
constexpr int spriteMarker = 150407;
constexpr int spriteValue = 150408;
constexpr int spriteWithScalability = 150409;
constexpr int missingStartCode = 150411;
constexpr int unsupportedVersion = 150412;
constexpr int outOfMemory = 200017;
} // namespace diag

using diagnosticHook = void (*)(int code, int line, const char* file);

// Installs a hook (null restores the silent default) and returns the previous one.
diagnosticHook setDiagnosticHook(diagnosticHook hook);

void report(int code, int line, const char* file);

} // namespace zel::vdec

#define ZEL_VDEC_REPORT(code) ::zel::vdec::report((code), __LINE__, __FILE__)
