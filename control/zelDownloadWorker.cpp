/*
 * Copies a source named by URL into a local file on a thread of its own and estimates the time
 * left. start() picks and creates the target file, then opens the source; runThread() starts the
 * copy, which reads blocks, writes them and posts progress and one final outcome through the
 * poster, on the copying thread. A copy that is not temporary grows under a hidden partial name
 * and gets its real name only when complete. The source pointer is guarded by a mutex, because the
 * destructor may cancel the source while the thread is reading, and an atomic flag asks the loop
 * to stop.
 */
#include "control/zelDownloadWorker.h"

#include "runtime/zelFile.h"
#include "runtime/zelRenameNoReplace.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// HOME wins when set and not empty, then the user's passwd entry; an empty result means neither
// gave a folder, and callers test for it.
std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

// A relative path in an environment variable counts as unset; otherwise files would land relative
// to the process's current folder.
bool absolute(const char* path) { return path && path[0] == '/'; }

// Makes the folder when missing (mode 0700) and checks that it is a folder of this user; a folder
// of ours that others may enter is narrowed to its owner.
bool ensurePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // Checks and fchmod go through one descriptor, so the folder examined is the folder changed.
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool good = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    // Mode 0755 & 077 gives 055, so the folder is narrowed to 0700; if that fails, the folder is
    // refused.
    if (good && (info.st_mode & 077) != 0)
        good = ::fchmod(fd, info.st_mode & 0700) == 0;
    ::close(fd);
    return good;
}

// Unlike ensurePrivateFolder, this follows links and looks at neither owner nor permissions. mkdir
// makes one level only, so the parent must exist.
bool ensureFolder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// XDG_DOWNLOAD_DIR from the user-dirs file: a line XDG_DOWNLOAD_DIR="$HOME/..." or "/...".
std::string userDirsDownloadFolder(const std::string& home)
{
    std::string config;
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME"); absolute(configHome))
        config = configHome;
    else if (!home.empty())
        config = home + "/.config";
    else
        return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    while (std::getline(in, line)) {
        // The key must start the line, so a line commented out with # is passed over.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const std::size_t end = line.find('"', key.size());
        if (end == std::string::npos)
            return {};
        std::string value = line.substr(key.size(), end - key.size());
        // substr(5) keeps the slash after $HOME: with home "/home/u", "$HOME/Films" becomes
        // "/home/u/Films".
        if (value.compare(0, 6, "$HOME/") == 0)
            value = home + value.substr(5);
        // A value that is still not absolute gives an empty result, and downloadFolder() falls
        // back to its default.
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

// Characters that make a partial file's name hard to guess, so that nobody prepares a file or
// a link under it; the exclusive create refuses one all the same.
std::string randomPart(std::size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32] = {};
    if (length > sizeof bytes)
        length = sizeof bytes;
    if (::getrandom(bytes, length, 0) != static_cast<ssize_t>(length)) {
        // No random source: a clock and a counter still differ from one attempt to the next.
        static std::uint64_t counter = 0;
        std::uint64_t mix = static_cast<std::uint64_t>(
                                std::chrono::steady_clock::now().time_since_epoch().count()) ^
                            (++counter * 0x9E3779B97F4A7C15ull);
        // Takes the top byte of each step, because the low bits of such a multiply-and-add
        // generator repeat in short cycles.
        for (std::size_t i = 0; i < length; ++i, mix = mix * 6364136223846793005ull + 1)
            bytes[i] = static_cast<unsigned char>(mix >> 56);
    }
    std::string text;
    // The subtracted 1 leaves out the string's terminating zero, so there are 62 characters; a
    // byte of 200 gives index 14, the letter O.
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[bytes[i] % (sizeof alphabet - 1)];
    return text;
}

constexpr std::size_t partialRandomLength = 8;
constexpr char partialSuffix[] = ".part";
// A partial file nobody holds and nobody wrote to for this long belongs to a copy that ended
// without removing it.
constexpr std::time_t abandonedAfterSeconds = 60;

// Whether entry is a partial file's name: "." NAME "." RANDOM ".part".
bool isPartialName(const std::string& entry)
{
    const std::size_t suffix = sizeof partialSuffix - 1;
    // The shortest match has 3 + 8 + 5 = 16 characters: two dots, one character of name, the
    // random part and the suffix, as in ".a.AbCdEfGh.part".
    if (entry.size() < 3 + partialRandomLength + suffix || entry[0] != '.' ||
        entry.compare(entry.size() - suffix, suffix, partialSuffix) != 0)
        return false;
    // The position of the dot before the random part; for those 16 characters it is 16 - 5 - 8 - 1
    // = 2. Counting from the end lets the name itself contain dots.
    const std::size_t dot = entry.size() - suffix - partialRandomLength - 1;
    if (entry[dot] != '.')
        return false;
    for (std::size_t i = dot + 1; i < dot + 1 + partialRandomLength; ++i) {
        if (!std::isalnum(static_cast<unsigned char>(entry[i])))
            return false;
    }
    return true;
}

// Removes the partial files in folder that copies killed or stopped with the machine left: a
// running copy holds a lock on its file, and one that just made its file and has not locked it
// yet is spared by the file's age.
void removeAbandonedPartials(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isPartialName(entry->d_name))
            continue;
        // O_NONBLOCK keeps the open from waiting on a pipe that happens to bear such a name, and
        // O_NOFOLLOW refuses a link.
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        struct stat named {};
        // The name is looked up again after the lock is taken, since it may stand for another file
        // by then; only when inode and device still match is it removed. Closing the descriptor
        // gives the lock back.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            now - info.st_mtime >= abandonedAfterSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == info.st_ino && named.st_dev == info.st_dev)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Why a file could not be made in folder.
std::string createFailure(int error, const std::string& folder)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return "the folder " + folder + " is read-only";
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case ENOENT:
    case ENOTDIR:
        return "the folder " + folder + " does not exist";
    default:
        return "no file can be made in " + folder + ": " + std::strerror(error);
    }
}

