/*
 * Keeps each registry hive as a tree in memory backed by a text file, and shares that file between
 * threads, stores and processes. A call turns its handle into a store, hive and path, then builds
 * an Access, which takes the store's mutex, locks the hive's lock file and rereads the hive if its
 * stamp changed. It walks the path from the root, acts on the node and commits a change by
 * renaming a new file over the old one. Handles hold paths, not nodes, because a reread rebuilds
 * the tree. The handle table has its own mutex, under which no store's mutex is ever taken.
 */
#include "platform/registry/zelRegistryStore.h"

#include "platform/registry/zelRegHandle.h"
#include "platform/registry/zelRegHive.h"
#include "runtime/zelRenameNoReplace.h"
#include "runtime/zelShell.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The order is that of zelRegRootIndex and of the hives array: 0 classes root, 1 current user, 2
// local machine. splitRootPath relies on it as well. The short names also go into the file names,
// so changing one would detach the existing hive file.
const char* const hiveShortNames[zelRegHiveCount] = {"HKCR", "HKCU", "HKLM"};
const char* const hiveLongNames[zelRegHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                    "HKEY_LOCAL_MACHINE"};

// What tells whether a hive file changed since it was read.
struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeSec = 0;
    long long mtimeNsec = 0;
    // Read from the lock file, not from the hive file. It tells two states apart when a rewritten
    // file has the same size, a reused inode number and a time within the clock's granularity.
    unsigned long long changeCount = 0;

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && inode == o.inode && size == o.size &&
               mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec &&
               changeCount == o.changeCount;
    }
};

bool makeFolder(const std::string& folder) {
    if (folder.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash, so no empty path is tried. "/a/b" makes
        // "/a" on the first turn and "/a/b" on the second, when find returns npos and substr takes
        // the whole path.
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info;
    // EEXIST is also what mkdir gives for a plain file of that name, so the last component must be
    // checked to be a folder.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text; the next turn goes on from what was done, and an
        // interrupted write is simply repeated.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Lost lines named one by one; past this many, one more warning counts the rest.
constexpr size_t namedLostLines = 20;

// The name a damaged hive file is saved under: "<file>.corrupt", then ".corrupt.1" and on.
std::string asideName(const std::string& filePath, unsigned number) {
    std::string name = filePath + ".corrupt";
    if (number > 0)
        name += "." + std::to_string(number);
    return name;
}

// Saves text as the first free aside name of filePath, never replacing a file; the name in
// aside, or errno's value in error.
bool saveCopy(const std::string& filePath, const std::string& text, std::string& aside,
              int& error) {
    for (unsigned number = 0;; ++number) {
        aside = asideName(filePath, number);
        // O_EXCL makes the test for a free name and the creation one step, so two processes cannot
        // pick the same name. If ".corrupt" exists, the next turn tries ".corrupt.1".
        int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            error = errno;
            return false;
        }
        bool written = writeAll(fd, text) && ::fsync(fd) == 0;
        // errno is taken here because close and unlink may overwrite it.
        error = written ? 0 : errno;
        written = ::close(fd) == 0 && written;
        if (!written)
            ::unlink(aside.c_str());
        return written;
    }
}

// Renames filePath to its first free aside name, never replacing a file.
bool moveToAside(const std::string& filePath, std::string& aside, int& error) {
    for (unsigned number = 0;; ++number) {
        aside = asideName(filePath, number);
        // The rename itself refuses an existing target, so no separate check could be outrun by
        // another process. Only EEXIST leads to the next number; another error would come back for
        // each name and ends the loop.
        if (zel::renameWithoutReplacing(filePath, aside, error))
            return true;
        if (error != EEXIST)
            return false;
    }
}

} // namespace

