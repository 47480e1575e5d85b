#pragma once

#include "client2/delivery/rtpclient/zelClientRTPClient.h"
#include "client2/delivery/session/zelClientRTSPClient.h"
#include "client2/delivery/session/zelDMIFRequest.h"
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/delivery/zelDMIFInstance.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class zelDeliveryLocalServer;

// The delivery layer behind one client session. Its five primitives never do network work on the
// caller's thread: each wraps its record in a request, lists it and posts it to the session's RTSP
// client thread, which runs it and hands the same record back through the observer. Every
// presentation, a local file too, is played through RTSP: a local path becomes a URL on the
// in-process media server, which the first delivery session of the process starts and the last
// one stops.
class zelClientDeliverySession : public zelDMIFInstance, public zelRTSPClientOwner {
public:
    // A null configuration gives the defaults (5 s of buffering, a 30 s request time-out); the
    // request time-outs run on the clock given, the engine clock without one.
    zelClientDeliverySession(zelDMIFInstanceObserver* observer,
                             const zelClientDeliveryConfig* config,
                             std::shared_ptr<zelRTSPClientClock> clock = nullptr);
    // The same with the requests run on the caller's thread, in runQueued, rather than on a
    // thread of the session's own: for a test or a fuzzer whose server answers at once, so that
    // a primitive is done, its observer told, when runQueued returns.
    enum class onCallersThread { yes };
    zelClientDeliverySession(zelDMIFInstanceObserver* observer,
                             const zelClientDeliveryConfig* config,
                             std::shared_ptr<zelRTSPClientClock> clock, onCallersThread);
    ~zelClientDeliverySession() override;

    int channelAdd(zelDmifChannelAddParams* params) override;
    int channelDelete(zelDmifChannelIdArray* params) override;
    int serviceAttach(zelDmifAttachParams* params, void* reserved, zelInt32 value) override;
    int serviceDetach(zelDmifDetachParams* params) override;
    int userCommand(zelDmifChannelList* params) override;
    // Gives the in-process server back the HTTP and FTP locations the session asked it for.
    void releaseSources() override { releaseLocations(); }

    // Runs what the primitives asked for; only for a session made to run on the caller's thread.
    void runQueued();

    // What every request URI of the session ends with (the query and player information).
    std::string getRequestSuffix() { return m_rtsp->getSuffix(); }
    // The address a local path is asked for by; empty while no media server serves files.
    static std::string localFileUrl(const std::string& path);
    // Every byte outside the URL grammar's path characters written as "%" and two digits.
    static std::string escapePath(const std::string& path);
    // How many delivery sessions the process holds.
    static int getSessionCount();

    // What the RTSP client and its requests use of the session.
    zelClientDeliveryConfig& config() override { return m_config; }
    zelDMIFRequestList& requests() override { return m_requests; }
    zelClientRTPClient& rtpClient() override { return *m_rtp; }
    zelDeliveryLocalServer& localServer() override;
    // Confirms every other request, closes every connection and ends every RTP session.
    void detachAll(zelUInt32 callId) override;

private:
    zelClientDeliverySession(zelDMIFInstanceObserver* observer,
                             const zelClientDeliveryConfig* config,
                             std::shared_ptr<zelRTSPClientClock> clock, bool ownThread);
    int queue(zelUInt32 callId, std::unique_ptr<zelDMIFRequest> request);
    void prepareUrl(zelDmifAttachParams& params);
    // Gives the in-process server back the HTTP and FTP locations this session asked it for:
    // reads of a location no player plays any more stop waiting on its server.
    void releaseLocations();

    zelDMIFInstanceObserver* m_observer;
    zelClientDeliveryConfig m_config;
    zelDMIFRequestList m_requests;
    std::unique_ptr<zelClientRTSPClient> m_rtsp;
    std::unique_ptr<zelClientRTPClient> m_rtp;
    // The HTTP and FTP locations the in-process server was asked for since the last detach.
    std::mutex m_locationsLock;
    std::vector<std::string> m_locations;
};
