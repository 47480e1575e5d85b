/*
 * Runs late-bound calls in both directions over static member tables. On the receiving side,
 * getIDsOfNames turns a name into an id, and invoke uses that id with the call flags to pick a
 * table row, builds a full argument list from it and hands over to the derived class's
 * invokeMember. On the calling side, zelDispatchCall does the same two steps against some
 * IDispatch, with zelDispCallArgs laying out the arguments. Type information objects only point at
 * the tables, so they expose the same rows that invoke matches against.
 */
#include "platform/com/zelDispatch.h"

#include <cctype>

namespace {

// Compares byte by byte. The casts are needed because tolower is undefined for negative char
// values, which bytes above 127 can be.
bool sameName(const char* a, const std::string& b)
{
    std::size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both must end together, so "Play" does not match "Player".
    return !a[i] && i == b.size();
}

// Plays two roles: with m_single set it describes one interface, with m_single null it describes a
// class and only GetRefTypeInfo yields anything.
class TypeInfo : public zelComImpl<ITypeInfo> {
public:
    TypeInfo(const zelDispInterface* single, const zelDispInterface* defaultInterface,
             const zelDispInterface* events)
        : m_single(single), m_default(defaultInterface), m_events(events)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_ITypeInfo, this}});
    }
    HRESULT GetDispInterface(const zelDispInterface** out) override
    {
        if (!out)
            return E_POINTER;
        *out = m_single;
        return m_single ? S_OK : E_NOTIMPL;
    }
    HRESULT GetRefTypeInfo(UINT which, ITypeInfo** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const zelDispInterface* target = nullptr;
        if (!m_single && which == 0)
            target = m_default;
        else if (!m_single && which == 1)
            target = m_events;
        // Also reached for index 1 when the class was created without an event interface.
        if (!target)
            return E_INVALIDARG;
        *out = zelCreateTypeInfo(*target);
        return S_OK;
    }

private:
    const zelDispInterface* m_single;
    const zelDispInterface* m_default;
    const zelDispInterface* m_events;
};

bool isMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

} // namespace

// The kind is part of the key because a property's getter and setter can share one DISPID.
const zelDispMember* zelDispInterface::find(DISPID id, zelDispKind kind) const
{
    for (const zelDispMember& member : members)
        if (member.id == id && member.kind == kind)
            return &member;
    return nullptr;
}

// Returns the first row with that name, whatever its kind, so a getter and setter listed under one
// name need the same id for both to be reachable by name.
const zelDispMember* zelDispInterface::findName(const std::string& name) const
{
    for (const zelDispMember& member : members)
        if (sameName(member.name, name))
            return &member;
    return nullptr;
}

ITypeInfo* zelCreateTypeInfo(const zelDispInterface& description)
{
    return new TypeInfo(&description, nullptr, nullptr);
}

ITypeInfo* zelCreateClassTypeInfo(const zelDispInterface& defaultInterface,
                                  const zelDispInterface* events)
{
    return new TypeInfo(nullptr, &defaultInterface, events);
}

HRESULT zelDispatchMembers::getIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    const zelDispMember* member = m_description.findName(zelBstrToUtf8(names[0]));
    ids[0] = member ? member->id : DISPID_UNKNOWN;
    // Further names would name parameters, which callers of this system never pass.
    for (UINT i = 1; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    // Asking for more than one name fails even when the first is known, though ids[0] then still
    // holds its id.
    return member && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT zelDispatchMembers::getTypeInfo(UINT index, ITypeInfo** info) const
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    *info = zelCreateTypeInfo(m_description);
    return S_OK;
}

