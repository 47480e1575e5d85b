// Feeds arbitrary datagrams to the RTP header reader, the RTCP compound reader
// and a library context that takes both in, the way a socket hands them over.

#include "protocols/rtp/zelRTCPPacket.h"
#include "protocols/rtp/zelRTPLibrary.h"
#include "protocols/rtp/zelRTPPacket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

zelRTPHooks fixedHooks() {
    zelRTPHooks hooks;
    hooks.uniform = [] { return 0.5; };
    hooks.random32 = [] { return 12345u; };
    hooks.timeOfDay = [] { return zelTimeValue{100, 0}; };
    return hooks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelRTPHeader header;
    if (zelRTPParseHeader(data, size, header)) {
        if (header.payloadOffset + header.payloadLength + header.paddingLength != size)
            __builtin_trap();
    }
    std::vector<zelRTCPPacketInfo> packets;
    if (zelRTCPParseCompound(data, size, packets) && packets.empty())
        __builtin_trap();

    static zelRTPLibrary library(fixedHooks());
    static int context = [] {
        int id = -1;
        library.create(id);
        library.setStampRate(id, 96, 90000);
        return id;
    }();
    library.receive(context, data, size, size > 0 && (data[0] & 1));
    return 0;
}
