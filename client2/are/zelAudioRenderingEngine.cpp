/*
 * Turns the presentation's audio calls into work on the root sink, its driver and single graph
 * nodes. The open overloads end in one that stores the log and format and builds the root; it has
 * to run first, because new nodes are constructed with that root and opened at that format.
 * Creating a node or opening a voice also tells the driver that sound is wanted, which matters
 * when the device was left closed at open. The remaining calls are forwarded to the root or to the
 * stream they are given, and a null root or stream is answered here instead of being dereferenced.
 */
#include "client2/are/zelAudioRenderingEngine.h"

#include "client2/are/zelAREBuffer.h"
#include "client2/are/zelAREDebugTrace.h"
#include "client2/are/zelAREDriver.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelARESource.h"
#include "client2/engine/zelUserInterface.h"
#include "runtime/zelResults.h"

#include <new>

namespace {
// Null for a null stream and for a node of another kind, so the setters built on it do nothing in
// both cases.
zelARESound* asSound(zelAREStream* stream) { return dynamic_cast<zelARESound*>(stream); }
} // namespace

zelAudioRenderingEngine::zelAudioRenderingEngine() = default;

zelAudioRenderingEngine::~zelAudioRenderingEngine() = default;

int zelAudioRenderingEngine::open(const OpenFormat& format, zelUInt32 latencyMs,
                                  zelWidget* widget, zelUserInterface* log,
                                  zelARESink::DriverFactory driverFactory) {
    return open(format, latencyMs, widget, log, driverFactory, false);
}

int zelAudioRenderingEngine::open(const OpenFormat& format, zelUInt32 latencyMs,
                                  zelWidget* widget, zelUserInterface* log,
                                  zelARESink::DriverFactory driverFactory,
                                  bool deviceWithFirstSound) {
    m_log = log;
    // The format is stored before the root exists because openOutput below reads it, and created
    // later opens the nodes with the same member.
    m_format.channels = zelUInt16(format.channels);
    m_format.rate = format.rate;
    m_format.bits = zelUInt16(format.bits);
    // Held in a local until the allocation is known to have worked, so a failure leaves an earlier
    // m_root in place.
    std::unique_ptr<zelARESink> root(new (std::nothrow) zelARESink(log));
    if (!root)
        return zel::are::outOfMemory;
    m_root = std::move(root);
    m_outputResult =
        m_root->openOutput(&m_format, latencyMs, widget, driverFactory, deviceWithFirstSound);
    if (m_outputResult != 0 && m_log != nullptr)
        m_log->log("audio output unavailable (error 0x%08X)\n", unsigned(m_outputResult));
    m_opened = true;
    return 0;
}

// Does nothing without a root or a driver, so callers need not check whether the output started.
void zelAudioRenderingEngine::soundWanted() {
    if (m_root && m_root->getDriver() != nullptr)
        m_root->getDriver()->soundWanted();
}

// Common tail of the create methods. The nothrow new hands over null when memory runs out, and
// that null passes straight through to the caller. Otherwise the driver is told first and the node
// is then opened at the engine's format. The caller gets a raw pointer, and destroyStream is the
// way to delete it.
template <class Node> Node* zelAudioRenderingEngine::created(Node* node) {
    if (node != nullptr) {
        soundWanted();
        node->open(&m_format);
    }
    return node;
}

zelARESound* zelAudioRenderingEngine::createSound() {
    return created(new (std::nothrow) zelARESound(m_root.get(), m_log));
}

zelARESource* zelAudioRenderingEngine::createSource(zelScene* scene, zelInt32 objectDescriptorId) {
    zelARESource* source =
        created(new (std::nothrow) zelARESource(m_root.get(), m_log, scene, objectDescriptorId));
    // The media object is looked up only after created has opened the source at the engine's
    // format.
    if (source != nullptr)
        source->updateMediaObject();
    return source;
}

