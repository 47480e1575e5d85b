// The node classes, one per node type 0..118, made from the node catalog: the
// properties of a class are its type's fields in catalog order (a Script
// node's three fixed fields for Script), with the two types that differ:
// BAP lists its first 128 fields but reaches all 296 by index, MediaControl
// leaves loop out (indices 4..7 reach fields 5..8).

#include "client2/script/zelScriptNodeClasses.h"

#include "client2/decoders/bifs/zelNodeCodes.h"
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelSFTypes.h"
#include "client2/script/zelScriptClass.h"
#include "client2/script/zelScriptFieldClasses.h"
#include "client2/script/zelScriptNodeRules.h"
#include "client2/script/zelScriptValues.h"
#include "client2/script/zelScriptView.h"

#include <js/Array.h>
#include <js/CallArgs.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <cstring>
#include <string>
#include <vector>

namespace code = zel::fieldType;

namespace {

constexpr zelInt32 nodeClassCount = 119;
constexpr zelInt32 mediaControlType = 116;
constexpr std::size_t maxListedProperties = 128;
// Script arrays longer than this are not written into a list field.
constexpr uint32_t maxFloats = 4u * 1000001u;

// A node type fits when the list of any code version names it, so a type that only a later version
// allows is accepted as well. A version may have no list for this data type and is then skipped.
// The data type none accepts every node.
bool nodeFits(zelUInt8 ndt, zelInt32 nodeType) {
    if (ndt == zel::ndt::none)
        return true;
    for (int version = 1; version <= zel::bifs::nodeCodeVersions; ++version) {
        const zel::bifs::zelNodeCodeList* list = zel::bifs::nodeCodeList(version, ndt);
        for (int k = 0; list && k < list->count; ++k) {
            if (list->types[k] == nodeType)
                return true;
        }
    }
    return false;
}

// The node's field that property index stands for, or null. A view follows its holder, so
// after a scene command put a node of another type there the class no longer describes the
// node's fields: the view then fails like one whose holder is gone.
zelField* propertyField(const zelScriptClass& cls, zelScriptView& view, zelInt32 index) {
    zelSFNode* holder = view.holder();
    zelNode* node = holder ? holder->getNode() : nullptr;
    if (!node || node->getNodeType() != cls.nodeType || index < 0 ||
        index >= static_cast<zelInt32>(cls.fieldIndex.size()))
        return nullptr;
    return node->getField(cls.fieldIndex[static_cast<std::size_t>(index)]);
}

// The result is a plain script array and a snapshot of the floats. Changing an element of it does
// not touch the field; the script has to assign the array back to the property.
bool numberArray(JSContext* cx, const float* values, zelInt32 n, JS::MutableHandleValue vp) {
    JS::RootedObject array(cx, JS::NewArrayObject(cx, static_cast<std::size_t>(n)));
    if (!array)
        return false;
    for (zelInt32 i = 0; i < n; ++i) {
        if (!JS_DefineElement(cx, array, static_cast<uint32_t>(i), static_cast<double>(values[i]),
                              JSPROP_ENUMERATE))
            break;
    }
    vp.setObject(*array);
    return true;
}

bool nodeGet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
             JS::MutableHandleValue vp) {
    zelField* field = propertyField(cls, view, index);
    if (!field)
        return false;
    switch (field->getTypeCode()) {
    case code::MFFloat:
    case code::MFVec2f:
    case code::MFVec3f:
    case code::MFColor:
    case code::MFRotation: {
        // Values come back flat: an MFVec3f with two elements gives an array of six numbers, not
        // two vectors. setProperty takes the same flat form, so an array that was read can be
        // written back.
        auto& list = static_cast<zelMFFloat&>(*field);
        // A trailing partial element stays in the field but is not returned.
        return numberArray(cx, list.getValues(), list.getCount() * list.getComponents(), vp);
    }
    // Unlike the number lists this is a view of the node's own field, so node.prop[0] = "a" goes
    // through listSet and changes the node.
    case code::MFString: {
        const zelScriptClass* strings = zelScriptFieldClass(code::MFString);
        JSObject* object = zelNewScriptObject(cx, *strings, std::make_unique<zelScriptView>(field));
        if (!object)
            return false;
        vp.setObject(*object);
        return true;
    }
    case code::MFScript:
        vp.setUndefined();
        return true;
    default:
        zelFieldToValue(cx, *field, vp);
        return true;
    }
}

