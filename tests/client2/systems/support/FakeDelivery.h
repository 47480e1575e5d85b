#pragma once

#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/delivery/zelDMIFInstance.h"
#include "client2/delivery/zelDeliveryStream.h"
#include "client2/delivery/zelDmifRecords.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace systemstest {

enum class RequestKind { channelAdd, channelDelete, serviceAttach, serviceDetach, userCommand };
constexpr int requestKindCount = 5;

// How the fake answers one kind of request.
struct Answer {
    enum class Mode {
        confirmNow, // on the fake's thread, as soon as it gets to it
        afterDelay, // on the fake's thread, delayMs later
        onRelease,  // held until the test releases it
        refuse,     // the primitive returns 1 and nothing follows
    };
    Mode mode = Mode::confirmNow;
    int delayMs = 0;
    zelInt32 error = 0; // the confirm's error code (per channel for channel requests)
    // Service attach: the initial object descriptor and the streams the service announces.
    std::vector<zelUInt8> iod;
    std::vector<zelDmifStreamItem> streams;
};

// What a request carried.
struct RecordedRequest {
    RequestKind kind;
    zelUInt32 callId;
    // The attach address, the channel URLs or the command texts.
    std::vector<std::string> texts;
};

// A user command as it reached the delivery: its entries (ES id, delivery channel id, text)
// and whether the delivery took it.
struct RecordedUserCommand {
    zelUInt32 callId = 0;
    std::vector<zelDmifChannelInfo> entries;
    bool accepted = false;

    std::vector<std::string> texts() const;
    std::vector<zelUInt16> esIds() const;
};

class FakeDeliverySession;

// A stream a channel-add confirm hands out: the test pushes units or SL packets to its sink on
// the fake's thread.
class FakeDeliveryStream : public zelDeliveryStream {
public:
    explicit FakeDeliveryStream(zelUInt16 esId) : m_esId(esId) {}
    zelUInt16 getEsId() const { return m_esId; }

private:
    zelUInt16 m_esId;
};

// The script and the records shared by every fake delivery session made through the factory while
// it is installed. install() registers it as the factory's way to make delivery sessions.
class FakeDelivery : public std::enable_shared_from_this<FakeDelivery> {
public:
    static std::shared_ptr<FakeDelivery> install();
    // Takes the registration back.
    static void uninstall();

    void setAnswer(RequestKind kind, Answer answer);
    Answer getAnswer(RequestKind kind) const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(RequestKind kind) const;
    // Every user command offered to a session, refused ones too, in order.
    std::vector<RecordedUserCommand> userCommands() const;
    // The configurations the sessions were made with, in order.
    std::vector<zelClientDeliveryConfig> configs() const;
    int sessionsMade() const;
    int sessionsAlive() const;
    // Releases every held confirm of every live session.
    void releaseAll();
    // The live sessions, newest last.
    std::vector<FakeDeliverySession*> sessions() const;

private:
    friend class FakeDeliverySession;
    void record(const RecordedRequest& request);
    void recordUserCommand(const RecordedUserCommand& command);
    void joined(FakeDeliverySession* session, const zelClientDeliveryConfig& config);
    void left(FakeDeliverySession* session);

    mutable std::mutex m_mutex;
    Answer m_answers[requestKindCount];
    std::vector<RecordedRequest> m_requests;
    std::vector<RecordedUserCommand> m_userCommands;
    std::vector<zelClientDeliveryConfig> m_configs;
    std::vector<FakeDeliverySession*> m_live;
    int m_made = 0;
};

// A delivery session that confirms each accepted request once, on its own thread, as the shared
// script says. It accepts only PLAY, PAUSE and STOP user commands, like the real delivery. Its
// destructor confirms what is still outstanding on the deleting thread, as the real one does.
class FakeDeliverySession : public zelDMIFInstance {
public:
    FakeDeliverySession(zelDMIFInstanceObserver* observer, const zelClientDeliveryConfig& config,
                        std::shared_ptr<FakeDelivery> hub);
    ~FakeDeliverySession() override;

    int channelAdd(zelDmifChannelAddParams* params) override;
    int channelDelete(zelDmifChannelIdArray* params) override;
    int serviceAttach(zelDmifAttachParams* params, void* reserved, zelInt32 value) override;
    int serviceDetach(zelDmifDetachParams* params) override;
    int userCommand(zelDmifChannelList* params) override;

    // Confirms the held requests of the kind (every kind when none is given).
    void release();
    void release(RequestKind kind);
    // Confirms the held user command with that call id; false when none is held.
    bool releaseUserCommand(zelUInt32 callId);
    int heldCount() const;
    // Runs the call on the fake's thread and waits for it.
    void runOnThread(const std::function<void()>& call);
    // The stream of an ES id after a confirmed channel add, or null.
    FakeDeliveryStream* getStream(zelUInt16 esId) const;
    const zelClientDeliveryConfig& getConfig() const { return m_config; }

private:
    struct Pending {
        RequestKind kind;
        void* record;
        Answer answer;
    };
    struct Job {
        std::chrono::steady_clock::time_point due;
        std::function<void()> work;
    };

    int accept(RequestKind kind, void* record, RecordedRequest recorded,
               const RecordedUserCommand* command = nullptr);
    void confirm(const Pending& pending);
    void schedule(const Pending& pending, int delayMs);
    void loop();

    zelDMIFInstanceObserver* m_observer;
    zelClientDeliveryConfig m_config;
    std::shared_ptr<FakeDelivery> m_hub;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<Pending> m_held;
    std::vector<Pending> m_outstanding; // accepted and not yet confirmed (held or queued)
    std::map<zelUInt16, std::unique_ptr<FakeDeliveryStream>> m_streams;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace systemstest
