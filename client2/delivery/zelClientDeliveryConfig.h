#pragma once

#include "client2/engine/zelUserInterface.h"
#include "runtime/zelString.h"
#include "runtime/zelTypes.h"

// The settings every delivery session starts from: the player control fills one from its settings,
// the delivery-layer factory keeps a copy, and each new delivery session copies it again, so a
// later change reaches only sessions made afterwards.
//
// It is itself a user interface whose operations do nothing, so that getUserInterface always has
// something to give when the control set none.
class zelClientDeliveryConfig : public zelUserInterface {
public:
    // The lower bounds: 0.25 s of buffering, a 10 s request time-out, a third limit of 29.
    static constexpr zelFloat32 minimumBufferingTime = 0.25f;
    static constexpr zelUInt32 minimumRequestTimeout = 10;
    static constexpr zelUInt32 minimumThirdLimit = 29;

    // Callers build the default configuration with (5.0, 30, 10000, false).
    zelClientDeliveryConfig(zelFloat32 bufferingTime, zelUInt32 requestTimeout,
                            zelUInt32 thirdLimit, bool dropInput);
    zelClientDeliveryConfig(const zelClientDeliveryConfig& other);
    zelClientDeliveryConfig& operator=(const zelClientDeliveryConfig& other);

    void log(const char* /*format*/, ...) override {}

    zelFloat32 getBufferingTime() const { return m_bufferingTime; }
    void setBufferingTime(zelFloat32 seconds);
    zelUInt32 getRequestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(zelUInt32 seconds) { m_requestTimeout = seconds; }
    // 1: RTP interleaved on the RTSP connection, 2: RTP over UDP.
    zelInt32 getTransportType() const { return m_transportType; }
    void setTransportType(zelInt32 type) { m_transportType = type; }
    zelUInt32 getThirdLimit() const { return m_thirdLimit; }
    bool getDropInput() const { return m_dropInput; }
    void setDropInput(bool drop) { m_dropInput = drop; }

    // -1 for an empty path (the flag stays as it was); else stores it, sets the flag, 0.
    int setTemplatePath(const char* path);
    bool isTemplateSet() const { return m_templateSet; }
    const zelString& getTemplatePath() const { return m_templatePath; }

    bool getSendPlayerInfo() const { return m_sendPlayerInfo; }
    void setSendPlayerInfo(bool send) { m_sendPlayerInfo = send; }
    const zelString& getPlayerId() const { return m_playerId; }
    void setPlayerId(const char* id) { m_playerId = id; }

    // The control's interface, not owned.
    void setOuterUserInterface(zelUserInterface* ui) { m_outer = ui; }
    // The outer interface when set, else this configuration (whose operations do nothing).
    zelUserInterface* getUserInterface() { return m_outer != nullptr ? m_outer : this; }

private:
    zelFloat32 m_bufferingTime;
    zelUInt32 m_requestTimeout;
    zelInt32 m_transportType = 1;
    zelUInt32 m_thirdLimit;
    bool m_templateSet = false;
    zelString m_templatePath;
    bool m_dropInput;
    bool m_sendPlayerInfo = false;
    zelString m_playerId;
    zelUserInterface* m_outer = nullptr;
};
