/*
 * Delivers events from field to field along routes and keeps the links sound while fields and
 * routes vanish under way. signalChange marks a field, tells its parent and propagates;
 * propagateEvent stamps each target and assigns it the value, which may start the same sequence
 * one level deeper. A route is recorded at both ends, one sources entry per targets entry, so a
 * dying field can unhook itself from its partners. Code running further up the stack learns of
 * destroyed fields and removed routes through the chain of watches at t_watches.
 */
#include "client2/scene/zelField.h"

#include <atomic>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Innermost watch of this thread. A destroyed field reports only to the chain of the thread that
// destroys it.
thread_local zelFieldWatch* t_watches = nullptr;

bool notifies(zelInt32 kind) {
    return kind == zel::fieldKind::eventIn || kind == zel::fieldKind::exposedField;
}

bool propagates(zelInt32 kind) {
    return kind == zel::fieldKind::eventOut || kind == zel::fieldKind::exposedField;
}

// Takes out the first match only: a route connected twice has two entries, and removing one must
// leave the other.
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
    // The list is copied because an assign may add or remove routes during the walk. Up to 8
    // targets fit in the frame itself; a ninth makes it allocate.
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
        // No early exit here: a target connected twice is in the copy twice, and both pointers
        // must go.
        for (zelInt32 i = 0; i < m_count; ++i) {
            if (m_targets[i] == field)
                m_targets[i] = nullptr;
        }
    }

    void routeTargetRemoved(const zelField* source, const zelField* target) override {
        // Frames of other sources sit on the same chain and hear this call too.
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

// Correct only when watches end in reverse order of their creation, which stack objects do.
zelFieldWatch::~zelFieldWatch() {
    t_watches = m_outer;
}

void zelFieldWatch::fieldDestroyed(const zelField* field) {
    if (m_field == field)
        m_field = nullptr;
}

zelField::zelField() = default;

zelField::zelField(zelUInt8 typeCode) : m_typeCode(typeCode) {}

zelField::Links& zelField::links() {
    if (!m_links)
        m_links = std::make_unique<Links>();
    return *m_links;
}

zelField::Routes& zelField::routes() {
    Links& all = links();
    if (!all.routes)
        all.routes = std::make_unique<Routes>();
    return *all.routes;
}

// A field without links already reads as -1, so storing -1 there would allocate for nothing; with
// links it must overwrite the older stamp.
void zelField::setTimeStamp(double seconds) {
    if (m_links || seconds != -1.0)
        links().timeStamp = seconds;
}

const zelLinkedList<zelField>& zelField::getRouteTargets() const {
    static const zelLinkedList<zelField> none;
    const Routes* routes = routesIfAny();
    return routes ? routes->targets : none;
}

// Unlinks from the old field, then goes in at the head of the new one's list. A ref with no
// previous entry is the head, so the field's own pointer has to move on instead.
void zelFieldRef::reset(zelField* field) {
    if (m_field) {
        if (m_previous)
            m_previous->m_next = m_next;
        else
            m_field->m_links->refs = m_next;
        if (m_next)
            m_next->m_previous = m_previous;
        m_next = m_previous = nullptr;
    }
    m_field = field;
    if (field) {
        zelFieldRef*& refs = field->links().refs;
        m_next = refs;
        if (m_next)
            m_next->m_previous = this;
        refs = this;
    }
}

// Watches are told first, then weak references are cleared, then routes are cut at the partner's
// end.
zelField::~zelField() {
    for (zelFieldWatch* watch = t_watches; watch; watch = watch->m_outer)
        watch->fieldDestroyed(this);
    clearName();
    if (!m_links)
        return;
    while (zelFieldRef* ref = m_links->refs) {
        m_links->refs = ref->m_next;
        if (m_links->refs)
            m_links->refs->m_previous = nullptr;
        // The ref is left fully detached, so its own later reset does not reach into this dead
        // field.
        ref->m_field = nullptr;
        ref->m_next = ref->m_previous = nullptr;
    }
    Routes* const routes = routesIfAny();
    if (!routes)
        return;
    // A route from the field to itself is skipped, as erasing it would change the list being
    // walked. The partner's routes exist because addRouteTarget creates them at both ends.
    for (zelField* source : routes->sources) {
        if (source != this)
            source->routesIfAny()->targets.removeElement(this);
    }
    for (zelField* target : routes->targets) {
        if (target != this)
            eraseOne(target->routesIfAny()->sources, this);
    }
}

void zelField::handleEvent(zelField*) {}

void zelField::assign(const zelField*) {}

void zelField::removeNode(zelSFNode*) {}

namespace {
std::atomic<zelUInt32> g_changes{0};
} // namespace

zelUInt32 zelField::changeCount() {
    return g_changes.load(std::memory_order_relaxed);
}

// The parent is marked before the field's own flag is set. A climb can raise the count more than
// once per change, so only equality of two readings means anything.
void zelField::setChanged(bool flag) {
    if (flag)
        g_changes.fetch_add(1, std::memory_order_relaxed);
    if (flag && m_parent) {
        const zelUInt8 code = m_parent->getTypeCode();
        if (code == zel::fieldType::node || (code & 0x09) != 0)
            m_parent->setChanged(true);
    }
    m_changed = flag;
}

void zelField::clearName() {
    if (m_ownsName)
        delete[] m_name;
    m_name = nullptr;
    m_ownsName = false;
}

void zelField::setName(const char* text) {
    if (!text)
        return;
    const std::size_t size = std::strlen(text) + 1;
    // Copied before clearName, so the text may be the field's own current name.
    char* const copy = new char[size];
    std::memcpy(copy, text, size);
    clearName();
    m_name = copy;
    m_ownsName = true;
}

void zelField::setStaticName(const char* text) {
    if (!text)
        return;
    clearName();
    m_name = text;
}

bool zelField::hasName(const char* text) const {
    return m_name && text && std::strcmp(m_name, text) == 0;
}

void zelField::addRouteTarget(zelField* target) {
    if (!target)
        return;
    routes().targets.append(target);
    target->routes().sources.push_back(this);
}

bool zelField::removeRouteTarget(zelField* target) {
    if (!target || !hasRouteTarget(target))
        return false;
    routesIfAny()->targets.removeElement(target);
    eraseOne(target->routesIfAny()->sources, this);
    // Both lists are already updated here; a propagation under way now drops its pending copy, so
    // the target gets no value through a removed route.
    for (zelFieldWatch* watch = t_watches; watch; watch = watch->m_outer)
        watch->routeTargetRemoved(this, target);
    return true;
}

bool zelField::hasRouteTarget(const zelField* target) const {
    const Routes* const routes = routesIfAny();
    if (!routes)
        return false;
    for (const zelField* entry : routes->targets) {
        if (entry == target)
            return true;
    }
    return false;
}

void zelField::propagateEvent() {
    const Routes* const routes = routesIfAny();
    if (!routes || routes->targets.count() == 0)
        return;
    const PropagationFrame frame(this, routes->targets);
    for (zelInt32 i = 0; i < frame.count(); ++i) {
        if (!frame.isAlive())
            return;
        // Null when the target was destroyed or its route removed since the walk began.
        zelField* const target = frame.target(i);
        if (!target)
            continue;
        // Equal stamps end loops and make fan-in first-come; NaN never equals.
        const double stamp = m_links->timeStamp;
        if (target->getTimeStamp() == stamp)
            continue;
        // Stamped before assign, so a loop finds the stamp in place. With A and B routed to each
        // other and A at 5, B becomes 5, and B's own propagation then skips A.
        target->setTimeStamp(stamp);
        target->assign(this);
    }
}

void zelField::signalChange(unsigned steps) {
    if (steps & markChanged)
        setChanged(true);
    if ((steps & notifyParent) && notifies(m_kind) && m_parent) {
        // handleEvent may destroy this field; the watch lives on the stack, so it can still be
        // asked before m_kind is read again.
        const zelFieldWatch self(this);
        m_parent->handleEvent(this);
        if (!self.isAlive())
            return;
    }
    if ((steps & propagate) && propagates(m_kind))
        propagateEvent();
}
