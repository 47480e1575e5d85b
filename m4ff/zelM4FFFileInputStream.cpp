#include "m4ff/zelM4FFFileInputStream.h"

#include "runtime/zelFile.h"
#include "runtime/zelInternet.h"
#include "runtime/zelResults.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The file interface moves at most this much per call.
constexpr zelUInt64 largestFileRead = 1u << 30;

std::atomic<zelM4FFFileInputStream::readerWakeHook> wakeHook{nullptr};

// The reader thread asks its file for this much at a time, so that the bytes of a slow server
// show as they come: a server that sends at least this much per stall time-out plays on.
constexpr zelUInt32 fillPieceSize = 1024;
// How often a waiting read looks whether bytes came.
constexpr int waitSliceMs = 100;
// How long after a read gave up a player still holds a presentation's end for the failure told.
constexpr zelInt64 gaveUpHoldMs = 3000;

std::atomic<int> readsWaiting{0};
std::atomic<zelInt64> lastGaveUpAt{INT64_MIN / 2};

// The network's stall time-out: how long a transfer waits without a byte before it fails.
zelInt64 stallTimeoutMs() {
    return std::max<zelInt64>(getInternetTimeouts().stallMs, waitSliceMs);
}

// How long reads wait without a byte before they give up: the stall time-out, and a second for
// the transfer, which times out first, to hand over the bytes it holds (those of a piece cut
// short by the stall).
zelInt64 stallLimitMs() {
    return stallTimeoutMs() + 1000;
}

zelInt64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A read that waits for its server is counted while it waits.
class waitCount {
public:
    waitCount() { readsWaiting.fetch_add(1); }
    ~waitCount() { readsWaiting.fetch_sub(1); }
    waitCount(const waitCount&) = delete;
    waitCount& operator=(const waitCount&) = delete;
};

} // namespace

zelM4FFFileInputStream::zelM4FFFileInputStream(const std::string& name, bool& ok,
                                               zelUInt32 bufferSize)
    : m_name(name),
      m_remote(name.compare(0, 7, "http://") == 0 || name.compare(0, 6, "ftp://") == 0) {
    ok = false;
    if (m_remote) {
        m_current.reset(new (std::nothrow) zelUInt8[remoteBlockSize]);
        m_next.reset(new (std::nothrow) zelUInt8[remoteBlockSize]);
        m_dataReady.reset(createThreadSignal());
        m_fillRequest.reset(createThreadSignal());
        if (!m_current || !m_next || !m_dataReady || !m_fillRequest ||
            m_dataReady->create(true, false) != zel::result::success ||
            m_fillRequest->create(true, true) != zel::result::success)
            return;
    }
    m_file.reset(createFileForUrl(name.c_str()));
    if (!m_file)
        return;
    if (m_file->open(name.c_str(),
                     zelFile::openRead | zelFile::openShareRead | zelFile::openSequential) != 0 ||
        m_file->getSize(&m_length) != 0 || m_file->setBufferSize(bufferSize) != 0) {
        m_file.reset();
        return;
    }
    if (m_remote) {
        m_fillPending = true; // the request is set from the start
        m_thread.reset(createThread(zel::priority::normal));
        if (!m_thread || m_thread->start(readerRoutine, this) != zel::result::success) {
            m_thread.reset();
            m_file.reset();
            return;
        }
    }
    ok = true;
}

zelM4FFFileInputStream::~zelM4FFFileInputStream() {
    if (m_thread) {
        m_stop = true;
        m_file->cancel(); // a fill waiting on the network ends now
        m_fillRequest->set();
        while (!m_thread->isFinished())
            sleepMs(20);
        m_thread.reset();
    }
}

void zelM4FFFileInputStream::cancel() {
    m_cancelled = true;
    // The reader thread's transfer stops waiting on its server too, and the file opens none.
    if (m_file)
        m_file->cancel();
}

void zelM4FFFileInputStream::setReaderWakeHook(readerWakeHook hook) {
    wakeHook = hook;
}

