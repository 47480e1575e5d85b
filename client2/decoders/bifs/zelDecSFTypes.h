#pragma once

#include "runtime/zelTypes.h"

#include <memory>

class zelBifsDecoder;
class zelField;
class zelNode;
class zelSFNode;
class zelScript;
struct FieldCodingEntry;

// Reading field values, nodes and scripts from a BIFS stream. The readers live
// with the decoder rather than in the field classes, which sit below it.
namespace zel::bifs {

// Deletes a field a reader made; a node holder is released instead, since
// lists may count references to it.
struct zelFieldDelete {
    void operator()(zelField* field) const;
};
using zelFieldPtr = std::unique_ptr<zelField, zelFieldDelete>;

// A new, empty field of the type code (single value, list or node holder) with
// the node data type; null for a code no field has.
zelFieldPtr createField(zelUInt8 typeCode, zelUInt8 ndt);

// Reads a value of the field's type into the field (the field's read "into
// this"): nodes in the node data type, single values through the inverse
// quantizer of the coding entry (null: none). False when the unit ended or was
// found bad; the field then holds what was read.
bool readField(zelBifsDecoder& decoder, zelField& field, zelUInt8 ndt,
               const FieldCodingEntry* entry);
// Reads a value into a new field of the same class as like; null on failure.
zelFieldPtr readNewField(zelBifsDecoder& decoder, const zelField& like, zelUInt8 ndt,
                         const FieldCodingEntry* entry);

// One SFNode value in the node data type: a USE, or a node code with an
// optional node ID and the node's fields, read into the holder into.
// registered: a DEF holder joins the node ID table of the decoder's scene and
// the node is registered with it. Returns the receiving holder, or null when no
// node was read: a NULL value (a USE of an ID no node has; into then holds no
// node) when the decoder is still ok, else a failure (into is left as it was).
zelSFNode* readNodeValue(zelBifsDecoder& decoder, zelUInt8 ndt, zelSFNode* into, bool registered);
// The fields of a node (mask or list description); false when the unit ended.
bool readNodeBody(zelBifsDecoder& decoder, zelNode& node);

// One script value of a Script node's url field: declarations, then functions
// written back as ECMAScript text into the node's source.
bool readScript(zelBifsDecoder& decoder, zelScript& node);

// One value of an SF type into a field of that type (the element readers of the
// lists share them); elementType is the single-value type code.
bool readSingleValue(zelBifsDecoder& decoder, zelField& field, zelUInt8 ndt,
                     const FieldCodingEntry* entry);

} // namespace zel::bifs
