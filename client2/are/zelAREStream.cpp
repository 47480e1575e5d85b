/*
 * Keeps the links, voice routes and format of an audio graph node, and the lock that guards
 * changes to them. Changes to children and routes run under a zelAREGraphGuard, which takes the
 * driver's lock through the node's root so that they don't overlap a render pass. Offsets and the
 * active flag are relaxed atomics and need no lock. Routes live in two parallel vectors, where the
 * same index in both makes one pair, so every edit must touch both.
 */
#include "client2/are/zelAREStream.h"

#include "client2/are/zelAREDriver.h"
#include "client2/are/zelARESink.h"
#include "runtime/zelMutex.h"

#include <algorithm>
#include <new>

zelAREStream::zelAREStream(zelARESink* root, zelUserInterface* log) : m_root(root), m_log(log) {}

zelAREStream::~zelAREStream() {
    // Children outlive their parent only until the presentation destroys them too; they must not
    // unlink themselves from a parent that is gone.
    for (zelAREStream* child : m_children) {
        // A child added to a second node without being removed here already points to that other
        // parent, and that link must survive.
        if (child->m_parent == this)
            child->m_parent = nullptr;
    }
}

void zelAREStream::openStep(const zelAREFormat* format) {
    m_format = format != nullptr ? *format : zelAREFormat{44100, 16, 2};
    m_opened = true;
}

int zelAREStream::open(const zelAREFormat* format) {
    openStep(format);
    return 0;
}

int zelAREStream::setStartOffset(zelInt64 offset) {
    m_startOffset.store(offset, std::memory_order_relaxed);
    return 0;
}

int zelAREStream::setStopOffset(zelInt64 offset) {
    m_stopOffset.store(offset, std::memory_order_relaxed);
    return 0;
}

int zelAREStream::setFormat(const zelAREFormat& format) {
    m_format = format;
    for (zelAREStream* child : m_children)
        child->setFormat(format);
    return 0;
}

int zelAREStream::addInput(zelAREStream* child) {
    if (child == nullptr)
        return 0;
    const zelAREGraphGuard guard(*this);
    try {
        m_children.push_back(child);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    // Set only once the child is in the list, so a failed allocation leaves its parent field
    // untouched.
    child->m_parent = this;
    return 0;
}

void zelAREStream::removeInput(zelAREStream* child) {
    const zelAREGraphGuard guard(*this);
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end())
        m_children.erase(it);
}

zelAREStream* zelAREStream::findInput(zelInt32 key) const {
    for (zelAREStream* child : m_children) {
        if (child->getObjectId() == key)
            return child;
    }
    return nullptr;
}

int zelAREStream::routeVoices(const zelUInt32* inIds, const zelUInt32* outIds, zelUInt32 count) {
    const zelAREGraphGuard guard(*this);
    if (inIds == nullptr && outIds == nullptr) {
        m_routeIn.clear();
        m_routeOut.clear();
        return 0;
    }
    try {
        // Room for every pair first, so that nothing below can fail half-way.
        m_routeIn.reserve(m_routeIn.size() + count);
        m_routeOut.reserve(m_routeOut.size() + count);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    // The table stays ordered by output id, then input id: each new pair goes to its place.
    const auto insert = [this](zelUInt32 in, zelUInt32 out) {
        size_t at = m_routeIn.size();
        while (at > 0 && (m_routeOut[at - 1] > out ||
                          (m_routeOut[at - 1] == out && m_routeIn[at - 1] > in)))
            --at;
        m_routeIn.insert(m_routeIn.begin() + long(at), in);
        m_routeOut.insert(m_routeOut.begin() + long(at), out);
    };
    for (zelUInt32 i = 0; i < count; ++i) {
        if (inIds != nullptr) {
            // Only the first pair with this input is matched; without outIds it keeps the output
            // it has.
            const auto it = std::find(m_routeIn.begin(), m_routeIn.end(), inIds[i]);
            if (it != m_routeIn.end()) {
                if (outIds != nullptr) {
                    // A new output moves the pair to its place.
                    const zelUInt32 in = *it;
                    // The index serves both vectors and stays usable after the erase, which
                    // invalidates the iterator. Erasing keeps the capacity, so putting the pair
                    // back allocates nothing.
                    const size_t at = size_t(it - m_routeIn.begin());
                    m_routeIn.erase(m_routeIn.begin() + long(at));
                    m_routeOut.erase(m_routeOut.begin() + long(at));
                    insert(in, outIds[i]);
                }
                continue;
            }
            insert(inIds[i], outIds != nullptr ? outIds[i] : 0);
        } else {
            // An output already listed keeps its input; a new one gets input 0, so several pairs
            // can share that input.
            if (std::find(m_routeOut.begin(), m_routeOut.end(), outIds[i]) != m_routeOut.end())
                continue;
            insert(0, outIds[i]);
        }
    }
    return 0;
}

void zelAREStream::dropRouteInputs(const zelUInt32* ids, zelUInt32 count) {
    for (zelUInt32 i = 0; i < count; ++i) {
        // Walks backwards so an erase shifts only pairs already checked, and goes on after a match
        // because an input can occur more than once.
        for (size_t at = m_routeIn.size(); at-- > 0;) {
            if (m_routeIn[at] == ids[i]) {
                m_routeIn.erase(m_routeIn.begin() + long(at));
                m_routeOut.erase(m_routeOut.begin() + long(at));
            }
        }
    }
}

// The pointers lead straight into the table and hold only until the next route change;
// getVoiceCount() gives their length.
void zelAREStream::getVoices(const zelUInt32** inIds, const zelUInt32** outIds) const {
    if (inIds != nullptr)
        *inIds = m_routeIn.data();
    if (outIds != nullptr)
        *outIds = m_routeOut.data();
}

zelUInt32 zelAREStream::getVoiceCount() const {
    return zelUInt32(m_routeIn.size());
}

void zelAREStream::setActive(bool active) {
    m_active.store(active, std::memory_order_relaxed);
}

void zelAREStream::collectStates(zelAREStreamStates& states) const {
    for (const zelAREStream* child : m_children)
        child->collectStates(states);
}

bool zelAREStream::isOutputVoice(zelUInt32 voiceId) const {
    return std::find(m_routeOut.begin(), m_routeOut.end(), voiceId) != m_routeOut.end();
}

zelMutex* zelAREStream::getGraphLock() const {
    if (m_root == nullptr)
        return nullptr;
    zelAREDriver* driver = m_root->getDriver();
    return driver != nullptr ? &driver->getLock() : nullptr;
}

// The lock is looked up once and kept, so the destructor releases the very one taken here. Without
// a root or driver the guard does nothing.
zelAREGraphGuard::zelAREGraphGuard(const zelAREStream& stream) : m_lock(stream.getGraphLock()) {
    if (m_lock != nullptr)
        m_lock->lock(-1);
}

zelAREGraphGuard::~zelAREGraphGuard() {
    if (m_lock != nullptr)
        m_lock->unlock();
}