struct zelRegHive {
    std::string shortName;
    std::string filePath;
    std::string lockPath;
    // Opened by the first call that needs the hive and kept until the store is destroyed. The lock
    // is on a file of its own because each write replaces the hive file by a rename: a lock on
    // that one would stay with the old inode and no longer keep others out.
    int lockFd = -1;
    zelRegNode root{""};
    // False makes the next Access read the file again whatever the stamp says. It must be cleared
    // whenever root may differ from the file.
    bool loaded = false;
    // The state of the file that root was read from or last written to.
    FileStamp stamp;
    std::string buffer; // the file's text, kept between calls to spare allocations
};

namespace {

// Large hives are rare: their buffer is not kept.
void releaseLargeBuffer(zelRegHive& hive) {
    // Swapping with an empty string gives the memory back, which clear() would not be sure to do.
    // The text is lost with it, so this may run only once the text is no longer needed.
    if (hive.buffer.capacity() > (1u << 20))
        std::string().swap(hive.buffer);
}

} // namespace

struct zelRegistryStore::Impl {
    std::string folder;
    // Guards the trees, stamps, buffers and lock descriptors of all the hives. flock alone would
    // not do: threads of one store share a descriptor and so would share its lock.
    std::mutex mutex; // one call at a time on this copy's hives
    // Atomic because setLockWait changes it without the mutex, and so need not wait behind a call
    // that is itself waiting for a lock.
    std::atomic<long> lockWaitMs{ZEL_REG_LOCK_WAIT_MS};
    zelRegHive hives[zelRegHiveCount];
    zelRegistryStore* owner = nullptr;
    // Separate from mutex because warn runs while a call holds that one.
    std::mutex sinkMutex;
    WarningSink sink;

    void warn(const std::string& line);
    bool lockWithin(zelRegHive& hive, int operation, long waitMs);

    // Holds the store's mutex and a flock on one hive's lock file for one call, with the hive
    // brought up to date with its file.
    class Access {
    public:
        Access(Impl& impl, int hive, bool exclusive);
        ~Access();
        bool ok() const { return m_ok; }
        zelRegNode& root() { return m_hive.root; }
        // Writes the hive to its file; false (and the hive read again on the next call) on
        // failure.
        bool commit();

    private:
        Impl& m_impl;
        zelRegHive& m_hive;
        std::unique_lock<std::mutex> m_guard;
        bool m_locked = false;
        // Starts as what the caller asked for, but refresh may raise it to true when it needs the
        // exclusive lock to repair the file.
        bool m_exclusive;
        bool m_ok = false;
    };

    bool openLockFile(zelRegHive& hive);
    FileStamp currentStamp(zelRegHive& hive);
    void refresh(zelRegHive& hive, bool& exclusive);
    void keepReadable(zelRegHive& hive, const std::vector<zelRegSkippedLine>& lost);
    void moveAside(zelRegHive& hive, const std::string& why);
    void countChange(zelRegHive& hive);
    void removeStaleTemporaries(zelRegHive& hive);
    bool write(zelRegHive& hive);
};

zelRegistryStore::Impl::Access::Access(Impl& impl, int hive, bool exclusive)
    : m_impl(impl), m_hive(impl.hives[hive]), m_guard(impl.mutex), m_exclusive(exclusive) {
    // m_guard was locked in the initializer list, so the hive may be touched from here on.
    if (!m_impl.openLockFile(m_hive)) {
        // Without a folder there is nothing to read: an empty hive, which cannot be written.
        m_hive.root.clear();
        m_hive.loaded = false;
        m_ok = !exclusive;
        return;
    }
    // On a timeout m_ok stays false and the caller must not use root(), which may be out of date.
    if (!m_impl.lockWithin(m_hive, exclusive ? LOCK_EX : LOCK_SH, m_impl.lockWaitMs))
        return;
    m_locked = true;
    m_impl.refresh(m_hive, m_exclusive);
    m_ok = true;
}

zelRegistryStore::Impl::Access::~Access() {
    // The file lock goes first; m_guard is destroyed after this body and releases the mutex last,
    // so no other thread of this store meets the descriptor still locked.
    if (m_locked)
        ::flock(m_hive.lockFd, LOCK_UN);
}

