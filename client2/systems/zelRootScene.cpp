/*
 * Builds the scene's top Inline node and reads or writes the object descriptor id in its first url
 * element. makeRootInline hands out the node that the other two take; given null, the setter does
 * nothing and the getter returns -1.
 */
#include "client2/systems/zelRootScene.h"

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelRef.h"
#include "runtime/zelResults.h"

#include <new>

int makeRootInline(zelScene& scene, zelNode*& rootInline) {
    constexpr int noRootInline = 10009;
    constexpr int noRootHolder = 10010;
    const zelRef<zelInline> node(new (std::nothrow) zelInline());
    if (!node)
        return noRootInline;
    // The setter and getter below work on element 0, so without this one an id would be dropped
    // silently and read back as -1.
    node->url.appendField(std::make_unique<zelSFUrl>());
    const zelRef<zelSFNode> holder(new (std::nothrow) zelSFNode());
    if (!holder)
        return noRootHolder;
    node->setScene(&scene);
    // The holder counts the node and the scene the holder: both outlive these handles.
    holder->setNode(node.get());
    scene.setRoot(holder.get());
    // Written last, so a failure return leaves the caller's pointer as it was.
    rootInline = node.get();
    return 0;
}

void setRootInlineObjectId(zelNode* rootInline, zelInt32 objectId) {
    auto* node = static_cast<zelInline*>(rootInline);
    if (node == nullptr)
        return;
    lockSceneGraph(zel::wait::infinite);
    if (zelSFUrl* url = node->url.getElement(0))
        url->setObjectId(objectId);
    unlockSceneGraph();
}

zelInt32 getRootInlineObjectId(const zelNode* rootInline) {
    const auto* node = static_cast<const zelInline*>(rootInline);
    const zelSFUrl* url = node != nullptr ? node->url.getElement(0) : nullptr;
    return url != nullptr ? url->getObjectId() : -1;
}
