#pragma once

#include "client2/scene/zelFewList.h"
#include "client2/scene/zelMFTypes.h"
#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"

#include <memory>
#include <vector>

class zelMFNode;
class zelNode;
class zelScene;

// A node holder. A defining holder counts one reference to its node; a USE
// holder shows the node of the defining holder it uses without counting, and
// follows it when that holder takes another node. Holders are themselves
// counted: by the node lists that hold them, a scene's root, a command, and
// whoever made one (zelMakeRef). A holder declared by a node is a field of it
// and lives as long as the node, whatever its count.
class zelSFNode : public zelField, public zelRefCounted {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFNode;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;

    zelSFNode();
    ~zelSFNode() override;

    // Copies the node ID and counts the other's node; propagates whatever the kind.
    void assign(const zelField* other) override;
    // Marking a holder marks every field of its node.
    void setChanged(bool flag) override;
    // FALSE without a node; else the node's own flag or the holder's.
    bool isChanged() const override;

    // A USE shows the node of the defining holder it uses.
    zelNode* getNode() const { return m_defining ? m_defining->m_node.get() : m_node.get(); }
    zelInt32 getNodeId() const { return m_nodeId; }
    void setNodeId(zelInt32 id) { m_nodeId = id; }
    zelSFNode* getDefiningHolder() const { return m_defining; }
    bool isUse() const { return m_defining != nullptr; }
    // Holders using this one, newest first.
    std::vector<zelSFNode*> getUsers() const;

    // Counts the new node and releases the old one; marks the holder changed.
    void setNode(zelNode* node);
    // setNode, then propagation whatever the kind.
    void setValue(zelNode* node);
    // Shows the defining holder's node without counting it.
    void use(zelSFNode* defining);
    // A USE names a node, not the place that first held it. Before this holder
    // takes another node, its users keep the one it has: the first of them
    // counts it and becomes the others' defining holder, with this holder's node
    // ID. Returns that holder, or null without users.
    zelSFNode* handUsersTheNode();
    // The holder's node is deleted from the scene: every user is emptied and leaves its
    // lists, newest first.
    void emptyUsers();
    // Users of this holder use `to` instead, which shows the same node (the
    // holder a command's value went into); no events, nothing they show changes.
    void moveUsersTo(zelSFNode* to);

    // The lists this holder is in, once per entry.
    std::vector<zelMFNode*> getLists() const { return m_lists.toVector(); }

    // The scenes whose node ID tables hold this holder, each once; the holder
    // leaves their tables when destroyed.
    std::vector<zelScene*> getIdTableScenes() const;

private:
    friend class zelMFNode;
    friend class zelNode;
    friend class zelScene;

    // One name a scene's node ID table gives this holder.
    struct IdEntry {
        zelScene* scene = nullptr;
        zelInt32 id = -1;
        bool operator==(const IdEntry& other) const {
            return scene == other.scene && id == other.id;
        }
        bool operator!=(const IdEntry& other) const { return !(*this == other); }
    };
    static constexpr zelUInt8 memberFlag = 1;

    // Deletes the holder, unless it is a node's field.
    void lastReferenceReleased() override;
    bool isMember() const { return (m_derivedFlags & memberFlag) != 0; }
    // A field declared by a node: it lives and dies with the node.
    void makeMember() { m_derivedFlags |= memberFlag; }
    // The scene's table names this holder id, or no longer does.
    void addIdEntry(zelScene* scene, zelInt32 id) { m_idEntries.push_back(IdEntry{scene, id}); }
    void removeIdEntry(zelScene* scene, zelInt32 id) { m_idEntries.eraseLast(IdEntry{scene, id}); }
    // Every name the scene's table gives this holder, taken out.
    std::vector<zelInt32> takeIdEntries(const zelScene* scene);
    void addUser(zelSFNode* user);
    void removeUser(const zelSFNode* user);
    // Every user of this holder uses `to` instead (which shows the same node).
    void handUsersTo(zelSFNode* to);

