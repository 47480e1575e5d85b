#pragma once

#include "client2/delivery/zelDeliveryStream.h"
#include "runtime/zelTypes.h"

#include <memory>

// A delivery stream holding exactly one access unit that came inline in a data: URL (a small
// scene or object-descriptor stream). It hands that unit, timed at 0, to its sink when asked, and
// then has nothing more to give.
//
// The unit comes from outside (the SDP or the initial object descriptor carried it), so its size
// is bounded: a larger one is not kept at all.
class zelDataUrlSession : public zelDeliveryStream {
public:
    // A data: URL unit is one small scene or descriptor update; far more than any real one.
    static constexpr zelUInt32 maxUnitBytes = 1u << 20;

    // Copies the bytes. With no bytes and length 0 it holds an empty unit; with only one of the
    // two, or more than maxUnitBytes, it holds none.
    zelDataUrlSession(const zelUInt8* bytes, zelUInt32 length);
    ~zelDataUrlSession() override;

    // Hands the unit to the sink, which takes it over, and returns the sink's result. Without a
    // sink the unit stays here for a later call and 1 is returned; once handed over there is no
    // unit, the sink is not called again, and 1 is returned.
    int deliver();

    bool holdsUnit() const { return m_buffer != nullptr; }
    zelUInt32 getLength() const { return m_length; }

private:
    std::unique_ptr<zelUInt8[]> m_buffer;
    zelUInt32 m_length = 0;
};
