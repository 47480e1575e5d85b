#pragma once

#include "protocols/rtsp/zelRTSPListHeaders.h"

// One transport specification of a Transport header. Numbers are -1 when
// absent, the ssrc all ones.
struct zelTransportSpec {
    std::string protocol = "RTP";
    std::string profile = "AVP";        // "AVP" or "MP4"
    std::string lowerTransport = "UDP"; // "UDP" or "TCP"
    zelUInt8 unicast = 0;
    zelUInt8 multicast = 0;
    zelUInt8 append = 0;
    std::string destination;
    zelInt16 interleavedFirst = -1;
    zelInt16 interleavedSecond = -1;
    zelInt16 ttl = -1;
    zelInt16 layers = -1;
    zelInt32 portFirst = -1;
    zelInt32 portSecond = -1;
    zelInt32 clientPortFirst = -1;
    zelInt32 clientPortSecond = -1;
    zelInt32 serverPortFirst = -1;
    zelInt32 serverPortSecond = -1;
    zelUInt32 ssrc = 0xFFFFFFFFu;
    zelStrList mode; // method names; empty when absent
};

class zelTransportHdr : public zelRTSPHeader {
public:
    zelTransportHdr() : zelRTSPHeader("transport") {}
    std::vector<zelTransportSpec>& getSpecs() { return m_specs; }
    const std::vector<zelTransportSpec>& getSpecs() const { return m_specs; }
    void format(std::string& out) const override;
    bool merge(std::unique_ptr<zelRTSPHeader> other) override;

protected:
    void dumpValue(std::ostream& out) const override;

private:
    std::vector<zelTransportSpec> m_specs;
};
