/*
 * Keeps one process-wide atomic hook that is never null, since a null request stores silentHook;
 * report can therefore call it unchecked.
 */
#include "client2/decoders/video/common/zelVideoDiag.h"

#include <atomic>

namespace zel::vdec {

namespace {
void silentHook(int /*code*/, int /*line*/, const char* /*file*/) {}
std::atomic<diagnosticHook> currentHook{silentHook};
} // namespace

diagnosticHook setDiagnosticHook(diagnosticHook hook) {
    const diagnosticHook previous = currentHook.exchange(hook ? hook : silentHook);
    // The silent default comes back as null, which setDiagnosticHook accepts to restore it.
    return previous == silentHook ? nullptr : previous;
}

void report(int code, int line, const char* file) {
    currentHook.load()(code, line, file);
}

} // namespace zel::vdec
