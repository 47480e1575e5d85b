#pragma once

#include <cstdio>

// The trace output: a C library file written one call at a time, each print
// flushed at once so that a crash loses nothing. A stream without a file (a
// target that could not be opened) swallows everything.
class zelOStream {
public:
    // closeFile: the stream owns the file and closes it when destroyed (the
    // process's standard streams are never closed).
    explicit zelOStream(std::FILE* file = nullptr, bool closeFile = false);
    virtual ~zelOStream();

    zelOStream(const zelOStream&) = delete;
    zelOStream& operator=(const zelOStream&) = delete;

    zelOStream& print(const char* text); // "NULL" for a null text
    zelOStream& printChar(char c);
    zelOStream& printInt(int value);           // "%d"
    zelOStream& printUnsigned(unsigned value); // "%u"
    zelOStream& printDouble(double value);     // "%g"

    std::FILE* file() const { return m_file; }

private:
    std::FILE* m_file;
    bool m_closeFile;
};