    void takeNode(zelNode* node);
    void leaveDefining();
    void joinList(zelMFNode* list);
    void leaveList(zelMFNode* list);

    // First: it fills the room after the count.
    zelInt32 m_nodeId = -1;
    // The node a defining holder counts; empty in a USE, which shows its
    // defining holder's (uses never chain).
    zelRef<zelNode> m_node;
    zelSFNode* m_defining = nullptr;
    // Oldest first, so a new user is appended; made with the first user.
    std::unique_ptr<std::vector<zelSFNode*>> m_users;
    zelFewList<zelMFNode*> m_lists;
    zelFewList<IdEntry> m_idEntries;
};

// Whether putting the holder's node below the field (a node holder or a node
// list) would make the scene a cycle: the node leads, through node-valued fields
// and USEs, back to the field's node or to a holder showing the field's node.
// Such values are refused, since no walk of the scene could finish and no
// reference count could free it.
bool zelLeadsBack(const zelSFNode* holder, const zelField* field);

// Walks the holders of a node list; next at the end returns the last again.
class zelIteratorNode {
public:
    explicit zelIteratorNode(const zelMFNode& list) : m_list(list) {}
    zelSFNode* next();
    bool hasNext() const;
    void reset() { m_position = 0; }

private:
    const zelMFNode& m_list;
    zelInt32 m_position = 0;
};

// A list of node holders. It counts one reference for each entry; removing an
// entry releases it.
class zelMFNode : public zelMFType {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::MFNode;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;

    zelMFNode();
    ~zelMFNode() override;

    void assign(const zelField* other) override;
    void removeNode(zelSFNode* holder) override;
    bool set1Value(zelInt32 index, zelField* holder) override;
    zelInt32 getCount() const override { return m_items.count(); }
    bool insertValue(zelInt32 index, zelField* holder) override;
    bool removeValue(zelInt32 index) override;

    zelInt32 getCapacity() const { return m_items.capacity(); }
    zelInt64 getStorageBytes() const override { return m_items.bytes(); }
    // Null past the end.
    zelSFNode* getHolder(zelInt32 index) const;
    // The node of holder index; null past the end or without a node.
    zelNode* getNode(zelInt32 index) const;
    zelIteratorNode& iterator() { return *m_iterator; }

    // Marks and propagates, without telling the node.
    bool append(zelSFNode* holder);
    // Room for n holders (a reader that knows the count).
    bool reserve(zelInt32 n) { return m_items.reserveKeeping(n); }
    // The list shares the given holders (each counted once more) and lets go of
    // those it held before.
    void setValues(zelSFNode* const* holders, zelInt32 n);

protected:
    explicit zelMFNode(zelUInt8 nodeDataType);

private:
    bool insertHolder(zelInt32 index, zelSFNode* holder);
    // Takes the entry out before the holder is released, so a cascade started
    // by the release sees a consistent list.
    void releaseEntry(zelRef<zelSFNode> holder);
    // Every entry's reference, in order; the array is left empty, no holder
    // having left the list yet.
    std::vector<zelRef<zelSFNode>> takeEntries();
    // The entries become incoming (each already counted); the old ones leave,
    // then are released.
    void replaceEntries(std::vector<zelRef<zelSFNode>> incoming);
    // Drops every entry of a holder that is going away, without events.
    void forgetHolder(const zelSFNode* holder);
    friend class zelSFNode;

    std::unique_ptr<zelIteratorNode> m_iterator;
    zelListStorage<zelRef<zelSFNode>> m_items;
};

// Holders that fix the node data type of the nodes read into them.
#define KEMRO_SF_HOLDER(Name, ndt)                                                                 \
    class zel##Name : public zelSFNode {                                                           \
    public:                                                                                        \
        static constexpr zelUInt8 kNodeDataType = ndt;                                             \
        zel##Name() { setNodeDataType(ndt); }                                                      \
    };
#define KEMRO_MF_HOLDER(Name, ndt)                                                                 \
    class zel##Name : public zelMFNode {                                                           \
    public:                                                                                        \
        static constexpr zelUInt8 kNodeDataType = ndt;                                             \
        zel##Name() : zelMFNode(ndt) {}                                                            \
    };

