#pragma once

#include "common/utils/inetAddress.h"
#include "runtime/zelTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace zel::sap {

// Who announced a session: the originating source (IPv4, host order) and the
// message identifier hash. Ordered by address, then hash.
struct sapKey {
    zelUInt32 origin = 0;
    zelUInt16 hash = 0;

    friend bool operator<(const sapKey& a, const sapKey& b) {
        return a.origin != b.origin ? a.origin < b.origin : a.hash < b.hash;
    }
    friend bool operator==(const sapKey& a, const sapKey& b) {
        return a.origin == b.origin && a.hash == b.hash;
    }
    // "c0a80001-002a".
    std::string toString() const;
};

// The payload of a packet: its type and bytes, which it does not own.
class sapPayload {
public:
    sapPayload(const zelUInt8* data, zelUInt32 length, bool compressed, bool encrypted,
               const std::string& type)
        : m_type(type), m_data(data), m_length(length), m_compressed(compressed),
          m_encrypted(encrypted) {}
    virtual ~sapPayload() = default;

    const std::string& getType() const { return m_type; }
    const zelUInt8* getData() const { return m_data; }
    zelUInt32 getLength() const { return m_length; }
    bool isCompressed() const { return m_compressed; }
    bool isEncrypted() const { return m_encrypted; }

private:
    std::string m_type;
    const zelUInt8* m_data;
    zelUInt32 m_length;
    bool m_compressed;
    bool m_encrypted;
};

// A session as an announcer sends it: the bytes of its announcement and of
// its deletion.
class sapEntry {
public:
    virtual ~sapEntry() = default;
    virtual bool isActive() const { return true; }
    virtual bool isChanged() const { return false; }
    virtual void getAnnouncement(const zelUInt8*& data, zelUInt32& length) const = 0;
    virtual void getDeletion(const zelUInt8*& data, zelUInt32& length) const = 0;
    virtual std::string getPayloadType() const { return "application/sdp"; }
};

// An entry that announces an SDP text and withdraws it with the same text
// (RFC 2974 lets a deletion carry the whole description).
class sapTextEntry : public sapEntry {
public:
    explicit sapTextEntry(std::string sdp) : m_sdp(std::move(sdp)) {}
    void getAnnouncement(const zelUInt8*& data, zelUInt32& length) const override;
    void getDeletion(const zelUInt8*& data, zelUInt32& length) const override;

private:
    std::string m_sdp;
};

// One SAP packet (RFC 2974, version 1): built by an announcer and written
// out, or read from a received datagram. Plain object for one thread.
class sapPacket {
public:
    enum kind : int { announcement = 0, deletion = 1 };

    static constexpr zelUInt8 versionMask = 0xE0, versionShift = 5;
    static constexpr zelUInt8 addressTypeMask = 0x10, addressTypeShift = 4;
    static constexpr zelUInt8 typeMask = 0x04, typeShift = 2;
    static constexpr zelUInt8 encryptedMask = 0x02, encryptedShift = 1;
    static constexpr zelUInt8 compressedMask = 0x01, compressedShift = 0;

    // A reset packet: version 1, nothing else.
    sapPacket();
    // Authentication data is taken only when its length and data agree.
    sapPacket(int type, zelUInt16 hash, const zel::common::utils::inetAddress& origin,
              std::unique_ptr<sapPayload> payload, zelUInt8 authLength = 0,
              const zelUInt8* authData = nullptr);
    sapPacket(const sapPacket&) = delete;
    sapPacket& operator=(const sapPacket&) = delete;

    // Reads a datagram, copying it: 0, or -1 with the packet reset.
    int parse(const zelUInt8* data, std::size_t length);
    // The wire form of a built packet.
    std::vector<zelUInt8> serialize() const;

    zelUInt8 getFlags() const { return m_flags; }
    zelUInt8 getField(zelUInt8 mask, zelUInt8 shift) const {
        return static_cast<zelUInt8>((m_flags & mask) >> shift);
    }
    void setField(zelUInt8 mask, zelUInt8 shift, zelUInt8 value) {
        m_flags = static_cast<zelUInt8>((m_flags & ~mask) | ((value << shift) & mask));
    }
    bool isDeletion() const { return getField(typeMask, typeShift) != 0; }
    zelUInt16 getHash() const { return m_hash; }
    const zel::common::utils::inetAddress& getOrigin() const { return m_origin; }
    zelUInt8 getAuthLength() const { return m_authLength; }
    const sapPayload* getPayload() const { return m_payload.get(); }
    sapKey getKey() const { return {m_origin.getIp(), m_hash}; }

private:
    void reset();

    zelUInt8 m_flags = 0x20;
    zelUInt8 m_authLength = 0;
    const zelUInt8* m_authData = nullptr;
    zelUInt16 m_hash = 0;
    zel::common::utils::inetAddress m_origin;
    std::unique_ptr<sapPayload> m_payload;
    std::vector<zelUInt8> m_buffer; // a received datagram
};

} // namespace zel::sap
