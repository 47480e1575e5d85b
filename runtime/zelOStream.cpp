/*
 * Writes single values to a C file and returns the stream from each print, so calls chain even
 * where there is no file and nothing is written.
 */
#include "runtime/zelOStream.h"

zelOStream::zelOStream(std::FILE* file, bool closeFile) : m_file(file), m_closeFile(closeFile) {}

zelOStream::~zelOStream() {
    if (!m_file)
        return;
    // A file the stream does not own is flushed and stays open.
    if (m_closeFile)
        std::fclose(m_file);
    else
        std::fflush(m_file);
}

zelOStream& zelOStream::print(const char* text) {
    if (m_file) {
        std::fputs(text ? text : "NULL", m_file);
        std::fflush(m_file);
    }
    return *this;
}

zelOStream& zelOStream::printChar(char c) {
    if (m_file) {
        std::fputc(static_cast<unsigned char>(c), m_file);
        std::fflush(m_file);
    }
    return *this;
}

zelOStream& zelOStream::printInt(int value) {
    if (m_file) {
        std::fprintf(m_file, "%d", value);
        std::fflush(m_file);
    }
    return *this;
}

zelOStream& zelOStream::printUnsigned(unsigned value) {
    if (m_file) {
        std::fprintf(m_file, "%u", value);
        std::fflush(m_file);
    }
    return *this;
}

zelOStream& zelOStream::printDouble(double value) {
    if (m_file) {
        // "%g" keeps six significant digits: 1234567.0 is written as 1.23457e+06.
        std::fprintf(m_file, "%g", value);
        std::fflush(m_file);
    }
    return *this;
}
