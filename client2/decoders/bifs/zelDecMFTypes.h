#pragma once

#include "client2/decoders/bifs/zelDecSFTypes.h"

class zelMFType;

namespace zel::bifs {

// Reads a whole list value into the list: "reserved", then a list or vector
// description of elements. Elements go through the inverse quantizer of the
// list's coding entry like single values. False when the unit ended or was bad.
bool readListField(zelBifsDecoder& decoder, zelMFType& list, zelUInt8 ndt,
                   const FieldCodingEntry* entry);

// One element of the list's type, read into a new single-value field (a node
// holder for a node list, read and registered in the decoder's scene); null on
// failure and for lists without an element reader.
zelFieldPtr readListElement(zelBifsDecoder& decoder, const zelMFType& list,
                            const FieldCodingEntry* entry);

} // namespace zel::bifs
