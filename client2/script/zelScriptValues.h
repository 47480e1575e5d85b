#pragma once

#include "runtime/zelTypes.h"

#include <js/TypeDecls.h>

#include <memory>

class zelField;

// Fields as script values and script values as fields, one rule per field type.
// Single values of object type and list elements of string, URL and node type
// reach scripts as views of the field itself; vector list elements as copies.

// The script value of the field (null when an object cannot be made).
bool zelFieldToValue(JSContext* cx, zelField& field, JS::MutableHandleValue vp);

// A field of the type code holding the script value: either a new field
// (`made`) or the live field an object of the script classes shows (`field`
// then points to it and `made` is empty). field is null when the value does not
// fit the type.
struct zelValueField {
    std::unique_ptr<zelField> made;
    zelField* field = nullptr;
};
zelValueField zelValueToField(JSContext* cx, JS::HandleValue value, zelUInt8 typeCode);

// A script integer: an integral number in int32 range (10/2 passes).
bool zelScriptInteger(const JS::Value& value, zelInt32& out);
// ToNumber for a field write: NaN and infinities give 0, integers are the
// number truncated toward zero, kept to its low 32 bits.
zelInt32 zelTruncateToInt32(double number);
