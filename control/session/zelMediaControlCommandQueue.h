#pragma once

#include "runtime/zelTypes.h"

#include <atomic>
#include <list>
#include <mutex>

class zelMediaPlayerAdapter;

// One playback request of the control's host: play, pause or seek (stop is never queued).
class zelMediaControlCommand {
public:
    enum : int { play = 1, pause = 2, stop = 3, seek = 4 };

    zelMediaControlCommand(int kind, double position) : m_kind(kind), m_position(position) {}
    virtual ~zelMediaControlCommand() = default;

    int kind() const { return m_kind; }
    double position() const { return m_position; }
    // A pause, play or seek that takes hold at this engine time (ms), known ahead; 0: at once.
    void setDueTime(zelInt64 time) { m_due = time; }
    zelInt64 dueTime() const { return m_due; }
    // Runs the request against the adapter and gives its answer; 1 means it did not act. A seek
    // is clamped to [0, duration - 2 s] when the duration can be read, unchanged otherwise.
    int execute(zelMediaPlayerAdapter& adapter) const;

private:
    int m_kind;
    double m_position;
    zelInt64 m_due = 0;
};

// The commands waiting to run one at a time against the current adapter. The head command,
// once started, stays until the adapter's next play-state notification completes it (busy).
// Every operation but lock and unlock expects the caller to hold the lock, which the holding
// thread may take again: an adapter that is already in the state asked for tells its listeners
// at once, and the completion then runs inside the run step on the same thread.
class zelMediaControlCommandQueue {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    std::recursive_mutex& mutex() { return m_mutex; }

    void pushBack(const zelMediaControlCommand& command);
    const zelMediaControlCommand& front() const { return m_commands.front().command; }
    const zelMediaControlCommand& back() const { return m_commands.back().command; }
    // Commands are numbered 1, 2, 3... as they are queued; pushedCount (readable without the
    // lock) is the number of the newest, so that a notification can tell later commands apart.
    unsigned long frontNumber() const { return m_commands.front().number; }
    unsigned long pushedCount() const { return m_pushed.load(); }
    void popFront();
    void popBack();
    bool isEmpty() const { return m_commands.empty(); }
    std::size_t size() const { return m_commands.size(); }
    bool isBusy() const { return m_busy; }
    void setBusy() { m_busy = true; }
    void clearBusy() { m_busy = false; }

    // Appends a seek after dropping the seeks waiting unstarted at the tail, so that only the
    // newest of quick seeks runs.
    void pushSeek(double seconds, zelInt64 dueTime = 0);
    // Drops every command and clears busy (a stop bypasses the queue).
    void clear();

private:
    struct Entry {
        zelMediaControlCommand command;
        unsigned long number;
    };
    std::recursive_mutex m_mutex;
    std::list<Entry> m_commands;
    std::atomic<unsigned long> m_pushed{0};
    bool m_busy = false;
};
