#pragma once

#include "runtime/zelTraceRegistry.h"

#include <cstdio>
#include <string>

// Gives a test a fresh trace registry whose standard output and standard error
// are temporary files, and puts the process's own streams back afterwards.
class TraceCapture {
public:
    TraceCapture() : m_out(std::tmpfile()), m_err(std::tmpfile()) {
        getTraceRegistry()->resetForTesting();
        getTraceRegistry()->redirectForTesting(m_out, m_err);
    }

    ~TraceCapture() {
        getTraceRegistry()->resetForTesting();
        getTraceRegistry()->redirectForTesting(stdout, stderr);
        std::fclose(m_out);
        std::fclose(m_err);
    }

    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string out() const { return contents(m_out); }
    std::string err() const { return contents(m_err); }

    static std::string contents(std::FILE* file) {
        std::fflush(file);
        const long end = std::ftell(file);
        std::string text(static_cast<std::size_t>(end > 0 ? end : 0), '\0');
        std::rewind(file);
        const std::size_t got = std::fread(text.data(), 1, text.size(), file);
        text.resize(got);
        std::fseek(file, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* m_out;
    std::FILE* m_err;
};
