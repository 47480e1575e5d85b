#pragma once

#include "client2/decoders/zelODDecoder.h"
#include "client2/delivery/zelDMIFInstance.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"
#include "client2/systems/zelSceneEvent.h"
#include "client2/systems/zelSceneEventManager.h"
#include "client2/systems/zelStreamObjectManager.h"
#include "runtime/zelMutex.h"
#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"
#include "runtime/zelString.h"
#include "runtime/zelTaskFifo.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class zelChannelDeleteMessage;
class zelChannelStats;
class zelBaseCommand;
class zelCommandFrame;
class zelES_Descriptor;
class zelEsChannel;
class zelControlCommandTask;
class zelInitialObjectDescriptor;
class zelKeyManager;
class zelObjectDescriptorBase;
class zelODUpdateMessage;
class zelOdCommandListener;
class zelPipelineFactory;
class zelStreamControl;
class zelStreamObject;
class zelScene;
class zelSceneCommandListener;
class zelServiceAttachMessage;
class zelServiceDetachMessage;
class zelSessionMessage;
class zelSessionPresenter;
class zelUserInterface;

using zelObjectDescriptorList = std::vector<std::unique_ptr<zelObjectDescriptorBase>>;
using zelESDescriptorList = std::vector<std::unique_ptr<zelES_Descriptor>>;

