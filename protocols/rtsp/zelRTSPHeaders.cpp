/*
 * Writes the one-value headers in two forms. format() appends a whole header line, ended by CRLF,
 * to the caller's string, while dumpValue() streams the value alone for a human reader. Where a
 * part is optional, a reserved value in its field (noTimeout, or -1.0 for a delay) means it is not
 * there, and both forms test for it.
 */
#include "protocols/rtsp/zelRTSPHeaders.h"

#include <cstdio>
#include <ostream>

namespace {

void appendDouble(std::string& out, double value) {
    char buffer[400]; // the largest double has 309 digits; a shorter text would read back smaller
    // Three decimals are kept, so 1.5 gives "1.500" and 0.0004 gives "0.000".
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    out += buffer;
}

} // namespace

void zelUInt32Header::format(std::string& out) const {
    beginLine(out);
    out += std::to_string(m_value);
    out += "\r\n";
}

void zelUInt32Header::dumpValue(std::ostream& out) const {
    out << m_value;
}

void zelDoubleHeader::format(std::string& out) const {
    beginLine(out);
    appendDouble(out, m_value);
    out += "\r\n";
}

void zelDoubleHeader::dumpValue(std::ostream& out) const {
    // The stream's own precision applies, not the three decimals of format(): by default 1234.5678
    // shows as 1234.57 here and as 1234.568 in the header line.
    out << m_value;
}

void zelTextHeader::format(std::string& out) const {
    beginLine(out);
    out += m_text;
    out += "\r\n";
}

void zelTextHeader::dumpValue(std::ostream& out) const {
    out << m_text;
}

void zelExtnHdr::format(std::string& out) const {
    const std::string& text = getText();
    if (text.empty() || (text[0] != ' ' && text[0] != '\t')) {
        zelTextHeader::format(out);
        return;
    }
    out += getName();
    out += ':';
    out += text;
    out += "\r\n";
}

void zelContTypeHdr::format(std::string& out) const {
    beginLine(out);
    out += m_type.type;
    out += '/';
    out += m_type.subtype;
    out += "\r\n";
}

void zelContTypeHdr::dumpValue(std::ostream& out) const {
    out << m_type.type << '/' << m_type.subtype;
}

void zelDateHdr::format(std::string& out) const {
    beginLine(out);
    formatRfc1123Date(m_date, out);
    out += "\r\n";
}

void zelDateHdr::dumpValue(std::ostream& out) const {
    dumpDate(m_date, out);
}

void zelRetryHdr::format(std::string& out) const {
    beginLine(out);
    // The flag must be tested first, as the member it does not select holds no value from the
    // caller.
    if (m_isSeconds)
        out += std::to_string(m_seconds);
    else
        formatRfc1123Date(m_date, out);
    out += "\r\n";
}

void zelRetryHdr::dumpValue(std::ostream& out) const {
    if (m_isSeconds)
        out << m_seconds << " secs";
    else
        dumpDate(m_date, out);
}

void zelSessionHdr::format(std::string& out) const {
    beginLine(out);
    out += m_id;
    // A time-out of 0 is a real value and gives ";timeout=0"; only noTimeout drops the part.
    if (m_timeout != noTimeout) {
        out += ";timeout="; // without a blank, as RFC 2326 clients read it
        out += std::to_string(m_timeout);
    }
    out += "\r\n";
}

void zelSessionHdr::dumpValue(std::ostream& out) const {
    out << m_id;
    if (m_timeout != noTimeout)
        out << ", Timeout = " << m_timeout;
}

void zelTimestampHdr::format(std::string& out) const {
    beginLine(out);
    appendDouble(out, m_value);
    // The exact comparison works because -1.0 is stored unchanged; 12.5 with a delay of 0 gives
    // "12.500 0.000".
    if (m_delay != -1.0) {
        out += ' ';
        appendDouble(out, m_delay);
    }
    out += "\r\n";
}

void zelTimestampHdr::dumpValue(std::ostream& out) const {
    out << m_value;
    if (m_delay != -1.0)
        out << ", Delay = " << m_delay;
}
