#pragma once

#include "m4ff/zelM4FFAtom.h"

// An atom of a type without a class of its own, holding its payload as raw bytes.
class zelM4FFUnknownAtom : public zelM4FFAtom {
public:
    // Payloads above this size are skipped and not kept (nor are any once the reading's
    // budget for kept payloads is spent).
    static constexpr zelUInt64 largestKeptPayload = 16u << 20;

    using zelM4FFAtom::zelM4FFAtom;

    void write() override;
    zelUInt64 computeSize() override;
    bool readBody(zelM4FFReadContext& context) override;

    zelUInt64 getPayloadLength() const { return m_payloadLength; }
    // Null when the payload was too large to keep.
    const zelUInt8* getPayload() const { return m_payload.empty() ? nullptr : m_payload.data(); }
    bool isPayloadKept() const { return m_payloadKept; }
    void setPayload(const zelUInt8* bytes, zelUInt64 count);

private:
    zelUInt64 m_payloadLength = 0;
    bool m_payloadKept = true;
    std::vector<zelUInt8> m_payload;
};
