/*
 * Writes, merges and dumps the headers that hold a list. format() joins the entries into a single
 * line ended by CRLF and leaves out optional parts whose field holds -1.0 or absent. merge() goes
 * through appendEntries(), which moves the other header's entries behind the ones already here, so
 * the order of arrival is kept. dumpValue() gives a form for human readers, in which ranges and
 * RTP-Info entries start on indented lines of their own.
 */
#include "protocols/rtsp/zelRTSPListHeaders.h"

#include "protocols/rtsp/zelRangeTime.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

// Appends the other header's entries when it is of class H and the list stays
// within zelMaxHeaderEntries; other is consumed either way.
template <class H, class List, class Get>
bool appendEntries(List& mine, std::unique_ptr<zelRTSPHeader> other, Get get) {
    // The cast gives null for a null other as well as for another class, so both are refused here.
    auto* same = dynamic_cast<H*>(other.get());
    if (!same)
        return false;
    List& theirs = get(*same);
    // The total is checked before anything is moved, so a refused merge leaves this list as it
    // was; a total equal to the limit is still accepted.
    if (mine.size() + theirs.size() > static_cast<size_t>(zelMaxHeaderEntries))
        return false;
    // Moving spares a copy of the strings. The emptied entries left behind do no harm, since other
    // is destroyed on return.
    mine.insert(mine.end(), std::make_move_iterator(theirs.begin()),
                std::make_move_iterator(theirs.end()));
    return true;
}

void appendJoined(std::string& out, const zelStrList& words, const char* separator) {
    for (size_t i = 0; i < words.size(); ++i) {
        // The separator goes between words only: {"en", "US"} with "-" gives "en-US", and an empty
        // list adds nothing.
        if (i > 0)
            out += separator;
        out += words[i];
    }
}

// A kind without a case of its own is written as a clock range. rangeLabel() falls back in the
// same way, so a new kind needs a case in both or it will pass for clock time.
const char* rangePrefix(zelUInt8 kind) {
    switch (kind) {
    case rangeNpt:
        return "npt=";
    case rangeSmpte:
        return "smpte=";
    case rangeSmpte25:
        return "smpte-25=";
    case rangeSmpte30Drop:
        return "smpte-30-drop=";
    default:
        return "clock=";
    }
}

const char* rangeLabel(zelUInt8 kind) {
    switch (kind) {
    case rangeNpt:
        return "NPT           : ";
    case rangeSmpte:
        return "SMPTE         : ";
    case rangeSmpte25:
        return "SMPTE-25      : ";
    case rangeSmpte30Drop:
        return "SMPTE-30-DROP : ";
    default:
        return "UTC           : ";
    }
}

// Indents the lines that follow the first one in a dump.
const std::string indent41(41, ' ');
// Six more than indent41, the length of "URL = ", so the second line of an RTP-Info entry starts
// right below the URL itself.
const std::string indent47(47, ' ');

} // namespace

void zelAcceptHdr::format(std::string& out) const {
    beginLine(out);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const zelAcceptEntry& entry = m_entries[i];
        if (i > 0)
            out += ", ";
        out += entry.type;
        out += '/';
        out += entry.subtype;
        // A q of 0 is a real value and is written; only -1.0 means that none was given.
        if (entry.q != -1.0) {
            char buffer[64];
            // A q of 0.5 gives "; q=0.500". That is already five characters wide with a point, so
            // the zero padding and the # flag add nothing to values from 0 to 1.
            std::snprintf(buffer, sizeof buffer, "; q=%0#5.3f", entry.q);
            out += buffer;
        }
    }
    out += "\r\n";
}

bool zelAcceptHdr::merge(std::unique_ptr<zelRTSPHeader> other) {
    return appendEntries<zelAcceptHdr>(
        m_entries, std::move(other), [](zelAcceptHdr & h) -> auto& { return h.m_entries; });
}

void zelAcceptHdr::dumpValue(std::ostream& out) const {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i > 0)
            out << ", ";
        out << m_entries[i].type << '/' << m_entries[i].subtype;
        if (m_entries[i].q != -1.0)
            out << "; Q-Value: " << m_entries[i].q;
    }
}

void zelContLangHdr::format(std::string& out) const {
    beginLine(out);
    for (size_t i = 0; i < m_tags.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendJoined(out, m_tags[i], "-");
    }
    out += "\r\n";
}

bool zelContLangHdr::merge(std::unique_ptr<zelRTSPHeader> other) {
    return appendEntries<zelContLangHdr>(
        m_tags, std::move(other), [](zelContLangHdr & h) -> auto& { return h.m_tags; });
}

void zelContLangHdr::dumpValue(std::ostream& out) const {
    std::string text;
    for (const zelLangTag& tag : m_tags) {
        // The separator depends on the text gathered so far, not on the index as in format().
        if (!text.empty())
            text += ", ";
        appendJoined(text, tag, "-");
    }
    out << text;
}

