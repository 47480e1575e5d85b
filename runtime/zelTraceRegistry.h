#pragma once

#include "runtime/zelHashtable.h"
#include "runtime/zelMutex.h"
#include "runtime/zelOStream.h"
#include "runtime/zelObject.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace zel::trace {
constexpr zelUInt8 detail = 0x08; // field-by-field dumps of the scene decoder
constexpr zelUInt8 all = 0xFF;
// Request flags that are granted whatever the masks and the tracing switch say.
constexpr zelUInt32 unmasked = 0x10 | 0x20;
} // namespace zel::trace

// The trace mask of one class, as the registry stores it.
class _Mask : public zelObject {
public:
    explicit _Mask(zelUInt8 value) : m_value(value) {}
    zelUInt8 value() const { return m_value; }
    void setValue(zelUInt8 value) { m_value = value; }

private:
    zelUInt8 m_value;
};

// Process-wide map from class names to trace masks, keyed by hashString of the
// name (two names with one hash share a mask), and the trace output stream.
// Masks come from the log configuration file; constructors copy their class's
// mask, so objects built before the file is read trace nothing.
class zelTraceRegistry : public zelHashtable {
public:
    zelTraceRegistry();
    ~zelTraceRegistry() override;

    // 0 for an unknown name and whenever tracing is switched off.
    zelUInt8 getMask(const char* className);
    void setMask(const char* className, zelUInt8 mask);

    // On at start; a missing log configuration switches it off for good.
    bool isTracingOn() const { return m_tracingOn.load(std::memory_order_relaxed); }

    // The one trace stream, whatever the object.
    zelOStream& getStream(const zelObject* object);

    // The place an error or warning report names, set by the reporting code
    // just before it calls error() or warning().
    void setSourceFile(const char* path);
    void setSourceLine(zelUInt32 line);

    // Write the report's two header lines, whatever masks and switch say, and
    // return the stream for the caller's message line. Nothing ever exits.
    zelOStream& error(const zelObject* object);
    zelOStream& warning(const zelObject* object);
    // The same with the place given at once, so that reports of two threads
    // cannot swap their places.
    zelOStream& error(const zelObject* object, const char* path, zelUInt32 line);
    zelOStream& warning(const zelObject* object, const char* path, zelUInt32 line);

    // Reads a log configuration file (readLogConfiguration reads "./Zelmar.cfg").
    void readConfiguration(const char* path);
    // Whether a missing configuration file is announced on the trace output (it is unless a
    // program that asks for no tracing turns it off: the file is optional).
    void setAnnounceMissing(bool announce) { m_announceMissing.store(announce); }

    // Test support: back to the state at process start, and the standard
    // output and error that the registry writes to replaced by other files.
    void resetForTesting();
    void redirectForTesting(std::FILE* standardOutput, std::FILE* standardError);

private:
    void applyEntry(const char* key, const char* value);
    void selectFile(const char* name);
    zelOStream& report(const char* first, const char* second, const char* path, zelUInt32 line);

    zelMutexObj m_lock; // guards the table, the recorded place and the targets
    std::atomic<bool> m_tracingOn{true};
    bool m_missingReported = false;
    std::atomic<bool> m_announceMissing{true};
    const char* m_sourceFile = nullptr;
    zelUInt32 m_sourceLine = 0;
    std::unique_ptr<zelOStream> m_standardOutput;
    std::unique_ptr<zelOStream> m_standardError;
    // Files an outFile entry opened; one chosen earlier stays open until exit.
    std::vector<std::unique_ptr<zelOStream>> m_files;
    std::atomic<zelOStream*> m_stream{nullptr};
};

// The registry, created on first use and destroyed at process exit.
zelTraceRegistry* getTraceRegistry();

// True when flags hold 0x10 or 0x20; otherwise when tracing is on and the
// object's mask shares a bit with flags.
bool isTraceOn(const zelObject* object, zelUInt32 flags);

// Reads "./Zelmar.cfg" from the current folder into the registry. Without the
// file, "can't find Zelmar.cfg" is printed once and tracing is switched off.
void readLogConfiguration();
