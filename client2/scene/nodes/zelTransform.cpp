#include "client2/scene/nodes/zelNodes.h"
#include "runtime/zelRef.h"

namespace {

bool holdsNode(const zelMFNode& list, const zelNode* node, zelInt32* index = nullptr) {
    for (zelInt32 i = 0; i < list.getCount(); ++i) {
        if (list.getNode(i) == node) {
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

} // namespace

// Moves the nodes of an addChildren or removeChildren value into or out of
// children, entry by entry, leaving the event field empty.
void zelTransform::handleEvent(zelField* field) {
    if (!field)
        return;
    const bool adding = field->hasName("addChildren");
    if (!adding && !field->hasName("removeChildren"))
        return;
    zelMFNode& events = adding ? addChildren : removeChildren;
    const zelFieldWatch self(this);
    const zelInt32 n = events.getCount();
    for (zelInt32 i = 0; i < n && self.isAlive(); ++i) {
        zelSFNode* const holder = events.getHolder(0);
        if (!holder)
            continue;
        // Kept alive until both lists are done with it.
        const zelRef<zelSFNode> keep(holder);
        zelInt32 at = -1;
        if (adding) {
            // children counts a reference of its own for the holder it takes.
            if (!holdsNode(children, holder->getNode()))
                children.append(holder);
        } else if (holdsNode(children, holder->getNode(), &at)) {
            children.removeValue(at);
        }
        if (self.isAlive())
            events.removeNode(holder);
    }
}