// Why writing or flushing the copy failed.
std::string writeFailure(int error)
{
    switch (error) {
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file grew past the largest size allowed here";
    case EROFS:
        return "the disk became read-only";
    default:
        return std::string("writing the copy failed: ") + std::strerror(error);
    }
}

// The folder a path names its file in: "." for a bare name, "/" for a file at the root.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

// Flushing the folder makes the rename itself last through a power failure, as flushing the file
// covers only its contents. It is a best effort: errors are ignored.
void syncFolderOf(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The steady clock does not jump when the system time is set, so elapsed times stay valid.
std::int64_t steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

zelDownloadWorker::zelDownloadWorker(Poster post, SavePathAsker askSavePath)
    : m_post(std::move(post)), m_askSavePath(std::move(askSavePath))
{
}

zelDownloadWorker::~zelDownloadWorker()
{
    // The flag goes first, so that the loop ends once its current read or write returns.
    m_stop.store(true);
    {
        // The copying thread resets m_source under this mutex at its end, so the pointer cannot
        // vanish between the test and cancel(). The lock is released before the join, because the
        // thread needs it to finish.
        const std::lock_guard<std::mutex> guard(m_sourceMutex);
        if (m_source)
            m_source->cancel();
    }
    if (m_thread.joinable())
        m_thread.join();
    // Only after the join, as the thread uses the same descriptor and path. A finished copy is
    // kept, because m_complete is set.
    discardPartial();
    m_source.reset();
}

// The result must end in "/Kemro/downloads": createTemporary() cuts off exactly that length to
// find the cache folder.
std::string zelDownloadWorker::temporaryFolder()
{
    std::string cache;
    if (const char* cacheHome = std::getenv("XDG_CACHE_HOME"); absolute(cacheHome))
        cache = cacheHome;
    else if (const std::string home = homeFolder(); !home.empty())
        cache = home + "/.cache";
    else
        return {};
    return cache + "/Kemro/downloads";
}

// The environment variable comes first, then the user-dirs file, then "Downloads" in the home
// folder; empty when none can be formed.
std::string zelDownloadWorker::downloadFolder()
{
    if (const char* folder = std::getenv("XDG_DOWNLOAD_DIR"); absolute(folder))
        return folder;
    const std::string home = homeFolder();
    if (std::string fromConfig = userDirsDownloadFolder(home); !fromConfig.empty())
        return fromConfig;
    return home.empty() ? std::string() : home + "/Downloads";
}

// A slash could lead out of the chosen folder, and a zero byte would cut the path short when it is
// handed to the system as a C string.
bool zelDownloadWorker::isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Chooses the target in one of three ways: a temporary name, the given name in the download
// folder, or a path asked of the user. On failure the message holds the cause; on success the
// target is open and the source ready for runThread().
HRESULT zelDownloadWorker::start(const std::string& url, bool temporary,
                                 const std::string& localName)
{
    if (m_target >= 0 || m_source)
        return E_FAIL; // one start per worker
    m_sourceUrl = url;
    m_temporary = temporary;
    HRESULT hr = S_OK;
    if (temporary) {
        if (!localName.empty()) {
            setMessage("refused", "a temporary copy takes no file name");
            return E_INVALIDARG;
        }
        hr = createTemporary();
    } else if (!localName.empty()) {
        if (!isPlainFileName(localName)) {
            setMessage("refused", "the name " + localName + " is not a plain file name");
            return E_INVALIDARG;
        }
        hr = createNamed(localName);
    } else {
        // The user's own choice, after the dialog's question about an existing file.
        std::string chosen;
        // Without an asker, chosen stays empty and the call ends like a cancelled dialog.
        if (m_askSavePath) {
            char title[1200];
            // snprintf cuts a long URL, so the title keeps to 1199 characters.
            std::snprintf(title, sizeof title, "Save %s as...", url.c_str());
            chosen = m_askSavePath(title);
        }
        if (chosen.empty()) {
            setMessage("cancelled", "no file was chosen");
            return E_ABORT;
        }
        hr = createChosen(chosen);
    }
    if (FAILED(hr))
        return hr;
    // The source is opened last, so a target that cannot be made fails before the source is
    // touched.
    return openSource();
}

HRESULT zelDownloadWorker::createTemporary()
{
    const std::string folder = temporaryFolder();
    if (folder.empty()) {
        m_failureCode = 1;
        setMessage("failed", "there is no folder for temporary copies");
        return E_FAIL;
    }
    // For "/home/u/.cache/Kemro/downloads" this drops 16 characters and leaves "/home/u/.cache".
    // The three levels are then made from the top down, because each mkdir needs its parent.
    const std::string base = folder.substr(0, folder.size() - std::string("/Kemro/downloads").size());
    if (!ensureFolder(base, 0700) || !ensurePrivateFolder(base + "/Kemro") ||
        !ensurePrivateFolder(folder)) {
        m_failureCode = 1;
        setMessage("failed", "the folder " + folder + " cannot be made or is not private");
        return E_FAIL;
    }
    int error = EEXIST;
    // O_EXCL makes the open fail on a name already taken, so the loop settles on the first free
    // one: "00000000.mp4", then "00000001.mp4", with counter 10 giving "0000000a.mp4".
    for (unsigned counter = 0; counter < temporaryAttempts; ++counter) {
        char name[16];
        std::snprintf(name, sizeof name, "%08x.mp4", counter);
        const std::string path = folder + "/" + name;
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_target = fd;
            m_targetPath = path;
            // A temporary copy is written under its final name, so both paths are the same and
            // publish() has nothing to rename.
            m_partialPath = path;
            return S_OK;
        }
        error = errno;
        if (error != EEXIST)
            break; // a folder that refuses new files refuses every name
    }
    m_failureCode = 1;
    setMessage("failed", error == EEXIST ? "every temporary name in " + folder + " is taken"
                                         : createFailure(error, folder));
    return E_FAIL;
}

