/*
 * Keeps typed values in an ordered map from path to node and tells registered listeners before and
 * after each change. The public set and get overloads pick a node type and go through setValue and
 * getValue, which match types exactly and do not convert between them. Whole-tree assignment and
 * copySubtree clone the source's nodes and store them one by one, so listeners see a set pair for
 * each parameter inside the copy pair. Nothing here takes a lock, so threads sharing a tree must
 * arrange their own.
 */
#include "config/params.h"

#include <algorithm>
#include <utility>

namespace zel::config {

namespace {

using boolData = params::paramData<bool, params::typeBool>;
using int8Data = params::paramData<char, params::typeInt8>;
using uint8Data = params::paramData<unsigned char, params::typeUInt8>;
using int16Data = params::paramData<short, params::typeInt16>;
using uint16Data = params::paramData<unsigned short, params::typeUInt16>;
using int32Data = params::paramData<int, params::typeInt32>;
using uint32Data = params::paramData<unsigned int, params::typeUInt32>;
using float32Data = params::paramData<float, params::typeFloat32>;
using float64Data = params::paramData<double, params::typeFloat64>;
using stringData = params::paramData<std::string, params::typeString>;

// Indexed by the type constants, so the entries must stay in the order of their numbers. Int64 and
// UInt64 have names but no node type above.
const char* const typeNames[] = {"",        "Bool",    "Int8",   "UInt8", "Int16",
                                 "UInt16",  "Int32",   "UInt32", "Int64", "UInt64",
                                 "Float32", "Float64", "String"};

// The closing slash keeps siblings apart: "/net" becomes "/net/", which "/network/x" does not
// start with. The path must not be empty, as back() needs a character.
std::string prefixOf(const std::string& path) {
    return path.back() == '/' ? path : path + '/';
}

} // namespace

// Issues the after-notification on every exit of an operation, so each before-call is matched.
class params::afterNotice {
public:
    afterNotice(params& tree, notifyFunction function, paramEvent event)
        : m_tree(tree), m_function(function), m_event(std::move(event)) {}
    // Runs as the enclosing scope ends, once the change is made. A destructor is noexcept, so an
    // exception leaving an after-callback would end the program.
    ~afterNotice() { m_tree.notify(m_function, m_event); }
    afterNotice(const afterNotice&) = delete;
    afterNotice& operator=(const afterNotice&) = delete;

private:
    params& m_tree;
    notifyFunction m_function;
    paramEvent m_event;
};

// The new tree has no listeners yet, and assignment copies only nodes, so the source's listeners
// are not carried over.
params::params(const params& other) {
    *this = other;
}

params& params::operator=(const params& other) {
    // Without this check, clear() would empty the source before anything was copied.
    if (&other == this)
        return *this;
    // Listeners of this tree stay registered and hear the clear with its removals first, then the
    // copy.
    clear();
    notify(&paramListener::beforeCopy, {this, &other, {}, {}});
    const afterNotice after(*this, &paramListener::afterCopy, {this, &other, {}, {}});
    for (const auto& [path, node] : other.m_nodes)
        store(path, node->clone());
    return *this;
}

params::~params() {
    // Listeners still registered are told of every removal here, so a listener must outlive the
    // tree or be removed from it first.
    clear();
}

void params::notify(notifyFunction function, const paramEvent& event) {
    // A listener may add or remove listeners from inside the call without disturbing the series.
    const std::vector<paramListener*> listeners = m_listeners;
    // A listener removed during the round is still called in it, so it must stay alive until the
    // round ends.
    for (paramListener* listener : listeners)
        (listener->*function)(event);
}

void params::store(const std::string& path, std::unique_ptr<paramNode> node) {
    notify(&paramListener::beforeSet, {this, nullptr, path, {}});
    const afterNotice after(*this, &paramListener::afterSet, {this, nullptr, path, {}});
    // Replaces the whole node, so the parameter takes the type of the stored one, whatever it held
    // before.
    m_nodes[path] = std::move(node);
}

template <typename Data, typename T>
bool params::setValue(const std::string& path, const T& value) {
    if (path.empty())
        return false;
    notify(&paramListener::beforeSet, {this, nullptr, path, {}});
    const afterNotice after(*this, &paramListener::afterSet, {this, nullptr, path, {}});
    // A new path gets a null slot, for which dynamic_cast also yields null, so one branch serves
    // both a new parameter and a change of type. Setting an int over a String makes the parameter
    // an Int32.
    std::unique_ptr<paramNode>& slot = m_nodes[path];
    if (auto* same = dynamic_cast<Data*>(slot.get()))
        same->setValue(value);
    else
        slot = std::make_unique<Data>(value);
    return true;
}

template <typename Data, typename T>
bool params::getValue(const std::string& path, T& value) const {
    const auto found = m_nodes.find(path);
    if (found == m_nodes.end())
        return false;
    // A stored Int32 is not readable as a UInt32. On failure the caller's value is untouched,
    // which lets callers preset a default.
    const auto* data = dynamic_cast<const Data*>(found->second.get());
    if (!data)
        return false;
    value = static_cast<T>(data->value());
    return true;
}

bool params::set(const std::string& path, bool value) {
    return setValue<boolData>(path, value);
}
bool params::set(const std::string& path, char value) {
    return setValue<int8Data>(path, value);
}
// Shares the Int8 node with plain char, so a value set through either can be read through either.
bool params::set(const std::string& path, signed char value) {
    return setValue<int8Data>(path, static_cast<char>(value));
}
bool params::set(const std::string& path, unsigned char value) {
    return setValue<uint8Data>(path, value);
}
bool params::set(const std::string& path, short value) {
    return setValue<int16Data>(path, value);
}
bool params::set(const std::string& path, unsigned short value) {
    return setValue<uint16Data>(path, value);
}
bool params::set(const std::string& path, int value) {
    return setValue<int32Data>(path, value);
}
bool params::set(const std::string& path, unsigned int value) {
    return setValue<uint32Data>(path, value);
}
bool params::set(const std::string& path, float value) {
    return setValue<float32Data>(path, value);
}
bool params::set(const std::string& path, double value) {
    return setValue<float64Data>(path, value);
}
bool params::set(const std::string& path, const std::string& value) {
    return setValue<stringData>(path, value);
}
// Without this overload a string literal would go to the bool one, since pointer to bool is a
// built-in conversion and beats the one to std::string. Null is stored as empty text.
bool params::set(const std::string& path, const char* value) {
    return setValue<stringData>(path, std::string(value ? value : ""));
}

bool params::get(const std::string& path, bool& value) const {
    return getValue<boolData>(path, value);
}
bool params::get(const std::string& path, char& value) const {
    return getValue<int8Data>(path, value);
}
bool params::get(const std::string& path, signed char& value) const {
    return getValue<int8Data>(path, value);
}
bool params::get(const std::string& path, unsigned char& value) const {
    return getValue<uint8Data>(path, value);
}
bool params::get(const std::string& path, short& value) const {
    return getValue<int16Data>(path, value);
}
bool params::get(const std::string& path, unsigned short& value) const {
    return getValue<uint16Data>(path, value);
}
bool params::get(const std::string& path, int& value) const {
    return getValue<int32Data>(path, value);
}
bool params::get(const std::string& path, unsigned int& value) const {
    return getValue<uint32Data>(path, value);
}
bool params::get(const std::string& path, float& value) const {
    return getValue<float32Data>(path, value);
}
bool params::get(const std::string& path, double& value) const {
    return getValue<float64Data>(path, value);
}
bool params::get(const std::string& path, std::string& value) const {
    return getValue<stringData>(path, value);
}

int params::getType(const std::string& path) const {
    const auto found = m_nodes.find(path);
    return found == m_nodes.end() ? typeNone : found->second->type();
}

int params::typeFromName(const std::string& name) {
    // Starting at typeBool skips the empty entry at index 0, so an empty name gives typeNone. The
    // match is case-sensitive.
    for (int type = typeBool; type <= typeString; ++type)
        if (name == typeNames[type])
            return type;
    return typeNone;
}

std::string params::typeName(int type) {
    return type > typeNone && type <= typeString ? typeNames[type] : "";
}

// Returns copies of the keys, so a caller may change the tree while walking them.
std::vector<std::string> params::getPaths() const {
    std::vector<std::string> paths;
    paths.reserve(m_nodes.size());
    for (const auto& entry : m_nodes)
        paths.push_back(entry.first);
    return paths;
}

bool params::clear() {
    notify(&paramListener::beforeClear, {this, nullptr, {}, {}});
    const afterNotice after(*this, &paramListener::afterClear, {this, nullptr, {}, {}});
    for (auto& [path, node] : m_nodes) {
        notify(&paramListener::beforeRemove, {this, nullptr, path, {}});
        const afterNotice removed(*this, &paramListener::afterRemove, {this, nullptr, path, {}});
        // Frees the value between its two notices but leaves the entry in the map; erasing it here
        // would invalidate the loop's iterator.
        node.reset();
    }
    m_nodes.clear();
    return true;
}

// With "/a", "/a/x" and "/ab" in the source, copying "/a" to "/b" stores "/b" and "/b/x" and
// leaves "/ab" out. Parameters already under the destination stay unless overwritten. A source
// path that matches nothing still returns true.
bool params::copySubtree(const std::string& destinationPath, const std::string& sourcePath,
                         const params& source) {
    if (destinationPath.empty() || sourcePath.empty())
        return false;
    const std::string destinationPrefix = prefixOf(destinationPath);
    const std::string sourcePrefix = prefixOf(sourcePath);
    // Comparing the prefixes makes "/a" and "/a/" count as the same place.
    if (&source == this && destinationPrefix == sourcePrefix)
        return false;

    // Clone before storing: a copy into a tree's own subtree must not see its own results.
    std::vector<std::pair<std::string, std::unique_ptr<paramNode>>> copies;
    if (const auto exact = source.m_nodes.find(sourcePath); exact != source.m_nodes.end())
        copies.emplace_back(destinationPath, exact->second->clone());
    // Keys sharing a prefix are adjacent in the ordered map, so the walk starts at the first
    // candidate and stops at the first key without it.
    for (auto at = source.m_nodes.lower_bound(sourcePrefix);
         at != source.m_nodes.end() && at->first.compare(0, sourcePrefix.size(), sourcePrefix) == 0;
         ++at)
        copies.emplace_back(destinationPrefix + at->first.substr(sourcePrefix.size()),
                            at->second->clone());

    // The clones are already taken, so whatever a listener changes from here on does not alter
    // what is copied.
    notify(&paramListener::beforeCopy, {this, &source, destinationPath, sourcePath});
    const afterNotice after(*this, &paramListener::afterCopy,
                            {this, &source, destinationPath, sourcePath});
    for (auto& [path, node] : copies)
        store(path, std::move(node));
    return true;
}

// Null and repeated registrations are ignored, so each listener is called once per notice, in
// order of registration. The tree keeps a bare pointer and does not own the listener.
void params::addListener(paramListener* listener) {
    if (listener &&
        std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

// A listener that was never added leaves the list as it is.
void params::removeListener(paramListener* listener) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

} // namespace zel::config
