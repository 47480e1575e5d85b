#pragma once

#include "protocols/sdp/zelSdpDescription.h"

#include <cstddef>

// Reads SDP text into sessions of the SDP model. The language is a strict
// profile of RFC 4566 around the ISMA MPEG-4 streams the system serves: every
// session needs v=, o=, s=, t=, one a=ISMA-compliance line and at least one
// m= line, every media one a=mpeg4-esid and one a=control line, in the line
// order the profile fixes; any other attribute, a k=, r= or z= line or a
// second format on an m= line fails the whole text. Lines end with CR LF, LF
// or CR; empty lines are skipped; the last line needs its line end too.
//
// A tolerant parser also takes what other MPEG-4 servers write: a description
// that lacks the v=, o=, s= and t= lines (as hinted files store it), other
// attributes and k=, r=, z= lines (skipped), and sessions and media without
// the ISMA, ES id or control lines.
class zelSdpParser {
public:
    zelSdpParser();
    ~zelSdpParser();

    void setTolerant(bool tolerant) { m_tolerant = tolerant; }

    // The sessions of the text, or an empty list when it was not accepted.
    zelSdpSessionList parse(const char* text, size_t length);
    // Any valid description: the strict reading first, so that what it accepts reads as
    // before, then the tolerant one for other senders' descriptions that have v=, o=, s=, t=
    // and m= lines.
    static zelSdpSessionList parseAny(const char* text, size_t length);

private:
    bool m_tolerant = false;
};
