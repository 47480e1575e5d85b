/*
 * Decodes BIFS units into command frames and holds the state that parsing shares: ID widths,
 * quantization stack, nesting depth and the first error of a unit. setObjectType comes before
 * setDecoderConfig, because the version decides which configuration bits exist, and units are
 * ignored until a configuration has been read. decode passes each unit to decodeUnit and posts the
 * resulting frame to the session; animation units have their header read and give no frame.
 * Process-wide counters classify what the scenes contain.
 */
#include "client2/decoders/bifs/zelBifsDecoder.h"

#include "client2/decoders/bifs/zelCommands.h"
#include "client2/decoders/bifs/zelNodeCodes.h"
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelTraceRegistry.h"

#include <atomic>

namespace {

// Process-wide counts of what the decoded scenes hold.
std::atomic<int> g_shapes{0};
std::atomic<int> g_movieTextures{0};
std::atomic<int> g_audio{0};
std::atomic<int> g_mediaControls{0};
std::atomic<int> g_sensors{0};

} // namespace

void countSceneContent(zelInt32 nodeType) {
    using namespace zel::nodeType;
    switch (nodeType) {
    case Shape:
        ++g_shapes;
        break;
    case MovieTexture:
        ++g_movieTextures;
        break;
    case AudioClip:
    case AudioSource:
        ++g_audio;
        break;
    case MediaSensor:
    case MediaControl:
        ++g_mediaControls;
        ++g_sensors;
        break;
    case TimeSensor:
    case TouchSensor:
        ++g_sensors;
        break;
    default:
        break;
    }
}

// Any sensor or media control, or shapes and movie textures that differ in number, gives 4.
// Otherwise 1 is movie textures with audio, 2 movie textures alone, 3 audio alone and 4 neither: 2
// shapes with 2 movie textures and no audio give 2.
int getSceneContentType() {
    if (g_mediaControls != 0 || g_sensors != 0 || g_movieTextures != g_shapes)
        return 4;
    if (g_movieTextures != 0)
        return g_audio != 0 ? 1 : 2;
    return g_audio != 0 ? 3 : 4;
}

zelBifsDecoder::zelBifsDecoder() {
    // The reads of this decoder trace under its own name.
    setTraceMask(getTraceRegistry()->getMask("zelBifsDecoder"));
}

zelBifsDecoder::~zelBifsDecoder() {
    g_shapes = 0;
    g_movieTextures = 0;
    g_audio = 0;
    g_mediaControls = 0;
    g_sensors = 0;
}

void zelBifsDecoder::setObjectType(zelUInt32 objectTypeIndication) {
    m_version = static_cast<int>(objectTypeIndication);
}

// Each info is parsed as a whole configuration, so a later one overwrites fields of an earlier
// one. The result is 0 whatever was read.
int zelBifsDecoder::setDecoderConfig(zelUInt8 count, const zelUInt8* const* infos,
                                     const zelUInt32* sizes) {
    for (zelUInt8 i = 0; infos && sizes && i < count; ++i)
        readConfig(infos[i], sizes[i]);
    return 0;
}

// Clears the error and depths of the previous unit, so that one failed unit does not mark the next
// as failed.
void zelBifsDecoder::beginUnit(const zelUInt8* data, zelUInt32 size) {
    setBuffer(data, size);
    m_failed = false;
    m_error.clear();
    m_depth = 0;
    m_bufferDepth = 0;
}

void zelBifsDecoder::readConfig(const zelUInt8* data, zelUInt32 size) {
    beginUnit(data, size);
    if (m_version == 2) {
        m_use3DMeshCoding = getBits(1, "use3DMeshCoding") != 0;
        m_usePredictiveMFField = getBits(1, "usePredictiveMFField") != 0;
    }
    m_nodeIdBits = static_cast<zelUInt8>(getBits(5, "nodeIDbits"));
    m_routeIdBits = static_cast<zelUInt8>(getBits(5, "routeIDbits"));
    if (m_version == 2)
        m_protoIdBits = static_cast<zelUInt8>(getBits(5, "protoIDbits"));
    m_isCommandStream = getBits(1, "isCommandStream") != 0;
    m_configured = true;
    if (m_isCommandStream) {
        m_pixelMetric = getBits(1, "pixelMetric") != 0;
        m_hasSize = getBits(1, "hasSize") != 0;
        if (m_hasSize) {
            m_pixelWidth = static_cast<zelUInt16>(getBits(16, "pixelWidth"));
            m_pixelHeight = static_cast<zelUInt16>(getBits(16, "pixelHeight"));
        } else {
            m_pixelWidth = 640;
            m_pixelHeight = 480;
        }
    } else {
        // Animation streams announce their fields; their values change nothing.
        m_randomAccess = getBits(1, "randomAccess") != 0;
        m_animFrame = std::make_unique<zelAnimFrame>();
        // IDs are looked up in the current scene; without one the first ID counts as unknown and
        // ends the mask.
        m_animFrame->readMask(*this, m_scene.get(), m_nodeIdBits);
    }
    setBuffer(nullptr, 0);
}

zelRef<zelCommandFrame> zelBifsDecoder::decodeUnit(const zelUInt8* data, zelUInt32 size) {
    if (!m_configured)
        return nullptr;
    if (!m_isCommandStream) {
        if (m_animFrame) {
            beginUnit(data, size);
            m_animFrame->readFrameHeader(*this);
            m_lastUnitComplete = !overrun();
            setBuffer(nullptr, 0);
        }
        return nullptr;
    }
    zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
    frame->setTime(m_timeStamp);
    beginUnit(data, size);
    {
        // Parsing registers nodes in the live scene and looks nodes up in it.
        const zelMutexGuard lock(getSceneGraphLock());
        zel::bifs::parseCommandFrame(*this, *frame);
    }
    // fail keeps the first reason, so a more exact error from the parser is not replaced.
    if (overrun())
        fail("the unit ends inside a command");
    m_lastUnitComplete = !m_failed;
    setBuffer(nullptr, 0);
    // The frame is returned after a failure too; m_lastUnitComplete tells the difference.
    return frame;
}

