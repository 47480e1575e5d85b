/*
 * Implements the base header, which writes its raw value as one line; subclasses change the output
 * by overriding format() and dumpValue(). Both constructors lower-case the name.
 */
#include "protocols/rtsp/zelRTSPHeader.h"

#include <cctype>
#include <iostream>

namespace {

std::string lowerCased(const std::string& text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

zelRTSPHeader::zelRTSPHeader(const std::string& name, const std::string& value)
    : m_name(lowerCased(name)), m_rawValue(value) {}

zelRTSPHeader::zelRTSPHeader(const std::string& name) : m_name(lowerCased(name)) {}

zelRTSPHeader::~zelRTSPHeader() = default;

void zelRTSPHeader::dump() const {
    dump(std::cout);
}

// The virtual dumpValue() runs between the raw value and the newline, so a subclass adds its part
// without repeating the frame.
void zelRTSPHeader::dump(std::ostream& out) const {
    out << "Header = " << m_name << "Value = " << m_rawValue;
    dumpValue(out);
    out << '\n';
}

void zelRTSPHeader::dumpValue(std::ostream& /*out*/) const {}

void zelRTSPHeader::beginLine(std::string& out) const {
    out += m_name;
    out += ": ";
}

void zelRTSPHeader::format(std::string& out) const {
    beginLine(out);
    out += m_rawValue;
    out += "\r\n";
}

// The parameter owns other, so it is destroyed even though nothing is merged.
bool zelRTSPHeader::merge(std::unique_ptr<zelRTSPHeader> /*other*/) {
    return false;
}