// True also for null and for nodes that are not sources, since they have no scene to adopt; false
// comes only from the source itself.
bool zelAudioRenderingEngine::adoptSource(zelAREStream* stream, zelScene* scene) {
    auto* source = dynamic_cast<zelARESource*>(stream);
    return source == nullptr || source->adoptScene(scene);
}

zelAREBuffer* zelAudioRenderingEngine::createBuffer() {
    return created(new (std::nothrow) zelAREBuffer(m_root.get(), m_log));
}

zelARESwitch* zelAudioRenderingEngine::createSwitch() {
    return created(new (std::nothrow) zelARESwitch(m_root.get(), m_log));
}

// The order matters: the voice ids are read and closed while the stream still exists, then the
// parent drops its link, and only then is the stream deleted. Deleting first would leave the
// parent with a dangling input.
int zelAudioRenderingEngine::destroyStream(zelAREStream* stream) {
    if (stream == nullptr)
        return 0;
    // One hold of the lock for the whole change, so the pass never sees half of it.
    const zelAREGraphGuard guard(*stream);
    const zelUInt32* outputs = nullptr;
    stream->getVoices(nullptr, &outputs);
    // Only a stream marked through setOwnsVoices has its output voices closed. Without the mark
    // the ids may belong to another stream, which would lose its voices here.
    if ((stream->getFlags() & zelAREStream::ownsVoices) != 0 && m_root &&
        stream->getVoiceCount() > 0 && outputs != nullptr)
        m_root->closeVoices(outputs, stream->getVoiceCount());
    // A node that was never attached has no parent and is simply deleted.
    if (zelAREStream* parent = stream->getParent())
        parent->removeInput(stream);
    delete stream;
    return 0;
}

void zelAudioRenderingEngine::pause() {
    if (m_root)
        m_root->pause();
}

void zelAudioRenderingEngine::resume() {
    if (m_root)
        m_root->resume();
}

void zelAudioRenderingEngine::expectPause(zelInt64 atMs) {
    if (m_root)
        m_root->expectPause(atMs);
}

void zelAudioRenderingEngine::expectPlay(zelInt64 atMs) {
    if (m_root)
        m_root->expectPlay(atMs);
}

void zelAudioRenderingEngine::expectCut(zelInt64 atMs) {
    if (m_root)
        m_root->expectCut(atMs);
}

int zelAudioRenderingEngine::open(zelInt32 channels, zelInt32 rate, zelInt32 bits,
                                  zelWidget* widget, zelUserInterface* ui) {
    // Checked while the values are still signed: a rate of -1 would turn into 4294967295 in the
    // unsigned fields below.
    if (channels <= 0 || rate <= 0 || bits <= 0)
        return zel::result::failure;
    OpenFormat format;
    format.channels = zelUInt32(channels);
    format.rate = zelUInt32(rate);
    format.bits = zelUInt32(bits);
    // The device opens with the first node, on the driver's thread: a presentation without
    // sound keeps none, and the render thread that makes the node never waits for it.
    return open(format, 0, widget, ui, nullptr, true);
}

// The format check is raised even without a root or driver; only the request to the driver depends
// on them.
void zelAudioRenderingEngine::resynchronize(zelInt64) {
    // The driver finds the new position from the clock itself; the shift is not needed.
    zel::are::raiseFormatCheck();
    if (m_root && m_root->getDriver() != nullptr)
        m_root->getDriver()->requestResync(0, 0);
}

void zelAudioRenderingEngine::stopDriver() {
    if (m_root)
        m_root->stopDriver();
}

// Voices can be asked for before a node exists, so this path has to announce the sound itself.
int zelAudioRenderingEngine::openVoices(zelUInt32* ids, const zelUInt32* flags, zelUInt32 count) {
    soundWanted();
    return m_root ? m_root->openVoices(ids, flags, count) : zel::result::failure;
}

// 0 is also the answer without a root, so it does not prove that the stream is at its start.
zelInt64 zelAudioRenderingEngine::timeToStreamOffset(zelInt64 timeMs) {
    return m_root ? m_root->timeToStreamOffset(timeMs) : 0;
}

