/*
 * Decodes list-valued fields of a BIFS stream into the scene's list objects. The list's type code
 * picks a reader, and an Elements cursor tells that reader whether another element follows. Float,
 * value and node lists are gathered in a temporary and handed to the field only once the whole
 * value was read, so a failure midway leaves the old contents. Script lists differ: their text
 * goes straight into the Script node that owns the list. Errors are kept in the decoder, so the
 * loops end quietly on failure and d.ok() must be tested after them.
 */
#include "client2/decoders/bifs/zelDecMFTypes.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScript.h"
#include "runtime/zelTraceRegistry.h"

#include <string>
#include <vector>

namespace {

constexpr const char* sourcePath = "client2/decoders/bifs/zelDecMFTypes";

// How a list value is laid out: a list description ends with an end flag, a
// vector description gives its count first.
class Elements {
public:
    // minimumBits: the fewest bits one element can take, to bound the count.
    Elements(zelBifsDecoder& decoder, zelUInt64 minimumBits) : d(decoder) {
        // The header bits are consumed here, so construct the object before reading any element.
        m_isList = d.getBits(1, "listDescription") != 0;
        if (m_isList)
            return;
        // Five bits give a width of at most 31, so a count stays below 2^31 and survives the later
        // casts to zelInt32.
        const zelUInt32 nbBits = d.getBits(5, "nbBits");
        m_count = d.getBits(nbBits, "numberOfFields");
        // The count is checked before a caller reserves memory for it. With 64-bit elements, a
        // count of 100 needs 6400 bits in the unit. The product is taken in 64 bits so that it
        // cannot wrap, and skipping one bit more than is left marks the unit as ended.
        if (static_cast<zelUInt64>(m_count) * minimumBits > d.bitsLeft()) {
            d.skipBits(d.bitsLeft() + 1);
            m_count = 0;
        }
    }

    bool isList() const { return m_isList; }
    zelUInt32 count() const { return m_count; }

    // True while another element follows.
    bool next() {
        if (!d.ok())
            return false;
        // The second ok() matters: a flag read past the end could otherwise pass for "another
        // element follows".
        if (m_isList)
            return !d.getBits(1, "endFlag") && d.ok();
        return m_read++ < m_count;
    }

private:
    zelBifsDecoder& d;
    bool m_isList = false;
    // Stays 0 for a list description, whose length is unknown beforehand, so the callers' reserve
    // calls then ask for nothing.
    zelUInt32 m_count = 0;
    zelUInt32 m_read = 0;
};

// Serves the five float-based list types alike. They differ only in the number of floats per
// element, and values holds these floats flat, one element after the other.
bool readFloatList(zelBifsDecoder& d, zelMFFloat& list, const FieldCodingEntry* entry) {
    static const char* const names[] = {"value", "value", "value", "value"};
    const int components = list.getComponents();
    // A list's type code lies 16 above that of its element type, and the inverse quantizer is
    // asked by element type.
    const auto elementType = static_cast<zelUInt8>(list.getTypeCode() - 16);
    Elements elements(d, static_cast<zelUInt64>(components));
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(elements.count()) * components);
    // Four floats hold the widest element, a rotation.
    float element[4];
    while (elements.next()) {
        // The quantizer is asked for each element. Plain floats are read only when it answers no,
        // and bad ends the whole list because the width of the coded element is then unknown.
        switch (zel::bifs::readQuantizedFloats(d, elementType, entry, element)) {
        case zel::bifs::zelQuantized::bad:
            d.fail("quantization parameters without a range");
            return false;
        case zel::bifs::zelQuantized::no:
            for (int i = 0; i < components; ++i)
                element[i] = d.readFloat(names[i]);
            break;
        case zel::bifs::zelQuantized::yes:
            break;
        }
        if (!d.ok())
            return false;
        values.insert(values.end(), element, element + components);
    }
    if (!d.ok())
        return false;
    // An empty list description leaves the field as it was.
    if (elements.isList() && values.empty())
        return true;
    // Arrives here without values only for a vector description with count 0, which does replace
    // the old contents. The size passed counts floats, not elements: three 3D vectors give 9.
    list.setValues(values.data(), static_cast<zelInt32>(values.size()), true);
    return true;
}

// readOne appends one element to the list it is given and returns false to stop. That list is a
// scratch copy of the same type, so the field itself changes only in the final assign.
template <typename List, typename ReadOne>
bool readValueList(zelBifsDecoder& d, List& list, zelUInt64 minimumBits, ReadOne readOne) {
    Elements elements(d, minimumBits);
    List values;
    values.reserve(static_cast<zelInt32>(elements.count()));
    while (elements.next()) {
        if (!readOne(values))
            return false;
    }
    if (!d.ok())
        return false;
    if (elements.isList() && values.getCount() == 0)
        return true;
    list.assign(&values);
    return true;
}

