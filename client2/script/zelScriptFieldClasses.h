#pragma once

#include "runtime/zelTypes.h"

#include <memory>

class zelField;
class zelMFFloat;

// Helpers the field classes share with the value rules and the node classes.

// The single-value types whose values are objects (vectors, colour, rotation,
// URL, buffer, command buffer, image).
bool zelIsObjectFieldType(zelUInt8 typeCode);
// A new field of the element type of a vector list (MFVec3f gives SFVec3f ...),
// holding the components (zeros when null); null for other types.
std::unique_ptr<zelField> zelNewElementField(zelUInt8 listTypeCode, const float* components);
// A new empty float list of the type code; null for other types.
std::unique_ptr<zelMFFloat> zelNewFloatList(zelUInt8 typeCode);
// The first n float components of a single-value float field with at least n
// of them (SFVec2f, SFVec3f, SFColor, SFRotation); null otherwise.
const float* zelFloatComponents(const zelField& field, int n);
