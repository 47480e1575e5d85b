#include "client2/scene/zelField.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

thread_local zelFieldWatch* t_watches = nullptr;

bool notifies(zelInt32 kind) {
    return kind == zel::fieldKind::eventIn || kind == zel::fieldKind::exposedField;
}

bool propagates(zelInt32 kind) {
    return kind == zel::fieldKind::eventOut || kind == zel::fieldKind::exposedField;
}

void eraseOne(std::vector<zelField*>& fields, const zelField* field) {
    const auto at = std::find(fields.begin(), fields.end(), field);
    if (at != fields.end())
        fields.erase(at);
}

// The targets of one propagation, taken when it starts. Entries whose field is
// destroyed or whose route is removed meanwhile are cleared, so the walk never
// serves them; the source itself is watched the same way.
class PropagationFrame : public zelFieldWatch {
public:
    PropagationFrame(const zelField* source, const zelLinkedList<zelField>& targets)
        : zelFieldWatch(source), m_source(source), m_count(targets.count()) {
        if (m_count > inlineCount) {
            m_heap = std::make_unique<zelField*[]>(static_cast<std::size_t>(m_count));
            m_targets = m_heap.get();
        }
        zelInt32 i = 0;
        for (zelField* target : targets)
            m_targets[i++] = target;
    }

    zelInt32 count() const { return m_count; }
    zelField* target(zelInt32 i) const { return m_targets[i]; }

protected:
    void fieldDestroyed(const zelField* field) override {
        zelFieldWatch::fieldDestroyed(field);
        for (zelInt32 i = 0; i < m_count; ++i) {
            if (m_targets[i] == field)
                m_targets[i] = nullptr;
        }
    }

    void routeTargetRemoved(const zelField* source, const zelField* target) override {
        if (source != m_source)
            return;
        // One route entry went: the last pending copy of it is dropped.
        for (zelInt32 i = m_count - 1; i >= 0; --i) {
            if (m_targets[i] == target) {
                m_targets[i] = nullptr;
                return;
            }
        }
    }

private:
    static constexpr zelInt32 inlineCount = 8;
    const zelField* m_source;
    zelInt32 m_count;
    zelField* m_inline[inlineCount] = {};
    zelField** m_targets = m_inline;
    std::unique_ptr<zelField*[]> m_heap;
};

} // namespace

zelFieldWatch::zelFieldWatch(const zelField* field) : m_outer(t_watches), m_field(field) {
    t_watches = this;
}

zelFieldWatch::~zelFieldWatch() {
    t_watches = m_outer;
}

void zelFieldWatch::fieldDestroyed(const zelField* field) {
    if (m_field == field)
        m_field = nullptr;
}

zelField::zelField() = default;

zelField::zelField(zelUInt8 typeCode) : m_typeCode(typeCode) {}

void zelFieldRef::reset(zelField* field) {
    if (m_field) {
        if (m_previous)
            m_previous->m_next = m_next;
        else
            m_field->m_refs = m_next;
        if (m_next)
            m_next->m_previous = m_previous;
        m_next = m_previous = nullptr;
    }
    m_field = field;
    if (field) {
        m_next = field->m_refs;
        if (m_next)
            m_next->m_previous = this;
        field->m_refs = this;
    }
}

zelField::~zelField() {
    while (zelFieldRef* ref = m_refs) {
        m_refs = ref->m_next;
        if (m_refs)
            m_refs->m_previous = nullptr;
        ref->m_field = nullptr;
        ref->m_next = ref->m_previous = nullptr;
    }
    for (zelFieldWatch* watch = t_watches; watch; watch = watch->m_outer)
        watch->fieldDestroyed(this);
    for (zelField* source : m_routeSources) {
        if (source != this)
            source->m_routeTargets.removeElement(this);
    }
    for (zelField* target : m_routeTargets) {
        if (target != this)
            eraseOne(target->m_routeSources, this);
    }
}

void zelField::handleEvent(zelField*) {}

void zelField::assign(const zelField*) {}

void zelField::removeNode(zelSFNode*) {}

void zelField::setChanged(bool flag) {
    if (flag && m_parent) {
        const zelUInt8 code = m_parent->getTypeCode();
        if (code == zel::fieldType::node || (code & 0x09) != 0)
            m_parent->setChanged(true);
    }
    m_changed = flag;
}

void zelField::setName(const char* text) {
    if (!text)
        return;
    m_name = text;
    m_hasName = true;
}

bool zelField::hasName(const char* text) const {
    return m_hasName && text && std::strcmp(m_name.c_str(), text) == 0;
}

void zelField::addRouteTarget(zelField* target) {
    if (!target)
        return;
    m_routeTargets.append(target);
    target->m_routeSources.push_back(this);
}

bool zelField::removeRouteTarget(zelField* target) {
    if (!target || !hasRouteTarget(target))
        return false;
    m_routeTargets.removeElement(target);
    eraseOne(target->m_routeSources, this);
    for (zelFieldWatch* watch = t_watches; watch; watch = watch->m_outer)
        watch->routeTargetRemoved(this, target);
    return true;
}

bool zelField::hasRouteTarget(const zelField* target) const {
    for (const zelField* entry : m_routeTargets) {
        if (entry == target)
            return true;
    }
    return false;
}

void zelField::propagateEvent() {
    if (m_routeTargets.count() == 0)
        return;
    const PropagationFrame frame(this, m_routeTargets);
    for (zelInt32 i = 0; i < frame.count(); ++i) {
        if (!frame.isAlive())
            return;
        zelField* const target = frame.target(i);
        if (!target)
            continue;
        // Equal stamps end loops and make fan-in first-come; NaN never equals.
        if (target->m_timeStamp == m_timeStamp)
            continue;
        target->m_timeStamp = m_timeStamp;
        target->assign(this);
    }
}

void zelField::signalChange(unsigned steps) {
    if (steps & markChanged)
        setChanged(true);
    if ((steps & notifyParent) && notifies(m_kind) && m_parent) {
        const zelFieldWatch self(this);
        m_parent->handleEvent(this);
        if (!self.isAlive())
            return;
    }
    if ((steps & propagate) && propagates(m_kind))
        propagateEvent();
}