HRESULT zelDispatchMembers::invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   UINT* argError)
{
    // Checked before anything else, so a call from another thread never reaches the member.
    if (!m_apartment.onOwnerThread()) {
        zelApartmentCheck::reportWrongThread(m_description.name);
        return RPC_E_WRONG_THREAD;
    }
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (!params)
        params = &none;
    if (params->cArgs && !params->rgvarg)
        return E_INVALIDARG;

    const zelDispMember* member = nullptr;
    // Either put flag selects the setter and rules out a method or getter, even if those flags are
    // set too.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        member = m_description.find(id, zelDispKind::propput);
    } else {
        if (flags & DISPATCH_METHOD)
            member = m_description.find(id, zelDispKind::method);
        if (!member && (flags & DISPATCH_PROPERTYGET))
            member = m_description.find(id, zelDispKind::propget);
    }
    if (!member)
        return DISP_E_MEMBERNOTFOUND;

    const bool put = member->kind == zelDispKind::propput;
    // The only named argument accepted is a single DISPID_PROPERTYPUT on a setter. A setter called
    // without it passes as well.
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
        if (!put || i > 0 || !params->rgdispidNamedArgs ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_NONAMEDARGS;
    }

    const std::size_t total = member->params.size();
    std::size_t required = 0;
    for (const zelDispParam& param : member->params)
        if (!param.optional)
            ++required;
    const std::size_t count = params->cArgs;
    if (count < required || count > total)
        return DISP_E_BADPARAMCOUNT;

    std::vector<zelVariant> args(total);
    for (std::size_t i = 0; i < total; ++i) {
        const zelDispParam& param = member->params[i];
        // A setter's value is rgvarg[0] whatever optional parameters precede it.
        std::size_t given = i;
        bool present = i < count;
        // Example: a setter takes an optional index and a value. With one argument given, the
        // index counts as absent and the value reads rgvarg[0]; with two, the index reads
        // rgvarg[1] and the value still rgvarg[0].
        if (put && i + 1 == total) {
            given = count - 1;
            present = count > 0;
        } else if (put) {
            present = i + 1 < count;
        }
        // Wraps around when the parameter was not given, so it may be used only after present has
        // been tested.
        const std::size_t index = count - 1 - given;
        if (present && !isMissing(params->rgvarg[index])) {
            const VARIANT& source = params->rgvarg[index];
            const HRESULT hr = param.type == VT_VARIANT
                                   ? VariantCopy(&args[i], &source)
                                   : VariantChangeType(&args[i], &source, 0, param.type);
            if (FAILED(hr)) {
                if (argError)
                    *argError = static_cast<UINT>(index);
                return hr;
            }
            continue;
        }
        // The count check cannot catch this case: a required position may be filled with the
        // "missing" marker and still count as an argument.
        if (!param.optional)
            return DISP_E_PARAMNOTOPTIONAL;
        if (param.defaultValue) {
            const zelVariant text = zelVariant::fromText(param.defaultValue);
            // A VT_VARIANT parameter has no type to coerce to, so its default is delivered as a
            // string.
            const VARTYPE type = param.type == VT_VARIANT ? VARTYPE{VT_BSTR} : param.type;
            if (FAILED(VariantChangeType(&args[i], &text, 0, type)))
                return E_UNEXPECTED;
        } else {
            args[i] = zelVariant::missing();
        }
    }

    // The member writes to a local value, so the caller's result is filled only on success and is
    // VT_EMPTY on failure.
    zelVariant value;
    const HRESULT hr = invokeMember(*member, args, value);
    if (result) {
        VariantInit(result);
        if (SUCCEEDED(hr)) {
            *result = value;
            // The assignment above moved the contents by plain copy. Resetting without freeing
            // leaves the caller as sole owner; otherwise the local's destructor would release the
            // string or object just returned.
            VariantInit(&value);
        }
    }
    return hr;
}

// The parameter block points into this object's own vector and name field, so the object must stay
// alive and in place until Invoke returns.
zelDispCallArgs::zelDispCallArgs(std::vector<zelVariant> args, bool propertyPut)
    : m_reversed(args.rbegin(), args.rend())
{
    m_params.rgvarg = m_reversed.empty() ? nullptr : m_reversed.data();
    m_params.cArgs = static_cast<UINT>(m_reversed.size());
    m_params.rgdispidNamedArgs = propertyPut ? &m_putName : nullptr;
    m_params.cNamedArgs = propertyPut ? 1 : 0;
}

HRESULT zelDispatchCall(IDispatch* object, const std::string& name, WORD flags,
                        std::vector<zelVariant> args, zelVariant* result)
{
    // Cleared first, so a failure before Invoke leaves no earlier value behind.
    if (result)
        result->clear();
    if (!object)
        return E_POINTER;
    std::u16string wide = zelUtf8ToUtf16(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    zelDispCallArgs call(std::move(args), (flags & DISPATCH_PROPERTYPUT) != 0);
    // Gives Invoke a place for the return value when the caller wants none; it is released on
    // leaving.
    zelVariant ignored;
    UINT argError = 0;
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, call.params(),
                          result ? result : &ignored, nullptr, &argError);
}
