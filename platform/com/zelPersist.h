#pragma once

#include "platform/com/zelUnknown.h"
#include "platform/com/zelVariant.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Persistence: a byte stream, property bags, and the persistence interfaces of a control.
//
// Saved properties in a stream (zelWriteProperties / zelReadProperties): a record per property,
// in order: name length (16 bits, little endian), the name in UTF-8, the variant type (16 bits),
// then the value: VT_I4 / VT_UI4 4 bytes, VT_R8 8 bytes, VT_BOOL 2 bytes, VT_BSTR a 32-bit byte
// length and UTF-8 text; a record with name length 0xFFFF ends the list. Reading checks every
// length against the bytes the stream still gives, so a damaged stream fails with
// STG_E_INVALIDHEADER (or STG_E_READFAULT when it ends early) without reading past it.

inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000,
                                    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B,
                                               {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE,
                                         {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IPersistPropertyBag = {0x37D84F60, 0x42CB, 0x11CE,
                                                {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

// Sequential byte stream (reduced: reading and writing only).
class IStream : public IUnknown {
public:
    // Reads up to size bytes; *read (may be null) says how many came. S_FALSE at the end.
    virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;

protected:
    ~IStream() = default;
};

class IErrorLog; // never used: callers pass null

class IPropertyBag : public IUnknown {
public:
    // value->vt on entry names the type wanted (VT_EMPTY: as stored). E_INVALIDARG for a name
    // the bag does not hold.
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;

protected:
    ~IPropertyBag() = default;
};

class IPersist : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

class IPersistStreamInit : public IPersist {
public:
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(std::uint64_t* size) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

class IPersistPropertyBag : public IPersist {
public:
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;
    virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) = 0;

protected:
    ~IPersistPropertyBag() = default;
};

// A stream over bytes in memory; reads start at the beginning.
class zelMemoryStream : public zelComImpl<IStream> {
public:
    zelMemoryStream() = default;
    explicit zelMemoryStream(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Read(void* data, ULONG size, ULONG* read) override;
    HRESULT Write(const void* data, ULONG size, ULONG* written) override;

    const std::vector<BYTE>& bytes() const { return m_bytes; }
    void rewind() { m_position = 0; }

private:
    std::vector<BYTE> m_bytes;
    std::size_t m_position = 0;
};

// A property bag kept in memory: names compare without regard to case, values keep the order
// of their first writing.
class zelPropertyBag : public zelComImpl<IPropertyBag> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override;
    HRESULT Write(LPCOLESTR name, VARIANT* value) override;

    void set(const std::string& name, const zelVariant& value);
    const std::vector<std::pair<std::string, zelVariant>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<std::string, zelVariant>> m_entries;
};

using zelPropertyList = std::vector<std::pair<std::string, zelVariant>>;

HRESULT zelWriteProperties(IStream* stream, const zelPropertyList& properties);
HRESULT zelReadProperties(IStream* stream, zelPropertyList& properties);

// A control's side of its persistence interfaces: PROPERTIES are its saved properties (their
// names and current values); RESTORE takes one property read back.
using zelRestoreProperty = std::function<void(const std::string& name, const zelVariant& value)>;

// Reads every property PROPERTIES names from BAG and hands each one the bag holds to RESTORE;
// a name the bag lacks is skipped. E_POINTER without a bag.
HRESULT zelLoadProperties(IPropertyBag* bag, IErrorLog* log, const zelPropertyList& properties,
                          const zelRestoreProperty& restore);
// Writes PROPERTIES into BAG in order; the first failure stops and is returned.
HRESULT zelSaveProperties(IPropertyBag* bag, zelPropertyList properties);
// Reads the properties saved in STREAM and hands each one to RESTORE, in their order; nothing is
// restored when the stream is damaged.
HRESULT zelLoadProperties(IStream* stream, const zelRestoreProperty& restore);
