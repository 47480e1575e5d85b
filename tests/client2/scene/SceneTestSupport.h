#pragma once

#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"
#include "runtime/zelRef.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A node whose fields the test declares. It records the fields that notify it,
// in order, into its own list and an optional shared log, and runs an optional
// reaction; its destructor can report that it ran.
class ProbeNode : public zelNode {
public:
    explicit ProbeNode(const char* label = "probe", zelInt32 type = 200)
        : zelNode(0), m_label(label), m_type(type), m_data(type, "Probe") {}
    ~ProbeNode() override {
        if (destroyed)
            *destroyed = true;
        forgetDeclaredFields();
    }

    template <typename F> F& add(const char* name, zelInt32 kind) {
        return adopt(std::make_unique<F>(), name, kind);
    }
    template <typename F> F& adopt(std::unique_ptr<F> field, const char* name, zelInt32 kind) {
        F& ref = *field;
        ref.setName(name);
        ref.setKind(kind);
        m_data.appendEntry(kind);
        addOwnedField(std::move(field));
        return ref;
    }

    void handleEvent(zelField* field) override {
        notified.push_back(field->getName() ? field->getName() : "?");
        if (log)
            log->push_back(m_label + "." + notified.back());
        if (onEvent)
            onEvent(field);
    }
    int accept(zelNodeVisitor&) override { return 0; }
    zelInt32 getNodeType() const override { return m_type; }
    const zelNodeTypeData& getTypeData() const override { return m_data; }

    std::vector<std::string> notified;
    std::vector<std::string>* log = nullptr;
    std::function<void(zelField*)> onEvent;
    bool* destroyed = nullptr;

private:
    std::string m_label;
    zelInt32 m_type;
    zelNodeTypeData m_data;
};

// A defining holder made for a node, as the BIFS reader makes one.
inline zelRef<zelSFNode> holderFor(zelNode* node) {
    zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
    holder->setValue(node);
    if (node)
        node->setParent(holder.get());
    return holder;
}

// Appends the holder and lets the caller's reference go, so that the list holds
// it alone (as a reader's holder once a list took it); the holder, to watch.
inline zelSFNode* giveTo(zelMFNode& list, zelRef<zelSFNode> holder) {
    list.append(holder.get());
    return holder.get();
}

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelScene.h"

// The index of the named field, or -1.
inline zelInt32 fieldIndex(const zelNode& node, const char* name) {
    for (zelInt32 i = 0; i < node.getFieldVectorSize(); ++i) {
        if (node.getField(i)->hasName(name))
            return i;
    }
    return -1;
}

// A scene built in code as the BIFS reader would build it: a root Group whose
// children are DEF'd nodes, each registered and entered in the node ID table.
class SceneBuilder {
public:
    SceneBuilder() : m_scene(zelMakeRef<zelScene>()), m_root(new zelGroup()) {
        const zelRef<zelSFNode> holder = holderFor(m_root);
        m_root->setScene(m_scene.get());
        m_scene->setRoot(holder.get());
    }
    SceneBuilder(const SceneBuilder&) = delete;
    SceneBuilder& operator=(const SceneBuilder&) = delete;

    zelScene* scene() const { return m_scene.get(); }
    zelGroup* root() const { return m_root; }
    // Lets the scene go early (as a session replacing it would).
    void releaseScene() { m_scene.reset(); }

    template <typename T> T* add(zelInt32 nodeId, T* node, zelMFNode* into = nullptr) {
        const zelRef<zelSFNode> holder = holderFor(node);
        holder->setNodeId(nodeId);
        node->setScene(m_scene.get());
        (into ? into : &m_root->children)->append(holder.get());
        m_scene->setNodeHolder(nodeId, holder.get());
        m_scene->registerNode(node);
        return node;
    }

    // Connects a route between named fields of DEF'd nodes and gives it to the
    // scene, as a route command does.
    void route(zelInt32 routeId, zelInt32 outNode, const char* outField, zelInt32 inNode,
               const char* inField) {
        zelSFNode* out = m_scene->getNodeHolder(outNode);
        zelSFNode* in = m_scene->getNodeHolder(inNode);
        const zelInt32 outRef = out->getNode()->indexToOutId(fieldIndex(*out->getNode(), outField));
        const zelInt32 inRef = in->getNode()->indexToInId(fieldIndex(*in->getNode(), inField));
        auto* route = new zelRoute(routeId, outNode, outRef, inNode, inRef);
        route->connect(out, out->getNode()->getFieldByOutId(outRef), in,
                       in->getNode()->getFieldByInId(inRef));
        m_scene->addRoute(route);
    }

    // What a NodeDelete command does.
    void deleteNode(zelInt32 nodeId) {
        zelSFNode* holder = m_scene->getNodeHolder(nodeId);
        if (!holder)
            return;
        m_scene->replaceNode(holder, nullptr, zelScene::remove, nodeId);
        if (zelField* parent = holder->getParent())
            parent->removeNode(holder);
        m_scene->removeNodeId(nodeId);
    }

private:
    zelRef<zelScene> m_scene;
    zelGroup* m_root;
};
