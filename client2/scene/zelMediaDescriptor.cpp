/*
 * Files a scene's media nodes by the object descriptor ID in their url and turns their timing into
 * stream control requests. On a tick, update takes each ID in turn: it feeds the sensor from the
 * media object, has the descriptor recompute its activity, and adds a request if that reports a
 * change. fillRequest relies on an earlier refreshActivity, because the command is chosen from the
 * current and the previous activity flag. Sent events can call back in and remove nodes, so
 * m_walks counts the walks under way and sweep deletes descriptors only when it is zero.
 */
#include "client2/scene/zelMediaDescriptor.h"

#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelSFTypes.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelClock.h"

#include <algorithm>
#include <limits>

namespace {

// A MediaControl's defaults, which steer a stream that has none.
constexpr double kDefaultStartTime = -1.0;
constexpr double kDefaultStopTime = std::numeric_limits<double>::max();
constexpr float kDefaultSpeed = 1.0f;

// The named field of a node when it has the expected type, else null: a node of
// another shape is never read as a media node.
template <typename F> F* fieldOf(zelNode* node, const char* name) {
    // Null is accepted so that callers can pass an unset m_control or m_sensor and fall back to
    // their defaults.
    if (!node)
        return nullptr;
    for (zelInt32 i = 0; i < node->getFieldVectorSize(); ++i) {
        zelField* field = node->getField(i);
        // The first field of that name settles the lookup: if its type differs the result is null,
        // and later fields are not tried.
        if (field && field->hasName(name))
            return field->getTypeCode() == F::kTypeCode ? static_cast<F*>(field) : nullptr;
    }
    return nullptr;
}

// The object descriptor ID of the node's first url entry; -1 without one.
zelInt32 keyOf(zelNode* node) {
    // A missing url, a url field of another type and a url without an ID all give -1.
    const zelMFUrl* url = fieldOf<zelMFUrl>(node, "url");
    return url ? url->getFirstObjectId() : -1;
}

// The types whose startTime and stopTime decide activity; a descriptor can hold many of them.
bool isListType(zelInt32 type) {
    return type == zel::nodeType::AudioClip || type == zel::nodeType::AudioSource ||
           type == zel::nodeType::MovieTexture;
}

// The types a descriptor holds one of each; they do not count for hasNodes and cannot make a
// stream active.
bool isMemberType(zelInt32 type) {
    return type == zel::nodeType::MediaSensor || type == zel::nodeType::MediaControl ||
           type == zel::nodeType::MediaBuffer;
}

// Converts to seconds, the unit of the time fields: 1500 ms gives 1.5.
double engineSeconds() {
    zelInt64 ms = 0;
    clockNowMs(ms);
    return static_cast<double>(ms) * 0.001;
}

// The stamp is written before the value, so the event that the value raises already finds it in
// place.
template <typename F, typename V> void emit(F& field, V value, double stamp) {
    field.setTimeStamp(stamp);
    field.setValue(value);
}

// Null for an unset control as well as for a node that carries no marks, so callers test the
// result and not m_control.
zelMediaChangeMarks* marksOf(zelNode* control) {
    return dynamic_cast<zelMediaChangeMarks*>(control);
}

} // namespace

zelMediaDescriptor::~zelMediaDescriptor() {
    m_nodes.clear();
    dropMediaObject();
}

void zelMediaDescriptor::dropMediaObject() { m_media.reset(); }

// Registering a list node twice keeps its first position and still returns 0. A second sensor,
// control or buffer replaces the one before it.
int zelMediaDescriptor::addNode(zelNode* node) {
    if (!node)
        return 1;
    const zelInt32 type = node->getNodeType();
    if (isListType(type)) {
        if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end())
            m_nodes.push_back(node);
        return 0;
    }
    switch (type) {
    case zel::nodeType::MediaSensor:
        m_sensor = node;
        return 0;
    case zel::nodeType::MediaControl:
        m_control = node;
        return 0;
    case zel::nodeType::MediaBuffer:
        m_buffer = node;
        return 0;
    default:
        return 1;
    }
}

bool zelMediaDescriptor::removeNode(zelNode* node) {
    if (!node)
        return false;
    bool held = false;
    // One erase is enough, because addNode never lists a node twice.
    const auto at = std::find(m_nodes.begin(), m_nodes.end(), node);
    if (at != m_nodes.end()) {
        m_nodes.erase(at);
        held = true;
    }
    for (zelNode** member : {&m_sensor, &m_control, &m_buffer}) {
        if (*member == node) {
            *member = nullptr;
            held = true;
        }
    }
    return held;
}

