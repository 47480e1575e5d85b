/*
 * Gives out handles to media links and decides which files and locations a request may open. A
 * request's path goes through resolve, which finds a configured channel or opens a file link and
 * holds it until releaseLink. Readers come from createTrackReader and go back through
 * releaseTrackReader, each keeping its link alive meanwhile. m_names leads from a name to a handle
 * and m_links from a handle to a plain pointer; the references sit in m_holds, m_readers and
 * m_channels. m_lock guards these tables, while slow work on channels runs outside it.
 */
#include "server/mediaSvc/mediaManager.h"

#include "common/utils/messageBlock.h"
#include "config/params.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelUrlEscape.h"
#include "runtime/zelClock.h"
#include "server/mediaSvc/mediaLink.h"
#include "server/mediaSvc/uplink.h"
#include "server/mediaSvc/uplinkImplLive.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace zel::mediaSvc {

namespace {

const char filePrefix[] = "zivevudi&path=";
const char channelPrefix[] = "didodozedovu";

// The one message of the manager's queue: quit.
class quitMessage : public zel::common::utils::messageBlock {
public:
    quitMessage() : messageBlock(nullptr, 0) {}
};

// Gives -1 for anything but a hexadecimal digit, which decodeEscapes uses as its test.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Every "%" with two hexadecimal digits becomes its byte; a "%" without
// them stays, so that names holding "%" themselves still resolve.
std::string decodeEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow the "%". The text is decoded in one pass, and a decoded
        // byte is not looked at again: "%2541" becomes "%41" and not "A".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string realPathOf(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath follows symbolic links, removes ".." and fails for a path that does not exist, so
    // an empty result also means that there is no such file.
    if (path.empty() || !::realpath(path.c_str(), resolved))
        return std::string();
    return resolved;
}

// Whether the text is an "http://" or "ftp://" location (the scheme in any case).
bool isFetchedUrl(const std::string& url) {
    const std::size_t mark = url.find("://");
    if (mark == std::string::npos)
        return false;
    std::string scheme = url.substr(0, mark);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "ftp";
}

} // namespace

mediaManager::mediaManager(const std::string& baseDirectory, zelUInt8 serviceNumber,
                           zelTimeValue tickPeriod)
    : zelService("MediaMgr", 0, false), m_serviceNumber(serviceNumber),
      m_baseDirectory(baseDirectory), m_tickPeriod(tickPeriod) {}

mediaManager::~mediaManager() {
    // The thread has to end before the tables it belongs with are taken apart.
    shutdown();
    // Links still held go now, readers given out and never given back first.
    zelMutexGuard guard(m_lock);
    // Clearing these three tables can delete links, and each deleted link calls forget, which
    // looks into m_names and m_links. Those two are therefore cleared last.
    m_readers.clear();
    m_holds.clear();
    m_channels.clear();
    m_names.clear();
    m_links.clear();
}

int mediaManager::open() {
    zelMutexGuard guard(m_serviceLock);
    if (isStarted())
        return -1;
    return startService(0);
}

int mediaManager::stop(int /*flags*/) {
    stopService();
    return 0;
}

int mediaManager::shutdown() {
    // The message passes to the queue, and svc deletes it after taking it out.
    return postQuitAndWait(new quitMessage());
}

int mediaManager::svc() {
    if (!markRunning())
        return -1;
    // Without a tick period the loop sleeps until a message comes.
    const bool ticks = m_tickPeriod.seconds > 0 || m_tickPeriod.microseconds > 0;
    for (;;) {
        zelTimeValue deadline;
        // getMessage takes a point in time and not a duration, so the deadline is worked out
        // afresh for each wait.
        clockNowTimeval(deadline.seconds, deadline.microseconds);
        deadline.seconds += m_tickPeriod.seconds;
        deadline.microseconds += m_tickPeriod.microseconds;
        deadline.normalize();
        zel::common::utils::messageBlock* block = nullptr;
        if (getMessage(block, ticks ? &deadline : nullptr) != 0)
            continue; // the tick: nothing to do
        // The type must be read before the block is deleted. Messages of other types are freed and
        // otherwise ignored.
        const bool quit = dynamic_cast<quitMessage*>(block) != nullptr;
        delete block;
        if (quit)
            return 0;
    }
}

