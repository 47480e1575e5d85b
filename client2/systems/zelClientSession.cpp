#include "client2/systems/zelClientSession.h"

#include "client2/delivery/zelDeliveryErrors.h"
#include "client2/delivery/zelDmifRecords.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/od/zelODBlock.h"
#include "client2/od/zelODCommands.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelChannelDeleteMessage.h"
#include "client2/systems/zelControlTasks.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelODUpdateMessage.h"
#include "client2/systems/zelPipelineComposer.h"
#include "client2/systems/zelPipelineFactory.h"
#include "client2/systems/zelSceneEvent.h"
#include "client2/systems/zelSessionMessage.h"
#include "client2/systems/zelSessionServices.h"
#include "client2/systems/zelStreamControl.h"
#include "client2/systems/zelStreamControlTasks.h"
#include "client2/systems/zelStreamObject.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelTaskThreadPool.h"

#include <algorithm>
#include <new>

namespace {

// Shared by every session and by the control and delivery threads alike.
std::atomic<zelUInt32> g_requestCounter{0};

constexpr zelInt64 stallReportMs = 10000;
constexpr const char* boxCaption = "Kemro Lumora Player";
constexpr zelInt32 errorBoxStyle = 2056;
// The stream type of a scene description stream.
constexpr zelUInt32 sceneDescriptionStream = 0x03;

bool namesScene(const zelInitialObjectDescriptor& iod) {
    if (iod.urlFlag.getValue() != 0)
        return true;
    for (int i = 0; i < iod.esDescriptors.getCount(); ++i) {
        const zelES_Descriptor* es = iod.esDescriptors.getAt(i);
        if (es != nullptr && es->decoderConfig.streamType.getValue() == sceneDescriptionStream)
            return true;
    }
    return false;
}

zelInt64 nowMs() {
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

// Posts a task outside any control queue; the task is deleted when it cannot be posted.
int postOnControlPlane(std::unique_ptr<zelTask> task, zelInt64 due) {
    zelTaskGroup* group = getTaskGroup(zelTaskCategoryControlPlane);
    if (group == nullptr)
        return zel::taskResult::noGroup;
    task->setGroup(group);
    task->setDueTime(due);
    return zelTask::post(std::move(task));
}

// Shows a stream's source failure on the control-plane worker.
class sourceFailureTask : public zelTask {
public:
    sourceFailureTask(zelRef<zelClientSession> session, std::string cause)
        : m_session(std::move(session)), m_cause(std::move(cause)) {}
    void run() override {
        if (!m_session->beginTask())
            return;
        m_session->showSourceFailure(m_cause);
        m_session->endTask();
    }

private:
    zelRef<zelClientSession> m_session;
    const std::string m_cause;
};

} // namespace

zelClientSession::zelClientSession(zelClientSession* parent)
    : m_parent(parent), m_ownLink(std::make_shared<ParentLink>()),
      m_streamControl(std::make_unique<zelStreamControl>(*this)) {
    m_ownLink->parent = this;
    m_taskGate->session = this;
    if (parent != nullptr) {
        m_parentLink = parent->m_ownLink;
        m_ui.store(parent->getUserInterface());
        m_pipelineFactory.store(parent->m_pipelineFactory.load());
    }
}

zelClientSession::~zelClientSession() {
    shutdown();
    const std::lock_guard<std::mutex> guard(m_taskGate->mutex);
    m_taskGate->session = nullptr;
}

zelUInt32 zelClientSession::nextRequestId() { return ++g_requestCounter; }

bool zelClientSession::isDying() const {
    const std::lock_guard<std::mutex> guard(m_taskMutex);
    return m_dying;
}

bool zelClientSession::beginTask() {
    const std::lock_guard<std::mutex> guard(m_taskMutex);
    if (m_dying)
        return false;
    ++m_executing;
    return true;
}

void zelClientSession::endTask() {
    const std::lock_guard<std::mutex> guard(m_taskMutex);
    --m_executing;
    m_taskDone.notify_all();
}

void zelClientSession::beginShutdown() {
    // Children can no longer call in, and a call in progress ends first.
    {
        const zelMutexGuard guard(m_ownLink->mutex);
        m_ownLink->parent = nullptr;
    }
    std::unique_lock<std::mutex> lock(m_taskMutex);
    m_dying = true;
    m_taskDone.wait(lock, [this] { return m_executing == 0; });
}

void zelClientSession::shutdownChildren() {
    std::vector<zelRef<zelClientSession>> children;
    {
        const zelMutexGuard guard(m_childMutex);
        children.swap(m_children);
    }
    for (const zelRef<zelClientSession>& child : children)
        child->shutdown();
}

void zelClientSession::deleteScene() {
    zelRef<zelScene> scene;
    {
        const zelMutexGuard guard(m_sceneMutex);
        scene = std::move(m_scene);
    }
    if (!scene)
        return;
    lockSceneGraph(zel::wait::infinite);
    scene->setSession(nullptr);
    scene.reset();
    unlockSceneGraph();
}

void zelClientSession::shutdown() {
    beginShutdown();
    {
        const std::lock_guard<std::mutex> guard(m_taskMutex);
        if (m_shutDown)
            return;
        m_shutDown = true;
    }
    m_sceneEvents.cancelAllAndDisable();
    // The channels let go of the delivery's streams before the delivery goes.
    releaseStreamObjects();
    // Its destructor confirms what it still holds, here: those confirms find the session dying
    // and only free their records.
    m_delivery.reset();
    m_streamControl->clear();
    {
        const zelMutexGuard guard(m_messageMutex);
        m_pending.clear();
        m_messages.clear();
        m_retiredDeletes.clear();
    }
    m_iod.reset();
    deleteScene();
    shutdownChildren();
    const zelMutexGuard guard(m_controlMutex);
    m_controlQueue.clear();
}

void zelClientSession::releaseDeliverySources() {
    // As a task runs: the shutdown, which lets go of the delivery, waits for it.
    if (!beginTask())
        return;
    if (m_delivery)
        m_delivery->releaseSources();
    endTask();
}

void zelClientSession::setDeliverySession(std::unique_ptr<zelDMIFInstance> delivery) {
    m_delivery = std::move(delivery);
}

// --- Control queue -------------------------------------------------------------------------

int zelClientSession::queueControlTask(std::unique_ptr<zelControlCommandTask> task) {
    if (!task)
        return zel::result::outOfMemory;
    task->setDueTime(nowMs());
    const zelMutexGuard guard(m_controlMutex);
    if (m_controlQueue.isRunning() && m_taskStartTime != 0 &&
        nowMs() - m_taskStartTime > stallReportMs) {
        // A stalled task is only noticed; the new one queues all the same.
    }
    return m_controlQueue.submit(std::move(task));
}

void zelClientSession::markControlTaskStarted() {
    const zelMutexGuard guard(m_controlMutex);
    m_taskStartTime = nowMs();
    ++m_outstanding;
}

void zelClientSession::finishControlTask() {
    const zelMutexGuard guard(m_controlMutex);
    m_outstanding = 0;
    m_taskStartTime = 0;
    ++m_completed;
    m_controlQueue.startNext();
}

bool zelClientSession::isControlTaskRunning() {
    const zelMutexGuard guard(m_controlMutex);
    return m_controlQueue.isRunning();
}

bool zelClientSession::isControlWorkPending() {
    const zelMutexGuard guard(m_controlMutex);
    return m_controlQueue.isRunning() || m_controlQueue.getCount() > 0 ||
           m_descriptorsOutstanding > 0;
}

zelInt32 zelClientSession::getCompletedTaskCount() {
    const zelMutexGuard guard(m_controlMutex);
    return m_completed;
}

int zelClientSession::attachChildService(const char* address) {
    return queueControlTask(
        std::unique_ptr<zelControlCommandTask>(new (std::nothrow) zelChildServiceAttachTask(this, address)));
}

int zelClientSession::detachChildService(zelClientSession* child) {
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(
        new (std::nothrow) zelChildServiceDetachTask(this, zelRef<zelClientSession>(child))));
}