bool zelMediaDescriptor::isEmpty() const {
    return m_nodes.empty() && !m_sensor && !m_control && !m_buffer;
}

// Each call moves the old flag to m_wasActive, so a second call at the same time sees no change in
// activity, and the command then is that of a steady stream.
bool zelMediaDescriptor::refreshActivity(double now) {
    m_wasActive = m_active;
    m_active = false;
    // isActive events may take nodes out of the list: walk a copy and serve
    // only nodes that are still in it.
    const std::vector<zelNode*> nodes = m_nodes;
    for (zelNode* node : nodes) {
        if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end())
            continue;
        const zelSFTime* start = fieldOf<zelSFTime>(node, "startTime");
        const zelSFTime* stop = fieldOf<zelSFTime>(node, "stopTime");
        if (!start || !stop)
            continue;
        const double begin = start->getValue();
        const double end = stop->getValue();
        // The stop time is exclusive, and one at or before the start means no end. Start 10 and
        // stop 20 is active at 10 but not at 20; start 10 and stop 5 is active from 10 on.
        const bool inWindow = now >= begin && (now < end || end <= begin);
        if (inWindow)
            m_active = true;
        // An AudioSource has already counted toward m_active above; it just gets no isActive
        // event.
        if (node->getNodeType() == zel::nodeType::AudioSource)
            continue;
        zelSFBool* isActive = fieldOf<zelSFBool>(node, "isActive");
        // Sent only on a difference, and as the last use of the node in this round, since the
        // event may take it out of the list.
        if (isActive && isActive->getValue() != inWindow)
            emit(*isActive, inWindow, now);
    }
    if (m_active != m_wasActive)
        return true;
    // The marks are only read here. computeCommand clears them, so they keep reporting until a
    // request is filled.
    const zelMediaChangeMarks* marks = marksOf(m_control);
    return m_active && marks && (marks->speedChanged || marks->startTimeChanged);
}

void zelMediaDescriptor::fillRequest(zelStreamControlRequest& request) {
    const zelSFTime* start = fieldOf<zelSFTime>(m_control, "mediaStartTime");
    const zelSFTime* stop = fieldOf<zelSFTime>(m_control, "mediaStopTime");
    const zelSFFloat* speed = fieldOf<zelSFFloat>(m_control, "mediaSpeed");
    const zelSFBool* loop = fieldOf<zelSFBool>(m_control, "loop");
    request.setStartTime(start ? start->getValue() : kDefaultStartTime);
    request.setStopTime(stop ? stop->getValue() : kDefaultStopTime);
    request.setSpeed(speed ? speed->getValue() : kDefaultSpeed);
    request.setLoop(loop ? loop->getValue() : false);
    // Must follow setStartTime: computeCommand writes the start time again and may replace it by
    // -1.
    computeCommand(request);
    request.setActive(m_active);
}

void zelMediaDescriptor::computeCommand(zelStreamControlRequest& request) {
    const zelSFTime* startField = fieldOf<zelSFTime>(m_control, "mediaStartTime");
    const zelSFFloat* speedField = fieldOf<zelSFFloat>(m_control, "mediaSpeed");
    double start = startField ? startField->getValue() : kDefaultStartTime;
    const float speed = speedField ? speedField->getValue() : kDefaultSpeed;
    bool speedChanged = false;
    bool startChanged = false;
    // All three marks are cleared together once read, so one change of speed or start time yields
    // one command and is not repeated on the next tick.
    if (zelMediaChangeMarks* marks = marksOf(m_control)) {
        speedChanged = marks->speedChanged;
        startChanged = marks->startTimeChanged;
        marks->speedChanged = marks->startTimeChanged = marks->stopTimeChanged = false;
    }
    using Command = zelStreamControlRequest::Command;
    zelInt32 command = Command::play;
    // Inactive streams pause when the start is -1, which is also the value without a MediaControl,
    // and stop otherwise: a mediaStartTime of 5 gives stop.
    if (!m_active) {
        // Becoming or staying inactive alike.
        command = start == -1.0 ? Command::pause : Command::stop;
    } else if (!m_wasActive) {
        // The marks do not matter on activation, since the request carries the current speed and
        // start time anyway.
        command = speed == 0.0f ? Command::pause : Command::play;
    } else if (speedChanged) {
        // A new speed takes precedence over a new start time. Going from 1 to 2 sends play with
        // start -1 in place of mediaStartTime; going to 0 sends pause and keeps the start.
        command = speed == 0.0f ? Command::pause : Command::play;
        if (speed != 0.0f)
            start = -1.0;
    } else {
        command = startChanged ? Command::seek : Command::play;
    }
    request.setCommand(command);
    request.setStartTime(start);
}

