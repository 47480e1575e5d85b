#pragma once

#include "client2/scene/zelListStorage.h"
#include "client2/scene/zelSFTypes.h"

#include <memory>

// The base of every list field. Lists end a change with the event sequence
// unless stated otherwise; a removal marks nothing, and removal of the last
// element with index -1 raises no event at all.
//
// Element arguments are never taken over: a list stores the value of the field
// it is given (a copy, for the lists of element fields), and the caller keeps
// its field. Node lists are the exception: they count references to holders.
class zelMFType : public zelField {
public:
    // Index in 0..count-1; false when nothing changed.
    virtual bool set1Value(zelInt32 index, zelField* element) = 0;
    virtual zelInt32 getCount() const { return 0; }
    // Index -1 appends; an index above the count is ignored.
    virtual bool insertValue(zelInt32 index, zelField* element) = 0;
    // Index -1 removes the last element silently.
    virtual bool removeValue(zelInt32 index) = 0;

    // Every list owns its elements' values.
    bool ownsElements() const { return true; }
    // The bytes of the list's array (not of what its elements point to).
    virtual zelInt64 getStorageBytes() const { return 0; }

protected:
    explicit zelMFType(zelUInt8 typeCode) : zelField(typeCode) {}

    // The events of a removal from the middle: no changed mark.
    void signalRemoval() { signalChange(notifyParent | propagate); }
};

// Lists of plain values: MFBool, MFInt32, MFTime.
template <typename T, typename Element, zelUInt8 Code> class zelMFValueList : public zelMFType {
public:
    static constexpr zelUInt8 kTypeCode = Code;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    using Value = T;

    zelMFValueList() : zelMFType(Code) { m_items.setOwner(this); }

    zelInt32 getCount() const override { return m_items.count(); }
    zelInt32 getCapacity() const { return m_items.capacity(); }
    zelInt64 getStorageBytes() const override { return m_items.bytes(); }
    T getValue(zelInt32 index) const { return m_items[index]; }
    const T* getValues() const { return m_items.data(); }

    bool set1Value(zelInt32 index, zelField* element) override {
        if (!element || element->getTypeCode() != Element::kTypeCode || index < 0 ||
            index >= m_items.count())
            return false;
        m_items[index] = static_cast<const Element*>(element)->getValue();
        signalChange(eventSequence);
        return true;
    }

    bool insertValue(zelInt32 index, zelField* element) override {
        if (!element || element->getTypeCode() != Element::kTypeCode)
            return false;
        if (index == -1)
            index = m_items.count();
        const T value = static_cast<const Element*>(element)->getValue();
        if (!m_items.open(index, 1, 5, true))
            return false;
        m_items[index] = value;
        signalChange(eventSequence);
        return true;
    }

    bool removeValue(zelInt32 index) override {
        if (index == -1 && m_items.count() > 0) {
            m_items.close(m_items.count() - 1, 1);
            return true;
        }
        if (index < 0 || index >= m_items.count())
            return false;
        m_items.close(index, 1);
        signalRemoval();
        return true;
    }

    void assign(const zelField* other) override {
        if (!other || other->getTypeCode() != Code || other == this)
            return;
        const auto* list = static_cast<const zelMFValueList*>(other);
        if (!m_items.resizeExact(list->getCount()))
            return;
        for (zelInt32 i = 0; i < list->getCount(); ++i)
            m_items[i] = list->m_items[i];
        signalChange(eventSequence);
    }

    // Room for n elements, values kept (a reader that knows the count).
    bool reserve(zelInt32 n) { return m_items.reserveKeeping(n); }

    // Appends with the growth rule; no events (defaults, readers).
    void storeAppend(T value) {
        if (m_items.open(m_items.count(), 1, 5, true))
            m_items[m_items.count() - 1] = value;
    }

protected:
    zelListStorage<T> m_items;
};

class zelMFBool : public zelMFValueList<zelUInt8, zelSFBool, zel::fieldType::MFBool> {
public:
    const char* getTypeName() const override { return "zelMFBool"; }
};

