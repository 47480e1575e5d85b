#pragma once

#include "protocols/sdp/zelSdpSession.h"

#include <string>

// Renderings of the SDP model's records, every line ended by CR LF. What they
// write is what the SDP parser reads back: texts lose CR and LF, empty values
// that the grammar does not take are left out (no empty u=, e= or p= line; an
// empty session name is written as one blank), and numbers are written as
// the unsigned values they were read as.
void writeSdpSession(const zelSdpSession& session, std::string& out);
void writeSdpMedia(const zelSdpMedia& media, std::string& out);
void writeSdpOrigin(const zelSdpOrigin& origin, std::string& out);
void writeSdpRtpMap(const zelSdpRtpMap& map, std::string& out);
void writeSdpFmtp(const zelSdpFmtp& fmtp, std::string& out);
