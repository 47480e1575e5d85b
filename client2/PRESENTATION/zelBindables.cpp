/*
 * Finds which background, fog, navigation and viewpoint nodes apply to each scene root or layer.
 * The visitor walks the tree with two pieces of state, the 2-D or 3-D context and a stack of open
 * sets; a bindable node it meets goes into the innermost open set if that set's stack for the kind
 * is still empty. The sets belong to the render maps and outlast the frame, while the visitor
 * holds plain pointers to them. beginFrame has to run before the walk, since the root flag it
 * raises decides which node is taken as the scene root.
 */
#include "client2/PRESENTATION/zelBindables.h"

#include "client2/PRESENTATION/zelRenderMaps.h"

#include <algorithm>

// Removing first keeps a node in the list at most once: with B, A listed, binding A gives A, B.
void zelBindableStack::bind(zelNode* node) {
    remove(node);
    m_nodes.insert(m_nodes.begin(), node);
}

void zelBindableStack::remove(const zelNode* node) {
    m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), node), m_nodes.end());
}

// Only addresses are compared and the node is never dereferenced, so this works for a node already
// being destroyed. A node that is in no stack changes nothing.
void zelBindableSet3D::forget(const zelNode* node) {
    background.remove(node);
    viewpoint.remove(node);
    fog.remove(node);
    navigationInfo.remove(node);
}

void zelBindableSet2D::forget(const zelNode* node) {
    background2D.remove(node);
    viewpoint.remove(node);
}

// A null set fails both casts and gives null, so callers may pass getCurrentSet() with no set
// open.
zelBindableStack* stackOf(zelBindableSet* set, zelBindableKind kind) {
    if (auto* set3D = dynamic_cast<zelBindableSet3D*>(set)) {
        switch (kind) {
        case zelBindableKind::background:
            return &set3D->background;
        case zelBindableKind::fog:
            return &set3D->fog;
        case zelBindableKind::navigationInfo:
            return &set3D->navigationInfo;
        case zelBindableKind::viewpoint:
            return &set3D->viewpoint;
        case zelBindableKind::background2D:
            return nullptr;
        }
    }
    if (auto* set2D = dynamic_cast<zelBindableSet2D*>(set)) {
        if (kind == zelBindableKind::background2D) {
            return &set2D->background2D;
        }
        if (kind == zelBindableKind::viewpoint) {
            return &set2D->viewpoint;
        }
    }
    return nullptr;
}

int zelBindableVisitor::beginFrame() {
    m_root = true;
    return 0;
}

int zelBindableVisitor::endFrame() {
    m_open.clear();
    return 0;
}

template <typename Set> Set* zelBindableVisitor::setFor(zelNode* node, bool* created) {
    if (created != nullptr) {
        *created = false;
    }
    if (m_renderMaps == nullptr) {
        return nullptr;
    }
    // The cast also fails for a set of the other kind, in which case a new one is put under the
    // same node.
    if (auto* found = dynamic_cast<Set*>(m_renderMaps->bindableSets.get(node))) {
        return found;
    }
    auto set = std::make_unique<Set>();
    // Taken before the move, because the render maps own the set from then on.
    Set* raw = set.get();
    m_renderMaps->bindableSets.put(node, std::move(set));
    if (created != nullptr) {
        *created = true;
    }
    return raw;
}

void zelBindableVisitor::visitWithSet(zelNode* node, zelBindableSet* set) {
    m_open.push_back(set);
    visitChildren(node);
    m_open.pop_back();
}

int zelBindableVisitor::visit(zelGroup* node) {
    if (node == nullptr) {
        return 0;
    }
    if (!m_root) {
        visitChildren(node);
        return 0;
    }
    m_root = false;
    m_3d = true;
    // A root that already has a set is not walked again, so its first-met nodes are collected once
    // and the layers below it are not reached through it either.
    if (m_renderMaps == nullptr || m_renderMaps->bindableSets.get(node) != nullptr) {
        return 0;
    }
    visitWithSet(node, setFor<zelBindableSet3D>(node));
    return 0;
}

int zelBindableVisitor::visit(zelOrderedGroup* node) {
    if (node == nullptr) {
        return 0;
    }
    if (!m_root) {
        visitChildren(node);
        return 0;
    }
    m_root = false;
    m_3d = false;
    if (m_renderMaps == nullptr || m_renderMaps->bindableSets.get(node) != nullptr) {
        return 0;
    }
    visitWithSet(node, setFor<zelBindableSet2D>(node));
    return 0;
}