// The reader thread ("FileRdr"): one block per fill request, until told to stop. The request
// is taken (reset) before the stop flag is looked at: a stop signalled after the look would
// otherwise be reset unseen, and the thread would wait for a request that never comes while
// the close waits for the thread.
unsigned zelM4FFFileInputStream::readerRoutine(void* argument) {
    auto* stream = static_cast<zelM4FFFileInputStream*>(argument);
    for (;;) {
        // Idle until asked; the stop flag is looked at each second besides, so that even a
        // lost signal cannot keep the thread (and the close joining it) waiting for ever.
        while (stream->m_fillRequest->wait(1000) != 0 && !stream->m_stop) {
        }
        if (const readerWakeHook hook = wakeHook.load())
            hook();
        stream->m_fillRequest->reset();
        if (stream->m_stop)
            return 0;
        stream->fillNextBlock();
        stream->m_dataReady->set();
    }
}

bool zelM4FFFileInputStream::remoteReadsPending() {
    return readsWaiting.load() > 0 || steadyMs() - lastGaveUpAt.load() < gaveUpHoldMs;
}

void zelM4FFFileInputStream::fillNextBlock() {
    m_inNext = 0;
    m_fillError.clear();
    m_fillStalled = false;
    zelUInt64 at = 0;
    if (m_file->getPosition(&at) != 0)
        return;
    m_receivedUpTo = at;
    m_nextAt = at;
    const zelInt64 startedAt = steadyMs();
    while (m_inNext < remoteBlockSize) {
        const zelUInt32 ask = std::min(remoteBlockSize - m_inNext, fillPieceSize);
        zelUInt32 got = 0;
        if (m_file->read(m_next.get() + m_inNext, ask, &got) != 0 || got > ask) {
            m_fillError = m_file->getErrorText();
            // A transfer that failed after the stall time-out without a byte timed out on a
            // server that stopped sending.
            m_fillStalled =
                steadyMs() - std::max(startedAt, m_lastByteAt.load()) >= stallTimeoutMs();
            return;
        }
        m_inNext += got;
        m_receivedUpTo = at + m_inNext;
        // A piece that comes short ends the transfer's bytes (its end, or a stall or failure
        // after them): those bytes may have come long before they were handed over, and are no
        // sign that the server still sends.
        if (got < ask)
            return;
        m_lastByteAt = steadyMs();
    }
}

bool zelM4FFFileInputStream::position(zelUInt64* at) {
    if (!m_file)
        return false;
    if (m_remote) {
        *at = m_position;
        return true;
    }
    return m_file->getPosition(at) == 0;
}

bool zelM4FFFileInputStream::isEof() {
    zelUInt64 at = 0;
    return position(&at) && at == m_length;
}

std::string zelM4FFFileInputStream::getName() const {
    return m_name;
}

zelUInt64 zelM4FFFileInputStream::tell(zelUInt64* out) {
    zelUInt64 at = 0;
    if (!position(&at))
        return zelM4FFStreamFailure;
    if (out)
        *out = at;
    return at;
}

zelUInt64 zelM4FFFileInputStream::length(zelUInt64* out) {
    if (!m_file)
        return zelM4FFStreamFailure;
    if (out)
        *out = m_length;
    return m_length;
}

// Only the time the reads wait counts towards the stall, from the later of its start and the
// last byte's coming: a server that sent its bytes before the reader came back for them, or
// while a read waited, has not stalled. The count goes on from one read to the next until a
// byte comes, so that a block cut short by a stall does not start the count again.
bool zelM4FFFileInputStream::awaitFill() {
    if (!m_fillPending)
        return true;
    const waitCount counted;
    const zelInt64 limitMs = stallLimitMs();
    for (;;) {
        const zelInt64 from = steadyMs();
        const bool ready = m_dataReady->wait(waitSliceMs) == 0;
        const zelInt64 to = steadyMs();
        const zelInt64 lastByte = m_lastByteAt.load();
        zelInt64 quietFrom = from;
        if (lastByte != m_lastByteSeen) {
            m_lastByteSeen = lastByte;
            m_quietMs = 0;
            quietFrom = std::max(from, lastByte);
        }
        m_quietMs += std::max<zelInt64>(to - quietFrom, 0);
        if (ready) {
            m_dataReady->reset();
            m_fillPending = false;
            return true;
        }
        if (m_cancelled)
            return false;
        if (m_quietMs >= limitMs) {
            m_stalledAt = m_receivedUpTo.load();
            lastGaveUpAt = to;
            // A read after this one is a new try, and waits as long again.
            m_quietMs = 0;
            return false;
        }
    }
}

