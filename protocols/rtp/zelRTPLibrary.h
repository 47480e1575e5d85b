#pragma once

#include "protocols/rtp/zelRTCPPacket.h"
#include "protocols/rtp/zelRTPPort.h"
#include "protocols/rtp/zelRTPSourceStats.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// An RTP/RTCP endpoint library (RFC 3550) with one context per stream: a
// random SSRC, sequence number and time stamp, RTP headers built on the
// running time stamp, the sources heard with their loss and jitter, and
// compound RTCP reports (SR or RR, SDES CNAME, BYE) at the interval of 6.3.1.
//
// The library keeps no timers: when a report falls due it hands an event to
// the context's scheduler, which runs it with execute() when it likes. A run
// that asks for the packet builds it and schedules the next report; a run
// without output schedules nothing, so a scheduler that runs events at once
// does not recurse. Every operation runs under the hooks' lock; schedulers are
// called outside it, so they may call back into the library.

struct zelRTPEvent {
    enum class kind { report, bye };
    kind type = kind::report;
    int context = -1;
    zelUInt32 generation = 0; // of the context when the event was made
};

class zelRTPSchedule {
public:
    virtual ~zelRTPSchedule() = default;
    // The event is to run at `at` (time of day). 0 keeps it (the callee gives
    // it to execute() later); anything else refuses it, and it is freed.
    virtual int schedule(int context, std::unique_ptr<zelRTPEvent>& event, zelTimeValue at) = 0;
};

class zelRTPLibrary {
public:
    static constexpr std::size_t maxSources = 256;

    explicit zelRTPLibrary(zelRTPHooks hooks = zelRTPSystemHooks());
    ~zelRTPLibrary();
    zelRTPLibrary(const zelRTPLibrary&) = delete;
    zelRTPLibrary& operator=(const zelRTPLibrary&) = delete;

    // Every operation returns 0 on success and -1 for a context that does not exist.
    int create(int& context);
    int setUser(int context, zelRTPSchedule* user);
    // Ready to send and receive: the first report is scheduled.
    int open(int context);
    // Ends the context's participation; with `bye`, the compound report
    // ending in a BYE with the reason.
    int close(int context, const std::string& reason, std::vector<zelUInt8>* bye);
    // An empty receiver report and a BYE with the reason, the context staying open: a sender
    // whose stream has ended says so and may start again later.
    int byeReport(int context, const std::string& reason, std::vector<zelUInt8>& bye);
    // An empty receiver report, the CNAME and an application-defined packet of the context's
    // source with the name and subtype (zelRTCPWriter::addApp).
    int appReport(int context, const std::string& name, zelUInt8 subtype,
                  std::vector<zelUInt8>& report);
    int destroy(int context);

    int setStampRate(int context, zelUInt8 payloadType, zelUInt32 clockRate);
    // The session bandwidth in kbit/s; RTCP takes 5 % of it.
    int setSessionBandwidth(int context, zelUInt32 kbitPerSecond);
    int setCname(int context, const std::string& cname);

    // Bytes the next header takes (12 + 4 per contributing source).
    std::size_t headerLength(int context);
    // Writes the next packet's header: the running time stamp moved on by
    // `increment`, the next sequence number. -1 also when `capacity` is too
    // small; `length` is the header's length on success.
    int buildHeader(int context, zelUInt32 increment, bool marker, zelUInt8 payloadType,
                    bool padding, std::size_t payloadLength, zelUInt8* buffer, std::size_t capacity,
                    std::size_t& length);
    // The sequence number of the next packet and the running time stamp.
    int getSequence(int context, zelUInt16& sequence);
    int getTimestamp(int context, zelUInt32& timestamp);
    int getSsrc(int context, zelUInt32& ssrc);

    // A packet that arrived for the context: -1 as well when it is not valid RTP or RTCP.
    int receive(int context, const zelUInt8* data, std::size_t size, bool isRtcp);
    // Runs a scheduled event; with `output` the packet it produces (a report
    // schedules the next one), without it nothing.
    int execute(std::unique_ptr<zelRTPEvent> event, std::vector<zelUInt8>* output);

    // What the context knows of a source it heard; false when it knows none.
    bool sourceStats(int context, zelUInt32 ssrc, zelRTPSourceStats& stats);

private:
    struct source;
    struct context;
    context* find(int id);
    void buildReport(context& c, zelTimeValue now, zelRTCPWriter& writer);
    double nextInterval(context& c);
    void lock() {
        if (m_hooks.lock)
            m_hooks.lock();
    }
    void unlock() {
        if (m_hooks.unlock)
            m_hooks.unlock();
    }
    // Hands an event to the context's scheduler, outside the lock.
    void scheduleOutside(zelRTPSchedule* user, int id, zelUInt32 generation, zelTimeValue at);

    zelRTPHooks m_hooks;
    std::unordered_map<int, std::unique_ptr<context>> m_contexts;
    int m_nextContext = 0;
};
