#include "client2/scene/zelSFNode.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelTraceRegistry.h"

#include <algorithm>

namespace {

// A node let go by the holder that was its parent must not point back at it.
void releaseNode(zelRef<zelNode> node, const zelSFNode* holder) {
    if (node->getParent() == holder)
        node->setParent(nullptr);
    node.reset();
}

} // namespace

bool zelLeadsBack(const zelSFNode* holder, const zelField* field) {
    if (!holder || !field)
        return false;
    const zelField* owner = field->getParent();
    if (owner && owner->getTypeCode() == zel::fieldType::MFNode)
        owner = owner->getParent();
    const zelNode* ownerNode = owner && owner->getTypeCode() == zel::fieldType::node
                                   ? static_cast<const zelNode*>(owner)
                                   : nullptr;
    const zelSFNode* fieldHolder = field->getTypeCode() == zel::fieldType::SFNode
                                       ? static_cast<const zelSFNode*>(field)
                                       : nullptr;
    // Nothing leads to a list that no node holds.
    if (!ownerNode && !fieldHolder)
        return false;
    std::vector<const zelSFNode*> pending{holder};
    std::vector<const zelNode*> seen;
    while (!pending.empty()) {
        const zelSFNode* h = pending.back();
        pending.pop_back();
        if (!h)
            continue;
        if (fieldHolder && (h == fieldHolder || h->getDefiningHolder() == fieldHolder))
            return true;
        const zelNode* node = h->getNode();
        if (!node || std::find(seen.begin(), seen.end(), node) != seen.end())
            continue;
        if (node == ownerNode)
            return true;
        seen.push_back(node);
        for (zelInt32 i = 0; i < node->getFieldVectorSize(); ++i) {
            const zelField* f = node->getField(i);
            if (f && f->getTypeCode() == zel::fieldType::SFNode) {
                pending.push_back(static_cast<const zelSFNode*>(f));
            } else if (f && f->getTypeCode() == zel::fieldType::SFCommandBuffer) {
                // The commands of a buffer keep nodes too.
                if (const zelCommandFrame* frame =
                        static_cast<const zelSFCommandBuffer*>(f)->getFrame())
                    frame->collectHolders(pending);
            } else if (f && f->getTypeCode() == zel::fieldType::MFNode) {
                const auto* list = static_cast<const zelMFNode*>(f);
                for (zelInt32 k = 0; k < list->getCount(); ++k)
                    pending.push_back(list->getHolder(k));
            }
        }
    }
    return false;
}

zelSFNode::zelSFNode() : zelField(kTypeCode) {}

zelSFNode::~zelSFNode() {
    // A node that other holders use lives on in them when this holder goes with what held it
    // (a deleted parent): the newest user takes it, with this holder's node IDs.
    if (m_node && m_users && !m_users->empty()) {
        std::vector<IdEntry> names;
        for (std::size_t i = 0; i < m_idEntries.size(); ++i)
            names.push_back(m_idEntries[i]);
        if (zelSFNode* heir = handUsersTheNode()) {
            for (const IdEntry& name : names)
                name.scene->setNodeHolder(name.id, heir);
        }
    }
    while (!m_idEntries.empty())
        m_idEntries[0].scene->forgetHolder(this);
    // Normally empty: a list releases a holder before it can be destroyed.
    for (zelMFNode* list : m_lists.toVector())
        list->forgetHolder(this);
    m_lists.clear();
    leaveDefining();
    emptyUsers();

    // Taken out first: whatever the release sets off finds this holder empty.
    if (zelRef<zelNode> node = std::move(m_node))
        releaseNode(std::move(node), this);
}

void zelSFNode::emptyUsers() {
    // Users show this holder's node: they are emptied and leave their lists,
    // newest first.
    while (m_users && !m_users->empty()) {
        zelSFNode* const user = m_users->back();
        m_users->pop_back();
        user->m_defining = nullptr;
        if (isTraceOn(this, zel::trace::detail))
            getTraceRegistry()->getStream(this).print(
                "In zelSFNode::emptyUsers: calling parent to remove node\n");
        const zelRef<zelSFNode> keep(user);
        while (!user->m_lists.empty())
            user->m_lists.back()->removeNode(user);
    }
}

std::vector<zelSFNode*> zelSFNode::getUsers() const {
    if (!m_users)
        return {};
    return std::vector<zelSFNode*>(m_users->rbegin(), m_users->rend());
}

