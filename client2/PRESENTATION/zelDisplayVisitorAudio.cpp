// The display visitor's audio: Sound, Sound2D, AudioSource, AudioClip, AudioBuffer and
// AudioSwitch each get one stream of the audio rendering engine on their first visit, kept in the
// render maps until the node is destroyed; every frame the visits set positions, intensities,
// start and stop positions and activity from the nodes' fields. The engine's output driver pulls
// the graph on its own thread. AudioMix, AudioFX and AudioDelay are not visited, so nothing below
// them plays.

#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/engine/zelAudioRenderer.h"
#include "client2/scene/nodes/zelNodes.h"
#include "runtime/zelClock.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace {

// Every voice the visitor opens, and the flag that gives a voice its own positioned output.
constexpr zelUInt32 kVoiceFlags = 0x10000031u;
constexpr zelUInt32 kPositionedVoice = 0x40000000u;
constexpr zelInt64 kNever = std::numeric_limits<zelInt64>::max();
// Node times further out than this (about 34 years) never come.
constexpr double kLatestMs = 1099511627776.0;

bool isOrigin(const float* v) {
    return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f;
}

// The object descriptor id of the first URL of an AudioClip or AudioSource; -1 for none.
zelInt32 objectIdOf(const zelNode* node) {
    if (const auto* clip = dynamic_cast<const zelAudioClip*>(node)) {
        return clip->url.getFirstObjectId();
    }
    if (const auto* source = dynamic_cast<const zelAudioSource*>(node)) {
        return source->url.getFirstObjectId();
    }
    return -1;
}

} // namespace

