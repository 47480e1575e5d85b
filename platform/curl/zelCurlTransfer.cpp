/*
 * Turns libcurl's callback-driven transfers into blocking calls. start, finish and read all wait
 * in driveUntil, which steps the shared multi handle; libcurl then calls onBody and onHeader,
 * which fill the transfer's buffer and flags, and perform passes the end result to finished. One
 * perform moves every transfer on the multi handle, so bytes may also arrive for a transfer nobody
 * is waiting on, until the high mark pauses it. Closing a transfer takes it off the multi handle,
 * and destroying the multi handle detaches the transfers registered with it.
 */
#include "platform/curl/zelCurlTransfer.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// Body bytes a transfer keeps before it pauses until the reader takes some.
constexpr std::size_t highMark = 256 * 1024;
// How often a waiting caller looks at the cancel flag.
constexpr int waitSliceMs = 100;

// Blank text needs the early return, as there is no first position to count from. For " ab " first
// is 1 and the last non-blank is at 2, so 2 characters are kept.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

zelCurlMulti::zelCurlMulti() : m_multi(curl_multi_init()) {}

zelCurlMulti::~zelCurlMulti() {
    // The easy handles must leave the multi handle before it is cleaned up.
    detachAll();
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

bool zelCurlMulti::add(zelCurlTransfer& transfer) {
    if (!m_multi || !transfer.m_easy)
        return false;
    if (curl_multi_add_handle(m_multi, transfer.m_easy) != CURLM_OK)
        return false;
    m_transfers.insert(&transfer);
    return true;
}

void zelCurlMulti::remove(zelCurlTransfer& transfer) {
    if (m_transfers.erase(&transfer))
        curl_multi_remove_handle(m_multi, transfer.m_easy);
}

void zelCurlMulti::perform() {
    if (!m_multi)
        return;
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        char* owner = nullptr;
        // The message may belong to another transfer than the one being waited for, so its owner
        // is found through the handle's private pointer.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        auto* transfer = reinterpret_cast<zelCurlTransfer*>(owner);
        if (transfer && m_transfers.count(transfer))
            transfer->finished(message->data.result);
    }
}

void zelCurlMulti::wait(int timeoutMs) {
    // curl_multi_poll sleeps even when there is no socket to watch yet, which keeps driveUntil
    // from spinning.
    if (m_multi)
        curl_multi_poll(m_multi, nullptr, 0, timeoutMs, nullptr);
}

void zelCurlMulti::detachAll() {
    // The set is emptied first and a copy walked; m_attached is still set in each transfer, so
    // detach itself takes the handle off.
    const std::set<zelCurlTransfer*> transfers = m_transfers;
    m_transfers.clear();
    for (zelCurlTransfer* transfer : transfers)
        transfer->detach();
}

zelCurlTransfer::zelCurlTransfer(zelCurlMulti& multi, const std::atomic<bool>* cancel)
    : m_multi(&multi), m_easy(curl_easy_init()), m_cancel(cancel) {
    if (!m_easy)
        return;
    curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &zelCurlTransfer::onProgress);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
    // Progress calls are off by default; without this onProgress would never run.
    curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(this));
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &zelCurlTransfer::onBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &zelCurlTransfer::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
}

zelCurlTransfer::~zelCurlTransfer() {
    close();
}

void zelCurlTransfer::close() {
    if (m_attached)
        m_multi->remove(*this);
    // remove has already taken the handle off, so detach must not do it again.
    m_attached = false;
    detach();
}

void zelCurlTransfer::detach() {
    // The easy handle leaves the multi handle before it is freed. Unread bytes are dropped, and
    // the null m_easy makes later reads fail.
    if (m_attached && m_multi)
        curl_multi_remove_handle(m_multi->m_multi, m_easy);
    m_attached = false;
    if (m_easy)
        curl_easy_cleanup(m_easy);
    m_easy = nullptr;
    m_body.clear();
    m_readAt = 0;
}

std::size_t zelCurlTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<zelCurlTransfer*>(self);
    const std::size_t length = size * count;
    if (transfer->m_discardBody)
        return length;
    // Only the bytes already held are compared, so with one byte less than 256 KiB buffered the
    // next block is still taken whole. On a pause libcurl keeps the block and delivers it again
    // later.
    if (transfer->buffered() >= highMark) {
        transfer->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Bytes already read are cut off before appending, so the buffer does not grow with the whole
    // download.
    if (transfer->m_readAt > 0) {
        transfer->m_body.erase(transfer->m_body.begin(),
                               transfer->m_body.begin() +
                                   static_cast<std::ptrdiff_t>(transfer->m_readAt));
        transfer->m_readAt = 0;
    }
    transfer->m_body.insert(transfer->m_body.end(), data, data + length);
    transfer->m_bodyStarted = true;
    ++transfer->m_progress;
    return length;
}

