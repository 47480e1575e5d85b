#include "m4ff/zelM4FFFileInputStream.h"

#include "runtime/zelFile.h"
#include "runtime/zelInternet.h"
#include "runtime/zelResults.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The file interface moves at most this much per call.
constexpr zelUInt64 largestFileRead = 1u << 30;

std::atomic<zelM4FFFileInputStream::readerWakeHook> wakeHook{nullptr};

// How long the reading thread waits for a block: the reader thread may have to reconnect and
// then wait twice for a stalled server before its file read gives up.
int fillWaitMs() {
    const zelInternetTimeouts limits = getInternetTimeouts();
    const zelUInt64 total = zelUInt64(limits.connectMs) + 2 * zelUInt64(limits.stallMs) + 1000;
    return static_cast<int>(std::min<zelUInt64>(total, INT32_MAX));
}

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

void zelM4FFFileInputStream::fillNextBlock() {
    m_inNext = 0;
    m_fillError.clear();
    zelUInt64 at = 0;
    if (m_file->getPosition(&at) != 0)
        return;
    while (m_inNext < remoteBlockSize) {
        const zelUInt32 ask = remoteBlockSize - m_inNext;
        zelUInt32 got = 0;
        if (m_file->read(m_next.get() + m_inNext, ask, &got) != 0 || got > ask) {
            m_fillError = m_file->getErrorText();
            return;
        }
        m_inNext += got;
        if (got < ask)
            return;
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

bool zelM4FFFileInputStream::awaitFill() {
    if (!m_fillPending)
        return true;
    if (m_dataReady->wait(fillWaitMs()) != 0)
        return false;
    m_dataReady->reset();
    m_fillPending = false;
    return true;
}

void zelM4FFFileInputStream::requestFill() {
    m_fillPending = true;
    m_fillRequest->set();
}

bool zelM4FFFileInputStream::restartAt(zelUInt64 target) {
    if (!awaitFill()) {
        m_restartPending = true;
        return false;
    }
    m_restartPending = false;
    // A target in the block read ahead needs no new read of the file.
    const zelUInt64 nextStart = m_position - m_consumed + m_inCurrent;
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

bool zelM4FFFileInputStream::readRemote(zelUInt8* destination, zelUInt64 count) {
    m_readError.clear();
    if (m_restartPending && !restartAt(m_position)) {
        m_readError = brokeOffText("its server sent nothing in time");
        return false;
    }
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
            m_readError = brokeOffText("its server sent nothing in time");
            return false;
        }
        std::swap(m_current, m_next);
        m_inCurrent = m_inNext;
        m_consumed = 0;
        // Taken before the next fill begins, which forgets it.
        if (m_inCurrent == 0)
            m_readError = brokeOffText(m_fillError);
        requestFill();
        if (m_inCurrent == 0) {
            // The data ended early or the transfer failed: read ahead again from where the
            // caller stands, so that the stream stays in one piece.
            restartAt(m_position);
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
