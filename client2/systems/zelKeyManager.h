#pragma once

#include "client2/systems/zelKeyEvent.h"
#include "runtime/zelTypes.h"

#include <memory>
#include <mutex>

class zelClientSession;
class zelEsChannel;

// Whoever wants the host's key events. Doing nothing is a valid answer.
class zelKeyObserver {
public:
    virtual ~zelKeyObserver() = default;
    virtual void onKey(const zelKeyEvent& event) { (void)event; }
};

// Keyboard input to the scene. Keys reach the scene's InputSensor the way any stream reaches its
// node: each key becomes a 20-byte interaction record that enters the sync layer of the current
// presentation's interaction stream as one complete unit, and the interaction decoder turns it
// into a field replacement. Until an interaction stream's channel is set up, keys go nowhere.
//
// The interaction channel registers itself when it is set up (on the control worker) and leaves
// again when it is destroyed; onKey runs on the host's window thread. One mutex covers the
// channel pointer for the whole of onKey, so a channel cannot go away while a key enters it.
class zelKeyManager : public zelKeyObserver {
public:
    static constexpr zelUInt32 recordSize = 20;

    explicit zelKeyManager(zelClientSession* session) : m_session(session) {}

    // A later registration replaces the earlier one.
    void setChannel(zelEsChannel* channel);
    // The channel is going: forgotten when it is the registered one.
    void forgetChannel(zelEsChannel* channel);
    zelEsChannel* getChannel() const;
    zelClientSession* getSession() const { return m_session; }

    // Drops the key without a channel or sync layer, or when the record cannot be allocated;
    // otherwise asks the channel to play and hands its sync layer the record as one complete
    // unit with zero times.
    void onKey(const zelKeyEvent& event) override;

    // Bytes 0-15 the four codes in machine order, 16-18 shift, control and alt (1 when the state
    // is "pressed", else 0); byte 19 carries nothing and is 0. Null when memory runs out.
    static std::unique_ptr<zelUInt8[]> buildInteractionRecord(const zelKeyEvent& event);

private:
    zelClientSession* const m_session; // not owned
    mutable std::mutex m_mutex;
    zelEsChannel* m_channel = nullptr; // not owned
};
