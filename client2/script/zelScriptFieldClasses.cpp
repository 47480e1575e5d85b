// The 17 field classes: SFString, SFVec2f, SFVec3f, SFColor, SFRotation,
// SFImage, SFUrl, SFBuffer, SFCommandBuffer, SFNode and the lists MFString,
// MFVec2f, MFVec3f, MFColor, MFRotation, MFUrl, MFNode.

#include "client2/script/zelScriptFieldClasses.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelSFTypes.h"
#include "client2/script/zelScriptClass.h"
#include "client2/script/zelScriptNodeClasses.h"
#include "client2/script/zelScriptNodeRules.h"
#include "client2/script/zelScriptValues.h"
#include "client2/script/zelScriptView.h"

#include <js/Array.h>
#include <js/CallArgs.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <jsapi.h>

#include <cstring>
#include <string>

namespace code = zel::fieldType;

namespace {

// A view of a field of the class's own type, or null (gone, or another type).
zelField* shownField(const zelScriptClass& cls, zelScriptView& view) {
    // The hooks below cast the result straight to their own field type without testing it again,
    // so this type check is what makes those casts valid. The SFNode hooks go through
    // view.holder() instead.
    zelField* field = view.get();
    return field && field->getTypeCode() == cls.typeCode ? field : nullptr;
}

// Shared last step of most field constructors: the view takes over the new field, so the field
// lives as long as the script object. If the object cannot be made, zelNewScriptObject deletes the
// view and the field goes with it, so callers have nothing to free.
bool returnObject(JSContext* cx, JS::CallArgs& args, const zelScriptClass& cls,
                  std::unique_ptr<zelField> field) {
    JSObject* object = zelNewScriptObject(cx, cls, std::make_unique<zelScriptView>(std::move(field)));
    if (!object)
        return false;
    args.rval().setObject(*object);
    return true;
}

// Reads a constructor argument leniently. A missing argument, a failed conversion and NaN all give
// 0, and the exception of a failed conversion is cleared so that the constructor can go on. For
// example, new SFVec3f(1, "abc") holds 1, 0, 0: "abc" converts to NaN and the third argument is
// missing.
double numberArg(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    double d = 0.0;
    if (i >= args.length() || !JS::ToNumber(cx, args[i], &d)) {
        JS_ClearPendingException(cx);
        return 0.0;
    }
    return std::isnan(d) ? 0.0 : d;
}

// Converts any value by the script language's own rules, so 42 gives "42". If the conversion
// throws, for instance in an object's toString, the exception is cleared and the text is empty.
// The result is Latin-1, one byte per character, so characters above U+00FF are not preserved.
std::string textOf(JSContext* cx, JS::HandleValue value) {
    JS::RootedString string(cx, JS::ToString(cx, value));
    if (!string) {
        JS_ClearPendingException(cx);
        return std::string();
    }
    JS::UniqueChars bytes = JS_EncodeStringToLatin1(cx, string);
    return bytes ? std::string(bytes.get()) : std::string();
}

// The script string is a copy of the text, so it stays as it was when the field later changes or
// is deleted. A null text reads as the empty string; false is returned only when the engine cannot
// make the string.
bool newString(JSContext* cx, const char* text, JS::MutableHandleValue vp) {
    JSString* string = JS_NewStringCopyZ(cx, text ? text : "");
    if (!string)
        return false;
    vp.setString(string);
    return true;
}

// A single type and the list of that type share one case, so the list hooks can use this as the
// width of an element. Types without a case give 0, which makes the range tests in vectorGet and
// vectorSet refuse every index.
int componentsOf(zelUInt8 typeCode) {
    switch (typeCode) {
    case code::SFVec2f:
    case code::MFVec2f:
        return 2;
    case code::SFVec3f:
    case code::SFColor:
    case code::MFVec3f:
    case code::MFColor:
        return 3;
    case code::SFRotation:
    case code::MFRotation:
        return 4;
    default:
        return 0;
    }
}

// --- Vectors, colour, rotation ---------------------------------------------

bool vectorGet(JSContext*, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
               JS::MutableHandleValue vp) {
    zelField* field = shownField(cls, view);
    const int n = componentsOf(cls.typeCode);
    if (!field || index < 0 || index >= n)
        return false;
    // The pointer cannot be null here: n was derived from the same type code that shownField has
    // just compared with the field's.
    vp.setDouble(zelFloatComponents(*field, n)[index]);
    return true;
}

// Goes by the field's own type code and does nothing for other types. A colour is stored through
// zelSFVec3f, the same cast zelFloatComponents uses to read it, so the two switches have to stay
// in step.
void storeComponents(zelField& field, const float* values) {
    switch (field.getTypeCode()) {
    case code::SFVec2f:
        static_cast<zelSFVec2f&>(field).storeArray(values);
        break;
    case code::SFVec3f:
    case code::SFColor:
        static_cast<zelSFVec3f&>(field).storeArray(values);
        break;
    case code::SFRotation:
        static_cast<zelSFRotation&>(field).storeArray(values);
        break;
    default:
        break;
    }
}

// Changes one component by storing the whole value again: the current floats are copied, one is
// replaced and all go back. Setting y of the SFVec3f 1, 2, 3 to 5 stores 1, 5, 3. A value that
// ToNumber cannot convert fails the write before the field is touched. Unlike numberArg, this does
// not turn NaN into 0.
bool vectorSet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
               JS::HandleValue value) {
    zelField* field = shownField(cls, view);
    const int n = componentsOf(cls.typeCode);
    double d = 0.0;
    if (!field || index < 0 || index >= n || !JS::ToNumber(cx, value, &d))
        return false;
    float values[4] = {};
    std::memcpy(values, zelFloatComponents(*field, n), sizeof(float) * static_cast<std::size_t>(n));
    values[index] = static_cast<float>(d);
    storeComponents(*field, values);
    field->setChanged(true);
    return true;
}

