/*
 * Stands in for the delivery layer in tests: the factory makes sessions that record each request
 * they take up and answer it as a shared script says. A request goes from its primitive through
 * accept(), which notes it in the hub and either refuses it, holds it or queues a job; the
 * session's own thread then runs confirm(), which fills in the caller's record and calls the
 * observer. The hub and each session have their own mutex. Where both are held, the hub's is taken
 * first, and observers are called with neither held by this code.
 */
#include "FakeDelivery.h"

#include "client2/systems/zelDeliveryLayerFactory.h"

#include <algorithm>
#include <cstring>

namespace systemstest {

namespace {

// The match is case-sensitive and needs a whole word: "PLAY" and "PLAY 0" pass, while "PLAYER"
// fails because the character after the fourth is neither the end nor a space.
bool isAcceptedCommand(const char* text) {
    // The leading word decides, as the delivery's own parser reads it.
    const char* const words[] = {"PLAY", "PAUSE", "STOP"};
    for (const char* word : words) {
        const size_t length = std::strlen(word);
        if (std::strncmp(text, word, length) == 0 && (text[length] == '\0' || text[length] == ' '))
            return true;
    }
    return false;
}

} // namespace

// --- RecordedUserCommand ---------------------------------------------------------------------

std::vector<std::string> RecordedUserCommand::texts() const {
    std::vector<std::string> out;
    for (const zelDmifChannelInfo& entry : entries)
        out.emplace_back(entry.getText());
    return out;
}

std::vector<zelUInt16> RecordedUserCommand::esIds() const {
    std::vector<zelUInt16> out;
    for (const zelDmifChannelInfo& entry : entries)
        out.push_back(entry.esId);
    return out;
}

// --- FakeDelivery ----------------------------------------------------------------------------

std::shared_ptr<FakeDelivery> FakeDelivery::install() {
    // The maker holds the hub weakly, so the registration does not keep it alive; once the hub is
    // gone the maker returns null. Each session holds the hub strongly, so the hub outlives its
    // sessions.
    auto hub = std::make_shared<FakeDelivery>();
    std::weak_ptr<FakeDelivery> weak = hub;
    zelISMADeliveryLayerFactory::setSessionMaker(
        [weak](zelDMIFInstanceObserver* observer,
               const zelClientDeliveryConfig& config) -> std::unique_ptr<zelDMIFInstance> {
            std::shared_ptr<FakeDelivery> owner = weak.lock();
            if (!owner)
                return nullptr;
            return std::make_unique<FakeDeliverySession>(observer, config, owner);
        });
    return hub;
}

// Stops new sessions from being made here. Sessions that already exist keep running and keep their
// hub.
void FakeDelivery::uninstall() { zelISMADeliveryLayerFactory::setSessionMaker(nullptr); }

// Applies to requests accepted from now on. One already queued or held carries its own copy of the
// answer it was accepted with.
void FakeDelivery::setAnswer(RequestKind kind, Answer answer) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_answers[static_cast<int>(kind)] = std::move(answer);
}

Answer FakeDelivery::getAnswer(RequestKind kind) const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_answers[static_cast<int>(kind)];
}

std::vector<RecordedRequest> FakeDelivery::requests() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> FakeDelivery::requests(RequestKind kind) const {
    // Filters a snapshot. The mutex is taken inside requests() and is not recursive, so this
    // overload must not hold it during that call.
    std::vector<RecordedRequest> all = requests();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [kind](const RecordedRequest& r) { return r.kind != kind; }),
              all.end());
    return all;
}

std::vector<RecordedUserCommand> FakeDelivery::userCommands() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_userCommands;
}

void FakeDelivery::recordUserCommand(const RecordedUserCommand& command) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_userCommands.push_back(command);
}

std::vector<zelClientDeliveryConfig> FakeDelivery::configs() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_configs;
}

int FakeDelivery::sessionsMade() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_made;
}

int FakeDelivery::sessionsAlive() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_live.size());
}

// The pointers are not owning: each is valid only until whoever owns that session deletes it.
std::vector<FakeDeliverySession*> FakeDelivery::sessions() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_live;
}

void FakeDelivery::releaseAll() {
    // A session may end while it is released: release under the hub's lock, which its
    // destructor takes too.
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (FakeDeliverySession* session : m_live)
        session->release();
}

void FakeDelivery::record(const RecordedRequest& request) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_requests.push_back(request);
}

// m_made only grows, while m_live shrinks again in left(). A test can therefore tell that a
// session was made even if it has already ended.
void FakeDelivery::joined(FakeDeliverySession* session, const zelClientDeliveryConfig& config) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_live.push_back(session);
    m_configs.push_back(config);
    ++m_made;
}