// Numbers of an array-like value, non-numbers as 0; false when it is none or
// too long.
template <typename T, typename Convert>
bool readNumbers(JSContext* cx, JS::HandleValue value, std::vector<T>& out, Convert convert) {
    if (!value.isObject())
        return false;
    JS::RootedObject array(cx, &value.toObject());
    uint32_t length = 0;
    // A length that cannot be read counts as 0, so the caller goes on with no values. setElements
    // differs: it gives up and leaves its list alone.
    if (!JS::GetArrayLength(cx, array, &length)) {
        JS_ClearPendingException(cx);
        length = 0;
    }
    // The length is whatever the script's object claims, so it is tested before reserve allocates
    // memory for it.
    if (length > maxFloats)
        return false;
    out.reserve(length);
    JS::RootedValue element(cx);
    for (uint32_t i = 0; i < length; ++i) {
        if (!JS_GetElement(cx, array, i, &element))
            return false;
        // Only real numbers are converted, and anything else keeps its place as 0, so that later
        // values do not shift: [1, "2", 3] gives 1, 0, 3.
        out.push_back(element.isNumber() ? convert(element.toNumber()) : T());
    }
    return true;
}

// Takes the list down to no elements and then appends the new values, so old and new lengths need
// not match. The changed mark and the notice to the owner come last, when all values are in place.
template <typename List, typename T> void replaceValues(List& list, const std::vector<T>& values) {
    while (list.getCount() > 0)
        list.removeValue(-1);
    list.reserve(static_cast<zelInt32>(values.size()));
    for (const T& v : values)
        list.storeAppend(v);
    list.setChanged(true);
    zelNotifyOwner(list);
}

// Overwrites existing elements only: the list neither grows nor shrinks. Five array elements
// assigned to a list of three write the first three, and two leave the third as it was. An array
// element that is not an object of the matching type, such as a plain string, leaves its slot
// unchanged.
void setElements(JSContext* cx, zelField& field, JS::HandleValue value) {
    if (!value.isObject())
        return;
    JS::RootedObject array(cx, &value.toObject());
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, array, &length)) {
        JS_ClearPendingException(cx);
        return;
    }
    auto& list = static_cast<zelMFType&>(field);
    // Reading an array element can run script code, and storing one can reach the owner's event
    // handler; either may delete this field. The watch is therefore asked before each turn, ahead
    // of the count, which is read again because the list may have become shorter.
    const zelFieldWatch watch(&field);
    JS::RootedValue element(cx);
    for (uint32_t i = 0;
         i < length && watch.isAlive() && static_cast<zelInt32>(i) < list.getCount(); ++i) {
        if (!JS_GetElement(cx, array, i, &element)) {
            JS_ClearPendingException(cx);
            return;
        }
        zelField* given = zelScriptFieldOf(element);
        if (!given)
            continue;
        const auto at = static_cast<zelInt32>(i);
        if (field.getTypeCode() == code::MFString && given->getTypeCode() == code::SFString)
            zelCopyStringInto(list, *static_cast<zelMFString&>(list).getElement(at),
                              static_cast<zelSFString&>(*given));
        else if (field.getTypeCode() == code::MFUrl && given->getTypeCode() == code::SFUrl)
            zelCopyUrlInto(list, *static_cast<zelMFUrl&>(list).getElement(at),
                           static_cast<zelSFUrl&>(*given));
        else if (field.getTypeCode() == code::MFNode && given->getTypeCode() == code::SFNode)
            zelPutNode(*static_cast<zelMFNode&>(list).getHolder(at), static_cast<zelSFNode*>(given),
                       &list);
    }
}