// The type code is a template argument because the engine calls a constructor without saying which
// class it belongs to. Missing arguments count as 0, so new SFRotation(0, 1) holds 0, 1, 0, 0.
template <zelUInt8 Code> bool vectorConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    float values[4] = {};
    for (int i = 0; i < componentsOf(Code); ++i)
        values[i] = static_cast<float>(numberArg(cx, args, static_cast<unsigned>(i)));
    // zelNewElementField is keyed by list type, so the single type is first mapped to the list
    // that holds it. The last branch is SFVec3f; a further vector type would need a branch of its
    // own here.
    std::unique_ptr<zelField> field = zelNewElementField(
        Code == code::SFVec2f   ? code::MFVec2f
        : Code == code::SFColor ? code::MFColor
        : Code == code::SFRotation ? code::MFRotation
                                   : code::MFVec3f,
        values);
    return returnObject(cx, args, *zelScriptFieldClass(Code), std::move(field));
}

// --- SFString ---------------------------------------------------------------

bool stringGet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
               JS::MutableHandleValue vp) {
    zelField* field = shownField(cls, view);
    return field && index == 0 && newString(cx, static_cast<zelSFString*>(field)->getText(), vp);
}

// Any value is accepted and stored as text, so assigning 7 stores "7". This differs from an
// SFString property of a node, where setProperty ignores everything but real strings.
bool stringSet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
               JS::HandleValue value) {
    zelField* field = shownField(cls, view);
    if (!field || index != 0)
        return false;
    static_cast<zelSFString*>(field)->setValueNoRoute(textOf(cx, value).c_str());
    return true;
}

bool stringConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string text = args.length() > 0 ? textOf(cx, args[0]) : std::string();
    return returnObject(cx, args, *zelScriptFieldClass(code::SFString),
                        std::make_unique<zelSFString>(text.c_str()));
}

// --- SFImage ----------------------------------------------------------------

bool imageGet(JSContext*, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
              JS::MutableHandleValue vp) {
    auto* image = static_cast<zelSFImage*>(shownField(cls, view));
    // Index 3, the listed "array" property, is refused too: a script can hand pixels to the
    // constructor but cannot read them back through this hook.
    if (!image || index > 2)
        return false;
    vp.setInt32(index == 0   ? image->getWidth()
                : index == 1 ? image->getHeight()
                             : image->getComponents());
    return true;
}

// Every write fails, which by the class rules fails the running script. To change an image, a
// script builds a new one and assigns it to a node's SFImage property, where setProperty copies
// it.
bool imageSet(JSContext*, const zelScriptClass&, zelScriptView&, zelInt32, JS::HandleValue) {
    return false;
}

