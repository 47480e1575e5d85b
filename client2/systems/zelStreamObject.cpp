/*
 * Keeps one object's table of elementary streams and takes each entry from its ES descriptor to a
 * running channel. Descriptors enter the table as accepted entries, buildChannelRequests turns
 * those into requested ones, attachChannels gives the confirmed ones a channel, and listChannels
 * marks them for deletion. After channels come or go, chooseMaster picks again the channel and
 * composer that the presenter, object type and picture area calls work through. The table is
 * guarded by a recursive mutex, and its entries point into descriptors owned by the object
 * descriptor, so a descriptor has to outlive its entry.
 */
#include "client2/systems/zelStreamObject.h"

#include "client2/delivery/zelDmifRecords.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelPipelineComposer.h"
#include "client2/systems/zelPipelineFactory.h"

#include <algorithm>
#include <new>

zelStreamObject::zelStreamObject(zelClientSession* session,
                                 std::unique_ptr<zelObjectDescriptorBase> descriptor,
                                 zelPipelineFactory& factory, zelEngineClock& clock)
    : m_session(session), m_descriptor(std::move(descriptor)), m_factory(factory),
      m_clock(clock) {}

zelStreamObject::~zelStreamObject() {
    // The channels read their descriptors until they are gone.
    m_table.clear();
    m_descriptor.reset();
}

// Returns false when the stream can't be placed in the table; both callers then enter no further
// streams. The table lock must be held, and the descriptor must already be owned by m_descriptor,
// since the entry keeps a pointer to it.
bool zelStreamObject::insert(zelES_Descriptor& descriptor) {
    auto entry = std::make_unique<zelStreamTableEntry>();
    entry->esId = static_cast<zelUInt16>(descriptor.esId.getValue());
    entry->streamType = descriptor.decoderConfig.streamType.getValue();
    entry->dependent = descriptor.streamDependenceFlag.getValue() != 0;
    // With the flag clear the id is forced to 0, so below 0 means "depends on nothing", even if
    // the flag was set with an id of 0.
    entry->dependsOn = entry->dependent
                           ? static_cast<zelUInt16>(descriptor.dependsOnEsId.getValue())
                           : 0;
    if (entry->streamType == 1) {
        entry->layer = 0;
    } else if (entry->dependsOn != 0) {
        // The parent must already be in the table, so a base stream has to come before the streams
        // that depend on it. Example: ES 3 has layer 0, ES 4 depending on 3 gets layer 1, and ES 5
        // depending on 4 gets layer 2.
        const zelStreamTableEntry* parent = nullptr;
        for (const auto& existing : m_table) {
            if (existing->esId == entry->dependsOn)
                parent = existing.get();
        }
        if (!parent)
            return false;
        entry->layer = static_cast<zelUInt16>(parent->layer + 1);
    } else {
        // An independent stream is accepted only if no entry of its stream type exists yet; a
        // second one is refused even under another ES id.
        for (const auto& existing : m_table) {
            if (existing->streamType == entry->streamType)
                return false;
        }
        entry->layer = 0;
    }
    entry->descriptor = &descriptor;
    entry->upstream = descriptor.decoderConfig.upStream.getValue() != 0;
    entry->state = zelStreamTableEntry::accepted;
    m_table.push_back(std::move(entry));
    return true;
}

// Stops at the first missing or refused descriptor. Those after it stay in the object descriptor
// but get no entry, and the result is 0 all the same.
int zelStreamObject::addEsDescriptors() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (!m_descriptor)
        return 0;
    zelES_DescriptorArray& list = m_descriptor->esDescriptors;
    for (int i = 0; i < list.getCount(); ++i) {
        zelES_Descriptor* descriptor = list.getAt(i);
        if (!descriptor || !insert(*descriptor))
            break;
    }
    return 0;
}

// Takes accepted entries only and moves them to requested, so a call after an update asks just for
// the streams added since the last one.
std::vector<zelChannelRequest> zelStreamObject::buildChannelRequests() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    std::vector<zelChannelRequest> requests;
    for (auto& entry : m_table) {
        if (entry->state != zelStreamTableEntry::accepted)
            continue;
        zelChannelRequest request;
        request.esId = entry->esId;
        request.upstream = entry->upstream;
        if (entry->descriptor->urlFlag.getValue() != 0)
            request.url = std::string(entry->descriptor->urlString.getText());
        requests.push_back(std::move(request));
        entry->state = zelStreamTableEntry::requested;
    }
    return requests;
}

