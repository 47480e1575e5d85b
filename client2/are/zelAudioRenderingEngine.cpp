#include "client2/are/zelAudioRenderingEngine.h"

#include "client2/PRESENTATION/zelUserInterface.h"
#include "client2/are/zelAREBuffer.h"
#include "client2/are/zelAREDebugTrace.h"
#include "client2/are/zelAREDriver.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelARESource.h"
#include "runtime/zelResults.h"

#include <new>

zelAudioRenderingEngine::zelAudioRenderingEngine() = default;

zelAudioRenderingEngine::~zelAudioRenderingEngine() = default;

int zelAudioRenderingEngine::open(const OpenFormat& format, zelUInt32 latencyMs,
                                  zelWidget* widget, zelUserInterface* log,
                                  zelARESink::DriverFactory driverFactory) {
    m_log = log;
    m_format.channels = zelUInt16(format.channels);
    m_format.rate = format.rate;
    m_format.bits = zelUInt16(format.bits);
    std::unique_ptr<zelARESink> root(new (std::nothrow) zelARESink(log));
    if (!root)
        return zel::are::outOfMemory;
    m_root = std::move(root);
    m_outputResult = m_root->openOutput(&m_format, latencyMs, widget, driverFactory);
    if (m_outputResult != 0 && m_log != nullptr)
        m_log->log("audio output unavailable (error 0x%08X)\n", unsigned(m_outputResult));
    m_opened = true;
    return 0;
}

template <class Node> Node* zelAudioRenderingEngine::created(Node* node) {
    if (node != nullptr)
        node->open(&m_format);
    return node;
}

zelARESound* zelAudioRenderingEngine::createSound() {
    return created(new (std::nothrow) zelARESound(m_root.get(), m_log));
}

zelARESource* zelAudioRenderingEngine::createSource(zelScene* scene, zelInt32 objectDescriptorId) {
    zelARESource* source =
        created(new (std::nothrow) zelARESource(m_root.get(), m_log, scene, objectDescriptorId));
    if (source != nullptr)
        source->updateMediaObject();
    return source;
}

zelAREBuffer* zelAudioRenderingEngine::createBuffer() {
    return created(new (std::nothrow) zelAREBuffer(m_root.get(), m_log));
}

zelARESwitch* zelAudioRenderingEngine::createSwitch() {
    return created(new (std::nothrow) zelARESwitch(m_root.get(), m_log));
}

int zelAudioRenderingEngine::destroyStream(zelAREStream* stream) {
    if (stream == nullptr)
        return 0;
    // One hold of the lock for the whole change, so the pass never sees half of it.
    const zelAREGraphGuard guard(*stream);
    const zelUInt32* outputs = nullptr;
    stream->getVoices(nullptr, &outputs);
    if ((stream->getFlags() & zelAREStream::ownsVoices) != 0 && m_root &&
        stream->getVoiceCount() > 0 && outputs != nullptr)
        m_root->closeVoices(outputs, stream->getVoiceCount());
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

int zelAudioRenderingEngine::open(zelInt32 channels, zelInt32 rate, zelInt32 bits,
                                  zelWidget* widget, zelUserInterface* ui) {
    if (channels <= 0 || rate <= 0 || bits <= 0)
        return zel::result::failure;
    OpenFormat format;
    format.channels = zelUInt32(channels);
    format.rate = zelUInt32(rate);
    format.bits = zelUInt32(bits);
    return open(format, 0, widget, ui);
}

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

namespace zel::are {
std::unique_ptr<zelAudioRenderingEngine> createRoot() {
    return std::unique_ptr<zelAudioRenderingEngine>(new (std::nothrow) zelAudioRenderingEngine());
}
} // namespace zel::are