void FakeDelivery::left(FakeDeliverySession* session) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_live.erase(std::remove(m_live.begin(), m_live.end(), session), m_live.end());
}

// --- FakeDeliverySession ---------------------------------------------------------------------

FakeDeliverySession::FakeDeliverySession(zelDMIFInstanceObserver* observer,
                                         const zelClientDeliveryConfig& config,
                                         std::shared_ptr<FakeDelivery> hub)
    : m_observer(observer), m_config(config), m_hub(std::move(hub)) {
    // The session is entered in the hub before its thread starts. The thread starts last because
    // loop() uses the mutex, the queue and the stop flag.
    m_hub->joined(this, m_config);
    m_thread = std::thread([this] { loop(); });
}

FakeDeliverySession::~FakeDeliverySession() {
    // Leaving comes first: it waits for a releaseAll() in progress, and afterwards the hub no
    // longer reaches this session.
    m_hub->left(this);
    {
        // The flag is set under the mutex so that the loop cannot check it, miss the change and
        // then sleep through the notification.
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // A confirm already running finishes before the join returns. Jobs still queued are not run,
    // but their requests are still in m_outstanding and are answered below.
    m_thread.join();
    // What was never confirmed is confirmed now, on this thread, with the channels still
    // pending left at -1.
    std::vector<Pending> outstanding;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // Swapping the list out lets the observer be called without the lock, so it may call back
        // into code that takes it.
        outstanding.swap(m_outstanding);
        m_held.clear();
    }
    // Requests are answered in the order they were accepted. An attach reports result 1 and a
    // detach comes back with no entries; the other records go back as they are.
    for (Pending& pending : outstanding) {
        pending.answer.error = 1;
        pending.answer.iod.clear();
        switch (pending.kind) {
        case RequestKind::serviceAttach:
            static_cast<zelDmifAttachParams*>(pending.record)->result = 1;
            m_observer->serviceAttachConfirm(static_cast<zelDmifAttachParams*>(pending.record));
            break;
        case RequestKind::serviceDetach:
            static_cast<zelDmifDetachParams*>(pending.record)->entries.clear();
            m_observer->serviceDetachConfirm(static_cast<zelDmifDetachParams*>(pending.record));
            break;
        case RequestKind::channelAdd:
            m_observer->channelAddConfirm(static_cast<zelDmifChannelAddParams*>(pending.record));
            break;
        case RequestKind::channelDelete:
            m_observer->channelDeleteConfirm(static_cast<zelDmifChannelIdArray*>(pending.record));
            break;
        case RequestKind::userCommand:
            m_observer->userCommandConfirm(static_cast<zelDmifChannelList*>(pending.record));
            break;
        }
    }
}

// Returns 1 when the script refuses, and no confirm follows; returns 0 when exactly one confirm
// will follow, from the thread or from the destructor. The record is kept as a bare pointer, so
// the caller must keep it alive until that confirm.
int FakeDeliverySession::accept(RequestKind kind, void* record, RecordedRequest recorded,
                                const RecordedUserCommand* command) {
    // The hub is asked before m_mutex is taken. releaseAll() locks the hub and then the session,
    // so locking them the other way round here could deadlock.
    const Answer answer = m_hub->getAnswer(kind);
    const auto recordIt = [&] {
        // The command goes in before the request, so a test that has seen the request in
        // requests() also finds its command in userCommands().
        if (command != nullptr)
            m_hub->recordUserCommand(*command);
        m_hub->record(recorded);
    };
    if (answer.mode == Answer::Mode::refuse) {
        recordIt();
        return 1;
    }
    // The kind is what tells confirm() which type to cast the untyped record back to, so it must
    // match the primitive that passed the record in.
    const Pending pending{kind, record, answer};
    if (answer.mode == Answer::Mode::onRelease) {
        // Held before it is seen: a test that waits for the request and then releases
        // what is held releases this one too.
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_outstanding.push_back(pending);
            m_held.push_back(pending);
        }
        recordIt();
        return 0;
    }
    // Seen before it is answered.
    recordIt();
    // The job can run as soon as this guard is released, so the observer may get the confirm
    // before the caller sees the 0 returned here.
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_outstanding.push_back(pending);
    m_jobs.push_back(
        {std::chrono::steady_clock::now() +
             std::chrono::milliseconds(answer.mode == Answer::Mode::afterDelay ? answer.delayMs : 0),
         [this, pending] { confirm(pending); }});
    // The loop looks only at the front job, so the earliest must stand there. With delayMs 50 a
    // request taken at 0 ms is due at 50; a confirmNow request taken at 10 ms is due at 10 and
    // moves ahead. The stable sort keeps jobs with equal times in order of arrival.
    std::stable_sort(m_jobs.begin(), m_jobs.end(),
                     [](const Job& a, const Job& b) { return a.due < b.due; });
    m_wake.notify_all();
    return 0;
}

