#pragma once

#include "config/params.h"

#include <iosfwd>
#include <string>

namespace zel::config {

// Writes a parameter tree as text and reads such text back. The error text collects the messages
// of the last read or write.
class marshaller {
public:
    virtual ~marshaller() = default;
    virtual std::string formatName() const = 0;
    virtual void clearErrors() { m_errors.clear(); }
    const std::string& getErrors() const { return m_errors; }

protected:
    std::string m_errors;
};

// The line format of the configuration file: a header line, then one line per parameter,
// "path, TypeName, value". A line whose trimmed text starts with "#" or "//" is a comment, so
// values may hold either (URLs do).
class iosMarshaller : public marshaller {
public:
    static const char* const header; // "# Kemro Configuration File v1.0.0.0"

    std::string formatName() const override { return "ipt"; }

    // Writes every parameter in path order. A parameter that has no line form (a text with a
    // line break, a path the reader would split differently) is left out with a writing error.
    bool write(std::ostream& out, const params& tree);
    // Reads lines of any length into the tree. A line that fails adds a reading error with its
    // line number (the header is line 1) and the result is false, but reading goes on and good
    // lines are stored. A stream that is not readable at the start reads nothing and succeeds.
    bool read(std::istream& in, params& tree);

    bool writeParam(const std::string& path, std::ostream& out, const params& tree);
    bool readLine(const std::string& line, params& tree);
    // Stores the value text under the path as the named type; false, storing nothing, when the
    // type is unknown or 64-bit or the text is not a number of the type.
    bool setFromText(const std::string& path, const std::string& typeName,
                     const std::string& valueText, params& tree);
};

// Reads and writes the format as a named file.
class iosFstreamMarshaller : public iosMarshaller {
public:
    bool load(const std::string& filePath, params& tree);
    bool save(const std::string& filePath, const params& tree);
};

} // namespace zel::config