int zelClientSession::serviceAttach(const char* address, zelInt32 a, zelInt32 b) {
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(
        new (std::nothrow) zelServiceAttachTask(this, address, a, b)));
}

int zelClientSession::serviceDetach(zelInt32 value) {
    return queueControlTask(
        std::unique_ptr<zelControlCommandTask>(new (std::nothrow) zelServiceDetachTask(this, value)));
}

int zelClientSession::odUpdate(zelObjectDescriptorList descriptors) {
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(
        new (std::nothrow) zelODUpdateTask(this, std::move(descriptors), m_commandsDue.load())));
}

int zelClientSession::postBIFSCommand(zelCommandFrame* frame) {
    return queueControlTask(
        std::unique_ptr<zelControlCommandTask>(new (std::nothrow) zelBIFSCommandTask(this, frame)));
}

// --- Task bodies -----------------------------------------------------------------------------

int zelClientSession::doAttachChildService(const zelString& address) {
    markControlTaskStarted();
    restart();
    zelRef<zelClientSession> child = createChildSession(this);
    if (!child) {
        finishControlTask();
        return 1;
    }
    addChildSession(child);
    child->setSessionPresenter(getSessionPresenter());
    if (child->serviceAttach(address.getText(), 0, 0) != 0) {
        // The child never reports: count it as a failed attach, which detaches it again.
        childServiceAttached(child.get(), false);
    }
    return 0;
}

int zelClientSession::doDetachChildService(zelClientSession*) { return 1; }