int FakeDeliverySession::channelAdd(zelDmifChannelAddParams* params) {
    // A null or empty request is turned down before accept(), so it leaves no trace in the hub's
    // records.
    if (params == nullptr || params->entries.empty())
        return 1;
    RecordedRequest recorded{RequestKind::channelAdd, params->callId, {}};
    for (const zelDmifChannelAddEntry& entry : params->entries)
        recorded.texts.emplace_back(entry.url.getText());
    return accept(RequestKind::channelAdd, params, recorded);
}

int FakeDeliverySession::channelDelete(zelDmifChannelIdArray* params) {
    if (params == nullptr || params->entries.empty())
        return 1;
    RecordedRequest recorded{RequestKind::channelDelete, params->callId, {}};
    // The ES ids are recorded as decimal text, so id 5 appears as "5".
    for (const zelDmifCommandStatus& entry : params->entries)
        recorded.texts.push_back(std::to_string(entry.esId));
    return accept(RequestKind::channelDelete, params, recorded);
}

int FakeDeliverySession::serviceAttach(zelDmifAttachParams* params, void*, zelInt32) {
    if (params == nullptr || params->url.isEmpty())
        return 1;
    return accept(RequestKind::serviceAttach, params,
                  {RequestKind::serviceAttach, params->callId, {params->url.getText()}});
}

int FakeDeliverySession::serviceDetach(zelDmifDetachParams* params) {
    if (params == nullptr)
        return 1;
    return accept(RequestKind::serviceDetach, params,
                  {RequestKind::serviceDetach, params->callId, {}});
}

// One unaccepted entry refuses the whole command, whatever the script says. The recorded request
// then lists the texts up to and including that entry, while the recorded command keeps every
// entry: PLAY, SEEK, STOP gives the texts PLAY and SEEK but three entries.
int FakeDeliverySession::userCommand(zelDmifChannelList* params) {
    if (params == nullptr || params->entries.empty())
        return 1;
    RecordedRequest recorded{RequestKind::userCommand, params->callId, {}};
    RecordedUserCommand command;
    command.callId = params->callId;
    command.entries = params->entries;
    for (const zelDmifChannelInfo& entry : params->entries) {
        recorded.texts.emplace_back(entry.getText());
        if (!isAcceptedCommand(entry.getText())) {
            m_hub->recordUserCommand(command);
            m_hub->record(recorded);
            return 1;
        }
    }
    command.accepted = m_hub->getAnswer(RequestKind::userCommand).mode != Answer::Mode::refuse;
    return accept(RequestKind::userCommand, params, recorded, &command);
}

// Runs on the session's thread, as a queued job. Taking the request out of m_outstanding first is
// what limits it to one confirm, since the destructor answers only what is left there. The
// record's address is the key.
void FakeDeliverySession::confirm(const Pending& pending) {
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto at =
            std::find_if(m_outstanding.begin(), m_outstanding.end(),
                         [&pending](const Pending& p) { return p.record == pending.record; });
        if (at == m_outstanding.end())
            return;
        m_outstanding.erase(at);
    }
    const Answer& answer = pending.answer;
    switch (pending.kind) {
    case RequestKind::serviceAttach: {
        auto* params = static_cast<zelDmifAttachParams*>(pending.record);
        params->result = answer.error;
        // On an error only the result is set; the descriptor and streams of the record stay as the
        // caller left them.
        if (answer.error == 0) {
            params->setIod(answer.iod.data(), static_cast<zelUInt32>(answer.iod.size()));
            // The record owns its stream items, so each is a fresh copy of the scripted one.
            for (const zelDmifStreamItem& item : answer.streams)
                params->streams.push_back(std::make_unique<zelDmifStreamItem>(item));
        }
        m_observer->serviceAttachConfirm(params);
        break;
    }
    case RequestKind::serviceDetach: {
        auto* params = static_cast<zelDmifDetachParams*>(pending.record);
        // A detach has no error to report here: the entries are emptied and answer.error is not
        // used.
        params->entries.clear();
        m_observer->serviceDetachConfirm(params);
        break;
    }
    case RequestKind::channelAdd: {
        auto* params = static_cast<zelDmifChannelAddParams*>(pending.record);
        for (zelDmifChannelAddEntry& entry : params->entries) {
            entry.result = answer.error;
            if (answer.error != 0)
                continue;
            entry.esIdEcho = entry.esId;
            // The lock covers only the stream table and is dropped before the observer is called,
            // because the observer may send the next request and accept() takes the same mutex.
            const std::lock_guard<std::mutex> guard(m_mutex);
            // An ES id gets one stream for the life of the session: adding it again hands out the
            // same object. The entry receives a plain pointer and the session stays the owner.
            auto& stream = m_streams[entry.esId];
            if (!stream)
                stream = std::make_unique<FakeDeliveryStream>(entry.esId);
            entry.stream = stream.get();
        }
        m_observer->channelAddConfirm(params);
        break;
    }
    case RequestKind::channelDelete: {
        auto* params = static_cast<zelDmifChannelIdArray*>(pending.record);
        for (zelDmifCommandStatus& entry : params->entries)
            entry.result = answer.error;
        m_observer->channelDeleteConfirm(params);
        break;
    }
    case RequestKind::userCommand: {
        auto* params = static_cast<zelDmifChannelList*>(pending.record);
        for (zelDmifChannelInfo& entry : params->entries)
            entry.result = answer.error;
        m_observer->userCommandConfirm(params);
        break;
    }
    }
}