// Takes width, height, number of components and optionally an array with one number per pixel.
// Without an array only the size is stored. A negative size or a component count outside 0 to 4
// fails the construction.
bool imageConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const zelInt32 width = zelTruncateToInt32(numberArg(cx, args, 0));
    const zelInt32 height = zelTruncateToInt32(numberArg(cx, args, 1));
    const zelInt32 components = zelTruncateToInt32(numberArg(cx, args, 2));
    auto image = std::make_unique<zelSFImage>();
    if (width < 0 || height < 0 || components < 0 || components > 4)
        return false;
    image->storeSize(width, height, components);
    JS::RootedObject array(cx);
    bool isArray = false;
    if (args.length() > 3 && args[3].isObject()) {
        array = &args[3].toObject();
        if (!JS::IsArrayObject(cx, array, &isArray))
            return false;
    }
    if (isArray) {
        // The size is checked in 64 bits against the array before any pixel
        // is allocated.
        const zelInt64 pixels = static_cast<zelInt64>(width) * height;
        // The array must match the size exactly: a 2 by 3 image needs 6 elements, and 5 or 7 fail.
        // This also keeps the allocation below in proportion to an array that really has that
        // length.
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx, array, &length) || pixels != static_cast<zelInt64>(length))
            return false;
        const std::size_t bytes = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(components);
        // At least one byte is allocated, so an image without pixels still gets a block. The
        // trailing parentheses zero the block, and the loop relies on that: an element that is not
        // a number is skipped and its pixel stays 0.
        std::unique_ptr<zelUInt8[]> data(new (std::nothrow) zelUInt8[bytes > 0 ? bytes : 1]());
        if (!data)
            return false;
        JS::RootedValue element(cx);
        for (uint32_t i = 0; i < length; ++i) {
            if (!JS_GetElement(cx, array, i, &element))
                return false;
            if (!element.isNumber())
                continue;
            // One number packs the components of a pixel, lowest byte first: 0x332211 with three
            // components is written as 0x11, 0x22, 0x33. Bits above the last component are
            // ignored. The unsigned type keeps the right shift from copying a sign bit.
            const auto p = static_cast<zelUInt32>(zelTruncateToInt32(element.toNumber()));
            for (zelInt32 k = 0; k < components; ++k)
                data[static_cast<std::size_t>(i) * components + k] =
                    static_cast<zelUInt8>((p >> (8 * k)) & 0xFF);
        }
        image->setValue(width, height, components, std::move(data));
    }
    return returnObject(cx, args, *zelScriptFieldClass(code::SFImage), std::move(image));
}

// --- SFUrl ------------------------------------------------------------------

bool urlGet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
            JS::MutableHandleValue vp) {
    // Index 0 is the number "od" and index 1 the text "url". They are two sides of one field, and
    // each read takes its value fresh from it.
    auto* url = static_cast<zelSFUrl*>(shownField(cls, view));
    if (!url || index > 1)
        return false;
    if (index == 0) {
        vp.setInt32(url->getObjectId());
        return true;
    }
    return newString(cx, url->getUrl().getText(), vp);
}

// The index picks which half of the field is written: 0 needs something ToNumber can convert and
// fails the script otherwise, 1 takes any value as text through textOf.
bool urlSet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
            JS::HandleValue value) {
    auto* url = static_cast<zelSFUrl*>(shownField(cls, view));
    if (!url || index > 1)
        return false;
    if (index == 0) {
        double d = 0.0;
        if (!JS::ToNumber(cx, value, &d))
            return false;
        url->setObjectIdNoRoute(zelTruncateToInt32(d));
    } else {
        url->setUrl(textOf(cx, value).c_str());
    }
    return true;
}

// The arguments come in the order of the properties: the number first, then the text. Missing ones
// give 0 and the empty text, so a call without arguments still makes a valid object.
bool urlConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto url = std::make_unique<zelSFUrl>();
    const std::string text = args.length() > 1 ? textOf(cx, args[1]) : std::string();
    url->storeValue(zelTruncateToInt32(numberArg(cx, args, 0)), text.c_str());
    return returnObject(cx, args, *zelScriptFieldClass(code::SFUrl), std::move(url));
}

// --- SFBuffer, SFCommandBuffer ---------------------------------------------

bool bufferGet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
               JS::MutableHandleValue vp) {
    auto* buffer = static_cast<zelSFBuffer*>(shownField(cls, view));
    if (!buffer || index > 1)
        return false;
    if (index == 0) {
        vp.setInt32(buffer->getSize());
        return true;
    }
    // A buffer without data gives the empty text: the length is then taken as 0 and getSize is not
    // relied on.
    const std::string bytes(reinterpret_cast<const char*>(buffer->getData()),
                            buffer->getData() ? static_cast<std::size_t>(buffer->getSize()) : 0);
    return newString(cx, bytes.c_str(), vp);
}