zelInt64 zelDisplayVisitor::audioClockMs() const {
    if (m_audioClock) {
        return m_audioClock();
    }
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

zelInt64 zelDisplayVisitor::streamOffset(double seconds) const {
    // Milliseconds rounded, not whole seconds: a clip that starts at 2.7 s starts at 2700 ms.
    const double ms = seconds * 1000.0;
    if (!(ms > -kLatestMs && ms < kLatestMs)) {
        return kNever;
    }
    return m_audio->timeToStreamOffset(static_cast<zelInt64>(std::llround(ms)));
}

zelAudioStreamRecord* zelDisplayVisitor::audioRecord(const zelNode* node) const {
    return m_renderMaps->audioStreams.get(node);
}

zelAudioStreamRecord* zelDisplayVisitor::storeStream(const zelNode* node, zelAREStream* stream) {
    auto record = std::unique_ptr<zelAudioStreamRecord>(new (std::nothrow) zelAudioStreamRecord());
    if (!record) {
        m_audio->destroyStream(stream);
        return nullptr;
    }
    record->stream = stream;
    zelAudioStreamRecord* stored = record.get();
    m_renderMaps->audioStreams.put(node, std::move(record));
    return stored;
}

bool zelDisplayVisitor::openOwnVoice(zelAREStream* sound, zelAREStream* stream) {
    zelUInt32 voice = 0;
    const zelUInt32 flags = kVoiceFlags | (m_audioContext.positional ? kPositionedVoice : 0u);
    if (m_audio->openVoices(&voice, &flags, 1) != 0) {
        return false;
    }
    // The voice runs from the stream through the sound into the root sink, which mixes it out.
    m_audio->routeVoices(m_audio->getRootStream(), &voice, nullptr, 1);
    m_audio->routeVoices(sound, &voice, &voice, 1);
    m_audio->routeVoices(stream, nullptr, &voice, 1);
    m_audio->setOwnsVoices(stream);
    m_audio->addInput(sound, stream);
    return true;
}

bool zelDisplayVisitor::audioReady() const {
    return m_audio != nullptr && m_renderMaps != nullptr && m_audio->getRootStream() != nullptr;
}

void zelDisplayVisitor::visitSound(zelNode* node, zelNode* source, const float* location,
                                   float intensity) {
    zelAudioStreamRecord* record = audioRecord(node);
    if (record == nullptr) {
        // Whether the sound is positioned is decided once: its voices are opened that way.
        const bool positional = location != nullptr && !isOrigin(location);
        // A sound of a released node that played the same media (the scene was replaced with
        // this sound in it) carries on as this one's: the sound goes on without a break.
        zelAREStream* sound = takeOverSound(source, positional);
        if (sound == nullptr) {
            sound = m_audio->createSound();
            if (sound == nullptr) {
                return;
            }
            if (positional) {
                m_audio->setPositional(sound, true);
            }
            m_audio->addInput(m_audio->getRootStream(), sound);
        }
        record = storeStream(node, sound);
        if (record == nullptr) {
            return;
        }
        record->positional = positional;
    }
    if (location != nullptr && !isOrigin(location)) {
        m_audio->setPosition(record->stream, location[0], location[1], location[2]);
    }
    // Full intensity is the voices' own level; only an attenuation is passed on.
    if (intensity >= 0.0f && intensity < 1.0f) {
        m_audio->setIntensity(record->stream, intensity);
    }
    const AudioContext saved = m_audioContext;
    m_audioContext =
        AudioContext{AudioKind::sound, record->stream, record->stream, record->positional};
    acceptNode(source);
    m_audioContext = saved;
}

int zelDisplayVisitor::visit(zelSound* node) {
    if (node == nullptr || !audioReady()) {
        return 0;
    }
    visitSound(node, node->source.getNode(), node->location.getValue(), node->intensity.getValue());
    return 0;
}

int zelDisplayVisitor::visit(zelSound2D* node) {
    if (node == nullptr || !audioReady()) {
        return 0;
    }
    visitSound(node, node->source.getNode(), nullptr, node->intensity.getValue());
    return 0;
}

zelAREStream* zelDisplayVisitor::takeOverSound(const zelNode* source, bool positional) {
    zelInt32 objectId = -1;
    if (const auto* audioSource = dynamic_cast<const zelAudioSource*>(source)) {
        objectId = audioSource->url.getFirstObjectId();
    } else if (const auto* clip = dynamic_cast<const zelAudioClip*>(source)) {
        objectId = clip->url.getFirstObjectId();
    }
    if (objectId == -1) {
        return nullptr;
    }
    for (const zelAudioStreamRecord& parked : m_renderMaps->parkedAudio) {
        zelAREStream* input = m_audio->findInput(parked.stream, objectId);
        if (parked.positional == positional && input != nullptr &&
            m_renderMaps->isParked(input) && m_audio->adoptSource(input, source->getScene())) {
            zelAREStream* sound = parked.stream;
            m_renderMaps->unpark(sound);
            return sound;
        }
    }
    return nullptr;
}

zelAREStream* zelDisplayVisitor::sourceStream(zelNode* node, zelInt32 objectId) {
    if (zelAudioStreamRecord* record = audioRecord(node)) {
        return record->stream;
    }
    if (objectId == -1) {
        return nullptr;
    }
    // The source of a released node, below the sound this one plays in: it carries on.
    zelAREStream* const parent =
        m_audioContext.kind == AudioKind::buffer ? m_audioContext.current : m_audioContext.parent;
    if (parent != nullptr && m_audioContext.kind != AudioKind::none) {
        zelAREStream* existing = m_audio->findInput(parent, objectId);
        if (existing != nullptr && m_renderMaps->isParked(existing) &&
            m_audio->adoptSource(existing, node->getScene()) && m_renderMaps->unpark(existing)) {
            return storeStream(node, existing) != nullptr ? existing : nullptr;
        }
    }
    zelAREStream* source = m_audio->createSource(node->getScene(), objectId);
    if (source == nullptr) {
        return nullptr;
    }
    switch (m_audioContext.kind) {
    case AudioKind::buffer: {
        // The buffer records what its children render into its record voices.
        const zelUInt32* recordVoices = nullptr;
        const zelUInt32 count = m_audio->getVoices(m_audioContext.current, &recordVoices, nullptr);
        if (count > 0 && recordVoices != nullptr) {
            m_audio->routeVoices(source, nullptr, recordVoices, count);
        }
        m_audio->addInput(m_audioContext.current, source);
        break;
    }
    case AudioKind::sound:
    case AudioKind::audioSwitch:
        // Below a switch the source still plays into the sound; the switch mutes it.
        if (m_audioContext.parent != nullptr) {
            openOwnVoice(m_audioContext.parent, source);
        }
        break;
    case AudioKind::none:
        break;
    }
    if (storeStream(node, source) == nullptr) {
        return nullptr;
    }
    return source;
}

int zelDisplayVisitor::visit(zelAudioClip* node) {
    if (node == nullptr || !audioReady()) {
        return 0;
    }
    zelAREStream* source = sourceStream(node, node->url.getFirstObjectId());
    if (source == nullptr) {
        return 0;
    }
    m_audio->updateSource(source);
    const double start = node->startTime.getValue();
    const double stop = node->stopTime.getValue();
    m_audio->setStartOffset(source, start >= 0 ? streamOffset(start) : kNever);
    m_audio->setStopOffset(source, stop > 0 && start < stop ? streamOffset(stop) : kNever);
    m_audio->setLoop(source, node->loop.getValue());
    return 0;
}

int zelDisplayVisitor::visit(zelAudioSource* node) {
    if (node == nullptr || !audioReady()) {
        return 0;
    }
    zelAREStream* source = sourceStream(node, node->url.getFirstObjectId());
    if (source == nullptr) {
        return 0;
    }
    m_audio->updateSource(source);
    const double start = node->startTime.getValue();
    const double stop = node->stopTime.getValue();
    m_audio->setStartOffset(source, start == 0 ? 0 : start > 0 ? streamOffset(start) : kNever);
    m_audio->setStopOffset(source, stop > 0 && start < stop ? streamOffset(stop) : kNever);
    return 0;
}

int zelDisplayVisitor::visit(zelAudioBuffer* node) {
    if (node == nullptr || !audioReady()) {
        return 0;
    }
    m_followsClock = true;
    const float length = node->length.getValue();
    zelAudioStreamRecord* record = audioRecord(node);
    if (record == nullptr) {
        if (length == 0.0f) {
            return 0;
        }
        zelAREStream* buffer = m_audio->createBuffer();
        if (buffer == nullptr) {
            return 0;
        }
        m_audio->setLength(buffer, length);
        if (m_audioContext.kind == AudioKind::sound) {
            openOwnVoice(m_audioContext.parent, buffer);
        }
        record = storeStream(node, buffer);
        if (record == nullptr) {
            return 0;
        }
    } else if (node->length.isChanged() && length > 0.0f) {
        m_audio->setLength(record->stream, length);
    }
    zelAREStream* buffer = record->stream;

    const float pitch = node->pitch.getValue();
    const double duration = std::fabs(pitch) < 0.00001f ? 0.0 : length / pitch;
    const double now = static_cast<double>(audioClockMs()) * 0.001;
    const double start = node->startTime.getValue();
    const double stop = node->stopTime.getValue();
    const bool beforeStop = stop <= start || now < stop;
    const bool active = node->loop.getValue() ? now > start && beforeStop
                                              : now > start && now < start + duration && beforeStop;
    m_audio->setActive(buffer, active);
    if (active != node->isActive.getValue()) {
        node->isActive.setTimeStamp(now);
        node->isActive.setValue(active);
    }

    m_audio->setStartOffset(buffer, start > 0 ? streamOffset(start) : 0);
    m_audio->setStopOffset(buffer, stop >= 0 && start < stop ? streamOffset(stop) : kNever);
    m_audio->setLoop(buffer, node->loop.getValue());

    const AudioContext saved = m_audioContext;
    m_audioContext.kind = AudioKind::buffer;
    m_audioContext.current = buffer;
    visitChildren(node);
    m_audioContext = saved;
    node->setAllChanged(false);
    return 0;
}

int zelDisplayVisitor::visit(zelAudioSwitch* node) {
    if (node == nullptr || !audioReady()) {
        return 0;
    }
    zelAudioStreamRecord* record = audioRecord(node);
    if (record == nullptr) {
        zelAREStream* choice = m_audio->createSwitch();
        if (choice == nullptr) {
            return 0;
        }
        m_audio->addInput(m_audio->getRootStream(), choice);
        record = storeStream(node, choice);
        if (record == nullptr) {
            return 0;
        }
    }
    const AudioContext saved = m_audioContext;
    m_audioContext.kind = AudioKind::audioSwitch;
    m_audioContext.current = record->stream;
    zelMFNode* children = node->getChildren();
    const zelInt32 count = children != nullptr ? children->getCount() : 0;
    const zelInt32 choices = node->whichChoice.getCount();
    for (zelInt32 i = 0; i < count; ++i) {
        zelNode* child = children->getNode(i);
        if (child == nullptr) {
            continue;
        }
        child->accept(*this);
        // Looked up after the child's visit, so that a source made in this frame is already
        // muted or not, rather than playing for a frame whatever the choice.
        zelAREStream* input = m_audioContext.parent != nullptr
                                  ? m_audio->findInput(m_audioContext.parent, objectIdOf(child))
                                  : nullptr;
        if (input != nullptr) {
            const bool chosen = i < choices && node->whichChoice.getValue(i) == 1;
            m_audio->setMuted(input, !chosen);
        }
    }
    m_audioContext = saved;
    return 0;
}