class zelMFInt32 : public zelMFValueList<zelInt32, zelSFInt32, zel::fieldType::MFInt32> {
public:
    const char* getTypeName() const override { return "zelMFInt32"; }
};

class zelMFTime : public zelMFValueList<double, zelSFTime, zel::fieldType::MFTime> {
public:
    const char* getTypeName() const override { return "zelMFTime"; }
    void append(double seconds);
};

// Lists that own element fields: MFString, MFUrl, MFScript. Elements are owned
// by the list; a change of an element reaches the list only when the element's
// parent is the list (the BIFS URL reader sets it).
template <typename Element, zelUInt8 Code> class zelMFFieldList : public zelMFType {
public:
    static constexpr zelUInt8 kTypeCode = Code;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;

    zelMFFieldList() : zelMFType(Code) { m_items.setOwner(this); }

    zelInt32 getCount() const override { return m_items.count(); }
    zelInt32 getCapacity() const { return m_items.capacity(); }
    zelInt64 getStorageBytes() const override { return m_items.bytes(); }
    // Null past the end.
    Element* getElement(zelInt32 index) const {
        return index >= 0 && index < m_items.count() ? m_items[index].get() : nullptr;
    }

    bool set1Value(zelInt32 index, zelField* element) override {
        if (!element || element->getTypeCode() != Element::kTypeCode || index < 0 ||
            index >= m_items.count())
            return false;
        m_items[index] = copyOf(*static_cast<const Element*>(element));
        signalChange(eventSequence);
        return true;
    }

    bool insertValue(zelInt32 index, zelField* element) override {
        if (!element || element->getTypeCode() != Element::kTypeCode)
            return false;
        auto copy = copyOf(*static_cast<const Element*>(element));
        if (index == -1)
            return appendField(std::move(copy));
        if (!m_items.open(index, 1, 5, true))
            return false;
        m_items[index] = std::move(copy);
        // A script list does not tell its node.
        signalChange(Code == zel::fieldType::MFScript ? markChanged | propagate : eventSequence);
        return true;
    }

    bool removeValue(zelInt32 index) override {
        if (index == -1 && m_items.count() > 0) {
            m_items.close(m_items.count() - 1, 1);
            return true;
        }
        if (index < 0 || index >= m_items.count())
            return false;
        m_items.close(index, 1);
        signalRemoval();
        return true;
    }

    // The list takes the element; marks and propagates, without telling the node.
    bool appendField(std::unique_ptr<Element> element) {
        if (!element || !m_items.open(m_items.count(), 1, 5, true))
            return false;
        m_items[m_items.count() - 1] = std::move(element);
        signalChange(markChanged | propagate);
        return true;
    }

    void assign(const zelField* other) override {
        if (!other || other->getTypeCode() != Code || other == this)
            return;
        const auto* list = static_cast<const zelMFFieldList*>(other);
        copyFrom(*list);
        signalChange(eventSequence);
    }

    // Room for n elements, values kept (a reader that knows the count).
    bool reserve(zelInt32 n) { return m_items.reserveKeeping(n); }

    // Appends without events (defaults).
    void storeAppend(std::unique_ptr<Element> element) {
        if (element && m_items.open(m_items.count(), 1, 5, true))
            m_items[m_items.count() - 1] = std::move(element);
    }

protected:
    static std::unique_ptr<Element> copyOf(const Element& element);

    void copyFrom(const zelMFFieldList& list) {
        const zelInt32 n = list.getCount();
        std::unique_ptr<std::unique_ptr<Element>[]> copies(
            new std::unique_ptr<Element>[n > 0 ? n : 1]);
        for (zelInt32 i = 0; i < n; ++i)
            copies[i] = list.m_items[i] ? copyOf(*list.m_items[i]) : nullptr;
        m_items.clear();
        if (!m_items.resizeExact(n))
            return;
        for (zelInt32 i = 0; i < n; ++i)
            m_items[i] = std::move(copies[i]);
    }

    zelListStorage<std::unique_ptr<Element>> m_items;
};

