#pragma once

#include "client2/are/zelAREBuffer.h"
#include "client2/are/zelAREFormat.h"
#include "client2/are/zelAREMix.h"
#include "client2/are/zelARESink.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelARESource.h"
#include "client2/engine/zelAudioRenderer.h"

#include <memory>

class zelScene;
class zelUserInterface;
class zelWidget;

// The audio rendering engine of a presentation: the root sink with its output driver, and the
// factory of the graph's nodes. The presentation creates, wires and destroys nodes on its render
// thread; each structural change holds the driver's lock so that it never overlaps a render pass.
class zelAudioRenderingEngine final : public zelAudioRenderer {
public:
    // The format the session opens the engine with, in its own field order.
    struct OpenFormat {
        zelUInt32 channels = 2;
        zelUInt32 rate = 48000;
        zelUInt32 bits = 16;
    };

    // Where the presentation's audio visits attach a new node.
    enum class VisitorMode : zelInt32 { none = 0, buffer = 2, audioSwitch = 3, sound = 6 };

    zelAudioRenderingEngine();
    ~zelAudioRenderingEngine();
    zelAudioRenderingEngine(const zelAudioRenderingEngine&) = delete;
    zelAudioRenderingEngine& operator=(const zelAudioRenderingEngine&) = delete;

    // Creates the root sink and starts its driver. 0 also when the output cannot start: the line
    // "audio output unavailable" goes to the log and the engine plays nothing; -4 when the root
    // sink cannot be allocated. A driver factory replaces the platform's driver (tests).
    int open(const OpenFormat& format, zelUInt32 latencyMs, zelWidget* widget,
             zelUserInterface* log, zelARESink::DriverFactory driverFactory = nullptr);
    // The same with the device opened only once the first node is made or voice opened, on the
    // driver's thread (see zelAREDriver::openDeviceWithFirstSound).
    int open(const OpenFormat& format, zelUInt32 latencyMs, zelWidget* widget,
             zelUserInterface* log, zelARESink::DriverFactory driverFactory,
             bool deviceWithFirstSound);
    bool isOpen() const { return m_opened; }
    // The driver's start result of the last open.
    int getOutputResult() const { return m_outputResult; }

    // New nodes opened at the engine's format and attached nowhere; null when memory runs out.
    // The source takes the scene's media object for the stream at once (see zelARESource).
    zelARESound* createSound() override;
    zelARESource* createSource(zelScene* scene, zelInt32 objectDescriptorId) override;
    bool adoptSource(zelAREStream* source, zelScene* scene) override;
    zelAREBuffer* createBuffer() override;
    zelARESwitch* createSwitch() override;
    // Closes the voices the stream owns, unlinks it from its parent and deletes it; 0.
    int destroyStream(zelAREStream* stream) override;

    // The sessions' open: the format in their field order at the driver's default latency; the
    // device opens with the first node made or voice opened.
    int open(zelInt32 channels, zelInt32 rate, zelInt32 bits, zelWidget* widget,
             zelUserInterface* ui) override;

    void pause() override;
    void resume() override;
    void expectPause(zelInt64 atMs) override;
    void expectPlay(zelInt64 atMs) override;
    void expectCut(zelInt64 atMs) override;
    // Raises the format check of the sources and asks the driver to resynchronise.
    void resynchronize(zelInt64 elapsedMs) override;
    void stopDriver() override;

    // The graph as the display visitor steers it (see zelAudioRenderer); operations meant for
    // one kind of node do nothing on another.
    zelAREStream* getRootStream() override { return m_root.get(); }
    int openVoices(zelUInt32* ids, const zelUInt32* flags, zelUInt32 count) override;
    zelInt64 timeToStreamOffset(zelInt64 timeMs) override;
    int addInput(zelAREStream* parent, zelAREStream* child) override;
    zelAREStream* findInput(zelAREStream* parent, zelInt32 objectDescriptorId) override;
    int routeVoices(zelAREStream* stream, const zelUInt32* inIds, const zelUInt32* outIds,
                    zelUInt32 count) override;
    zelUInt32 getVoices(zelAREStream* stream, const zelUInt32** inIds,
                        const zelUInt32** outIds) override;
    void setStartOffset(zelAREStream* stream, zelInt64 offset) override;
    void setStopOffset(zelAREStream* stream, zelInt64 offset) override;
    void setActive(zelAREStream* stream, bool active) override;
    void setOwnsVoices(zelAREStream* stream) override;
    void setLoop(zelAREStream* stream, bool loop) override;
    void setMuted(zelAREStream* source, bool muted) override;
    void updateSource(zelAREStream* source) override;
    void setPositional(zelAREStream* sound, bool positional) override;
    void setPosition(zelAREStream* sound, zelFloat32 x, zelFloat32 y, zelFloat32 z) override;
    void setIntensity(zelAREStream* sound, zelFloat32 intensity) override;
    int setLength(zelAREStream* buffer, zelFloat32 seconds) override;

    zelARESink* getRoot() const { return m_root.get(); }
    const zelAREFormat& getFormat() const { return m_format; }

    VisitorMode getVisitorMode() const { return m_visitorMode; }
    void setVisitorMode(VisitorMode mode) { m_visitorMode = mode; }
    zelARESound* getCurrentSound() const { return m_currentSound; }
    void setCurrentSound(zelARESound* sound) { m_currentSound = sound; }
    zelAREStream* getCurrentParent() const { return m_currentParent; }
    void setCurrentParent(zelAREStream* parent) { m_currentParent = parent; }

private:
    template <class Node> Node* created(Node* node);
    void soundWanted();

    bool m_opened = false;
    std::unique_ptr<zelARESink> m_root;
    VisitorMode m_visitorMode = VisitorMode::none;
    zelARESound* m_currentSound = nullptr;
    zelAREStream* m_currentParent = nullptr;
    zelAREFormat m_format{44100, 16, 2};
    zelUserInterface* m_log = nullptr;
    int m_outputResult = 0;
};

namespace zel::are {
// A closed engine with the default format and no root sink.
std::unique_ptr<zelAudioRenderingEngine> createRoot();
} // namespace zel::are
