/*
 * Initialises, clears, copies and converts variants, and builds them from plain values.
 * VariantChangeType hands differing types to convert, which takes numeric targets through a double
 * and fills a separate result; the destination is replaced only after success, so it may be the
 * source itself and survives a failed conversion. A variant owns its BSTR or interface reference:
 * copying allocates or adds a reference, and VariantClear gives it back.
 */
#include "platform/com/zelVariant.h"

#include "platform/com/zelDispatch.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// A decimal number with optional blanks around it, read whatever the process's locale.
bool parseNumber(const std::string& text, double& out)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    if (begin == end)
        return false;
    const char* first = text.data() + begin;
    // from_chars accepts a leading minus but no plus, so the plus is skipped here.
    if (*first == '+')
        ++first;
    const char* last = text.data() + end;
    if (first == last)
        return false;
    const auto result = std::from_chars(first, last, out, std::chars_format::general);
    // The number must use up the whole text: " +1.5e3 " gives 1500, but "12px" stops at the p and
    // fails. isfinite is needed because from_chars also accepts "inf" and "nan".
    return result.ec == std::errc() && result.ptr == last && std::isfinite(out);
}

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both strings must end together, otherwise "tru" would match "true".
    return i == a.size() && !b[i];
}

// The source as a double, for the numeric targets.
HRESULT numericValue(const VARIANT& source, double& out)
{
    switch (source.vt) {
    case VT_EMPTY: out = 0; return S_OK;
    case VT_I4: out = source.lVal; return S_OK;
    case VT_UI4: out = source.ulVal; return S_OK;
    case VT_R8: out = source.dblVal; return S_OK;
    // True counts as -1, the numeric value of VARIANT_TRUE. Converted to VT_I4 it gives -1, while
    // VT_UI4 reports an overflow.
    case VT_BOOL: out = source.boolVal ? -1 : 0; return S_OK;
    case VT_BSTR: {
        const std::string text = zelBstrToUtf8(source.bstrVal, SysStringLen(source.bstrVal));
        return parseNumber(text, out) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toInteger(const VARIANT& source, double lowest, double highest, double& out)
{
    HRESULT hr = numericValue(source, out);
    if (FAILED(hr))
        return hr;
    // Rounding comes before the range check, so -0.4 still converts to VT_UI4 as 0. In the default
    // rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    out = std::nearbyint(out);
    if (out < lowest || out > highest)
        return DISP_E_OVERFLOW;
    return S_OK;
}

// Expects result to be initialised and empty. VariantChangeType handles equal types itself, so the
// source here differs from the target.
HRESULT convert(VARIANT& result, const VARIANT& source, VARTYPE type)
{
    if (source.vt == VT_ERROR)
        return type == VT_ERROR ? VariantCopy(&result, &source) : DISP_E_TYPEMISMATCH;
    double number = 0;
    HRESULT hr = S_OK;
    switch (type) {
    case VT_EMPTY:
        return S_OK;
    case VT_I4:
        hr = toInteger(source, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), number);
        if (SUCCEEDED(hr)) {
            result.vt = VT_I4;
            result.lVal = static_cast<LONG>(number);
        }
        return hr;
    case VT_UI4:
        hr = toInteger(source, 0, std::numeric_limits<ULONG>::max(), number);
        if (SUCCEEDED(hr)) {
            result.vt = VT_UI4;
            result.ulVal = static_cast<ULONG>(number);
        }
        return hr;
    case VT_R8:
        hr = numericValue(source, number);
        if (SUCCEEDED(hr)) {
            result.vt = VT_R8;
            result.dblVal = number;
        }
        return hr;
    case VT_BOOL:
        // The two words are tried first; other text has to be a number, so "0.5" gives true and
        // "yes" fails with DISP_E_TYPEMISMATCH.
        if (source.vt == VT_BSTR) {
            const std::string text = zelBstrToUtf8(source.bstrVal, SysStringLen(source.bstrVal));
            if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "false")) {
                result.vt = VT_BOOL;
                result.boolVal = equalsIgnoringCase(text, "true") ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
        hr = numericValue(source, number);
        if (SUCCEEDED(hr)) {
            result.vt = VT_BOOL;
            result.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return hr;
    case VT_BSTR: {
        std::string text;
        switch (source.vt) {
        case VT_EMPTY: break;
        case VT_I4: text = std::to_string(source.lVal); break;
        case VT_UI4: text = std::to_string(source.ulVal); break;
        case VT_R8: text = zelFormatDouble(source.dblVal); break;
        // "-1" parses as a nonzero number, so a true value survives the way to text and back.
        case VT_BOOL: text = source.boolVal ? "-1" : "0"; break;
        case VT_BSTR: {
            result.vt = VT_BSTR;
            result.bstrVal = SysAllocStringLen(source.bstrVal, SysStringLen(source.bstrVal));
            return S_OK;
        }
        default: return DISP_E_TYPEMISMATCH;
        }
        result.vt = VT_BSTR;
        result.bstrVal = zelBstrFromUtf8(text);
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (source.vt == VT_EMPTY) {
            result.vt = type;
            result.punkVal = nullptr;
            return S_OK;
        }
        if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        // IDispatch derives from IUnknown, so the pointer can be shared as it is, with one more
        // reference. Only going from VT_UNKNOWN to VT_DISPATCH has to ask the object.
        if (type == VT_UNKNOWN || source.vt == VT_DISPATCH) {
            result.vt = type;
            result.punkVal = source.punkVal;
            if (result.punkVal)
                result.punkVal->AddRef();
            return S_OK;
        }
        result.vt = VT_DISPATCH;
        result.pdispVal = nullptr;
        if (!source.punkVal)
            return S_OK;
        // A successful query already adds the reference that result then owns, so no AddRef
        // follows.
        hr = source.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&result.pdispVal));
        if (FAILED(hr)) {
            // Marks the result empty again, so that the caller's VariantClear does not try to
            // release a pointer.
            result.vt = VT_EMPTY;
            return DISP_E_TYPEMISMATCH;
        }
        return S_OK;
    case VT_ERROR:
    default:
        return DISP_E_BADVARTYPE;
    }
}

} // namespace

// Overwrites without releasing anything, so it is meant for fresh memory or a variant whose
// content has been given up.
void VariantInit(VARIANT* v)
{
    v->vt = VT_EMPTY;
    v->reserved1 = v->reserved2 = v->reserved3 = 0;
    v->dblVal = 0;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (v->punkVal)
            v->punkVal->Release();
        break;
    default: break;
    }
    // Resetting the type makes a second clear harmless, as there is nothing left to release.
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source)
{
    if (!dest || !source)
        return E_INVALIDARG;
    if (dest == source)
        return S_OK;
    // The new content is complete before dest is cleared. A failed allocation thus leaves dest
    // intact, and when both hold the same object, its count rises before it falls and cannot touch
    // zero in between.
    VARIANT copy = *source;
    if (copy.vt == VT_BSTR && copy.bstrVal) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal) {
        copy.punkVal->AddRef();
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, WORD, VARTYPE type)
{
    if (!dest || !source)
        return E_INVALIDARG;
    if (source->vt == type)
        return VariantCopy(dest, source);
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = convert(result, *source, type);
    if (FAILED(hr)) {
        // Frees whatever the failed conversion left in result; dest has not been touched yet.
        VariantClear(&result);
        return hr;
    }
    VariantClear(dest);
    *dest = result;
    return S_OK;
}

