#include "client2/PRESENTATION/zelRenderVisitorBase.h"

#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"

int zelRenderVisitorBase::reset() {
    m_renderMaps = nullptr;
    m_engine = nullptr;
    m_audio = nullptr;
    m_root = true;
    m_3d = true;
    return 1;
}

void zelRenderVisitorBase::visitChildren(zelNode* grouping) {
    if (grouping == nullptr) {
        return;
    }
    const zelMFNode* children = grouping->getChildren();
    if (children == nullptr) {
        return;
    }
    // The count is read every step: a visit may change the list (a node's own event handling),
    // and entries past the end are never read.
    for (zelInt32 i = 0; i < children->getCount(); ++i) {
        acceptNode(children->getNode(i));
    }
}

void zelRenderVisitorBase::acceptNode(zelNode* node) {
    if (node != nullptr) {
        node->accept(*this);
    }
}