class zelMFString : public zelMFFieldList<zelSFString, zel::fieldType::MFString> {
public:
    // The list takes the element.
    bool append(std::unique_ptr<zelSFString> element) { return appendField(std::move(element)); }
    bool appendString(const char* text);
    // Copies of the given strings replace every element.
    void setValues(const zelSFString* values, zelInt32 n);
    // Element i's text, null past the end or without text.
    const char* getText(zelInt32 index) const;
};

class zelMFUrl : public zelMFFieldList<zelSFUrl, zel::fieldType::MFUrl> {
public:
    // Element index (made when missing) takes the other's ID and URL text.
    bool replaceValue(zelInt32 index, const zelField* url);
    // Every element of the other list copied into this one, in place.
    bool replaceAll(const zelField* other);
    // The object descriptor ID of element 0; -1 without one.
    zelInt32 getFirstObjectId() const;
};

class zelMFScript : public zelMFFieldList<zelSFScript, zel::fieldType::MFScript> {};

class zelMFFloat;

// Walks a float list element by element; next at the end returns the last
// element again.
class zelMFIteratorFloat {
public:
    explicit zelMFIteratorFloat(const zelMFFloat& list) : m_list(list) {}
    bool hasNext() const;
    const float* next();
    void reset() { m_position = 0; }

private:
    const zelMFFloat& m_list;
    zelInt32 m_position = 0;
};

// Floats with a number of components per element: MFFloat (1) and the vector
// lists MFVec2f (2), MFVec3f (3), MFColor (3), MFRotation (4). Count and
// capacity count floats.
class zelMFFloat : public zelMFType {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::MFFloat;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;

    zelMFFloat();
    ~zelMFFloat() override;

    zelInt32 getCount() const override;
    zelInt32 getFloatCount() const { return m_floats.count(); }
    zelInt32 getCapacity() const { return m_floats.capacity(); }
    zelInt64 getStorageBytes() const override { return m_floats.bytes(); }
    zelUInt8 getComponents() const { return m_components; }
    const float* getValues() const { return m_floats.data(); }
    // Null when element index is not whole inside the list.
    const float* getElement(zelInt32 index) const;
    zelMFIteratorFloat& iterator() { return *m_iterator; }

    bool set1Value(zelInt32 index, zelField* element) override;
    bool insertValue(zelInt32 index, zelField* element) override;
    bool removeValue(zelInt32 index) override;
    void assign(const zelField* other) override;

    bool insertFloat(zelInt32 index, float value);
    bool insertElement(zelInt32 index, const float* components);
    // Marks and propagates, without telling the node.
    void append(float value);
    // Copy FALSE adopts values (made with new[] for n floats).
    void setValues(float* values, zelInt32 n, bool copy);
    void setValuesNoRoute(float* values, zelInt32 n, bool copy);
    void setValuesAtNoRoute(const float* values, zelInt32 offset, zelInt32 n);
    // Appends one float without events (defaults).
    void storeAppend(float value);

protected:
    zelMFFloat(zelUInt8 typeCode, zelUInt8 components);

private:
    bool storeValues(float* values, zelInt32 n, bool copy);

    std::unique_ptr<zelMFIteratorFloat> m_iterator;
    zelListStorage<float> m_floats;
    zelUInt8 m_components;
};

class zelMFVec2f : public zelMFFloat {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::MFVec2f;
    zelMFVec2f() : zelMFFloat(kTypeCode, 2) {}
};

class zelMFVec3f : public zelMFFloat {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::MFVec3f;
    zelMFVec3f() : zelMFFloat(kTypeCode, 3) {}
};

class zelMFColor : public zelMFFloat {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::MFColor;
    zelMFColor() : zelMFFloat(kTypeCode, 3) {}
};

class zelMFRotation : public zelMFFloat {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::MFRotation;
    zelMFRotation() : zelMFFloat(kTypeCode, 4) {}
};
