#pragma once

#include "client2/decoders/bifs/zelAnimCommands.h"
#include "client2/decoders/bifs/zelQuantizer.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelBitParser.h"
#include "runtime/zelRef.h"

#include <memory>
#include <string>
#include <vector>

class zelNode;
class zelSceneSession;

// The decoder of BIFS scene streams (stream type 3). A command stream yields one
// command frame per access unit, handed to the client session that owns the
// stream; the session applies it to its scene. The decoder is also the context
// of every reader of the stream: bit reader, the scene being built, widths of
// node and route IDs and the QuantizationParameter stack.
//
// Every bit of a stream is outside input. A reader that meets the end of the
// unit or a value that makes no sense ends the unit (see fail); the commands read
// before that are kept and applied.
class zelBifsDecoder : public zelStreamDecoder, public zelBitParser {
public:
    zelBifsDecoder();
    ~zelBifsDecoder() override;

    zelBifsDecoder(const zelBifsDecoder&) = delete;
    zelBifsDecoder& operator=(const zelBifsDecoder&) = delete;

    // zelStreamDecoder.
    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    // Reads each block as a BIFSConfig; 0.
    int setDecoderConfig(zelUInt8 count, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    // Decodes each access unit and posts its frame to the session; 0, also for a
    // bad unit.
    int decode(zelUInt8 count, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32) override { return 0; }
    zelUInt32 getOutputSize() override { return 0; }
    // The objectTypeIndication: 2 selects the version-2 BIFSConfig syntax.
    void setObjectType(zelUInt32 objectTypeIndication) override;
    const char* getName() override { return "BIFS Scene"; }

    void setSession(zelSceneSession* session) { m_session = session; }
    zelSceneSession* getSession() const { return m_session; }

    // Reads one BIFSConfig block.
    void readConfig(const zelUInt8* data, zelUInt32 size);
    // Decodes one access unit of a command stream into a new frame without
    // posting it. An animation stream's unit only updates the animation frame:
    // null.
    zelRef<zelCommandFrame> decodeUnit(const zelUInt8* data, zelUInt32 size);
    // What an animation stream's mask and latest frame header announce, or null.
    const zelAnimFrame* getAnimFrame() const { return m_animFrame.get(); }

    int getVersion() const { return m_version; }
    bool isCommandStream() const { return m_isCommandStream; }
    zelUInt8 getNodeIdBits() const { return m_nodeIdBits; }
    zelUInt8 getRouteIdBits() const { return m_routeIdBits; }
    zelUInt8 getProtoIdBits() const { return m_protoIdBits; }
    bool getPixelMetric() const { return m_pixelMetric; }
    bool hasSize() const { return m_hasSize; }
    zelUInt16 getPixelWidth() const { return m_pixelWidth; }
    zelUInt16 getPixelHeight() const { return m_pixelHeight; }
    bool getUse3DMeshCoding() const { return m_use3DMeshCoding; }
    bool getUsePredictiveMFField() const { return m_usePredictiveMFField; }
    double getTimeStamp() const { return m_timeStamp; }
    void setTimeStamp(double seconds) { m_timeStamp = seconds; }

    // The scene built by the latest SceneReplace, or null.
    zelScene* getScene() const { return m_scene.get(); }
    void setScene(zelScene* scene) { m_scene = zelRef<zelScene>(scene); }
    // A new scene with the configured pixel geometry and limits, which becomes
    // the decoder's.
    zelScene* createScene();
    // The caps of the scenes the decoder builds from now on (the session's
    // configuration, zelSceneLimits::fromConfiguration); the current scene too.
    void setSceneLimits(const zelSceneLimits& limits);
    const zelSceneLimits& getSceneLimits() const { return m_sceneLimits; }

    // The node type that a node code read in the node data type gives, or -1.
    zelInt32 readNodeType(zelUInt8 ndt);
    // A new node of that type from the node factory, or null.
    zelNode* readNodeCode(zelUInt8 ndt);

    // The QuantizationParameter stack. Each entry keeps the node's values, taken
    // when it is pushed and again when its fields have been read.
    void pushQuantizationParameter(zelNode* node);
    void pushQuantizationValues(const zelQuantizationValues& values, const zelNode* node = nullptr);
    // Null for an empty stack; the node is not touched.
    const zelNode* popQuantizationParameter();
    void refreshQuantizationParameter(const zelNode& node);
    // Empties the stack; the current parameters stay.
    void clearQuantizationStack() { m_quantStack.clear(); }
    // The current parameters, or null.
    const zelQuantizationValues* getQuantization() const {
        return m_hasCurrentQuant ? &m_currentQuant : nullptr;
    }
    zelInt32 getQuantizationDepth() const { return static_cast<zelInt32>(m_quantStack.size()); }

    // One float: coded when the current parameters ask for efficient coding,
    // else 32-bit IEEE.
    float readFloat(const char* name);

    // Ends the reading of the unit: the stream is bad. Written once per unit to
    // the warning output.
    void fail(const char* reason);
    // Why the last unit ended early; empty when it did not.
    const std::string& getError() const { return m_error; }
    // Ends the unit when the scene being built passed one of its limits.
    bool checkSceneLimits();
    // False once the unit ran out of bits or was found bad.
    bool ok() const { return !m_failed && !overrun(); }
    bool failed() const { return m_failed; }
    // Whether the last unit decodeUnit read was read to its end.
    bool lastUnitComplete() const { return m_lastUnitComplete; }
    // Reads the bits of a new unit: no failure recorded yet.
    void beginUnit(const zelUInt8* data, zelUInt32 size);
    // Reads n bits and drops them; false when they are not there.
    bool skipBits(zelUInt64 n);

    // Nodes, command buffers and script expressions nest; a depth beyond this
    // makes the stream bad instead of exhausting the stack.
    static constexpr int maxDepth = 256;
    bool enter();
    void leave() { --m_depth; }

    // Command buffers are parsed where they stand, inside another command.
    void enterCommandBuffer() { ++m_bufferDepth; }
    void leaveCommandBuffer() { --m_bufferDepth; }
    bool inCommandBuffer() const { return m_bufferDepth > 0; }

private:
    struct QuantEntry {
        const zelNode* node;
        zelQuantizationValues values;
    };

    double m_timeStamp = 0.0;
    zelRef<zelScene> m_scene;
    std::vector<QuantEntry> m_quantStack;
    zelQuantizationValues m_currentQuant;
    bool m_hasCurrentQuant = false;
    bool m_isCommandStream = false;
    bool m_configured = false;
    zelUInt8 m_nodeIdBits = 10;
    zelUInt8 m_routeIdBits = 10;
    bool m_pixelMetric = false;
    bool m_hasSize = false;
    zelUInt16 m_pixelWidth = 0;
    zelUInt16 m_pixelHeight = 0;
    bool m_use3DMeshCoding = false;
    bool m_usePredictiveMFField = false;
    zelUInt8 m_protoIdBits = 10;
    bool m_randomAccess = false;
    std::unique_ptr<zelAnimFrame> m_animFrame;
    zelArithDec m_arithmeticDecoder;
    int m_version = 1;
    zelSceneSession* m_session = nullptr;
    bool m_failed = false;
    std::string m_error;
    zelSceneLimits m_sceneLimits;
    bool m_lastUnitComplete = true;
    int m_depth = 0;
    int m_bufferDepth = 0;
};

// Scope of one nesting level (see zelBifsDecoder::enter).
class zelNestingGuard {
public:
    explicit zelNestingGuard(zelBifsDecoder& decoder) : m_decoder(decoder), m_ok(decoder.enter()) {}
    ~zelNestingGuard() { m_decoder.leave(); }
    zelNestingGuard(const zelNestingGuard&) = delete;
    zelNestingGuard& operator=(const zelNestingGuard&) = delete;
    bool ok() const { return m_ok; }

private:
    zelBifsDecoder& m_decoder;
    bool m_ok;
};

// What the decoded scenes of the process contain, counted by node type as the
// decoder creates nodes: 1 video and audio, 2 video only, 3 audio only, 4
// anything else. Every decoder's destruction sets the counts back to 0.
int getSceneContentType();
void countSceneContent(zelInt32 nodeType);