int zelClientSession::doServiceAttach(const zelString& address, zelInt32 a, zelInt32 b) {
    if (zelUserInterface* ui = getUserInterface())
        ui->log("ServiceAttach(%s)\n", address.getText());
    markControlTaskStarted();
    auto owned = std::unique_ptr<zelServiceAttachMessage>(
        new (std::nothrow) zelServiceAttachMessage(this, address, a, b));
    if (!owned) {
        takeInInitialObjectDescriptor({}, false);
        return zel::result::outOfMemory;
    }
    zelServiceAttachMessage* message = owned.get();
    addMessage(std::move(owned));
    if (message->send() != 0) {
        // A refused attach is answered as a failed confirm, so both queues go on.
        deleteMessage(message);
        takeInInitialObjectDescriptor({}, false);
        return 1;
    }
    return 0;
}

int zelClientSession::doServiceDetach(zelInt32 value) {
    if (zelUserInterface* ui = getUserInterface())
        ui->log("ServiceDetach()\n");
    for (zelStreamObject* object : getStreamObjects())
        object->disableAll();
    markClosing();
    auto owned = std::unique_ptr<zelServiceDetachMessage>(
        new (std::nothrow) zelServiceDetachMessage(this, value));
    if (!owned) {
        postDeleteTask(0);
        return zel::result::outOfMemory;
    }
    zelServiceDetachMessage* message = owned.get();
    addMessage(std::move(owned));
    if (message->send() != 0) {
        // Nothing will confirm a refused detach: go on to the delete task at once.
        deleteMessage(message);
        postDeleteTask(0);
        return 1;
    }
    return 0;
}

int zelClientSession::applyODCommands(std::unique_ptr<zelODCommandList> commands) {
    int result = 0;
    while (commands && commands->getCount() > 0) {
        std::unique_ptr<zelBaseCommand> command = commands->removeAt(0);
        if (!command)
            continue;
        const int queued = queueODCommand(*command);
        if (queued < 0)
            break; // a kind of command this session does not know ends the walk
        if (queued != 0)
            result = queued;
    }
    return result;
}

int zelClientSession::doODUpdate(zelObjectDescriptorList& descriptors) {
    markControlTaskStarted();
    if (descriptors.empty()) {
        finishControlTask();
        return 0;
    }
    // Counted in full first: a confirm may come back before the last descriptor is sent.
    expectRequests(static_cast<zelInt32>(descriptors.size()));
    notifyOdListeners(OdEvent::updateStarting, 0);
    for (auto& descriptor : descriptors)
        handleObjectDescriptor(std::move(descriptor));
    descriptors.clear();
    return 0;
}

void zelClientSession::objectDescriptorDone() {
    bool last = false;
    {
        const zelMutexGuard guard(m_controlMutex);
        if (m_descriptorsOutstanding > 0 && --m_descriptorsOutstanding == 0)
            last = true;
    }
    if (!last)
        return;
    notifyOdListeners(OdEvent::channelsReady, 0);
    initialStreamControl();
    finishControlTask();
}

namespace {

// The kind of object a descriptor makes: by the first of its streams whose type is known.
zelInt32 objectKindOf(const zelObjectDescriptorBase& descriptor) {
    for (int i = 0; i < descriptor.esDescriptors.getCount(); ++i) {
        const zelES_Descriptor* es = descriptor.esDescriptors.getAt(i);
        switch (es ? es->decoderConfig.streamType.getValue() : 0) {
        case 1:
        case 3: return 1;
        case 4: return 3;
        case 5: return 2;
        case 10: return 4;
        default: break;
        }
    }
    return 0;
}

} // namespace

void zelClientSession::handleObjectDescriptor(std::unique_ptr<zelObjectDescriptorBase> descriptor) {
    const zelUInt16 id = static_cast<zelUInt16>(descriptor->objectDescriptorId.getValue());
    // A descriptor for an object the session has already (the object descriptor stream sends
    // its access units again after a seek) leaves that object filed and playing: unfiling it
    // would hide its composer from the scene and the object from stream control.
    bool known = false;
    withStreamObjects([&](zelStreamObjectManager& manager) {
        known = manager.findObject(id) != nullptr;
    });
    // A descriptor that makes no request counts as confirmed at once, so the queue goes on.
    const zelInt32 kind = objectKindOf(*descriptor);
    if (known || kind == 0) {
        objectDescriptorDone();
        return;
    }
    std::unique_ptr<zelStreamObject> object(
        new (std::nothrow) zelStreamObject(this, std::move(descriptor), getPipelineFactory()));
    std::unique_ptr<zelODUpdateMessage> owned(
        object ? new (std::nothrow) zelODUpdateMessage(this, std::move(object)) : nullptr);
    if (!owned) {
        objectDescriptorDone();
        return;
    }
    if (kind == 4)
        owned->getObject()->setKind(4);
    zelODUpdateMessage* message = owned.get();
    addMessage(std::move(owned));
    if (message->send() != 0) {
        deleteMessage(message);
        objectDescriptorDone();
    }
}