void zelM4FFFileInputStream::requestFill() {
    m_fillPending = true;
    m_fillRequest->set();
}

bool zelM4FFFileInputStream::restartAt(zelUInt64 target) {
    if (!awaitFill()) {
        m_restartPending = true;
        m_readError = waitFailureText();
        return false;
    }
    m_restartPending = false;
    // A target in the block read ahead needs no new read of the file. Its start is the one
    // its fill read from: after a read that gave up part way, the block at hand no longer
    // tells it.
    const zelUInt64 nextStart = m_nextAt;
    if (target >= nextStart && target - nextStart < m_inNext) {
        std::swap(m_current, m_next);
        m_inCurrent = m_inNext;
        m_consumed = static_cast<zelUInt32>(target - nextStart);
        m_position = target;
        requestFill();
        return true;
    }
    m_inCurrent = m_inNext = m_consumed = 0;
    bool moved = m_file->seek(static_cast<zelInt64>(target), zelFile::seekFromStart) == 0;
    if (moved)
        m_position = target;
    else
        m_file->seek(static_cast<zelInt64>(m_position), zelFile::seekFromStart);
    requestFill();
    return moved;
}

zelUInt64 zelM4FFFileInputStream::seek(zelInt64 offset, bool absolute) {
    zelUInt64 at = 0;
    if (!position(&at))
        return zelM4FFStreamFailure;
    // A target outside the file is refused here rather than found out at the next read.
    zelUInt64 target;
    if (absolute) {
        if (offset < 0)
            return zelM4FFStreamFailure;
        target = static_cast<zelUInt64>(offset);
    } else {
        if (offset < 0 && static_cast<zelUInt64>(-(offset + 1)) + 1 > at)
            return zelM4FFStreamFailure;
        target = at + static_cast<zelUInt64>(offset);
    }
    if (target > m_length || target > static_cast<zelUInt64>(INT64_MAX))
        return zelM4FFStreamFailure;
    if (m_remote) {
        m_readError.clear();
        const zelUInt64 blockStart = m_position - m_consumed;
        if (!m_restartPending && target >= blockStart && target - blockStart <= m_inCurrent) {
            // Within the block at hand: nothing to read again.
            m_consumed = static_cast<zelUInt32>(target - blockStart);
            m_position = target;
            return 0;
        }
        return restartAt(target) ? 0 : zelM4FFStreamFailure;
    }
    if (m_file->seek(static_cast<zelInt64>(target), zelFile::seekFromStart) != 0)
        return zelM4FFStreamFailure;
    return 0;
}

bool zelM4FFFileInputStream::readLocal(zelUInt8* destination, zelUInt64 count) {
    zelUInt64 at = 0;
    if (m_file->getPosition(&at) != 0)
        return false;
    zelUInt64 done = 0;
    while (done < count) {
        const zelUInt64 ask = count - done < largestFileRead ? count - done : largestFileRead;
        zelUInt32 got = 0;
        if (m_file->read(destination + done, static_cast<zelUInt32>(ask), &got) != 0 || got == 0 ||
            got > ask) {
            m_file->seek(static_cast<zelInt64>(at), zelFile::seekFromStart);
            return false;
        }
        done += got;
    }
    return true;
}

