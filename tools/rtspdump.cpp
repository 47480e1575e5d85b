// `kemrotool rtspdump URL|FILE.mp4 [--play-range A-B] [--udp]`: plays a presentation through a
// delivery session (a local file through the in-process server) and prints one line per access
// unit its streams hand over:
//   es <id> dts <ms> cts <ms> size <n> rap <0|1> md5 <hex>[ err <flags>]
// rap is 0 only for an MPEG-4 visual unit whose first VOP is not an I-VOP. It ends 2 s after the
// last unit, deleting the channels and detaching. A failed primitive prints
// "rtspdump: <primitive> <code> <error text>" on standard error and exits 1.

#include "tools/kemrotool.h"

#include "client2/delivery/session/zelClientDeliverySession.h"
#include "client2/delivery/zelDeliveryErrors.h"
#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "config/params.h"
#include "runtime/zelMd5.h"
#include "server/terminal/zelTerminalDelivery.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

class dumpObserver : public zelDMIFInstanceObserver {
public:
    int channelAddConfirm(zelDmifChannelAddParams*) override { return note(); }
    int channelDeleteConfirm(zelDmifChannelIdArray*) override { return note(); }
    int serviceAttachConfirm(zelDmifAttachParams*) override { return note(); }
    int serviceDetachConfirm(zelDmifDetachParams*) override { return note(); }
    int userCommandConfirm(zelDmifChannelList*) override { return note(); }
    // Waits for one more confirmation than taken so far.
    void wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_signal.wait(lock, [this] { return m_confirmed > m_taken; });
        ++m_taken;
    }

private:
    int note() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_confirmed;
        m_signal.notify_all();
        return 0;
    }
    std::mutex m_lock;
    std::condition_variable m_signal;
    int m_confirmed = 0;
    int m_taken = 0;
};

// The first VOP of an MPEG-4 visual unit tells whether decoding can start there.
bool startsWithIntraVop(const zelUInt8* data, zelUInt32 size) {
    for (zelUInt32 i = 0; i + 4 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xb6)
            return (data[i + 4] >> 6) == 0;
    return true;
}

struct printer {
    std::mutex lock;
    clock_type::time_point last = clock_type::now();
    int units = 0;
    std::map<zelUInt16, int> perStream;
};

class printingSink : public zelSlInputSession {
public:
    printingSink(printer& out, zelUInt16 esId, bool visual)
        : m_out(out), m_esId(esId), m_visual(visual) {}
    int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                 const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) override {
        const bool rap = !m_visual || startsWithIntraVop(buffer.get(), size);
        std::lock_guard<std::mutex> guard(m_out.lock);
        std::printf("es %u dts %lld cts %lld size %u rap %d md5 %s", m_esId,
                    static_cast<long long>(time.decodingTime),
                    static_cast<long long>(time.compositionTime), size, rap ? 1 : 0,
                    zelMd5Hex(buffer.get(), size).c_str());
        if (errorFlags != 0)
            std::printf(" err %u", errorFlags);
        std::printf("\n");
        std::fflush(stdout);
        m_out.last = clock_type::now();
        ++m_out.units;
        ++m_out.perStream[m_esId];
        return 0;
    }

private:
    printer& m_out;
    zelUInt16 m_esId;
    bool m_visual;
};

int failed(const char* primitive, zelInt32 code) {
    std::fprintf(stderr, "rtspdump: %s %d %s\n", primitive, code, getDeliveryErrorText(code));
    return 1;
}

// The ES descriptors of the IOD, each with its data: URL when it carries its one unit in one
// (else an empty text).
std::vector<std::pair<zelUInt16, std::string>> iodStreams(const std::vector<zelUInt8>& iod) {
    std::vector<std::pair<zelUInt16, std::string>> out;
    zelM4FFBufferInputStream input(iod.data(), iod.size());
    bool ok = false;
    const auto descriptor = zelM4FFInitialObjectDescriptor::readDeliveryForm(input, iod.size(), ok);
    if (!descriptor || !ok)
        return out;
    for (const auto& child : descriptor->getESReferences())
        if (const auto* es = dynamic_cast<const zelM4FFES_DescriptorProxy*>(child.get())) {
            const zelM4FFES_Descriptor& wrapped = es->getWrapped();
            const bool inlined =
                wrapped.getURLFlag() && wrapped.getURL().find("data:application/mpeg4") == 0;
            out.emplace_back(es->getESID(), inlined ? wrapped.getURL() : std::string());
        }
    return out;
}