bool zelMediaDescriptor::attachMediaObject(zelComposerInterface* object, double now) {
    if (!object)
        return false;
    // The reference is stored before the duration event goes out, so the descriptor already holds
    // the object while handlers run.
    m_media = zelRef<zelComposerInterface>(object);
    if (zelSFTime* duration = fieldOf<zelSFTime>(m_sensor, "mediaDuration"))
        emit(*duration, object->getDuration(), now);
    return true;
}

void zelMediaDescriptor::updateSensor(double t) {
    if (!m_media)
        return;
    // With the object dropped, the next sensorStep takes the attach path and asks the scene for
    // one again.
    if (!m_media->isUsable()) {
        dropMediaObject();
        return;
    }
    const bool playing = m_media->isPlaying();
    // Remembered so that the check after the isActive event can tell whether the same sensor is
    // still registered.
    zelNode* const sensor = m_sensor;
    zelSFBool* isActive = fieldOf<zelSFBool>(sensor, "isActive");
    if (!isActive)
        return;
    if (!playing) {
        if (isActive->getValue())
            emit(*isActive, false, t);
        return;
    }
    if (!isActive->getValue()) {
        emit(*isActive, true, t);
        // The event may have taken the sensor, or the media object, away.
        if (m_sensor != sensor || !m_media)
            return;
    }
    zelSFTime* current = fieldOf<zelSFTime>(sensor, "mediaCurrentTime");
    const double mediaTime = m_media->getMediaTime();
    // An unchanged media time sends nothing, so a position that stands still raises no stream of
    // events.
    if (current && current->getValue() != mediaTime)
        emit(*current, mediaTime, t);
}

zelMediaDescriptorMap::~zelMediaDescriptorMap() = default;

void zelMediaDescriptorMap::close() {
    // Set before sweep, which then clears all descriptors. If a walk is under way they stay until
    // it ends, and update stops before its next key.
    m_closed = true;
    m_imageTextures.clear();
    sweep();
}

int zelMediaDescriptorMap::addNode(zelNode* node) {
    if (!node || m_closed)
        return 0;
    const zelInt32 type = node->getNodeType();
    const zelInt32 key = keyOf(node);
    // Without an ID the node names no stream: nothing to file.
    if (key == -1)
        return 0;
    if (type == zel::nodeType::ImageTexture) {
        m_imageTextures[key] = node;
        return 0;
    }
    // Checked before the map is indexed, since indexing would leave an empty descriptor behind for
    // a node of another type.
    if (!isListType(type) && !isMemberType(type))
        return 0;
    std::unique_ptr<zelMediaDescriptor>& descriptor = m_descriptors[key];
    if (!descriptor)
        descriptor = std::make_unique<zelMediaDescriptor>();
    descriptor->addNode(node);
    return 0;
}

int zelMediaDescriptorMap::removeNode(zelNode* node) {
    if (!node || m_closed)
        return 0;
    if (node->getNodeType() == zel::nodeType::ImageTexture) {
        for (auto it = m_imageTextures.begin(); it != m_imageTextures.end();)
            it = it->second == node ? m_imageTextures.erase(it) : std::next(it);
        return 0;
    }
    ++m_walks;
    const bool listNode = isListType(node->getNodeType());
    // The keys are copied because refreshActivity sends events, and handlers may change the map
    // during the loop.
    std::vector<zelInt32> keys;
    for (const auto& [key, descriptor] : m_descriptors)
        keys.push_back(key);
    const double time = now();
    for (const zelInt32 key : keys) {
        // Only a list node's window feeds the activity, so losing a sensor, control or buffer
        // needs no refresh.
        zelMediaDescriptor* descriptor = get(key);
        if (descriptor && descriptor->removeNode(node) && listNode)
            descriptor->refreshActivity(time);
    }
    --m_walks;
    sweep();
    return 0;
}

double zelMediaDescriptorMap::now() const {
    return m_ticked ? m_lastTick : engineSeconds();
}