KEMRO_MF_HOLDER(MF2DNode, zel::ndt::SF2DNode)
KEMRO_MF_HOLDER(MF3DNode, zel::ndt::SF3DNode)
KEMRO_SF_HOLDER(SF3DNode, zel::ndt::SF3DNode)
KEMRO_SF_HOLDER(SFAppearanceNode, zel::ndt::SFAppearanceNode)
KEMRO_SF_HOLDER(SFAudioNode, zel::ndt::SFAudioNode)
KEMRO_MF_HOLDER(MFAudioNode, zel::ndt::SFAudioNode)
KEMRO_SF_HOLDER(SFBAPNode, zel::ndt::SFBAPNode)
KEMRO_SF_HOLDER(SFBDPNode, zel::ndt::SFBDPNode)
KEMRO_SF_HOLDER(SFBackground2DNode, zel::ndt::SFBackground2DNode)
KEMRO_SF_HOLDER(SFBackground3DNode, zel::ndt::SFBackground3DNode)
KEMRO_MF_HOLDER(MFBodyDefTableNode, zel::ndt::SFBodyDefTableNode)
KEMRO_SF_HOLDER(SFColorNode, zel::ndt::SFColorNode)
KEMRO_SF_HOLDER(SFCoordinate2DNode, zel::ndt::SFCoordinate2DNode)
KEMRO_SF_HOLDER(SFCoordinateNode, zel::ndt::SFCoordinateNode)
KEMRO_SF_HOLDER(SFExpressionNode, zel::ndt::SFExpressionNode)
KEMRO_SF_HOLDER(SFFAPNode, zel::ndt::SFFAPNode)
KEMRO_SF_HOLDER(SFFDPNode, zel::ndt::SFFDPNode)
KEMRO_SF_HOLDER(SFFITNode, zel::ndt::SFFITNode)
KEMRO_MF_HOLDER(MFFaceDefMeshNode, zel::ndt::SFFaceDefMeshNode)
KEMRO_MF_HOLDER(MFFaceDefTablesNode, zel::ndt::SFFaceDefTablesNode)
KEMRO_MF_HOLDER(MFFaceDefTransformNode, zel::ndt::SFFaceDefTransformNode)
KEMRO_SF_HOLDER(SFFogNode, zel::ndt::SFFogNode)
KEMRO_SF_HOLDER(SFFontStyleNode, zel::ndt::SFFontStyleNode)
KEMRO_SF_HOLDER(SFGeometryNode, zel::ndt::SFGeometryNode)
KEMRO_SF_HOLDER(SFLinePropertiesNode, zel::ndt::SFLinePropertiesNode)
KEMRO_SF_HOLDER(SFMaterialNode, zel::ndt::SFMaterialNode)
KEMRO_SF_HOLDER(SFNavigationInfoNode, zel::ndt::SFNavigationInfoNode)
KEMRO_SF_HOLDER(SFNormalNode, zel::ndt::SFNormalNode)
KEMRO_SF_HOLDER(SFPerceptualParameterNode, zel::ndt::SFPerceptualParameterNode)
KEMRO_MF_HOLDER(MFTemporalNode, zel::ndt::SFTemporalNode)
KEMRO_SF_HOLDER(SFTextureCoordinateNode, zel::ndt::SFTextureCoordinateNode)
KEMRO_SF_HOLDER(SFTextureNode, zel::ndt::SFTextureNode)
KEMRO_SF_HOLDER(SFTextureTransformNode, zel::ndt::SFTextureTransformNode)
KEMRO_SF_HOLDER(SFViewpointNode, zel::ndt::SFViewpointNode)
KEMRO_SF_HOLDER(SFVisemeNode, zel::ndt::SFVisemeNode)
KEMRO_SF_HOLDER(SFViewportNode, zel::ndt::SFViewportNode)

#undef KEMRO_SF_HOLDER
#undef KEMRO_MF_HOLDER