bool zelRegistryStore::Impl::Access::commit() {
    if (!m_ok || !m_exclusive)
        return false;
    if (!m_impl.write(m_hive)) {
        // The tree holds changes that the file may lack. Reading it again drops them, so later
        // calls do not see a change that was reported as failed.
        m_hive.loaded = false;
        return false;
    }
    return true;
}

void zelRegistryStore::Impl::warn(const std::string& line) {
    WarningSink to;
    {
        // The sink is copied and then called without sinkMutex, so it may itself call
        // setWarningSink. Warnings arise inside registry calls that hold the store's mutex,
        // however, so a sink must not make registry calls on the same store.
        const std::lock_guard<std::mutex> guard(sinkMutex);
        to = sink;
    }
    if (to) {
        to(line);
        return;
    }
    // One write, so that lines of other threads and processes do not mix into it.
    const std::string text = "warning: " + line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Takes OPERATION's flock on the hive's lock file, waiting at most waitMs for a
// holder to let go: a writer holds it for one call only, so a longer wait means a stopped or hung
// process, and the call fails with a warning instead of hanging its caller for ever.
bool zelRegistryStore::Impl::lockWithin(zelRegHive& hive, int operation, long waitMs) {
    long stepUs = 100; // short steps first: a holder usually lets go within a call's time
    // Each pause doubles up to 5 ms, and waitedUs adds up the pauses asked for, not the time
    // measured. With waitMs 1 the pauses are 100, 200, 400 and 800 us; the fifth try finds 1500 >=
    // 1000 and gives up. With waitMs 0 there is one try and no pause.
    for (long waitedUs = 0;; waitedUs += stepUs, stepUs = std::min(stepUs * 2, 5000L)) {
        if (::flock(hive.lockFd, operation | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (waitedUs >= waitMs * 1000L)
            break;
        struct timespec pause = {0, stepUs * 1000L};
        ::nanosleep(&pause, nullptr);
    }
    warn("registry file " + hive.filePath + " stays locked by another process: call refused");
    return false;
}

bool zelRegistryStore::Impl::openLockFile(zelRegHive& hive) {
    // A failure leaves lockFd at -1, so the next call tries again to make the folder and the file.
    // An empty folder name is refused by makeFolder, and no hive path is opened then.
    if (hive.lockFd >= 0)
        return true;
    if (!makeFolder(folder))
        return false;
    hive.lockFd = ::open(hive.lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    return hive.lockFd >= 0;
}

FileStamp zelRegistryStore::Impl::currentStamp(zelRegHive& hive) {
    FileStamp stamp;
    unsigned char count[8] = {};
    // The count is stored with its highest byte first, as countChange and write store it: final
    // bytes 1 and 2 read as 1 * 256 + 2 = 258. A new, still empty lock file gives a short read and
    // counts as 0.
    if (::pread(hive.lockFd, count, sizeof count, 0) == static_cast<ssize_t>(sizeof count)) {
        for (unsigned char byte : count)
            stamp.changeCount = stamp.changeCount << 8 | byte;
    }
    struct stat info;
    if (::stat(hive.filePath.c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.mtimeSec = info.st_mtim.tv_sec;
        stamp.mtimeNsec = info.st_mtim.tv_nsec;
    }
    return stamp;
}

void zelRegistryStore::Impl::refresh(zelRegHive& hive, bool& exclusive) {
    // Taken under the lock and before the file is read, so the stamp cannot describe a later state
    // than the tree does.
    FileStamp stamp = currentStamp(hive);
    if (hive.loaded && stamp == hive.stamp)
        return;
    hive.root.clear();
    hive.loaded = true;
    hive.stamp = stamp;
    // A missing file is a valid empty hive; loaded stays true and the file is not looked for again
    // until the stamp changes.
    if (!stamp.exists)
        return;
    std::string& text = hive.buffer;
    text.clear();
    std::string error;
    int fd = ::open(hive.filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        hive.loaded = false; // vanished between stat and open: read again next time
        return;
    }
    struct stat info;
    bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // The size is checked before the buffer is resized, so an oversized file costs no memory. It
    // then takes the same way as one that is not a regular file.
    if (readable && static_cast<unsigned long long>(info.st_size) > ZEL_REG_MAX_FILE_SIZE) {
        readable = false;
        error = "file too large";
    } else if (readable) {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::read(fd, &text[done], text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // Cuts off the zero bytes that resize put in, should the file have ended early or a read
        // have failed.
        text.resize(done);
    }
    ::close(fd);
    std::vector<zelRegSkippedLine> lost;
    const zelRegReadResult result =
        readable ? zelRegReadHive(text.data(), text.size(), hive.shortName, hive.root, lost)
                 : zelRegReadResult::unreadable;
    if (result == zelRegReadResult::whole) {
        releaseLargeBuffer(hive);
        return;
    }
    if (!readable)
        lost.assign(1, {0, error.empty() ? "not a readable file" : error});
    // Saving the file and writing the hive again are changes: they need the exclusive lock, and
    // the file must still be the one just read.
    if (!exclusive) {
        // Turning a shared flock into an exclusive one is not atomic: the shared lock is given up
        // first, and another process may write in between. Hence the stamp is compared again
        // below.
        if (!lockWithin(hive, LOCK_EX, lockWaitMs)) {
            // This call sees what could be read; nothing is saved, and the next call reads again.
            hive.loaded = false;
            releaseLargeBuffer(hive);
            return;
        }
        exclusive = true;
        if (!(currentStamp(hive) == stamp)) {
            hive.loaded = false;
            // Another process changed the file meanwhile, so what was read is out of date.
            // exclusive is true by now, so the second pass does not come back to this branch and
            // the recursion goes one level deep.
            refresh(hive, exclusive);
            return;
        }
    }
    if (result == zelRegReadResult::damaged) {
        keepReadable(hive, lost);
    } else {
        // Drops whatever was parsed before the reader gave up; the hive has to match the warning
        // that it is empty.
        hive.root.clear();
        const zelRegSkippedLine& why = lost.front();
        moveAside(hive,
                  why.line == 0 ? why.why : "line " + std::to_string(why.line) + ": " + why.why);
    }
    releaseLargeBuffer(hive);
}

void zelRegistryStore::Impl::keepReadable(zelRegHive& hive,
                                          const std::vector<zelRegSkippedLine>& lost) {
    const std::string& file = hive.filePath;
    // With 23 lost lines, 20 are named and the warning after the loop counts the other 3.
    for (size_t i = 0; i < lost.size() && i < namedLostLines; ++i)
        warn("registry file " + file + ", line " + std::to_string(lost[i].line) + ": " +
             lost[i].why + "; the line is left out");
    if (lost.size() > namedLostLines)
        warn("registry file " + file + ": " + std::to_string(lost.size() - namedLostLines) +
             " more lines that cannot be read are left out");
    std::string aside;
    int error = 0;
    // The copy first: the file is written again only once what it held is safe.
    if (!saveCopy(file, hive.buffer, aside, error)) {
        // The hive stays loaded with what could be read, and its stamp still matches, so later
        // calls do not repeat these warnings until the file changes.
        warn("registry file " + file + " cannot be saved as " + aside + " (" +
             std::strerror(error) + "): it stays as it is until the next change");
        return;
    }
    // write reuses hive.buffer for the new text, so the copy of the old text has to be made before
    // this call.
    if (!write(hive)) {
        warn("registry file " + file + " was saved as " + aside +
             " but cannot be written again without its lost lines");
        hive.loaded = false;
        return;
    }
    warn("registry file " + file + " kept what could be read; the file as it was is saved as " +
         aside);
}

void zelRegistryStore::Impl::moveAside(zelRegHive& hive, const std::string& why) {
    std::string aside;
    int error = 0;
    const bool moved = moveToAside(hive.filePath, aside, error);
    warn("registry file " + hive.filePath + " cannot be read (" + why + "): " +
         (moved ? "moved to " + aside + ", and the hive starts empty"
                : "it cannot be moved to " + aside + " (" + std::strerror(error) +
                      "), and the hive reads empty"));
    // Others see the change through the count even when their stamp of the file matched.
    countChange(hive);
    // Taken after both the move and the new count, so the next call finds it equal and keeps the
    // empty tree. If the move failed, the unreadable file is part of the stamp and is not tried
    // again until it changes.
    hive.stamp = currentStamp(hive);
}

void zelRegistryStore::Impl::countChange(zelRegHive& hive) {
    FileStamp before = currentStamp(hive);
    unsigned long long count = before.changeCount + 1;
    unsigned char bytes[8];
    // Fills the array from its last byte, the lowest of the count: 258 puts 2 in bytes[7], 1 in
    // bytes[6] and 0 in the others.
    for (int i = 7; i >= 0; --i, count >>= 8)
        bytes[i] = static_cast<unsigned char>(count);
    (void)!::pwrite(hive.lockFd, bytes, sizeof bytes, 0);
}

void zelRegistryStore::Impl::removeStaleTemporaries(zelRegHive& hive) {
    // Only a writer holding the exclusive lock makes temporaries, so any found now were left by
    // a writer that was killed.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // The name without its folder, as readdir gives it, for example "registry-HKCU.txt.tmp."; the
    // process number that follows may be any.
    std::string base = hive.filePath.substr(folder.size() + 1) + ".tmp.";
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, base.c_str(), base.size()) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool zelRegistryStore::Impl::write(zelRegHive& hive) {
    // Needed before the open below, too: a leftover whose process number is now ours would make
    // O_EXCL fail.
    removeStaleTemporaries(hive);
    std::string& text = hive.buffer;
    text.assign(zelRegFileSignature);
    text += '\n';
    zelRegFormatTree(hive.root, hive.shortName, false, text);
    std::string temporary = hive.filePath + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The data must be on disk before the rename, or a crash could leave the hive's name on an
    // incomplete file. Until the rename the old hive stays whole, and a failure up to that point
    // only removes the temporary.
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    releaseLargeBuffer(hive);
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), hive.filePath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename is an entry in the folder, so the folder is synced as well for it to outlast a
    // crash. A failure here is ignored, as the new file is already in place.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    FileStamp before = currentStamp(hive);
    unsigned long long count = before.changeCount + 1;
    unsigned char bytes[8];
    for (int i = 7; i >= 0; --i, count >>= 8)
        bytes[i] = static_cast<unsigned char>(count);
    if (::pwrite(hive.lockFd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return false;
    // Taken after the rename and the new count, so this store's next call recognises its own write
    // and does not read the file again.
    hive.stamp = currentStamp(hive);
    return true;
}

// --- handles -------------------------------------------------------------------------------

namespace {

std::mutex& handlesMutex() {
    // Never deleted, like the list below, so that registry calls made by static destructors at
    // exit still find both.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::vector<zelRegHandle*>& liveHandles() {
    static auto* handles = new std::vector<zelRegHandle*>;
    return *handles;
}

} // namespace

int zelRegRootIndex(HKEY key) {
    if (key == HKEY_CLASSES_ROOT)
        return 0;
    if (key == HKEY_CURRENT_USER)
        return 1;
    if (key == HKEY_LOCAL_MACHINE)
        return 2;
    return -1;
}

// Compares pointers without following key, so a closed or made-up handle is merely not found. The
// caller gets a copy and can go on using it after the lock is released, even if another thread
// closes the handle.
bool zelRegLookupHandle(HKEY key, zelRegHandle& copy) {
    std::lock_guard<std::mutex> guard(handlesMutex());
    for (zelRegHandle* handle : liveHandles()) {
        if (handle == key) {
            if (!handle->store)
                return false;
            copy = *handle;
            return true;
        }
    }
    return false;
}

LONG zelRegCloseHandle(HKEY key) {
    if (zelRegRootIndex(key) >= 0)
        return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(handlesMutex());
    auto& handles = liveHandles();
    for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] == key) {
            delete handles[i];
            // The last entry fills the gap, as the order of the list has no meaning. Handles whose
            // store is gone are still in the list and are closed here with success; closing one
            // twice gives ERROR_INVALID_HANDLE.
            handles[i] = handles.back();
            handles.pop_back();
            return ERROR_SUCCESS;
        }
    }
    return ERROR_INVALID_HANDLE;
}

namespace {

HKEY newHandle(zelRegistryStore* store, int hive, std::vector<std::string> path, REGSAM access) {
    // Owned by the list until zelRegCloseHandle deletes it. The rights are kept as they were asked
    // for and are compared on later calls.
    auto* handle = new zelRegHandle{store, hive, std::move(path), access};
    std::lock_guard<std::mutex> guard(handlesMutex());
    liveHandles().push_back(handle);
    return handle;
}

// The store, hive and path a root or an opened key stands for.
// rootStore null: the process's store.
LONG resolve(zelRegistryStore* rootStore, HKEY key, zelRegHandle& out) {
    int root = zelRegRootIndex(key);
    if (root >= 0) {
        // A root has an empty path and all rights. An opened key instead brings the store that
        // opened it, so callers must go on with out.store and not with the store they were called
        // on.
        out = zelRegHandle{rootStore ? rootStore : &zelRegistryStore::process(), root, {},
                           KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    if (!key || !zelRegLookupHandle(key, out))
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

zelRegNode* walk(zelRegNode& root, const std::vector<std::string>& path, size_t count) {
    zelRegNode* node = &root;
    // Stops with null at the first missing key. Passing one less than the path's length gives the
    // parent of its last key.
    for (size_t i = 0; i < count && node; ++i)
        node = node->findSubkey(path[i]);
    return node;
}

} // namespace

// --- the store ------------------------------------------------------------------------------

zelRegistryStore::zelRegistryStore(std::string folder) : m_impl(std::make_unique<Impl>()) {
    // "/a/b//" becomes "/a/b", while "/" alone is kept. removeStaleTemporaries relies on exactly
    // one slash being added between folder and file name.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    m_impl->folder = folder;
    m_impl->owner = this;
    for (int i = 0; i < zelRegHiveCount; ++i) {
        zelRegHive& hive = m_impl->hives[i];
        hive.shortName = hiveShortNames[i];
        hive.filePath = folder + "/registry-" + hive.shortName + ".txt";
        hive.lockPath = hive.filePath + ".lock";
    }
}

zelRegistryStore::~zelRegistryStore() {
    {
        // Handles that outlive their store answer ERROR_INVALID_HANDLE.
        std::lock_guard<std::mutex> guard(handlesMutex());
        for (zelRegHandle* handle : liveHandles()) {
            if (handle->store == this)
                handle->store = nullptr;
        }
    }
    for (zelRegHive& hive : m_impl->hives) {
        if (hive.lockFd >= 0)
            ::close(hive.lockFd);
    }
}

zelRegistryStore& zelRegistryStore::process() {
    // Made on first use and never deleted, so its handles stay usable while the process exits.
    static zelRegistryStore* store = [] {
        std::string folder;
        if (getAppDataFolder(folder) != 0)
            folder.clear(); // no folder: every hive reads empty and refuses changes
        return new zelRegistryStore(folder);
    }();
    return *store;
}

const std::string& zelRegistryStore::folder() const {
    return m_impl->folder;
}

void zelRegistryStore::setLockWait(long milliseconds) {
    m_impl->lockWaitMs = milliseconds;
}

void zelRegistryStore::setWarningSink(WarningSink sink) {
    const std::lock_guard<std::mutex> guard(m_impl->sinkMutex);
    m_impl->sink = std::move(sink);
}

bool zelRegistryStore::splitRootPath(const std::string& path, HKEY& root, std::string& subKey) {
    // "hkcu\Software\X" gives the current user root and "Software\X"; "HKCU" alone gives an empty
    // subKey. root and subKey are left as they were when no name matches.
    size_t end = path.find('\\');
    std::string first = zelRegFold(path.substr(0, end));
    for (int i = 0; i < zelRegHiveCount; ++i) {
        if (first == zelRegFold(hiveShortNames[i]) || first == zelRegFold(hiveLongNames[i])) {
            root = i == 0 ? HKEY_CLASSES_ROOT : i == 1 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
            subKey = end == std::string::npos ? std::string() : path.substr(end + 1);
            return true;
        }
    }
    return false;
}

LONG zelRegistryStore::openKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access,
                                 PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    zelRegHandle base;
    if (LONG status = resolve(this, key, base))
        return status;
    std::vector<std::string> components;
    if (options != 0 || !zelRegSplitPath(subKey, components) ||
        base.path.size() + components.size() > ZEL_REG_MAX_DEPTH)
        return ERROR_INVALID_PARAMETER;
    Impl::Access access_(*base.store->m_impl, base.hive, false);
    if (!access_.ok())
        return ERROR_FILE_NOT_FOUND;
    // The handle's own key is looked up again by path, as it may have been deleted since, which
    // gives ERROR_KEY_DELETED; a missing key below it gives ERROR_FILE_NOT_FOUND. A key created
    // again under the same path makes an old handle work again.
    zelRegNode* node = walk(access_.root(), base.path, base.path.size());
    if (!node)
        return ERROR_KEY_DELETED;
    std::vector<std::string> path = base.path;
    for (const std::string& name : components) {
        node = node->findSubkey(name);
        if (!node)
            return ERROR_FILE_NOT_FOUND;
        // The stored spelling is kept, not the caller's.
        path.push_back(node->name());
    }
    *result = newHandle(base.store, base.hive, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG zelRegistryStore::createKeyEx(HKEY key, const char* subKey, REGSAM access, PHKEY result,
                                   DWORD* disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    zelRegHandle base;
    if (LONG status = resolve(this, key, base))
        return status;
    std::vector<std::string> components;
    if (!zelRegSplitPath(subKey, components) ||
        base.path.size() + components.size() > ZEL_REG_MAX_DEPTH)
        return ERROR_INVALID_PARAMETER;
    Impl::Access access_(*base.store->m_impl, base.hive, true);
    if (!access_.ok())
        return ERROR_WRITE_FAULT;
    zelRegNode* node = walk(access_.root(), base.path, base.path.size());
    if (!node)
        return ERROR_KEY_DELETED;
    bool missing = false;
    // This first pass only looks, so that a refusal for want of KEY_CREATE_SUB_KEY leaves the tree
    // as it was. For "A\B\C" with only A present it stops at B. The second pass starts again from
    // the base key and adds what is missing.
    for (const std::string& name : components) {
        if (!node->findSubkey(name)) {
            missing = true;
            break;
        }
        node = node->findSubkey(name);
    }
    if (missing && !(base.access & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    node = walk(access_.root(), base.path, base.path.size());
    std::vector<std::string> path = base.path;
    for (const std::string& name : components) {
        node = &node->subkey(name);
        path.push_back(node->name());
    }
    // Without a missing key nothing was altered, and opening an existing path does not write the
    // file.
    if (missing && !access_.commit())
        return ERROR_WRITE_FAULT;
    if (disposition)
        *disposition = missing ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(base.store, base.hive, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG zelRegistryStore::deleteKey(HKEY key, const char* subKey) {
    zelRegHandle base;
    if (LONG status = resolve(this, key, base))
        return status;
    std::vector<std::string> components;
    // An empty path would name the handle's own key, which cannot be deleted this way. The check
    // also keeps components.size() - 1 below from wrapping round.
    if (!zelRegSplitPath(subKey, components) || components.empty())
        return ERROR_INVALID_PARAMETER;
    Impl::Access access_(*base.store->m_impl, base.hive, true);
    if (!access_.ok())
        return ERROR_FILE_NOT_FOUND;
    zelRegNode* node = walk(access_.root(), base.path, base.path.size());
    if (!node)
        return ERROR_KEY_DELETED;
    zelRegNode* parent = walk(*node, components, components.size() - 1);
    zelRegNode* target = parent ? parent->findSubkey(components.back()) : nullptr;
    if (!target)
        return ERROR_FILE_NOT_FOUND;
    if (target->subkeyCount() > 0)
        return ERROR_ACCESS_DENIED;
    parent->removeSubkey(components.back());
    return access_.commit() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

LONG zelRegistryStore::deleteTree(HKEY key, const char* subKey) {
    zelRegHandle base;
    if (LONG status = resolve(this, key, base))
        return status;
    std::vector<std::string> components;
    if (!zelRegSplitPath(subKey, components))
        return ERROR_INVALID_PARAMETER;
    Impl::Access access_(*base.store->m_impl, base.hive, true);
    if (!access_.ok())
        return ERROR_FILE_NOT_FOUND;
    zelRegNode* node = walk(access_.root(), base.path, base.path.size());
    if (!node)
        return ERROR_KEY_DELETED;
    // The key itself stays here and only its contents go, so a root can be emptied too. An already
    // empty key returns without writing the file.
    if (components.empty()) {
        if (!(base.access & KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        if (node->empty())
            return ERROR_SUCCESS;
        node->clear();
    } else {
        zelRegNode* parent = walk(*node, components, components.size() - 1);
        if (!parent || !parent->removeSubkey(components.back()))
            return ERROR_FILE_NOT_FOUND;
    }
    return access_.commit() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

LONG zelRegistryStore::dump(const std::string& path, std::string& out) {
    HKEY root;
    std::string subKey;
    if (!splitRootPath(path, root, subKey))
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> components;
    if (!zelRegSplitPath(subKey.c_str(), components))
        return ERROR_INVALID_PARAMETER;
    int hive = zelRegRootIndex(root);
    Impl::Access access_(*m_impl, hive, false);
    if (!access_.ok())
        return ERROR_FILE_NOT_FOUND;
    // Walks as openKeyEx does, while building the heading path from the short root name and the
    // stored spellings: "hkey_current_user\software" may come out as "HKCU\Software".
    zelRegNode* node = &access_.root();
    std::string keyPath = hiveShortNames[hive];
    for (const std::string& name : components) {
        node = node->findSubkey(name);
        if (!node)
            return ERROR_FILE_NOT_FOUND;
        keyPath += '\\';
        keyPath += node->name();
    }
    zelRegFormatTree(*node, keyPath, !components.empty(), out);
    return ERROR_SUCCESS;
}

// --- calls on an opened key -----------------------------------------------------------------

LONG zelRegWithKey(HKEY key, bool change, REGSAM needed,
                   const std::function<LONG(zelRegNode&, bool& changed)>& action) {
    zelRegHandle handle;
    // No store is given, so a root means the process's store, while an opened key keeps its own.
    if (LONG status = resolve(nullptr, key, handle))
        return status;
    if ((handle.access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    zelRegistryStore::Impl::Access access(zelRegImpl(*handle.store), handle.hive, change);
    if (!access.ok())
        return change ? ERROR_WRITE_FAULT : ERROR_FILE_NOT_FOUND;
    zelRegNode* node = walk(access.root(), handle.path, handle.path.size());
    if (!node)
        return ERROR_KEY_DELETED;
    bool changed = false;
    // Runs with the store's mutex held, so the action must not make another registry call on that
    // store. It has to set changed whenever it alters the node and return ERROR_SUCCESS with it;
    // otherwise the tree in memory would differ from the file with nothing to trigger a reread.
    LONG status = action(*node, changed);
    if (status == ERROR_SUCCESS && changed && !access.commit())
        return ERROR_WRITE_FAULT;
    return status;
}

zelRegistryStore::Impl& zelRegImpl(zelRegistryStore& store) {
    return *store.m_impl;
}
