/*
 * Ties one UDP socket to a session address fixed at construction, so incoming reports reach the
 * manager already labelled with their session.
 */
#include "server/zelSvrRTPHandler.h"

#include "server/zelRTPMgrService.h"

zelSvrRTPHandler::zelSvrRTPHandler(zelRTPMgrService* manager, zelRTPSessionAddress session,
                                   std::unique_ptr<zel::common::utils::datagramSocket> socket,
                                   const zel::common::utils::inetAddress& destination)
    : zelRTPHandler(std::move(socket), destination, side::server), m_manager(manager),
      m_session(session) {}

void zelSvrRTPHandler::packetReceived(std::vector<zelUInt8> packet, bool isRtp,
                                      const zel::common::utils::inetAddress& sender) {
    // Anyone may send to the port; only the destination's reports keep the session alive.
    if (isRtp || !m_manager || !sender.sameHost(getDestination()))
        return;
    // The packet is moved out, not to be read here afterwards; a null manager has already ended
    // the call above.
    m_manager->routeRtcp(m_session, std::move(packet));
}
