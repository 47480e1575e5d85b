/*
 * Implements list fields: strings, URLs and scripts as owned element objects, times and floats as
 * plain numbers. Vector and rotation lists share the float code, which keeps their elements flat
 * in one array, m_components floats apiece. Changes check index and type code first, because the
 * storage's own access is unchecked, then write, and signal last so that the event finds the
 * finished value. The float list's store methods only change the array and leave the choice of
 * signal to their callers.
 */
#include "client2/scene/zelMFTypes.h"

#include <algorithm>
#include <cstring>

template <>
std::unique_ptr<zelSFString>
zelMFFieldList<zelSFString, zel::fieldType::MFString>::copyOf(const zelSFString& element) {
    return std::make_unique<zelSFString>(element);
}

template <>
std::unique_ptr<zelSFUrl>
zelMFFieldList<zelSFUrl, zel::fieldType::MFUrl>::copyOf(const zelSFUrl& element) {
    auto copy = std::make_unique<zelSFUrl>();
    // Only the object id and the URL text are carried over to the copy.
    copy->storeValue(element.getObjectId(), element.getUrl().getText());
    return copy;
}

template <>
std::unique_ptr<zelSFScript>
zelMFFieldList<zelSFScript, zel::fieldType::MFScript>::copyOf(const zelSFScript&) {
    // The element is not read: the result is a default-constructed script whatever it holds.
    return std::make_unique<zelSFScript>();
}

void zelMFTime::append(double seconds) {
    // With reach set, the array grows once the new count would equal the capacity, so a spare
    // entry remains. From empty the capacity becomes 5, and the fifth append raises it to 10.
    if (!m_items.open(m_items.count(), 1, 5, true))
        return;
    m_items[m_items.count() - 1] = seconds;
    signalChange(eventSequence);
}

bool zelMFString::appendString(const char* text) {
    return append(std::make_unique<zelSFString>(text));
}

void zelMFString::setValues(const zelSFString* values, zelInt32 n) {
    if (n < 0 || (n > 0 && !values))
        return;
    // The strings are copied into a separate list before this one changes, so values may point at
    // a string this list owns.
    zelMFString copy;
    for (zelInt32 i = 0; i < n; ++i)
        copy.storeAppend(std::make_unique<zelSFString>(values[i]));
    copyFrom(copy);
    signalChange(eventSequence);
}

const char* zelMFString::getText(zelInt32 index) const {
    const zelSFString* element = getElement(index);
    return element ? element->getText() : nullptr;
}

bool zelMFUrl::replaceValue(zelInt32 index, const zelField* url) {
    if (!url || url->getTypeCode() != zel::fieldType::SFUrl || index < 0 ||
        index >= m_items.count())
        return false;
    const auto* value = static_cast<const zelSFUrl*>(url);
    if (!m_items[index])
        m_items[index] = std::make_unique<zelSFUrl>();
    // When url is the very element stored at index there is nothing to copy, but the change is
    // still signalled.
    if (m_items[index].get() != value) {
        m_items[index]->setObjectIdNoRoute(value->getObjectId());
        m_items[index]->setUrl(value->getUrl().getText());
    }
    signalChange(eventSequence);
    return true;
}

bool zelMFUrl::replaceAll(const zelField* other) {
    if (!other || other->getTypeCode() != zel::fieldType::MFUrl || other == this)
        return false;
    const auto* list = static_cast<const zelMFUrl*>(other);
    const zelInt32 n = list->getCount();
    // Reserving comes first because the loop writes slots beyond the current count, which only
    // becomes n at the end.
    if (!m_items.reserveKeeping(n))
        return false;
    for (zelInt32 i = 0; i < n; ++i) {
        // Existing objects are reused. With 2 entries and n = 4, slots 0 and 1 keep theirs while 2
        // and 3 get new ones.
        if (i >= m_items.count() || !m_items[i])
            m_items[i] = std::make_unique<zelSFUrl>();
        if (const zelSFUrl* element = list->getElement(i)) {
            m_items[i]->setObjectIdNoRoute(element->getObjectId());
            m_items[i]->setUrl(element->getUrl().getText());
        }
    }
    // Frees the surplus while count() still gives the old length: going from 5 entries to 2 resets
    // slots 2 to 4.
    for (zelInt32 i = n; i < m_items.count(); ++i)
        m_items[i].reset();
    m_items.setCount(n);
    signalChange(eventSequence);
    return true;
}

