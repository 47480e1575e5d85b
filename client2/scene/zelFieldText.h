#pragma once

#include <string>

class zelField;

// Field values written as the node catalogs write their defaults: TRUE, -1,
// 0 0 1 0, "" (a string without text), "BEGIN", NULL, [] and [a, b], MAX and
// -MAX for the largest float, empty for a command buffer without frame.
namespace zel::text {

// Stores the value the text gives, without events; false (and nothing stored)
// when the text does not fit the field's type. A null text stores nothing.
bool parseFieldValue(zelField& field, const char* text);

// The value in the same notation; numbers as the shortest text that reads
// back to the same value.
std::string formatFieldValue(const zelField& field);

// A text between double quotes, with quotes and back slashes escaped (a null
// text is empty).
std::string quote(const char* text);

} // namespace zel::text