// Each case writes only if the value suits the field type; otherwise the field keeps its value.
// Nothing is reported back, so nodeSet succeeds either way. A conversion that throws leaves its
// exception pending, and nodeSet clears it.
void setProperty(JSContext* cx, zelField& field, JS::HandleValue value) {
    double d = 0.0;
    zelField* given = zelScriptFieldOf(value);
    switch (field.getTypeCode()) {
    case code::SFBool:
        static_cast<zelSFBool&>(field).storeValue(JS::ToBoolean(value));
        return;
    case code::SFInt32:
        if (JS::ToNumber(cx, value, &d))
            static_cast<zelSFInt32&>(field).storeValue(zelTruncateToInt32(d));
        return;
    case code::SFFloat:
        if (JS::ToNumber(cx, value, &d))
            static_cast<zelSFFloat&>(field).storeValue(static_cast<float>(d));
        return;
    case code::SFTime:
        if (JS::ToNumber(cx, value, &d))
            static_cast<zelSFTime&>(field).storeValue(d);
        return;
    case code::SFString:
        // No conversion takes place: numbers and SFString objects are ignored, whereas stringSet
        // would turn them into text.
        if (value.isString()) {
            JS::RootedString string(cx, value.toString());
            JS::UniqueChars bytes = JS_EncodeStringToLatin1(cx, string);
            if (bytes)
                static_cast<zelSFString&>(field).setText(bytes.get());
        }
        return;
    case code::SFVec2f:
    case code::SFVec3f:
    case code::SFColor:
    case code::SFRotation: {
        const int n = field.getTypeCode() == code::SFVec2f      ? 2
                      : field.getTypeCode() == code::SFRotation ? 4
                                                                : 3;
        // The source must have at least n components. An SFRotation can set an SFVec3f with its
        // first three, but an SFVec2f cannot, and the field then stays as it is.
        const float* c = given ? zelFloatComponents(*given, n) : nullptr;
        if (!c)
            return;
        float values[4] = {};
        std::memcpy(values, c, sizeof(float) * static_cast<std::size_t>(n));
        if (n == 2)
            static_cast<zelSFVec2f&>(field).storeArray(values);
        else if (n == 3)
            static_cast<zelSFVec3f&>(field).storeArray(values);
        else
            static_cast<zelSFRotation&>(field).storeArray(values);
        return;
    }
    case code::SFNode:
        if (given && given->getTypeCode() == code::SFNode)
            zelPutNode(static_cast<zelSFNode&>(field), static_cast<zelSFNode*>(given));
        return;
    case code::SFImage:
        if (given && given->getTypeCode() == code::SFImage) {
            // The field gets a copy of the pixels: no two fields share a block.
            const auto& from = static_cast<zelSFImage&>(*given);
            auto& image = static_cast<zelSFImage&>(field);
            // The new block is allocated and filled before the target is touched. Running out of
            // memory therefore leaves the old image whole, and assigning an image to itself works,
            // since its pixels are copied before they are replaced.
            const std::size_t bytes = from.getPixels() ? from.getByteCount() : 0;
            zelUInt8* pixels = nullptr;
            if (bytes > 0) {
                pixels = new (std::nothrow) zelUInt8[bytes];
                if (!pixels)
                    return;
                std::memcpy(pixels, from.getPixels(), bytes);
            }
            image.storeSize(from.getWidth(), from.getHeight(), from.getComponents());
            image.setPixelsNoRoute(pixels);
        }
        return;
    case code::SFCommandBuffer:
        if (given && given->getTypeCode() == code::SFCommandBuffer) {
            // Frames are counted: both fields hold the one frame.
            auto& command = static_cast<zelSFCommandBuffer&>(field);
            command.setFrame(
                zelRef<zelCommandFrame>(static_cast<zelSFCommandBuffer*>(given)->getFrame()));
            command.setChanged(true);
            zelNotifyOwner(command);
        }
        return;
    case code::MFFloat:
    case code::MFVec2f:
    case code::MFVec3f:
    case code::MFColor:
    case code::MFRotation: {
        std::vector<float> values;
        if (!readNumbers(cx, value, values, [](double v) { return static_cast<float>(v); }))
            return;
        static_cast<zelMFFloat&>(field).setValuesNoRoute(
            values.data(), static_cast<zelInt32>(values.size()), true);
        return;
    }
    case code::MFInt32: {
        std::vector<zelInt32> values;
        if (readNumbers(cx, value, values, zelTruncateToInt32))
            replaceValues(static_cast<zelMFInt32&>(field), values);
        return;
    }
    case code::MFTime: {
        std::vector<double> values;
        if (readNumbers(cx, value, values, [](double v) { return v; }))
            replaceValues(static_cast<zelMFTime&>(field), values);
        return;
    }
    case code::MFBool: {
        std::vector<zelUInt8> values;
        if (readNumbers(cx, value, values, [](double v) -> zelUInt8 { return v != 0.0; }))
            replaceValues(static_cast<zelMFBool&>(field), values);
        return;
    }
    case code::MFString:
    case code::MFUrl:
    case code::MFNode:
        setElements(cx, field, value);
        return;
    default:
        return;
    }
}

