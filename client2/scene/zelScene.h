#pragma once

#include "client2/scene/zelMediaDescriptor.h"
#include "client2/scene/zelSceneLimits.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelMutex.h"
#include "runtime/zelObject.h"
#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class zelComposerInterface;
class zelField;
class zelNode;
class zelRoute;
class zelSFNode;

// The process-wide global scene lock. Recursive: scene operations take it
// themselves, so the registrations a decoding thread makes while it parses are
// serialised with the scene's users (drawing, the tick, command frames).
zelMutex& getSceneGraphLock();
// Result of the lock (zel::wait codes); -1 waits without limit.
int lockSceneGraph(int timeoutMs);
void unlockSceneGraph();

// One decoded scene: root holder, node ID table, ordered routes, the nodes that
// need per-tick or start-up work, and the session that owns it. Scenes are
// reference counted, so a scene replaced while it is still drawn or ticked
// lives until its last user lets go (zelMakeRef creates one). Every operation
// takes the global lock.
//
// A scene counts its nodes and estimates their bytes (a fixed cost per node and
// field, plus the arrays of their lists). Past one of its limits it keeps the
// first such error (getLimitResult, getError); whoever feeds it (the decoder,
// a command frame) stops adding to it.
class zelScene : public zelObject, public zelRefCounted {
public:
    zelScene();

    zelScene(const zelScene&) = delete;
    zelScene& operator=(const zelScene&) = delete;

    // The scene counts a reference to the root holder and lets it go when the
    // scene goes or takes another root.
    zelSFNode* getRoot() const { return m_root.get(); }
    void setRoot(zelSFNode* root);

    // The caps the scene checks from now on; a scene already past one fails now.
    void setLimits(const zelSceneLimits& limits);
    const zelSceneLimits& getLimits() const { return m_limits; }
    // zel::sceneResult::ok while the scene stayed within its limits, else why
    // it passed one; getError says it in words (empty while ok).
    int getLimitResult() const;
    bool isWithinLimits() const { return getLimitResult() == zel::sceneResult::ok; }
    std::string getError() const;
    zelInt64 getNodeCount() const;
    zelInt64 getEstimatedBytes() const;

    // Node ID table: BIFS node ID to the defining holder; it does not own them.
    // Lookups both ways take constant time.
    zelSFNode* getNodeHolder(zelInt32 nodeId) const;
    void setNodeHolder(zelInt32 nodeId, zelSFNode* holder);
    void removeNodeId(zelInt32 nodeId);
    // Drops every entry that names the holder (a holder going away).
    void forgetHolder(const zelSFNode* holder);
    bool getUseNames() const { return m_useNames; }
    void setUseNames(bool flag) { m_useNames = flag; }

    // Files a node by its type: TimeSensors, Script nodes to start, InputSensors
    // and the media nodes (which also set the stream-control-pending flag).
    int registerNode(zelNode* node);
    int unregisterNode(zelNode* node);
    // NodeReplace (mode 1) and NodeDelete (mode 2) bookkeeping: the routes of the
    // node ID are disconnected and deleted, the old node unregistered and, for a
    // replacement, the new node registered.
    void replaceNode(zelSFNode* oldHolder, zelSFNode* newHolder, zelInt32 mode, zelInt32 nodeId);
    enum ReplaceMode : zelInt32 { replace = 1, remove = 2 };

    // Media nodes were registered, unregistered or replaced since the session
    // last ran its stream control.
    bool isStreamControlPending() const;
    void clearStreamControlPending();

    // Takes the route; an equal route already there makes it disconnect and go.
    void addRoute(zelRoute* route);
    // The first route (in order) with that ID, or null.
    zelRoute* findRoute(zelInt32 routeId) const;
    // Disconnects and deletes the first route (in order) with that ID.
    bool removeRoute(zelInt32 routeId);
    zelInt32 getRouteCount() const;
    // Routes in their order.
    std::vector<zelRoute*> getRoutes() const;

