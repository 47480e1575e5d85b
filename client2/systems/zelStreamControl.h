#pragma once

#include "client2/delivery/zelDmifRecords.h"
#include "client2/scene/zelSceneSession.h"
#include "client2/systems/zelSyncLayer.h"
#include "client2/systems/zelUserCommandSplitter.h"
#include "runtime/zelRef.h"
#include "runtime/zelTypes.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class zelClientSession;
class zelEsChannel;
class zelStreamObject;
class zelStreamObjectManager;

// The entries one stream control operation collects. Deferred: the caller sends them; otherwise
// each request's entries go out at once. Pause-as-stop turns a pause into "STOP" (an object the
// scene holds paused at its start is stopped instead) and clears may-send.
struct zelUserCommandCollector {
    zelInt64 time = 0;
    // When the object descriptors that brought the streams in were due (engine ms, the time
    // base of `time`); 0 when the operation follows no such update.
    zelInt64 announcedAt = 0;
    // The time is the one a pause or play was asked to take hold at.
    bool timed = false;
    // A seek's new position is presented at this engine time (ms); 0: as its units come.
    zelInt64 seekDue = 0;
    std::vector<zelDmifChannelInfo> entries;
    // The time lines its plays from a given time share, one per start time.
    std::vector<std::pair<double, zelRef<zelSharedTimeLine>>> lines;
    // The lines of its joining streams that come too late for their clock's, one per start.
    std::vector<std::pair<double, zelRef<zelSharedTimeLine>>> joinLines;
    bool deferred = false;
    bool pauseAsStop = false;
    bool maySend = true;
};

// A session's stream control: it turns play, pause, stop and seek requests for its stream
// objects into user commands for the delivery (one text per elementary stream), moves each
// channel into the pending state of its text, and completes the states when the delivery
// confirms. ServerCommand texts go out the same way, one pair at a time.
//
// Every user command carries a fresh request id. A control task that sent one holds the
// session's queue until the confirm with that id (the only one that finishes it); commands sent
// outside a waiting task (ServerCommand, the stream control of a scene command frame) finish no
// task. A channel that already waits for a confirm refuses a second request and is left out of
// the command.
//
// Threads: the task bodies run on the control-plane worker, ServerCommand texts come on the
// thread of the scene under the global scene lock (their play states are requested later on the
// worker, off that lock), confirms on the delivery's threads. The sent records and the waiting id
// have their own lock, the queued ServerCommand pairs theirs; channels are reached under the
// session's stream-table lock.
class zelStreamControl {
public:
    explicit zelStreamControl(zelClientSession& session);
    ~zelStreamControl();
    zelStreamControl(const zelStreamControl&) = delete;
    zelStreamControl& operator=(const zelStreamControl&) = delete;

    // Task bodies (the caller marked the task started). holding tells whether the running
    // control task now waits for the confirm of the command that went out (the confirm finishes
    // it); otherwise the caller finishes it. holdsTask false: the command is sent outside a
    // waiting task. The result is that of the send (0 when nothing was to be sent; the initial
    // stream control gives 1 then).
    int runRequest(const zelStreamControlRequest& request, bool& holding);
    int runList(const zelStreamControlList& requests, bool& holding);
    // announcedAt: when the object descriptor update that led to it was due (engine ms), or 0.
    int runInitial(bool holdsTask, bool& holding, zelInt64 announcedAt = 0);

    // The delivery's confirm: 1 for a request id this session did not send.
    int confirm(zelDmifChannelList* params);
    // 0; 1 for an unknown first word; 7 for a parse failure. Display pairs are done at once.
    // The play-state pairs are queued and carried out on the control-plane worker once the
    // scene lock the caller holds is released (requesting a channel's play state takes its
    // stage's lock, under which a scene stream decodes and takes the scene lock; the stream
    // table is locked while stages are): there, in order, up to the first ES id without a
    // channel, whose pair and those after it are dropped.
    int serverCommand(const char* text);
    // Carries out the queued ServerCommand pairs in the order they came (the worker's task).
    void runServerCommands();
    // ServerCommand pairs wait to go out (false once the last one went).
    bool hasServerCommandsQueued();

    // The entries of one request for one stream object: per channel in table order, the
    // channels on its clock first (in the manager's order), then the channel. Caller holds the
    // stream-table lock.
    void addRequest(const zelStreamControlRequest& request, zelStreamObject& object,
                    zelStreamObjectManager& manager, zelUserCommandCollector& collector);

    // Which visual object wakes the presenter: the one with the largest picture area.
    void selectActiveVisual();
    // The OD id of the selected visual object; -1 when none.
    zelInt32 selectedVisual() const;
    // The request id the running control task waits for; 0 when none.
    zelUInt32 waitingRequestId() const;
    // Frees the records of commands still unconfirmed (the session ends).
    void clear();

    // A channel on another stream's clock that came after that stream started playing (a later
    // object descriptor update or ES descriptor update added it): nothing moves it with its clock
    // any more, so it is played on its own, from where its clock stands and on its clock's time
    // line. Where its clock stands is taken at the time the object descriptors that brought it
    // in were due, when the collector knows it: what was set up and played since (a server's
    // round trips, the set-up of other streams) is not skipped, and a server that sends in real
    // time sends the units that were due from then. One that came while its clock is paused is played by the play that resumes the
    // clock, from where the clock was paused and on its time line (nothing is added now). False
    // (nothing added) for any other channel. Caller holds the stream-table lock.
    bool addJoiningEntry(zelEsChannel& channel, zelUserCommandCollector& collector);

private:
    void addEntry(zelEsChannel& channel, const zelStreamControlRequest& request,
                  zelUserCommandCollector& collector);
    int send(const std::vector<zelDmifChannelInfo>& entries, bool split, bool holdsTask);
    void cancel(const std::vector<zelDmifChannelInfo>& entries);
    int serverDisplayCommand(const std::vector<std::pair<std::string, zelInt32>>& pairs);

    zelClientSession& m_session;
    zelUserCommandSplitter m_splitter;

    struct Sent {
        std::unique_ptr<zelDmifChannelList> record;
        bool split = false;
    };
    mutable std::mutex m_mutex; // the sent records and the waiting id
    std::map<zelUInt32, Sent> m_sent;
    zelUInt32 m_waitingId = 0;

    // A ServerCommand pair waiting to go out: its word as given and its ES id; noStream for an
    // id out of range; last for the last pair of its text.
    struct ServerPair {
        std::string word;
        zelUInt16 esId = 0;
        bool noStream = false;
        bool last = false;
    };
    // False when the ES id has no channel (nothing is sent).
    bool sendServerPair(const ServerPair& pair);

    std::mutex m_serverMutex; // the queued pairs and whether a task will take them
    std::deque<ServerPair> m_serverPairs;
    bool m_serverTaskPosted = false;

    mutable std::mutex m_selectionMutex;
    zelInt32 m_selectedArea = -1;
    zelInt32 m_selectedObject = -1;
};
