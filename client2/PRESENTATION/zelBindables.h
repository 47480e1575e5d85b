#pragma once

#include "client2/PRESENTATION/zelBindableSet.h"
#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelRenderVisitorBase.h"
#include "client2/scene/nodes/zelNodes.h"
#include "runtime/zelRef.h"

#include <vector>

// The nodes of one bindable kind met in a scene root or layer, newest bound on top, and the
// stack's own default node, which is in force while the stack is empty. The stack does not own
// the nodes it lists; the render maps take a destroyed node out of it (forget).
class zelBindableStack : public zelCacheEntry {
public:
    // Moves the node to the top (taking it out of its old place first).
    void bind(zelNode* node);
    // The top node, or null when empty.
    zelNode* top() const { return m_nodes.empty() ? nullptr : m_nodes.front(); }
    bool isEmpty() const { return m_nodes.empty(); }
    zelInt32 size() const { return static_cast<zelInt32>(m_nodes.size()); }
    void remove(const zelNode* node);
    virtual zelNode* getDefaultNode() const = 0;
    // The top node, else the default node.
    zelNode* inForce() const { return isEmpty() ? getDefaultNode() : top(); }

private:
    std::vector<zelNode*> m_nodes;
};

template <typename Node> class zelBindableStackOf : public zelBindableStack {
public:
    zelBindableStackOf() : m_default(zelMakeRef<Node>()) {}
    Node* getDefault() const { return m_default.get(); }
    zelNode* getDefaultNode() const override { return m_default.get(); }

private:
    // Counted like any node, since whoever is handed the default may retain and release it.
    zelRef<Node> m_default;
};

// The defaults are the node classes' own: Background2D black without URL, Fog white LINEAR with
// range 0, NavigationInfo WALK with a headlight, speed 1 and avatar 0.25 0.75 0.75.
using zelBackgroundBStack = zelBindableStackOf<zelBackground>;
using zelBackground2DBStack = zelBindableStackOf<zelBackground2D>;
using zelFogBStack = zelBindableStackOf<zelFog>;
using zelViewpointBStack = zelBindableStackOf<zelViewpoint>;
using zelNavInfoBStack = zelBindableStackOf<zelNavigationInfo>;

enum class zelBindableKind { background, background2D, fog, navigationInfo, viewpoint };

// The stacks of a 3-D root or layer.
class zelBindableSet3D : public zelBindableSet {
public:
    void forget(const zelNode* node) override;
    zelBackgroundBStack background;
    zelViewpointBStack viewpoint;
    zelFogBStack fog;
    zelNavInfoBStack navigationInfo;
};

// The stacks of a 2-D root or layer.
class zelBindableSet2D : public zelBindableSet {
public:
    void forget(const zelNode* node) override;
    zelBackground2DBStack background2D;
    zelViewpointBStack viewpoint;
};

// The set's stack of that kind, or null when the set has none.
zelBindableStack* stackOf(zelBindableSet* set, zelBindableKind kind);

// Collects, per scene root and per Layer2D or Layer3D, the first bindable node of each kind met
// in traversal order, into a set stored in the render maps under that root or layer. Every
// choice of a Switch is visited; the subtrees of Shape, Inline, LOD, Collision and other node
// types are not. Background, Fog, NavigationInfo and Viewpoint count only in a 3-D context,
// Background2D only in a 2-D one; set_bind is not acted on.
class zelBindableVisitor : public zelRenderVisitorBase {
public:
    using zelRenderVisitorBase::visit;

    // Sets the root flag.
    int beginFrame() override;
    // Drops the open sets.
    int endFrame() override;

    int visit(zelGroup* node) override;
    int visit(zelOrderedGroup* node) override;
    int visit(zelLayer2D* node) override;
    int visit(zelLayer3D* node) override;
    int visit(zelTransform* node) override { return children(node); }
    int visit(zelTransform2D* node) override { return children(node); }
    int visit(zelAnchor* node) override { return children(node); }
    int visit(zelBillboard* node) override { return children(node); }
    int visit(zelForm* node) override { return children(node); }
    int visit(zelLayout* node) override { return children(node); }
    int visit(zelCompositeTexture2D* node) override { return children(node); }
    int visit(zelCompositeTexture3D* node) override { return children(node); }
    int visit(zelSwitch* node) override;
    int visit(zelBackground* node) override;
    int visit(zelBackground2D* node) override;
    int visit(zelFog* node) override;
    int visit(zelNavigationInfo* node) override;
    int visit(zelViewpoint* node) override;

    zelBindableSet* getCurrentSet() const { return m_open.empty() ? nullptr : m_open.back(); }

private:
    int children(zelNode* node) {
        visitChildren(node);
        return 0;
    }
    void collect(zelNode* node, zelBindableKind kind, bool wants3D);
    // The node's set in the render maps, made when it has none (or one of the other kind).
    template <typename Set> Set* setFor(zelNode* node, bool* created = nullptr);
    void visitWithSet(zelNode* node, zelBindableSet* set);

    std::vector<zelBindableSet*> m_open;
};
