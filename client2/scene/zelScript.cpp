/*
 * Implements the Script node from its stream-declared interface to its running script. The decoded
 * source and fields accumulate first; prepare may then have the engine do its scene-free work, and
 * start hands over that result, creates the script object and runs "initialize". From then on
 * handleEvent passes matching eventIns to the script, whose answers come back through setEventOut,
 * stamped with the time handleEvent stored. The prepared result is the state guarded by the node's
 * own mutex.
 */
#include "client2/scene/zelScript.h"

#include "client2/scene/zelNodeVisitor.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace {

// Not owned here; atomic because prepare and start may read it on different threads.
std::atomic<zelScriptEngine*> g_engine{nullptr};

constexpr zelInt32 sourceStep = 256;

} // namespace

void setScriptEngine(zelScriptEngine* engine) {
    g_engine.store(engine);
}

zelScriptEngine* getScriptEngine() {
    return g_engine.load();
}

zelScript::zelScript()
    : zelNode(3), m_typeData(kTypeCode, "Script"), m_source(new char[sourceStep]()),
      m_sourceCapacity(sourceStep) {
    appendDeclared(url, "url", zel::fieldKind::exposedField);
    appendDeclared(directOutput, "directOutput", zel::fieldKind::field);
    appendDeclared(mustEvaluate, "mustEvaluate", zel::fieldKind::field);
}

// The script object goes first, while the fields it may refer to still exist. The declared fields
// are members of this class, destroyed before the zelNode base, so the base must forget them here.
zelScript::~zelScript() {
    m_scriptObject.reset();
    m_prepared.reset();
    forgetDeclaredFields();
}

int zelScript::accept(zelNodeVisitor& visitor) {
    return visitor.visit(this);
}

// The type table entry and the field are appended together, so both keep the same order. The field
// stays a member, hence the raw pointer and the base class's addField.
void zelScript::appendDeclared(zelField& field, const char* name, zelInt32 kind) {
    m_typeData.appendEntry(kind);
    field.setName(name);
    field.setKind(kind);
    field.setChanged(false);
    zelNode::addField(&field);
}

void zelScript::addInterface(std::unique_ptr<zelField> field, const char* name, zelInt32 kind) {
    if (!field)
        return;
    m_typeData.appendEntry(kind);
    field->setName(name);
    field->setParent(this);
    field->setKind(kind);
    field->setChanged(false);
    addOwnedField(std::move(field));
}

void zelScript::addField(std::unique_ptr<zelField> field, const char* name) {
    addInterface(std::move(field), name, zel::fieldKind::field);
}

void zelScript::addEventIn(std::unique_ptr<zelField> field, const char* name) {
    addInterface(std::move(field), name, zel::fieldKind::eventIn);
}

void zelScript::addEventOut(std::unique_ptr<zelField> field, const char* name) {
    addInterface(std::move(field), name, zel::fieldKind::eventOut);
}

void zelScript::appendSource(const char* text) {
    if (!text)
        return;
    const std::size_t addition = std::strlen(text);
    const zelInt64 needed = static_cast<zelInt64>(m_sourceLength) + addition + 1;
    // Leaves one step of headroom so that rounding the capacity up cannot overflow zelInt32; text
    // that would pass this is dropped whole.
    if (needed > std::numeric_limits<zelInt32>::max() - sourceStep)
        return;
    zelInt64 capacity = m_sourceCapacity;
    // Counting the terminator, 300 characters added to an empty source need 301 bytes, so the
    // capacity goes from 256 to 512.
    while (needed > capacity)
        capacity += sourceStep;
    if (capacity != m_sourceCapacity) {
        std::unique_ptr<char[]> bigger(new char[static_cast<std::size_t>(capacity)]);
        std::memcpy(bigger.get(), m_source.get(), static_cast<std::size_t>(m_sourceLength) + 1);
        m_source = std::move(bigger);
        m_sourceCapacity = static_cast<zelInt32>(capacity);
    }
    std::memcpy(m_source.get() + m_sourceLength, text, addition + 1);
    m_sourceLength += static_cast<zelInt32>(addition);
}

