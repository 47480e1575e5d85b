/*
 * Keeps lookup tables from descriptor and stream ids to stream objects, and connects each stream
 * that runs on another's clock to that clock's channel. Adding an object enters it in the id index
 * and then files its streams, where clock references are resolved; removing undoes both, and
 * refiling repeats only the stream part while the object holds its id. Channels are not stored
 * here but asked of the owning object at each lookup. The tables rely on the caller's stream-table
 * lock, while changes to the id index also take the index lock for the composer lookup.
 */
#include "client2/systems/zelStreamObjectManager.h"

#include "client2/od/zelObjectDescriptor.h"
#include "client2/systems/zelStreamObject.h"

#include <new>

namespace {

// Applies op to every ES descriptor of the object's descriptor, in order.
template <typename Op> void forEachStream(zelStreamObject& object, Op op) {
    zelObjectDescriptorBase* descriptor = object.descriptor();
    if (!descriptor)
        return;
    for (int i = 0; i < descriptor->esDescriptors.getCount(); ++i) {
        if (zelES_Descriptor* es = descriptor->esDescriptors.getAt(i))
            op(*es);
    }
}

zelUInt16 esIdOf(const zelES_Descriptor& es) { return static_cast<zelUInt16>(es.esId.getValue()); }

// ocrEsIdOf is read only for streams where this is true.
bool usesOtherClock(const zelES_Descriptor& es) { return es.ocrStreamFlag.getValue() != 0; }

zelUInt16 ocrEsIdOf(const zelES_Descriptor& es) {
    return static_cast<zelUInt16>(es.ocrEsId.getValue());
}

} // namespace

// Null has two causes: no object is filed for the stream, or its object has no channel for it yet.
zelEsChannel* zelStreamObjectManager::channelOf(zelUInt16 esId) const {
    const auto at = m_streams.find(esId);
    return at != m_streams.end() ? at->second->findChannel(esId) : nullptr;
}

int zelStreamObjectManager::addObject(zelStreamObject* object) {
    if (!object)
        return 0;
    {
        const std::lock_guard<std::mutex> guard(m_indexMutex);
        // emplace keeps the earlier holder of the id, and returning here keeps a refused object's
        // streams out of the other tables too.
        if (!m_objects.emplace(object->objectDescriptorId(), object).second)
            return 0;
    }
    fileStreams(object);
    return 0;
}

int zelStreamObjectManager::refileObject(zelStreamObject* object) {
    if (!object)
        return 0;
    // An object not indexed under its id goes through a full add. If another object holds the id,
    // that add is refused and this one ends up in no table.
    if (findObject(object->objectDescriptorId()) != object) {
        removeObject(object);
        return addObject(object);
    }
    forgetStreams(object);
    fileStreams(object);
    return 0;
}

void zelStreamObjectManager::fileStreams(zelStreamObject* object) {
    // Each step over every stream before the next, so that a clock stream listed after its
    // dependents in the same descriptor still resolves them.
    forEachStream(*object, [&](zelES_Descriptor& es) {
        // Keyed by the clock stream, not the dependent: stream 5 of object A running on the clock
        // of stream 3 is stored as 3 -> (5, A). Filing stream 3 later finds it under that key.
        if (usesOtherClock(es))
            m_dependents.emplace(ocrEsIdOf(es), Dependent(esIdOf(es), object));
    });
    // An ES id that another object has already filed stays with that object.
    forEachStream(*object, [&](zelES_Descriptor& es) { m_streams.emplace(esIdOf(es), object); });
    forEachStream(*object, [&](zelES_Descriptor& es) {
        if (!usesOtherClock(es)) {
            // A stream with its own clock: every stream waiting for it gets its channel.
            zelEsChannel* clock = channelOf(esIdOf(es));
            const auto range = m_dependents.equal_range(esIdOf(es));
            for (auto at = range.first; at != range.second; ++at) {
                if (zelEsChannel* dependent = at->second.second->findChannel(at->second.first))
                    dependent->setClockReference(clock);
            }
        } else if (zelEsChannel* clock = channelOf(ocrEsIdOf(es))) {
            // When the clock's channel is not there yet, nothing is set; the entry made in the
            // first step waits until the clock stream is filed.
            if (zelEsChannel* own = object->findChannel(esIdOf(es)))
                own->setClockReference(clock);
        }
    });
    if (zelEsChannel* master = object->masterChannel())
        m_media.emplace(master->objectTypeIndication(), object);
}