std::size_t zelCurlTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<zelCurlTransfer*>(self);
    const std::size_t length = size * count;
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    ++transfer->m_progress;
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response begins: an interim or redirect answer is forgotten.
        transfer->m_headers.clear();
        transfer->m_redirecting = false;
        transfer->m_headersDone = false;
    } else if (line.empty()) {
        // A blank line ends one header block, not necessarily the last. A 100 is interim and a 302
        // with Location is followed, so both leave m_headersDone false; a 404 or a 304 without
        // Location sets it.
        long code = 0;
        curl_easy_getinfo(transfer->m_easy, CURLINFO_RESPONSE_CODE, &code);
        const bool followed = code / 100 == 3 && transfer->m_redirecting;
        if (code >= 200 && !followed)
            transfer->m_headersDone = true;
    } else {
        if (strncasecmp(line.c_str(), "Location:", 9) == 0)
            transfer->m_redirecting = true;
        transfer->m_headers.push_back(line);
    }
    return length;
}

// Aborts a transfer that is cancelled while libcurl itself waits (resolving, connecting).
int zelCurlTransfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<zelCurlTransfer*>(self)->cancelled() ? 1 : 0;
}

void zelCurlTransfer::finished(CURLcode result) {
    m_done = true;
    m_result = result;
    ++m_progress;
}

template <typename Condition> bool zelCurlTransfer::driveUntil(Condition condition) {
    unsigned long seen = m_progress;
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        // Tested before the cancel flag, so bytes already buffered are still handed out after a
        // cancel. A transfer that ended in failure also gives true, so callers look at m_result.
        if (condition() || m_done)
            return true;
        if (!m_easy)
            return false;
        if (cancelled()) {
            m_failure = "The transfer was cancelled";
            return false;
        }
        if (m_paused && buffered() < highMark) {
            // Cleared before the call, because resuming may run onBody, which may pause again and
            // set the flag.
            m_paused = false;
            curl_easy_pause(m_easy, CURLPAUSE_CONT); // may hand over held bytes at once
            continue;
        }
        m_multi->perform();
        if (condition() || m_done)
            return true;
        const auto now = std::chrono::steady_clock::now();
        // The stall clock starts anew with each wait, so time the reader spends elsewhere does not
        // count.
        if (m_progress != seen) {
            seen = m_progress;
            lastProgress = now;
        } else if (now - lastProgress > m_stallLimit) {
            m_failure = "Timed out waiting for the server";
            return false;
        }
        m_multi->wait(waitSliceMs);
    }
}

bool zelCurlTransfer::start() {
    if (!m_easy || !m_multi->add(*this))
        return false;
    m_attached = true;
    // The end of the transfer also ends this wait, so an empty file that finishes well counts as
    // started.
    if (!driveUntil([this] { return m_headersDone || m_bodyStarted; }))
        return false;
    // A response that came, and broke off before its end while the wait went on, is still
    // a response: its bytes are read, and the failure shows when they run out.
    return m_headersDone || m_bodyStarted || !(m_done && m_result != CURLE_OK);
}

bool zelCurlTransfer::finish() {
    m_discardBody = true;
    if (!m_easy || !m_multi->add(*this))
        return false;
    m_attached = true;
    // The condition never holds, so only the transfer's end gives true here.
    return driveUntil([] { return false; }) && m_result == CURLE_OK;
}

bool zelCurlTransfer::read(void* buffer, std::size_t count, std::size_t* got, std::string* error) {
    *got = 0;
    if (!m_easy) {
        if (error)
            *error = "Invalid handle";
        return false;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t copied = 0;
    bool stalled = false;
    for (;;) {
        // With count 10 and 4 bytes buffered, the first pass copies 4 and waits; if the transfer
        // then ends with 3 more, the second pass copies those and stops at m_done with 7.
        const std::size_t take = std::min(count - copied, buffered());
        if (take > 0) {
            std::memcpy(out + copied, m_body.data() + m_readAt, take);
            m_readAt += take;
            copied += take;
        }
        if (m_readAt == m_body.size()) {
            m_body.clear();
            m_readAt = 0;
        }
        if (copied == count || m_done)
            break;
        if (!driveUntil([this] { return buffered() > 0; })) {
            stalled = true;
            break;
        }
    }
    *got = copied;
    // Bytes that arrived before a failure are handed out; the failure shows on the next read.
    const bool failed = stalled || (m_done && m_result != CURLE_OK && buffered() == 0);
    if (failed && copied == 0) {
        if (error)
            *error = "Error reading from internet file handle: " +
                     (stalled ? m_failure : failure());
        return false;
    }
    return true;
}

std::string zelCurlTransfer::failure() const {
    // A cancel or stall found by driveUntil is not recorded in m_result, so its text goes first.
    if (!m_failure.empty())
        return m_failure;
    return curl_easy_strerror(m_result);
}

std::string zelCurlTransfer::header(const char* name) const {
    const std::size_t length = std::strlen(name);
    for (const std::string& line : m_headers)
        if (line.size() > length && line[length] == ':' &&
            strncasecmp(line.c_str(), name, length) == 0)
            return trimmed(line.substr(length + 1));
    return {};
}
