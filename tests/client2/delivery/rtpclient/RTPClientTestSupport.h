/*
 * Test doubles and packet builders for RTP client tests. One double keeps the units a delivery
 * hands over, the other keeps the formatted messages and stored values, each behind its own mutex
 * because callbacks may come from several threads. The builders turn a packet description into
 * wire bytes, so a test can feed a client and then look at what the doubles collected.
 */
#pragma once

#include "client2/delivery/rtpclient/zelClientRTPSession.h"
#include "client2/delivery/zelDeliveryStream.h"
#include "client2/engine/zelUserInterface.h"
#include "protocols/rtp/zelRTPLibrary.h"
#include "protocols/rtp/zelRTPPacket.h"
#include "runtime/zelMd5.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rtpclienttest {

// The sync layer's side as the delivery sees it: every unit with its times and flags.
class recordingSink : public zelSlInputSession {
public:
    struct unit {
        std::vector<zelUInt8> bytes;
        zelDeliveryTimeRecord time;
        zelUInt32 flags;
    };
    int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                 const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) override {
        std::lock_guard<std::mutex> guard(lock);
        // Copies the bytes out, since the buffer is owned by this call and is freed when it
        // returns.
        units.push_back(
            {std::vector<zelUInt8>(buffer.get(), buffer.get() + size), time, errorFlags});
        return 0;
    }
    // The play the test says the sink is in.
    zelUInt32 currentPlay() const override { return play.load(); }
    // Takes the lock so a test can poll while units still arrive; reading the units directly is
    // only sound once nothing delivers any more.
    std::size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return units.size();
    }
    std::mutex lock;
    std::vector<unit> units;
    // Atomic because currentPlay reads it without the mutex, so a test may change it in the middle
    // of a delivery.
    std::atomic<zelUInt32> play{zelDeliveryTimeRecord::anyPlay};
};

class recordingUserInterface : public zelUserInterface {
public:
    int status(const char* format, ...) override {
        va_list a;
        va_start(a, format);
        // Each worker of a client tells its own sessions' buffering.
        std::lock_guard<std::mutex> guard(lock);
        statuses.push_back(format_(format, a));
        va_end(a);
        return 0;
    }
    void log(const char* format, ...) override {
        va_list a;
        va_start(a, format);
        std::lock_guard<std::mutex> guard(lock);
        logs.push_back(format_(format, a));
        va_end(a);
    }
    int storeValue(zelInt32 value) override {
        std::lock_guard<std::mutex> guard(lock);
        values.push_back(value);
        return 0;
    }
    // Matches a substring of a logged line; statuses are not searched.
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& line : logs)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    static std::string format_(const char* format, va_list a) {
        // Longer messages are cut to 511 characters, so a search for text beyond that point finds
        // nothing.
        char text[512];
        std::vsnprintf(text, sizeof text, format, a);
        return text;
    }
    std::mutex lock;
    std::vector<std::string> statuses;
    std::vector<std::string> logs;
    std::vector<zelInt32> values;
};

struct rtpPacket {
    zelUInt16 sequence = 0;
    zelUInt32 timestamp = 0;
    bool marker = true;
    zelUInt32 ssrc = 0x1234abcd;
    zelUInt8 payloadType = 96;
    std::vector<zelUInt8> payload;
};

// An RTP packet's bytes, behind the 4-byte '$' prefix of channel 0 when framed.
inline std::vector<zelUInt8> encode(const rtpPacket& p, bool framed) {
    zelRTPHeader header;
    header.marker = p.marker;
    header.payloadType = p.payloadType;
    header.sequence = p.sequence;
    header.timestamp = p.timestamp;
    header.ssrc = p.ssrc;
    // The 12 bytes are the fixed RTP header: a 32-byte payload gives 44 bytes bare and 48 framed.
    std::vector<zelUInt8> out(12 + p.payload.size() + (framed ? 4 : 0));
    std::size_t at = 0;
    if (framed) {
        out[0] = '$';
        out[1] = 0;
        // The length leaves out the prefix itself, 44 for those 48 bytes. It has 16 bits, so a
        // framed payload must stay within 65523 bytes.
        zelRTPWrite16(&out[2], static_cast<zelUInt16>(out.size() - 4));
        at = 4;
    }
    zelRTPWriteHeader(header, out.data() + at, 12);
    std::copy(p.payload.begin(), p.payload.end(), out.begin() + static_cast<long>(at) + 12);
    return out;
}

// A payload of n bytes whose content tells packets apart.
inline std::vector<zelUInt8> bytesOf(std::size_t n, zelUInt8 seed) {
    std::vector<zelUInt8> v(n);
    // Values wrap at 256: seed 250 with n 8 gives 250 to 255, then 0 and 1. Different seeds differ
    // at every position.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<zelUInt8>(seed + i);
    return v;
}

} // namespace rtpclienttest
