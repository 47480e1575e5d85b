#pragma once

#include "client2/scene/zelField.h"
#include "client2/scene/zelSFNode.h"
#include "runtime/zelRef.h"

#include <atomic>
#include <cstddef>
#include <memory>

// How many views exist in the process (each view counts itself while it lives).
class zelScriptViewCount {
public:
    zelScriptViewCount() { s_live.fetch_add(1, std::memory_order_relaxed); }
    zelScriptViewCount(const zelScriptViewCount&) = delete;
    zelScriptViewCount& operator=(const zelScriptViewCount&) = delete;
    ~zelScriptViewCount() { s_live.fetch_sub(1, std::memory_order_relaxed); }
    static long live() { return s_live.load(std::memory_order_relaxed); }

private:
    static inline std::atomic<long> s_live{0};
};

// What a script object stands for: a field or node holder of the scene, seen
// through a weak reference that reads null once the scene deletes it (the
// object then fails on its next use), or a field the object made itself and
// owns. Views are deleted on the script thread under the scene lock: their
// finalizers only queue them (zelScriptRuntime::queueRelease).
struct zelScriptView {
    // A view of a field of the scene (or of an element of a list).
    explicit zelScriptView(zelField* field) : target(field) {}
    // A view of a field made for the object.
    explicit zelScriptView(std::unique_ptr<zelField> field)
        : target(field.get()), owned(std::move(field)) {}
    // A view of a holder the object made (a node made by a script).
    explicit zelScriptView(zelRef<zelSFNode> holder)
        : target(holder.get()), ownedHolder(std::move(holder)) {}

    zelField* get() const { return target.get(); }
    zelSFNode* holder() const {
        zelField* field = target.get();
        return field && field->getTypeCode() == zel::fieldType::SFNode
                   ? static_cast<zelSFNode*>(field)
                   : nullptr;
    }

    zelFieldRef target;
    std::unique_ptr<zelField> owned;
    zelRef<zelSFNode> ownedHolder;
    // The native bytes told to the script engine's collector for the object that holds this
    // view, taken back when it is finalized.
    std::size_t toldBytes = 0;
    zelScriptViewCount counted;
};
