#pragma once

#include "client2/scene/zelField.h"
#include "client2/scene/zelNodeTypeInfo.h"
#include "runtime/zelRefCounted.h"

#include <memory>
#include <vector>

class zelMFNode;
class zelNodeVisitor;
class zelScene;

// The base of every node: a field (type code 32) that finds its fields in order
// (the declared ones through its type's table of their places, so a node costs
// no more than its members), knows its scene and is counted by its defining
// holders. The
// coding questions are answered from the type's constants (getTypeData).
class zelNode : public zelField, public zelRefCounted {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::node;

    explicit zelNode(zelUInt16 fieldCount);
    ~zelNode() override;

    // Nodes take no value from routes.
    void assign(const zelField*) override {}

    zelMFNode* getChildren() const { return m_children; }
    virtual zelUInt16 getFieldCount() const;
    // Every field's setChanged(flag) in order, then the node's own flag.
    virtual void setAllChanged(bool flag);
    virtual int accept(zelNodeVisitor& visitor) = 0;
    virtual zelInt32 getNodeType() const = 0;
    // The type's coding table, counts and inverse tables.
    virtual const zelNodeTypeData& getTypeData() const = 0;

    const FieldCodingEntry* getFieldTable() const { return getTypeData().codingTable(); }
    const NodeTypeInfo& getCodingInfo() const { return getTypeData().info(); }
    const char* getNodeTypeName() const { return getTypeData().name(); }

    // Only the low 16 bits of an id or index count; -1 or null out of range.
    zelInt32 inIdToIndex(zelInt32 id) const { return idToIndex(zelIdKind::in, id); }
    zelInt32 outIdToIndex(zelInt32 id) const { return idToIndex(zelIdKind::out, id); }
    zelInt32 defIdToIndex(zelInt32 id) const { return idToIndex(zelIdKind::def, id); }
    zelInt32 dynIdToIndex(zelInt32 id) const { return idToIndex(zelIdKind::dyn, id); }
    zelInt32 indexToInId(zelInt32 index) const { return indexToId(zelIdKind::in, index); }
    zelInt32 indexToOutId(zelInt32 index) const { return indexToId(zelIdKind::out, index); }
    zelInt32 indexToDefId(zelInt32 index) const { return indexToId(zelIdKind::def, index); }
    zelInt32 indexToDynId(zelInt32 index) const { return indexToId(zelIdKind::dyn, index); }
    zelUInt8 getInIdBits() const { return getCodingInfo().inBits; }
    zelUInt8 getOutIdBits() const { return getCodingInfo().outBits; }
    zelUInt8 getDefIdBits() const { return getCodingInfo().defBits; }
    zelUInt8 getDynIdBits() const { return getCodingInfo().dynBits; }
    zelUInt16 getInCount() const { return getCodingInfo().inCount; }
    zelUInt16 getOutCount() const { return getCodingInfo().outCount; }
    zelUInt16 getDefCount() const { return getCodingInfo().defCount; }
    zelUInt16 getDynCount() const { return getCodingInfo().dynCount; }
    zelField* getFieldByInId(zelInt32 id) const { return getField(inIdToIndex(id)); }
    zelField* getFieldByOutId(zelInt32 id) const { return getField(outIdToIndex(id)); }
    zelField* getFieldByDefId(zelInt32 id) const { return getField(defIdToIndex(id)); }
    zelField* getFieldByDynId(zelInt32 id) const { return getField(dynIdToIndex(id)); }
    zelInt32 idToIndex(zelIdKind kind, zelInt32 id) const;
    zelInt32 indexToId(zelIdKind kind, zelInt32 index) const;

    // The field vector, in declaration order: the declared fields, then those added.
    zelInt32 getFieldVectorSize() const {
        return getDeclaredCount() + (m_added ? static_cast<zelInt32>(m_added->fields.size()) : 0);
    }
    // Null out of range.
    zelField* getField(zelInt32 index) const;
    // The first field of that name, or null.
    zelField* findField(const char* name) const;
    // The field's parent becomes the node; it joins the vector.
    void addField(zelField* field);
    // As addField; the node deletes the field with itself.
    void addOwnedField(std::unique_ptr<zelField> field);

    zelScene* getScene() const { return m_scene; }
    // Joins the scene (the scene forgets its nodes when destroyed).
    void setScene(zelScene* scene);
    // What the node costs its scene: a fixed part per node and field, plus the
    // arrays of its lists.
    zelInt64 estimateBytes() const;
    // A list of this node changed its array by bytes: the scene pays.
    static void chargeListBytes(const zelField* list, zelInt64 bytes);

protected:
    // References are counted by defining holders (and whoever holds a zelRef):
    // at zero the node leaves its scene's registrations and is deleted.
    void lastReferenceReleased() override;

    void setChildren(zelMFNode* children) { m_children = children; }
    // The catalog constructor's steps for every declared field: default value,
    // name, kind, unchanged, appended; the children reference for the field
    // whose quantization and animation categories are both 255.
    void initDeclaredFields(const zelNodeTypeData& data, zelField* const* fields, zelUInt16 count);
    // Called first by a class destructor: its member fields are about to go, and
    // no event they raise on the way may reach the half-destroyed node.
    void forgetDeclaredFields();

private:
    friend class zelScene;

    // Fields given one by one (a Script node's), and those the node owns.
    struct AddedFields {
        std::vector<zelField*> fields;
        std::vector<std::unique_ptr<zelField>> owned;
    };
    static constexpr zelUInt8 markingAllFlag = 1;

    zelInt32 getDeclaredCount() const { return m_declared ? m_declared->info().fieldCount : 0; }

    // The declared fields are members of the node's class: the type's shared
    // table of their offsets finds them, so a node keeps no vector of its own.
    const zelNodeTypeData* m_declared = nullptr;
    std::unique_ptr<AddedFields> m_added;
    zelMFNode* m_children = nullptr;
    zelScene* m_scene = nullptr;
    // The scene's list of its nodes, linked through the nodes themselves.
    zelNode* m_scenePrevious = nullptr;
    zelNode* m_sceneNext = nullptr;
    // What the scene counts for this node: estimateBytes when it joined, then
    // every change of its lists.
    zelInt64 m_sceneBytes = 0;
};
