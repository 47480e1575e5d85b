#pragma once

#include "protocols/rtsp/zelRTSPDate.h"
#include "protocols/rtsp/zelRTSPHeader.h"

// The RTSP headers with one value: numbers, texts, a media type, a date, a
// session. None of them merges: a second header of the same name is refused.

// Headers whose value is an unsigned 32-bit number, written "%u".
class zelUInt32Header : public zelRTSPHeader {
public:
    zelUInt32 getValue() const { return m_value; }
    void setValue(zelUInt32 value) { m_value = value; }
    void format(std::string& out) const override;

protected:
    zelUInt32Header(const char* name, zelUInt32 value) : zelRTSPHeader(name), m_value(value) {}
    void dumpValue(std::ostream& out) const override;

private:
    zelUInt32 m_value;
};

class zelBWHdr : public zelUInt32Header {
public:
    explicit zelBWHdr(zelUInt32 value) : zelUInt32Header("bandwidth", value) {}
};

class zelBlkSizeHdr : public zelUInt32Header {
public:
    explicit zelBlkSizeHdr(zelUInt32 value) : zelUInt32Header("blocksize", value) {}
};

class zelContLenHdr : public zelUInt32Header {
public:
    explicit zelContLenHdr(zelUInt32 value) : zelUInt32Header("content-length", value) {}
};

class zelCSeqHdr : public zelUInt32Header {
public:
    explicit zelCSeqHdr(zelUInt32 value) : zelUInt32Header("cseq", value) {}
};

// Headers whose value is a number of seconds or a rate, written "%.3f".
class zelDoubleHeader : public zelRTSPHeader {
public:
    double getValue() const { return m_value; }
    void format(std::string& out) const override;

protected:
    zelDoubleHeader(const char* name, double value) : zelRTSPHeader(name), m_value(value) {}
    void dumpValue(std::ostream& out) const override;

private:
    double m_value;
};

class zelScaleHdr : public zelDoubleHeader {
public:
    explicit zelScaleHdr(double value) : zelDoubleHeader("scale", value) {}
};

class zelSpeedHdr : public zelDoubleHeader {
public:
    explicit zelSpeedHdr(double value) : zelDoubleHeader("speed", value) {}
};

// Headers whose value is a text written as it is.
class zelTextHeader : public zelRTSPHeader {
public:
    const std::string& getText() const { return m_text; }
    void format(std::string& out) const override;

protected:
    zelTextHeader(const std::string& name, const std::string& text)
        : zelRTSPHeader(name), m_text(text) {}
    void dumpValue(std::ostream& out) const override;

private:
    std::string m_text;
};

class zelConferenceHdr : public zelTextHeader {
public:
    explicit zelConferenceHdr(const std::string& text) : zelTextHeader("conference", text) {}
};

class zelContBaseHdr : public zelTextHeader {
public:
    explicit zelContBaseHdr(const std::string& url) : zelTextHeader("content-base", url) {}
};

class zelContLocnHdr : public zelTextHeader {
public:
    explicit zelContLocnHdr(const std::string& url) : zelTextHeader("content-location", url) {}
};

class zelLocationHdr : public zelTextHeader {
public:
    explicit zelLocationHdr(const std::string& url) : zelTextHeader("location", url) {}
};

class zelRefererHdr : public zelTextHeader {
public:
    explicit zelRefererHdr(const std::string& url) : zelTextHeader("referer", url) {}
};

class zelServerHdr : public zelTextHeader {
public:
    explicit zelServerHdr(const std::string& text) : zelTextHeader("server", text) {}
};

class zelUserAgentHdr : public zelTextHeader {
public:
    explicit zelUserAgentHdr(const std::string& text) : zelTextHeader("user-agent", text) {}
};

// Any header name without a class of its own; the name is stored lower-cased.
// The parser keeps the blanks that follow the colon in the value, so a value
// that begins with a blank or tab is written right after the colon: what is
// read back is what was read, not one blank longer each time.
class zelExtnHdr : public zelTextHeader {
public:
    zelExtnHdr(const std::string& name, const std::string& value) : zelTextHeader(name, value) {}
    void format(std::string& out) const override;
};

struct zelMediaType {
    std::string type;
    std::string subtype;
};

class zelContTypeHdr : public zelRTSPHeader {
public:
    explicit zelContTypeHdr(const zelMediaType& type)
        : zelRTSPHeader("content-type"), m_type(type) {}
    const zelMediaType& getMediaType() const { return m_type; }
    void format(std::string& out) const override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    zelMediaType m_type;
};

// "date", "expires", "if-modified-since" or "last-modified"; always written in the RFC 1123 form.
class zelDateHdr : public zelRTSPHeader {
public:
    zelDateHdr(const std::string& name, const zelRTSPDate& date)
        : zelRTSPHeader(name), m_date(date) {}
    const zelRTSPDate& getDate() const { return m_date; }
    void format(std::string& out) const override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    zelRTSPDate m_date;
};

// Retry-After as a number of seconds or as a date.
class zelRetryHdr : public zelRTSPHeader {
public:
    explicit zelRetryHdr(zelUInt32 seconds)
        : zelRTSPHeader("retry-after"), m_isSeconds(true), m_seconds(seconds) {}
    explicit zelRetryHdr(const zelRTSPDate& date)
        : zelRTSPHeader("retry-after"), m_isSeconds(false), m_date(date) {}
    bool isSeconds() const { return m_isSeconds; }
    zelUInt32 getSeconds() const { return m_seconds; }
    const zelRTSPDate& getDate() const { return m_date; }
    void format(std::string& out) const override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    bool m_isSeconds;
    zelRTSPDate m_date;
    zelUInt32 m_seconds = 0;
};

// Session id and an optional time-out in seconds.
class zelSessionHdr : public zelRTSPHeader {
public:
    static constexpr zelUInt32 noTimeout = 0xFFFFFFFFu;

    zelSessionHdr(const std::string& id, zelUInt32 timeout = noTimeout)
        : zelRTSPHeader("session"), m_id(id), m_timeout(timeout) {}
    const std::string& getId() const { return m_id; }
    zelUInt32 getTimeout() const { return m_timeout; }
    void format(std::string& out) const override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    std::string m_id;
    zelUInt32 m_timeout;
};

// A time stamp and an optional delay, both in seconds (-1.0 for no delay).
class zelTimestampHdr : public zelRTSPHeader {
public:
    zelTimestampHdr(double value, double delay)
        : zelRTSPHeader("timestamp"), m_value(value), m_delay(delay) {}
    double getValue() const { return m_value; }
    double getDelay() const { return m_delay; }
    void format(std::string& out) const override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    double m_value;
    double m_delay;
};
