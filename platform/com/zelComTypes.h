#pragma once

#include <cstdint>
#include <string>

// The basic types of the component layer: result codes, GUIDs and the integer names the
// control's code uses, with the values the Windows component model gives them, so that code
// written against those interfaces reads and behaves as it would there.
//
// Contract:
// - HRESULT is a signed 32-bit code; negative means failure (FAILED), 0 and positive success.
// - GUIDs convert to and from the braced upper-case form
//   "{A6AA4801-8835-4298-9DB4-0BFD1EEDA63E}" (parsing also takes lower case and no braces).

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

constexpr HRESULT makeHresult(std::uint32_t code) { return static_cast<HRESULT>(code); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = makeHresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = makeHresult(0x80004002u);
constexpr HRESULT E_POINTER = makeHresult(0x80004003u);
constexpr HRESULT E_ABORT = makeHresult(0x80004004u);
constexpr HRESULT E_FAIL = makeHresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = makeHresult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = makeHresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = makeHresult(0x80070057u);
constexpr HRESULT RPC_E_WRONG_THREAD = makeHresult(0x8001010Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = makeHresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = makeHresult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = makeHresult(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = makeHresult(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = makeHresult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = makeHresult(0x800401F9u);
constexpr HRESULT SELFREG_E_CLASS = makeHresult(0x80040201u);
constexpr HRESULT CONNECT_E_NOCONNECTION = makeHresult(0x80040200u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = makeHresult(0x80040202u);
constexpr HRESULT STG_E_READFAULT = makeHresult(0x8003001Eu);
constexpr HRESULT STG_E_INVALIDHEADER = makeHresult(0x800300FBu);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = makeHresult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = makeHresult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = makeHresult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = makeHresult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = makeHresult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = makeHresult(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = makeHresult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = makeHresult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = makeHresult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = makeHresult(0x8002000Bu);
constexpr HRESULT DISP_E_UNKNOWNLCID = makeHresult(0x8002000Cu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = makeHresult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = makeHresult(0x8002000Fu);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string zelGuidToString(const GUID& guid);
// Takes the braced or bare form in any case; false (guid untouched) for anything else.
bool zelGuidFromString(const std::string& text, GUID& guid);
// A new random GUID.
GUID zelNewGuid();

// User-default locale: the one every call of this system passes.
constexpr LCID LOCALE_USER_DEFAULT = 0x400;
