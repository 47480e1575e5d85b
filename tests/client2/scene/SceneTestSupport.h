#pragma once

#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A node whose fields the test declares. It records the fields that notify it,
// in order, into its own list and an optional shared log, and runs an optional
// reaction; its destructor can report that it ran.
class ProbeNode : public zelNode {
public:
    explicit ProbeNode(const char* label = "probe", zelInt32 type = 200)
        : zelNode(0), m_label(label), m_type(type), m_data(type, "Probe") {}
    ~ProbeNode() override {
        if (destroyed)
            *destroyed = true;
        forgetDeclaredFields();
    }

    template <typename F> F& add(const char* name, zelInt32 kind) {
        return adopt(std::make_unique<F>(), name, kind);
    }
    template <typename F> F& adopt(std::unique_ptr<F> field, const char* name, zelInt32 kind) {
        F& ref = *field;
        ref.setName(name);
        ref.setKind(kind);
        m_data.appendEntry(kind);
        addOwnedField(std::move(field));
        return ref;
    }

    void handleEvent(zelField* field) override {
        notified.push_back(field->getName() ? field->getName() : "?");
        if (log)
            log->push_back(m_label + "." + notified.back());
        if (onEvent)
            onEvent(field);
    }
    int accept(zelNodeVisitor&) override { return 0; }
    zelInt32 getNodeType() const override { return m_type; }
    const zelNodeTypeData& getTypeData() const override { return m_data; }

    std::vector<std::string> notified;
    std::vector<std::string>* log = nullptr;
    std::function<void(zelField*)> onEvent;
    bool* destroyed = nullptr;

private:
    std::string m_label;
    zelInt32 m_type;
    zelNodeTypeData m_data;
};

// A defining holder made for a node, as the BIFS reader makes one.
inline zelSFNode* holderFor(zelNode* node) {
    auto* holder = new zelSFNode();
    holder->setValue(node);
    if (node)
        node->setParent(holder);
    return holder;
}
