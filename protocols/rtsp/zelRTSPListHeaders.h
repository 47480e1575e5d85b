#pragma once

#include "protocols/rtsp/zelRTSPHeader.h"

#include <vector>

// The RTSP headers whose value is a list. A second header of the same name
// and class is merged into the first by appending its entries.

using zelStrList = std::vector<std::string>;

struct zelAcceptEntry {
    std::string type;
    std::string subtype;
    double q = -1.0; // -1.0: no q-value
};

class zelAcceptHdr : public zelRTSPHeader {
public:
    zelAcceptHdr() : zelRTSPHeader("accept") {}
    std::vector<zelAcceptEntry>& getEntries() { return m_entries; }
    const std::vector<zelAcceptEntry>& getEntries() const { return m_entries; }
    void format(std::string& out) const override;
    bool merge(std::unique_ptr<zelRTSPHeader> other) override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    std::vector<zelAcceptEntry> m_entries;
};

// A language tag is its sub-tags: "en-US" is {"en", "US"}.
using zelLangTag = zelStrList;

class zelContLangHdr : public zelRTSPHeader {
public:
    explicit zelContLangHdr(std::vector<zelLangTag> tags = {})
        : zelRTSPHeader("content-language"), m_tags(std::move(tags)) {}
    const std::vector<zelLangTag>& getTags() const { return m_tags; }
    void format(std::string& out) const override;
    bool merge(std::unique_ptr<zelRTSPHeader> other) override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    std::vector<zelLangTag> m_tags;
};

// One range of a Range header; kind is a zelRangeKind, times in seconds
// (clock times since 1970), -1.0 when unset.
struct zelRangeSpec {
    zelUInt8 kind = 1;
    double start = -1.0;
    double end = -1.0;
};

class zelRangeHdr : public zelRTSPHeader {
public:
    explicit zelRangeHdr(double time = -1.0) : zelRTSPHeader("range"), m_time(time) {}
    std::vector<zelRangeSpec>& getSpecs() { return m_specs; }
    const std::vector<zelRangeSpec>& getSpecs() const { return m_specs; }
    // The clock time ("time=") at which the range applies; -1.0 for at once.
    double getTime() const { return m_time; }
    void setTime(double time) { m_time = time; }
    void format(std::string& out) const override;
    bool merge(std::unique_ptr<zelRTSPHeader> other) override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    double m_time;
    std::vector<zelRangeSpec> m_specs;
};

struct zelRTPInfoEntry {
    static constexpr zelUInt32 absent = 0xFFFFFFFFu;

    std::string url;
    zelUInt32 seq = absent;
    zelUInt32 rtptime = absent;
};

class zelRTPinfoHdr : public zelRTSPHeader {
public:
    zelRTPinfoHdr() : zelRTSPHeader("rtp-info") {}
    std::vector<zelRTPInfoEntry>& getEntries() { return m_entries; }
    const std::vector<zelRTPInfoEntry>& getEntries() const { return m_entries; }
    void format(std::string& out) const override;
    bool merge(std::unique_ptr<zelRTSPHeader> other) override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    std::vector<zelRTPInfoEntry> m_entries;
};

// A comma list of words: "accept-encoding", "allow", "connection",
// "content-encoding", "proxy-require", "public", "require" or "unsupported".
class zelStrListHdr : public zelRTSPHeader {
public:
    zelStrListHdr(const std::string& name, zelStrList words = {})
        : zelRTSPHeader(name), m_words(std::move(words)) {}
    const zelStrList& getWords() const { return m_words; }
    bool contains(const std::string& word) const;
    void format(std::string& out) const override;
    bool merge(std::unique_ptr<zelRTSPHeader> other) override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    zelStrList m_words;
};