void zelClientSession::completeChannelAdd(zelODUpdateMessage* message) {
    zelDmifChannelAddParams& params = message->getParams();
    {
        const zelMutexGuard guard(m_messageMutex);
        for (const zelDmifChannelAddEntry& entry : params.entries) {
            if (entry.result != 0)
                m_refusedStreams.push_back(entry.esId);
        }
    }
    for (const zelDmifChannelAddEntry& entry : params.entries) {
        if (entry.result != 0)
            showDeliveryError(entry.result);
    }
    // A refused channel add counts as confirmed: the object goes, the queue goes on.
    if (message->onConfirm() == 0) {
        zelStreamObject* object = message->getObject();
        withStreamObjects([&](zelStreamObjectManager& manager) {
            for (const zelDmifChannelAddEntry& entry : params.entries) {
                if (const zelEsChannelInfo* info = manager.channelInfo(entry.esId))
                    object->setChannelInfo(entry.esId, *info);
            }
        });
        object->attachChannels(params);
        withStreamObjects([&](zelStreamObjectManager& manager) {
            if (std::unique_ptr<zelStreamObject> added = message->takeObject()) {
                m_streamObjects.push_back(std::move(added));
                manager.addObject(object);
            } else {
                manager.refileObject(object); // with its new channels
            }
        });
    }
    deleteMessage(message);
    objectDescriptorDone();
}

void zelClientSession::setPipelineFactory(zelPipelineFactory* factory) {
    m_pipelineFactory.store(factory);
}

zelPipelineFactory& zelClientSession::getPipelineFactory() const {
    zelPipelineFactory* factory = m_pipelineFactory.load();
    return factory ? *factory : zelDecodingPipelineFactory();
}

zelStreamObject* zelClientSession::findStreamObject(zelUInt16 objectDescriptorId) {
    zelStreamObject* found = nullptr;
    withStreamObjects([&](zelStreamObjectManager& manager) {
        found = manager.findObject(objectDescriptorId);
    });
    return found;
}

std::vector<zelStreamObject*> zelClientSession::getStreamObjects() {
    std::vector<zelStreamObject*> objects;
    withStreamObjects([&](zelStreamObjectManager&) {
        for (const auto& object : m_streamObjects)
            objects.push_back(object.get());
    });
    return objects;
}

std::vector<std::vector<zelUInt16>> zelClientSession::listChannelsToDelete() {
    std::vector<std::vector<zelUInt16>> lists;
    withStreamObjects([&](zelStreamObjectManager&) {
        for (const auto& object : m_streamObjects) {
            std::vector<zelUInt16> ids = object->channelEsIds();
            if (!ids.empty())
                lists.push_back(std::move(ids));
        }
    });
    return lists;
}

void zelClientSession::releaseStreamObjects() {
    std::vector<std::unique_ptr<zelStreamObject>> objects;
    withStreamObjects([&](zelStreamObjectManager& manager) {
        manager.clear();
        objects.swap(m_streamObjects);
    });
}

int zelClientSession::doBIFSCommand(zelCommandFrame* frame) {
    markControlTaskStarted();
    auto event = std::unique_ptr<zelBIFSSceneEvent>(new (std::nothrow) zelBIFSSceneEvent(this));
    if (!event) {
        finishControlTask();
        return zel::result::outOfMemory;
    }
    event->setCommandFrame(frame);
    int result = 0;
    bool streamControl = false;
    bool newScene = false;
    // What the frame's scripts need that touches no scene (the script engine set up, their
    // sources compiled) is made before the scene lock is taken: the presenter draws and ticks
    // the scene on meanwhile, however long it takes, and the lock is held for the frame and the
    // scripts' start proper alone.
    if (frame != nullptr) {
        if (zelScene* decoded = frame->getDecodedScene())
            decoded->prepareScripts();
        if (zelRef<zelScene> current = getSceneRef())
            current->prepareScripts();
    }
    lockSceneGraph(zel::wait::infinite);
    // The frame's time: taken under the scene lock, it is no earlier than the last tick.
    zelInt64 appliedAt = 0;
    clockNowMs(appliedAt);
    zelRef<zelScene> before = getSceneRef();
    m_sceneEvents.dispatch(std::move(event));
    if (zelRef<zelScene> scene = getSceneRef()) {
        // The scripts start at the frame's time, however long their initialize() takes (up to
        // the watchdog's limit when it never returns), and the scene's time sensors are
        // evaluated at that time once they have: no tick can come while they run, and a
        // looping sensor that started at the next tick would lag the presentation by as long.
        // Evaluated again at the time the scripts let go, the next frame drawn shows the scene
        // at its own time rather than at the frame's.
        if (scene->startScripts() > 0) {
            scene->updateTimeSensors(appliedAt);
            zelInt64 startedAt = appliedAt;
            clockNowMs(startedAt);
            if (startedAt > appliedAt)
                scene->updateTimeSensors(startedAt);
        }
        streamControl = scene->isStreamControlPending();
        newScene = scene != before;
        scene->clearStreamControlPending();
    } else {
        result = 1;
    }
    // A scene the frame replaced goes here, under the scene lock, as the replacement would have
    // let it go: its nodes' sounds are parked for the new scene's nodes to carry on, which
    // must happen before the next frame is drawn.
    before.reset();
    unlockSceneGraph();
    // A new scene starts the objects that waited for one, whether or not a node of it uses them
    // (their descriptors may have come first). A scene applied again (a seek) with none waiting
    // leaves the playing objects alone.
    if (!streamControl && newScene) {
        withStreamObjects([&](zelStreamObjectManager& manager) {
            for (const auto& entry : manager.objects())
                streamControl = streamControl || entry.second->awaitsScene();
        });
    }
    // Off the scene lock: requesting play states takes the stages' locks, under which scene
    // streams decode and take the scene lock. Outside a waiting task: the frame's task ends
    // without waiting for the confirm.
    if (streamControl) {
        bool holding = false;
        result = m_streamControl->runInitial(false, holding);
    }
    finishControlTask();
    return result;
}