// Setter of the two buffer classes. The assigned value is ignored and the content stays as it was,
// but the field is marked as changed and the script goes on. Only a view whose field is gone, or
// is of another type, fails.
bool markOnly(JSContext*, const zelScriptClass& cls, zelScriptView& view, zelInt32,
              JS::HandleValue) {
    zelField* field = shownField(cls, view);
    if (!field)
        return false;
    field->setChanged(true);
    return true;
}

// The first argument, where the "size" property would be, is never read, because the size follows
// from the text in the second. With fewer than two arguments the buffer stays empty.
bool bufferConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto buffer = std::make_unique<zelSFBuffer>();
    // The data is copied: the field never points into a script string, and
    // its size is the size of what it holds.
    if (args.length() > 1) {
        const std::string bytes = textOf(cx, args[1]);
        buffer->setDataCopy(bytes.data(), static_cast<zelInt32>(bytes.size()));
    }
    return returnObject(cx, args, *zelScriptFieldClass(code::SFBuffer), std::move(buffer));
}

// Reading "value" gives another SFCommandBuffer object rather than a plain value. It has its own
// field, so it can outlive the object it was read from, while the frame behind both is the same
// one.
bool commandGet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
                JS::MutableHandleValue vp) {
    auto* command = static_cast<zelSFCommandBuffer*>(shownField(cls, view));
    if (!command || index != 0)
        return false;
    // A new field sharing the counted frame.
    auto copy = std::make_unique<zelSFCommandBuffer>(zelRef<zelCommandFrame>(command->getFrame()));
    JSObject* object = zelNewScriptObject(cx, cls, std::make_unique<zelScriptView>(std::move(copy)));
    if (!object)
        return false;
    vp.setObject(*object);
    return true;
}

// Only an SFCommandBuffer object is accepted as the argument, and the new field then shares its
// frame. Any other argument is ignored without an error, and the new field is made with a null
// frame.
bool commandConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    zelRef<zelCommandFrame> frame;
    if (args.length() > 0) {
        zelField* given = zelScriptFieldOf(args[0]);
        if (given && given->getTypeCode() == code::SFCommandBuffer)
            frame = zelRef<zelCommandFrame>(static_cast<zelSFCommandBuffer*>(given)->getFrame());
    }
    return returnObject(cx, args, *zelScriptFieldClass(code::SFCommandBuffer),
                        std::make_unique<zelSFCommandBuffer>(std::move(frame)));
}

// --- SFNode -----------------------------------------------------------------

bool nodeHolderGet(JSContext* cx, const zelScriptClass&, zelScriptView& view, zelInt32,
                   JS::MutableHandleValue vp) {
    // The index is ignored. Together with a lastIndex of -1 this means that node.value, node[0]
    // and node[5] all give the node now in the holder, or null when it is empty. Only a holder
    // that is gone fails the read.
    zelSFNode* holder = view.holder();
    return holder && zelWrapHolder(cx, holder, vp);
}

// Only index 0 changes the node, and zelPutNode may still refuse it. A value that is not a node
// object is ignored, yet the write succeeds; so assigning null does not empty the holder, while
// assigning an SFNode object that has no node does. Other indices just mark the holder as changed.
bool nodeHolderSet(JSContext*, const zelScriptClass&, zelScriptView& view, zelInt32 index,
                   JS::HandleValue value) {
    zelSFNode* holder = view.holder();
    if (!holder)
        return false;
    if (index == 0) {
        zelField* given = zelScriptFieldOf(value);
        if (given && given->getTypeCode() == code::SFNode)
            zelPutNode(*holder, static_cast<zelSFNode*>(given));
        return true;
    }
    holder->setChanged(true);
    return true;
}

// The new holder refers to the argument's node itself and not to a copy, so changes made through
// either object show in both. Without a node argument the holder starts empty. The view takes the
// counted reference here, which is why returnObject is not used.
bool nodeHolderConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
    if (args.length() > 0) {
        zelField* given = zelScriptFieldOf(args[0]);
        if (given && given->getTypeCode() == code::SFNode)
            holder->setNode(static_cast<zelSFNode*>(given)->getNode());
    }
    JSObject* object = zelNewScriptObject(cx, *zelScriptFieldClass(code::SFNode),
                                          std::make_unique<zelScriptView>(std::move(holder)));
    if (!object)
        return false;
    args.rval().setObject(*object);
    return true;
}