void zelScript::appendIdentifier(const char* text) {
    if (!text)
        return;
    const std::size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    m_identifiers.append(copy);
}

void zelScript::prepare() {
    if (m_sourceLength == 0)
        return;
    zelScriptEngine* const engine = getScriptEngine();
    if (!engine)
        return;
    {
        const std::lock_guard<std::mutex> guard(m_preparedMutex);
        if (m_prepared || m_preparing)
            return;
        // The flag keeps a second caller out while the mutex is released for the engine's work, so
        // isPrepared and start need not wait for a compilation.
        m_preparing = true;
    }
    // The source is whole once the node is decoded, and nothing changes it after.
    std::unique_ptr<zelScriptPreparation> made = engine->prepareScript(m_source.get());
    const std::lock_guard<std::mutex> guard(m_preparedMutex);
    m_prepared = std::move(made);
    m_preparing = false;
}

bool zelScript::isPrepared() const {
    const std::lock_guard<std::mutex> guard(m_preparedMutex);
    return m_prepared != nullptr;
}

void zelScript::start() {
    if (m_scriptObject || m_sourceLength == 0)
        return;
    zelScriptEngine* const engine = getScriptEngine();
    if (!engine)
        return;
    std::unique_ptr<zelScriptPreparation> prepared;
    {
        const std::lock_guard<std::mutex> guard(m_preparedMutex);
        // Moving it out uses the preparation up; it is null when nothing was prepared, and the
        // engine then does all the work in startScript.
        prepared = std::move(m_prepared);
    }
    m_scriptObject = engine->startScript(*this, m_source.get(), std::move(prepared));
    // The object is stored before this call, so isStarted is already true while "initialize" runs.
    // If the engine returned null, the node stays unstarted and a later start tries again.
    if (m_scriptObject)
        m_scriptObject->dispatchEventIn("initialize", nullptr, 0.0);
}

void zelScript::handleEvent(zelField* field) {
    if (!m_scriptObject || !field)
        return;
    // Kept for setEventOut, which the script may call during the dispatch below. Until a first
    // event arrives it is 0.0, the time "initialize" gets too.
    m_eventTime = field->getTimeStamp();
    // Clears the marks left by the previous event, even if no eventIn matches this one.
    for (zelInt32 id = 0; id < getOutCount(); ++id) {
        if (zelField* out = getFieldByOutId(id))
            out->setChanged(false);
    }
    // IN id 0 is url, which never reaches the script.
    for (zelInt32 id = 1; id < getInCount(); ++id) {
        const zelField* in = getFieldByInId(id);
        // Matching is by name, and the script receives the field passed in, not the node's own;
        // the first match ends the search.
        if (in && field->getName() && in->hasName(field->getName())) {
            m_scriptObject->dispatchEventIn(field->getName(), field, field->getTimeStamp());
            return;
        }
    }
}

// A null name fails the loop condition at once and gives null; otherwise the lowest OUT id with
// that name wins.
zelField* zelScript::findEventOut(const char* name) const {
    for (zelInt32 id = 0; name && id < getOutCount(); ++id) {
        zelField* out = getFieldByOutId(id);
        if (out && out->hasName(name))
            return out;
    }
    return nullptr;
}

zelUInt8 zelScript::getEventOutType(const char* name) const {
    const zelField* out = findEventOut(name);
    return out ? out->getTypeCode() : zel::fieldType::unset;
}

int zelScript::setEventOut(const char* name, const zelField* value) {
    zelField* const out = findEventOut(name);
    if (!out || !value)
        return 1;
    // The stamp is set before the value, so whatever assign triggers already sees the event's
    // time.
    out->setTimeStamp(m_eventTime);
    out->assign(value);
    return 0;
}
