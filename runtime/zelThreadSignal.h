#pragma once

// An event threads wait on. create() makes it; the other operations act on
// the event made and answer zel::result codes, wait() a zel::wait code.
class zelThreadSignal {
public:
    virtual ~zelThreadSignal() = default;
    // A manual-reset event stays set until reset; an auto-reset event releases
    // one waiter and resets itself.
    virtual int create(bool manualReset, bool initiallySet) = 0;
    virtual int close() = 0;
    virtual int set() = 0;
    virtual int reset() = 0;
    // 0 signalled, 2 time-out, 3 failure; 20014 when no event was made.
    virtual int wait(int timeoutMs) = 0;
    // Releases the threads waiting now (all of them for a manual-reset event,
    // one for an auto-reset event) and leaves the event reset.
    virtual int pulse() = 0;
};

// A new signal object without event, or null when it cannot be made.
zelThreadSignal* createThreadSignal();