int zelBifsDecoder::decode(zelUInt8 count, const zelUInt8* const* units, const zelUInt32* sizes,
                           zelUInt8*, zelUInt32*, const zelUInt32*) {
    for (zelUInt8 i = 0; units && sizes && i < count; ++i) {
        const zelRef<zelCommandFrame> frame = decodeUnit(units[i], sizes[i]);
        if (frame && m_session)
            m_session->postBIFSCommand(frame.get());
    }
    return 0;
}

zelScene* zelBifsDecoder::createScene() {
    m_scene = zelMakeRef<zelScene>();
    // Uses the geometry known now; readConfig does not pass later values on to an existing scene.
    m_scene->setPixelGeometry(m_pixelMetric, m_pixelWidth, m_pixelHeight);
    m_scene->setLimits(m_sceneLimits);
    return m_scene.get();
}

void zelBifsDecoder::setSceneLimits(const zelSceneLimits& limits) {
    m_sceneLimits = limits;
    if (m_scene)
        m_scene->setLimits(limits);
}

// Turns a limit the scene has exceeded into a failure of the unit; with no scene there is nothing
// to check and the result is true.
bool zelBifsDecoder::checkSceneLimits() {
    if (!m_scene || m_scene->isWithinLimits())
        return true;
    fail(m_scene->getError().c_str());
    return false;
}

zelInt32 zelBifsDecoder::readNodeType(zelUInt8 ndt) {
    for (int version = 1; version <= zel::bifs::nodeCodeVersions; ++version) {
        const zel::bifs::zelNodeCodeList* list = zel::bifs::nodeCodeList(version, ndt);
        // A version that adds no type to the node data type still codes its
        // reserved codes: the escape, and in version 2 the PROTO code as well.
        const zelUInt32 bits = list ? list->bits : (version == 2 ? 1 : 0);
        const zelUInt32 code = getBits(bits, "node code");
        // Code 0 is the escape to the next version's list; if every version gives 0, the result is
        // -1.
        if (code == 0)
            continue;
        // Without a list a nonzero code is version 2's PROTO code, which names no node type here.
        return list ? zel::bifs::nodeTypeForCode(version, ndt, code) : -1;
    }
    return -1;
}

zelNode* zelBifsDecoder::readNodeCode(zelUInt8 ndt) {
    const zelInt32 type = readNodeType(ndt);
    return type >= 0 ? createNode(type) : nullptr;
}

// m_currentQuant is a copy of the top entry's values, valid while m_hasCurrentQuant is set; push,
// pop and refresh must keep the two in step.
void zelBifsDecoder::pushQuantizationValues(const zelQuantizationValues& values,
                                            const zelNode* node) {
    m_quantStack.push_back(QuantEntry{node, values});
    m_currentQuant = values;
    m_hasCurrentQuant = true;
}

void zelBifsDecoder::pushQuantizationParameter(zelNode* node) {
    if (node)
        pushQuantizationValues(zelQuantizationValues::fromNode(*node), node);
}

// Returns the node recorded in the removed entry, or null when the stack is empty, and makes the
// entry below current again.
const zelNode* zelBifsDecoder::popQuantizationParameter() {
    if (m_quantStack.empty()) {
        m_hasCurrentQuant = false;
        return nullptr;
    }
    const zelNode* node = m_quantStack.back().node;
    m_quantStack.pop_back();
    m_hasCurrentQuant = !m_quantStack.empty();
    if (m_hasCurrentQuant)
        m_currentQuant = m_quantStack.back().values;
    return node;
}

// Entries hold copies, so a change to the node has to be carried over. The search runs from the
// newest entry and stops at the first match; a node not on the stack changes nothing.
void zelBifsDecoder::refreshQuantizationParameter(const zelNode& node) {
    for (auto it = m_quantStack.rbegin(); it != m_quantStack.rend(); ++it) {
        if (it->node == &node) {
            it->values = zelQuantizationValues::fromNode(node);
            if (it == m_quantStack.rbegin())
                m_currentQuant = it->values;
            return;
        }
    }
}

float zelBifsDecoder::readFloat(const char* name) {
    if (m_hasCurrentQuant && m_currentQuant.useEfficientCoding)
        return zel::bifs::readCodedFloat(*this, name);
    return getFloat(name);
}

void zelBifsDecoder::fail(const char* reason) {
    if (m_failed)
        return;
    m_failed = true;
    m_error = reason;
    getTraceRegistry()
        ->warning(this, "client2/decoders/bifs/zelBifsDecoder", __LINE__)
        .print("BIFS: bad stream, unit ended: ")
        .print(reason)
        .print("\n");
}

// Reads in steps of at most 32 bits: 70 bits go as 32, 32 and 6. When fewer are left, it consumes
// them all and returns false.
bool zelBifsDecoder::skipBits(zelUInt64 n) {
    const bool enough = n <= bitsLeft();
    for (zelUInt64 rest = enough ? n : bitsLeft(); rest > 0;) {
        const auto step = static_cast<zelUInt32>(rest < 32 ? rest : 32);
        readBits(step);
        rest -= step;
    }
    if (!enough)
        readBits(1); // past the end: the overrun is marked
    return enough;
}

bool zelBifsDecoder::enter() {
    // The depth rises even when the call fails; beginUnit sets it back to 0.
    if (++m_depth > maxDepth) {
        fail("nesting too deep");
        return false;
    }
    return true;
}
