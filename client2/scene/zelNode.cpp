/*
 * Gives scene nodes one index space over two kinds of fields: those declared by the node type,
 * found by byte offset inside the object, and those added at run time, kept in a list behind them.
 * initDeclaredFields has to run before declared fields can be reached through getField, since it
 * supplies the type data holding the offsets. Nodes also attach to a scene, which is told when
 * they leave and is charged for the bytes of their lists.
 */
#include "client2/scene/zelNode.h"

#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelTraceRegistry.h"

#include <algorithm>
#include <cassert>

zelNode::zelNode(zelUInt16 /*fieldCount*/) : zelField(kTypeCode) {
    setTraceMask(getTraceRegistry()->getMask("zelNode"));
}

zelNode::~zelNode() {
    if (m_scene) {
        // The presenter is reached through the scene, so it is told before the node detaches.
        if (zelSceneSession* session = m_scene->getSession()) {
            if (zelPresenterHook* presenter = session->getPresenter())
                presenter->releaseDestroyedNode(this);
        }
        m_scene->detachNode(this);
        m_scene = nullptr;
    }
    m_declared = nullptr;
    m_added.reset();
}

void zelNode::forgetDeclaredFields() {
    // Runs before m_declared is cleared, because getField needs it to locate the declared fields.
    // Fields that have another parent by now keep it.
    for (zelInt32 i = 0; i < getFieldVectorSize(); ++i) {
        zelField* const field = getField(i);
        if (field->getParent() == this)
            field->setParent(nullptr);
    }
    m_declared = nullptr;
    // Only the index list is emptied; fields held in owned live on until m_added itself goes.
    if (m_added)
        m_added->fields.clear();
    m_children = nullptr;
}

zelUInt16 zelNode::getFieldCount() const {
    return getCodingInfo().fieldCount;
}

void zelNode::setAllChanged(bool flag) {
    // A node reached again through its own subtree (a hostile graph) stops here.
    if (m_derivedFlags & markingAllFlag)
        return;
    m_derivedFlags |= markingAllFlag;
    // Marking a field can lead to this node's destruction. The watch notices, and the loop then
    // returns without touching the flags of a dead object.
    const zelFieldWatch self(this);
    for (zelInt32 i = 0; i < getFieldCount() && i < getFieldVectorSize(); ++i) {
        getField(i)->setChanged(flag);
        if (!self.isAlive())
            return;
    }
    m_derivedFlags &= static_cast<zelUInt8>(~markingAllFlag);
    zelField::setChanged(flag);
}

zelInt32 zelNode::idToIndex(zelIdKind kind, zelInt32 id) const {
    return getTypeData().idToIndex(kind, id);
}

zelInt32 zelNode::indexToId(zelIdKind kind, zelInt32 index) const {
    return getTypeData().indexToId(kind, index);
}

zelField* zelNode::getField(zelInt32 index) const {
    if (index < 0)
        return nullptr;
    const zelInt32 declared = getDeclaredCount();
    // With 3 declared fields, index 2 is the last one at an offset from this, and index 4 becomes
    // entry 1 of the added fields.
    if (index < declared) {
        const auto* self = reinterpret_cast<const char*>(this);
        return reinterpret_cast<zelField*>(const_cast<char*>(self) +
                                           m_declared->fieldOffsets()[index]);
    }
    index -= declared;
    if (!m_added || index >= static_cast<zelInt32>(m_added->fields.size()))
        return nullptr;
    return m_added->fields[static_cast<std::size_t>(index)];
}

zelField* zelNode::findField(const char* name) const {
    // Declared fields come first, so one of them hides an added field of the same name.
    for (zelInt32 i = 0; i < getFieldVectorSize(); ++i) {
        zelField* const field = getField(i);
        if (field->hasName(name))
            return field;
    }
    return nullptr;
}

// The node keeps only the pointer: whoever adds the field must keep it alive, or hand it over
// through addOwnedField.
void zelNode::addField(zelField* field) {
    if (!field)
        return;
    // A node holder that is a field of the node lives as long as the node.
    if (field->getTypeCode() == zel::fieldType::SFNode)
        static_cast<zelSFNode*>(field)->makeMember();
    field->setParent(this);
    if (!m_added)
        m_added = std::make_unique<AddedFields>();
    m_added->fields.push_back(field);
}

void zelNode::addOwnedField(std::unique_ptr<zelField> field) {
    if (!field)
        return;
    // A field comes here once: the pointer handed over is its only owner.
    assert(!m_added || std::none_of(m_added->owned.begin(), m_added->owned.end(),
                                    [&](const auto& owned) { return owned == field; }));
    // Goes first because it creates m_added, which the next line uses, and because the pointer
    // must be read before the move.
    addField(field.get());
    m_added->owned.push_back(std::move(field));
}

void zelNode::setScene(zelScene* scene) {
    if (scene == m_scene)
        return;
    if (m_scene)
        m_scene->detachNode(this);
    m_scene = scene;
    if (scene)
        scene->attachNode(this);
}

zelInt64 zelNode::estimateBytes() const {
    // A field object with its name, flags and route targets, roughly.
    constexpr zelInt64 fieldBytes = sizeof(zelField) + 16;
    // Lists add the size of their own array, but not what their elements point to.
    zelInt64 bytes = sizeof(zelNode) + fieldBytes * getFieldVectorSize();
    for (zelInt32 i = 0; i < getFieldVectorSize(); ++i) {
        const zelField* const field = getField(i);
        if (field->isList())
            bytes += static_cast<const zelMFType*>(field)->getStorageBytes();
    }
    return bytes;
}

void zelNode::chargeListBytes(const zelField* list, zelInt64 bytes) {
    zelField* const parent = list ? list->getParent() : nullptr;
    if (!parent || parent->getTypeCode() != kTypeCode)
        return;
    auto* const node = static_cast<zelNode*>(parent);
    // The scene pointer is tested and used under one lock, and the node's and the scene's totals
    // grow by the same amount.
    const zelMutexGuard guard(getSceneGraphLock());
    if (!node->m_scene)
        return;
    node->m_sceneBytes += bytes;
    node->m_scene->chargeBytes(bytes);
}

void zelChargeListBytes(const zelField* list, zelInt64 bytes) {
    zelNode::chargeListBytes(list, bytes);
}

void zelNode::lastReferenceReleased() {
    if (m_scene)
        m_scene->unregisterNode(this);
    delete this;
}

// The fields and the type's rows run in parallel: fields[i] takes its default, name and kind from
// rows[i], so count must not exceed the rows.
void zelNode::initDeclaredFields(const zelNodeTypeData& data, zelField* const* fields,
                                 zelUInt16 count) {
    const zelFieldRow* rows = data.fieldRows();
    for (zelUInt16 i = 0; i < count; ++i) {
        zelField& field = *fields[i];
        const zelFieldRow& row = rows[i];
        zel::text::parseFieldValue(field, row.defaultText);
        if (field.getTypeCode() == zel::fieldType::SFNode) {
            static_cast<zelSFNode&>(field).makeMember();
        }
        if (row.quantCategory == 255 && row.animCategory == 255 &&
            field.getTypeCode() == zel::fieldType::MFNode)
            setChildren(static_cast<zelMFNode*>(&field));
        field.setStaticName(row.name);
        field.setKind(row.kind);
        // Comes after the parse, so that a default value does not count as a change.
        field.setChanged(false);
        // Set after the parse, so a list filled with defaults does not yet lead chargeListBytes to
        // this node.
        field.setParent(this);
    }
    data.fieldOffsets(this, fields, count);
    // Set last, once the offsets that getField reads through it have been handed over.
    m_declared = &data;
}