// --- Lists ------------------------------------------------------------------

zelMFType* shownList(const zelScriptClass& cls, zelScriptView& view) {
    return static_cast<zelMFType*>(shownField(cls, view));
}

// Elements come back in two ways. Strings, URLs and nodes are objects that view the list's own
// element, so writing to them changes the list. Vectors, colours and rotations are copies:
// list[0].x = 5 changes only the temporary object, and the script has to assign the whole element
// back with list[0] = v.
bool listGet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
             JS::MutableHandleValue vp) {
    zelMFType* list = shownList(cls, view);
    if (!list)
        return false;
    if (index == zelScriptLengthIndex) {
        vp.setInt32(list->getCount());
        return true;
    }
    const zelUInt8 type = cls.typeCode;
    if (type == code::MFString || type == code::MFUrl) {
        zelField* element = type == code::MFString
                                ? static_cast<zelField*>(static_cast<zelMFString*>(list)->getElement(index))
                                : static_cast<zelMFUrl*>(list)->getElement(index);
        // lastIndex is -1 for lists, so any index from 0 up arrives here. An index without an
        // element reads as undefined, as with a script array, and does not fail the script.
        if (!element) {
            vp.setUndefined();
            return true;
        }
        JSObject* object = zelNewScriptObject(
            cx, *zelScriptFieldClass(type == code::MFString ? code::SFString : code::SFUrl),
            std::make_unique<zelScriptView>(element));
        if (!object)
            return false;
        vp.setObject(*object);
        return true;
    }
    if (type == code::MFNode) {
        zelSFNode* holder = static_cast<zelMFNode*>(list)->getHolder(index);
        if (!holder) {
            vp.setUndefined();
            return true;
        }
        return zelWrapHolder(cx, holder, vp);
    }
    const float* c = static_cast<zelMFFloat*>(list)->getElement(index);
    // A null c is allowed and gives an element of zeros. The new view owns the copy, so the object
    // stays valid when the list changes or goes away.
    std::unique_ptr<zelField> copy = zelNewElementField(type, c);
    if (!copy)
        return false;
    const zelUInt8 elementCode = copy->getTypeCode();
    JSObject* object = zelNewScriptObject(cx, *zelScriptFieldClass(elementCode),
                                          std::make_unique<zelScriptView>(std::move(copy)));
    if (!object)
        return false;
    vp.setObject(*object);
    return true;
}

bool listSet(JSContext* cx, const zelScriptClass& cls, zelScriptView& view, zelInt32 index,
             JS::HandleValue value) {
    zelMFType* list = shownList(cls, view);
    // The index of "length" is -2, so this test also makes length read-only: assigning to it fails
    // the script.
    if (!list || index < 0)
        return false;
    zelField* given = zelScriptFieldOf(value);
    const zelUInt8 type = cls.typeCode;
    if (type == code::MFString) {
        zelSFString* element = static_cast<zelMFString*>(list)->getElement(index);
        // An index without an element is passed over, so writing past the end does not grow a
        // string list. The same holds for the URL and node branches; the write still counts as
        // done and the list is marked as changed.
        if (element) {
            if (value.isString())
                element->setValueNoRoute(textOf(cx, value).c_str());
            else if (given && given->getTypeCode() == code::SFString)
                zelCopyStringInto(*list, *element, static_cast<zelSFString&>(*given));
        }
    } else if (type == code::MFUrl) {
        // A URL element takes only SFUrl objects. A plain string is ignored here, unlike in the
        // MFString branch, because it would not say what the number in the URL should be.
        zelSFUrl* element = static_cast<zelMFUrl*>(list)->getElement(index);
        if (element && given && given->getTypeCode() == code::SFUrl)
            zelCopyUrlInto(*list, *element, static_cast<zelSFUrl&>(*given));
    } else if (type == code::MFNode) {
        zelSFNode* holder = static_cast<zelMFNode*>(list)->getHolder(index);
        // The list is passed along so that zelPutNode checks the node against the list's rules and
        // not against those of the single holder.
        if (holder && given && given->getTypeCode() == code::SFNode)
            zelPutNode(*holder, static_cast<zelSFNode*>(given), list);
    } else {
        const int n = componentsOf(type);
        const float* c = given ? zelFloatComponents(*given, n) : nullptr;
        if (!c)
            return false;
        // The offset counts floats, not elements: index 2 of an MFVec3f writes three floats from
        // offset 6. The source needs at least n components, so an SFRotation can go into an
        // MFVec3f with its first three, while an SFVec2f or a plain number has already failed the
        // script above.
        static_cast<zelMFFloat*>(list)->setValuesAtNoRoute(c, index * n, n);
    }
    list->setChanged(true);
    return true;
}