int zelStreamObjectManager::removeObject(zelStreamObject* object) {
    if (!object)
        return 0;
    {
        const std::lock_guard<std::mutex> guard(m_indexMutex);
        const auto at = m_objects.find(object->objectDescriptorId());
        // The pointer is compared as well as the id, so removing an object that addObject refused
        // leaves the actual holder indexed.
        if (at != m_objects.end() && at->second == object)
            m_objects.erase(at);
    }
    forgetStreams(object);
    return 0;
}

// Works from the object's descriptor and master channel, so both must still exist when this runs.
void zelStreamObjectManager::forgetStreams(zelStreamObject* object) {
    forEachStream(*object, [&](zelES_Descriptor& es) { m_dependents.erase(esIdOf(es)); });
    // The entries the object's own streams added under their clock streams' ids name it too.
    for (auto dep = m_dependents.begin(); dep != m_dependents.end();) {
        if (dep->second.second == object)
            dep = m_dependents.erase(dep);
        else
            ++dep;
    }
    forEachStream(*object, [&](zelES_Descriptor& es) {
        const auto stream = m_streams.find(esIdOf(es));
        if (stream != m_streams.end() && stream->second == object)
            m_streams.erase(stream);
    });
    if (zelEsChannel* master = object->masterChannel()) {
        const auto range = m_media.equal_range(master->objectTypeIndication());
        for (auto media = range.first; media != range.second; ++media) {
            if (media->second == object) {
                // Filing adds one entry per object, so one is erased; the loop must end here
                // because the erase invalidates its iterator.
                m_media.erase(media);
                break;
            }
        }
    }
}

zelStreamObject* zelStreamObjectManager::findObject(zelUInt16 objectDescriptorId) const {
    const auto at = m_objects.find(objectDescriptorId);
    return at != m_objects.end() ? at->second : nullptr;
}

zelPipelineComposer* zelStreamObjectManager::findComposer(zelUInt16 objectDescriptorId) const {
    // The object stays while the index lock is held: it leaves the index under this lock
    // before it is deleted.
    const std::lock_guard<std::mutex> guard(m_indexMutex);
    const auto at = m_objects.find(objectDescriptorId);
    return at != m_objects.end() ? at->second->composer() : nullptr;
}

zelStreamObject* zelStreamObjectManager::findObjectOfStream(zelUInt16 esId) const {
    const auto at = m_streams.find(esId);
    return at != m_streams.end() ? at->second : nullptr;
}

void zelStreamObjectManager::clear() {
    {
        const std::lock_guard<std::mutex> guard(m_indexMutex);
        m_objects.clear();
    }
    m_streams.clear();
    m_dependents.clear();
    m_media.clear();
    m_channelInfo.clear();
}

void zelStreamObjectManager::releaseChannelInfo() { clear(); }

void zelStreamObjectManager::setChannelInfo(zelUInt16 esId, const zelEsChannelInfo& info) {
    std::unique_ptr<zelEsChannelInfo> copy(new (std::nothrow) zelEsChannelInfo(info));
    // Replacing an entry frees the old one, so a pointer from channelInfo for this ES id ends
    // here. If the allocation failed, the earlier entry stays.
    if (copy)
        m_channelInfo[esId] = std::move(copy);
}

const zelEsChannelInfo* zelStreamObjectManager::channelInfo(zelUInt16 esId) const {
    const auto at = m_channelInfo.find(esId);
    return at != m_channelInfo.end() ? at->second.get() : nullptr;
}

std::vector<zelEsChannel*> zelStreamObjectManager::dependentChannels(zelUInt16 ocrEsId) const {
    std::vector<zelEsChannel*> channels;
    const auto range = m_dependents.equal_range(ocrEsId);
    for (auto at = range.first; at != range.second; ++at)
        channels.push_back(at->second.second->findChannel(at->second.first));
    return channels;
}
