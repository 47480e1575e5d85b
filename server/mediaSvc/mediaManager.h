#pragma once

#include "common/utils/zelService.h"
#include "config/params.h"
#include "runtime/zelMutex.h"
#include "runtime/zelRef.h"
#include "runtime/zelTimeValue.h"
#include "server/mediaSvc/downlink.h"
#include "server/mediaSvc/trackReader.h"

#include <map>
#include <memory>
#include <set>
#include <string>

class zelSdpDescription;

namespace zel::sap {
class sapAnnouncer;
}

namespace zel::mediaSvc {

class mediaLink;

// One stream of a started live channel as the server sends it: its reader
// (whose one consumer the sender becomes) and where the channel's multicast
// downlinks send it.
struct liveStreamInfo {
    zelUInt32 esId = 0;
    zelUInt32 track = 0;
    zelRef<trackReader> reader;
    std::vector<destInfo> multicast;
};

// What sends a live channel's streams while it runs (the server's live RTP
// sessions); told after the channel started and before it stops.
class liveChannelHost {
public:
    virtual ~liveChannelHost() = default;
    virtual void channelStarted(zelUInt32 handle, const std::string& name,
                                const std::vector<liveStreamInfo>& streams) = 0;
    virtual void channelStopping(zelUInt32 handle) = 0;
};

// The media server's directory of media links ("MediaMgr"). It turns the
// resource path of a request into a link, opening an MP4 file as a new file
// link when none of that name exists, hands out track readers of a link and
// takes them back, and describes a link's downlink. Callers keep handles, not
// links: the manager holds a zelRef to a link for each hold of its handle it
// gave out, each track reader it gave out and a configured channel, so that a
// link goes with the last of them. Its operations run on the callers' threads
// under one lock; its own thread does no work.
//
// A request names files from outside, so a request's path is opened only when
// it names a regular file inside the server's root: a folder, or single files
// the process registered (the files its own players asked for). A URL is
// opened only when the process registered it the same way (the HTTP and FTP
// files its own players asked for). Everything else (other folders, "..",
// links out of the root, devices, FIFOs, other URLs) fails without being
// opened.
class mediaManager : public zelService {
public:
    // `tickPeriod` zero: the thread wakes for messages only.
    mediaManager(const std::string& baseDirectory, zelUInt8 serviceNumber, zelTimeValue tickPeriod);
    ~mediaManager() override;

    // The thread's start and end (the service's protocol).
    int open();
    // Drains the queue and clears the marks (links stay); the thread runs it as it ends.
    int close() { return stop(0); }
    int stop(int flags) override;
    int shutdown() override;
    int svc() override;

    // The folder whose regular files requests may name; an empty text allows none.
    void setRootFolder(const std::string& folder);
    // One more file requests may name, wherever it lies.
    void allowFile(const std::string& path);
    // One "http://" or "ftp://" location requests may name, by its exact text (the "%XX"
    // escapes of the request decoded); the server fetches it through the file layer. Other
    // texts are ignored.
    void allowLocation(const std::string& url);

    // 0 with the handle of the link the path names (one hold of it is the
    // caller's to give back with releaseLink); 1 when it names none;
    // uplink::unreadable when it names a file that is not a movie this server
    // sends, with the reason in `why` when given.
    int resolve(const std::string& path, zelUInt32& handle, std::string* why = nullptr);
    int getLinkState(zelUInt32 handle, zelInt32& state);
    // 0, or 1 without such a link or downlink; downlink 0 means 1.
    int describe(zelUInt32 handle, zelSdpDescription& description, zelUInt32 downlink);
    std::string getSessionText(zelUInt32 handle);
    // A reader of one track of the link; it holds the link until given back.
    zelRef<trackReader> createTrackReader(zelUInt32 handle, zelUInt32 track);
    // The reader goes outside the manager's lock (its end may wait for its file's transfers);
    // the link it held goes under it.
    void releaseTrackReader(zelRef<trackReader> reader);
    // Cancels every reader given out and not yet taken back of the link of that location
    // (allowLocation's text): a read of theirs that waits for the location's server ends at
    // once, and every later one fails. For when no player plays the location any more.
    void cancelReadsOf(const std::string& url);
    void releaseLink(zelUInt32 handle);

    // A configured channel: its link is made from the channel's configuration
    // tree, named "didodozedovu/" and its "/channelName", and started; its
    // live streams go to the live channel host. 0 with its handle, 1 when
    // the name is taken or the link could not start, or the link's failure.
    // Channels are not held per request: they live until removeChannel.
    // `probed` and `started`, when given, get the results of configuring the
    // link (the source's probe) and of starting it (0 when it got that far).
    int addChannel(const zel::config::params& channel, zelUInt32& handle, int* probed = nullptr,
                   int* started = nullptr);
    // Stops a channel (its streams end, its announcements are withdrawn) and
    // deletes it; 1 for a handle that names no channel.
    int removeChannel(zelUInt32 handle);
    bool isChannel(zelUInt32 handle);
    void setAnnouncer(zel::sap::sapAnnouncer* announcer);
    void setLiveChannelHost(liveChannelHost* host);

    // The file name of a resource path: the "zivevudi&path=" prefix dropped,
    // the base directory put in front and every %XX escape decoded. For the
    // names of the configuration (templates, recordings), which are trusted.
    std::string resolvePath(const std::string& path) const;

    zelUInt8 getServiceNumber() const { return m_serviceNumber; }
    std::size_t getLinkCount();
    // The references to the link of that handle: the holds of its handle given out, its
    // readers out and a channel's own; 0 without such a link.
    zelUInt32 getHolders(zelUInt32 handle);

private:
    bool findChannel(const std::string& path, zelUInt32& handle);
    // The real path of a request's file when the root allows it, else empty.
    std::string admit(const std::string& name);
    // The location a request's path names when it was allowed by allowLocation, else empty.
    std::string admitLocation(const std::string& path) const;
    // The link of a request's file, made when the name has none; `link` holds it.
    int openFile(const std::string& path, zelUInt32& handle, zelRef<mediaLink>& link,
                 std::string* why);
    // Puts a link into the directory under a new handle; the link takes itself out as it goes.
    zelUInt32 enter(const std::string& name, const zelRef<mediaLink>& link);
    void forget(zelUInt32 handle, const std::string& name, const mediaLink* link);

    const zelUInt8 m_serviceNumber;
    const std::string m_baseDirectory;
    const zelTimeValue m_tickPeriod;

    // Guards everything below. Recursive: a link dropped under it takes itself out of the
    // directory under it too.
    zelMutexObj m_lock;
    // The directory: the links alive, by handle and by name. It holds no reference; a link
    // leaves it as it goes.
    std::map<zelUInt32, mediaLink*> m_links;
    std::map<std::string, zelUInt32> m_names;
    // What holds the links: one entry per hold of a handle given out and not given back,
    // the link of each reader out, and each configured channel's link.
    std::multimap<zelUInt32, zelRef<mediaLink>> m_holds;
    std::map<trackReader*, zelRef<mediaLink>> m_readers;
    std::map<zelUInt32, zelRef<mediaLink>> m_channels;
    zelUInt32 m_nextHandle = 1;
    std::string m_rootFolder; // real path, without a trailing "/"
    std::set<std::string> m_allowedFiles;
    std::set<std::string> m_allowedLocations;
    zel::sap::sapAnnouncer* m_announcer = nullptr;
    liveChannelHost* m_liveHost = nullptr;
};

} // namespace zel::mediaSvc
