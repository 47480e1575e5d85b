/*
 * Converts scene fields into JavaScript values and back, choosing the rule by the field's type
 * code in both directions. Outward, zelFieldToValue gives primitives for simple types, script
 * objects over a zelScriptView for object types, and a fresh array for list types. Inward,
 * zelValueToField first looks for a script object that shows a field, then tries the single types,
 * then reads an array element by element. Its result may own a new field or merely point at a live
 * one, so `field` is good only while the zelValueField, or the scene's field behind it, still
 * exists.
 */
#include "client2/script/zelScriptValues.h"

#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelSFTypes.h"
#include "client2/script/zelScriptClass.h"
#include "client2/script/zelScriptFieldClasses.h"
#include "client2/script/zelScriptNodeClasses.h"
#include "client2/script/zelScriptView.h"

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <cmath>
#include <limits>

namespace code = zel::fieldType;

namespace {

// The array is handed back through a rooted handle because later allocations may run the
// collector, which can move or free whatever is not rooted.
bool newArray(JSContext* cx, zelInt32 n, JS::MutableHandleObject array) {
    array.set(JS::NewArrayObject(cx, static_cast<std::size_t>(n)));
    return array != nullptr;
}

// Ownership of the view goes to zelNewScriptObject. When the type code has no script class, the
// view is destroyed on return, together with a field it owns. vp is written on both paths, so a
// caller that ignores the result still finds null in it.
bool objectOver(JSContext* cx, zelUInt8 classCode, std::unique_ptr<zelScriptView> view,
                JS::MutableHandleValue vp) {
    const zelScriptClass* cls = zelScriptFieldClass(classCode);
    JSObject* object = cls ? zelNewScriptObject(cx, *cls, std::move(view)) : nullptr;
    if (!object) {
        vp.setNull();
        return false;
    }
    vp.setObject(*object);
    return true;
}

// Shared by the lists whose elements become primitives; convert turns one stored element into a
// JS::Value. An empty list gives an array of length 0, and an array that cannot be made gives
// null.
template <typename List, typename Convert>
bool valueArray(JSContext* cx, const List& list, JS::MutableHandleValue vp, Convert convert) {
    JS::RootedObject array(cx);
    if (!newArray(cx, list.getCount(), &array)) {
        vp.setNull();
        return true;
    }
    JS::RootedValue element(cx);
    for (zelInt32 i = 0; i < list.getCount(); ++i) {
        element = convert(list.getValue(i));
        // Defining the element, instead of setting it, makes an own property without running
        // setters a script may have put on the array prototype.
        if (!JS_DefineElement(cx, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE))
            break;
    }
    vp.setObject(*array);
    return true;
}

// Passes only what the engine itself reports as an Array: an object with just a length and
// numbered properties is refused. object and length are meaningful only when this returns true.
bool isArrayLike(JSContext* cx, JS::HandleValue value, JS::MutableHandleObject object,
                 uint32_t& length) {
    if (!value.isObject())
        return false;
    object.set(&value.toObject());
    bool isArray = false;
    if (!JS::IsArrayObject(cx, object, &isArray) || !isArray)
        return false;
    return JS::GetArrayLength(cx, object, &length);
}

// Elements past this are not taken from a script array: a list holds at most
// what a list index may reach.
constexpr uint32_t maxElements = 1000001;

} // namespace

// Nothing is coerced: strings and booleans are refused, and out keeps its old value on failure.
// The engine may hold a whole number as an int32 or as a double, so both forms are tested.
bool zelScriptInteger(const JS::Value& value, zelInt32& out) {
    if (value.isInt32()) {
        out = value.toInt32();
        return true;
    }
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range test is negated as a whole so that NaN, which fails every comparison, is refused.
    // It must precede the cast, which is undefined for a double outside the int32 range. For
    // example, 2147483648.0 fails the range and 2.5 fails the trunc comparison.
    if (!(d >= std::numeric_limits<zelInt32>::min() && d <= std::numeric_limits<zelInt32>::max()) ||
        std::trunc(d) != d)
        return false;
    out = static_cast<zelInt32>(d);
    return true;
}

