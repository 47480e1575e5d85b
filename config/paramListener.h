#pragma once

#include <string>

namespace zel::config {

class params;

// What changes in a tree: the tree itself, the source of a copy, the changed path (empty for a
// clear and for a whole-tree copy; the destination for a subtree copy) and the source path of a
// subtree copy.
struct paramEvent {
    params* tree = nullptr;
    const params* source = nullptr;
    std::string path;
    std::string sourcePath;
};

// Told before and after every change of a tree it is registered with. Every operation has an
// empty default, so a listener overrides only what it cares about.
class paramListener {
public:
    virtual ~paramListener() = default;
    virtual void beforeSet(const paramEvent& /*event*/) {}
    virtual void afterSet(const paramEvent& /*event*/) {}
    virtual void beforeRemove(const paramEvent& /*event*/) {}
    virtual void afterRemove(const paramEvent& /*event*/) {}
    virtual void beforeClear(const paramEvent& /*event*/) {}
    virtual void afterClear(const paramEvent& /*event*/) {}
    virtual void beforeCopy(const paramEvent& /*event*/) {}
    virtual void afterCopy(const paramEvent& /*event*/) {}
};

} // namespace zel::config
