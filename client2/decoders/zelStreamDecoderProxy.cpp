/*
 * Forwards stream-decoder calls to one owned target; the config variant puts off creating that
 * target until decode is called. Stage, configuration and stamp may arrive before the target
 * exists, so they wait in members and decode replays them in a fixed order: stage, init, stamp,
 * configuration. m_bound, set only when the target accepts the configuration, switches decode from
 * binding to plain forwarding. Other calls, such as setOptionA, are not recorded and have an
 * effect only once a target is attached.
 */
#include "client2/decoders/zelStreamDecoderProxy.h"

#include "client2/decoders/zelDecoderFactory.h"

bool zelStreamDecoderProxy::attach(std::unique_ptr<zelStreamDecoder> target) {
    // Nothing here replaces or clears a target once set, so a pointer from target() stays valid as
    // long as the proxy does.
    if (m_target || !target)
        return false;
    m_target = std::move(target);
    return true;
}

int zelStreamDecoderProxy::init(zelUInt8 layerCount) {
    return m_target ? m_target->init(layerCount) : 1;
}

// The target stays attached after its release, so later calls still reach it.
int zelStreamDecoderProxy::release() { return m_target ? m_target->release() : 1; }

int zelStreamDecoderProxy::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                            const zelUInt32* sizes) {
    return m_target ? m_target->setDecoderConfig(layerCount, infos, sizes) : 1;
}

int zelStreamDecoderProxy::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                                  const zelUInt32* sizes, zelUInt8* output, zelUInt32* outputSize,
                                  const zelUInt32* layerValues) {
    return m_target ? m_target->decode(layerCount, units, sizes, output, outputSize, layerValues)
                    : 1;
}

void zelStreamDecoderProxy::setOptionA(bool value) {
    if (m_target)
        m_target->setOptionA(value);
}

void zelStreamDecoderProxy::setOptionB(bool value) {
    if (m_target)
        m_target->setOptionB(value);
}

int zelStreamDecoderProxy::setOutputSize(zelUInt32 bytes) {
    return m_target ? m_target->setOutputSize(bytes) : 1;
}

zelUInt32 zelStreamDecoderProxy::getOutputSize() { return m_target ? m_target->getOutputSize() : 0; }

void zelStreamDecoderProxy::outputOff() {
    if (m_target)
        m_target->outputOff();
}

void zelStreamDecoderProxy::outputOn() {
    if (m_target)
        m_target->outputOn();
}

void zelStreamDecoderProxy::setObjectType(zelUInt32 objectTypeIndication) {
    if (m_target)
        m_target->setObjectType(objectTypeIndication);
}

const char* zelStreamDecoderProxy::getName() { return m_target ? m_target->getName() : nullptr; }

void zelStreamDecoderProxy::setDecodeMode(int mode) {
    if (m_target)
        m_target->setDecodeMode(mode);
}

void zelStreamDecoderProxy::setStamp(zelUInt32 low, zelUInt32 high) {
    if (m_target)
        m_target->setStamp(low, high);
}

void zelStreamDecoderProxy::handleEvent(int code) {
    if (m_target)
        m_target->handleEvent(code);
}

int zelStreamDecoderProxy::peekAccessUnitType(const zelUInt8* data, zelUInt32 size) {
    return m_target ? m_target->peekAccessUnitType(data, size) : 0;
}

int zelStreamDecoderProxy::drain(zelUInt8* output, zelUInt32* outputSize) {
    return m_target ? m_target->drain(output, outputSize) : 0;
}

zelStreamDecoderConfigProxy::zelStreamDecoderConfigProxy(
    const zelDecoderConfigDescriptor& descriptor, const zel::decoder::factory* registry)
    : m_descriptor(descriptor), m_registry(registry) {}

// The pointer is kept even when a target takes it at once; decode hands it to a target made later.
void zelStreamDecoderConfigProxy::setDecodeStage(zelDecodeStage* stage) {
    m_stage = stage;
    if (target())
        target()->setDecodeStage(stage);
}

int zelStreamDecoderConfigProxy::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                                  const zelUInt32* sizes) {
    m_layerCount = layerCount;
    // Both vectors are refilled from scratch, so no layer of an earlier configuration survives.
    // With two layers, infos {p, null} and sizes {5, 0}, layer 0 keeps five bytes marked present
    // and layer 1 stays absent.
    m_infos.assign(layerCount, {});
    m_infoPresent.assign(layerCount, false);
    for (zelUInt8 i = 0; i < layerCount; ++i) {
        if (infos && infos[i]) {
            m_infoPresent[i] = true;
            m_infos[i].assign(infos[i], infos[i] + (sizes ? sizes[i] : 0));
        }
    }
    m_bound = false;
    return 0;
}

// On the binding call neither output nor outputSize is written, so a 0 from it says nothing about
// decoded data.
int zelStreamDecoderConfigProxy::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                                        const zelUInt32* sizes, zelUInt8* output,
                                        zelUInt32* outputSize, const zelUInt32* layerValues) {
    if (m_bound)
        return zelStreamDecoderProxy::decode(layerCount, units, sizes, output, outputSize,
                                             layerValues);
    // The binding call: the unit at hand is not decoded.
    const zel::decoder::factory* registry =
        m_registry ? m_registry : zel::decoder::factory::instance();
    if (!target()) {
        // A null decoder from the registry makes attach fail and leaves no target, so the next
        // decode call tries the creation again.
        if (!registry || !attach(registry->createDecoder(m_descriptor)))
            return 1;
        if (m_stage)
            target()->setDecodeStage(m_stage);
    } else {
        // A configuration the decoder refused before: no second decoder is made.
        return 1;
    }
    target()->init(m_layerCount);
    // One half differing from noStamp is enough to count as a stamp; only the pair with both
    // halves at noStamp means none was recorded.
    if (m_stampLow != noStamp || m_stampHigh != noStamp) {
        target()->setStamp(m_stampLow, m_stampHigh);
        m_stampLow = m_stampHigh = noStamp;
    }
    // These pointers lead into m_infos and the arrays end with this call; an absent layer is
    // passed as null with size 0.
    std::vector<const zelUInt8*> infos(m_layerCount, nullptr);
    std::vector<zelUInt32> counts(m_layerCount, 0);
    for (zelUInt8 i = 0; i < m_layerCount; ++i) {
        if (m_infoPresent[i]) {
            infos[i] = m_infos[i].data();
            counts[i] = static_cast<zelUInt32>(m_infos[i].size());
        }
    }
    const int result = target()->setDecoderConfig(m_layerCount, infos.data(), counts.data());
    // The target remains attached while m_bound stays false, which sends the next decode call to
    // the refusal branch above.
    if (result != 0)
        return result;
    m_bound = true;
    return 0;
}

// The answer can change from false to true once decode has made the target.
bool zelStreamDecoderConfigProxy::wantsPictureHeader() {
    return target() ? target()->wantsPictureHeader() : false;
}

void zelStreamDecoderConfigProxy::setStamp(zelUInt32 low, zelUInt32 high) {
    if (target()) {
        target()->setStamp(low, high);
        return;
    }
    // Only the latest pair is kept: a second stamp before binding overwrites the first.
    m_stampLow = low;
    m_stampHigh = high;
}
