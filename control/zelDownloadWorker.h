#pragma once

#include "platform/com/zelComTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class zelFile;

// Copies a presentation named by a URL (a local path, "http", "https" or "ftp") into a local
// file on a thread of its own, in blocks of 4096 bytes, and tells the control's window how far
// it got through posted messages. One worker serves one download; the control owns it.
//
// The local file is one of three:
// - a temporary copy, created new (mode 0600) as "%08x.mp4" in the per-user folder
//   $XDG_CACHE_HOME/Kemro/downloads (made 0700 when missing) and written in place;
// - a permanent copy under a caller's plain file name in the user's download folder (an
//   existing file is never replaced: 0x80070050);
// - a permanent copy at the path the user chose in the save dialog, which asked before replacing
//   an existing file.
// A permanent copy is written to a partial file of its own in the target's folder (a hidden
// name with a random part, created new), flushed to the disk and renamed to its name only when
// it is complete, so that a failed, stopped or killed download never leaves part of a file
// under that name, nor touches a file the name had before. A copy that does not complete (the
// partial file, or the temporary copy) is removed when the copy fails or stops, and when the
// worker goes; a failed start leaves no file it created behind. A copy holds a lock on its
// partial file while it writes; a permanent download removes the partial files in its folder
// that no copy holds and that were not written to for a minute, which copies killed or stopped
// with the machine left.
//
// Every failure leaves a message naming the cause ("Download of URL failed: the disk is full"),
// which the control reports with its Error event.
//
// Threads: start, runThread and the destructor run on the owner's thread. The copying thread
// alone uses the source and the target while it runs; the destructor stops it (cancelling a read
// that waits on the network) and waits for it. The message is written before the end message is
// posted and read after it arrives.
class zelDownloadWorker {
public:
    // The messages posted to the window; the second number is the percentage for progress.
    enum Message : int {
        progress = 0x8001,
        complete = 0x8002,
        cancelled = 0x8003,
        failed = 0x8006,
    };
    using Poster = std::function<void(int message, int percent)>;
    // Asks the user where a permanent copy goes; the dialog's title in, the chosen path out,
    // empty when the user cancelled.
    using SavePathAsker = std::function<std::string(const std::string& title)>;

    // A local file name that already exists (the system's "file exists").
    static constexpr HRESULT fileExists = makeHresult(0x80070050u);
    static constexpr std::uint32_t blockSize = 4096;
    static constexpr unsigned temporaryAttempts = 1000;

    zelDownloadWorker(Poster post, SavePathAsker askSavePath);
    ~zelDownloadWorker();
    zelDownloadWorker(const zelDownloadWorker&) = delete;
    zelDownloadWorker& operator=(const zelDownloadWorker&) = delete;

    // Chooses the local file, creates the file the copy is written to and opens the source;
    // nothing is copied yet. E_INVALIDARG: a temporary copy with a name, or a name that is not a
    // plain file name; fileExists: the named file exists; E_ABORT: the save dialog was
    // cancelled; E_FAIL: no local file could be made (failure code 1) or the source did not open
    // (its code). Each failure sets the message.
    HRESULT start(const std::string& url, bool temporary, const std::string& localName);
    // Starts the copying thread after a successful start.
    void runThread();

    // Where the copy is once complete.
    const std::string& getTargetPath() const { return m_targetPath; }
    // The file the copy is written to until it is complete: the target itself for a temporary
    // copy, else the partial file beside it; empty when there is none.
    const std::string& getPartialPath() const { return m_partialPath; }
    bool isTemporary() const { return m_temporary; }
    const std::string& getSourceUrl() const { return m_sourceUrl; }
    // Why the start or the copy failed, empty otherwise.
    const std::string& getMessage() const { return m_message; }
    int getFailureCode() const { return m_failureCode; }

    // Where temporary copies go: $XDG_CACHE_HOME/Kemro/downloads, else ~/.cache/Kemro/downloads.
    static std::string temporaryFolder();
    // Where a caller's named copies go: $XDG_DOWNLOAD_DIR, else the user-dirs entry, else
    // ~/Downloads.
    static std::string downloadFolder();
    // A name that stands for one file of a folder: not empty, no "/", not "." or "..".
    static bool isPlainFileName(const std::string& name);

private:
    HRESULT createTemporary();
    HRESULT createNamed(const std::string& name);
    HRESULT createChosen(const std::string& path);
    HRESULT createPartial(const std::string& folder, const std::string& name);
    HRESULT openSource();
    void discardPartial();
    void copy();
    bool writeAll(const unsigned char* data, std::size_t size);
    // Flushes the complete copy and gives it its name; false, with the message set, when it
    // cannot.
    bool publish();
    void setMessage(const char* outcome, const std::string& cause);

    Poster m_post;
    SavePathAsker m_askSavePath;
    std::string m_message;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_failureCode = 0;
    std::string m_sourceUrl;
    std::string m_targetPath;
    std::string m_partialPath; // removed unless the copy completes
    bool m_temporary = true;
    bool m_replaceTarget = false; // the user agreed to replace a file at the target
    bool m_complete = false;      // the copy has its name: nothing is removed
    std::mutex m_sourceMutex;     // the source's end against a cancel from the destructor
    std::unique_ptr<zelFile> m_source;
    int m_target = -1;
    std::uint64_t m_sourceSize = 0;
    bool m_sizeKnown = false;
};

// The status text of a download at percent p, elapsedMs after its start:
// "Downloading... p%" at 0, else with the estimated remaining time, "MM:SS" or from an hour on
// "HH:MM:SS".
std::string zelDownloadProgressText(int percent, std::int64_t elapsedMs);

// Times a download for its status texts against a clock in milliseconds (a steady clock unless
// one is given).
class zelDownloadProgress {
public:
    using Clock = std::function<std::int64_t()>;
    explicit zelDownloadProgress(Clock clock = {});
    void start();
    std::string text(int percent) const;

private:
    Clock m_clock;
    std::int64_t m_start = 0;
};