int zelBindableVisitor::visit(zelLayer2D* node) {
    if (node == nullptr) {
        return 0;
    }
    if (m_root) {
        m_root = false;
        m_3d = false;
    } else if (m_3d) {
        // Inside a 3-D context the whole layer is skipped, children included.
        return 0;
    }
    zelBindableSet2D* set = setFor<zelBindableSet2D>(node);
    if (set == nullptr) {
        return 0;
    }
    if (!set->background2D.isEmpty()) {
        visitChildren(node);
        return 0;
    }
    auto* background = dynamic_cast<zelBackground2D*>(node->background.getNode());
    if (background == nullptr) {
        visitWithSet(node, set);
        return 0;
    }
    // The layer's own background node is not bound. Its values go into the stack's default, which
    // inForce() returns as long as the stack is empty; so this is repeated on later visits and
    // follows changes to that node.
    zelBackground2D* fallback = set->background2D.getDefault();
    fallback->backColor.assign(&background->backColor);
    fallback->url.assign(&background->url);
    visitChildren(node);
    return 0;
}

int zelBindableVisitor::visit(zelLayer3D* node) {
    if (node == nullptr) {
        return 0;
    }
    m_root = false;
    zelBindableSet3D* set = setFor<zelBindableSet3D>(node);
    if (set == nullptr) {
        return 0;
    }
    auto* background = dynamic_cast<zelBackground*>(node->background.getNode());
    if (set->background.isEmpty() && background == nullptr) {
        // The set is opened only here, when neither a collected background nor one in the layer's
        // field exists; on the other path the children are walked with the enclosing set still
        // current.
        m_open.push_back(set);
        m_3d = true;
        visitChildren(node);
        m_3d = false;
        m_open.pop_back();
        return 0;
    }
    if (set->background.isEmpty()) {
        zelBackground* fallback = set->background.getDefault();
        fallback->groundAngle.assign(&background->groundAngle);
        fallback->groundColor.assign(&background->groundColor);
        fallback->backUrl.assign(&background->backUrl);
        fallback->bottomUrl.assign(&background->bottomUrl);
        fallback->frontUrl.assign(&background->frontUrl);
        fallback->leftUrl.assign(&background->leftUrl);
        fallback->rightUrl.assign(&background->rightUrl);
        fallback->topUrl.assign(&background->topUrl);
        fallback->skyAngle.assign(&background->skyAngle);
        fallback->skyColor.assign(&background->skyColor);
    }
    // A layer always leaves a 2-D context behind it, also inside a 3-D scene.
    m_3d = true;
    visitChildren(node);
    m_3d = false;
    return 0;
}

int zelBindableVisitor::visit(zelSwitch* node) {
    if (node == nullptr) {
        return 0;
    }
    // Every choice, whatever whichChoice says.
    for (zelInt32 i = 0; i < node->choice.getCount(); ++i) {
        acceptNode(node->choice.getNode(i));
    }
    return 0;
}

// The first node met wins: of two fogs under one root, the first finds an empty stack and is
// bound, the second finds it filled and is ignored. Nothing happens in the wrong context, with no
// set open, or when the set lacks that kind.
void zelBindableVisitor::collect(zelNode* node, zelBindableKind kind, bool wants3D) {
    if (node == nullptr || m_3d != wants3D) {
        return;
    }
    zelBindableStack* stack = stackOf(getCurrentSet(), kind);
    if (stack != nullptr && stack->isEmpty()) {
        stack->bind(node);
        if (m_renderMaps != nullptr) {
            m_renderMaps->noteBound(node);
        }
    }
}

int zelBindableVisitor::visit(zelBackground* node) {
    collect(node, zelBindableKind::background, true);
    return 0;
}

int zelBindableVisitor::visit(zelBackground2D* node) {
    collect(node, zelBindableKind::background2D, false);
    return 0;
}

int zelBindableVisitor::visit(zelFog* node) {
    collect(node, zelBindableKind::fog, true);
    return 0;
}

int zelBindableVisitor::visit(zelNavigationInfo* node) {
    collect(node, zelBindableKind::navigationInfo, true);
    return 0;
}

int zelBindableVisitor::visit(zelViewpoint* node) {
    // Counts in a 3-D context only, although a 2-D set has a viewpoint stack as well.
    collect(node, zelBindableKind::viewpoint, true);
    return 0;
}