void zelClientSession::markClosing() {
    m_closing.store(true);
    m_sceneEvents.cancelAllAndDisable();
    for (const zelRef<zelClientSession>& child : getChildren())
        child->markClosing();
}

// --- Messages and confirms -------------------------------------------------------------------

void zelClientSession::registerPending(zelUInt32 callId, zelSessionMessage* message) {
    const zelMutexGuard guard(m_messageMutex);
    m_pending[callId] = message;
}

zelSessionMessage* zelClientSession::takePending(zelUInt32 callId) {
    const zelMutexGuard guard(m_messageMutex);
    const auto at = m_pending.find(callId);
    if (at == m_pending.end())
        return nullptr;
    zelSessionMessage* message = at->second;
    m_pending.erase(at);
    return message;
}

void zelClientSession::addMessage(std::unique_ptr<zelSessionMessage> message) {
    const zelMutexGuard guard(m_messageMutex);
    m_messages.push_back(std::move(message));
}

void zelClientSession::deleteMessage(zelSessionMessage* message) {
    std::unique_ptr<zelSessionMessage> doomed;
    {
        const zelMutexGuard guard(m_messageMutex);
        const auto at = std::find_if(m_messages.begin(), m_messages.end(),
                                     [message](const auto& m) { return m.get() == message; });
        if (at == m_messages.end())
            return;
        doomed = std::move(*at);
        m_messages.erase(at);
        // A message waits under several call ids (a detach, one per delete): confirms still to
        // come for it find nothing.
        for (auto pending = m_pending.begin(); pending != m_pending.end();)
            pending = pending->second == message ? m_pending.erase(pending) : std::next(pending);
    }
    if (doomed->getKind() != zelSessionMessage::serviceDetach)
        return;
    // The detach's own lock is taken before the session's when it sends (registerPending):
    // its records are taken with neither held, then kept under the session's lock.
    auto records = static_cast<zelServiceDetachMessage*>(doomed.get())->takeDeletes();
    const zelMutexGuard guard(m_messageMutex);
    for (auto& record : records)
        m_retiredDeletes.push_back(std::move(record));
}

std::vector<zelUInt16> zelClientSession::getRefusedStreams() const {
    const zelMutexGuard guard(m_messageMutex);
    return m_refusedStreams;
}

void zelClientSession::showDeliveryError(zelInt32 code, const std::string& cause) {
    zelUserInterface* ui = getUserInterface();
    if (!ui)
        return;
    if (cause.empty())
        ui->messageBox(getDeliveryErrorText(code), boxCaption, errorBoxStyle);
    else
        ui->failureBox(getDeliveryErrorText(code), cause.c_str(), boxCaption, errorBoxStyle);
}

void zelClientSession::reportSourceFailure(const std::string& cause) {
    // Every stream of a file whose server broke off tells it: the presentation says it once.
    if (cause.empty() || isDying() || m_sourceFailureTold.exchange(true))
        return;
    std::unique_ptr<zelTask> task(
        new (std::nothrow) sourceFailureTask(zelRef<zelClientSession>(this), cause));
    if (task && postOnControlPlane(std::move(task), nowMs()) == zel::taskResult::ok)
        return;
    // Without a worker there is no other thread to do it on.
    if (beginTask()) {
        showSourceFailure(cause);
        endTask();
    }
}

