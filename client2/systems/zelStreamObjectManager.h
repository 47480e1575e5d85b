#pragma once

#include "client2/systems/zelEsChannel.h"
#include "runtime/zelTypes.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class zelPipelineComposer;
class zelStreamObject;

// A session's index of its stream objects: by object descriptor id, by the ES ids of their
// streams and by their master channel's objectTypeIndication. It also keeps the delivery's
// channel information per ES id and resolves clock references: a stream whose descriptor names
// another stream's clock (OCR_ES_Id) gets that stream's channel as its clock reference as soon
// as both are there, in whichever order their objects arrive.
//
// The session owns the objects; the manager only points at them and forgets every pointer to
// an object it removes. No lock of its own for the tables: the session calls it under its
// stream-table lock. The one exception is findComposer, which the scene calls under the global
// scene lock: the object index is changed under a small lock of its own as well, which
// findComposer takes instead of the stream-table lock (that lock is held while channels call
// into their stages, and a scene stream's stage decodes under the scene lock).
class zelStreamObjectManager {
public:
    using Dependent = std::pair<zelUInt16, zelStreamObject*>; // ES id, its object

    zelStreamObjectManager() = default;
    ~zelStreamObjectManager() = default;
    zelStreamObjectManager(const zelStreamObjectManager&) = delete;
    zelStreamObjectManager& operator=(const zelStreamObjectManager&) = delete;

    // 0; an object whose descriptor id is already there changes nothing.
    int addObject(zelStreamObject* object);
    int removeObject(zelStreamObject* object);
    // Files an object again after its channels changed (as removeObject and addObject would),
    // without it ever leaving the object index.
    int refileObject(zelStreamObject* object);
    zelStreamObject* findObject(zelUInt16 objectDescriptorId) const;
    zelStreamObject* findObjectOfStream(zelUInt16 esId) const;
    // The composer of the object with this descriptor id, or null; callable without the
    // stream-table lock. The session removes an object from the index before its channels end.
    zelPipelineComposer* findComposer(zelUInt16 objectDescriptorId) const;
    void clear();
    // Frees the channel information and empties the other tables.
    void releaseChannelInfo();

    void setChannelInfo(zelUInt16 esId, const zelEsChannelInfo& info);
    const zelEsChannelInfo* channelInfo(zelUInt16 esId) const;

    const std::map<zelUInt16, zelStreamObject*>& objects() const { return m_objects; }
    const std::multimap<zelUInt16, Dependent>& clockDependents() const { return m_dependents; }
    const std::multimap<zelUInt32, zelStreamObject*>& mediaObjects() const { return m_media; }
    std::size_t streamCount() const { return m_streams.size(); }
    // The channels of the streams that run on the clock of ocrEsId (null where a dependent has
    // no channel).
    std::vector<zelEsChannel*> dependentChannels(zelUInt16 ocrEsId) const;

private:
    zelEsChannel* channelOf(zelUInt16 esId) const;
    // The object's entries in every table but the object index.
    void fileStreams(zelStreamObject* object);
    void forgetStreams(zelStreamObject* object);

    mutable std::mutex m_indexMutex; // changes to m_objects; taken by findComposer
    std::map<zelUInt16, zelStreamObject*> m_objects;
    std::map<zelUInt16, zelStreamObject*> m_streams;
    std::multimap<zelUInt16, Dependent> m_dependents;
    std::multimap<zelUInt32, zelStreamObject*> m_media;
    std::map<zelUInt16, std::unique_ptr<zelEsChannelInfo>> m_channelInfo;
};
