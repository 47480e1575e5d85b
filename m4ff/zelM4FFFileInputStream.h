#pragma once

#include "m4ff/zelM4FFInputStream.h"

#include <atomic>
#include <memory>
#include <string>

class zelFile;
class zelThread;
class zelThreadSignal;

// A local file or an "http://" or "ftp://" location read through the engine's file interface. A
// remote location is read ahead in 8192-byte blocks by a reader thread of the stream's own, which
// fills one block while the reading thread consumes the other. A read waits for a block as long
// as its bytes keep coming; once its reads have waited the network's stall time-out without a
// byte coming, it fails without moving the position, saying at which byte the server stopped
// sending. cancel() makes a waiting read and every later one fail at once; the destructor
// cancels the file's network waits and ends the reader thread.
class zelM4FFFileInputStream : public zelM4FFInputStream {
public:
    // Opens the name; ok tells whether the stream is usable (its destructor is safe either way).
    zelM4FFFileInputStream(const std::string& name, bool& ok, zelUInt32 bufferSize);
    ~zelM4FFFileInputStream() override;

    zelM4FFFileInputStream(const zelM4FFFileInputStream&) = delete;
    zelM4FFFileInputStream& operator=(const zelM4FFFileInputStream&) = delete;

    using zelM4FFInputStream::length;
    using zelM4FFInputStream::tell;

    bool isEof() override;
    std::string getName() const override;
    zelUInt64 tell(zelUInt64* position) override;
    zelUInt64 length(zelUInt64* length) override;
    zelUInt64 seek(zelInt64 offset, bool absolute) override;
    zelUInt64 readCopy(void* destination, zelUInt64 count) override;
    zelUInt64 readPointer(const zelUInt8** bytes, zelUInt64 count) override;
    std::string getReadError() const override { return m_readError; }
    void cancel() override;
    // Always fails: a file stream is only ever a source.
    zelUInt64 appendFrom(zelM4FFInputStream& source, zelUInt64 count, zelUInt64 position,
                         zelUInt32 flags) override;

    static constexpr zelUInt32 remoteBlockSize = 8192;

    // True while a read of a remote location waits for its server, anywhere in the process, and
    // for a few seconds after one gave up: the failure it told is then still on its way to the
    // player. A player holds back ending a presentation whose streams did not all end while this
    // holds, so that a stalled server fails the play rather than cut it short unsaid.
    static bool remoteReadsPending();

    // Called by every reader thread each time it wakes for a fill request, before it takes the
    // request; null (the default) calls nothing. Lets a test hold a reader thread at the point
    // where a close can race with a fill.
    using readerWakeHook = void (*)();
    static void setReaderWakeHook(readerWakeHook hook);

private:
    static unsigned readerRoutine(void* stream);
    void fillNextBlock();
    bool position(zelUInt64* at);
    bool readFully(zelUInt8* destination, zelUInt64 count);
    bool readLocal(zelUInt8* destination, zelUInt64 count);
    bool readRemote(zelUInt8* destination, zelUInt64 count);
    // "broke off while it played (its bytes from P on, of L, could not be read: WHY)".
    std::string brokeOffText(const std::string& why) const;
    // "stopped sending at byte N while it played (nothing more came for S s; its bytes from P
    // on, of L, could not be read)".
    std::string stoppedText() const;
    // Remote: lets the reader thread finish its block, then reads ahead from the target. False
    // when the target cannot be reached or the block did not come in time; the position stays.
    bool restartAt(zelUInt64 target);
    // Remote: waits for the fill asked for last while its bytes keep coming; false once the
    // reads have waited the stall time-out without a byte (m_stalledAt tells where), and at
    // once after a cancel.
    bool awaitFill();
    // Why a wait that gave up failed: the stall, or the cancel.
    std::string waitFailureText() const;
    void requestFill();

    std::string m_name;
    zelUInt64 m_length = 0;
    std::unique_ptr<zelUInt8[]> m_scratch;
    zelUInt64 m_scratchSize = 0;
    std::unique_ptr<zelFile> m_file;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cancelled{false}; // reads fail at once from now on
    bool m_remote = false;
    std::unique_ptr<zelThread> m_thread;
    std::unique_ptr<zelUInt8[]> m_current;
    std::unique_ptr<zelUInt8[]> m_next;
    zelUInt32 m_inCurrent = 0;
    zelUInt32 m_inNext = 0;
    // Where in the file the block read ahead starts (the reader thread's, read once its block
    // is taken): a fill that a read gave up on may end later, after the reads moved on.
    zelUInt64 m_nextAt = 0;
    zelUInt64 m_position = 0;
    zelUInt32 m_consumed = 0;
    // Why the file read of the last fill failed (the reader thread's, read once its block is
    // taken); empty when it did not. m_fillStalled: it failed after waiting the stall time-out
    // without a byte.
    std::string m_fillError;
    bool m_fillStalled = false;
    std::string m_readError; // why the last read failed (getReadError)
    // Where the reader thread's bytes have come up to (the file offset past the last one), and
    // when the last came (steady ms); set by the reader thread, read by the reading thread.
    std::atomic<zelUInt64> m_receivedUpTo{0};
    std::atomic<zelInt64> m_lastByteAt{0};
    // The reading thread's: how long its reads have waited since a byte last came, the last
    // byte's time it counted from, and where the bytes stopped when a wait gave up.
    zelInt64 m_quietMs = 0;
    zelInt64 m_lastByteSeen = -1;
    zelUInt64 m_stalledAt = 0;
    bool m_fillPending = false;    // a fill was asked for and its block not yet taken
    bool m_restartPending = false; // a wait gave up: read ahead again from m_position first
    std::unique_ptr<zelThreadSignal> m_dataReady;   // set by the reader thread after a fill
    std::unique_ptr<zelThreadSignal> m_fillRequest; // set by the reading thread for the next fill
};