template <zelUInt8 Code> bool listConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The arguments are gathered into one array because zelValueToField takes a list as a single
    // value. Both the array and its value are rooted, since later steps can allocate and so start
    // a garbage collection.
    JS::RootedObject array(cx, JS::NewArrayObject(cx, args));
    if (!array)
        return false;
    JS::RootedValue arrayValue(cx, JS::ObjectValue(*array));
    // Plain element values are taken as the list's rules take them (strings
    // as texts); the new list holds copies.
    std::unique_ptr<zelField> list;
    // An SFString argument is copied and anything else is converted by textOf, so new
    // MFString("a", 5) holds "a" and "5". Here an argument never fails the construction; in the
    // other branch a value that zelValueToField cannot turn into a list does.
    if (Code == code::MFString) {
        auto strings = std::make_unique<zelMFString>();
        for (unsigned i = 0; i < args.length(); ++i) {
            zelField* given = zelScriptFieldOf(args[i]);
            if (given && given->getTypeCode() == code::SFString)
                strings->storeAppend(std::make_unique<zelSFString>(static_cast<zelSFString&>(*given)));
            else
                strings->storeAppend(std::make_unique<zelSFString>(textOf(cx, args[i]).c_str()));
        }
        list = std::move(strings);
    } else {
        zelValueField made = zelValueToField(cx, arrayValue, Code);
        if (!made.made)
            return false;
        list = std::move(made.made);
    }
    return returnObject(cx, args, *zelScriptFieldClass(Code), std::move(list));
}

// Builds a table entry whose index range is exactly the listed names: x, y, z gives a lastIndex of
// 2. Classes that take any index set lastIndex to -1 afterwards. nodeType keeps its default of -1,
// by which nodeConstruct tells these classes from node classes.
std::unique_ptr<zelScriptClass> fieldClass(const char* name, zelUInt8 typeCode,
                                           std::vector<std::string> properties,
                                           zelScriptClass::Getter get, zelScriptClass::Setter set,
                                           zelScriptClass::Constructor construct) {
    auto cls = std::make_unique<zelScriptClass>();
    cls->name = name;
    cls->typeCode = typeCode;
    cls->properties = std::move(properties);
    cls->lastIndex = static_cast<zelInt32>(cls->properties.size()) - 1;
    cls->get = get;
    cls->set = set;
    cls->construct = construct;
    return cls;
}

} // namespace

