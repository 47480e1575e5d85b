#pragma once

#include "client2/delivery/zelDMIFInstance.h"
#include "client2/delivery/zelDeliveryStream.h"
#include "runtime/zelTypes.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class zelM4FFFile;
class zelM4FFTrackReader;

// How a file delivery paces its units.
struct zelFileDeliveryOptions {
    // A unit goes out this long before its decoding time, so that the streams of one play start
    // on the same time base and the decoders never wait for data.
    zelInt64 leadMs = 1000;
};

// A delivery session that serves an MP4 file from this process instead of over the network: the
// attach opens the file named by the address ("file:///path" or a plain path) and answers with
// its initial object descriptor in delivery form and one stream per track with the track's
// duration; a channel add opens the track of each ES id; PLAY, PAUSE and STOP user commands (or
// play, pause and stop called directly) start, hold and rewind a channel's flow together with
// the flows of the channels that run on its clock, as the network delivery controls the streams
// of one session together (the session commands only the clock stream of such a group). A play
// is confirmed before its units flow, so that no channel meets a unit of the play it is still
// waiting for. Each sample goes to the channel's sink as one complete unit with its decoding and
// composition times in ms and its composition time as normal play time, on the session's own
// thread, leadMs before it is due. A play from a given time starts each track at its last sync
// sample up to that time and hands the time with every unit as the play's start, so that the
// decoders decode the units before it without presenting them.
//
// Every request is confirmed once on the session's thread; deleting the session confirms what is
// still outstanding on the deleting thread with failures, as the network delivery does. The file
// is read only under the session's lock; a unit is handed over with only its stream's lock held,
// so that a sink set to null is never called again once setSink returns.
class zelFileDeliverySession : public zelDMIFInstance {
public:
    explicit zelFileDeliverySession(zelDMIFInstanceObserver* observer,
                                    zelFileDeliveryOptions options = {});
    ~zelFileDeliverySession() override;
    zelFileDeliverySession(const zelFileDeliverySession&) = delete;
    zelFileDeliverySession& operator=(const zelFileDeliverySession&) = delete;

    int channelAdd(zelDmifChannelAddParams* params) override;
    int channelDelete(zelDmifChannelIdArray* params) override;
    int serviceAttach(zelDmifAttachParams* params, void* reserved, zelInt32 value) override;
    int serviceDetach(zelDmifDetachParams* params) override;
    int userCommand(zelDmifChannelList* params) override;

    // What the user commands do, for one channel and every channel on its clock: 0, or 1 when
    // the ES id has no channel. play starts each of them that does not play yet at
    // fromSeconds, or where it stands when that is negative; one that plays goes on.
    int play(zelUInt16 esId, double fromSeconds = -1.0);
    int pause(zelUInt16 esId);
    // Holds the flow and rewinds to the start.
    int stop(zelUInt16 esId);

    // Units handed to the channel's sink since its add (or to no sink); 0 for an unknown ES id.
    zelUInt64 unitsSent(zelUInt16 esId) const;
    // The channel has handed out its last sample.
    bool isAtEnd(zelUInt16 esId) const;
    // The file's path from an attach address: what follows "file://", or the address itself.
    static std::string pathOf(const std::string& address);

private:
    class stream;
    struct track;
    struct job {
        void* record = nullptr;
        std::function<void()> confirm; // on the session's thread
        std::function<void()> fail;    // on the deleting thread, when never confirmed
    };

    int accept(job work);
    void confirmAttach(zelDmifAttachParams* params);
    void confirmChannelAdd(zelDmifChannelAddParams* params);
    void confirmUserCommand(zelDmifChannelList* params);
    // Under the lock: the next sample of the track into its pending slot.
    void readAhead(track& t);
    // Under the lock: places the track at the start of a play from this time (media time
    // units); false when nothing lies at or after it.
    bool seekToStart(track& t, zelUInt64 at);
    // Under the lock: the track of the ES id and the tracks on its clock.
    std::vector<track*> group(zelUInt16 esId) const;
    // Readies the tracks a play starts (seeked to fromSeconds when it is not negative) and adds
    // them to starting; start lets them flow.
    int preparePlay(zelUInt16 esId, double fromSeconds, std::vector<track*>& starting);
    void start(const std::vector<track*>& starting);
    track* find(zelUInt16 esId) const;
    void loop();

    zelDMIFInstanceObserver* const m_observer;
    const zelFileDeliveryOptions m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<job> m_jobs;
    std::unique_ptr<zelM4FFFile> m_file;
    std::map<zelUInt16, std::unique_ptr<track>> m_tracks;
    bool m_stopping = false;
    std::thread m_thread;
};