zelMediaDescriptor* zelMediaDescriptorMap::get(zelInt32 objectId) const {
    const auto at = m_descriptors.find(objectId);
    return at == m_descriptors.end() ? nullptr : at->second.get();
}

// The outermost walk does the work: a nested removeNode calls this with m_walks still above zero
// and leaves every descriptor in place for its caller.
void zelMediaDescriptorMap::sweep() {
    if (m_walks > 0)
        return;
    if (m_closed) {
        m_descriptors.clear();
        return;
    }
    for (auto it = m_descriptors.begin(); it != m_descriptors.end();)
        it = it->second->isEmpty() ? m_descriptors.erase(it) : std::next(it);
}

void zelMediaDescriptorMap::getStreamControl(zelStreamControlRequest& request, zelInt32 objectId) {
    request = zelStreamControlRequest(objectId);
    zelMediaDescriptor* descriptor = get(objectId);
    if (!descriptor) {
        // An image has no time window: once registered it is requested as active and playing.
        const bool image = m_imageTextures.count(objectId) > 0;
        request.setInScene(image);
        if (image) {
            request.setActive(true);
            request.setCommand(zelStreamControlRequest::play);
        }
        return;
    }
    // A sensor, control or buffer alone does not put the stream in the scene.
    if (!descriptor->hasNodes())
        return;
    request.setInScene(true);
    // Keeps the descriptor alive until fillRequest is done, even if an isActive event removes its
    // last node.
    ++m_walks;
    descriptor->refreshActivity(now());
    descriptor->fillRequest(request);
    --m_walks;
    sweep();
}

void zelMediaDescriptorMap::sensorStep(zelInt32 objectId, double t, zelScene& scene) {
    zelMediaDescriptor* descriptor = get(objectId);
    if (!descriptor || !descriptor->getMediaSensor())
        return;
    // An attached object is used as it is. Otherwise the scene is asked on each call until it
    // returns one, and then the duration goes out before the first sensor update.
    if (descriptor->getMediaObject()) {
        descriptor->updateSensor(t);
    } else if (scene.getSession() &&
               descriptor->attachMediaObject(scene.getMediaObject(objectId), t)) {
        descriptor->updateSensor(t);
    }
}

std::unique_ptr<zelStreamControlList> zelMediaDescriptorMap::update(zelInt64 milliseconds,
                                                                    zelScene& scene) {
    const double t = static_cast<double>(milliseconds) * 0.001;
    // Recorded before the walk, so a removal triggered by an event of this tick is judged by this
    // tick's time.
    m_ticked = true;
    m_lastTick = t;
    std::unique_ptr<zelStreamControlList> requests;
    ++m_walks;
    // A descriptor that an event creates during the walk is not in this copy and waits for the
    // next tick.
    std::vector<zelInt32> keys;
    for (const auto& [key, descriptor] : m_descriptors)
        keys.push_back(key);
    for (const zelInt32 key : keys) {
        if (m_closed)
            break;
        sensorStep(key, t, scene);
        zelMediaDescriptor* descriptor = get(key);
        if (!descriptor || !descriptor->hasNodes() || !descriptor->refreshActivity(t))
            continue;
        zelStreamControlRequest request(key);
        descriptor->fillRequest(request);
        if (!requests)
            requests = std::make_unique<zelStreamControlList>();
        requests->push_back(request);
    }
    --m_walks;
    sweep();
    return requests;
}

int zelMediaDescriptorMap::updateOne(zelInt64 milliseconds, zelInt32 objectId, zelScene& scene) {
    if (!get(objectId))
        return 0;
    ++m_walks;
    sensorStep(objectId, static_cast<double>(milliseconds) * 0.001, scene);
    int result = 0;
    zelMediaDescriptor* descriptor = get(objectId);
    if (descriptor && descriptor->hasNodes()) {
        zelStreamControlRequest request(objectId);
        // The time windows are not evaluated again: the request uses the activity flags of the
        // last refresh. A steadily active stream without marks gets play from its mediaStartTime.
        descriptor->fillRequest(request);
        // Without a session the request is dropped and the result stays 0, though the marks are
        // cleared by then.
        if (zelSceneSession* session = scene.getSession()) {
            auto list = std::make_unique<zelStreamControlList>();
            list->push_back(request);
            result = session->streamControlList(std::move(list));
        }
    }
    --m_walks;
    sweep();
    return result;
}