void mediaManager::setRootFolder(const std::string& folder) {
    // Resolved before the lock is taken, as this touches the file system. A folder that does not
    // exist leaves the root empty, and admit then accepts only the files allowed one by one.
    const std::string real = realPathOf(folder);
    zelMutexGuard guard(m_lock);
    m_rootFolder = real;
}

void mediaManager::allowFile(const std::string& path) {
    const std::string real = realPathOf(path);
    // The file must exist at the time of this call, because the set holds resolved paths and admit
    // compares against those.
    if (real.empty())
        return;
    zelMutexGuard guard(m_lock);
    m_allowedFiles.insert(real);
}

void mediaManager::allowLocation(const std::string& url) {
    if (!isFetchedUrl(url))
        return;
    zelMutexGuard guard(m_lock);
    m_allowedLocations.insert(url);
}

std::string mediaManager::admitLocation(const std::string& path) const {
    std::string name = path;
    // The prefix is required here, whereas resolvePath also takes names without it. sizeof counts
    // the closing zero byte, hence the - 1.
    if (name.compare(0, sizeof filePrefix - 1, filePrefix) != 0)
        return std::string();
    name = decodeEscapes(name.substr(sizeof filePrefix - 1));
    // The decoded text must equal an allowed location exactly, letter case included. Reading the
    // set requires m_lock, which resolve holds.
    return m_allowedLocations.count(name) ? name : std::string();
}

std::string mediaManager::resolvePath(const std::string& path) const {
    std::string name = path;
    if (name.compare(0, sizeof filePrefix - 1, filePrefix) == 0)
        name.erase(0, sizeof filePrefix - 1);
    // Uses only the base directory and none of the locked tables, so the resolver that addChannel
    // installs can call it without m_lock.
    return decodeEscapes(m_baseDirectory + name);
}

std::string mediaManager::admit(const std::string& name) {
    // A URL is never a file of ours, whatever the file layer could fetch; a name with a zero
    // byte (an escaped one) would name another file than it says.
    if (name.find("://") != std::string::npos || name.find('\0') != std::string::npos)
        return std::string();
    // The checks below work on the resolved path, so a name that leaves the root through ".." or a
    // symbolic link is judged by where it ends up.
    const std::string real = realPathOf(name);
    if (real.empty())
        return std::string();
    struct stat info;
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    if (m_allowedFiles.count(real))
        return real;
    if (m_rootFolder.empty())
        return std::string();
    // The closing slash keeps neighbours out: with the root "/srv/media", the file
    // "/srv/media2/a.mp4" does not match "/srv/media/". The root "/" already ends in one, and a
    // second slash would match nothing.
    const std::string inside = m_rootFolder == "/" ? m_rootFolder : m_rootFolder + "/";
    if (real.size() > inside.size() && real.compare(0, inside.size(), inside) == 0)
        return real;
    return std::string();
}

bool mediaManager::findChannel(const std::string& path, zelUInt32& handle) {
    const std::string plain = urlUnescape(path);
    std::string parts[2];
    int found = 0;
    std::size_t at = 0;
    // Collects the first two parts that are not empty and ignores the rest, so
    // "/didodozedovu/news/track" and "didodozedovu//news" both name the channel "news".
    while (at <= plain.size() && found < 2) {
        const std::size_t slash = plain.find('/', at);
        const std::string part =
            plain.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!part.empty())
            parts[found++] = part;
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    if (found < 2 || parts[0] != channelPrefix)
        return false;
    const auto name = m_names.find(std::string(channelPrefix) + "/" + parts[1]);
    if (name == m_names.end() || !m_links.count(name->second))
        return false;
    handle = name->second;
    return true;
}