void zelSFNode::addUser(zelSFNode* user) {
    if (!m_users)
        m_users = std::make_unique<std::vector<zelSFNode*>>();
    m_users->push_back(user);
}

void zelSFNode::removeUser(const zelSFNode* user) {
    if (!m_users)
        return;
    // The newest users sit at the end, and they are the ones that usually go.
    for (std::size_t i = m_users->size(); i-- > 0;) {
        if ((*m_users)[i] == user) {
            m_users->erase(m_users->begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

std::vector<zelScene*> zelSFNode::getIdTableScenes() const {
    std::vector<zelScene*> scenes;
    for (std::size_t i = 0; i < m_idEntries.size(); ++i) {
        if (std::find(scenes.begin(), scenes.end(), m_idEntries[i].scene) == scenes.end())
            scenes.push_back(m_idEntries[i].scene);
    }
    return scenes;
}

std::vector<zelInt32> zelSFNode::takeIdEntries(const zelScene* scene) {
    std::vector<zelInt32> ids;
    zelFewList<IdEntry> kept;
    for (std::size_t i = 0; i < m_idEntries.size(); ++i) {
        if (m_idEntries[i].scene == scene)
            ids.push_back(m_idEntries[i].id);
        else
            kept.push_back(m_idEntries[i]);
    }
    m_idEntries = std::move(kept);
    return ids;
}

void zelSFNode::leaveDefining() {
    if (!m_defining)
        return;
    // A USE shows its defining holder's node and counts none of its own.
    m_defining->removeUser(this);
    m_defining = nullptr;
}

void zelSFNode::takeNode(zelNode* node) {
    // A USE holder that gets a node of its own leaves its defining holder first.
    leaveDefining();
    if (node == m_node.get())
        return;
    // Users show their defining holder's node, so none is left showing a freed one.
    zelRef<zelNode> old = std::exchange(m_node, zelRef<zelNode>(node));
    if (old)
        releaseNode(std::move(old), this);
}

void zelSFNode::setNode(zelNode* node) {
    const zelFieldWatch self(this);
    takeNode(node);
    if (self.isAlive())
        setChanged(true);
}

void zelSFNode::setValue(zelNode* node) {
    const zelFieldWatch self(this);
    setNode(node);
    if (self.isAlive())
        propagateEvent();
}

void zelSFNode::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode || other == this)
        return;
    const auto* holder = static_cast<const zelSFNode*>(other);
    // A value that leads back here would make the scene a cycle.
    zelNode* const node = holder->getNode();
    if (node && node != getNode() && zelLeadsBack(holder, this))
        return;
    m_nodeId = holder->m_nodeId;
    const zelFieldWatch self(this);
    setNode(node);
    if (!self.isAlive())
        return;
    propagateEvent();
    if (self.isAlive())
        signalChange(notifyParent);
}

void zelSFNode::use(zelSFNode* defining) {
    if (!defining)
        return;
    while (defining->m_defining)
        defining = defining->m_defining;
    if (defining == this)
        return;
    const zelFieldWatch self(this);
    if (m_defining != defining) {
        leaveDefining();
        // A holder that becomes a USE first lets go of the node it counted.
        zelRef<zelNode> old = std::move(m_node);
        // Its own users now use the holder it uses: no chains of uses.
        handUsersTo(defining);
        m_defining = defining;
        defining->addUser(this);
        if (old)
            releaseNode(std::move(old), this);
        if (!self.isAlive())
            return;
    }
    setChanged(true);
    if (self.isAlive())
        propagateEvent();
}

zelSFNode* zelSFNode::handUsersTheNode() {
    if (!m_users || m_users->empty() || !m_node)
        return nullptr;
    zelSFNode* const heir = m_users->back();
    m_users->pop_back();
    heir->m_defining = nullptr;
    heir->takeNode(m_node.get());
    heir->m_nodeId = m_nodeId;
    if (m_node->getParent() == this)
        m_node->setParent(heir);
    moveUsersTo(heir);
    return heir;
}

void zelSFNode::moveUsersTo(zelSFNode* to) {
    while (to && to->m_defining)
        to = to->m_defining;
    if (!to || to == this || to->getNode() != getNode())
        return;
    handUsersTo(to);
}

void zelSFNode::handUsersTo(zelSFNode* to) {
    if (!m_users || m_users->empty())
        return;
    std::vector<zelSFNode*> moving;
    moving.reserve(m_users->size());
    for (zelSFNode* user : *m_users) {
        if (user == to)
            continue;
        user->m_defining = to;
        moving.push_back(user);
    }
    m_users.reset();
    if (moving.empty())
        return;
    // They count as older than the users `to` already has.
    if (!to->m_users)
        to->m_users = std::make_unique<std::vector<zelSFNode*>>();
    to->m_users->insert(to->m_users->begin(), moving.begin(), moving.end());
}

void zelSFNode::setChanged(bool flag) {
    zelField::setChanged(flag);
    if (zelNode* node = getNode())
        node->setAllChanged(flag);
}

bool zelSFNode::isChanged() const {
    const zelNode* node = getNode();
    if (!node)
        return false;
    return node->zelField::isChanged() || zelField::isChanged();
}

void zelSFNode::lastReferenceReleased() {
    if (!isMember())
        delete this;
}

void zelSFNode::joinList(zelMFNode* list) {
    m_lists.push_back(list);
    setParent(list);
}

void zelSFNode::leaveList(zelMFNode* list) {
    m_lists.eraseLast(list);
    if (getParent() == list)
        setParent(m_lists.empty() ? nullptr : m_lists.back());
}

zelSFNode* zelIteratorNode::next() {
    const zelInt32 count = m_list.getCount();
    if (count == 0)
        return nullptr;
    if (m_position >= count)
        m_position = count - 1;
    return m_list.getHolder(m_position++);
}

bool zelIteratorNode::hasNext() const {
    return m_position < m_list.getCount();
}

zelMFNode::zelMFNode() : zelMFNode(zel::ndt::none) {}

zelMFNode::zelMFNode(zelUInt8 nodeDataType)
    : zelMFType(kTypeCode), m_iterator(std::make_unique<zelIteratorNode>(*this)) {
    m_items.setOwner(this);
    setNodeDataType(nodeDataType);
}

zelMFNode::~zelMFNode() {
    // Every entry leaves first, so a cascade started by a release never finds
    // this list half gone.
    std::vector<zelRef<zelSFNode>> holders = takeEntries();
    for (const zelRef<zelSFNode>& holder : holders)
        holder->leaveList(this);
    for (zelRef<zelSFNode>& holder : holders)
        holder.reset();
}

std::vector<zelRef<zelSFNode>> zelMFNode::takeEntries() {
    std::vector<zelRef<zelSFNode>> holders;
    holders.reserve(static_cast<std::size_t>(m_items.count()));
    for (zelInt32 i = 0; i < m_items.count(); ++i)
        holders.push_back(std::move(m_items[i]));
    m_items.clear();
    return holders;
}

zelSFNode* zelMFNode::getHolder(zelInt32 index) const {
    return index >= 0 && index < m_items.count() ? m_items[index].get() : nullptr;
}

zelNode* zelMFNode::getNode(zelInt32 index) const {
    const zelSFNode* holder = getHolder(index);
    return holder ? holder->getNode() : nullptr;
}

bool zelMFNode::insertHolder(zelInt32 index, zelSFNode* holder) {
    if (zelLeadsBack(holder, this) || !m_items.open(index, 1, 10, false))
        return false;
    m_items[index] = zelRef<zelSFNode>(holder);
    holder->joinList(this);
    signalChange(markChanged | propagate);
    return true;
}

bool zelMFNode::append(zelSFNode* holder) {
    return holder && insertHolder(m_items.count(), holder);
}

bool zelMFNode::insertValue(zelInt32 index, zelField* field) {
    if (!field || field->getTypeCode() != zel::fieldType::SFNode)
        return false;
    auto* holder = static_cast<zelSFNode*>(field);
    if (index == -1)
        return append(holder);
    return insertHolder(index, holder);
}

void zelMFNode::releaseEntry(zelRef<zelSFNode> holder) {
    holder->leaveList(this);
    holder.reset();
}

bool zelMFNode::removeValue(zelInt32 index) {
    if (index == -1)
        index = m_items.count() - 1;
    if (index < 0 || index >= m_items.count())
        return false;
    if (isTraceOn(this, zel::trace::detail)) {
        getTraceRegistry()
            ->getStream(this)
            .print("Removing node at idx: ")
            .printInt(index)
            .print("\n");
    }
    zelRef<zelSFNode> holder = std::move(m_items[index]);
    m_items.close(index, 1);
    const zelFieldWatch self(this);
    releaseEntry(std::move(holder));
    if (self.isAlive())
        signalChange(markChanged | propagate);
    return true;
}

bool zelMFNode::set1Value(zelInt32 index, zelField* field) {
    if (!field || field->getTypeCode() != zel::fieldType::SFNode || index < 0 ||
        index >= m_items.count())
        return false;
    auto* holder = static_cast<zelSFNode*>(field);
    if (zelLeadsBack(holder, this))
        return false;
    // Kept alive across the removal, in case it is the holder at index.
    const zelRef<zelSFNode> keep(holder);
    const zelFieldWatch self(this);
    removeValue(index);
    return self.isAlive() && insertValue(index, holder);
}

void zelMFNode::removeNode(zelSFNode* holder) {
    // The first entry of the holder goes. When the list holds it once, the
    // search runs from both ends at once: a stream that deletes the children
    // of a large list from its front or its back finds each at once.
    if (!holder)
        return;
    std::size_t entries = 0;
    for (std::size_t i = 0; i < holder->m_lists.size(); ++i)
        entries += holder->m_lists[i] == this;
    const zelInt32 count = m_items.count();
    zelInt32 found = -1;
    if (entries == 1) {
        for (zelInt32 front = 0, back = count - 1; front <= back && found < 0; ++front, --back) {
            if (m_items[front].get() == holder)
                found = front;
            else if (m_items[back].get() == holder)
                found = back;
        }
    } else {
        for (zelInt32 i = 0; i < count && found < 0; ++i) {
            if (m_items[i].get() == holder)
                found = i;
        }
    }
    if (found >= 0)
        removeValue(found);
}

void zelMFNode::forgetHolder(const zelSFNode* holder) {
    for (zelInt32 i = m_items.count() - 1; i >= 0; --i) {
        if (m_items[i].get() == holder) {
            // The holder is being destroyed: the entry's count goes with it.
            static_cast<void>(m_items[i].detach());
            m_items.close(i, 1);
        }
    }
}

void zelMFNode::setValues(zelSFNode* const* holders, zelInt32 n) {
    if (n < 0 || (n > 0 && !holders))
        return;
    for (zelInt32 i = 0; i < n; ++i) {
        if (holders[i] && zelLeadsBack(holders[i], this))
            return;
    }
    // Counted before the old entries go: the new contents may be this list's own
    // holders. Empty entries are dropped.
    std::vector<zelRef<zelSFNode>> incoming;
    for (zelInt32 i = 0; i < n; ++i) {
        if (holders[i])
            incoming.emplace_back(holders[i]);
    }
    replaceEntries(std::move(incoming));
}

void zelMFNode::replaceEntries(std::vector<zelRef<zelSFNode>> incoming) {
    const auto n = static_cast<zelInt32>(incoming.size());
    std::vector<zelRef<zelSFNode>> previous = takeEntries();
    // The holders leave before any is released, so that a release that reaches
    // one of them (a holder whose users are in this list) finds them consistent.
    for (const zelRef<zelSFNode>& holder : previous)
        holder->leaveList(this);
    m_items.reserveGrowing(n, 10);
    m_items.open(0, n, 10, false);
    for (zelInt32 i = 0; i < n; ++i) {
        m_items[i] = std::move(incoming[static_cast<std::size_t>(i)]);
        m_items[i]->joinList(this);
    }
    const zelFieldWatch self(this);
    // The holders this list held before are let go, oldest entry first.
    for (zelRef<zelSFNode>& holder : previous)
        holder.reset();
    if (self.isAlive())
        signalChange(eventSequence);
}

void zelMFNode::assign(const zelField* other) {
    if (!other || other->getTypeCode() != kTypeCode || other == this)
        return;
    const auto* list = static_cast<const zelMFNode*>(other);
    std::vector<zelSFNode*> holders;
    holders.reserve(static_cast<std::size_t>(list->m_items.count()));
    for (zelInt32 i = 0; i < list->m_items.count(); ++i)
        holders.push_back(list->m_items[i].get());
    setValues(holders.data(), static_cast<zelInt32>(holders.size()));
}
