#include "control/zelDownloadWorker.h"

#include "runtime/zelFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

bool absolute(const char* path) { return path && path[0] == '/'; }

// Makes the folder when missing (mode 0700) and checks that it is a folder of this user; a folder
// of ours that others may enter is narrowed to its owner.
bool ensurePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool good = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    if (good && (info.st_mode & 077) != 0)
        good = ::fchmod(fd, info.st_mode & 0700) == 0;
    ::close(fd);
    return good;
}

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
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const std::size_t end = line.find('"', key.size());
        if (end == std::string::npos)
            return {};
        std::string value = line.substr(key.size(), end - key.size());
        if (value.compare(0, 6, "$HOME/") == 0)
            value = home + value.substr(5);
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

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
    m_stop.store(true);
    {
        const std::lock_guard<std::mutex> guard(m_sourceMutex);
        if (m_source)
            m_source->cancel();
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_target >= 0)
        ::close(m_target);
    m_source.reset();
}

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

std::string zelDownloadWorker::downloadFolder()
{
    if (const char* folder = std::getenv("XDG_DOWNLOAD_DIR"); absolute(folder))
        return folder;
    const std::string home = homeFolder();
    if (std::string fromConfig = userDirsDownloadFolder(home); !fromConfig.empty())
        return fromConfig;
    return home.empty() ? std::string() : home + "/Downloads";
}

bool zelDownloadWorker::isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

HRESULT zelDownloadWorker::start(const std::string& url, bool temporary,
                                 const std::string& localName)
{
    if (m_target >= 0 || m_source)
        return E_FAIL; // one start per worker
    m_sourceUrl = url;
    m_temporary = temporary;
    if (temporary) {
        if (!localName.empty())
            return E_INVALIDARG;
        const HRESULT hr = createTemporary();
        if (FAILED(hr))
            return hr;
        return openSource();
    }
    if (!localName.empty()) {
        if (!isPlainFileName(localName))
            return E_INVALIDARG;
        const HRESULT hr = createNamed(localName);
        if (FAILED(hr))
            return hr;
        return openSource();
    }
    // The user's own choice, after the dialog's question about an existing file: the source
    // opens first, so that a failed one leaves the chosen file as it was.
    std::string chosen;
    if (m_askSavePath) {
        char title[1200];
        std::snprintf(title, sizeof title, "Save %s as...", url.c_str());
        chosen = m_askSavePath(title);
    }
    if (chosen.empty())
        return E_ABORT;
    m_targetPath = chosen;
    const HRESULT hr = openSource();
    if (FAILED(hr))
        return hr;
    m_target = ::open(m_targetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_target < 0) {
        m_failureCode = 1;
        const std::lock_guard<std::mutex> guard(m_sourceMutex);
        m_source.reset();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT zelDownloadWorker::createTemporary()
{
    const std::string folder = temporaryFolder();
    if (folder.empty()) {
        m_failureCode = 1;
        return E_FAIL;
    }
    const std::string base = folder.substr(0, folder.size() - std::string("/Kemro/downloads").size());
    if (!ensureFolder(base, 0700) || !ensurePrivateFolder(base + "/Kemro") ||
        !ensurePrivateFolder(folder)) {
        m_failureCode = 1;
        return E_FAIL;
    }
    for (unsigned counter = 0; counter < temporaryAttempts; ++counter) {
        char name[16];
        std::snprintf(name, sizeof name, "%08x.mp4", counter);
        const std::string path = folder + "/" + name;
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_target = fd;
            m_targetPath = path;
            m_createdTarget = true;
            return S_OK;
        }
        if (errno != EEXIST)
            break; // a folder that refuses new files refuses every name
    }
    m_failureCode = 1;
    return E_FAIL;
}

HRESULT zelDownloadWorker::createNamed(const std::string& name)
{
    const std::string folder = downloadFolder();
    if (folder.empty() || !ensureFolder(folder, 0700)) {
        m_failureCode = 1;
        return E_FAIL;
    }
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_failureCode = 1;
        return errno == EEXIST ? fileExists : E_FAIL;
    }
    m_target = fd;
    m_targetPath = path;
    m_createdTarget = true;
    return S_OK;
}

HRESULT zelDownloadWorker::openSource()
{
    std::unique_ptr<zelFile> source(createFileForUrl(m_sourceUrl.c_str()));
    int result = source ? source->open(m_sourceUrl.c_str(), zelFile::openRead | zelFile::openSequential)
                        : 1;
    if (result != 0) {
        m_failureCode = result;
        discardCreatedFile();
        return E_FAIL;
    }
    zelUInt64 size = 0;
    m_sizeKnown = source->getSize(&size) == 0;
    m_sourceSize = m_sizeKnown ? size : 0;
    const std::lock_guard<std::mutex> guard(m_sourceMutex);
    m_source = std::move(source);
    return S_OK;
}

void zelDownloadWorker::discardCreatedFile()
{
    if (m_target >= 0) {
        ::close(m_target);
        m_target = -1;
    }
    if (m_createdTarget) {
        ::unlink(m_targetPath.c_str());
        m_createdTarget = false;
    }
}

void zelDownloadWorker::runThread()
{
    if (m_thread.joinable() || m_target < 0 || !m_source)
        return;
    m_thread = std::thread([this] { copy(); });
}

bool zelDownloadWorker::writeAll(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_target, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void zelDownloadWorker::copy()
{
    bool ended = false; // the source has no more bytes, or the announced size is reached
    std::uint64_t total = 0;
    int lastPercent = 0;
    unsigned char block[blockSize];
    while (!m_stop.load()) {
        zelUInt32 got = 0;
        if (m_source->read(block, blockSize, &got) != 0)
            break;
        if (got == 0) {
            ended = true;
            break;
        }
        if (!writeAll(block, got))
            break;
        total += got;
        if (m_sizeKnown && m_sourceSize > 0 && total <= m_sourceSize) {
            const int percent = static_cast<int>(total * 100 / m_sourceSize);
            if (percent != lastPercent) {
                lastPercent = percent;
                m_post(progress, percent);
            }
        }
        if (m_sizeKnown && total == m_sourceSize) {
            ended = true;
            break;
        }
    }
    ::close(m_target);
    m_target = -1;
    {
        const std::lock_guard<std::mutex> guard(m_sourceMutex);
        m_source.reset();
    }
    // A source that ends before the size it announced is a failed copy; one that names no
    // size (or 0) is complete at its end. A loop left otherwise was stopped, or a read or a write
    // failed.
    const bool whole = ended && (!m_sizeKnown || m_sourceSize == 0 || total >= m_sourceSize);
    if (whole)
        m_post(complete, 0);
    else if (m_stop.load())
        m_post(cancelled, 0);
    else
        m_post(failed, 0);
}

std::string zelDownloadProgressText(int percent, std::int64_t elapsedMs)
{
    char text[96];
    if (percent <= 0) {
        std::snprintf(text, sizeof text, "Downloading... %d%%", percent);
        return text;
    }
    const double estimate = static_cast<double>(elapsedMs) * (100 - percent) / percent;
    const std::int64_t remaining = estimate > 0 ? static_cast<std::int64_t>(estimate) : 0;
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

zelDownloadProgress::zelDownloadProgress(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyMilliseconds))
{
}

void zelDownloadProgress::start() { m_start = m_clock(); }

std::string zelDownloadProgress::text(int percent) const
{
    return zelDownloadProgressText(percent, m_clock() - m_start);
}
