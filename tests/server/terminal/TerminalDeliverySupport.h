#pragma once

// What the tests of the terminal's delivery share: an observer that waits for each confirmation
// and a sink that counts units, and a local file played through a delivery session.

#include "client2/delivery/zelDMIFInstance.h"
#include "client2/delivery/zelDeliveryStream.h"
#include "client2/delivery/zelDmifRecords.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace terminalDeliveryTest {

// Waits for each confirmation in turn.
class waitingObserver : public zelDMIFInstanceObserver {
public:
    int channelAddConfirm(zelDmifChannelAddParams*) override { return note(); }
    int channelDeleteConfirm(zelDmifChannelIdArray*) override { return note(); }
    int serviceAttachConfirm(zelDmifAttachParams*) override { return note(); }
    int serviceDetachConfirm(zelDmifDetachParams*) override { return note(); }
    int userCommandConfirm(zelDmifChannelList*) override { return note(); }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_signal.wait_for(lock, std::chrono::seconds(20), [this] { return m_count > 0; }))
            return false;
        --m_count;
        return true;
    }

private:
    int note() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_signal.notify_all();
        return 0;
    }
    std::mutex m_lock;
    std::condition_variable m_signal;
    int m_count = 0;
};

// Counts the units of each stream.
class countingSink : public zelSlInputSession {
public:
    int onPacket(std::unique_ptr<zelUInt8[]>, zelUInt32, const zelDeliveryTimeRecord&,
                 zelUInt32) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_units;
        return 0;
    }
    int units() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_units;
    }

private:
    std::mutex m_lock;
    int m_units = 0;
};

// Attaches the file, adds a channel per stream, plays, waits until every stream has handed
// over `units` units, and detaches: true when all went so.
inline bool playLocally(zelDMIFInstance& delivery, waitingObserver& observer,
                        const std::string& file, int units) {
    zelDmifAttachParams attach;
    attach.callId = 1;
    attach.url = file.c_str();
    if (delivery.serviceAttach(&attach, nullptr, 0) != 0 || !observer.wait() ||
        attach.result != 0 || attach.streams.empty())
        return false;
    zelDmifChannelAddParams add;
    add.callId = 2;
    for (const auto& item : attach.streams) {
        zelDmifChannelAddEntry entry;
        entry.esId = static_cast<zelUInt16>(item->esId);
        entry.url = attach.url;
        add.entries.push_back(entry);
    }
    if (delivery.channelAdd(&add) != 0 || !observer.wait())
        return false;
    std::map<zelUInt16, countingSink> sinks;
    zelDmifChannelList play(3, 0, 0, static_cast<zelInt32>(add.entries.size()));
    for (std::size_t i = 0; i < add.entries.size(); ++i) {
        if (add.entries[i].result != 0)
            return false;
        add.entries[i].stream->setSink(&sinks[add.entries[i].esId]);
        play.at(static_cast<zelInt32>(i))->esId = add.entries[i].esId;
        play.at(static_cast<zelInt32>(i))->setText("PLAY");
    }
    if (delivery.userCommand(&play) != 0 || !observer.wait())
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto enough = [&] {
        for (auto& sink : sinks)
            if (sink.second.units() < units)
                return false;
        return true;
    };
    while (!enough() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool played = enough();
    // The sinks go with this call: the streams stop handing units over with the detach.
    zelDmifDetachParams detach;
    detach.callId = 4;
    const bool detached = delivery.serviceDetach(&detach) == 0 && observer.wait();
    return played && detached;
}

} // namespace terminalDeliveryTest