zelInt32 zelMFUrl::getFirstObjectId() const {
    const zelSFUrl* first = getElement(0);
    return first ? first->getObjectId() : -1;
}

bool zelMFIteratorFloat::hasNext() const {
    return m_position < m_list.getFloatCount();
}

// The position counts floats, not elements. Past the end it steps back to the last element: with 6
// floats and a step of 3, the calls return positions 0, 3, 3 and so on. An empty list has no
// element to point at, so ask hasNext() first.
const float* zelMFIteratorFloat::next() {
    const zelInt32 step = m_list.getComponents();
    if (m_position >= m_list.getFloatCount())
        m_position = std::max(m_list.getFloatCount() - step, 0);
    const float* element = m_list.getValues() + m_position;
    m_position += step;
    return element;
}

zelMFFloat::zelMFFloat() : zelMFFloat(kTypeCode, 1) {}

zelMFFloat::zelMFFloat(zelUInt8 typeCode, zelUInt8 components)
    : zelMFType(typeCode), m_iterator(std::make_unique<zelMFIteratorFloat>(*this)),
      m_components(components) {
    // From here on, changes of the array's size are charged to the scene of this list's node.
    m_floats.setOwner(this);
}

zelMFFloat::~zelMFFloat() = default;

zelInt32 zelMFFloat::getCount() const {
    // Counts whole elements only; 7 floats at 3 components give 2. Single floats can be appended,
    // so the array may end in an incomplete element.
    return m_floats.count() / m_components;
}

const float* zelMFFloat::getElement(zelInt32 index) const {
    if (index < 0 || index >= getCount())
        return nullptr;
    return m_floats.data() + static_cast<zelInt64>(index) * m_components;
}

bool zelMFFloat::set1Value(zelInt32 index, zelField* element) {
    if (!element || index < 0)
        return false;
    if (m_components == 1) {
        if (element->getTypeCode() != zel::fieldType::SFFloat || index >= m_floats.count())
            return false;
        m_floats[index] = static_cast<const zelSFFloat*>(element)->getValue();
    } else {
        // A list code less 16 is its element's code, as MFRotation 23 and SFRotation 7.
        if (element->getTypeCode() != getTypeCode() - 16)
            return false;
        // The whole element must lie inside the list, not only its first float.
        const zelInt64 first = static_cast<zelInt64>(index) * m_components;
        if (first + m_components > m_floats.count())
            return false;
        // Codes other than SFVec2f and SFRotation are read as zelSFVec3f, so an element of another
        // class needs its own branch here and in insertValue.
        const float* values = element->getTypeCode() == zel::fieldType::SFVec2f
                                  ? static_cast<const zelSFVec2f*>(element)->getValue()
                              : element->getTypeCode() == zel::fieldType::SFRotation
                                  ? static_cast<const zelSFRotation*>(element)->getValue()
                                  : static_cast<const zelSFVec3f*>(element)->getValue();
        std::copy(values, values + m_components, m_floats.data() + first);
    }
    signalChange(eventSequence);
    return true;
}

bool zelMFFloat::insertValue(zelInt32 index, zelField* element) {
    if (!element)
        return false;
    const zelUInt8 code = element->getTypeCode();
    // A single float is accepted by lists of any component count, and its index then counts
    // floats; for the other element types it counts elements.
    if (code == zel::fieldType::SFFloat)
        return insertFloat(index, static_cast<const zelSFFloat*>(element)->getValue());
    if (m_components == 1 || code != getTypeCode() - 16)
        return false;
    if (code == zel::fieldType::SFVec2f)
        return insertElement(index, static_cast<const zelSFVec2f*>(element)->getValue());
    if (code == zel::fieldType::SFRotation)
        return insertElement(index, static_cast<const zelSFRotation*>(element)->getValue());
    return insertElement(index, static_cast<const zelSFVec3f*>(element)->getValue());
}

bool zelMFFloat::insertFloat(zelInt32 index, float value) {
    if (index == -1) {
        append(value);
        return true;
    }
    if (!m_floats.open(index, 1, 5, true))
        return false;
    m_floats[index] = value;
    signalChange(eventSequence);
    return true;
}

// Index -1 means after the last whole element. The components must lie outside this list, since
// open() can shift or replace the array before they are copied.
bool zelMFFloat::insertElement(zelInt32 index, const float* components) {
    if (!components)
        return false;
    if (index == -1)
        index = getCount();
    if (index < 0)
        return false;
    const zelInt64 position = static_cast<zelInt64>(index) * m_components;
    if (position > m_floats.count())
        return false;
    // The check above keeps position within the count, so the cast loses nothing. The step is five
    // elements: 15 floats at 3 components.
    if (!m_floats.open(static_cast<zelInt32>(position), m_components, m_components * 5, true))
        return false;
    std::copy(components, components + m_components, m_floats.data() + position);
    signalChange(eventSequence);
    return true;
}