zelInt32 zelTruncateToInt32(double number) {
    if (!std::isfinite(number))
        return 0;
    const double whole = std::trunc(number);
    // 9.2e18 lies just under 2^63, so whatever passes here can be cast to a 64-bit integer. Larger
    // magnitudes give 0, not their low bits.
    if (std::fabs(whole) >= 9.2e18)
        return 0;
    // Going through the unsigned type keeps the low 32 bits: 4294967301.7 truncates to 2^32 + 5
    // and gives 5, 2147483648 gives -2147483648, and -1.9 gives -1.
    return static_cast<zelInt32>(static_cast<zelUInt32>(static_cast<zelInt64>(whole)));
}

// The type code alone decides the static_cast, so a field must report the code that matches its
// real class.
bool zelFieldToValue(JSContext* cx, zelField& field, JS::MutableHandleValue vp) {
    switch (field.getTypeCode()) {
    case code::SFNode:
        return zelWrapHolder(cx, static_cast<zelSFNode*>(&field), vp);
    case code::SFBool:
        vp.setBoolean(static_cast<zelSFBool&>(field).getValue());
        return true;
    case code::SFInt32:
        vp.setInt32(static_cast<zelSFInt32&>(field).getValue());
        return true;
    // The float is widened to a double, so a stored 0.1f reads in a script as about 0.100000001. A
    // whole value such as 2.0f still passes zelScriptInteger when it is written back to an integer
    // field.
    case code::SFFloat:
        vp.setDouble(static_cast<zelSFFloat&>(field).getValue());
        return true;
    case code::SFTime:
        vp.setDouble(static_cast<zelSFTime&>(field).getValue());
        return true;
    // The engine makes its own copy of the characters, so the script string does not follow later
    // changes of the field. Null text reads as an empty string.
    case code::SFString: {
        const char* text = static_cast<zelSFString&>(field).getText();
        JSString* string = JS_NewStringCopyZ(cx, text ? text : "");
        if (!string) {
            vp.setNull();
            return false;
        }
        vp.setString(string);
        return true;
    }
    // The view gets a bare pointer and does not own the field: the script object stands for the
    // scene's field itself, not for a snapshot.
    case code::SFVec2f:
    case code::SFVec3f:
    case code::SFColor:
    case code::SFRotation:
    case code::SFUrl:
    case code::SFBuffer:
    case code::SFCommandBuffer:
    case code::SFImage:
        return objectOver(cx, field.getTypeCode(), std::make_unique<zelScriptView>(&field), vp);
    // These have nothing to show to a script; null with a true return marks that as an ordinary
    // answer and not a failure.
    case code::SFScript:
    case code::node:
    case code::unset:
        vp.setNull();
        return true;
    // Each element wraps the holder already in the list; the way back, in zelValueToField, makes
    // new holders.
    case code::MFNode: {
        auto& list = static_cast<zelMFNode&>(field);
        JS::RootedObject array(cx);
        if (!newArray(cx, list.getCount(), &array)) {
            vp.setNull();
            return true;
        }
        JS::RootedValue element(cx);
        for (zelInt32 i = 0; i < list.getCount(); ++i) {
            zelWrapHolder(cx, list.getHolder(i), &element);
            if (!JS_DefineElement(cx, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE))
                break;
        }
        vp.setObject(*array);
        return true;
    }
    // Booleans are stored as bytes, and a byte other than 0 reads as true.
    case code::MFBool:
        return valueArray(cx, static_cast<zelMFBool&>(field), vp,
                          [](zelUInt8 v) { return JS::BooleanValue(v != 0); });
    case code::MFInt32:
        return valueArray(cx, static_cast<zelMFInt32&>(field), vp,
                          [](zelInt32 v) { return JS::Int32Value(v); });
    case code::MFTime:
        return valueArray(cx, static_cast<zelMFTime&>(field), vp,
                          [](double v) { return JS::DoubleValue(v); });
    // These five list types share one layout, plain floats reached through zelMFFloat, and differ
    // in how many floats make up an element.
    case code::MFFloat:
    case code::MFVec2f:
    case code::MFVec3f:
    case code::MFColor:
    case code::MFRotation: {
        auto& list = static_cast<zelMFFloat&>(field);
        JS::RootedObject array(cx);
        if (!newArray(cx, list.getCount(), &array)) {
            vp.setNull();
            return true;
        }
        JS::RootedValue element(cx);
        for (zelInt32 i = 0; i < list.getCount(); ++i) {
            const float* c = list.getElement(i);
            // A float list gives plain numbers, with 0 where the list returns no element; the
            // other types need an object for each element.
            if (field.getTypeCode() == code::MFFloat) {
                element.setDouble(c ? c[0] : 0.0);
            } else {
                // The element is only a run of floats with no field to view, so a field is made
                // from it and the view owns that copy. A script that changes the element object
                // therefore does not change the list.
                std::unique_ptr<zelField> copy = zelNewElementField(field.getTypeCode(), c);
                // Read before the call below, because the order in which arguments are evaluated
                // is not fixed and copy could already have been moved from.
                const zelUInt8 elementCode = copy ? copy->getTypeCode() : code::unset;
                objectOver(cx, elementCode, std::make_unique<zelScriptView>(std::move(copy)),
                           &element);
            }
            if (!JS_DefineElement(cx, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE))
                break;
        }
        vp.setObject(*array);
        return true;
    }
    // Elements here are fields of their own, so each is shown by a view that does not own it. A
    // string inside a list thus reaches the script as an object, while a single SFString arrives
    // as a primitive string.
    case code::MFString:
    case code::MFUrl: {
        const bool strings = field.getTypeCode() == code::MFString;
        const zelInt32 n = static_cast<zelMFType&>(field).getCount();
        JS::RootedObject array(cx);
        if (!newArray(cx, n, &array)) {
            vp.setNull();
            return true;
        }
        JS::RootedValue element(cx);
        for (zelInt32 i = 0; i < n; ++i) {
            zelField* item = strings
                                 ? static_cast<zelField*>(static_cast<zelMFString&>(field).getElement(i))
                                 : static_cast<zelMFUrl&>(field).getElement(i);
            if (item)
                objectOver(cx, strings ? code::SFString : code::SFUrl,
                           std::make_unique<zelScriptView>(item), &element);
            else
                element.setNull();
            if (!JS_DefineElement(cx, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE))
                break;
        }
        vp.setObject(*array);
        return true;
    }
    // A type code without a case above reads as the number 0, unlike the null given for unset.
    default:
        vp.setInt32(0);
        return true;
    }
}

