#pragma once

#include "platform/com/zelUnknown.h"
#include "platform/com/zelVariant.h"

#include <string>
#include <vector>

// Late-bound calls: IDispatch, the static type description an object's members are dispatched
// over (no type-library file), and the type information containers read the member and event
// names from.
//
// Invoke over a description (zelDispatchMembers::invoke):
// - the DISPID and the call kind pick the member: DISPATCH_METHOD a method (or, together with
//   DISPATCH_PROPERTYGET, a property getter), DISPATCH_PROPERTYGET a getter, DISPATCH_PROPERTYPUT
//   a setter; none: DISP_E_MEMBERNOTFOUND;
// - arguments come last first (rgvarg[0] is the last); a setter's value is rgvarg[0], named
//   DISPID_PROPERTYPUT; other named arguments give DISP_E_NONAMEDARGS;
// - fewer than the required or more than all parameters: DISP_E_BADPARAMCOUNT;
// - a missing optional argument (absent, or VT_ERROR with DISP_E_PARAMNOTFOUND) gets its default
//   when the description has one, else stays VT_ERROR;
// - each argument is coerced to its parameter's type; a failure gives that code
//   (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) with the argument's index in puArgErr;
// - the member receives its arguments in declaration order.
// GetIDsOfNames compares names without regard to case; an unknown name gives
// DISP_E_UNKNOWNNAME with DISPID_UNKNOWN.

inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000,
                                      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000,
                                      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A,
                                              {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2 = {0xA6BC3AC0, 0xDBAA, 0x11CE,
                                               {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    SCODE scode;
};

enum class zelDispKind { method, propget, propput };

struct zelDispParam {
    const char* name;
    VARTYPE type; // VT_VARIANT takes any value as it comes
    bool optional = false;
    // Text of the default, coerced to the type when the argument is missing (booleans: "-1" or
    // "0"); null for none.
    const char* defaultValue = nullptr;
};

struct zelDispMember {
    const char* name;
    DISPID id;
    zelDispKind kind;
    std::vector<zelDispParam> params; // for a setter, the value last
    VARTYPE result = VT_EMPTY;        // what a getter or a method returns; VT_EMPTY for nothing
    const char* help = "";
};

struct zelDispInterface {
    const char* name;
    IID iid;
    std::vector<zelDispMember> members;

    const zelDispMember* find(DISPID id, zelDispKind kind) const;
    const zelDispMember* findName(const std::string& name) const; // any case
};

class ITypeInfo;

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;

protected:
    ~IDispatch() = default;
};

// Reduced type information: one dispatch interface's description, or a class naming its
// default interface and its default event interface.
class ITypeInfo : public IUnknown {
public:
    // The interface described; E_NOTIMPL for a class.
    virtual HRESULT GetDispInterface(const zelDispInterface** out) = 0;
    // For a class: 0 its default interface, 1 its default event interface; E_INVALIDARG else.
    virtual HRESULT GetRefTypeInfo(UINT which, ITypeInfo** out) = 0;

protected:
    ~ITypeInfo() = default;
};

class IProvideClassInfo : public IUnknown {
public:
    virtual HRESULT GetClassInfo(ITypeInfo** out) = 0;

protected:
    ~IProvideClassInfo() = default;
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

class IProvideClassInfo2 : public IProvideClassInfo {
public:
    virtual HRESULT GetGUID(DWORD kind, GUID* out) = 0;

protected:
    ~IProvideClassInfo2() = default;
};

// A type information object over static descriptions (they outlive it).
ITypeInfo* zelCreateTypeInfo(const zelDispInterface& description);
ITypeInfo* zelCreateClassTypeInfo(const zelDispInterface& defaultInterface,
                                  const zelDispInterface* events);

// The IDispatch half of an object whose members a description lists.
class zelDispatchMembers {
public:
    explicit zelDispatchMembers(const zelDispInterface& description) : m_description(description) {}
    virtual ~zelDispatchMembers() = default;

    HRESULT getIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
    // Checks the calling thread, matches, fills and coerces the arguments, then calls
    // invokeMember.
    HRESULT invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError);
    HRESULT getTypeInfo(UINT index, ITypeInfo** info) const;
    const zelDispInterface& description() const { return m_description; }

protected:
    // args holds one coerced value per parameter in declaration order. result (never null) is
    // VT_EMPTY on entry.
    virtual HRESULT invokeMember(const zelDispMember& member, std::vector<zelVariant>& args,
                                 VARIANT& result) = 0;

private:
    const zelDispInterface& m_description;
    zelApartmentCheck m_apartment;
};

// Builds the DISPPARAMS of a call from arguments in declaration order (it reverses them). For
// a setter, the value is the last argument and gets the name DISPID_PROPERTYPUT.
class zelDispCallArgs {
public:
    zelDispCallArgs(std::vector<zelVariant> args, bool propertyPut);
    DISPPARAMS* params() { return &m_params; }

private:
    std::vector<zelVariant> m_reversed;
    DISPID m_putName = DISPID_PROPERTYPUT;
    DISPPARAMS m_params;
};

// Calls one member by name: GetIDsOfNames, then Invoke with the arguments in declaration order.
HRESULT zelDispatchCall(IDispatch* object, const std::string& name, WORD flags,
                        std::vector<zelVariant> args, zelVariant* result);
