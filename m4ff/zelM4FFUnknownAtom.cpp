/*
 * Carries an atom's body as raw bytes: one within both limits is kept and can be written back, a
 * larger one is only measured and skipped.
 */
#include "m4ff/zelM4FFUnknownAtom.h"

#include <cstdio>

bool zelM4FFUnknownAtom::readBody(zelM4FFReadContext& context) {
    m_payloadLength = remaining();
    // With 10 MiB of budget left, a 12 MiB payload is skipped although it is under the 16 MiB cap,
    // and the budget is not charged for it.
    if (m_payloadLength > largestKeptPayload || m_payloadLength > context.unknownBytesLeft) {
        m_payloadKept = false;
        return skipRemainder(context);
    }
    m_payload.resize(static_cast<std::size_t>(m_payloadLength));
    if (m_payloadLength &&
        context.stream->readCopy(m_payload.data(), m_payloadLength) == zelM4FFStreamFailure)
        return context.fail("cannot read the payload of '" + zelM4FFCodeText(m_type) + "'");
    // readCopy took the bytes straight from the stream, so the context's position and the atom's
    // consumed count are advanced by hand.
    context.unknownBytesLeft -= m_payloadLength;
    context.position += m_payloadLength;
    m_consumed += m_payloadLength;
    return true;
}

void zelM4FFUnknownAtom::setPayload(const zelUInt8* bytes, zelUInt64 count) {
    m_payload.assign(bytes, bytes + count);
    m_payloadLength = count;
    m_payloadKept = true;
}

void zelM4FFUnknownAtom::write() {
    std::fputs("Default unknown atom!\n", stderr);
    writeHeader();
    // Through the bit packing, so that the writer's copy holds the payload too.
    if (m_payloadKept) {
        for (const zelUInt8 byte : m_payload)
            writeBits8(8, byte);
    }
}

zelUInt64 zelM4FFUnknownAtom::computeSize() {
    std::fputs("Default unknown atom!\n", stderr);
    // A payload too large to keep is not written either.
    return storeComputedSize(m_payloadKept ? m_payloadLength : 0, 0);
}
