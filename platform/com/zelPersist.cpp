/*
 * Moves lists of named variants between memory and two kinds of storage, a byte stream and a
 * property bag. Stream traffic passes through writeAll and readAll, which turn a short transfer
 * into an error, with writeLe and readLe above them fixing the byte order; zelWriteProperties and
 * zelReadProperties build on these and must agree on field order and widths. The bag functions use
 * only the IPropertyBag interface, and zelPropertyBag is an implementation of it in memory.
 * Loading from a stream parses the whole list before restore is first called, while loading from a
 * bag calls it entry by entry.
 */
#include "platform/com/zelPersist.h"

#include <cctype>
#include <cstring>

namespace {

// Equal sizes are checked first, so one index serves both strings. The casts matter because
// tolower is undefined for negative char values, which UTF-8 bytes above 0x7F can be.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Stands where a name length would, so a real name can have at most 0xFFFE bytes.
constexpr std::uint16_t endOfList = 0xFFFF;
// Bounds what a damaged length can make the reader allocate before the stream runs dry.
constexpr std::uint32_t maxTextBytes = 1u << 24;

HRESULT writeAll(IStream* stream, const void* data, ULONG size)
{
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, size, &written);
    if (FAILED(hr))
        return hr;
    return written == size ? S_OK : E_FAIL;
}

// Shifting instead of copying memory gives the same bytes on any processor: the 16-bit value
// 0x0102 goes out as 02 01.
template <class T>
HRESULT writeLe(IStream* stream, T value)
{
    BYTE bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<BYTE>(static_cast<std::uint64_t>(value) >> (8 * i));
    return writeAll(stream, bytes, sizeof(T));
}

// A stream that ends early may answer S_FALSE, which FAILED does not catch, so the byte count
// decides: 3 bytes of 4 give STG_E_READFAULT.
HRESULT readAll(IStream* stream, void* data, ULONG size)
{
    ULONG read = 0;
    const HRESULT hr = stream->Read(data, size, &read);
    if (FAILED(hr))
        return hr;
    return read == size ? S_OK : STG_E_READFAULT;
}

// The value is assigned only after all its bytes have come; on failure the caller's variable keeps
// what it had.
template <class T>
HRESULT readLe(IStream* stream, T& value)
{
    BYTE bytes[sizeof(T)];
    const HRESULT hr = readAll(stream, bytes, sizeof(T));
    if (FAILED(hr))
        return hr;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= std::uint64_t{bytes[i]} << (8 * i);
    value = static_cast<T>(v);
    return S_OK;
}

// Reads length bytes in pieces, so that a claimed length the stream does not hold costs no
// more memory than the bytes that really come.
HRESULT readText(IStream* stream, std::uint32_t length, std::string& out)
{
    out.clear();
    char piece[4096];
    while (length > 0) {
        const ULONG want = length < sizeof piece ? length : static_cast<ULONG>(sizeof piece);
        const HRESULT hr = readAll(stream, piece, want);
        if (FAILED(hr))
            return hr;
        out.append(piece, want);
        length -= want;
    }
    return S_OK;
}

} // namespace

HRESULT zelMemoryStream::QueryInterface(REFIID iid, void** object)
{
    return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IStream, this}});
}

HRESULT zelMemoryStream::Read(void* data, ULONG size, ULONG* read)
{
    if (!data && size)
        return E_POINTER;
    // The position never passes the end: Read advances by what it copied, Write grows the bytes to
    // cover its range and rewind sets zero. The subtraction therefore cannot wrap.
    const std::size_t left = m_bytes.size() - m_position;
    const std::size_t count = size < left ? size : left;
    if (count)
        std::memcpy(data, m_bytes.data() + m_position, count);
    m_position += count;
    if (read)
        *read = static_cast<ULONG>(count);
    // With 4 bytes left, a request for 10 copies 4 and returns S_FALSE, still a success code.
    return count == size ? S_OK : S_FALSE;
}

