#pragma once

#include "platform/com/zelOle.h"
#include "platform/com/zelVariant.h"

#include <string>
#include <vector>

// The probe's command language: lines split into tokens (double-quoted parts keep their blanks
// and take C escapes), tokens read as automation values, and values written back the way the
// probe prints them.

// Splits a line at blanks outside quotes. False for an unterminated quote.
bool zelProbeSplit(const std::string& line, std::vector<std::string>& tokens);

// A token as a value: a quoted token is text (escapes resolved); a whole decimal integer is
// VT_I4 (VT_R8 beyond its range); a decimal number is VT_R8; anything else is text as written.
// False for a malformed escape.
bool zelProbeParseValue(const std::string& token, zelVariant& value);

// Text in double quotes with C escapes (\\, \", \n, \t, \r, and \ooo for other control bytes).
std::string zelProbeQuote(const std::string& text);

// A value as printed: numbers in their shortest exact form, booleans -1/0, text quoted,
// "<object>" for an interface, "<missing>" for a missing argument, "" for VT_EMPTY.
std::string zelProbeFormat(const VARIANT& value);

// "Return", "Escape", "F5", "A", "Alt+Return", "Ctrl+Shift+O"... as a key-down record; false for
// an unknown name.
bool zelProbeParseKey(const std::string& name, zelKeyMessage& key);

// "0x80020006"
std::string zelProbeHresult(HRESULT hr);