bool nodeSet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
             JS::HandleValue value) {
    zelField* field = propertyField(cls, view, index);
    if (!field)
        return false;
    zelSFNode* holder = view.holder();
    // The write can run script code through a value's conversion, or the owner's event handler,
    // and either may remove the holder. The watch is set beforehand so that the holder is marked
    // as changed only if it still exists.
    const zelFieldWatch holderWatch(holder);
    setProperty(cx, *field, value);
    // A failed conversion keeps the field; its exception does not outlive the write.
    JS_ClearPendingException(cx);
    if (holderWatch.isAlive())
        holder->setChanged(true);
    return true;
}

// One function serves every node class, and script arguments are ignored: the node starts with
// whatever createNode gives it. The class is found through its position in zelScriptClasses(), so
// that order must match the indices stored in the slots.
bool nodeConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject* callee = &args.callee();
    const zelScriptClass* cls = nullptr;
    // The class index sits in the constructor's reserved slot.
    const JS::Value& slot = js::GetFunctionNativeReserved(callee, 0);
    if (slot.isInt32()) {
        const auto& all = zelScriptClasses();
        // A negative index becomes a huge unsigned number here, so the one comparison below
        // rejects it as well.
        const auto i = static_cast<std::size_t>(slot.toInt32());
        cls = i < all.size() ? all[i] : nullptr;
    }
    if (!cls || cls->nodeType < 0)
        return false;
    zelNode* node = createNode(cls->nodeType);
    if (!node)
        return false;
    zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
    holder->setNode(node);
    JSObject* object =
        zelNewScriptObject(cx, *cls, std::make_unique<zelScriptView>(std::move(holder)));
    if (!object)
        return false;
    args.rval().setObject(*object);
    return true;
}

} // namespace

// An empty holder, or a node whose type has no class, gives null and still counts as success.
// False means only that the object could not be made. The object views the holder and not the
// node, so propertyField checks the node type at each access.
bool zelWrapHolder(JSContext* cx, zelSFNode* holder, JS::MutableHandleValue vp) {
    zelNode* node = holder ? holder->getNode() : nullptr;
    const zelScriptClass* cls = node ? zelScriptNodeClass(node->getNodeType()) : nullptr;
    if (!cls) {
        vp.setNull();
        return true;
    }
    JSObject* object = zelNewScriptObject(cx, *cls, std::make_unique<zelScriptView>(holder));
    if (!object) {
        vp.setNull();
        return false;
    }
    vp.setObject(*object);
    return true;
}

