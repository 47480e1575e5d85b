#pragma once

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelNodeTypeInfo.h"
#include "runtime/zelObject.h"

#include <deque>
#include <memory>
#include <vector>

class zelBitParser;
class zelField;
class zelNode;
class zelScene;

// The adaptive model of one arithmetic-coded channel. Animation values are not
// decoded, so a model is only built and freed with its field.
struct zelArithModel {
    zelUInt16 low = 0;
    zelUInt16 high = 0;
    zelUInt16 total = 256;
    std::unique_ptr<zelUInt16[]> frequencies;
    std::unique_ptr<zelUInt16[]> cumulative;
};

// The arithmetic decoder state that lives with a BIFS decoder.
class zelArithDec : public zelObject {
public:
    zelArithDec() = default;
    ~zelArithDec() override;

    zelUInt16 low = 0;
    zelUInt16 high = 256;
    zelUInt16 value = 0;
    zelUInt16 bitsToFollow = 0;
    zelUInt32 position = 0;
    std::unique_ptr<zelUInt8[]> first;
    std::unique_ptr<zelUInt8[]> second;
};

// One AnimationQP: the quantization of an animated field's values.
struct zelAnimQP {
    bool useDefault = false;
    float Imin[3] = {0.0f, 0.0f, 0.0f}; // an IminInt is kept in Imin[0]
    float Imax[3] = {0.0f, 0.0f, 0.0f};
    float vq[3] = {0.0f, 0.0f, 0.0f};
    zelInt32 InbBits = 0;
    zelInt32 PnbBits = 0;
    FieldCodingEntry entry; // the coding entry it was read for
};

struct zelAnimChannel {
    zelAnimQP qp;
    zelArithModel models[3];
};

// Reads an AnimationQP for a field of that coding entry into qp. Initial
// records read every part; later ones only what their flags announce.
void readAnimQP(zelAnimQP& qp, zelBitParser& bits, const FieldCodingEntry& entry, bool isInitial);

// One animated field of the mask. It names the field by node ID and field
// index and keeps a copy of its coding entry, so a node destroyed since the mask
// was read is never reached through it.
class zelAnimCommand : public zelCommand {
public:
    // An animated 2-D mesh has no field: node ID -1, no entry.
    zelAnimCommand(zelInt32 nodeId, zelInt32 fieldIndex, const FieldCodingEntry* entry,
                   bool isList);
    ~zelAnimCommand() override;

    // Animation values are not applied.
    int execute(zelScene*) override { return 0; }

    // The field mask: the element indices of a list field animated in part, and
    // the initial AnimationQP.
    void readFieldMask(zelBitParser& bits);
    // hasQP and, when set, a later AnimationQP into the current record.
    void readFrameQP(zelBitParser& bits, bool isIntra);

    // The field as the scene's node ID table finds it now; null once the node
    // is gone from it.
    zelField* getField(const zelScene* scene) const;
    zelInt32 getNodeId() const { return m_nodeId; }
    zelInt32 getFieldIndex() const { return m_fieldIndex; }
    const FieldCodingEntry& getEntry() const { return m_entry; }

    bool isActive = false;
    bool isTotal = true;
    bool hasQP = false;
    std::deque<zelInt32> indices; // newest first
    zelAnimChannel initial;
    zelAnimChannel current;

private:
    zelInt32 m_nodeId;
    zelInt32 m_fieldIndex;
    FieldCodingEntry m_entry;
    bool m_isList;
};

// An animated IndexedFaceSet2D.
class zelMesh2DAnimCommand : public zelAnimCommand {
public:
    zelMesh2DAnimCommand() : zelAnimCommand(-1, -1, nullptr, false) {}
};

// What the AnimationMask of a stream's configuration announces, and the header
// of its latest AnimationFrame. Readers stop at the end of the bits: their
// result is false when the bits ran out (what was read before is kept).
class zelAnimFrame : public zelObject {
public:
    zelAnimFrame() = default;
    ~zelAnimFrame() override;

    // Node IDs of nodeIdBits bits are looked up in scene. An unknown ID ends
    // the mask with a warning.
    bool readMask(zelBitParser& bits, const zelScene* scene, zelUInt32 nodeIdBits);
    bool readFrameHeader(zelBitParser& bits);

    zelInt32 getCommandCount() const { return static_cast<zelInt32>(m_commands.size()); }
    zelAnimCommand* getCommand(zelInt32 index) const;
    bool isIntra() const { return m_isIntra; }
    zelInt32 getTimeCode() const { return m_timeCode; }
    zelInt32 getFramesToSkip() const { return m_framesToSkip; }
    zelUInt32 getStartCode() const { return m_startCode; }

private:
    std::vector<std::unique_ptr<zelAnimCommand>> m_commands;
    bool m_isIntra = false;
    zelInt32 m_timeCode = 0;
    zelInt32 m_framesToSkip = 0;
    zelUInt32 m_startCode = 0;
};
