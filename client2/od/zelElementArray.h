#pragma once

#include "client2/od/zelBitBuffer.h"
#include "client2/od/zelExpandableClass.h"
#include "client2/od/zelODFactory.h"
#include "runtime/zelTypes.h"
#include "runtime/zelUniqueCast.h"

#include <memory>
#include <vector>

// The elements of one tag or of one tag range that follow at one point of a body, in the
// order read. The list owns its elements.
//
// Reading stops at the first tag the list does not accept and at the end of the body that
// contains the list (the end of the buffer for a list outside every body). An accepted tag
// without a class is passed over whole: it is no element, but its bytes are kept at their
// place so that writing the list puts them back. An element that cannot be read ends the
// read with its result; it is not kept.
template <class Element> class zelExpandableArray {
public:
    virtual ~zelExpandableArray() = default;
    zelExpandableArray(const zelExpandableArray&) = delete;
    zelExpandableArray& operator=(const zelExpandableArray&) = delete;

    virtual int serialize(zelBitBuffer& buffer, int direction);

    // Counts the syntax allows; recorded, not enforced.
    zelUInt32 getMinCount() const { return m_minCount; }
    zelUInt32 getMaxCount() const { return m_maxCount; }
    // The accepted tag, or the lower bound of a range.
    zelUInt32 getTag() const { return m_tag; }
    virtual bool accepts(zelUInt32 tag) const = 0;

    int getCount() const { return static_cast<int>(m_elements.size()); }
    // Null when the index is negative or not below the count.
    Element* getAt(int index) const;
    // Hands the element at the index to the caller; null when out of range.
    std::unique_ptr<Element> removeAt(int index);

protected:
    zelExpandableArray(zelUInt32 minCount, zelUInt32 maxCount, zelUInt32 tag)
        : m_minCount(minCount), m_maxCount(maxCount), m_tag(tag) {}

    // A new element for an accepted tag, or null; known tells a tag without a class from a
    // failed allocation.
    virtual Element* create(zelUInt32 tag, bool& known) const = 0;
    void appendElement(std::unique_ptr<Element> element) {
        m_elements.push_back(std::move(element));
    }

private:
    // An instance passed over, and the number of elements read before it.
    struct Skipped {
        int before;
        std::vector<zelUInt8> bytes;
    };

    int read(zelBitBuffer& buffer);
    int write(zelBitBuffer& buffer, int direction);
    static void writeSkipped(zelBitBuffer& buffer, const Skipped& skipped);

    zelUInt32 m_minCount;
    zelUInt32 m_maxCount;
    zelUInt32 m_tag;
    std::vector<std::unique_ptr<Element>> m_elements;
    std::vector<Skipped> m_skipped;
};

template <class Element> Element* zelExpandableArray<Element>::getAt(int index) const {
    if (index < 0 || index >= getCount())
        return nullptr;
    return m_elements[static_cast<size_t>(index)].get();
}

template <class Element> std::unique_ptr<Element> zelExpandableArray<Element>::removeAt(int index) {
    if (index < 0 || index >= getCount())
        return nullptr;
    auto element = std::move(m_elements[static_cast<size_t>(index)]);
    m_elements.erase(m_elements.begin() + index);
    for (auto& skipped : m_skipped) {
        if (skipped.before > index)
            --skipped.before;
    }
    return element;
}

template <class Element>
int zelExpandableArray<Element>::serialize(zelBitBuffer& buffer, int direction) {
    try {
        return direction == zel::od::reading ? read(buffer) : write(buffer, direction);
    } catch (const std::bad_alloc&) {
        buffer.setFault("out of memory");
        return zel::od::outOfMemory;
    }
}

template <class Element> int zelExpandableArray<Element>::read(zelBitBuffer& buffer) {
    for (;;) {
        buffer.byteAlign();
        if (buffer.getPosition() >= buffer.getLimit())
            return zel::od::ok;
        const zelUInt32 tag = buffer.peekBits(8);
        if (!accepts(tag))
            return zel::od::ok;
        bool known = true;
        std::unique_ptr<Element> element(create(tag, known));
        if (!known) {
            const zelUInt32 start = buffer.getPosition();
            zelSkippedInstance skipped;
            const int result = skipped.serialize(buffer, zel::od::reading);
            if (result != zel::od::ok)
                return result;
            m_skipped.push_back(
                {getCount(), std::vector<zelUInt8>(buffer.getData() + start,
                                                   buffer.getData() + buffer.getPosition())});
            continue;
        }
        if (!element) {
            buffer.setFault("out of memory");
            return zel::od::outOfMemory;
        }
        const int result = element->serialize(buffer, zel::od::reading);
        if (result != zel::od::ok)
            return result;
        m_elements.push_back(std::move(element));
    }
}

