/*
 * Keeps the delivery settings within their lower bounds and copies them between configurations.
 * The constructor and setBufferingTime raise values that are too small instead of refusing them,
 * while setTemplatePath refuses a missing path.
 */
#include "client2/delivery/zelClientDeliveryConfig.h"

#include <algorithm>

// For example, (0.1, 5, 10, false) is stored as 0.25 s, 10 s and a third limit of 29.
zelClientDeliveryConfig::zelClientDeliveryConfig(zelFloat32 bufferingTime,
                                                 zelUInt32 requestTimeout, zelUInt32 thirdLimit,
                                                 bool dropInput)
    : m_bufferingTime(std::max(bufferingTime, minimumBufferingTime)),
      m_requestTimeout(std::max(requestTimeout, minimumRequestTimeout)),
      m_thirdLimit(std::max(thirdLimit, minimumThirdLimit)), m_dropInput(dropInput) {}

// The base starts fresh and the strings are built from the other's text. Only the outer
// interface's pointer is copied, so it must outlive every copy. A new field has to be added here
// and in operator=.
zelClientDeliveryConfig::zelClientDeliveryConfig(const zelClientDeliveryConfig& other)
    : zelUserInterface(), m_bufferingTime(other.m_bufferingTime),
      m_requestTimeout(other.m_requestTimeout), m_transportType(other.m_transportType),
      m_thirdLimit(other.m_thirdLimit), m_templateSet(other.m_templateSet),
      m_templatePath(other.m_templatePath.getText()), m_dropInput(other.m_dropInput),
      m_sendPlayerInfo(other.m_sendPlayerInfo), m_playerId(other.m_playerId.getText()),
      m_outer(other.m_outer) {}

zelClientDeliveryConfig& zelClientDeliveryConfig::operator=(const zelClientDeliveryConfig& other) {
    // Keeps a string from being assigned from its own text.
    if (this == &other)
        return *this;
    m_bufferingTime = other.m_bufferingTime;
    m_requestTimeout = other.m_requestTimeout;
    m_transportType = other.m_transportType;
    m_thirdLimit = other.m_thirdLimit;
    m_templateSet = other.m_templateSet;
    m_templatePath = other.m_templatePath.getText();
    m_dropInput = other.m_dropInput;
    m_sendPlayerInfo = other.m_sendPlayerInfo;
    m_playerId = other.m_playerId.getText();
    m_outer = other.m_outer;
    return *this;
}

void zelClientDeliveryConfig::setBufferingTime(zelFloat32 seconds) {
    m_bufferingTime = std::max(seconds, minimumBufferingTime);
}

int zelClientDeliveryConfig::setTemplatePath(const char* path) {
    // Checked before anything changes, so an earlier path survives a refused one.
    if (path == nullptr || *path == '\0')
        return -1;
    m_templatePath = path;
    m_templateSet = true;
    return 0;
}
