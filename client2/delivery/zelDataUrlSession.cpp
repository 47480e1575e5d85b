#include "client2/delivery/zelDataUrlSession.h"

#include <cstring>
#include <new>

namespace {
// The sink owns what it is given and may read a few bytes past the unit.
constexpr zelUInt32 slackBytes = 3;
} // namespace

zelDataUrlSession::zelDataUrlSession(const zelUInt8* bytes, zelUInt32 length) {
    if ((bytes == nullptr) != (length == 0) || length > maxUnitBytes)
        return;
    m_buffer.reset(new (std::nothrow) zelUInt8[length + slackBytes]());
    if (!m_buffer)
        return;
    if (length != 0)
        std::memcpy(m_buffer.get(), bytes, length);
    m_length = length;
}

zelDataUrlSession::~zelDataUrlSession() {
    setSink(nullptr);
}

int zelDataUrlSession::deliver() {
    if (getSink() == nullptr || !m_buffer)
        return 1;
    const zelDeliveryTimeRecord time{};
    const zelUInt32 length = m_length;
    m_length = 0;
    return zelDeliveryStream::deliver(std::move(m_buffer), length, time, 0);
}
