#pragma once

#include "runtime/zelTypes.h"

#include <iosfwd>
#include <memory>
#include <string>

// Most entries a header's value list holds (accept ranges, range specs,
// RTP-Info entries, transport specs, language tags, words); a longer list is
// refused, so list walks never need more than 8 bits.
constexpr int zelMaxHeaderEntries = 255;

// One header of an RTSP message: a lower-case name and, for headers without a
// structured value, the value text. Subclasses keep their value in fields of
// their own and write their own line; list-valued ones merge a second header
// of the same name into themselves.
class zelRTSPHeader {
public:
    // A generic header (the HTTP server's); the name is stored lower-cased.
    zelRTSPHeader(const std::string& name, const std::string& value);
    virtual ~zelRTSPHeader();

    zelRTSPHeader(const zelRTSPHeader&) = delete;
    zelRTSPHeader& operator=(const zelRTSPHeader&) = delete;

    const std::string& getName() const { return m_name; }
    const std::string& getRawValue() const { return m_rawValue; }

    // Debugging print: "Header = <name>Value = <raw value>", the class's own part, a newline.
    void dump() const;
    void dump(std::ostream& out) const;
    // Appends the wire line (or lines), each ended by CR LF.
    void print(std::string& out) const { format(out); }
    virtual void format(std::string& out) const;
    // Takes over the values of a header of the same name where the value is a
    // list; always consumes other. False when this class keeps one value
    // only, when other is of another class or when the list would grow past
    // zelMaxHeaderEntries.
    virtual bool merge(std::unique_ptr<zelRTSPHeader> other);

protected:
    // For subclasses: fixed name, empty raw value.
    explicit zelRTSPHeader(const std::string& name);
    virtual void dumpValue(std::ostream& out) const;
    // "name: " as every line starts.
    void beginLine(std::string& out) const;

private:
    std::string m_name;
    std::string m_rawValue;
};
