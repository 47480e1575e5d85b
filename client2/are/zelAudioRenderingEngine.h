#pragma once

#include "client2/PRESENTATION/zelAudioRenderer.h"
#include "client2/are/zelAREFormat.h"
#include "client2/are/zelARESink.h"

#include <memory>

class zelAREBuffer;
class zelARESound;
class zelARESource;
class zelARESwitch;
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
    bool isOpen() const { return m_opened; }
    // The driver's start result of the last open.
    int getOutputResult() const { return m_outputResult; }

    // New nodes opened at the engine's format and attached nowhere; null when memory runs out.
    zelARESound* createSound();
    // Takes the scene's media object for the stream at once (see zelARESource).
    zelARESource* createSource(zelScene* scene, zelInt32 objectDescriptorId);
    zelAREBuffer* createBuffer();
    zelARESwitch* createSwitch();
    // Closes the voices the stream owns, unlinks it from its parent and deletes it; 0.
    int destroyStream(zelAREStream* stream) override;

    // The sessions' open: the format in their field order at the driver's default latency.
    int open(zelInt32 channels, zelInt32 rate, zelInt32 bits, zelWidget* widget,
             zelUserInterface* ui) override;

    void pause() override;
    void resume() override;
    // Raises the format check of the sources and asks the driver to resynchronise.
    void resynchronize(zelInt64 elapsedMs) override;
    void stopDriver() override;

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
