#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

class zelCurlTransfer;

// One multi handle that drives the transfers of one connection and keeps that connection's
// sockets for reuse between them. Used by one thread at a time.
class zelCurlMulti {
public:
    zelCurlMulti();
    ~zelCurlMulti();
    zelCurlMulti(const zelCurlMulti&) = delete;
    zelCurlMulti& operator=(const zelCurlMulti&) = delete;

    bool valid() const { return m_multi != nullptr; }
    bool add(zelCurlTransfer& transfer);
    void remove(zelCurlTransfer& transfer);
    // Lets every transfer move on as far as it can without waiting.
    void perform();
    // Waits up to timeoutMs for network activity or the transfers' own timers.
    void wait(int timeoutMs);
    // Stops every transfer still attached; they fail their later reads.
    void detachAll();

private:
    friend class zelCurlTransfer;

    CURLM* m_multi;
    std::set<zelCurlTransfer*> m_transfers;
};

// One easy handle read in pull mode: the body is buffered up to a high mark, after which the
// transfer pauses until the reader has taken bytes out. Every wait ends: when the transfer
// makes no progress for the stall limit, and soon after the cancel flag is set.
class zelCurlTransfer {
public:
    // The cancel flag may be null; it must outlive the transfer.
    zelCurlTransfer(zelCurlMulti& multi, const std::atomic<bool>* cancel = nullptr);
    ~zelCurlTransfer();
    zelCurlTransfer(const zelCurlTransfer&) = delete;
    zelCurlTransfer& operator=(const zelCurlTransfer&) = delete;

    // Null when the handle could not be made; options are set on it before start.
    CURL* handle() const { return m_easy; }
    // Starts the transfer and drives it until the final response's headers are complete, its
    // body begins or it ends. False when it could not start or ended with an error before its
    // response came (a response that breaks off later fails its reads once its bytes are out).
    bool start();
    // Drives the transfer to its end, keeping at most the high mark of body bytes.
    bool finish();
    // Up to count bytes, fewer only at the end; false when the transfer failed, stalled or was
    // cancelled before any byte came.
    bool read(void* buffer, std::size_t count, std::size_t* got, std::string* error);
    void close();

    void setStallLimit(std::chrono::milliseconds limit) { m_stallLimit = limit; }
    bool isOpen() const { return m_easy != nullptr; }
    bool isDone() const { return m_done; }
    CURLcode result() const { return m_result; }
    // Why the transfer failed: a stall, a cancel, or libcurl's text for its result.
    std::string failure() const;
    // The value of a header of the final response, without the blanks around it; empty when
    // absent.
    std::string header(const char* name) const;

private:
    friend class zelCurlMulti;

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    void finished(CURLcode result);
    void detach();
    std::size_t buffered() const { return m_body.size() - m_readAt; }
    // Drives the transfer until the condition holds, the transfer ends or it stalls.
    template <typename Condition> bool driveUntil(Condition condition);

    zelCurlMulti* m_multi;
    CURL* m_easy;
    const std::atomic<bool>* m_cancel;
    std::chrono::milliseconds m_stallLimit{30000};
    std::string m_failure; // why the last wait ended without its condition
    bool m_attached = false;
    bool m_paused = false;
    bool m_discardBody = false;
    bool m_done = false;
    bool m_headersDone = false;
    bool m_bodyStarted = false;
    CURLcode m_result = CURLE_OK;
    unsigned long m_progress = 0;
    std::vector<char> m_body;
    std::size_t m_readAt = 0;
    std::vector<std::string> m_headers;
    bool m_redirecting = false;
};
