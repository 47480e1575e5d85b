/*
 * Adds to an RTP session the one thing a live sender needs, a bounded wait for the source. The
 * cast yields null for a reader of another kind, and waitForUnit then returns true at once.
 */
#include "server/liveRtpSession.h"

#include "server/mediaSvc/trackReaderImplLive.h"

liveRtpSession::liveRtpSession(const zelMediaServerServices& services, const std::string& url,
                               zelUInt32 trackNumber, zelRef<zel::mediaSvc::trackReader> reader,
                               zelRTPStreamOwner* owner, bool& ok)
    : zelRTPSession(services, url, trackNumber, reader, owner, ok),
      m_liveReader(dynamic_cast<zel::mediaSvc::trackReaderImplLive*>(reader.get())) {
    allowManyDestinations();
}

liveRtpSession::~liveRtpSession() = default;

bool liveRtpSession::waitForUnit(int waitMs) {
    return !m_liveReader || m_liveReader->waitForEntry(waitMs);
}