bool readNodeList(zelBifsDecoder& d, zelMFNode& list, zelUInt8 ndt) {
    Elements elements(d, 2);
    // The holders read so far; the list counts its own references to them.
    std::vector<zelRef<zelSFNode>> values;
    values.reserve(elements.count());
    // Set while a local QuantizationParameter waits for its sibling. For the children parameter,
    // A, B: reading the parameter pushes it and sets this, A is read under it and then pops it,
    // and B is read under the earlier parameters.
    bool popPending = false;
    while (elements.next()) {
        zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
        // Nodes are registered as they are read, so with a scene present a later element can USE
        // an ID that an earlier one defined. A null result with the decoder still ok is a NULL
        // node, which is reported and left out, making the list shorter than its coded count.
        if (!zel::bifs::readNodeValue(d, ndt, holder.get(), true)) {
            if (!d.ok())
                return false;
            getTraceRegistry()
                ->error(&list, sourcePath, elements.isList() ? 63 : 89)
                .print("MFNode: can't add a NULL node\n");
            continue;
        }
        // A local QuantizationParameter governs the next sibling only.
        if (!holder->isUse() && holder->getNode()) {
            const zelNode* node = holder->getNode();
            if (node->getNodeType() == zel::nodeType::QuantizationParameter) {
                // The node was already pushed inside readNodeValue, so the current parameters are
                // its own and isLocal is its flag.
                const zelQuantizationValues* current = d.getQuantization();
                popPending = current && current->isLocal;
            } else if (popPending) {
                d.popQuantizationParameter();
                popPending = false;
            }
        }
        holder->setNodeDataType(ndt);
        values.push_back(std::move(holder));
        if (!d.ok())
            return false;
    }
    if (!d.ok())
        return false;
    if (elements.isList() && values.empty())
        return true;
    // The list takes plain pointers; values keeps the holders alive until it has counted its own
    // references.
    std::vector<zelSFNode*> holders;
    holders.reserve(values.size());
    for (const zelRef<zelSFNode>& holder : values)
        holders.push_back(holder.get());
    list.setValues(holders.data(), static_cast<zelInt32>(holders.size()));
    return true;
}

// Null unless the list is a field of a Script node. The type codes are tested before each cast
// because the casts themselves check nothing.
zelScript* scriptOf(const zelMFType& list) {
    zelField* parent = list.getParent();
    if (!parent || parent->getTypeCode() != zel::fieldType::node)
        return nullptr;
    auto* node = static_cast<zelNode*>(parent);
    return node->getNodeType() == zel::nodeType::Script ? static_cast<zelScript*>(node) : nullptr;
}

bool readScriptList(zelBifsDecoder& d, zelMFScript& list) {
    zelScript* node = scriptOf(list);
    if (!node) {
        d.fail("a script outside a Script node");
        return false;
    }
    // No temporary here: readScript adds fields and text to the node, and the list merely gains
    // one blank zelSFScript per script. Scripts read before a failure therefore remain.
    Elements elements(d, 2);
    while (elements.next()) {
        if (!zel::bifs::readScript(d, *node))
            return false;
        list.appendField(std::make_unique<zelSFScript>());
    }
    return d.ok();
}

// Under quantization, an index list (coordIndex, colorIndex ...) codes each index
// plus one (so that -1 fits) in as many bits as the count of the node's
// coordinates needs, whatever list it indexes.
bool indexBits(const zelBifsDecoder& d, const zelMFType& list, const FieldCodingEntry* entry,
               zelUInt32& bits) {
    // On false, bits is left alone and the caller reads the indices as ordinary integers.
    if (!d.getQuantization() || !entry || entry->quantCategory != 14)
        return false;
    zelInt32 count = 0;
    const zelField* parent = list.getParent();
    if (parent && parent->getTypeCode() == zel::fieldType::node) {
        // The count comes from the first field of the node held in the sibling field "coord". If a
        // link of that chain is missing, it stays 0.
        const zelField* holder = static_cast<const zelNode*>(parent)->findField("coord");
        const zelNode* coordinates = holder && holder->getTypeCode() == zel::fieldType::SFNode
                                         ? static_cast<const zelSFNode*>(holder)->getNode()
                                         : nullptr;
        const zelField* points = coordinates ? coordinates->getField(0) : nullptr;
        if (points && points->isList())
            count = static_cast<const zelMFType*>(points)->getCount();
    }
    // Finds the smallest width whose range holds the codes 0 to count. A count of 7 needs 3 bits,
    // a count of 8 needs 4, and a count of 0 needs none.
    bits = 0;
    while (bits < 31 && (zelInt64{1} << bits) <= count)
        ++bits;
    return true;
}

