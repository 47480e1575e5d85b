#pragma once

// Neighbours of the server RTP sessions for the tests: a track reader that
// plays a script of units (to make streams no file at hand has), the RTSP
// side as a recording double (the RTSP server is not built yet), a handler
// that stands for an RTSP connection and keeps what is sent on it, and a
// clock the test moves.

#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"
#include "common/utils/zelSocketApi.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "protocols/rtp/zelRTPPacket.h"
#include "server/mediaSvc/trackReader.h"
#include "server/zelMediaServerServices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace serverTest {

struct scriptedUnit {
    zelUInt32 size = 0;
    zelUInt32 duration = 0;
    zelUInt64 compositionTime = 0;
    bool sync = true; // a sync point (a random access point)
};

class scriptedTrackReader : public zel::mediaSvc::trackReader {
public:
    scriptedTrackReader(zelUInt8 streamType, zelUInt8 objectType, zelUInt32 timeScale,
                        std::vector<scriptedUnit> units, zelUInt32 avgBitrate = 0,
                        std::vector<zelUInt8> decoderInfo = {}, zelUInt32 maxSize = 0)
        : trackReader(nullptr, 1), m_timeScale(timeScale), m_units(std::move(units)),
          m_maxSize(maxSize) {
        m_config.setStreamType(streamType);
        m_config.setObjectTypeIndication(objectType);
        m_config.setBitrates(avgBitrate, avgBitrate);
        if (!decoderInfo.empty())
            m_config.addDecSpecificInfo(decoderInfo.data(),
                                        static_cast<zelUInt32>(decoderInfo.size()));
        for (const scriptedUnit& u : m_units) {
            // Where the last unit ends, as an MP4 track's duration is.
            m_duration = std::max(m_duration, u.compositionTime + u.duration);
            if (m_maxSize == 0 || u.size > m_maxSize)
                m_largest = std::max(m_largest, u.size);
        }
        if (m_maxSize == 0)
            m_maxSize = m_largest;
    }

    int readNextAU(const zelUInt8*& data, zelUInt32& size, zelUInt64& decodingTime,
                   zelUInt64& compositionTime, zelUInt32& duration, zelUInt32& flags) override {
        if (m_next >= m_units.size())
            return zel::mediaSvc::readEndOfStream;
        const scriptedUnit& u = m_units[m_next++];
        m_bytes.assign(u.size, static_cast<zelUInt8>(m_next));
        data = m_bytes.data();
        size = u.size;
        decodingTime = u.compositionTime;
        compositionTime = u.compositionTime;
        duration = u.duration;
        flags = u.sync ? 1 : 0;
        ++m_reads;
        return zel::mediaSvc::readOk;
    }
    // As a file's reader: after its last unit.
    bool atEnd() const override { return m_next >= m_units.size(); }
    zelUInt64 duration() override { return m_duration; }
    zelUInt32 timeScale() override { return m_timeScale; }
    int findSampleTime(zelUInt64 time, int mode, zelUInt64& found) override {
        // The unit that holds the time (mode 1), or the first at or after it.
        for (const scriptedUnit& u : m_units) {
            const bool holds = time >= u.compositionTime && time < u.compositionTime + u.duration;
            if ((mode == 1 && holds) || (mode != 1 && u.compositionTime >= time)) {
                found = u.compositionTime;
                return 0;
            }
        }
        return 1;
    }
    int findStartTime(zelUInt64 time, zelUInt64& found) override {
        // The last sync point composed at or before the time, else the first unit.
        if (m_units.empty())
            return 1;
        found = m_units.front().compositionTime;
        for (const scriptedUnit& u : m_units)
            if (u.sync && u.compositionTime <= time)
                found = u.compositionTime;
        return 0;
    }
    int seek(zelUInt64 time, zelUInt32& sample, zelUInt64& reached) override {
        ++m_seeks;
        for (std::size_t i = 0; i < m_units.size(); ++i)
            if (m_units[i].compositionTime + m_units[i].duration > time) {
                m_next = i;
                sample = static_cast<zelUInt32>(i + 1);
                reached = m_units[i].compositionTime;
                return 0;
            }
        m_next = m_units.size();
        return 1;
    }
    zelM4FFDecoderConfigDescriptor* decoderConfigAt(zelUInt64) override { return &m_config; }
    zelUInt32 maxSampleSize() override { return m_maxSize; }

    std::size_t reads() const { return m_reads; }
    std::size_t seeks() const { return m_seeks; }
    std::size_t position() const { return m_next; }

private:
    zelUInt32 m_timeScale;
    std::vector<scriptedUnit> m_units;
    zelUInt32 m_maxSize;
    zelUInt32 m_largest = 0;
    zelUInt64 m_duration = 0;
    std::size_t m_next = 0;
    std::size_t m_reads = 0;
    std::size_t m_seeks = 0;
    std::vector<zelUInt8> m_bytes;
    zelM4FFDecoderConfigDescriptor m_config;
};

