#include "runtime/zelFileInternetImpl.h"

#include "runtime/zelMutex.h"
#include "runtime/zelRefCounted.h"
#include "runtime/zelUrl.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

const char* const agentText = "Kemro client agent";
constexpr std::size_t transferLimit = 2; // open transfers per kind
// A forward seek at most this far reads on through the open transfer instead of opening a new
// one: a new request costs a round trip, and the transfer has usually buffered that much.
constexpr zelUInt64 forwardSkipLimit = 256 * 1024;

// Guards the birth and death of the state a kind's files share, and its slot in the registry.
zelMutex& instanceMutex() {
    static zelMutex* const mutex = createMutex(nullptr); // lives as long as the process
    return *mutex;
}

const char* nullWhenEmpty(const zelString& text) {
    return text.isEmpty() ? nullptr : text.getText();
}

// "the server answered 404 Not Found": the status with its usual reason phrase when it has one.
std::string answered(zelUInt64 status) {
    static const struct {
        zelUInt64 code;
        const char* reason;
    } reasons[] = {
        {200, "OK"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {410, "Gone"},
        {416, "Range Not Satisfiable"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    std::string text = "the server answered " + std::to_string(status);
    for (const auto& known : reasons) {
        if (known.code == status)
            return text + " " + known.reason;
    }
    return text;
}

} // namespace

// What every file of one kind shares. The state mutex guards the session, the connections and
// the references files hold to them. A connection's mutex guards the transfers on it and is held
// over their reads (the network's waits among them); the registry mutex guards the registry of
// open transfers and is held only while it changes. A file takes its connection's mutex before
// the registry mutex, and another connection's only by trying (a busy transfer is not taken
// away); the state mutex is never taken under the other two, the instance mutex only alone.
// Every file of the kind holds it; the last one let go (under the instance mutex) deletes it,
// which empties the kind's slot.
struct zelFileInternetImpl::kindState : zelRefCounted {
    explicit kindState(kind ofKind) : fileKind(ofKind) {}
    ~kindState() override {
        kindState*& slot = sharedState(fileKind);
        if (slot == this)
            slot = nullptr;
    }

    const kind fileKind;
    std::unique_ptr<zelMutex> stateMutex{createMutex(nullptr)};
    // The open session and shared connections; each leaves its slot as it closes.
    sessionUse* session = nullptr;
    std::map<std::string, connectionUse*> connections;
    std::mutex registryMutex;
    // Told when a place among the open transfers may have come free.
    std::condition_variable registryChanged;
    std::vector<zelFileInternetImpl*> registry; // files holding an open transfer
    zelFileInternetImpl* candidate = nullptr;   // the file whose transfer goes first
    std::size_t opening = 0;                    // transfers being opened, their places kept
    std::size_t waiting = 0;                    // files waiting for a place
};

// The kind's internet session, open while a file of the kind holds it. Made, held and let go
// under the state mutex.
struct zelFileInternetImpl::sessionUse : zelRefCounted {
    sessionUse(kindState& ofState, std::unique_ptr<zelInternetSession> opened)
        : state(ofState), session(std::move(opened)) {
        state.session = this;
    }
    ~sessionUse() override {
        session->close();
        if (state.session == this)
            state.session = nullptr;
    }

    kindState& state;
    const std::unique_ptr<zelInternetSession> session;
};

// An HTTP file's connection is shared by the files of its scheme, server and account, whose
// reads take turns on it; an FTP file has one of its own (its key empty), as each FTP transfer
// needs a control connection of its own anyway: its reads wait on no other file's transfer.
// Open while a file holds it; it holds the session it was made in, so that the session closes
// after it. Made, held and let go under the state mutex.
struct zelFileInternetImpl::connectionUse : zelRefCounted {
    connectionUse(kindState& ofState, std::string ofKey,
                  std::unique_ptr<zelInternetConnection> opened, zelRef<sessionUse> in)
        : madeIn(std::move(in)), state(ofState), key(std::move(ofKey)),
          connection(std::move(opened)) {
        if (!key.empty())
            state.connections[key] = this;
    }
    ~connectionUse() override {
        connection->close();
        const auto entry = key.empty() ? state.connections.end() : state.connections.find(key);
        if (entry != state.connections.end() && entry->second == this)
            state.connections.erase(entry);
    }

    const zelRef<sessionUse> madeIn; // let go after the connection closes
    kindState& state;
    const std::string key;
    const std::unique_ptr<zelInternetConnection> connection;
    std::mutex mutex; // held over every use of the connection's transfers
};

zelFileInternetImpl::kindState*& zelFileInternetImpl::sharedState(kind fileKind) {
    static kindState* states[2] = {nullptr, nullptr};
    return states[static_cast<int>(fileKind)];
}

zelFileInternetImpl::zelFileInternetImpl(kind fileKind) {
    const zelMutexGuard guard(instanceMutex());
    kindState*& state = sharedState(fileKind);
    if (state) {
        m_state = zelRef<kindState>(state);
        return;
    }
    zelRef<kindState> created(new (std::nothrow) kindState(fileKind));
    if (!created || !created->stateMutex)
        return; // goes here, before the slot names it
    state = created.get();
    m_state = std::move(created);
}

zelFileInternetImpl::~zelFileInternetImpl() {
    if (!m_state)
        return;
    release();
    const zelMutexGuard guard(instanceMutex());
    m_state.reset();
}

// Gives back the transfer, the connection and the session; the last file to let go of a
// connection or the session closes it.
void zelFileInternetImpl::release() {
    if (m_connection) {
        const std::lock_guard<std::mutex> guard(m_connection->mutex);
        closeTransfer();
    }
    const zelMutexGuard stateGuard(*m_state->stateMutex);
    m_connection.reset();
    m_session.reset();
    m_opened = false;
}

int zelFileInternetImpl::open(const char* location, zelUInt32 /*flags*/) {
    if (!m_state || !location)
        return 1;
    release();
    m_position = 0;
    m_transferAt = 0;
    m_size = 0;
    m_sizeKnown = true;
    m_errorText.clear();
    m_refusalCode = 0;

    const zelUrl url(location);
    if (!serves(url.getScheme()) || url.getHost().isEmpty()) {
        m_errorText = "the location names no server";
        return 1;
    }

    zelString host = url.getHost();
    host.makeLower();
    // An HTTP connection per scheme, server and account (files of other servers never share
    // it); an FTP file's own.
    const std::string key =
        m_state->fileKind == kind::ftp
            ? std::string()
            : std::string(url.getScheme().getText()) + "://" + std::string(host.getText()) +
                  ":" + std::to_string(url.getPort()) + "\n" + url.getUser().getText() + "\n" +
                  url.getPassword().getText();
    {
        const zelMutexGuard guard(*m_state->stateMutex);
        zelRef<sessionUse> session(m_state->session);
        if (!session) {
            std::unique_ptr<zelInternetSession> opened(createInternetSession(agentText));
            if (!opened) {
                m_errorText = "no network session could be made";
                return 1;
            }
            session = zelMakeRef<sessionUse>(*m_state, std::move(opened));
        }
        const auto known = key.empty() ? m_state->connections.end()
                                       : m_state->connections.find(key);
        zelRef<connectionUse> connection(known != m_state->connections.end() ? known->second
                                                                             : nullptr);
        if (!connection) {
            std::unique_ptr<zelInternetConnection> made(connect(*session->session, url));
            if (!made) {
                // A session made for it closes here, under the state mutex.
                m_errorText = std::string("no connection could be made to ") + host.getText();
                return 1;
            }
            connection = zelMakeRef<connectionUse>(*m_state, key, std::move(made), session);
        }
        m_session = std::move(session);
        m_connection = std::move(connection);
    }

    m_object = objectOf(url);
    const std::lock_guard<std::mutex> guard(m_connection->mutex);
    if (!openTransfer()) {
        if (m_errorText.empty())
            m_errorText = "the transfer could not be opened";
        return 1;
    }
    if (!learnSize(*m_transfer)) {
        closeTransfer();
        m_errorText = "the answer is not a file";
        return 1;
    }
    m_opened = true;
    return 0;
}

// Under the connection's mutex. A place among the kind's open transfers is kept for the new one
// while it opens, outside the registry mutex: when every place is taken, an idle file's
// transfer is closed, the candidate's first; while every holder is busy reading on another
// connection, the file waits for one's read to end (which gives its place up).
bool zelFileInternetImpl::openTransfer() {
    if (m_cancelled) {
        m_errorText = "the transfer was cancelled";
        return false;
    }
    {
        std::unique_lock<std::mutex> guard(m_state->registryMutex);
        std::vector<zelFileInternetImpl*>& registry = m_state->registry;
        while (registry.size() + m_state->opening >= transferLimit) {
            std::vector<zelFileInternetImpl*> order;
            if (std::find(registry.begin(), registry.end(), m_state->candidate) != registry.end())
                order.push_back(m_state->candidate);
            for (zelFileInternetImpl* file : registry)
                if (file != m_state->candidate)
                    order.push_back(file);
            bool closed = false;
            for (zelFileInternetImpl* victim : order) {
                // A file of this connection is idle: its reads wait for this one.
                if (victim->m_connection == m_connection) {
                    victim->closeTransferLocked();
                } else {
                    std::unique_lock<std::mutex> theirs(victim->m_connection->mutex,
                                                        std::try_to_lock);
                    if (!theirs)
                        continue;
                    victim->closeTransferLocked();
                }
                closed = true;
                break;
            }
            if (closed)
                break;
            if (m_cancelled) {
                m_errorText = "the transfer was cancelled";
                return false;
            }
            ++m_state->waiting;
            m_state->registryChanged.wait_for(guard, std::chrono::milliseconds(100));
            --m_state->waiting;
        }
        ++m_state->opening;
    }
    m_transfer.reset(startTransfer(*m_connection->connection));
    const std::lock_guard<std::mutex> guard(m_state->registryMutex);
    --m_state->opening;
    m_state->registryChanged.notify_all();
    if (!m_transfer)
        return false;
    m_state->registry.push_back(this);
    if (!m_state->candidate)
        m_state->candidate = this;
    m_transferAt = m_position;
    return true;
}

void zelFileInternetImpl::closeTransfer() {
    if (!m_transfer)
        return;
    const std::lock_guard<std::mutex> guard(m_state->registryMutex);
    closeTransferLocked();
}

void zelFileInternetImpl::closeTransferLocked() {
    if (!m_transfer)
        return;
    std::vector<zelFileInternetImpl*>& registry = m_state->registry;
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
    if (m_state->candidate == this)
        m_state->candidate = nullptr;
    m_transfer->close();
    m_transfer.reset();
    m_state->registryChanged.notify_all();
}

int zelFileInternetImpl::read(void* buffer, zelUInt32 count, zelUInt32* bytesRead) {
    *bytesRead = 0;
    if (!m_state || !m_opened)
        return 1;
    const std::lock_guard<std::mutex> own(m_connection->mutex);
    const int result = readLocked(buffer, count, bytesRead);
    // A file waits for a place while every holder was busy reading: this one, at the end of its
    // read, gives its place up (and reopens at its position on its next read).
    const std::lock_guard<std::mutex> guard(m_state->registryMutex);
    if (m_state->waiting && m_state->registry.size() + m_state->opening >= transferLimit)
        closeTransferLocked();
    return result;
}

int zelFileInternetImpl::readLocked(void* buffer, zelUInt32 count, zelUInt32* bytesRead) {
    if ((m_sizeKnown && m_position >= m_size) || count == 0)
        return 0;
    if (m_transfer && m_position != m_transferAt &&
        (m_position < m_transferAt || m_position - m_transferAt > forwardSkipLimit ||
         !skipTo(m_position)))
        closeTransfer();
    if (!m_transfer && !openTransfer())
        return 1;
    const zelUInt64 left = m_sizeKnown ? m_size - m_position : count;
    const zelUInt32 wanted = left < count ? static_cast<zelUInt32>(left) : count;
    zelUInt32 got = 0;
    if (!m_transfer->read(buffer, wanted, &got, &m_error)) {
        // A broken transfer is not read again: the next read reopens at the position.
        closeTransfer();
        m_errorText = m_error.text;
        return 1;
    }
    *bytesRead = got;
    m_position += got;
    m_transferAt = m_position;
    // A file of unknown size ends where its transfer gives nothing more without failing (bytes
    // handed out before a failure come short of the request too, so a short read is no end).
    if (!m_sizeKnown && got == 0) {
        m_size = m_position;
        m_sizeKnown = true;
    }
    return 0;
}

bool zelFileInternetImpl::skipTo(zelUInt64 target) {
    zelUInt8 discarded[16384];
    while (m_transferAt < target) {
        const zelUInt64 left = target - m_transferAt;
        const zelUInt32 ask = left < sizeof discarded ? static_cast<zelUInt32>(left)
                                                      : static_cast<zelUInt32>(sizeof discarded);
        zelUInt32 got = 0;
        if (!m_transfer->read(discarded, ask, &got, &m_error) || got == 0)
            return false;
        m_transferAt += got;
    }
    return true;
}

int zelFileInternetImpl::seek(zelInt64 offset, zelUInt32 origin) {
    zelUInt64 base;
    if (origin == seekFromStart)
        base = 0;
    else if (origin == seekFromCurrent)
        base = m_position;
    else if (origin == seekFromEnd && m_sizeKnown)
        base = m_size;
    else if (origin == seekFromEnd)
        return 1;
    else
        return 0;
    if ((offset < 0 && static_cast<zelUInt64>(-(offset + 1)) + 1 > base) ||
        (offset > 0 && static_cast<zelUInt64>(offset) > ~zelUInt64{0} - base))
        return 1;
    const zelUInt64 target =
        offset < 0 ? base - (static_cast<zelUInt64>(-(offset + 1)) + 1) : base + offset;
    m_position = target;
    return 0;
}

void zelFileInternetImpl::cancel() {
    m_cancelled = true;
}

int zelFileInternetImpl::getSize(zelUInt64* size) {
    *size = m_sizeKnown ? m_size : 0;
    return m_sizeKnown ? 0 : 1;
}

int zelFileInternetImpl::getPosition(zelUInt64* position) {
    *position = m_position;
    return 0;
}

int zelFileInternetImpl::setBufferSize(zelUInt32 /*size*/) {
    return 0;
}

int zelFileInternetImpl::write(const void* /*buffer*/, zelUInt32 /*count*/,
                               zelUInt32* bytesWritten) {
    *bytesWritten = 0;
    return 1;
}

bool zelFileHttpImpl::serves(const zelString& scheme) const {
    return scheme == "http" || scheme == "https";
}

zelString zelFileHttpImpl::objectOf(const zelUrl& url) const {
    zelString object = "/" + url.getPath();
    if (!url.getQuery().isEmpty())
        object += "?" + url.getQuery();
    return object;
}

zelInternetConnection* zelFileHttpImpl::connect(zelInternetSession& session, const zelUrl& url) {
    const zelUInt32 flags = url.getScheme() == "https" ? zelInternetFlagSecure : 0;
    return session.openHttpConnection(url.getHost().getText(), flags, url.getPort(),
                                      nullWhenEmpty(url.getUser()),
                                      nullWhenEmpty(url.getPassword()));
}

zelInternetTransfer* zelFileHttpImpl::startTransfer(zelInternetConnection& connection) {
    std::unique_ptr<zelHttpFile> request(
        static_cast<zelHttpConnection&>(connection)
            .openRequest("GET", m_object.getText(), "HTTP/1.1", &m_cancelled));
    if (!request)
        return nullptr;
    if (m_position != 0) {
        char range[64];
        std::snprintf(range, sizeof range, "Range: bytes=%" PRIu64 "-\r\n", m_position);
        if (request->addHeaders(range) != 0)
            return nullptr;
    }
    zelUInt64 status = 0;
    if (!request->sendRequest(&m_error)) {
        // A redirection that was still being followed when the request gave up: a loop, or a
        // chain longer than the network layer follows.
        const bool redirected =
            request->queryInfo(zelHttpQuery::statusCode, &status) == 0 && status / 100 == 3;
        m_errorText = redirected             ? "too many redirects"
                      : m_error.text.empty() ? "the request failed"
                                             : "the request failed: " + m_error.text;
        return nullptr;
    }
    // The body must start at the position: a server that ignores the range would hand out the
    // file from its beginning, and an error page is no part of the file.
    zelUInt64 start = 0;
    if (request->queryInfo(zelHttpQuery::statusCode, &status) != 0) {
        m_errorText = "the server gave no status";
        return nullptr;
    }
    const bool fromPosition = status == 206 &&
                              request->queryInfo(zelHttpQuery::rangeStart, &start) == 0 &&
                              start == m_position;
    if (!fromPosition && !(status == 200 && m_position == 0)) {
        m_errorText = status == 200 || status == 206
                          ? answered(status) + " from another position than the one asked for"
                          : answered(status);
        if (status >= 400)
            m_refusalCode = static_cast<zelInt32>(status);
        return nullptr;
    }
    return request.release();
}

bool zelFileHttpImpl::learnSize(zelInternetTransfer& transfer) {
    // A reply without a length (a chunked one, or one that ends with its connection) is read to
    // the end of its body.
    zelUInt64 length = 0;
    if (static_cast<zelHttpFile&>(transfer).queryInfo(zelHttpQuery::contentLength, &length) != 0) {
        m_size = 0;
        m_sizeKnown = false;
        return true;
    }
    m_size = length;
    m_sizeKnown = true;
    return true;
}

bool zelFileFtpImpl::serves(const zelString& scheme) const {
    return scheme == "ftp";
}

zelString zelFileFtpImpl::objectOf(const zelUrl& url) const {
    return "/" + url.getPath();
}

zelInternetConnection* zelFileFtpImpl::connect(zelInternetSession& session, const zelUrl& url) {
    // Passive: the data connections go from here to the server, as its control connection does.
    // A server that has to connect back for each transfer (active mode) may let one of several
    // clients' connections wait until the command times out, and a firewall or NAT on the way
    // drops them.
    return session.openFtpConnection(url.getHost().getText(), nullWhenEmpty(url.getUser()),
                                     nullWhenEmpty(url.getPassword()), url.getPort(), true);
}

zelInternetTransfer* zelFileFtpImpl::startTransfer(zelInternetConnection& connection) {
    zelInternetError error;
    zelFtpFile* const file = static_cast<zelFtpConnection&>(connection)
                                 .openFile(m_object.getText(), m_position, &m_cancelled, &error);
    if (!file) {
        // "the server answered FTP 550 (Remote file not found)": a refusal with its reply code.
        if (error.code >= 400)
            m_refusalCode = error.code;
        m_errorText = error.code >= 400 ? "the server answered FTP " + std::to_string(error.code) +
                                              (error.text.empty() ? "" : " (" + error.text + ")")
                                        : error.text;
    }
    return file;
}

bool zelFileFtpImpl::learnSize(zelInternetTransfer& transfer) {
    m_size = static_cast<zelFtpFile&>(transfer).getSize();
    return true;
}
