#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "common/utils/zelService.h"
#include "runtime/zelTimeValue.h"
#include "server/sap/sapPacket.h"

#include <functional>
#include <map>
#include <memory>

namespace zel::sap {

// Announces sessions: each added entry is sent at once and then once per
// period to its destination group on the SAP port (or the destination's own
// port, when asked), and withdrawn with a deletion packet when removed.
//
// One thread runs the posted commands in the order they came and fires the
// timers that are due, earliest first, equal times in the order they were
// set. The maps are touched on that thread only; callers wait for their
// command to run.
class sapAnnouncer : public zelService {
public:
    static constexpr zelUInt16 sapPort = 9875;
    static constexpr int socketFailed = 203;
    static constexpr int sendFailed = 205;

    sapAnnouncer();
    ~sapAnnouncer() override;

    int start(void* argument) override;
    int svc() override;
    int shutdown() override;

    // Which port of the destination the packets go to.
    enum class port {
        sap,   // the SAP port, whatever the destination names
        given, // the destination's own, or the SAP port when it names none
    };

    // 0, 203 when no socket opens on the interface address, 1 when no
    // identifier is free (the entry deleted then). `identifier` is the
    // message identifier hash of the session's packets.
    int addAnnouncement(std::unique_ptr<sapEntry> entry, zelUInt32 periodMs,
                        const zel::common::utils::inetAddress& destination,
                        const zel::common::utils::inetAddress& interfaceAddress,
                        zelUInt16& identifier, port destinationPort = port::sap);
    // Sends the deletion and forgets the session: 0, or 1 for an unknown identifier.
    int removeAnnouncement(zelUInt16 identifier);

private:
    struct announcement {
        zelUInt16 identifier;
        std::unique_ptr<sapEntry> entry;
        zelUInt32 periodMs;
        zel::common::utils::inetAddress destination;
        zel::common::utils::datagramSocket socket;
    };

    // Runs `work` on the announcer's thread and waits for it: its result, or
    // -1 when the announcer is not running.
    int runOnThread(std::function<int()> work);
    int add(std::unique_ptr<sapEntry>& entry, zelUInt32 periodMs,
            const zel::common::utils::inetAddress& destination,
            const zel::common::utils::inetAddress& interfaceAddress, zelUInt16& identifier);
    int remove(zelUInt16 identifier);
    int sendPacket(announcement& session, bool deletion);
    void fireDue();

    std::multimap<zelTimeValue, zelUInt16> m_timers;
    std::map<zelUInt16, std::unique_ptr<announcement>> m_announcements;
    zelUInt16 m_lastIdentifier = 0;
};

} // namespace zel::sap