template <class Element>
int zelExpandableArray<Element>::write(zelBitBuffer& buffer, int direction) {
    auto skipped = m_skipped.begin();
    for (int index = 0; index <= getCount(); ++index) {
        for (; skipped != m_skipped.end() && skipped->before <= index; ++skipped)
            writeSkipped(buffer, *skipped);
        if (index == getCount())
            break;
        const int result = m_elements[static_cast<size_t>(index)]->serialize(buffer, direction);
        if (result != zel::od::ok)
            return result;
    }
    return zel::od::ok;
}

template <class Element>
void zelExpandableArray<Element>::writeSkipped(zelBitBuffer& buffer, const Skipped& skipped) {
    buffer.byteAlign();
    for (const zelUInt8 byte : skipped.bytes)
        buffer.writeBits(byte, 8);
}

// A list of descriptors of one tag, created as T.
template <class T, zelUInt32 Tag>
class zelDescriptorArrayOf : public zelExpandableArray<zelBaseDescriptor> {
public:
    zelDescriptorArrayOf(zelUInt32 minCount, zelUInt32 maxCount)
        : zelExpandableArray(minCount, maxCount, Tag) {}

    bool accepts(zelUInt32 tag) const override { return tag == Tag; }
    T* getAt(int index) const { return static_cast<T*>(zelExpandableArray::getAt(index)); }
    std::unique_ptr<T> removeAt(int index) {
        return zelStaticCast<T>(zelExpandableArray::removeAt(index));
    }
    void append(std::unique_ptr<T> element) { appendElement(std::move(element)); }

protected:
    zelBaseDescriptor* create(zelUInt32 /*tag*/, bool& known) const override {
        known = true;
        return new (std::nothrow) T;
    }
};

using zelBaseDescriptorArray = zelExpandableArray<zelBaseDescriptor>;
using zelBaseCommandArray = zelExpandableArray<zelBaseCommand>;
using zelQoS_QualifierArray = zelExpandableArray<zelQoS_Qualifier>;

// A list of elements of a tag range, created through the tag table of its kind.
template <class Element> class zelRangeArray : public zelExpandableArray<Element> {
public:
    zelRangeArray(zelUInt32 minCount, zelUInt32 maxCount, zelUInt32 lowerTag, zelUInt32 upperTag)
        : zelExpandableArray<Element>(minCount, maxCount, lowerTag), m_lowerTag(lowerTag),
          m_upperTag(upperTag) {}

    zelUInt32 getLowerTag() const { return m_lowerTag; }
    zelUInt32 getUpperTag() const { return m_upperTag; }
    bool accepts(zelUInt32 tag) const override { return tag >= m_lowerTag && tag <= m_upperTag; }
    void append(std::unique_ptr<Element> element) { this->appendElement(std::move(element)); }

protected:
    Element* create(zelUInt32 tag, bool& known) const override {
        const auto* factory = zelFactoryFor<Element>::type::find(tag);
        known = factory != nullptr;
        return factory != nullptr ? factory->create() : nullptr;
    }

private:
    zelUInt32 m_lowerTag;
    zelUInt32 m_upperTag;
};

// Tag range lists of descriptors (the descriptor table), commands (the command table) and QoS
// qualifiers (the qualifier table).
using zelDescriptorRangeArray = zelRangeArray<zelBaseDescriptor>;
using zelBaseCommandRangeArray = zelRangeArray<zelBaseCommand>;
using zelQoS_QualifierRangeArray = zelRangeArray<zelQoS_Qualifier>;

// The descriptor range lists of the syntax.
class zelObjectDescriptorBaseRangeArray : public zelDescriptorRangeArray {
public:
    zelObjectDescriptorBaseRangeArray() : zelDescriptorRangeArray(1, 255, 0x01, 0x02) {}
};

class zelOCI_DescriptorRangeArray : public zelDescriptorRangeArray {
public:
    zelOCI_DescriptorRangeArray() : zelDescriptorRangeArray(0, 255, 0x40, 0x5F) {}
};

class zelExtensionDescriptorRangeArray : public zelDescriptorRangeArray {
public:
    zelExtensionDescriptorRangeArray() : zelDescriptorRangeArray(0, 255, 0x80, 0xFE) {}
};

class zelIP_IdentificationDataSetRangeArray : public zelDescriptorRangeArray {
public:
    zelIP_IdentificationDataSetRangeArray() : zelDescriptorRangeArray(0, 255, 0x07, 0x08) {}
};