// Call this after the new value is stored, since the owner's handler gets the field itself. Fields
// of other kinds, and fields without a parent, are passed over. The handler may change the scene,
// so callers that go on using the field need a zelFieldWatch.
void zelNotifyOwner(zelField& field) {
    const zelInt32 kind = field.getKind();
    zelField* parent = field.getParent();
    if (parent && (kind == zel::fieldKind::eventIn || kind == zel::fieldKind::exposedField))
        parent->handleEvent(&field);
}

// A node is refused silently, and the target keeps its old one, if its type does not fit the field
// or zelLeadsBack reports that it leads back to that field. With a list, both tests use the list
// and not the holder. A null source, or one without a node, skips the tests and empties the
// target.
void zelPutNode(zelSFNode& target, const zelSFNode* source, zelField* list) {
    zelNode* node = source ? source->getNode() : nullptr;
    zelField& field = list ? *list : static_cast<zelField&>(target);
    if (node && !nodeFits(field.getNodeDataType(), node->getNodeType()))
        return;
    if (node && zelLeadsBack(source, &field))
        return;
    target.setNode(node);
}

// The element may be given to itself, as in list[0] = list[0]. The copy is then left out, so
// setText is not handed the element's own text, but the list is still marked and its owner told as
// for any other write.
void zelCopyStringInto(zelMFType& list, zelSFString& element, const zelSFString& given) {
    if (&element != &given)
        element.setText(given.getText());
    list.setChanged(true);
    zelNotifyOwner(list);
}

void zelCopyUrlInto(zelMFType& list, zelSFUrl& element, const zelSFUrl& given) {
    if (&element != &given)
        element.storeValue(given.getObjectId(), given.getUrl().getText());
    list.setChanged(true);
    zelNotifyOwner(list);
}

// Makes one node of each type just to read its name and fields; the counted reference releases it
// at the end of the turn. A type for which no node can be made still gets a class, with a name and
// no properties, so that the position of each class keeps matching its type.
void zelAddNodeClasses(std::vector<std::unique_ptr<zelScriptClass>>& classes) {
    for (zelInt32 type = 0; type < nodeClassCount; ++type) {
        auto cls = std::make_unique<zelScriptClass>();
        cls->nodeType = type;
        cls->typeCode = code::SFNode;
        cls->get = nodeGet;
        cls->set = nodeSet;
        cls->construct = nodeConstruct;
        const zelRef<zelNode> node(createNode(type));
        if (node) {
            const zelNodeTypeData& data = node->getTypeData();
            cls->name = data.name();
            const zelFieldRow* rows = data.fieldRows();
            // Types with catalog rows take count and names from there. Without rows they come from
            // the new node's own fields.
            const zelInt32 count = rows ? data.info().fieldCount : node->getFieldVectorSize();
            for (zelInt32 i = 0; i < count; ++i) {
                if (type == mediaControlType && i == 4)
                    continue; // loop is left out
                cls->fieldIndex.push_back(i);
                // fieldIndex goes on growing after the names stop, which is how fields beyond the
                // limit stay reachable by number alone.
                if (cls->properties.size() < maxListedProperties)
                    cls->properties.emplace_back(rows ? rows[i].name
                                                      : node->getField(i)->getName());
            }
        } else {
            cls->name = zel::nodeType::name(type);
        }
        // Derived from the reachable fields and not from the names, so 296 fields give 295 even
        // with 128 names. A class without fields gets -1, which lets any index in, but
        // propertyField then refuses it because fieldIndex is empty.
        cls->lastIndex = static_cast<zelInt32>(cls->fieldIndex.size()) - 1;
        classes.push_back(std::move(cls));
    }
}