int zelStreamObject::attachChannels(const zelDmifChannelAddParams& confirm) {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    // Each confirmed stream goes to the requested entry of its ES id, whatever order the
    // delivery answered in.
    for (const zelDmifChannelAddEntry& confirmed : confirm.entries) {
        // A refused stream stays in the requested state without a channel.
        if (confirmed.result != 0)
            continue;
        for (auto& entry : m_table) {
            if (entry->state != zelStreamTableEntry::requested || entry->esId != confirmed.esId)
                continue;
            std::unique_ptr<zelEsChannel> channel(new (std::nothrow) zelEsChannel(
                m_session, confirmed.esIdEcho, m_factory, m_clock));
            if (!channel)
                return 1;
            channel->setEsId(entry->esId);
            // The channel keeps the address of the entry's info. Entries are held by unique_ptr,
            // so that address survives growth of the table vector.
            channel->setDescriptor(entry->descriptor, &entry->info);
            channel->setDeliveryStream(confirmed.stream);
            entry->channel = std::move(channel);
            entry->state = zelStreamTableEntry::channelMade;
            break;
        }
    }
    // Set-up waits until the confirmed channels are all in the table. A channel that already has a
    // sync layer was set up by an earlier confirm and is skipped.
    for (auto& entry : m_table) {
        if (entry->state != zelStreamTableEntry::channelMade || !entry->channel ||
            entry->channel->syncLayer() != nullptr)
            continue;
        entry->channel->setup();
    }
    chooseMaster();
    return 0;
}

// Starts from null, so no pointer to a removed channel survives. Channels without a sync layer
// don't count, and if several qualify, the last in table order wins, for the master and for the
// composer alike. The caller holds the table lock.
void zelStreamObject::chooseMaster() {
    m_master = nullptr;
    zelPipelineComposer* composer = nullptr;
    for (auto& entry : m_table) {
        if (!entry->channel || entry->channel->syncLayer() == nullptr)
            continue;
        zelEsChannel& channel = *entry->channel;
        const zelUInt32 objectType = channel.objectTypeIndication();
        if ((objectType == 32 || objectType == 64) && channel.dependsOn() == 0)
            m_master = &channel;
        if (channel.composer())
            composer = channel.composer();
    }
    m_composer = composer;
}

// Entries go in until the first refusal; later descriptors are still kept in the object
// descriptor, but without an entry. An ES id already in the table gets no second entry and doesn't
// stop the rest.
int zelStreamObject::appendEsDescriptors(std::vector<std::unique_ptr<zelES_Descriptor>> descriptors) {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (!m_descriptor)
        return 1;
    bool inserting = true;
    for (auto& descriptor : descriptors) {
        if (!descriptor)
            continue;
        const zelUInt16 esId = static_cast<zelUInt16>(descriptor->esId.getValue());
        bool known = false;
        for (const auto& entry : m_table)
            known = known || entry->esId == esId;
        // The reference is taken before the move empties the unique_ptr, because insert needs the
        // descriptor afterwards.
        zelES_Descriptor& kept = *descriptor;
        // The object descriptor keeps every descriptor: the table points into it.
        m_descriptor->esDescriptors.append(std::move(descriptor));
        if (inserting && !known)
            inserting = insert(kept);
    }
    return 0;
}

// Works in three steps: entries leave the table under the lock, their channels are destroyed
// without it, and the descriptors are removed under it again. Returns the ES ids of the removed
// entries that had a channel.
std::vector<zelUInt16> zelStreamObject::removeStreams(const std::vector<zelUInt16>& esIds) {
    std::vector<std::unique_ptr<zelStreamTableEntry>> removed;
    std::vector<zelUInt16> withChannels;
    {
        std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
        for (auto at = m_table.begin(); at != m_table.end();) {
            if (std::find(esIds.begin(), esIds.end(), (*at)->esId) == esIds.end()) {
                ++at;
                continue;
            }
            if ((*at)->channel)
                withChannels.push_back((*at)->esId);
            removed.push_back(std::move(*at));
            at = m_table.erase(at);
        }
        // Must run before the removed channels are destroyed, as m_master may point to one of
        // them.
        chooseMaster();
    }
    // The channels end outside the table lock: their stages wait for a running task. They
    // read their descriptors until then, so the descriptors go after them.
    removed.clear();
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (m_descriptor) {
        zelES_DescriptorArray& list = m_descriptor->esDescriptors;
        // Runs backwards so that a removal doesn't shift the indexes still to be visited.
        for (int i = list.getCount() - 1; i >= 0; --i) {
            const zelES_Descriptor* es = list.getAt(i);
            if (es && std::find(esIds.begin(), esIds.end(),
                                static_cast<zelUInt16>(es->esId.getValue())) != esIds.end())
                list.removeAt(i);
        }
    }
    return withChannels;
}