bool zelMFFloat::removeValue(zelInt32 index) {
    if (index == -1 && m_floats.count() > 0) {
        // The last entry may be incomplete, so no more floats are taken than the list holds.
        const zelInt32 n = std::min<zelInt32>(m_components, m_floats.count());
        m_floats.close(m_floats.count() - n, n);
        return true;
    }
    if (index < 0 || index >= getCount())
        return false;
    m_floats.close(index * m_components, m_components);
    signalRemoval();
    return true;
}

void zelMFFloat::assign(const zelField* other) {
    if (!other || other->getTypeCode() != getTypeCode() || other == this)
        return;
    const auto* list = static_cast<const zelMFFloat*>(other);
    // Only whole elements are taken over; trailing floats of an incomplete one stay behind.
    const zelInt32 n = list->getCount() * list->m_components;
    if (!m_floats.resizeExact(n))
        return;
    std::copy(list->m_floats.data(), list->m_floats.data() + n, m_floats.data());
    signalChange(eventSequence);
}

void zelMFFloat::storeAppend(float value) {
    // Reserves a full element beyond the new float, so the open() below never has to regrow. At 3
    // components the first append gives capacity 15, and the append at count 12 needs 16 and
    // raises it to 30.
    if (!m_floats.reserveGrowing(m_floats.count() + m_components + 1, m_components * 5))
        return;
    m_floats.open(m_floats.count(), 1, m_components * 5, false);
    m_floats[m_floats.count() - 1] = value;
}

void zelMFFloat::append(float value) {
    storeAppend(value);
    signalChange(markChanged | propagate);
}

// n counts floats. Without copy the list takes ownership of values, which must come from new[] and
// must not be freed by the caller.
bool zelMFFloat::storeValues(float* values, zelInt32 n, bool copy) {
    if (n < 0 || (n > 0 && !values))
        return false;
    if (!copy) {
        // Adopting the array the list already owns would delete it, so in that case only the count
        // changes.
        if (values != m_floats.data())
            m_floats.adopt(values, n);
        else
            m_floats.setCount(std::min(n, m_floats.capacity()));
        return true;
    }
    if (values == m_floats.data()) {
        m_floats.setCount(std::min(n, m_floats.capacity()));
        return true;
    }
    if (n > m_floats.capacity()) {
        auto* fresh = new float[static_cast<std::size_t>(n)];
        // Copies before adopt() frees the old array, so values may point into it. The new capacity
        // is exactly n.
        std::copy(values, values + n, fresh);
        m_floats.adopt(fresh, n);
    } else {
        std::copy(values, values + n, m_floats.data());
        m_floats.setCount(n);
    }
    return true;
}

void zelMFFloat::setValues(float* values, zelInt32 n, bool copy) {
    if (storeValues(values, n, copy))
        signalChange(eventSequence);
}

// Stores just as setValues does, but signals with parentNotification instead of eventSequence.
void zelMFFloat::setValuesNoRoute(float* values, zelInt32 n, bool copy) {
    if (storeValues(values, n, copy))
        signalChange(parentNotification);
}

// Overwrites from offset on and never shortens the list. With 4 floats, offset 6 and n 3, floats 4
// and 5 become zero, 6 to 8 are written and the count is 9; with offset 1 and n 2 it stays 4.
void zelMFFloat::setValuesAtNoRoute(const float* values, zelInt32 offset, zelInt32 n) {
    if (!values || offset < 0 || n < 0)
        return;
    const zelInt64 end = static_cast<zelInt64>(offset) + n;
    // The 64-bit end is checked against the storage limit before it is narrowed. Growing can free
    // the old array, so values must not point into this list.
    if (end > (1 << 28) || !m_floats.reserveGrowing(static_cast<zelInt32>(end), m_components))
        return;
    // Floats between the old end and the offset read as zero.
    for (zelInt32 i = m_floats.count(); i < offset; ++i)
        m_floats[i] = 0.0f;
    std::copy(values, values + n, m_floats.data() + offset);
    if (end > m_floats.count())
        m_floats.setCount(static_cast<zelInt32>(end));
    signalChange(parentNotification);
}
