#pragma once

class zelNode;

// The bindable nodes in force for one scene root or layer, kept in the render maps under that
// node. A node that is destroyed leaves every set at once, so that no set keeps a pointer to it.
class zelBindableSet {
public:
    virtual ~zelBindableSet() = default;
    virtual void forget(const zelNode* node) = 0;
};