// SFString and SFNode are not in the set although they have script classes too, so a caller has to
// deal with them separately.
bool zelIsObjectFieldType(zelUInt8 typeCode) {
    switch (typeCode) {
    case code::SFVec2f:
    case code::SFVec3f:
    case code::SFColor:
    case code::SFRotation:
    case code::SFUrl:
    case code::SFBuffer:
    case code::SFCommandBuffer:
    case code::SFImage:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<zelField> zelNewElementField(zelUInt8 listTypeCode, const float* c) {
    // Four zeros are enough for the widest element, a rotation. A caller that passes its own array
    // must supply as many floats as the element type has.
    const float zero[4] = {};
    if (!c)
        c = zero;
    switch (listTypeCode) {
    case code::MFVec2f:
        return std::make_unique<zelSFVec2f>(c[0], c[1]);
    case code::MFVec3f:
        return std::make_unique<zelSFVec3f>(c[0], c[1], c[2]);
    case code::MFColor:
        return std::make_unique<zelSFColor>(c[0], c[1], c[2]);
    case code::MFRotation:
        return std::make_unique<zelSFRotation>(c[0], c[1], c[2], c[3]);
    default:
        return nullptr;
    }
}

// MFFloat is accepted here, while zelNewElementField has no case for it: its elements are plain
// numbers and have no element object.
std::unique_ptr<zelMFFloat> zelNewFloatList(zelUInt8 typeCode) {
    switch (typeCode) {
    case code::MFFloat:
        return std::make_unique<zelMFFloat>();
    case code::MFVec2f:
        return std::make_unique<zelMFVec2f>();
    case code::MFVec3f:
        return std::make_unique<zelMFVec3f>();
    case code::MFColor:
        return std::make_unique<zelMFColor>();
    case code::MFRotation:
        return std::make_unique<zelMFRotation>();
    default:
        return nullptr;
    }
}

// The field may have more components than asked for, but not fewer: n = 3 accepts an SFRotation
// and refuses an SFVec2f. The pointer leads into the field itself, so copy the floats before
// anything can change or delete the field.
const float* zelFloatComponents(const zelField& field, int n) {
    switch (field.getTypeCode()) {
    case code::SFVec2f:
        return n <= 2 ? static_cast<const zelSFVec2f&>(field).getValue() : nullptr;
    case code::SFVec3f:
    case code::SFColor:
        return n <= 3 ? static_cast<const zelSFVec3f&>(field).getValue() : nullptr;
    case code::SFRotation:
        return n <= 4 ? static_cast<const zelSFRotation&>(field).getValue() : nullptr;
    default:
        return nullptr;
    }
}

void zelAddFieldClasses(std::vector<std::unique_ptr<zelScriptClass>>& classes) {
    classes.push_back(fieldClass("SFString", code::SFString, {"value"}, stringGet, stringSet,
                                 stringConstruct));
    classes.push_back(fieldClass("SFVec2f", code::SFVec2f, {"x", "y"}, vectorGet, vectorSet,
                                 vectorConstruct<code::SFVec2f>));
    classes.push_back(fieldClass("SFVec3f", code::SFVec3f, {"x", "y", "z"}, vectorGet, vectorSet,
                                 vectorConstruct<code::SFVec3f>));
    classes.push_back(fieldClass("SFColor", code::SFColor, {"r", "g", "b"}, vectorGet, vectorSet,
                                 vectorConstruct<code::SFColor>));
    classes.push_back(fieldClass("SFRotation", code::SFRotation, {"x", "y", "z", "angle"},
                                 vectorGet, vectorSet, vectorConstruct<code::SFRotation>));
    classes.push_back(fieldClass("SFImage", code::SFImage, {"x", "y", "comp", "array"}, imageGet,
                                 imageSet, imageConstruct));
    classes.push_back(fieldClass("SFUrl", code::SFUrl, {"od", "url"}, urlGet, urlSet,
                                 urlConstruct));
    classes.push_back(fieldClass("SFBuffer", code::SFBuffer, {"size", "value"}, bufferGet,
                                 markOnly, bufferConstruct));
    classes.push_back(fieldClass("SFCommandBuffer", code::SFCommandBuffer, {"value"}, commandGet,
                                 markOnly, commandConstruct));
    auto node = fieldClass("SFNode", code::SFNode, {"value"}, nodeHolderGet, nodeHolderSet,
                           nodeHolderConstruct);
    // Overrides the range fieldClass derived from the single name, so that every index from 0 up
    // reaches the nodeHolder hooks.
    node->lastIndex = -1;
    classes.push_back(std::move(node));
    const std::pair<const char*, zelUInt8> lists[] = {
        {"MFString", code::MFString}, {"MFVec2f", code::MFVec2f},   {"MFVec3f", code::MFVec3f},
        {"MFColor", code::MFColor},   {"MFRotation", code::MFRotation}, {"MFUrl", code::MFUrl},
        {"MFNode", code::MFNode}};
    // Entry i belongs to entry i of lists above. A new list type needs a line in both arrays and a
    // higher loop bound; a swapped pair would give a class a constructor that makes another type.
    const zelScriptClass::Constructor constructors[] = {
        listConstruct<code::MFString>, listConstruct<code::MFVec2f>,
        listConstruct<code::MFVec3f>,  listConstruct<code::MFColor>,
        listConstruct<code::MFRotation>, listConstruct<code::MFUrl>,
        listConstruct<code::MFNode>};
    for (std::size_t i = 0; i < 7; ++i) {
        auto list = fieldClass(lists[i].first, lists[i].second, {"value"}, listGet, listSet,
                               constructors[i]);
        // Element indices are open-ended, so listGet and listSet have to deal with a missing
        // element themselves. The name "value" is property 0, which makes list.value the same as
        // list[0].
        list->lastIndex = -1;
        list->hasLength = true;
        classes.push_back(std::move(list));
    }
}