zelUInt32 mediaManager::enter(const std::string& name, const zelRef<mediaLink>& link) {
    const zelUInt32 handle = m_nextHandle++;
    m_names[name] = handle;
    m_links[handle] = link.get();
    mediaLink* entered = link.get();
    // The callback holds a plain pointer, since a reference kept inside the link itself would stop
    // it from ever being deleted. The caller of enter holds m_lock.
    link->setOnGone([this, handle, name, entered] { forget(handle, name, entered); });
    return handle;
}

void mediaManager::forget(zelUInt32 handle, const std::string& name, const mediaLink* link) {
    // Reached from a link's destructor, at times on a thread that already holds m_lock, as in
    // releaseLink, so the lock must allow the same thread to take it again.
    zelMutexGuard guard(m_lock);
    const auto entry = m_links.find(handle);
    // The entries go only if they still belong to this link. After removeChannel they are gone
    // already, and a new channel may have taken the name.
    if (entry != m_links.end() && entry->second == link)
        m_links.erase(entry);
    const auto named = m_names.find(name);
    if (named != m_names.end() && named->second == handle)
        m_names.erase(named);
}

int mediaManager::openFile(const std::string& path, zelUInt32& handle, zelRef<mediaLink>& link,
                           std::string* why) {
    // An allowed location is tried first; anything else has to pass admit as a file. The caller
    // holds m_lock throughout.
    std::string name = admitLocation(path);
    if (name.empty())
        name = admit(resolvePath(path));
    if (name.empty())
        return 1;
    // A file that is already open is shared: the second request gets the same handle and one more
    // reference to the same link.
    const auto known = m_names.find(name);
    if (known != m_names.end()) {
        handle = known->second;
        link = zelRef<mediaLink>(m_links.at(handle));
        return 0;
    }
    zel::config::params configuration;
    configuration.set("/channelType", "mp4file");
    configuration.set("uplink/source/filename", name);
    configuration.set("/downlinks/count", 1u);
    configuration.set("downlinks/1/type", "unicast");
    zelRef<mediaLink> made = zelMakeRef<mediaLink>();
    const int configured = made->configure(configuration);
    if (configured != 0) {
        // The failed link is deleted on return, so its error text is copied out first.
        if (why && made->getUplink())
            *why = made->getUplink()->getError();
        return configured;
    }
    made->setState(1); // a file link's start cannot fail; nothing to check
    handle = enter(name, made);
    link = std::move(made);
    return 0;
}

int mediaManager::resolve(const std::string& path, zelUInt32& handle, std::string* why) {
    zelMutexGuard guard(m_lock);
    handle = 0;
    if (path.empty())
        return 1;
    if (findChannel(path, handle))
        return 0; // configured channels are not held per request
    zelRef<mediaLink> link;
    const int opened = openFile(path, handle, link, why);
    if (opened != 0) {
        handle = 0;
        return opened;
    }
    // This reference keeps the file link alive after the call, until releaseLink gives it back.
    m_holds.emplace(handle, std::move(link));
    return 0;
}

int mediaManager::getLinkState(zelUInt32 handle, zelInt32& state) {
    zelMutexGuard guard(m_lock);
    const auto it = m_links.find(handle);
    if (it == m_links.end())
        return 1;
    state = it->second->getRunState();
    return 0;
}

int mediaManager::describe(zelUInt32 handle, zelSdpDescription& description, zelUInt32 downlink) {
    zelMutexGuard guard(m_lock);
    const auto it = m_links.find(handle);
    if (it == m_links.end())
        return 1;
    // Downlinks are numbered from 1, and 0 stands for the first one.
    return it->second->describe(downlink == 0 ? 1 : downlink, description);
}