// Units of one size and duration, back to back.
inline std::vector<scriptedUnit> evenUnits(std::size_t count, zelUInt32 size, zelUInt32 duration) {
    std::vector<scriptedUnit> units(count);
    for (std::size_t i = 0; i < count; ++i)
        units[i] = {size, duration, i * duration};
    return units;
}

class recordingRtspSide : public zelRTSPSideEvents {
public:
    bool endOfStream(zelUInt32 sessionKey, zelUInt32 workerNumber) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ends.emplace_back(sessionKey, workerNumber);
        return true;
    }
    void removeInterleavedChannel(zelHandlerAddress, zelInt32 channel) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_removedChannels.push_back(channel);
    }
    std::vector<std::pair<zelUInt32, zelUInt32>> ends() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ends;
    }
    std::vector<zelInt32> removedChannels() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_removedChannels;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<zelUInt32, zelUInt32>> m_ends;
    std::vector<zelInt32> m_removedChannels;
};

// Stands for an RTSP connection: keeps every interleaved frame sent on it.
struct interleavedFrame {
    zelUInt8 channel;
    std::vector<zelUInt8> packet;
};

class captureHandler : public zelSockHandler {
public:
    captureHandler(std::mutex& lock, std::vector<interleavedFrame>& frames)
        : zelSockHandler(typeStream), m_lock(lock), m_frames(frames) {
        m_socket.create();
    }
    int getHandle() const override { return m_socket.getHandle(); }
    zelInt8 handleInput(zelUInt32&) override { return 0; }
    zelInt8 handleOutput(zelUInt32&) override { return 0; }
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32) override {
        std::lock_guard<std::mutex> guard(m_lock);
        for (zelUInt32 i = 0; i < count; ++i) {
            const auto* bytes = static_cast<const zelUInt8*>(buffers[i].data);
            std::size_t length = buffers[i].length;
            // The connection's bytes as a client reads them: frames of "$", channel, 16-bit
            // length, then the packet, one after another; a buffer that does not end with a
            // whole frame is a broken one.
            do {
                const std::size_t framed =
                    length >= 4 ? static_cast<std::size_t>(bytes[2] << 8 | bytes[3]) : 0;
                if (length < 4 || bytes[0] != '$' || framed > length - 4) {
                    m_frames.push_back({0xff, {}});
                    break;
                }
                m_frames.push_back({bytes[1], std::vector<zelUInt8>(bytes + 4, bytes + 4 + framed)});
                bytes += 4 + framed;
                length -= 4 + framed;
            } while (length > 0);
        }
        freeSockBuffers(buffers, count);
        return true;
    }

private:
    std::mutex& m_lock;
    std::vector<interleavedFrame>& m_frames;
    zel::common::utils::datagramSocket m_socket;
};

// A clock that moves only when the test moves it.
struct manualClock {
    std::atomic<zelInt64> microseconds{1000000000};
    zelTimeValue now() const {
        const zelInt64 us = microseconds.load();
        zelTimeValue t;
        t.seconds = static_cast<zelInt32>(us / 1000000);
        t.microseconds = static_cast<zelInt32>(us % 1000000);
        return t;
    }
    void advanceMs(zelInt64 ms) { microseconds += ms * 1000; }
};

template <typename Predicate> bool waitFor(Predicate done, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs && !done(); waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// A loopback UDP pair the sessions send to, read without blocking for long.
class udpPeer {
public:
    udpPeer() {
        for (zelUInt16 port = 42000; port < 43000; port += 2) {
            if (m_rtp.bind(zel::common::utils::inetAddress(port, "127.0.0.1")) == 0 &&
                m_rtcp.bind(zel::common::utils::inetAddress(port + 1, "127.0.0.1")) == 0) {
                m_port = port;
                zel::sys::setNonBlocking(m_rtp.getHandle(), true);
                zel::sys::setNonBlocking(m_rtcp.getHandle(), true);
                break;
            }
            m_rtp.close();
            m_rtcp.close();
        }
    }
    zelUInt16 port() const { return m_port; }
    // The next datagram within the time, or false.
    bool receive(bool rtcp, std::vector<zelUInt8>& out, int timeoutMs = 2000) {
        zel::common::utils::datagramSocket& s = rtcp ? m_rtcp : m_rtp;
        out.assign(65536, 0);
        for (int waited = 0; waited <= timeoutMs; waited += 2) {
            const long n = s.receive(out.data(), out.size());
            if (n >= 0) {
                out.resize(static_cast<std::size_t>(n));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    zel::common::utils::datagramSocket& rtcpSocket() { return m_rtcp; }
    zel::common::utils::datagramSocket& rtpSocket() { return m_rtp; }

private:
    zel::common::utils::datagramSocket m_rtp;
    zel::common::utils::datagramSocket m_rtcp;
    zelUInt16 m_port = 0;
};

} // namespace serverTest
