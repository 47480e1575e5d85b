/*
 * Converts SAP packets between their wire bytes and an object, and supplies the text entries an
 * announcer sends. A packet is either built from its parts and serialized, or filled by parse from
 * a datagram. Both ways begin with a reset, so a failed parse leaves an empty version 1 packet. A
 * parsed packet's payload points into its own buffer, while a built packet's payload and
 * authentication data point at the caller's bytes, which must stay alive until it is serialized.
 */
#include "server/sap/sapPacket.h"

#include <cstdio>
#include <cstring>

using zel::common::utils::inetAddress;

namespace zel::sap {

namespace {
const char* const sdpType = "application/sdp";
}

std::string sapKey::toString() const {
    // Eight hex digits, a dash, four digits and the terminator take 14 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%08x-%04x", origin, hash);
    return text;
}

void sapTextEntry::getAnnouncement(const zelUInt8*& data, zelUInt32& length) const {
    // Hands out a view of the stored text without copying, valid only while the entry lives.
    data = reinterpret_cast<const zelUInt8*>(m_sdp.data());
    length = static_cast<zelUInt32>(m_sdp.size());
}

void sapTextEntry::getDeletion(const zelUInt8*& data, zelUInt32& length) const {
    getAnnouncement(data, length);
}

sapPacket::sapPacket() {
    reset();
}

sapPacket::sapPacket(int type, zelUInt16 hash, const inetAddress& origin,
                     std::unique_ptr<sapPayload> payload, zelUInt8 authLength,
                     const zelUInt8* authData) {
    reset();
    setField(typeMask, typeShift, type == deletion ? 1 : 0);
    if (payload) {
        setField(encryptedMask, encryptedShift, payload->isEncrypted() ? 1 : 0);
        setField(compressedMask, compressedShift, payload->isCompressed() ? 1 : 0);
    }
    m_hash = hash;
    m_origin.set(0, origin.getIp());
    m_payload = std::move(payload);
    // Accepts a length with data, or neither; a mismatch leaves both at their reset values, so
    // serialize can rely on the pair.
    if ((authLength == 0) == (authData == nullptr)) {
        m_authLength = authLength;
        m_authData = authData;
    }
}

void sapPacket::reset() {
    // Version 1 in the top three bits gives 0x20; the cleared bits below mean an IPv4 origin, an
    // announcement, and no encryption or compression.
    m_flags = 1 << versionShift;
    m_authLength = 0;
    m_authData = nullptr;
    m_hash = 0;
    m_origin.set(0, 0u);
    m_payload.reset();
    m_buffer.clear();
}

int sapPacket::parse(const zelUInt8* data, std::size_t length) {
    reset();
    if (!data || length == 0)
        return -1;
    std::vector<zelUInt8> buffer(data, data + length);
    const zelUInt8* p = buffer.data();
    std::size_t left = length;
    // Moves past n bytes, or returns false and moves nothing when fewer are left, so p and left
    // stay in step.
    const auto take = [&](std::size_t n) {
        if (left < n)
            return false;
        p += n;
        left -= n;
        return true;
    };
    const zelUInt8 flags = p[0];
    take(1);
    // Stored before any check because getField reads the member; the rejecting paths reset it
    // again.
    m_flags = flags;
    if (getField(versionMask, versionShift) != 1 || left < 1) {
        reset();
        return -1;
    }
    const zelUInt8 authLength = p[0];
    take(1);
    if (left < 2) {
        reset();
        return -1;
    }
    // The hash arrives high byte first: 0x12 then 0x34 gives 0x1234.
    const zelUInt16 hash = static_cast<zelUInt16>(p[0] << 8 | p[1]);
    take(2);
    zelUInt32 origin = 0;
    if (getField(addressTypeMask, addressTypeShift) == 0) {
        if (left < 4) {
            reset();
            return -1;
        }
        origin = static_cast<zelUInt32>(p[0]) << 24 | static_cast<zelUInt32>(p[1]) << 16 |
                 static_cast<zelUInt32>(p[2]) << 8 | p[3];
        // A 16-byte origin is skipped and not kept, so the origin stays 0 and only the hash tells
        // such senders apart in getKey.
        take(4);
    } else if (!take(16)) {
        reset();
        return -1;
    }
    const zelUInt8* authData = nullptr;
    if (authLength != 0) {
        authData = p;
        // The length counts 32-bit words: a value of 2 means 8 bytes of authentication data.
        if (!take(4u * authLength)) {
            reset();
            return -1;
        }
    }
    std::string type;
    // The payload type may be left out. A body starting with v=0 is taken as SDP directly;
    // otherwise the type runs up to a zero byte, and a packet without one is rejected.
    if (left >= 3 && std::memcmp(p, "v=0", 3) == 0) {
        type = sdpType;
    } else {
        const void* zero = std::memchr(p, 0, left);
        if (!zero) {
            reset();
            return -1;
        }
        const std::size_t typeLength = static_cast<std::size_t>(static_cast<const zelUInt8*>(zero) - p);
        type.assign(reinterpret_cast<const char*>(p), typeLength);
        take(typeLength + 1);
    }
    // A packet with nothing after the type is rejected, so a successful parse leaves a payload of
    // at least one byte.
    if (left < 1) {
        reset();
        return -1;
    }
    // The payload and the authentication data point into the buffer, which
    // moves into the packet without its bytes moving.
    const std::size_t payloadOffset = static_cast<std::size_t>(p - buffer.data());
    const std::size_t authOffset = authData ? static_cast<std::size_t>(authData - buffer.data()) : 0;
    m_buffer = std::move(buffer);
    m_authLength = authLength;
    m_authData = authData ? m_buffer.data() + authOffset : nullptr;
    m_hash = hash;
    m_origin.set(0, origin);
    m_payload = std::make_unique<sapPayload>(m_buffer.data() + payloadOffset,
                                             static_cast<zelUInt32>(left),
                                             getField(compressedMask, compressedShift) != 0,
                                             getField(encryptedMask, encryptedShift) != 0, type);
    return 0;
}

std::vector<zelUInt8> sapPacket::serialize() const {
    const std::string type = sdpType;
    const zelUInt32 payloadLength = m_payload ? m_payload->getLength() : 0;
    std::vector<zelUInt8> out;
    // Eight bytes cover flags, authentication length, hash and IPv4 origin. With no authentication
    // data and 100 bytes of SDP the total is 8 + 15 + 1 + 100 = 124.
    out.reserve(8 + 4u * m_authLength + type.size() + 1 + payloadLength);
    // IPv4 origins only are written.
    out.push_back(static_cast<zelUInt8>(m_flags & ~addressTypeMask));
    out.push_back(m_authLength);
    out.push_back(static_cast<zelUInt8>(m_hash >> 8));
    out.push_back(static_cast<zelUInt8>(m_hash));
    const zelUInt32 origin = m_origin.getIp();
    // Writes the origin high byte first, matching the order parse reads.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<zelUInt8>(origin >> shift));
    if (m_authData)
        out.insert(out.end(), m_authData, m_authData + 4u * m_authLength);
    // The type and its zero byte are written even without a payload, with the SDP type standing
    // in.
    const std::string& written = m_payload ? m_payload->getType() : type;
    out.insert(out.end(), written.begin(), written.end());
    out.push_back(0);
    if (m_payload && m_payload->getData())
        out.insert(out.end(), m_payload->getData(), m_payload->getData() + payloadLength);
    return out;
}

} // namespace zel::sap