HRESULT zelMemoryStream::Write(const void* data, ULONG size, ULONG* written)
{
    if (!data && size)
        return E_POINTER;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // Writes overwrite from the current position and grow the buffer only past its end: 10 bytes,
    // position 8 and size 4 make 12. Reads share this position, so rewind must come before reading
    // back what was written.
    if (m_position + size > m_bytes.size())
        m_bytes.resize(m_position + size);
    if (size)
        std::memcpy(m_bytes.data() + m_position, bytes, size);
    m_position += size;
    if (written)
        *written = size;
    return S_OK;
}

HRESULT zelPropertyBag::QueryInterface(REFIID iid, void** object)
{
    return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IPropertyBag, this}});
}

HRESULT zelPropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*)
{
    if (!name || !value)
        return E_POINTER;
    const std::string key = zelBstrToUtf8(name);
    for (const auto& entry : m_entries) {
        if (!sameName(entry.first, key))
            continue;
        // The caller must set value->vt before the call, as it selects the conversion: a stored
        // text "12" read with VT_I4 arrives as the number 12. If the conversion fails, the value
        // stays as it was.
        if (value->vt == VT_EMPTY)
            return VariantCopy(value, &entry.second);
        return VariantChangeType(value, &entry.second, 0, value->vt);
    }
    return E_INVALIDARG;
}

HRESULT zelPropertyBag::Write(LPCOLESTR name, VARIANT* value)
{
    if (!name || !value)
        return E_POINTER;
    // The copy is made before the entries are touched, so a failed allocation leaves the bag
    // unchanged.
    zelVariant copy;
    const HRESULT hr = VariantCopy(&copy, value);
    if (FAILED(hr))
        return hr;
    set(zelBstrToUtf8(name), copy);
    return S_OK;
}

