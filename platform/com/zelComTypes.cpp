/*
 * Converts GUIDs to and from text and makes random ones through libuuid. That library works on 16
 * bytes in big-endian order, while a GUID holds its first three fields as native integers, so
 * conversions pass through toBytes and fromBytes, which undo each other.
 */
#include "platform/com/zelComTypes.h"

#include <uuid/uuid.h>

namespace {

void toBytes(const GUID& guid, uuid_t out)
{
    // Shifting makes the order independent of the host: 0xA6AA4801 becomes A6 AA 48 01, the order
    // in which the text shows it.
    out[0] = static_cast<unsigned char>(guid.Data1 >> 24);
    out[1] = static_cast<unsigned char>(guid.Data1 >> 16);
    out[2] = static_cast<unsigned char>(guid.Data1 >> 8);
    out[3] = static_cast<unsigned char>(guid.Data1);
    out[4] = static_cast<unsigned char>(guid.Data2 >> 8);
    out[5] = static_cast<unsigned char>(guid.Data2);
    out[6] = static_cast<unsigned char>(guid.Data3 >> 8);
    out[7] = static_cast<unsigned char>(guid.Data3);
    for (int i = 0; i < 8; ++i)
        out[8 + i] = guid.Data4[i];
}

GUID fromBytes(const uuid_t in)
{
    GUID guid;
    guid.Data1 = (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
                 (std::uint32_t{in[2]} << 8) | in[3];
    guid.Data2 = static_cast<std::uint16_t>((in[4] << 8) | in[5]);
    guid.Data3 = static_cast<std::uint16_t>((in[6] << 8) | in[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = in[8 + i];
    return guid;
}

} // namespace

std::string zelGuidToString(const GUID& guid)
{
    uuid_t bytes;
    toBytes(guid, bytes);
    // 36 characters and the terminating null.
    char text[37];
    uuid_unparse_upper(bytes, text);
    return std::string("{") + text + "}";
}

bool zelGuidFromString(const std::string& text, GUID& guid)
{
    std::string bare = text;
    // 38 is the bare 36 plus two braces; text with only one brace has 37 and fails the length
    // check below.
    if (bare.size() == 38 && bare.front() == '{' && bare.back() == '}')
        bare = bare.substr(1, 36);
    if (bare.size() != 36)
        return false;
    uuid_t bytes;
    if (uuid_parse(bare.c_str(), bytes) != 0)
        return false;
    guid = fromBytes(bytes);
    return true;
}

GUID zelNewGuid()
{
    uuid_t bytes;
    uuid_generate_random(bytes);
    return fromBytes(bytes);
}