std::string zelM4FFFileInputStream::brokeOffText(const std::string& why) const {
    return "broke off while it played (its bytes from " + std::to_string(m_position) + " on, of " +
           std::to_string(m_length) + ", could not be read" + (why.empty() ? "" : ": " + why) +
           ")";
}

std::string zelM4FFFileInputStream::stoppedText() const {
    const zelInt64 limitMs = stallTimeoutMs();
    return "stopped sending at byte " + std::to_string(m_stalledAt) +
           " while it played (nothing more came for " + std::to_string((limitMs + 999) / 1000) +
           " s; its bytes from " + std::to_string(m_position) + " on, of " +
           std::to_string(m_length) + ", could not be read)";
}

std::string zelM4FFFileInputStream::waitFailureText() const {
    if (m_cancelled)
        return "was let go of while it played (its reads were cancelled)";
    return stoppedText();
}

bool zelM4FFFileInputStream::readRemote(zelUInt8* destination, zelUInt64 count) {
    m_readError.clear();
    if (m_restartPending && !restartAt(m_position))
        return false;
    zelUInt64 done = 0;
    for (;;) {
        const zelUInt64 available = m_inCurrent - m_consumed;
        const zelUInt64 take = count - done < available ? count - done : available;
        if (take)
            std::memcpy(destination + done, m_current.get() + m_consumed,
                        static_cast<std::size_t>(take));
        done += take;
        m_consumed += static_cast<zelUInt32>(take);
        if (done == count)
            break;
        if (!awaitFill()) {
            // Nothing is lost: the next read starts again from where this one began.
            m_restartPending = true;
            m_readError = waitFailureText();
            return false;
        }
        std::swap(m_current, m_next);
        m_inCurrent = m_inNext;
        m_consumed = 0;
        std::string cause;
        // Taken before the next fill begins, which forgets it. A fill a cancel cut short is
        // no failure of the server's.
        if (m_inCurrent == 0 && m_cancelled) {
            cause = waitFailureText();
        } else if (m_inCurrent == 0) {
            lastGaveUpAt = steadyMs();
            m_stalledAt = m_receivedUpTo.load();
            cause = m_fillStalled ? stoppedText() : brokeOffText(m_fillError);
        }
        requestFill();
        if (m_inCurrent == 0) {
            // The data ended early or the transfer failed: read ahead again from where the
            // caller stands, so that the stream stays in one piece. The failure is this one,
            // whatever the new read ahead meets.
            restartAt(m_position);
            m_readError = cause;
            return false;
        }
    }
    m_position += count;
    return true;
}

bool zelM4FFFileInputStream::readFully(zelUInt8* destination, zelUInt64 count) {
    zelUInt64 at = 0;
    if (!position(&at) || at > m_length || count > m_length - at)
        return false;
    return m_remote ? readRemote(destination, count) : readLocal(destination, count);
}

zelUInt64 zelM4FFFileInputStream::readCopy(void* destination, zelUInt64 count) {
    return readFully(static_cast<zelUInt8*>(destination), count) ? 0 : zelM4FFStreamFailure;
}

zelUInt64 zelM4FFFileInputStream::readPointer(const zelUInt8** bytes, zelUInt64 count) {
    zelUInt64 at = 0;
    if (!position(&at) || at > m_length || count > m_length - at)
        return zelM4FFStreamFailure;
    if (count > m_scratchSize || !m_scratch) {
        const zelUInt64 size = count ? count : 1;
        if (size > SIZE_MAX)
            return zelM4FFStreamFailure;
        m_scratch.reset(new (std::nothrow) zelUInt8[static_cast<std::size_t>(size)]);
        m_scratchSize = m_scratch ? size : 0;
        if (!m_scratch)
            return zelM4FFStreamFailure;
    }
    if (!readFully(m_scratch.get(), count))
        return zelM4FFStreamFailure;
    *bytes = m_scratch.get();
    return 0;
}

zelUInt64 zelM4FFFileInputStream::appendFrom(zelM4FFInputStream&, zelUInt64, zelUInt64, zelUInt32) {
    return zelM4FFStreamFailure;
}