namespace {

// Builds a list of primitives from a script array. The caller has already bounded length by
// maxElements, so the cast to a signed count cannot overflow. An empty result stands for failure.
template <typename List, typename Convert>
zelValueField valueList(JSContext* cx, JS::HandleObject array, uint32_t length, Convert convert) {
    auto list = std::make_unique<List>();
    if (!list->reserve(static_cast<zelInt32>(length)))
        return {};
    JS::RootedValue element(cx);
    for (uint32_t i = 0; i < length; ++i) {
        // Reading an element may run script code, such as a getter, and so may fail; the
        // half-filled list is then dropped. A hole in the array reads as undefined and goes to
        // convert like other values.
        if (!JS_GetElement(cx, array, i, &element))
            return {};
        list->storeAppend(convert(element));
    }
    zelValueField result;
    // The raw pointer is taken first, since the move on the next line empties list.
    result.field = list.get();
    result.made = std::move(list);
    return result;
}

} // namespace

// The order of the tests matters: null and undefined fit no type, script objects are settled by
// the field they show, and only the rest is converted by value.
zelValueField zelValueToField(JSContext* cx, JS::HandleValue value, zelUInt8 typeCode) {
    zelValueField result;
    if (value.isNullOrUndefined())
        return result;
    // An object of the script classes of the same type is taken as it is (its
    // value is copied by whoever assigns it).
    if (zelField* shown = zelScriptFieldOf(value)) {
        // An object that shows a node fits only a node field, and a node field takes only an
        // object whose field is an SFNode. Other pairings return with field still null.
        if (typeCode == code::SFNode || zelScriptClassOf(&value.toObject())->nodeType >= 0) {
            if (typeCode == code::SFNode && shown->getTypeCode() == code::SFNode)
                result.field = shown;
            return result;
        }
        // Object types take any field object: the assignment then ignores one
        // of another type.
        if (shown->getTypeCode() == typeCode || zelIsObjectFieldType(typeCode))
            result.field = shown;
        // A mismatch also ends here, so the conversions below see only values for which
        // zelScriptFieldOf found no field.
        return result;
    }
    // Sets the pointer before giving up ownership. The explicit move is needed because result is
    // captured by reference and holds a unique_ptr, which cannot be copied. It leaves result
    // emptied, so callers return at once.
    auto made = [&result](std::unique_ptr<zelField> field) {
        result.field = field.get();
        result.made = std::move(field);
        return std::move(result);
    };
    zelInt32 integer = 0;
    // Single types are settled here, and a value of the wrong kind returns an empty result. Type
    // codes not listed go on to the array rules.
    switch (typeCode) {
    case code::SFBool:
        if (value.isBoolean())
            return made(std::make_unique<zelSFBool>(value.toBoolean()));
        // Whole numbers count as booleans too: 3 gives true and 0 gives false, while 0.5 does not
        // fit.
        if (zelScriptInteger(value, integer))
            return made(std::make_unique<zelSFBool>(integer != 0));
        return result;
    case code::SFInt32:
        if (zelScriptInteger(value, integer))
            return made(std::make_unique<zelSFInt32>(integer));
        return result;
    case code::SFFloat:
        if (value.isNumber())
            return made(std::make_unique<zelSFFloat>(static_cast<float>(value.toNumber())));
        return result;
    case code::SFTime:
        if (value.isNumber())
            return made(std::make_unique<zelSFTime>(value.toNumber()));
        return result;
    // Latin-1 keeps one byte per character, so characters above U+00FF do not survive the
    // conversion. If the encoding fails, the value counts as not fitting.
    case code::SFString:
        if (value.isString()) {
            JS::RootedString string(cx, value.toString());
            JS::UniqueChars bytes = JS_EncodeStringToLatin1(cx, string);
            if (bytes)
                return made(std::make_unique<zelSFString>(bytes.get()));
        }
        return result;
    default:
        break;
    }
    JS::RootedObject array(cx);
    uint32_t length = 0;
    // An array that is too long is refused as a whole, not cut: a length of 1000001 passes and
    // 1000002 gives a null field.
    if (!isArrayLike(cx, value, &array, length) || length > maxElements)
        return result;
    // From here on, an element of the wrong kind does not fail the list. It is replaced by a zero,
    // false or empty element so that later elements keep their index: [1, "x", 2.5, 4] becomes 1,
    // 0, 0, 4 as an MFInt32.
    switch (typeCode) {
    case code::MFBool:
        // The same integer rule as for a single boolean: [true, 2, "yes"] is stored as 1, 1, 0.
        return valueList<zelMFBool>(cx, array, length, [](const JS::Value& v) -> zelUInt8 {
            zelInt32 i = 0;
            if (v.isBoolean())
                return v.toBoolean();
            return zelScriptInteger(v, i) && i != 0;
        });
    case code::MFInt32:
        return valueList<zelMFInt32>(cx, array, length, [](const JS::Value& v) {
            zelInt32 i = 0;
            return zelScriptInteger(v, i) ? i : 0;
        });
    case code::MFTime:
        return valueList<zelMFTime>(cx, array, length, [](const JS::Value& v) {
            return v.isNumber() ? v.toNumber() : 0.0;
        });
    case code::MFFloat: {
        auto list = std::make_unique<zelMFFloat>();
        JS::RootedValue element(cx);
        for (uint32_t i = 0; i < length; ++i) {
            if (!JS_GetElement(cx, array, i, &element))
                return {};
            list->storeAppend(element.isNumber() ? static_cast<float>(element.toNumber()) : 0.0f);
        }
        return made(std::move(list));
    }
    case code::MFVec2f:
    case code::MFVec3f:
    case code::MFColor:
    case code::MFRotation: {
        std::unique_ptr<zelMFFloat> list = zelNewFloatList(typeCode);
        if (!list)
            return result;
        // Every element must add exactly n floats, since the list finds an element by its position
        // among them. With n = 3, a number between two vectors is stored as 0, 0, 0 and the second
        // vector still starts at float 6.
        const int n = list->getComponents();
        JS::RootedValue element(cx);
        for (uint32_t i = 0; i < length; ++i) {
            if (!JS_GetElement(cx, array, i, &element))
                return {};
            zelField* shown = zelScriptFieldOf(element);
            // c may point into another object's field, so its floats are copied before the next
            // JS_GetElement, which may run script code.
            const float* c = shown ? zelFloatComponents(*shown, n) : nullptr;
            for (int k = 0; k < n; ++k)
                list->storeAppend(c ? c[k] : 0.0f);
        }
        return made(std::move(list));
    }
    case code::MFString:
    case code::MFUrl: {
        const bool strings = typeCode == code::MFString;
        std::unique_ptr<zelField> list;
        if (strings)
            list = std::make_unique<zelMFString>();
        else
            list = std::make_unique<zelMFUrl>();
        JS::RootedValue element(cx);
        for (uint32_t i = 0; i < length; ++i) {
            if (!JS_GetElement(cx, array, i, &element))
                return {};
            zelField* shown = zelScriptFieldOf(element);
            if (strings) {
                // Only an element that shows an SFString field contributes its text, and it is
                // copied so that the list owns a field separate from the script's. Any other
                // element becomes an empty string field.
                auto copy = shown && shown->getTypeCode() == code::SFString
                                ? std::make_unique<zelSFString>(static_cast<zelSFString&>(*shown))
                                : std::make_unique<zelSFString>();
                static_cast<zelMFString&>(*list).storeAppend(std::move(copy));
            } else {
                // A URL is carried over in two parts, object id and text; an element that shows no
                // SFUrl leaves the new field as constructed.
                auto copy = std::make_unique<zelSFUrl>();
                if (shown && shown->getTypeCode() == code::SFUrl)
                    copy->storeValue(static_cast<zelSFUrl&>(*shown).getObjectId(),
                                     static_cast<zelSFUrl&>(*shown).getUrl().getText());
                static_cast<zelMFUrl&>(*list).storeAppend(std::move(copy));
            }
        }
        return made(std::move(list));
    }
    case code::MFNode: {
        auto list = std::make_unique<zelMFNode>();
        JS::RootedValue element(cx);
        for (uint32_t i = 0; i < length; ++i) {
            if (!JS_GetElement(cx, array, i, &element))
                return {};
            zelField* shown = zelScriptFieldOf(element);
            // Each element gets a new holder that refers to the same node, so the node is shared
            // but its place in the list is not. An element that shows no node leaves a holder on
            // which no node was set.
            const zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
            if (shown && shown->getTypeCode() == code::SFNode)
                holder->setNode(static_cast<zelSFNode*>(shown)->getNode());
            list->append(holder.get());
        }
        return made(std::move(list));
    }
    // Reached, for example, when a plain array is offered for a single vector field: it is an
    // array, but no rule turns it into that type.
    default:
        return result;
    }
}