// The engine's session for one service. It attaches the service through its delivery session,
// takes in the initial object descriptor, applies scene command frames to its scene and tears
// the service down again. Sessions form a tree: the application session is the root and holds one
// child per opened presentation.
//
// Every change of the service state is a control task on the control-plane worker, one at a time
// per session in submission order. A task that sent delivery requests keeps the session's queue
// held until the delivery has confirmed them; a task that handed work to a child keeps it held
// until the child reports back.
//
// Threads and locks. Confirms arrive on the delivery's threads; they only take their message out
// of the pending table there and hand the rest to the control-plane worker, so that state changes,
// host calls and parent calls all happen on the worker. Lock order: the global scene lock, then
// the presenter lock, then this session's mutexes; the scene lock is never taken while a session
// mutex is held, and no blocking host call (messageBox, statistics) is made under any of them.
//
// Lifetime. Sessions are reference counted: the parent's child list holds its children, and the
// tasks posted outside the control queue (confirm work, the delete task) hold their session while
// they wait. Teardown is shutdown(), which the owner calls before letting go: from then on the
// session is dying, its tasks do nothing, confirms only free their records, and it never calls its
// parent again.
class zelClientSession : public zelRefCounted,
                         public zelDMIFInstanceObserver,
                         public zelSceneSession,
                         public zelSceneEventSession,
                         public zelODCommandSink {
public:
    // A root session has no parent and no user interface until setUserInterface; a child takes
    // its parent's user interface.
    explicit zelClientSession(zelClientSession* parent);

    // Ends the session: no task of it runs any more, the delivery session is deleted (its
    // outstanding confirms arrive here and only free their records), then the scene (under the
    // global scene lock), the children and the queued control tasks. Safe to call twice.
    void shutdown();

    // Delivery confirms (any thread). 1 for a call id that is not pending, with no effect.
    int channelAddConfirm(zelDmifChannelAddParams* params) override;
    int channelDeleteConfirm(zelDmifChannelIdArray* params) override;
    int serviceAttachConfirm(zelDmifAttachParams* params) override;
    int serviceDetachConfirm(zelDmifDetachParams* params) override;
    int userCommandConfirm(zelDmifChannelList* params) override;

    // Queuing: 0, or the task layer's code (20006 when no task can be made).
    int attachChildService(const char* address);
    int detachChildService(zelClientSession* child);
    // Any thread: the delivery stops waiting on remote servers for this session's presentation,
    // ahead of its detach (zelDMIFInstance::releaseSources); nothing once the session is ending.
    void releaseDeliverySources();
    int serviceAttach(const char* address, zelInt32 a, zelInt32 b);
    int serviceDetach(zelInt32 value);
    int odUpdate(zelObjectDescriptorList descriptors);
    int odRemove(std::vector<zelUInt16> objectDescriptorIds);
    int esDescriptorUpdate(zelUInt16 objectDescriptorId, zelESDescriptorList descriptors);
    int esDescriptorRemove(zelUInt16 objectDescriptorId, std::vector<zelUInt16> esIds);
    // The commands of an object-descriptor stream's unit, each queued as its control task:
    // object descriptor updates and removes, ES descriptor updates and removes. IPMP commands
    // are passed over; a command of an unknown kind ends the walk. 0, or the last queuing
    // result that was not 0.
    int applyODCommands(std::unique_ptr<zelODCommandList> commands) override;

    // Task bodies.
    virtual int doAttachChildService(const zelString& address);
    virtual int doDetachChildService(zelClientSession* child);
    virtual int doServiceAttach(const zelString& address, zelInt32 a, zelInt32 b);
    virtual int doServiceDetach(zelInt32 value);
    virtual int doODUpdate(zelObjectDescriptorList& descriptors);
    // When the object descriptor update about to run was due (engine ms): the initial stream
    // control that follows it plays the streams it brought from then. Control thread.
    void noteDescriptorsDue(zelInt64 time) { m_descriptorsDue = time; }
    // The object descriptor stage's unit about to be applied is due at `time` (engine ms; 0
    // once applied): the updates it queues carry that time rather than their queueing's.
    void noteCommandsDue(zelInt64 time) { m_commandsDue = time; }
    // Ends the objects of the ids (their channels first, then the delivery's channels).
    virtual int doODRemove(const std::vector<zelUInt16>& objectDescriptorIds);
    // Adds streams to an object and asks the delivery for their channels.
    virtual int doESDescriptorUpdate(zelUInt16 objectDescriptorId,
                                     zelESDescriptorList& descriptors);
    // Ends streams of an object (their channels first, then the delivery's channels).
    virtual int doESDescriptorRemove(zelUInt16 objectDescriptorId,
                                     const std::vector<zelUInt16>& esIds);
    virtual int doBIFSCommand(zelCommandFrame* frame);
    // Stream control (the queue stays held until the confirm of what they sent).
    virtual int doStreamControl(const zelStreamControlRequest& request);
    virtual int doStreamControlList(zelStreamControlList& requests);
    virtual int doInitialStreamControl();
    // Queues the initial stream control of the objects not started yet.
    int initialStreamControl();

    // A child's service attach has completed (the application session acts on it).
    virtual void childServiceAttached(zelClientSession* child, bool ok);
    // A detached child is finished: unlisted and shut down.
    virtual void removeChildSession(zelClientSession* child);
    // The per-tick time update of this session's scene, then of every child's, on the render
    // thread inside its frame.
    void updateTime(zelInt64 milliseconds);
    // Whether the scene of this session or of a child follows the time (zelScene::followsTime):
    // without one, a tick changes nothing.
    bool followsTime() const;
    virtual void pause();
    virtual void resume();
    // Reads the initial object descriptor's id and queues the descriptor as an update; 1 without one.
    virtual int processInitialObjectDescriptor();
    // Every child finished and no scene event running.
    virtual bool isFinished();
    // Appends the statistics of the visual and audio channels, then the children's.
    void collectStatistics(std::vector<zelChannelStats*>& stats, zelInt32 a, zelInt32 b);
    virtual void showStatistics(zelInt32 a, zelInt32 b);
    virtual void resetStatistics();
    // The application session restarts the engine clock before each attach.
    virtual void restart();
    // A new session with that parent (the application session adds its delivery session).
    virtual zelRef<zelClientSession> createChildSession(zelClientSession* parent);
    // The keyboard's way into the scene; only the application session has one.
    virtual zelKeyManager* getKeyManager() { return nullptr; }

    void addChildSession(const zelRef<zelClientSession>& child);
    // Takes the child out of the list without ending it; false when it is not there.
    bool unlistChildSession(zelClientSession* child);
    std::vector<zelRef<zelClientSession>> getChildren() const;
    bool hasChild(const zelClientSession* child) const;

    void setUserInterface(zelUserInterface* ui) { m_ui.store(ui); }
    zelUserInterface* getUserInterface() const { return m_ui.load(); }
    zelClientSession* getParent() const { return m_parent; }
    void setSessionPresenter(zelSessionPresenter* presenter) { m_presenter.store(presenter); }
    zelSessionPresenter* getSessionPresenter() const { return m_presenter.load(); }
    void setDeliverySession(std::unique_ptr<zelDMIFInstance> delivery);
    zelDMIFInstance* getDeliverySession() const { return m_delivery.get(); }
    // The id of the initial object descriptor; -1 before it was read.
    zelInt32 getObjectDescriptorId() const { return m_objectDescriptorId.load(); }
    // Whether the initial object descriptor the attach brought leads to a scene: it names where
    // its descriptor lives, or it holds a scene description stream's ES descriptor. False for
    // one with neither (an MP4 file whose descriptor lists its media tracks alone, or none):
    // such a presentation attaches, but has nothing to show. True until a descriptor was read.
    bool leadsToScene() const { return m_leadsToScene.load(); }
    bool isClosing() const { return m_closing.load(); }
    bool isDying() const;

    // The session's scene, counted; setScene counts it too and tells the scene listeners.
    zelRef<zelScene> getSceneRef() const override;
    void setScene(zelScene* scene) override;
    zelSceneSession* getSceneSession() override { return this; }
    bool addSceneCommandListener(zelSceneCommandListener* listener);
    bool removeSceneCommandListener(zelSceneCommandListener* listener);
    // Listeners told when the session's objects change: an update is starting (their channels
    // may go), objects were removed, and the channels of the change are ready. Kept once each; a
    // removal waits out a call in progress on another thread.
    bool addOdCommandListener(zelOdCommandListener* listener);
    bool removeOdCommandListener(zelOdCommandListener* listener);
    void disableAutoStart(zelInt32 objectId);
    bool isAutoStart(zelInt32 objectId) const;

    // The control task in progress has ended: the queue starts its next task or goes idle.
    void finishControlTask();
    void markControlTaskStarted();
    bool isControlTaskRunning();
    // A control task runs or waits, or an object descriptor update is still setting up its
    // channels: streams of the presentation may still come.
    bool isControlWorkPending();
    zelInt32 getCompletedTaskCount();

    // The process-wide request counter, shared by every session and thread: 1 first.
    static zelUInt32 nextRequestId();

    // zelSceneSession.
    int postBIFSCommand(zelCommandFrame* frame) override;
    int streamControlList(std::unique_ptr<zelStreamControlList> requests) override;
    int streamControl(const zelStreamControlRequest& request) override;
    zelComposerInterface* findMediaObject(zelInt32 objectId) override;
    zelSFNode* findChildSceneRoot(zelInt32 objectId) override;
    int handleServerCommand(const char* text) override;
    zelPresenterHook* getPresenter() override;

    // What a task posted to a worker holds of its session: the session while it lives, null
    // once it has gone, so that a task the control queue had already handed over finds out.
    struct TaskGate {
        std::mutex mutex;
        zelClientSession* session = nullptr;
    };
    const std::shared_ptr<TaskGate>& taskGate() const { return m_taskGate; }

    // Used by the control tasks and messages of this library.
    bool beginTask();
    void endTask();
    int queueControlTask(std::unique_ptr<zelControlCommandTask> task);
    void registerPending(zelUInt32 callId, zelSessionMessage* message);
    zelSessionMessage* takePending(zelUInt32 callId);
    void addMessage(std::unique_ptr<zelSessionMessage> message);
    void deleteMessage(zelSessionMessage* message);
    // The confirm work of an attach and a detach, on the control-plane worker.
    void completeServiceAttach(zelServiceAttachMessage* message);
    void completeChannelAdd(zelODUpdateMessage* message);
    void completeChannelDelete(zelChannelDeleteMessage* message);

    // Stream objects. The factory makes the channels' decode stages and composers: a child
    // starts with its parent's, a root with the decoding pipeline (the real stage kinds and
    // composers). A factory outlives the sessions that use it.
    void setPipelineFactory(zelPipelineFactory* factory);
    zelPipelineFactory& getPipelineFactory() const;
    zelStreamObject* findStreamObject(zelUInt16 objectDescriptorId);
    std::vector<zelStreamObject*> getStreamObjects();
    // The channel delete of a detach: per stream object with channels, their ES ids.
    std::vector<std::vector<zelUInt16>> listChannelsToDelete();
    // Plays, pauses, stops and seeks the stream objects through the delivery.
    zelStreamControl& getStreamControl() { return *m_streamControl; }
    // Runs call with the stream object manager under the stream-table lock.
    template <typename Call> void withStreamObjects(Call call);
    void postDeleteTask(zelInt64 delayMs);
    // Calls the parent unless this session is dying or the parent began its own end. The parent
    // cannot end while the call runs.
    template <typename Call> void callParent(Call call);
    void markClosing();
    // The ES ids whose channel the delivery refused since the session began, in the order the
    // refusals came: those streams are left out and the rest of the presentation plays on.
    std::vector<zelUInt16> getRefusedStreams() const;
    // A stream's source broke off while it played (its server could not read on): the user
    // hears of it once per presentation, on the control-plane worker, as a failure whose cause
    // follows the location. Any delivery thread.
    void reportSourceFailure(const std::string& cause);
    // The failure's box (control-plane worker).
    void showSourceFailure(const std::string& cause);

protected:
    ~zelClientSession() override;

    // The first half of shutdown: no more parent calls, tasks or confirm work.
    void beginShutdown();
    void shutdownChildren();
    void deleteScene();
    zelSceneEventManager& getSceneEventManager() { return m_sceneEvents; }
    // The delivery error's box; with a cause, the box of a failure whose location it explains.
    void showDeliveryError(zelInt32 code, const std::string& cause = std::string());
    zelMutexObj& getControlMutex() { return m_controlMutex; }
    zelTaskFifo& getControlQueue() { return m_controlQueue; }
    zelMutexObj& getChildMutex() const { return m_childMutex; }

private:
    // What a child holds of its parent: the parent closes it when it begins to end, and a call
    // through it keeps the parent from ending until the call returns.
    struct ParentLink {
        zelMutexObj mutex;
        zelClientSession* parent;
    };

    void takeInInitialObjectDescriptor(const std::vector<zelUInt8>& iod, bool present);
    void handleObjectDescriptor(std::unique_ptr<zelObjectDescriptorBase> descriptor);
    // One request of the running object descriptor change is dealt with; the last tells the
    // listeners the channels are ready and finishes the task.
    void objectDescriptorDone();
    // Counts the requests of a change in full before the first goes out.
    void expectRequests(zelInt32 count);
    // Queues one command of an object-descriptor unit: 0, the queuing result, or -1 for a kind
    // of command that is not known.
    int queueODCommand(zelBaseCommand& command);
    // A channel delete per list; none finishes the task at once.
    void deleteChannels(const std::vector<std::vector<zelUInt16>>& lists);
    // Takes every object of the id out of the manager and the session.
    std::vector<std::unique_ptr<zelStreamObject>> takeStreamObjects(zelUInt16 objectDescriptorId);
    zelStreamObject* findListedObject(zelUInt16 objectDescriptorId);
    // Channels that run on the clock of a channel about to end run on none.
    void forgetClockReferences(const std::vector<zelEsChannel*>& going);
    enum class OdEvent { updateStarting, objectRemoved, channelsReady };
    void notifyOdListeners(OdEvent event, zelUInt16 objectDescriptorId);
    void releaseStreamObjects();

    std::atomic<zelUserInterface*> m_ui{nullptr};
    zelClientSession* const m_parent;
    std::shared_ptr<ParentLink> m_parentLink; // null for the root
    std::shared_ptr<ParentLink> m_ownLink;    // handed to the children
    std::atomic<zelSessionPresenter*> m_presenter{nullptr};

    mutable zelMutexObj m_sceneMutex; // guards the scene pointer, not the scene
    zelRef<zelScene> m_scene;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_leadsToScene{true};
    std::atomic<bool> m_sourceFailureTold{false};

    zelMutexObj m_controlMutex; // the control queue, start time and counters
    zelTaskFifo m_controlQueue{10};
    zelInt64 m_taskStartTime = 0;
    zelInt32 m_outstanding = 0;
    zelInt32 m_descriptorsOutstanding = 0; // of the running object descriptor update
    std::atomic<zelInt64> m_descriptorsDue{0}; // when the last update was due, until played
    std::atomic<zelInt64> m_commandsDue{0};    // the unit the descriptor stage applies
    zelInt32 m_completed = 0;

    zelSceneEventManager m_sceneEvents;

    mutable zelMutexObj m_messageMutex; // the message list, the pending table, refusals
    std::vector<std::unique_ptr<zelSessionMessage>> m_messages;
    std::map<zelUInt32, zelSessionMessage*> m_pending;
    std::vector<zelUInt16> m_refusedStreams; // under m_messageMutex
    // Delete records of detach messages let go of early (the session dying while the deletes
    // were outstanding): the delivery reads them until its end confirms them, so they stay
    // until the delivery is gone. Under m_messageMutex; declared before m_delivery, which is
    // destroyed first.
    std::vector<std::unique_ptr<zelDmifChannelIdArray>> m_retiredDeletes;

    std::atomic<zelInt32> m_objectDescriptorId{-1};
    mutable zelMutexObj m_childMutex;
    std::vector<zelRef<zelClientSession>> m_children;
    std::unique_ptr<zelDMIFInstance> m_delivery;
    std::unique_ptr<zelInitialObjectDescriptor> m_iod;

    std::recursive_mutex m_streamTableMutex; // the stream objects and their manager
    std::vector<std::unique_ptr<zelStreamObject>> m_streamObjects;
    zelStreamObjectManager m_streamObjectManager;
    std::atomic<zelPipelineFactory*> m_pipelineFactory{nullptr};

    mutable zelMutexObj m_listenerMutex;
    std::vector<zelSceneCommandListener*> m_sceneListeners;
    std::vector<zelOdCommandListener*> m_odListeners;
    std::map<zelInt32, bool> m_autoStart;
    std::recursive_mutex m_odNotifyMutex; // held while the listeners are called

    std::unique_ptr<zelStreamControl> m_streamControl;

    // Tasks of this session running now, and whether it is ending: shutdown waits for them.
    mutable std::mutex m_taskMutex;
    std::shared_ptr<TaskGate> m_taskGate = std::make_shared<TaskGate>();
    std::condition_variable m_taskDone;
    zelInt32 m_executing = 0;
    bool m_dying = false;
    bool m_shutDown = false;
};

template <typename Call> void zelClientSession::withStreamObjects(Call call) {
    const std::lock_guard<std::recursive_mutex> guard(m_streamTableMutex);
    call(m_streamObjectManager);
}

template <typename Call> void zelClientSession::callParent(Call call) {
    if (!m_parentLink || isDying())
        return;
    const zelMutexGuard guard(m_parentLink->mutex);
    if (m_parentLink->parent != nullptr)
        call(*m_parentLink->parent);
}