HRESULT zelDownloadWorker::createNamed(const std::string& name)
{
    const std::string folder = downloadFolder();
    if (folder.empty() || !ensureFolder(folder, 0700)) {
        m_failureCode = 1;
        setMessage("failed", folder.empty() ? "there is no download folder"
                                            : "the download folder " + folder +
                                                  " cannot be made");
        return E_FAIL;
    }
    const std::string path = folder + "/" + name;
    struct stat info {};
    // lstat also finds a link whose target is missing, which counts as an existing file. A file
    // that appears later is caught by the rename in publish().
    if (::lstat(path.c_str(), &info) == 0) {
        m_failureCode = 1;
        setMessage("refused", "a file named " + name + " exists in " + folder);
        return fileExists;
    }
    m_targetPath = path;
    return createPartial(folder, name);
}

HRESULT zelDownloadWorker::createChosen(const std::string& path)
{
    const std::string folder = folderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!isPlainFileName(name)) {
        m_failureCode = 1;
        setMessage("failed", path + " names no file");
        return E_FAIL;
    }
    m_targetPath = path;
    // Lets publish() rename over an existing file, which createNamed() never allows.
    m_replaceTarget = true;
    return createPartial(folder, name);
}

// The partial file is made in the target's own folder, because rename() cannot move a file to
// another file system.
HRESULT zelDownloadWorker::createPartial(const std::string& folder, const std::string& name)
{
    removeAbandonedPartials(folder);
    // A hidden name that still says what it belongs to, short enough for any file system.
    const std::string base = name.size() > 200 ? name.substr(0, 200) : name;
    int error = EEXIST;
    // Only a name already taken is worth another random part; other errors end the loop at once.
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        // The two dots, 8 random characters and ".part" add 15 bytes to at most 200 of the name,
        // 215 in all.
        const std::string path =
            folder + "/." + base + "." + randomPart(partialRandomLength) + partialSuffix;
        // Mode 0666 is reduced by the process's umask, so the finished file gets the user's usual
        // permissions, unlike the 0600 of a temporary copy.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held until the file is closed: it tells other copies the file is in use.
            ::flock(fd, LOCK_EX | LOCK_NB);
            m_target = fd;
            m_partialPath = path;
            return S_OK;
        }
        error = errno;
    }
    m_failureCode = 1;
    setMessage("failed", createFailure(error, folder));
    return E_FAIL;
}

