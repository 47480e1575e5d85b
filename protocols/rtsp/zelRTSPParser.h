#pragma once

#include "protocols/rtsp/zelRTSPMessage.h"

#include <iosfwd>
#include <memory>

// Reads the header text of one received RTSP message (start line, header
// lines, the empty line, nothing after it) into a zelRTSPMessage with header objects. Lines end
// with CR LF or a bare LF; a line end followed by a blank or tab continues the
// line. There is no error recovery: the first error ends the parse. Texts are
// bounded: a token longer than zelRTSPMessage::maxTextLength characters, a
// 256th header or a 256th entry of one header fails the parse, as does a
// duplicate single-valued header, a range ending before it starts, a date
// before 1900 or an interleaved channel above 255. What is accepted writes
// back (zelRTSPMessage::format) to text that reads back the same (save the
// parentheses of product comments), so values the writers cannot write are
// refused too: a number past the largest double, a clock time that would be
// written past year 9999, a status code of other than three digits or one
// not set off from the version by a blank.
class zelRTSPParser {
public:
    zelRTSPParser();
    ~zelRTSPParser();

    // Returns the message in every case; *ok says whether the text was
    // accepted. After a failure the message holds what was read before the
    // error and is meant to be discarded.
    std::unique_ptr<zelRTSPMessage> parse(const char* begin, const char* end, bool* ok);
    // The same over a stream; out is not written to.
    std::unique_ptr<zelRTSPMessage> parse(std::istream* in, std::ostream* out, bool* ok);
};