// Lists each made channel once, since the state change keeps it out of the next call. The id is
// the delivery's channel id, or the ES id if the entry has no channel.
std::vector<zelInt32> zelStreamObject::listChannels() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    std::vector<zelInt32> ids;
    for (auto& entry : m_table) {
        if (entry->state != zelStreamTableEntry::channelMade)
            continue;
        ids.push_back(entry->channel ? entry->channel->deliveryChannelId() : entry->esId);
        entry->state = zelStreamTableEntry::listedForDeletion;
    }
    return ids;
}

std::vector<zelUInt16> zelStreamObject::channelEsIds() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    std::vector<zelUInt16> ids;
    for (auto& entry : m_table) {
        if (entry->channel)
            ids.push_back(entry->esId);
    }
    return ids;
}

// The pointers remain owned by the table and the lock is released on return, so they hold only as
// long as their entries stay in it.
std::vector<zelEsChannel*> zelStreamObject::channels() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    std::vector<zelEsChannel*> list;
    for (auto& entry : m_table) {
        if (entry->channel)
            list.push_back(entry->channel.get());
    }
    return list;
}

// True for an object without channels.
bool zelStreamObject::allIdle() {
    for (zelEsChannel* channel : channels()) {
        if (!channel->isIdle())
            return false;
    }
    return true;
}

void zelStreamObject::disableAll() {
    for (zelEsChannel* channel : channels())
        channel->disable();
}

void zelStreamObject::outputOff() {
    for (zelEsChannel* channel : channels())
        channel->outputOff();
}

void zelStreamObject::outputOn() {
    for (zelEsChannel* channel : channels())
        channel->outputOn();
}

// Reaches the master channel alone and does nothing when there is none.
void zelStreamObject::setPresenter(bool active, void* presenter) {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (!m_master)
        return;
    m_master->setPresenter(active, presenter);
    m_master->stats().setActive(active);
}

zelUInt32 zelStreamObject::masterObjectType() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    return m_master ? m_master->objectTypeIndication() : 255;
}

// Gives -1 unless the master has a decode stage, is playing, paused or seeking, and has a composer
// that hasn't ended.
zelInt32 zelStreamObject::masterPictureArea() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (!m_master || !m_master->decodeStage())
        return -1;
    const zelInt32 state = m_master->playState();
    if (state != zelEsChannel::playing && state != zelEsChannel::paused &&
        state != zelEsChannel::seeking)
        return -1;
    zelPipelineComposer* composer = m_master->composer();
    if (!composer || composer->isEnded())
        return -1;
    return m_master->decodeStage()->pictureArea();
}

// A channel reads this info through the pointer it got in attachChannels, so the values can be set
// before or after the channel is made.
void zelStreamObject::setChannelInfo(zelUInt16 esId, const zelEsChannelInfo& info) {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    for (auto& entry : m_table) {
        if (entry->esId == esId)
            entry->info = info;
    }
}

// Null for an unknown ES id and also for an entry whose channel isn't made yet.
zelEsChannel* zelStreamObject::findChannel(zelUInt16 esId) {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    for (auto& entry : m_table) {
        if (entry->channel && entry->channel->esId() == esId)
            return entry->channel.get();
    }
    return nullptr;
}

zelUInt16 zelStreamObject::objectDescriptorId() const {
    return m_descriptor ? static_cast<zelUInt16>(m_descriptor->objectDescriptorId.getValue()) : 0;
}

zelInt32 zelStreamObject::entryCount() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    return static_cast<zelInt32>(m_table.size());
}

std::vector<zelStreamTableEntry::State> zelStreamObject::entryStates() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    std::vector<zelStreamTableEntry::State> states;
    for (auto& entry : m_table)
        states.push_back(entry->state);
    return states;
}