// One line: clients that do not unfold continuation lines read it whole.
void zelRangeHdr::format(std::string& out) const {
    beginLine(out);
    for (size_t i = 0; i < m_specs.size(); ++i) {
        const zelRangeSpec& spec = m_specs[i];
        if (i > 0)
            out += ',';
        out += rangePrefix(spec.kind);
        // An npt range with neither end set starts now; a blank alone would not read back.
        if (spec.kind == rangeNpt && spec.start == -1.0 && spec.end == -1.0)
            out += "now";
        else
            formatRangeTime(spec.kind, spec.start, out);
        // The dash is written for each range, even one with no end. With neither end set, an npt
        // range therefore begins "npt=now-".
        out += '-';
        formatRangeTime(spec.kind, spec.end, out);
    }
    // The time belongs to the whole header, so it follows the last range once, in clock form
    // whatever kinds the ranges have.
    if (m_time != -1.0) {
        out += ";time=";
        formatRangeTime(rangeClock, m_time, out);
    }
    out += "\r\n";
}

bool zelRangeHdr::merge(std::unique_ptr<zelRTSPHeader> other) {
    // Only the ranges are taken over; m_time stays the one this header already had.
    return appendEntries<zelRangeHdr>(
        m_specs, std::move(other), [](zelRangeHdr & h) -> auto& { return h.m_specs; });
}

void zelRangeHdr::dumpValue(std::ostream& out) const {
    out << "\nStart time = ";
    if (m_time != -1.0)
        out << m_time;
    else
        out << "IMMEDIATE";
    for (const zelRangeSpec& spec : m_specs) {
        out << '\n' << indent41 << rangeLabel(spec.kind);
        // Times are dumped as plain seconds for every kind, without the notation format() uses. A
        // range with neither end set reads "Pausepoint - EOS".
        if (spec.start == -1.0)
            out << "Pausepoint - ";
        else
            out << spec.start << " - ";
        if (spec.end == -1.0)
            out << "EOS";
        else
            out << spec.end;
    }
}

// One line, for the same reason as the range; no blanks around ";", which some clients do not skip.
void zelRTPinfoHdr::format(std::string& out) const {
    beginLine(out);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const zelRTPInfoEntry& entry = m_entries[i];
        if (i > 0)
            out += ',';
        out += "url=";
        out += entry.url;
        // The two numbers are tested separately, so either can stand alone. Zero counts as
        // present: seq 0 gives ";seq=0".
        if (entry.seq != zelRTPInfoEntry::absent) {
            out += ";seq=";
            out += std::to_string(entry.seq);
        }
        if (entry.rtptime != zelRTPInfoEntry::absent) {
            out += ";rtptime=";
            out += std::to_string(entry.rtptime);
        }
    }
    out += "\r\n";
}

bool zelRTPinfoHdr::merge(std::unique_ptr<zelRTSPHeader> other) {
    return appendEntries<zelRTPinfoHdr>(
        m_entries, std::move(other), [](zelRTPinfoHdr & h) -> auto& { return h.m_entries; });
}

void zelRTPinfoHdr::dumpValue(std::ostream& out) const {
    for (const zelRTPInfoEntry& entry : m_entries) {
        out << '\n' << indent41 << "URL = " << entry.url;
        if (entry.seq != zelRTPInfoEntry::absent || entry.rtptime != zelRTPInfoEntry::absent)
            out << '\n' << indent47;
        if (entry.seq != zelRTPInfoEntry::absent)
            out << "SEQ-NUM = " << entry.seq;
        if (entry.rtptime != zelRTPInfoEntry::absent)
            out << ", RTP-TIME = " << entry.rtptime;
    }
}

bool zelStrListHdr::contains(const std::string& word) const {
    // Compares byte for byte, so the caller must pass the word in the same case as it is stored.
    return std::find(m_words.begin(), m_words.end(), word) != m_words.end();
}

void zelStrListHdr::format(std::string& out) const {
    beginLine(out);
    appendJoined(out, m_words, ", ");
    out += "\r\n";
}

bool zelStrListHdr::merge(std::unique_ptr<zelRTSPHeader> other) {
    // Headers as different as "allow" and "require" share this class, so the class check in
    // appendEntries() would let one merge into the other; the names must match too. The null test
    // comes first because getName() is called on other here.
    if (!other || other->getName() != getName())
        return false;
    return appendEntries<zelStrListHdr>(
        m_words, std::move(other), [](zelStrListHdr & h) -> auto& { return h.m_words; });
}

void zelStrListHdr::dumpValue(std::ostream& out) const {
    std::string text;
    appendJoined(text, m_words, ", ");
    out << text;
}