int runRtspDump(int argc, char** argv) {
    if (argc < 2)
        return failWith("usage: kemrotool rtspdump URL|FILE.mp4 [--play-range A-B] [--udp]");
    std::string playText = "PLAY";
    bool udp = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--play-range" && i + 1 < argc) {
            std::string range = argv[++i];
            const std::size_t dash = range.find('-');
            if (dash == std::string::npos)
                return failWith("rtspdump: --play-range wants A-B");
            playText = "PLAY " + range.substr(0, dash) + " - " + range.substr(dash + 1);
        } else if (option == "--udp") {
            udp = true;
        } else {
            return failWith("rtspdump: unknown option %s", option.c_str());
        }
    }

    // Local files go through the in-process server with its default settings (loopback only).
    zel::terminal::installDelivery(zel::config::params());
    zelClientDeliveryConfig config(5.0f, 30, 10000, false);
    if (udp)
        config.setTransportType(2);
    dumpObserver observer;
    zelClientDeliverySession delivery(&observer, &config);
    zelUInt32 callId = 1;

    zelDmifAttachParams attach;
    attach.callId = callId++;
    attach.url = argv[1];
    if (delivery.serviceAttach(&attach, nullptr, 0) != 0)
        return failed("serviceAttach", 1);
    observer.wait();
    if (attach.result != 0)
        return failed("serviceAttach", attach.result);

    // RTSP channels and data: URL channels go in separate requests: a mix is refused.
    zelDmifChannelAddParams rtsp;
    rtsp.callId = callId++;
    std::map<zelUInt16, bool> visual;
    for (const auto& item : attach.streams) {
        zelDmifChannelAddEntry entry;
        entry.esId = static_cast<zelUInt16>(item->esId);
        entry.url = attach.url;
        rtsp.entries.push_back(entry);
        visual[entry.esId] = item->kind == zelDmifStreamItem::mp4vEs;
    }
    zelDmifChannelAddParams data;
    data.callId = callId++;
    // The IOD's streams sent over RTP have no stream item when their media has no decoder
    // configuration in the description (an object descriptor stream): they are added as well.
    for (const auto& stream : iodStreams(attach.iod)) {
        zelDmifChannelAddEntry entry;
        entry.esId = stream.first;
        if (!stream.second.empty()) {
            entry.url = stream.second.c_str();
            data.entries.push_back(entry);
        } else if (visual.emplace(entry.esId, false).second) {
            entry.url = attach.url;
            rtsp.entries.push_back(entry);
        }
    }
    printer out;
    std::vector<std::unique_ptr<printingSink>> sinks;
    std::vector<zelUInt16> rtspIds;
    std::vector<zelUInt16> dataIds;
    for (zelDmifChannelAddParams* add : {&rtsp, &data}) {
        if (add->entries.empty())
            continue;
        if (delivery.channelAdd(add) != 0)
            return failed("channelAdd", 1);
        observer.wait();
        for (auto& entry : add->entries) {
            if (entry.result != 0)
                return failed("channelAdd", entry.result);
            sinks.push_back(std::make_unique<printingSink>(out, entry.esId, visual[entry.esId]));
            entry.stream->setSink(sinks.back().get());
            (add == &rtsp ? rtspIds : dataIds).push_back(entry.esId);
        }
    }

    for (const auto* ids : {&rtspIds, &dataIds}) {
        if (ids->empty())
            continue;
        zelDmifChannelList play(callId++, 0, 0, static_cast<zelInt32>(ids->size()));
        for (std::size_t i = 0; i < ids->size(); ++i) {
            play.at(static_cast<zelInt32>(i))->esId = (*ids)[i];
            play.at(static_cast<zelInt32>(i))->setText(playText.c_str());
        }
        if (delivery.userCommand(&play) != 0)
            return failed("userCommand", 1);
        observer.wait();
        for (const auto& entry : play.entries)
            if (entry.result != 0)
                return failed("userCommand", entry.result);
    }

    // The end: 2 s without a unit once every stream has had one. Streams start at different
    // times (a scene stream of unknown length plays out before the media's prebuffer has
    // filled), so the quiet of the first ones is no end; a stream that sends nothing is waited
    // for until the slowest start (the prebuffer and 5 s more) has surely passed.
    const auto started = clock_type::now();
    const auto slowestStart = std::chrono::milliseconds(
        static_cast<long>(config.getBufferingTime() * 1000.0f) + 5000);
    const std::size_t streams = sinks.size();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> guard(out.lock);
        const auto now = clock_type::now();
        const bool allStarted = out.perStream.size() >= streams;
        if (out.units > 0 && now - out.last >= std::chrono::seconds(2) &&
            (allStarted || now - started > slowestStart))
            break;
        if (out.units == 0 && now - started > std::chrono::seconds(40))
            break;
    }

    for (const auto* ids : {&rtspIds, &dataIds}) {
        if (ids->empty())
            continue;
        zelDmifChannelIdArray remove(static_cast<zelInt32>(ids->size()));
        remove.callId = callId++;
        for (std::size_t i = 0; i < ids->size(); ++i)
            remove.entries[i].esId = (*ids)[i];
        if (delivery.channelDelete(&remove) != 0)
            return failed("channelDelete", 1);
        observer.wait();
    }
    zelDmifDetachParams detach;
    detach.callId = callId++;
    if (delivery.serviceDetach(&detach) != 0)
        return failed("serviceDetach", 1);
    observer.wait();
    return 0;
}

const kemroCommandRegistrar registrar({"rtspdump", "URL|FILE.mp4 [--play-range A-B] [--udp]",
                                       "play through a delivery session, one line per unit",
                                       runRtspDump, "--play-range= --udp"});

} // namespace