void zelClientSession::showSourceFailure(const std::string& cause) {
    if (zelUserInterface* ui = getUserInterface())
        ui->failureBox("The presentation could not be played to its end", cause.c_str(),
                       boxCaption, errorBoxStyle);
}

int zelClientSession::serviceAttachConfirm(zelDmifAttachParams* params) {
    if (params == nullptr)
        return 1;
    zelSessionMessage* message = takePending(params->callId);
    if (message == nullptr || message->getKind() != zelSessionMessage::serviceAttach)
        return 1;
    if (isDying()) {
        deleteMessage(message);
        return 0;
    }
    // The parent's answer writes the root Inline as the render thread draws, and may show a box:
    // both belong on the control-plane worker, not on a delivery thread.
    auto* attach = static_cast<zelServiceAttachMessage*>(message);
    std::unique_ptr<zelTask> task(
        new (std::nothrow) zelServiceAttachConfirmTask(zelRef<zelClientSession>(this), attach));
    if (task && postOnControlPlane(std::move(task), nowMs()) == zel::taskResult::ok)
        return 0;
    // Without a worker there is no other thread to do it on.
    if (beginTask()) {
        completeServiceAttach(attach);
        endTask();
    }
    return 0;
}

void zelClientSession::completeServiceAttach(zelServiceAttachMessage* message) {
    zelDmifAttachParams& params = message->getParams();
    if (params.result != 0)
        showDeliveryError(params.result, params.cause);
    const bool good = message->onConfirm() == 0;
    if (good) {
        withStreamObjects([&](zelStreamObjectManager& manager) {
            for (const auto& stream : params.streams) {
                zelEsChannelInfo info;
                info.duration = stream->duration;
                info.config = stream->config;
                info.replaceConfig = !stream->config.empty();
                manager.setChannelInfo(static_cast<zelUInt16>(stream->esId), info);
            }
        });
    }
    const std::vector<zelUInt8> iod = good ? params.iod : std::vector<zelUInt8>();
    deleteMessage(message);
    takeInInitialObjectDescriptor(iod, good);
}

void zelClientSession::takeInInitialObjectDescriptor(const std::vector<zelUInt8>& iod,
                                                     bool present) {
    m_iod.reset();
    bool ok = present;
    if (present) {
        m_iod.reset(new (std::nothrow) zelInitialObjectDescriptor());
        // An IOD that cannot be read counts as absent: the attach failed.
        ok = m_iod != nullptr &&
             zel::od::readInitialObjectDescriptor(iod.data(), static_cast<zelUInt32>(iod.size()),
                                                  *m_iod)
                     .result == zel::od::ok;
        if (!ok)
            m_iod.reset();
    }
    if (ok)
        m_leadsToScene.store(namesScene(*m_iod));
    callParent([this, ok](zelClientSession& parent) { parent.childServiceAttached(this, ok); });
    finishControlTask();
}

int zelClientSession::serviceDetachConfirm(zelDmifDetachParams* params) {
    if (params == nullptr)
        return 0;
    zelSessionMessage* message = takePending(params->callId);
    if (message == nullptr || message->getKind() != zelSessionMessage::serviceDetach)
        return 0;
    if (isDying()) {
        deleteMessage(message);
        return 0;
    }
    const int result = static_cast<zelServiceDetachMessage*>(message)->onConfirm();
    deleteMessage(message);
    if (result != 0)
        return result;
    postDeleteTask(25);
    return 0;
}

int zelClientSession::channelAddConfirm(zelDmifChannelAddParams* params) {
    zelSessionMessage* message = params != nullptr ? takePending(params->callId) : nullptr;
    if (message == nullptr)
        return 1;
    if (message->getKind() != zelSessionMessage::odUpdate || isDying()) {
        deleteMessage(message);
        return 0;
    }
    // Channels are set up and errors shown on the control-plane worker, as for an attach.
    auto* update = static_cast<zelODUpdateMessage*>(message);
    std::unique_ptr<zelTask> task(
        new (std::nothrow) zelChannelAddConfirmTask(zelRef<zelClientSession>(this), update));
    if (task && postOnControlPlane(std::move(task), nowMs()) == zel::taskResult::ok)
        return 0;
    if (beginTask()) {
        completeChannelAdd(update);
        endTask();
    }
    return 0;
}

int zelClientSession::channelDeleteConfirm(zelDmifChannelIdArray* params) {
    zelSessionMessage* message = params != nullptr ? takePending(params->callId) : nullptr;
    if (message == nullptr)
        return 1;
    if (message->getKind() == zelSessionMessage::channelDelete && !isDying()) {
        completeChannelDelete(static_cast<zelChannelDeleteMessage*>(message));
        return 0;
    }
    if (message->getKind() != zelSessionMessage::serviceDetach || isDying()) {
        deleteMessage(message);
        return 0;
    }
    for (const zelDmifCommandStatus& entry : params->entries) {
        if (entry.result != 0)
            showDeliveryError(entry.result);
    }
    auto* detach = static_cast<zelServiceDetachMessage*>(message);
    // A refused delete counts as done too: the service detach follows the last one.
    detach->onChannelDeleteConfirm();
    if (detach->isPending() && detach->send() != 0) {
        deleteMessage(detach);
        postDeleteTask(0);
    }
    return 0;
}

