#include "client2/systems/zelKeyManager.h"

#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelSyncLayer.h"

#include <cstring>
#include <new>

void zelKeyManager::setChannel(zelEsChannel* channel) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_channel = channel;
}

void zelKeyManager::forgetChannel(zelEsChannel* channel) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_channel == channel)
        m_channel = nullptr;
}

zelEsChannel* zelKeyManager::getChannel() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_channel;
}

std::unique_ptr<zelUInt8[]> zelKeyManager::buildInteractionRecord(const zelKeyEvent& event) {
    // Value-initialised: the unused last byte is 0 rather than whatever the heap held.
    std::unique_ptr<zelUInt8[]> record(new (std::nothrow) zelUInt8[recordSize]());
    if (!record)
        return record;
    const zelInt32 codes[4] = {event.keyPress, event.keyRelease, event.actionKeyPress,
                               event.actionKeyRelease};
    std::memcpy(record.get(), codes, sizeof codes);
    record[16] = event.shift == zelKeyEvent::pressed ? 1 : 0;
    record[17] = event.control == zelKeyEvent::pressed ? 1 : 0;
    record[18] = event.alt == zelKeyEvent::pressed ? 1 : 0;
    return record;
}

void zelKeyManager::onKey(const zelKeyEvent& event) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_channel == nullptr || m_channel->syncLayer() == nullptr)
        return;
    std::unique_ptr<zelUInt8[]> record = buildInteractionRecord(event);
    if (!record)
        return;
    // The interaction stream plays from the first key on.
    m_channel->requestPlayState(zelEsChannel::playing, 0);
    // Zero times and no flags: one complete unit due at the sync layer's time base.
    m_channel->syncLayer()->onPacket(std::move(record), recordSize, zelSlPacketInfo{}, 0);
}