    // One tick: every TimeSensor in registration order, each cascade complete
    // before the next sensor; then the media descriptors, whose requests go to
    // the session as one list.
    void updateTime(zelInt64 milliseconds);
    // The TimeSensors' part of a tick alone.
    void updateTimeSensors(zelInt64 milliseconds);
    // Whether a tick may change anything: a TimeSensor or a media node is registered, or a media
    // descriptor. A scene without any is the same at every time.
    bool followsTime() const;
    void updateTimeSensor(zelNode* timeSensor, zelInt64 milliseconds);
    // The media descriptor of one stream at T ms (the audio output's restart of
    // a looping stream): its sensor, and its request to the session. The
    // session's result; 0 without a descriptor, nodes or session.
    int updateMediaNode(zelInt64 milliseconds, zelInt32 objectId);
    // The request for the session's initial stream control of one stream.
    void getStreamControl(zelStreamControlRequest& request, zelInt32 objectId);
    // The media descriptors by object descriptor ID (for the session and tests).
    const zelMediaDescriptorMap& getMediaDescriptors() const { return m_media; }
    // Starts the Script nodes registered since the last call; how many there were.
    int startScripts();
    // Called without the scene lock, before startScripts: has the script engine make what the
    // Script nodes waiting to start need that touches no scene (setting the engine up, compiling
    // their sources), so that the scene lock is held for their start proper alone; how many
    // were waiting.
    int prepareScripts();

    zelSceneSession* getSession() const { return m_session; }
    void setSession(zelSceneSession* session);
    zelComposerInterface* getMediaObject(zelInt32 objectId) const;
    zelSFNode* getInlineSceneRoot(zelInt32 objectId) const;
    zelNode* getEnabledInputSensor() const;
    void sendServerCommand(const char* text) const;
    int sendStreamControl(const zelStreamControlRequest& request) const;

    bool getPixelMetric() const { return m_pixelMetric; }
    zelInt32 getPixelWidth() const { return m_pixelWidth; }
    zelInt32 getPixelHeight() const { return m_pixelHeight; }
    void setPixelGeometry(bool pixelMetric, zelInt32 width, zelInt32 height);

    // The registration lists, in order (for the session and tests).
    std::vector<zelNode*> getTimeSensors() const;
    std::vector<zelNode*> getPendingScripts() const;
    std::vector<zelNode*> getInputSensors() const;
    std::vector<zelNode*> getMediaNodes() const;

private:
    friend class zelNode;

    struct Entry {
        zelNode* node;
        zelUInt64 serial; // tells a node from a later one at the same address
    };
    struct RouteLess {
        bool operator()(const zelRoute* a, const zelRoute* b) const;
    };

    ~zelScene() override;
    // Deletes the scene through its own type: the count is not its first base.
    void lastReferenceReleased() override;

    void attachNode(zelNode* node);
    void detachNode(zelNode* node);
    // One registration list: entries in registration order, found by their
    // serial and by their node, so a stream that registers and unregisters n
    // nodes costs n log n.
    class Registrations {
    public:
        void add(zelNode* node, zelUInt64 serial);
        // Every entry of the node.
        void removeNode(const zelNode* node);
        void remove(const Entry& entry);
        bool contains(const Entry& entry) const;
        std::vector<Entry> entries() const;
        std::vector<zelNode*> nodes() const;
        bool empty() const { return m_bySerial.empty(); }
        void clear();

    private:
        std::map<zelUInt64, zelNode*> m_bySerial;
        std::unordered_multimap<const zelNode*, zelUInt64> m_serialsOf;
    };

    void add(Registrations& list, zelNode* node);
    void evaluateTimeSensor(zelNode* node, zelInt64 milliseconds, const Entry* entry);
    // The bytes a node's lists took or gave back while the node is in this scene.
    void chargeBytes(zelInt64 bytes);
    void checkLimits();
    void indexRoute(zelRoute* route);
    // Takes the route out of the set and the index; it stays connected.
    void forgetRoute(zelRoute* route);

    zelRef<zelSFNode> m_root;
    std::set<zelRoute*, RouteLess> m_routes;
    // Every route under its out and in node IDs, so a node that goes finds its
    // routes without a walk over all of them.
    std::unordered_multimap<zelInt32, zelRoute*> m_routesOfNode;
    // The holders keep the IDs under which this table names them (the reverse
    // index), so a holder that goes finds its entries without a scan.
    std::unordered_map<zelInt32, zelSFNode*> m_nodeIds;
    bool m_useNames = false;
    Registrations m_pendingScripts;
    Registrations m_inputSensors;
    Registrations m_timeSensors;
    Registrations m_mediaNodes;
    zelMediaDescriptorMap m_media;
    zelUInt64 m_nextSerial = 1;
    bool m_streamControlPending = false;
    zelSceneSession* m_session = nullptr;
    bool m_pixelMetric = true;
    zelInt32 m_pixelWidth = 0;
    zelInt32 m_pixelHeight = 0;
    // Every node whose scene is this one, so the scene can let them go first;
    // linked through the nodes, which costs a node no allocation.
    zelNode* m_firstNode = nullptr;
    zelInt64 m_nodeCount = 0;
    zelSceneLimits m_limits;
    zelInt64 m_bytes = 0;
    int m_limitResult = zel::sceneResult::ok;
};