int zelClientSession::userCommandConfirm(zelDmifChannelList* params) {
    return m_streamControl->confirm(params);
}

void zelClientSession::postDeleteTask(zelInt64 delayMs) {
    constexpr zelInt64 retryMs = 25;
    std::unique_ptr<zelTask> task(
        new (std::nothrow) zelClientSessionDeleteTask(zelRef<zelClientSession>(this), retryMs));
    if (task)
        postOnControlPlane(std::move(task), nowMs() + delayMs);
}

// --- Children, scene and listeners -----------------------------------------------------------

void zelClientSession::childServiceAttached(zelClientSession*, bool) {}

void zelClientSession::addChildSession(const zelRef<zelClientSession>& child) {
    const zelMutexGuard guard(m_childMutex);
    m_children.push_back(child);
}

bool zelClientSession::unlistChildSession(zelClientSession* child) {
    zelRef<zelClientSession> unlisted;
    {
        const zelMutexGuard guard(m_childMutex);
        const auto at = std::find_if(m_children.begin(), m_children.end(),
                                     [child](const auto& c) { return c.get() == child; });
        if (at == m_children.end())
            return false;
        unlisted = std::move(*at);
        m_children.erase(at);
    }
    return true;
}

std::vector<zelRef<zelClientSession>> zelClientSession::getChildren() const {
    const zelMutexGuard guard(m_childMutex);
    return m_children;
}

bool zelClientSession::hasChild(const zelClientSession* child) const {
    const zelMutexGuard guard(m_childMutex);
    return std::any_of(m_children.begin(), m_children.end(),
                       [child](const auto& c) { return c.get() == child; });
}

void zelClientSession::removeChildSession(zelClientSession* child) {
    // Held here while it ends: the list may have had the last reference.
    zelRef<zelClientSession> keep(child);
    if (!unlistChildSession(child))
        return;
    child->shutdown();
}

void zelClientSession::pause() {
    for (const zelRef<zelClientSession>& child : getChildren())
        child->pause();
}

void zelClientSession::resume() {
    for (const zelRef<zelClientSession>& child : getChildren())
        child->resume();
}

int zelClientSession::processInitialObjectDescriptor() {
    if (!m_iod)
        return 1;
    m_objectDescriptorId.store(static_cast<zelInt32>(m_iod->objectDescriptorId.getValue()));
    zelObjectDescriptorList descriptors;
    descriptors.push_back(std::move(m_iod));
    return odUpdate(std::move(descriptors));
}

bool zelClientSession::isFinished() {
    for (const zelRef<zelClientSession>& child : getChildren()) {
        if (!child->isFinished())
            return false;
    }
    return m_sceneEvents.isIdle();
}

void zelClientSession::collectStatistics(std::vector<zelChannelStats*>& stats, zelInt32 a,
                                         zelInt32 b) {
    if (isClosing())
        return;
    withStreamObjects([&](zelStreamObjectManager&) {
        for (const std::unique_ptr<zelStreamObject>& object : m_streamObjects) {
            for (zelEsChannel* channel : object->channels()) {
                zelChannelStats& channelStats = channel->stats();
                channelStats.computeRates();
                const zelUInt32 type = channel->objectTypeIndication();
                if (type == 0x20 || type == 0x40)
                    stats.push_back(&channelStats);
            }
        }
    });
    for (const zelRef<zelClientSession>& child : getChildren())
        child->collectStatistics(stats, a, b);
}

void zelClientSession::showStatistics(zelInt32, zelInt32) {}

void zelClientSession::resetStatistics() {
    if (isClosing())
        return;
    withStreamObjects([&](zelStreamObjectManager&) {
        for (const std::unique_ptr<zelStreamObject>& object : m_streamObjects)
            for (zelEsChannel* channel : object->channels())
                channel->stats().reset();
    });
    for (const zelRef<zelClientSession>& child : getChildren())
        child->resetStatistics();
}

void zelClientSession::restart() {}

void zelClientSession::updateTime(zelInt64 milliseconds) {
    if (const zelRef<zelScene> scene = getSceneRef())
        scene->updateTime(milliseconds);
    for (const zelRef<zelClientSession>& child : getChildren())
        child->updateTime(milliseconds);
}

bool zelClientSession::followsTime() const {
    if (const zelRef<zelScene> scene = getSceneRef(); scene && scene->followsTime())
        return true;
    for (const zelRef<zelClientSession>& child : getChildren())
        if (child->followsTime())
            return true;
    return false;
}

