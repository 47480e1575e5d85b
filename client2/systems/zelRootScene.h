#pragma once

#include "runtime/zelTypes.h"

class zelNode;
class zelScene;

// The root scene of the application session holds one Inline node, whose url names the object
// descriptor of the presentation shown; the render thread draws whatever scene it names.

// Makes the Inline (one url element with no object descriptor) as the scene's top node. 0, or
// 10009 when the node, 10010 when its holder cannot be made.
int makeRootInline(zelScene& scene, zelNode*& rootInline);
// Writes the object descriptor id into the Inline's url, with route propagation, under the global
// scene lock.
void setRootInlineObjectId(zelNode* rootInline, zelInt32 objectId);
// The id in the Inline's url, -1 for none. The caller holds the global scene lock.
zelInt32 getRootInlineObjectId(const zelNode* rootInline);
