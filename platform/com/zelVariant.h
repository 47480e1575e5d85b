#pragma once

#include "platform/com/zelBstr.h"
#include "platform/com/zelComTypes.h"

#include <string>

// Automation values: the variant types Invoke meets in this system, with clear, copy and the
// coercions an automation call needs.
//
// Coercions (VariantChangeType):
// - to VT_I4 / VT_UI4: from integers (range checked: DISP_E_OVERFLOW), doubles (rounded to the
//   nearest, ties to even), booleans (-1/0), text holding a decimal number with optional blanks
//   around it ("5" -> 5, "2.5" -> 2); other text gives DISP_E_TYPEMISMATCH; VT_EMPTY gives 0.
// - to VT_R8: numbers, booleans and numeric text (always with a dot, whatever the locale).
// - to VT_BOOL: numbers (non-zero is -1), text "true"/"false" (any case) or numeric text.
// - to VT_BSTR: integers in decimal, doubles in their shortest exact form, booleans as -1/0,
//   VT_EMPTY as "".
// - to VT_DISPATCH / VT_UNKNOWN: the same kinds (a query for IDispatch from VT_UNKNOWN), and
//   VT_EMPTY as null.
// - VT_ERROR converts to nothing but itself.

class IUnknown;
class IDispatch;

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI4 = 19,
};

struct VARIANT {
    VARTYPE vt;
    WORD reserved1;
    WORD reserved2;
    WORD reserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SCODE scode;
    };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Frees the string or releases the interface; leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// dest is cleared first; strings are duplicated and interfaces get a reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// dest may be source. On failure dest is left as it was.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, WORD flags, VARTYPE type);

// The shortest decimal text that reads back as exactly value ("0.1", "1e+300", "-2").
std::string zelFormatDouble(double value);

// Owns one VARIANT.
class zelVariant : public VARIANT {
public:
    zelVariant() { VariantInit(this); }
    zelVariant(const zelVariant& other) : zelVariant() { VariantCopy(this, &other); }
    zelVariant& operator=(const zelVariant& other)
    {
        if (this != &other)
            VariantCopy(this, &other);
        return *this;
    }
    ~zelVariant() { VariantClear(this); }

    static zelVariant fromI4(LONG value);
    static zelVariant fromUI4(ULONG value);
    static zelVariant fromR8(double value);
    static zelVariant fromBool(bool value);
    static zelVariant fromText(const std::string& utf8);
    static zelVariant fromDispatch(IDispatch* value); // adds a reference
    static zelVariant fromUnknown(IUnknown* value);   // adds a reference
    static zelVariant missing();                      // VT_ERROR, DISP_E_PARAMNOTFOUND

    void clear() { VariantClear(this); }
    // The value coerced to VT_BSTR, as UTF-8; empty when it cannot be.
    std::string text() const;
};
// Arrays of zelVariant are handed out as VARIANT arrays (DISPPARAMS::rgvarg).
static_assert(sizeof(zelVariant) == sizeof(VARIANT), "zelVariant adds nothing to VARIANT");