// Keeps the source in a local pointer until it is open, so m_source is set only for an opened
// source. A failure removes the target file that start() has just made.
HRESULT zelDownloadWorker::openSource()
{
    std::unique_ptr<zelFile> source(createFileForUrl(m_sourceUrl.c_str()));
    int result = source ? source->open(m_sourceUrl.c_str(), zelFile::openRead | zelFile::openSequential)
                        : 1;
    if (result != 0) {
        m_failureCode = result;
        const std::string cause = source ? source->getErrorText() : std::string();
        setMessage("failed", cause.empty() ? "the source cannot be opened" : cause);
        discardPartial();
        return E_FAIL;
    }
    zelUInt64 size = 0;
    // Without a size no progress is posted, and the copy ends when a read brings no bytes.
    m_sizeKnown = source->getSize(&size) == 0;
    m_sourceSize = m_sizeKnown ? size : 0;
    const std::lock_guard<std::mutex> guard(m_sourceMutex);
    m_source = std::move(source);
    return S_OK;
}

// May be called repeatedly: the descriptor becomes -1 and the path empty. m_complete guards
// finished copies, which matters most for a temporary one, whose partial path is its final path.
void zelDownloadWorker::discardPartial()
{
    if (m_target >= 0) {
        ::close(m_target);
        m_target = -1;
    }
    if (!m_partialPath.empty() && !m_complete)
        ::unlink(m_partialPath.c_str());
    m_partialPath.clear();
}