zelRef<zelClientSession> zelClientSession::createChildSession(zelClientSession* parent) {
    return zelRef<zelClientSession>(new (std::nothrow) zelClientSession(parent));
}

zelRef<zelScene> zelClientSession::getSceneRef() const {
    const zelMutexGuard guard(m_sceneMutex);
    return m_scene;
}

void zelClientSession::setScene(zelScene* scene) {
    {
        const zelMutexGuard guard(m_sceneMutex);
        m_scene = zelRef<zelScene>(scene);
    }
    std::vector<zelSceneCommandListener*> listeners;
    {
        const zelMutexGuard guard(m_listenerMutex);
        listeners = m_sceneListeners;
    }
    const zelSceneSetCall call{nowMs(), this, scene};
    for (zelSceneCommandListener* listener : listeners)
        listener->sceneSet(call);
}

bool zelClientSession::addSceneCommandListener(zelSceneCommandListener* listener) {
    const zelMutexGuard guard(m_listenerMutex);
    if (listener == nullptr ||
        std::find(m_sceneListeners.begin(), m_sceneListeners.end(), listener) !=
            m_sceneListeners.end())
        return false;
    m_sceneListeners.push_back(listener);
    return true;
}

bool zelClientSession::removeSceneCommandListener(zelSceneCommandListener* listener) {
    const zelMutexGuard guard(m_listenerMutex);
    const auto at = std::find(m_sceneListeners.begin(), m_sceneListeners.end(), listener);
    if (at == m_sceneListeners.end())
        return false;
    m_sceneListeners.erase(at);
    return true;
}

void zelClientSession::disableAutoStart(zelInt32 objectId) {
    const zelMutexGuard guard(m_listenerMutex);
    m_autoStart[objectId] = false;
}

bool zelClientSession::isAutoStart(zelInt32 objectId) const {
    const zelMutexGuard guard(m_listenerMutex);
    const auto at = m_autoStart.find(objectId);
    return at == m_autoStart.end() || at->second;
}

// --- Scene services --------------------------------------------------------------------------

int zelClientSession::streamControlList(std::unique_ptr<zelStreamControlList> requests) {
    if (!requests)
        return 0;
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(
        new (std::nothrow) zelStreamControlTask(this, std::move(requests))));
}

int zelClientSession::streamControl(const zelStreamControlRequest& request) {
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(
        new (std::nothrow) zelStreamControlTask(this, request)));
}

int zelClientSession::initialStreamControl() {
    return queueControlTask(std::unique_ptr<zelControlCommandTask>(
        new (std::nothrow) zelInitialStreamControlTask(this)));
}

int zelClientSession::doStreamControl(const zelStreamControlRequest& request) {
    markControlTaskStarted();
    bool holding = false;
    const int result = m_streamControl->runRequest(request, holding);
    // A command that went out holds the queue until its confirm, which finishes the task.
    if (!holding)
        finishControlTask();
    return result;
}

int zelClientSession::doStreamControlList(zelStreamControlList& requests) {
    markControlTaskStarted();
    bool holding = false;
    const int result = m_streamControl->runList(requests, holding);
    requests.clear();
    if (!holding)
        finishControlTask();
    return result;
}

int zelClientSession::doInitialStreamControl() {
    markControlTaskStarted();
    bool holding = false;
    const int result = m_streamControl->runInitial(true, holding, m_descriptorsDue.exchange(0));
    if (!holding)
        finishControlTask();
    return result;
}

zelComposerInterface* zelClientSession::findMediaObject(zelInt32 objectId) {
    if (objectId < 0 || objectId > 0xFFFF)
        return nullptr;
    // Not under the stream-table lock: the scene asks under the global scene lock, while
    // stream control holds the table lock when it calls into the channels' stages, and a scene
    // stream's stage decodes under its own lock and takes the scene lock. The manager's index
    // lock is taken last of all. The composer found stays alive for a caller that holds the
    // scene lock: a stream object leaves the index before its channels end, and a channel
    // gives up its composer reference only under the scene lock.
    return m_streamObjectManager.findComposer(static_cast<zelUInt16>(objectId));
}

zelSFNode* zelClientSession::findChildSceneRoot(zelInt32 objectId) {
    for (const zelRef<zelClientSession>& child : getChildren()) {
        if (child->getObjectDescriptorId() != objectId)
            continue;
        const zelRef<zelScene> scene = child->getSceneRef();
        return scene ? scene->getRoot() : nullptr;
    }
    return nullptr;
}

int zelClientSession::handleServerCommand(const char* text) {
    return m_streamControl->serverCommand(text);
}

zelPresenterHook* zelClientSession::getPresenter() { return getSessionPresenter(); }