std::string zelFormatDouble(double value)
{
    char text[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale: 0.1 gives "0.1".
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

zelVariant zelVariant::fromI4(LONG value)
{
    zelVariant v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

zelVariant zelVariant::fromUI4(ULONG value)
{
    zelVariant v;
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

zelVariant zelVariant::fromR8(double value)
{
    zelVariant v;
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

zelVariant zelVariant::fromBool(bool value)
{
    zelVariant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

zelVariant zelVariant::fromText(const std::string& utf8)
{
    zelVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = zelBstrFromUtf8(utf8);
    return v;
}

// The variant takes its own reference, so the caller keeps and must still release the one it has.
// Null is allowed and gives a VT_DISPATCH holding no object.
zelVariant zelVariant::fromDispatch(IDispatch* value)
{
    zelVariant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = value;
    if (value)
        value->AddRef();
    return v;
}

zelVariant zelVariant::fromUnknown(IUnknown* value)
{
    zelVariant v;
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    if (value)
        value->AddRef();
    return v;
}

// An error variant with this code is the Automation convention for an optional argument that was
// left out.
zelVariant zelVariant::missing()
{
    zelVariant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// Converts into a temporary, leaving this variant unchanged. A value with no text form gives an
// empty string, just as VT_EMPTY does, so the two cannot be told apart by the result.
std::string zelVariant::text() const
{
    zelVariant converted;
    if (FAILED(VariantChangeType(&converted, this, 0, VT_BSTR)))
        return std::string();
    return zelBstrToUtf8(converted.bstrVal, SysStringLen(converted.bstrVal));
}