std::string mediaManager::getSessionText(zelUInt32 handle) {
    zelMutexGuard guard(m_lock);
    const auto it = m_links.find(handle);
    return it == m_links.end() ? std::string() : it->second->getSessionText();
}

zelRef<trackReader> mediaManager::createTrackReader(zelUInt32 handle, zelUInt32 track) {
    zelMutexGuard guard(m_lock);
    const auto it = m_links.find(handle);
    if (it == m_links.end())
        return nullptr;
    zelRef<trackReader> reader = it->second->createTrackReader(track);
    if (!reader)
        return nullptr;
    // The reader is only the key here; the stored reference is to its link, which must outlive the
    // reader.
    m_readers[reader.get()] = zelRef<mediaLink>(it->second);
    return reader;
}

void mediaManager::releaseTrackReader(zelRef<trackReader> reader) {
    if (!reader)
        return;
    zelRef<mediaLink> link;
    {
        zelMutexGuard guard(m_lock);
        const auto it = m_readers.find(reader.get());
        // Readers of a removed channel are no longer listed. For them only the caller's reference
        // is dropped, when the function returns.
        if (it == m_readers.end())
            return;
        link = std::move(it->second);
        m_readers.erase(it);
    }
    // The caller's reference goes before the link can: the reader reads the link's file. It
    // goes outside the lock, as the end of a reader of a remote file waits for its transfers,
    // which may wait for another read on their connection: a cancel must get through meanwhile.
    reader.reset();
    zelMutexGuard guard(m_lock);
    link.reset(); // the last hold of a link given back deletes it here, under the lock
}

void mediaManager::cancelReadsOf(const std::string& url) {
    zelMutexGuard guard(m_lock);
    // A location's link is entered under the URL itself, so the URL serves as the name.
    const auto named = m_names.find(url);
    if (named == m_names.end())
        return;
    const auto link = m_links.find(named->second);
    if (link == m_links.end())
        return;
    // The readers stay listed after the cancel and must still be given back. One being released
    // has left the table under this lock, so it is not met here.
    for (const auto& [reader, of] : m_readers)
        if (of.get() == link->second)
            reader->cancel();
}

void mediaManager::releaseLink(zelUInt32 handle) {
    zelMutexGuard guard(m_lock);
    // A channel has no holds: it lives until it is removed.
    const auto hold = m_holds.find(handle);
    if (hold == m_holds.end())
        return;
    // Moved out first, so that the table no longer has the entry when the link's destructor runs.
    zelRef<mediaLink> link = std::move(hold->second);
    m_holds.erase(hold);
    link.reset(); // the last hold of a link given back deletes it here, under the lock
}

void mediaManager::setAnnouncer(zel::sap::sapAnnouncer* announcer) {
    zelMutexGuard guard(m_lock);
    // Only channels added from now on get this announcer; addChannel hands it to the link before
    // configuring it.
    m_announcer = announcer;
}

void mediaManager::setLiveChannelHost(liveChannelHost* host) {
    zelMutexGuard guard(m_lock);
    m_liveHost = host;
}

bool mediaManager::isChannel(zelUInt32 handle) {
    zelMutexGuard guard(m_lock);
    return m_channels.count(handle) != 0;
}