// A replaced value keeps its entry's place and first spelling: setting "Width" and then "WIDTH"
// leaves one entry named "Width" with the second value.
void zelPropertyBag::set(const std::string& name, const zelVariant& value)
{
    for (auto& entry : m_entries) {
        if (sameName(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    m_entries.emplace_back(name, value);
}

// A failure partway leaves the records written so far in the stream, without an end marker. For an
// unsupported type even the name and type are already out when the error is returned.
HRESULT zelWriteProperties(IStream* stream, const zelPropertyList& properties)
{
    if (!stream)
        return E_POINTER;
    for (const auto& [name, value] : properties) {
        if (name.size() >= endOfList)
            return E_INVALIDARG;
        HRESULT hr = writeLe<std::uint16_t>(stream, static_cast<std::uint16_t>(name.size()));
        if (SUCCEEDED(hr))
            hr = writeAll(stream, name.data(), static_cast<ULONG>(name.size()));
        if (SUCCEEDED(hr))
            hr = writeLe<std::uint16_t>(stream, value.vt);
        if (FAILED(hr))
            return hr;
        switch (value.vt) {
        // The cast keeps the bit pattern, so -1 is written as FF FF FF FF.
        case VT_I4: hr = writeLe<std::uint32_t>(stream, static_cast<std::uint32_t>(value.lVal)); break;
        case VT_UI4: hr = writeLe<std::uint32_t>(stream, value.ulVal); break;
        case VT_R8: {
            std::uint64_t bits;
            std::memcpy(&bits, &value.dblVal, 8);
            hr = writeLe<std::uint64_t>(stream, bits);
            break;
        }
        case VT_BOOL: hr = writeLe<std::uint16_t>(stream, static_cast<std::uint16_t>(value.boolVal)); break;
        case VT_BSTR: {
            const std::string text = zelBstrToUtf8(value.bstrVal, SysStringLen(value.bstrVal));
            // The same limit as in the reader, so an overlong text is refused at saving and not
            // discovered at loading.
            if (text.size() > maxTextBytes)
                return E_INVALIDARG;
            hr = writeLe<std::uint32_t>(stream, static_cast<std::uint32_t>(text.size()));
            if (SUCCEEDED(hr))
                hr = writeAll(stream, text.data(), static_cast<ULONG>(text.size()));
            break;
        }
        case VT_EMPTY: break;
        default: return DISP_E_BADVARTYPE;
        }
        if (FAILED(hr))
            return hr;
    }
    // An empty list still gets this marker and is two bytes long.
    return writeLe<std::uint16_t>(stream, endOfList);
}

// Records parsed before a failure stay in the list, so callers must check the result before using
// it.
HRESULT zelReadProperties(IStream* stream, zelPropertyList& properties)
{
    if (!stream)
        return E_POINTER;
    properties.clear();
    for (;;) {
        std::uint16_t nameLength = 0;
        HRESULT hr = readLe(stream, nameLength);
        if (FAILED(hr))
            return hr;
        // Stops right behind the marker, leaving any later data in the stream for the next reader.
        if (nameLength == endOfList)
            return S_OK;
        std::string name;
        hr = readText(stream, nameLength, name);
        std::uint16_t type = 0;
        if (SUCCEEDED(hr))
            hr = readLe(stream, type);
        if (FAILED(hr))
            return hr;
        zelVariant value;
        switch (type) {
        case VT_EMPTY: break;
        // Both types share one path because lVal and ulVal occupy the same storage: FF FF FF FF
        // tagged VT_I4 reads back as -1.
        case VT_I4:
        case VT_UI4: {
            std::uint32_t v = 0;
            hr = readLe(stream, v);
            value.vt = type;
            value.ulVal = v;
            break;
        }
        case VT_R8: {
            std::uint64_t bits = 0;
            hr = readLe(stream, bits);
            value.vt = VT_R8;
            std::memcpy(&value.dblVal, &bits, 8);
            break;
        }
        case VT_BOOL: {
            std::uint16_t v = 0;
            hr = readLe(stream, v);
            value.vt = VT_BOOL;
            // Any nonzero value becomes VARIANT_TRUE, so later code meets only the two standard
            // values.
            value.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        case VT_BSTR: {
            std::uint32_t length = 0;
            hr = readLe(stream, length);
            if (SUCCEEDED(hr) && length > maxTextBytes)
                return STG_E_INVALIDHEADER;
            std::string text;
            if (SUCCEEDED(hr))
                hr = readText(stream, length, text);
            if (SUCCEEDED(hr))
                value = zelVariant::fromText(text);
            break;
        }
        // The length of an unknown type's value is not recorded, so the reader cannot skip to the
        // next record and has to give up.
        default: return STG_E_INVALIDHEADER;
        }
        if (FAILED(hr))
            return hr;
        // Repeated names are not merged; each record becomes its own entry, in stream order.
        properties.emplace_back(std::move(name), value);
    }
}

HRESULT zelLoadProperties(IPropertyBag* bag, IErrorLog* log, const zelPropertyList& properties,
                          const zelRestoreProperty& restore)
{
    if (!bag)
        return E_POINTER;
    for (const auto& entry : properties) {
        const std::u16string name = zelUtf8ToUtf16(entry.first);
        // A fresh variant per name matters: Read takes the wanted type from it, so a reused one
        // would force the previous property's type on the next. The values in the list play no
        // part, only the names do.
        zelVariant value;
        if (SUCCEEDED(bag->Read(name.c_str(), &value, log)))
            restore(entry.first, value);
    }
    return S_OK;
}

// The list is taken by value because Write wants a non-const VARIANT, which the caller's own
// entries should not be exposed to. Entries written before a failure remain in the bag.
HRESULT zelSaveProperties(IPropertyBag* bag, zelPropertyList properties)
{
    if (!bag)
        return E_POINTER;
    for (auto& entry : properties) {
        const std::u16string name = zelUtf8ToUtf16(entry.first);
        const HRESULT hr = bag->Write(name.c_str(), &entry.second);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT zelLoadProperties(IStream* stream, const zelRestoreProperty& restore)
{
    zelPropertyList properties;
    // A null stream is caught in this call and comes back as E_POINTER.
    const HRESULT hr = zelReadProperties(stream, properties);
    if (FAILED(hr))
        return hr;
    for (const auto& entry : properties)
        restore(entry.first, entry.second);
    return S_OK;
}
