#pragma once

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelRef.h"

#include <functional>

// The client session as a scene sees it, reduced to what the presentation needs: the presenter
// that releases a destroyed node's render resources, and child scene roots for Inline nodes.
class PresentationSessionDouble : public zelSceneSession {
public:
    int postBIFSCommand(zelCommandFrame*) override { return 0; }
    int streamControlList(std::unique_ptr<zelStreamControlList>) override { return 0; }
    int streamControl(const zelStreamControlRequest&) override { return 0; }
    zelComposerInterface* findMediaObject(zelInt32) override { return nullptr; }
    zelSFNode* findChildSceneRoot(zelInt32 objectId) override {
        return childRoots ? childRoots(objectId) : nullptr;
    }
    int handleServerCommand(const char*) override { return 0; }
    zelPresenterHook* getPresenter() override { return presenter; }

    zelPresenterHook* presenter = nullptr;
    std::function<zelSFNode*(zelInt32)> childRoots;
};

// A scene built in code as the BIFS reader builds one: a root node in the scene's root holder,
// nodes in defining holders appended to a node list, each joined to the scene, registered and
// entered in the node ID table when it has an ID.
template <typename Root> class TestScene {
public:
    explicit TestScene(zelSceneSession* session = nullptr)
        : m_scene(zelMakeRef<zelScene>()), m_root(new Root()) {
        // The scene counts the root holder itself; this handle lets its first reference go.
        const zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
        holder->setValue(m_root);
        m_root->setParent(holder.get());
        m_root->setScene(m_scene.get());
        m_scene->setRoot(holder.get());
        m_scene->setSession(session);
    }
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

    zelScene* scene() const { return m_scene.get(); }
    Root* root() const { return m_root; }

    // Appends the node to the list (the root's children when none is given); nodeId -1 for a
    // node without ID.
    template <typename T> T* add(T* node, zelMFNode* into = nullptr, zelInt32 nodeId = -1) {
        // The list counts the holder; this handle lets its first reference go.
        const zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
        holder->setNodeId(nodeId);
        holder->setValue(node);
        node->setParent(holder.get());
        node->setScene(m_scene.get());
        (into ? into : m_root->getChildren())->append(holder.get());
        if (nodeId >= 0) {
            m_scene->setNodeHolder(nodeId, holder.get());
        }
        m_scene->registerNode(node);
        return node;
    }
    // Puts the node into a single-node field (a layer's background, say).
    template <typename T> T* set(zelSFNode& field, T* node) {
        field.setValue(node);
        node->setScene(m_scene.get());
        return node;
    }
    // What a NodeDelete command does: the node leaves every parent and the ID table, and goes
    // when nothing else holds it.
    void deleteNode(zelInt32 nodeId) {
        zelSFNode* holder = m_scene->getNodeHolder(nodeId);
        if (!holder) {
            return;
        }
        m_scene->replaceNode(holder, nullptr, zelScene::remove, nodeId);
        if (zelField* parent = holder->getParent()) {
            parent->removeNode(holder);
        }
        m_scene->removeNodeId(nodeId);
    }
    // Lets the scene go (as a session replacing it would).
    void releaseScene() { m_scene.reset(); }

private:
    zelRef<zelScene> m_scene;
    Root* m_root;
};
