// Drives one client RTP stream with arbitrary packets, plays, pauses and clock steps: packets
// reordered, duplicated, wrapped, split into units and fragments however the bytes say. Every
// unit handed to the stream's sink lies within what was received, and the queue never holds
// more than its byte budget allows.
//
// Input: a format byte (payload format, AU-header layout, clock rate), then records, each an
// operation byte followed by its arguments; a packet record carries a 16-bit length and that
// many bytes of RTP (header and payload as the server would send them).

#include "client2/engine/zelUserInterface.h"
#include "client2/delivery/rtpclient/zelClientRTPSession.h"
#include "protocols/rtp/zelRTPLibrary.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

class quietInterface : public zelUserInterface {
public:
    int status(const char*, ...) override { return 0; }
    void log(const char*, ...) override {}
    int storeValue(zelInt32) override { return 0; }
};

class countingSink : public zelSlInputSession {
public:
    int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                 const zelDeliveryTimeRecord&, zelUInt32) override {
        if (size > received || (size > 0 && buffer == nullptr))
            std::abort();
        volatile zelUInt8 touch = size > 0 ? buffer[size - 1] : 0;
        (void)touch;
        return 0;
    }
    std::size_t received = 0;
};

// The worker, on a clock the input moves.
class fuzzHost : public zelClientRTPSessionHost {
public:
    fuzzHost() : m_library(hooks()) { clock.seconds = 100; }
    zelTimeValue now() override { return clock; }
    void addTimer(zelUInt32 handle, zelTimeValue at) override { timers.emplace(at, handle); }
    void removeTimer(zelUInt32 handle, zelTimeValue at) override {
        const auto range = timers.equal_range(at);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == handle) {
                timers.erase(it);
                return;
            }
    }
    void enterSlaveModeForGroup(zelUInt64) override {}
    void leaveSlaveModeForGroup(zelUInt64) override {}
    zelRTPLibrary& library() override { return m_library; }
    zelSockMgrService* networking() override { return nullptr; }
    zelUserInterface* userInterface() override { return &ui; }

    void advance(zelClientRTPSession& session, zelInt32 microseconds) {
        zelTimeValue target = clock;
        target.microseconds += microseconds;
        target.normalize();
        // A session that keeps rescheduling itself at the same time would spin: bounded.
        for (int runs = 0; runs < 10000 && !timers.empty() && timers.begin()->first <= target;
             ++runs) {
            const auto it = timers.begin();
            if (clock < it->first)
                clock = it->first;
            timers.erase(it);
            session.onTimer();
        }
        clock = target;
    }

    zelTimeValue clock;
    std::multimap<zelTimeValue, zelUInt32> timers;
    quietInterface ui;

private:
    zelRTPHooks hooks() {
        zelRTPHooks h = zelRTPSystemHooks();
        h.timeOfDay = [this] { return clock; };
        return h;
    }
    zelRTPLibrary m_library;
};

struct reader {
    const uint8_t* at;
    const uint8_t* end;
    bool empty() const { return at >= end; }
    zelUInt32 take(int bytes) {
        zelUInt32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | (at < end ? *at++ : 0u);
        return value;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536)
        return 0;
    reader in{data, data + size};
    const zelUInt32 form = in.take(1);
    fuzzHost host;
    countingSink sink;
    zelClientRTPSession session(host, 1);
    zelClientRTPSessionSetup setup;
    setup.prebuffer = 0.05f * static_cast<float>(1 + (form >> 5)); // up to 0.4 s
    setup.localServer = (form & 0x10) != 0;
    zelUInt16 port = 0;
    if (session.init(setup, port, nullptr) != 0)
        return 0;
    zelClientRTPFormat format;
    format.payloadType = 96;
    format.clockRate = (form & 0x8) ? 90000 : 44100;
    format.streamEnd = (form & 0x4) ? 2.0 : -1.0;
    switch (form & 0x3) {
    case 0:
        format.encodingName = "MP4V-ES";
        break;
    case 1:
        format.encodingName = "mpeg4-generic";
        format.layout.sizeLength = 13;
        format.layout.indexLength = 3;
        format.layout.indexDeltaLength = 3;
        break;
    case 2:
        format.encodingName = "mpeg4-generic";
        format.layout.constantSize = 1 + (form >> 4);
        format.otherHeaderFields = true;
        break;
    default:
        format.encodingName = "mpeg4-generic";
        format.layout.sizeLength = 6;
        format.layout.indexLength = 2;
        format.layout.indexDeltaLength = 2;
        format.streamType = 1;
        break;
    }
    if (session.configure(format) != 0)
        return 0;
    session.setSink(&sink);
    const zel::common::utils::inetAddress server(554, "127.0.0.1");
    while (!in.empty()) {
        switch (in.take(1) % 6) {
        case 0:
        case 1: { // a packet, framed as on the RTSP connection
            const zelUInt32 length = in.take(1) | ((in.take(1) & 0x7) << 8);
            std::vector<zelUInt8> packet(4 + length);
            packet[0] = '$';
            packet[1] = 0;
            packet[2] = static_cast<zelUInt8>(length >> 8);
            packet[3] = static_cast<zelUInt8>(length);
            for (zelUInt32 i = 0; i < length; ++i)
                packet[4 + i] = static_cast<zelUInt8>(in.take(1));
            sink.received += length;
            session.packetReceived(std::move(packet), true, server);
            break;
        }
        case 2:
            host.advance(session, static_cast<zelInt32>(in.take(2) * 16));
            break;
        case 3: {
            const zelUInt16 sequence = static_cast<zelUInt16>(in.take(2));
            const zelUInt32 rtpTime = in.take(4);
            const zelUInt32 start = in.take(1);
            session.play(sequence, rtpTime, static_cast<zelFloat32>(start) / 16.0f, -1.0f,
                         (start & 1) != 0);
            break;
        }
        case 4:
            session.pause();
            break;
        default: { // an RTCP datagram
            const zelUInt32 length = in.take(1);
            std::vector<zelUInt8> packet(4 + length);
            packet[0] = '$';
            packet[1] = 1;
            packet[2] = 0;
            packet[3] = static_cast<zelUInt8>(length);
            for (zelUInt32 i = 0; i < length; ++i)
                packet[4 + i] = static_cast<zelUInt8>(in.take(1));
            session.packetReceived(std::move(packet), false, server);
            break;
        }
        }
        if (session.getQueuedBytes() > session.getByteBudget() + 65536)
            std::abort();
    }
    host.advance(session, 5000000);
    return 0;
}