int zelAudioRenderingEngine::addInput(zelAREStream* parent, zelAREStream* child) {
    if (parent == nullptr || child == nullptr)
        return zel::result::failure;
    return parent->addInput(child);
}

zelAREStream* zelAudioRenderingEngine::findInput(zelAREStream* parent,
                                                 zelInt32 objectDescriptorId) {
    return parent != nullptr ? parent->findInput(objectDescriptorId) : nullptr;
}

int zelAudioRenderingEngine::routeVoices(zelAREStream* stream, const zelUInt32* inIds,
                                         const zelUInt32* outIds, zelUInt32 count) {
    return stream != nullptr ? stream->routeVoices(inIds, outIds, count) : zel::result::failure;
}

// For a null stream the two id pointers are left untouched, so look at the returned count before
// using them.
zelUInt32 zelAudioRenderingEngine::getVoices(zelAREStream* stream, const zelUInt32** inIds,
                                             const zelUInt32** outIds) {
    if (stream == nullptr)
        return 0;
    stream->getVoices(inIds, outIds);
    return stream->getVoiceCount();
}

void zelAudioRenderingEngine::setStartOffset(zelAREStream* stream, zelInt64 offset) {
    if (stream != nullptr)
        stream->setStartOffset(offset);
}

void zelAudioRenderingEngine::setStopOffset(zelAREStream* stream, zelInt64 offset) {
    if (stream != nullptr)
        stream->setStopOffset(offset);
}

void zelAudioRenderingEngine::setActive(zelAREStream* stream, bool active) {
    if (stream != nullptr)
        stream->setActive(active);
}

// Adds the bit to the flags already set; destroyStream reads it to decide whether to close the
// voices.
void zelAudioRenderingEngine::setOwnsVoices(zelAREStream* stream) {
    if (stream != nullptr)
        stream->setFlags(stream->getFlags() | zelAREStream::ownsVoices);
}

// Sources and buffers have no common setLoop here, so each kind is tried in turn; other nodes
// ignore the call.
void zelAudioRenderingEngine::setLoop(zelAREStream* stream, bool loop) {
    if (auto* source = dynamic_cast<zelARESource*>(stream))
        source->setLoop(loop);
    else if (auto* buffer = dynamic_cast<zelAREBuffer*>(stream))
        buffer->setLoop(loop);
}

void zelAudioRenderingEngine::setMuted(zelAREStream* stream, bool muted) {
    if (auto* source = dynamic_cast<zelARESource*>(stream))
        source->setMuted(muted);
}

void zelAudioRenderingEngine::updateSource(zelAREStream* stream) {
    if (auto* source = dynamic_cast<zelARESource*>(stream))
        source->updateMediaObject();
}

void zelAudioRenderingEngine::setPositional(zelAREStream* stream, bool positional) {
    if (zelARESound* sound = asSound(stream))
        sound->setPositional(positional);
}

void zelAudioRenderingEngine::setPosition(zelAREStream* stream, zelFloat32 x, zelFloat32 y,
                                          zelFloat32 z) {
    if (zelARESound* sound = asSound(stream))
        sound->setPosition(x, y, z);
}

void zelAudioRenderingEngine::setIntensity(zelAREStream* stream, zelFloat32 intensity) {
    if (zelARESound* sound = asSound(stream))
        sound->setIntensity(intensity);
}

// Unlike the setters that ignore a wrong kind of node, this one reports failure for it, and for
// null.
int zelAudioRenderingEngine::setLength(zelAREStream* stream, zelFloat32 seconds) {
    auto* buffer = dynamic_cast<zelAREBuffer*>(stream);
    return buffer != nullptr ? buffer->setLength(seconds) : zel::result::failure;
}

namespace zel::are {
// Null when the allocation fails; otherwise open must follow before the engine has a root for its
// nodes.
std::unique_ptr<zelAudioRenderingEngine> createRoot() {
    return std::unique_ptr<zelAudioRenderingEngine>(new (std::nothrow) zelAudioRenderingEngine());
}
} // namespace zel::are