void zelDownloadWorker::setMessage(const char* outcome, const std::string& cause)
{
    m_message = "Download of " + m_sourceUrl + " " + outcome + ": " + cause;
}

// Does nothing when the thread was already started or start() has not succeeded. From here on the
// copying thread uses the target and the source until it is joined.
void zelDownloadWorker::runThread()
{
    if (m_thread.joinable() || m_target < 0 || !m_source)
        return;
    m_thread = std::thread([this] { copy(); });
}

// A write may take fewer bytes than offered, so the loop moves on by what was written; an
// interrupted call is repeated. On false, errno holds the cause and the caller must read it before
// another call changes it.
bool zelDownloadWorker::writeAll(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_target, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO; // a write that makes no progress would never end
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Finishes a complete copy in a fixed order: permissions, flush, close, rename. A false result
// leaves the cause in the message and the partial file for copy() to discard.
bool zelDownloadWorker::publish()
{
    if (!m_temporary) {
        // The replaced file's permissions go on with its name.
        struct stat replaced {};
        if (m_replaceTarget && ::stat(m_targetPath.c_str(), &replaced) == 0 &&
            S_ISREG(replaced.st_mode))
            ::fchmod(m_target, replaced.st_mode & 0777);
        // Flushed before the rename, so that after a crash the final name does not stand for
        // contents that never reached the disk.
        if (::fsync(m_target) != 0) {
            setMessage("failed", writeFailure(errno));
            return false;
        }
    }
    // close() can still report a write error. The descriptor is given up whatever the result,
    // because closing it again could hit a number already reused.
    const int closed = ::close(m_target);
    m_target = -1;
    if (closed != 0) {
        setMessage("failed", writeFailure(errno));
        return false;
    }
    if (m_temporary) {
        m_complete = true;
        return true;
    }
    int error = 0;
    bool renamed;
    // rename() replaces an existing file in one step, so the name refers to either the old or the
    // new contents. The other branch must fail when the name has been taken since createNamed()
    // looked.
    if (m_replaceTarget) {
        renamed = ::rename(m_partialPath.c_str(), m_targetPath.c_str()) == 0;
        error = renamed ? 0 : errno;
    } else {
        renamed = zel::renameWithoutReplacing(m_partialPath, m_targetPath, error);
    }
    if (!renamed) {
        setMessage("failed", error == EEXIST ? "a file named " + m_targetPath +
                                                   " appeared while the copy was made"
                                             : "the copy cannot be named " + m_targetPath +
                                                   ": " + std::strerror(error));
        return false;
    }
    m_complete = true;
    syncFolderOf(m_targetPath);
    return true;
}

void zelDownloadWorker::copy()
{
    bool ended = false; // the source has no more bytes, or the announced size is reached
    bool readFailed = false;
    int writeError = 0;
    std::uint64_t total = 0;
    int lastPercent = 0;
    unsigned char block[blockSize];
    while (!m_stop.load()) {
        zelUInt32 got = 0;
        // Reads without the mutex, or the destructor could not reach cancel() during a long read.
        // The pointer stays valid because only this thread resets it while it runs.
        if (m_source->read(block, blockSize, &got) != 0) {
            readFailed = true;
            break;
        }
        if (got == 0) {
            ended = true;
            break;
        }
        if (!writeAll(block, got)) {
            writeError = errno;
            break;
        }
        total += got;
        // 300 of 1200 bytes give 25. A percentage is posted only when it changes, and none once
        // the source exceeds its announced size.
        if (m_sizeKnown && m_sourceSize > 0 && total <= m_sourceSize) {
            const int percent = static_cast<int>(total * 100 / m_sourceSize);
            if (percent != lastPercent) {
                lastPercent = percent;
                m_post(progress, percent);
            }
        }
        // Stops at the announced size without another read. A source that delivers more passes
        // this test by and is read to its end.
        if (m_sizeKnown && total == m_sourceSize) {
            ended = true;
            break;
        }
    }
    std::string readError;
    {
        // The error text must be fetched before the source is destroyed, and the destructor may be
        // calling cancel() at the same moment.
        const std::lock_guard<std::mutex> guard(m_sourceMutex);
        if (readFailed)
            readError = m_source->getErrorText();
        m_source.reset();
    }
    // A source that ends before the size it announced is a failed copy; one that names no
    // size (or 0) is complete at its end. A loop left otherwise was stopped, or a read or a write
    // failed. Only a complete copy gets its name; anything else is removed.
    const bool whole = ended && (!m_sizeKnown || m_sourceSize == 0 || total >= m_sourceSize);
    const bool published = whole && publish();
    if (!published)
        discardPartial();
    if (published) {
        m_post(complete, 0);
        return;
    }
    // A stop that comes after the last byte does not count: a whole copy has already been
    // published, or has failed with the message of publish().
    if (!whole && m_stop.load()) {
        m_post(cancelled, 0);
        return;
    }
    if (!whole) {
        char counts[96];
        if (m_sizeKnown)
            std::snprintf(counts, sizeof counts, "the source ended after %" PRIu64 " of %" PRIu64
                          " bytes", total, m_sourceSize);
        else
            std::snprintf(counts, sizeof counts, "reading the source failed after %" PRIu64
                          " bytes", total);
        std::string cause = counts;
        // A write error replaces the byte count as the cause; a read error is added to it in
        // brackets.
        if (writeError != 0)
            cause = writeFailure(writeError);
        else if (readFailed && !readError.empty())
            cause += " (" + readError + ")";
        setMessage("failed", cause);
    }
    m_post(failed, 0);
}

// Assumes the rest goes at the average speed so far: 25 percent after 10 seconds gives 10000 * 75
// / 25 = 30000 ms, shown as "Downloading... 25% 00:30 remaining". At 0 percent or less there is no
// estimate, which also avoids dividing by zero.
std::string zelDownloadProgressText(int percent, std::int64_t elapsedMs)
{
    char text[96];
    if (percent <= 0) {
        std::snprintf(text, sizeof text, "Downloading... %d%%", percent);
        return text;
    }
    const double estimate = static_cast<double>(elapsedMs) * (100 - percent) / percent;
    // A percentage above 100 makes the estimate negative; it is shown as no time left.
    const std::int64_t remaining = estimate > 0 ? static_cast<std::int64_t>(estimate) : 0;
    // 3725000 ms split into 1 hour, 2 minutes and 5 seconds, shown as 01:02:05; below one hour the
    // hours are left out.
    const int hours = static_cast<int>(remaining / 3600000);
    const int minutes = static_cast<int>(remaining % 3600000 / 60000);
    const int seconds = static_cast<int>(remaining % 60000 / 1000);
    if (hours > 0)
        std::snprintf(text, sizeof text, "Downloading... %d%% %02d:%02d:%02d remaining", percent,
                      hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "Downloading... %d%% %02d:%02d remaining", percent,
                      minutes, seconds);
    return text;
}

// An empty clock is replaced by the steady one, so m_clock can be called without a test. A clock
// passed in must count milliseconds.
zelDownloadProgress::zelDownloadProgress(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyMilliseconds))
{
}

// Sets the moment text() measures from, so it has to run before the first text().
void zelDownloadProgress::start() { m_start = m_clock(); }

std::string zelDownloadProgress::text(int percent) const
{
    return zelDownloadProgressText(percent, m_clock() - m_start);
}