// Undoes the plus one: code 0 becomes -1 and code 5 becomes 4.
zelInt32 readIndex(zelBifsDecoder& d, zelUInt32 bits) {
    return static_cast<zelInt32>(d.getBits(bits, "quantized index")) - 1;
}

// One element into a single-value field of the list's element type.
template <typename Field, typename List>
bool readElementInto(zelBifsDecoder& d, List& values, zelUInt8 ndt, const FieldCodingEntry* entry) {
    Field element;
    if (!zel::bifs::readSingleValue(d, element, ndt, entry))
        return false;
    values.storeAppend(element.getValue());
    return true;
}

} // namespace

namespace zel::bifs {

bool readListField(zelBifsDecoder& d, zelMFType& list, zelUInt8 ndt,
                   const FieldCodingEntry* entry) {
    // When this bit is set no elements follow: the contents stay and the list is only marked as
    // changed.
    if (d.getBits(1, "reserved")) {
        list.setChanged(true);
        return d.ok();
    }
    switch (list.getTypeCode()) {
    case zel::fieldType::MFFloat:
    case zel::fieldType::MFVec2f:
    case zel::fieldType::MFVec3f:
    case zel::fieldType::MFColor:
    case zel::fieldType::MFRotation:
        return readFloatList(d, static_cast<zelMFFloat&>(list), entry);
    case zel::fieldType::MFBool:
        return readValueList(d, static_cast<zelMFBool&>(list), 1, [&](zelMFBool& values) {
            return readElementInto<zelSFBool>(d, values, ndt, entry);
        });
    case zel::fieldType::MFInt32: {
        // Worked out once before the loop, as the width holds for the whole list.
        zelUInt32 bits = 0;
        if (indexBits(d, list, entry, bits)) {
            return readValueList(d, static_cast<zelMFInt32&>(list), 1, [&](zelMFInt32& values) {
                values.storeAppend(readIndex(d, bits));
                return d.ok();
            });
        }
        return readValueList(d, static_cast<zelMFInt32&>(list), 1, [&](zelMFInt32& values) {
            return readElementInto<zelSFInt32>(d, values, ndt, entry);
        });
    }
    case zel::fieldType::MFTime:
        // The third argument is the smallest size of an element in bits: 64 for a time, 5 for the
        // length width of an empty string, and 6 for a url, which has one flag more.
        return readValueList(d, static_cast<zelMFTime&>(list), 64, [&](zelMFTime& values) {
            return readElementInto<zelSFTime>(d, values, ndt, entry);
        });
    case zel::fieldType::MFString:
        return readValueList(d, static_cast<zelMFString&>(list), 5, [&](zelMFString& values) {
            auto element = std::make_unique<zelSFString>();
            if (!readSingleValue(d, *element, ndt, entry))
                return false;
            values.storeAppend(std::move(element));
            return true;
        });
    case zel::fieldType::MFUrl:
        return readValueList(d, static_cast<zelMFUrl&>(list), 6, [&](zelMFUrl& values) {
            auto element = std::make_unique<zelSFUrl>();
            if (!readSingleValue(d, *element, ndt, entry))
                return false;
            values.storeAppend(std::move(element));
            return true;
        });
    case zel::fieldType::MFScript:
        return readScriptList(d, static_cast<zelMFScript&>(list));
    case zel::fieldType::MFNode:
        return readNodeList(d, static_cast<zelMFNode&>(list), ndt);
    default:
        d.fail("a list type without a reader");
        return false;
    }
}

zelFieldPtr readListElement(zelBifsDecoder& d, const zelMFType& list,
                            const FieldCodingEntry* entry) {
    // A script is decoded into its node, so there is no value that a lone field could hold.
    if (list.getTypeCode() == zel::fieldType::MFScript) {
        d.fail("a script element cannot be read alone");
        return nullptr;
    }
    const auto elementType = static_cast<zelUInt8>(list.getTypeCode() - 16);
    zelFieldPtr element = createField(elementType, list.getNodeDataType());
    if (!element) {
        d.fail("a list type without elements");
        return nullptr;
    }
    if (elementType == zel::fieldType::SFNode) {
        // An empty holder for a NULL element.
        readNodeValue(d, list.getNodeDataType(), static_cast<zelSFNode*>(element.get()), true);
        return d.ok() ? std::move(element) : nullptr;
    }
    zelUInt32 bits = 0;
    // The width is taken from the existing list, because the new element has no parent node
    // through which coordinates could be found.
    if (elementType == zel::fieldType::SFInt32 && indexBits(d, list, entry, bits)) {
        const zelInt32 index = readIndex(d, bits);
        if (!d.ok())
            return nullptr;
        static_cast<zelSFInt32&>(*element).setValue(index);
        return element;
    }
    if (!readSingleValue(d, *element, list.getNodeDataType(), entry))
        return nullptr;
    return element;
}

} // namespace zel::bifs
