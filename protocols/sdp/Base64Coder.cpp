/*
 * Converts between bytes and Base64 text, holding both sides in two buffers owned by the object.
 * Each encode or decode first copies its input into the matching buffer, then sizes and clears the
 * other one and fills it group by group, three bytes to four characters. The getters therefore
 * show both the input and the result of the latest call, and their pointers should not be kept
 * across another one. Buffers are zeroed on each use and keep their size for later calls.
 */
#include "protocols/sdp/Base64Coder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers lie above 63, so they can't be confused with a six-bit value.
constexpr zelUInt8 padding = 255;
constexpr zelUInt8 invalid = 254;

// Built once, read only afterwards; a byte with its top bit set reads as the
// same byte without it.
const std::array<zelUInt8, 256>& decodeTable() {
    static const std::array<zelUInt8, 256> table = [] {
        std::array<zelUInt8, 256> t{};
        t.fill(invalid);
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<zelUInt8>(i);
        t['='] = padding;
        // Has to run after the lower half is complete, including '=', since it copies those
        // entries.
        for (int i = 128; i < 256; ++i)
            t[static_cast<size_t>(i)] = t[static_cast<size_t>(i - 128)];
        return t;
    }();
    return table;
}

// The result is a multiple of 4096 strictly greater than n: 4095 gives 4096, and 4096 gives 8192.
// That leaves room for a terminator after n characters.
size_t roundedCapacity(size_t n) {
    return (n / 4096 + 1) * 4096;
}

} // namespace

Base64Coder::Base64Coder() {
    // Builds the shared table now, so that the first decode does not have to.
    decodeTable();
}

Base64Coder::~Base64Coder() = default;

void Base64Coder::encode(const char* text) {
    // A null text does nothing and leaves the earlier result in place, whereas null bytes in the
    // overload below count as empty input and clear it.
    if (text)
        encode(reinterpret_cast<const zelUInt8*>(text), static_cast<zelUInt32>(std::strlen(text)));
}

void Base64Coder::encode(const zelUInt8* bytes, zelUInt32 length) {
    // The decoded buffer is cleared before the copy, so bytes must not point into what getDecoded
    // returns.
    setDecoded(bytes, length);
    // 4 characters per 3 bytes fit in 2 per byte, plus the terminator.
    reserveEncoded(static_cast<zelUInt32>(
        std::min<zelUInt64>(2 * static_cast<zelUInt64>(m_decodedLength) + 4, 0xFFFFFFFFu)));
    const zelUInt32 whole = m_decodedLength / 3 * 3;
    // Taken only after reserveEncoded, because a resize may move the buffer.
    char* out = m_encoded.data();
    for (zelUInt32 i = 0; i < whole; i += 3) {
        encodeGroup(&m_decoded[i], out + m_encodedLength);
        m_encodedLength += 4;
    }
    const zelUInt32 rest = m_decodedLength - whole;
    if (rest > 0) {
        // The missing bytes count as zero, and their characters are then replaced by '='. The
        // single byte 65 gives the values 16, 16, 0, 0, so "QQAA" becomes "QQ==".
        zelUInt8 group[3] = {0, 0, 0};
        std::memcpy(group, &m_decoded[whole], rest);
        char* chars = out + m_encodedLength;
        encodeGroup(group, chars);
        chars[3] = '=';
        if (rest == 1)
            chars[2] = '=';
        m_encodedLength += 4;
    }
}

void Base64Coder::decode(const char* text) {
    if (text)
        decode(text, static_cast<zelUInt32>(std::strlen(text)));
}

void Base64Coder::decode(const char* text, zelUInt32 length) {
    const auto& table = decodeTable();
    // Blanks are dropped while copying, so from here on m_encodedLength counts, not length.
    setEncoded(text, length);
    reserveDecoded(m_encodedLength);
    const zelUInt32 whole = m_encodedLength / 4 * 4;
    for (zelUInt32 i = 0; i < whole; i += 4) {
        zelUInt8 values[4];
        for (int k = 0; k < 4; ++k)
            values[k] = table[static_cast<unsigned char>(m_encoded[i + k])];
        // Each '=' in the last two places takes one byte off: "QQ==" goes from 3 to 1 and yields
        // just the byte 65.
        int bytes = 3;
        if (values[2] == padding) {
            values[2] = 0;
            bytes = 2;
        }
        if (values[3] == padding) {
            values[3] = 0;
            --bytes;
        }
        // A value of "=" in the first two places counts as its low six bits.
        values[0] &= 63;
        values[1] &= 63;
        zelUInt8 out[3];
        decodeGroup(values, out);
        // Copies three bytes every time but advances only by the valid ones; the next group
        // overwrites the surplus, or it stays beyond m_decodedLength.
        std::memcpy(&m_decoded[m_decodedLength], out, 3);
        m_decodedLength += static_cast<zelUInt32>(bytes);
    }
    // Text without its closing '=' still decodes: two characters left over give one byte and three
    // give two, so "QUI" yields 65 and 66. A single one holds only six bits and gives none.
    const zelUInt32 rest = m_encodedLength - whole;
    if (rest > 0) {
        zelUInt8 values[4] = {0, 0, 0, 0};
        for (zelUInt32 k = 0; k < rest; ++k) {
            const zelUInt8 v = table[static_cast<unsigned char>(m_encoded[whole + k])];
            values[k] = v == padding ? 0 : v;
        }
        zelUInt8 out[3];
        decodeGroup(values, out);
        std::memcpy(&m_decoded[m_decodedLength], out, rest - 1);
        m_decodedLength += rest - 1;
    }
}

