#pragma once

#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelObject.h"
#include "runtime/zelRef.h"

#include <map>
#include <memory>
#include <vector>

class zelNode;
class zelScene;

// The marks a MediaControl node raises when its speed, start or stop time
// receives a value in a scene; the media descriptor reads and clears them when
// it computes the stream's next command.
class zelMediaChangeMarks {
public:
    virtual ~zelMediaChangeMarks() = default;

    bool speedChanged = false;
    bool startTimeChanged = false;
    bool stopTimeChanged = false;
};

// The media nodes of one stream (one object descriptor ID): the AudioClip,
// AudioSource and MovieTexture nodes that play it, in registration order, and
// the MediaSensor, MediaControl and MediaBuffer that watch or steer it. It
// decides from their times whether the stream is wanted, and turns each change
// into a stream control request. It owns no node.
class zelMediaDescriptor : public zelObject {
public:
    zelMediaDescriptor() = default;
    ~zelMediaDescriptor() override;

    zelMediaDescriptor(const zelMediaDescriptor&) = delete;
    zelMediaDescriptor& operator=(const zelMediaDescriptor&) = delete;

    // 0; 1 for a node of no media type.
    int addNode(zelNode* node);
    // Takes the node out of the list or member it holds; true when it held it.
    bool removeNode(zelNode* node);
    bool hasNodes() const { return !m_nodes.empty(); }
    // No list node and no member: the descriptor may go.
    bool isEmpty() const;

    // Recomputes whether any list node is inside its start and stop window at
    // now (seconds), sending the isActive of those that change; true when the
    // stream's activity changed, or it stays active and its MediaControl's
    // speed or start time changed.
    bool refreshActivity(double now);
    // Start, stop, speed and loop from the MediaControl (or its defaults), the
    // command, and the active flag.
    void fillRequest(zelStreamControlRequest& request);
    // Feeds the MediaSensor from the media object at t seconds.
    void updateSensor(double t);
    // Holds the object (counted) and sends its duration to the MediaSensor;
    // false for null.
    bool attachMediaObject(zelComposerInterface* object, double now);

    bool isActive() const { return m_active; }
    zelComposerInterface* getMediaObject() const { return m_media.get(); }
    zelNode* getMediaSensor() const { return m_sensor; }
    zelNode* getMediaControl() const { return m_control; }
    zelNode* getMediaBuffer() const { return m_buffer; }
    const std::vector<zelNode*>& getNodes() const { return m_nodes; }

private:
    void computeCommand(zelStreamControlRequest& request);
    void dropMediaObject();

    zelNode* m_buffer = nullptr;
    zelNode* m_control = nullptr;
    zelNode* m_sensor = nullptr;
    zelRef<zelComposerInterface> m_media;
    bool m_active = false;
    bool m_wasActive = false;
    std::vector<zelNode*> m_nodes;
};

// The scene's media descriptors by object descriptor ID, and the ImageTexture
// last registered for each ID. Events that the descriptors send may remove
// nodes, and with them descriptors, while the tick walks them: descriptors
// left empty then go only when the walk is over.
class zelMediaDescriptorMap {
public:
    zelMediaDescriptorMap() = default;
    ~zelMediaDescriptorMap();

    zelMediaDescriptorMap(const zelMediaDescriptorMap&) = delete;
    zelMediaDescriptorMap& operator=(const zelMediaDescriptorMap&) = delete;

    // A media node joins the descriptor of the ID its url names (made when
    // missing); a node without an ID is not filed. 0.
    int addNode(zelNode* node);
    // The node leaves every descriptor that holds it (its url may name another
    // stream by now); descriptors left empty go. 0.
    int removeNode(zelNode* node);
    zelMediaDescriptor* get(zelInt32 objectId) const;
    bool empty() const { return m_descriptors.empty(); }
    zelInt32 getCount() const { return static_cast<zelInt32>(m_descriptors.size()); }

    // The request for the session's initial stream control of one ID.
    void getStreamControl(zelStreamControlRequest& request, zelInt32 objectId);
    // The tick at T ms: MediaSensors fed, and a request for every stream whose
    // activity changed; null when there is none.
    std::unique_ptr<zelStreamControlList> update(zelInt64 milliseconds, zelScene& scene);
    // One descriptor's sensor and request (the audio output's loop restart).
    int updateOne(zelInt64 milliseconds, zelInt32 objectId, zelScene& scene);
    // Forgets every descriptor and ignores later nodes (the scene going away).
    void close();

private:
    void sweep();
    void sensorStep(zelInt32 objectId, double t, zelScene& scene);
    // Scene time for a refresh outside the tick: the last tick's, or the engine
    // clock's before the first tick.
    double now() const;

    std::map<zelInt32, std::unique_ptr<zelMediaDescriptor>> m_descriptors;
    std::map<zelInt32, zelNode*> m_imageTextures;
    int m_walks = 0;
    bool m_closed = false;
    bool m_ticked = false;
    double m_lastTick = 0.0;
};