// Only queues the confirms; they run later on the session's thread. The requests stay in
// m_outstanding meanwhile, so a session deleted before they run still answers them.
void FakeDeliverySession::release() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (const Pending& pending : m_held)
        m_jobs.push_back({std::chrono::steady_clock::now(), [this, pending] { confirm(pending); }});
    m_held.clear();
    m_wake.notify_all();
}

void FakeDeliverySession::release(RequestKind kind) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (auto at = m_held.begin(); at != m_held.end();) {
        if (at->kind != kind) {
            ++at;
            continue;
        }
        // Copied before the erase, which destroys the element that the iterator refers to.
        const Pending pending = *at;
        m_jobs.push_back({std::chrono::steady_clock::now(), [this, pending] { confirm(pending); }});
        at = m_held.erase(at);
    }
    m_wake.notify_all();
}

bool FakeDeliverySession::releaseUserCommand(zelUInt32 callId) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (auto at = m_held.begin(); at != m_held.end(); ++at) {
        // The kind is checked before the cast, because only a user command's record is a channel
        // list.
        if (at->kind == RequestKind::userCommand &&
            static_cast<zelDmifChannelList*>(at->record)->callId == callId) {
            const Pending pending = *at;
            m_jobs.push_back(
                {std::chrono::steady_clock::now(), [this, pending] { confirm(pending); }});
            m_held.erase(at);
            m_wake.notify_all();
            return true;
        }
    }
    return false;
}

// Drops as soon as a request is released, which may be before its confirm has run.
int FakeDeliverySession::heldCount() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_held.size());
}

// Blocks until the call has returned. It must not be used from the session's own thread, which
// would then wait for a job that only it can run.
void FakeDeliverySession::runOnThread(const std::function<void()>& call) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // Goes to the front, ahead of queued confirms, including delayed ones that are not yet
        // due. A job already running still finishes first.
        m_jobs.push_front({std::chrono::steady_clock::now(), [&] {
                               call();
                               // Notifying with the mutex held keeps the waiter from returning,
                               // and so destroying the signal on its stack, before notify_all() is
                               // done.
                               const std::lock_guard<std::mutex> doneGuard(doneMutex);
                               done = true;
                               doneSignal.notify_all();
                           }});
    }
    m_wake.notify_all();
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

// A channel delete does not remove the stream, so a pointer from here stays valid until the
// session is destroyed.
FakeDeliveryStream* FakeDeliverySession::getStream(zelUInt16 esId) const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    const auto at = m_streams.find(esId);
    return at != m_streams.end() ? at->second.get() : nullptr;
}

// Every wait goes back to the top, so the stop flag and the front job are read afresh after each
// wake-up. A job put in front during a timed wait is thus picked up at once.
void FakeDeliverySession::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_stopping)
            return;
        if (m_jobs.empty()) {
            m_wake.wait(lock);
            continue;
        }
        // Copied because the queue may change while the wait has the mutex released.
        const auto due = m_jobs.front().due;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        std::function<void()> work = std::move(m_jobs.front().work);
        m_jobs.pop_front();
        // The job runs unlocked: confirm() takes this mutex itself, and other threads can queue
        // requests in the meantime.
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace systemstest