const zelUInt8* Base64Coder::getDecoded() const {
    return m_decoded.data();
}

const char* Base64Coder::getEncoded() const {
    // Before the first use there is no buffer, so an empty string stands in; otherwise the zero
    // fill ends the text.
    return m_encoded.empty() ? "" : m_encoded.data();
}

void Base64Coder::reserveEncoded(zelUInt32 n) {
    // The sum is made in size_t so that the largest zelUInt32 does not wrap to 0 where size_t is
    // wider.
    if (m_encoded.size() < n + static_cast<size_t>(1))
        m_encoded.resize(roundedCapacity(n));
    // Clears the whole buffer, not just n characters; encode and setEncoded write no terminator
    // and rely on these zeros.
    std::fill(m_encoded.begin(), m_encoded.end(), 0);
    m_encodedLength = 0;
}

void Base64Coder::reserveDecoded(zelUInt32 n) {
    if (m_decoded.size() < n + static_cast<size_t>(3))
        m_decoded.resize(roundedCapacity(n));
    std::fill(m_decoded.begin(), m_decoded.end(), 0);
    m_decodedLength = 0;
}

void Base64Coder::setEncoded(const char* text, zelUInt32 length) {
    // Comes before the null check, so a null text leaves an empty buffer of length 0 and not the
    // previous text.
    reserveEncoded(length);
    if (!text)
        return;
    for (zelUInt32 i = 0; i < length; ++i) {
        if (!isSkipped(text[i]))
            m_encoded[m_encodedLength++] = text[i];
    }
}

void Base64Coder::setDecoded(const zelUInt8* bytes, zelUInt32 length) {
    if (!bytes)
        length = 0;
    reserveDecoded(length);
    // Skips memcpy for empty input, as bytes may be null here and memcpy must not be given a null
    // pointer.
    if (length > 0)
        std::memcpy(m_decoded.data(), bytes, length);
    m_decodedLength = length;
}

void Base64Coder::encodeGroup(const zelUInt8 group[3], char out[4]) const {
    zelUInt8 values[4];
    splitGroup(group, values);
    // splitGroup yields values from 0 to 63, so the index stays within the alphabet.
    for (int k = 0; k < 4; ++k)
        out[k] = alphabet[values[k]];
}

void Base64Coder::decodeGroup(const zelUInt8 values[4], zelUInt8 out[3]) const {
    joinGroup(values, out);
}

// Regroups 24 bits as four times six, highest first: the bytes 1, 2, 3 become 0, 16, 8, 3, which
// encodeGroup writes as "AQID".
void Base64Coder::splitGroup(const zelUInt8 bytes[3], zelUInt8 values[4]) const {
    values[0] = static_cast<zelUInt8>(bytes[0] >> 2);
    values[1] = static_cast<zelUInt8>(((bytes[0] & 3) << 4) | (bytes[1] >> 4));
    values[2] = static_cast<zelUInt8>(((bytes[1] & 15) << 2) | (bytes[2] >> 6));
    values[3] = static_cast<zelUInt8>(bytes[2] & 63);
}

// The reverse of splitGroup: 0, 16, 8, 3 give 1, 2, 3 again. The masks and the cast keep just the
// low six bits of each value, so a marker above 63 can't spill into neighbouring bits.
void Base64Coder::joinGroup(const zelUInt8 values[4], zelUInt8 out[3]) const {
    out[0] = static_cast<zelUInt8>((values[0] << 2) | ((values[1] >> 4) & 3));
    out[1] = static_cast<zelUInt8>(((values[1] & 15) << 4) | ((values[2] >> 2) & 15));
    out[2] = static_cast<zelUInt8>(((values[2] & 3) << 6) | (values[3] & 63));
}

bool Base64Coder::isSkipped(char c) const {
    // Codes 7 to 13 include tab, line feed and carriage return, so text folded over several lines
    // decodes like one line.
    return (c >= 7 && c <= 13) || c == ' ';
}