int mediaManager::addChannel(const zel::config::params& channel, zelUInt32& handle, int* probed,
                             int* started) {
    handle = 0;
    int ignored = 0;
    int& probe = probed ? *probed : ignored;
    int& start = started ? *started : ignored;
    probe = 0;
    start = 0;
    zelRef<mediaLink> link = zelMakeRef<mediaLink>();
    zel::sap::sapAnnouncer* announcer = nullptr;
    liveChannelHost* host = nullptr;
    {
        zelMutexGuard guard(m_lock);
        announcer = m_announcer;
        host = m_liveHost;
    }
    link->setAnnouncer(announcer);
    // Template and recording names are the configuration's, not a request's.
    link->setPathResolver([this](const std::string& name) { return resolvePath(name); });
    // Configuring a live channel talks to its source, which may take a while:
    // the manager stays free meanwhile.
    const int configured = link->configure(channel);
    probe = configured;
    if (configured != 0)
        return configured;
    std::string name;
    std::string type;
    channel.get("/channelType", type);
    // File links are made by resolve alone, so a file channel is refused here even if it could be
    // configured.
    if (type == "mp4file" || link->getName(name) != 0)
        return 1;
    {
        zelMutexGuard guard(m_lock);
        // Spares starting the source when the name is already in use. The name is not reserved by
        // this, so it is checked again after the start.
        if (m_names.count(name))
            return 1;
    }
    const int state = link->setState(1);
    start = state;
    if (state != 0)
        return state;
    // Taken now because the move into m_channels empties link.
    mediaLink* running = link.get();
    bool taken = false;
    {
        zelMutexGuard guard(m_lock);
        // Checked and entered under one lock, so of two channels started at once with the same
        // name only one gets in.
        taken = m_names.count(name) != 0;
        if (!taken) {
            handle = enter(name, link);
            m_channels[handle] = std::move(link);
        }
    }
    if (taken) {
        // Another channel of that name came first.
        link->setState(0);
        handle = 0;
        return 1;
    }
    auto* live = dynamic_cast<uplinkImplLive*>(running->getUplink());
    if (host && live) {
        std::vector<liveStreamInfo> streams;
        for (const zelUInt32 track : {uplinkImplLive::videoTrack, uplinkImplLive::audioTrack}) {
            liveStreamInfo stream;
            stream.track = track;
            // Asked of the uplink directly, so these readers are not listed in m_readers. A null
            // result means there is no reader for that track, and it is left out.
            stream.reader = live->createTrackReader(track);
            if (!stream.reader)
                continue;
            // The reader's own number is the ES id, which finds the multicast destinations; the
            // track constant only selects video or audio.
            stream.esId = stream.reader->getTrack();
            stream.multicast = running->multicastDestinations(stream.esId);
            streams.push_back(std::move(stream));
        }
        // Called without m_lock, so the host may call the manager from here.
        host->channelStarted(handle, name, streams);
    }
    return 0;
}

int mediaManager::removeChannel(zelUInt32 handle) {
    liveChannelHost* host = nullptr;
    zelRef<mediaLink> link;
    {
        zelMutexGuard guard(m_lock);
        const auto channel = m_channels.find(handle);
        if (channel == m_channels.end())
            return 1;
        host = m_liveHost;
        link = std::move(channel->second);
        m_channels.erase(channel);
        // Taken out of the tables before the source is stopped, so that no new request can find
        // the channel while it winds down.
        m_links.erase(handle);
        for (auto named = m_names.begin(); named != m_names.end();)
            named = named->second == handle ? m_names.erase(named) : std::next(named);
        // The local link still holds a reference, so erasing these entries cannot delete the link
        // in the middle of the loop.
        for (auto reader = m_readers.begin(); reader != m_readers.end();)
            reader = reader->second == link ? m_readers.erase(reader) : std::next(reader);
    }
    // The source ends first, so that the senders read the end of their
    // streams; then the senders go, and the link with its readers.
    link->setState(0);
    // Also outside the lock, so that senders which end here can still give things back to the
    // manager.
    if (host)
        host->channelStopping(handle);
    link.reset();
    return 0;
}

std::size_t mediaManager::getLinkCount() {
    zelMutexGuard guard(m_lock);
    return m_links.size();
}

zelUInt32 mediaManager::getHolders(zelUInt32 handle) {
    zelMutexGuard guard(m_lock);
    const auto it = m_links.find(handle);
    // m_links holds plain pointers and adds nothing to the count, so the number covers real
    // holders only; an unknown handle gives 0.
    return it == m_links.end() ? 0 : static_cast<zelUInt32>(it->second->getRefCount());
}

} // namespace zel::mediaSvc
