#pragma once

#include "runtime/zelFile.h"
#include "runtime/zelInternet.h"
#include "runtime/zelRef.h"
#include "runtime/zelString.h"

#include <memory>
#include <string>

class zelUrl;

// The read-only files of "http" and "ftp" locations. The files of one kind share one internet
// session; HTTP files share one connection per server (host, port and user), an FTP file has one
// of its own. At most two files of a kind hold an open transfer at a time: opening a third closes
// an idle one's (waiting while both are being read), whose file reopens its transfer at its own
// position on its next read. A seek only moves the position; the next read reads on through the
// open transfer to a position a little ahead, and reopens the transfer there otherwise. Reads of
// the files of one connection take turns; a file's transfer that waits on its server holds up
// no other connection's reads. An HTTP answer without a length opens with its size unknown
// (getSize fails) and reads to the end of its body, which then gives the size.
class zelFileInternetImpl : public zelFile {
public:
    ~zelFileInternetImpl() override;
    zelFileInternetImpl(const zelFileInternetImpl&) = delete;
    zelFileInternetImpl& operator=(const zelFileInternetImpl&) = delete;

    int getSize(zelUInt64* size) override;
    int open(const char* location, zelUInt32 flags) override;
    int setBufferSize(zelUInt32 size) override;
    int getPosition(zelUInt64* position) override;
    int seek(zelInt64 offset, zelUInt32 origin) override;
    int read(void* buffer, zelUInt32 count, zelUInt32* bytesRead) override;
    int write(const void* buffer, zelUInt32 count, zelUInt32* bytesWritten) override;
    void cancel() override;
    std::string getErrorText() const override { return m_errorText; }
    zelInt32 getRefusalCode() const override { return m_refusalCode; }

protected:
    enum class kind { http, ftp };
    explicit zelFileInternetImpl(kind fileKind);

    // What the two kinds do differently.
    virtual bool serves(const zelString& scheme) const = 0;
    virtual zelString objectOf(const zelUrl& url) const = 0;
    virtual zelInternetConnection* connect(zelInternetSession& session, const zelUrl& url) = 0;
    // A transfer of the object from the current position on; null on failure.
    virtual zelInternetTransfer* startTransfer(zelInternetConnection& connection) = 0;
    // The file's size from its first transfer (m_size, or m_sizeKnown false when the answer
    // does not say); false when the answer is not a usable file.
    virtual bool learnSize(zelInternetTransfer& transfer) = 0;

    zelString m_object;
    zelUInt64 m_position = 0;
    zelUInt64 m_size = 0;
    bool m_sizeKnown = true;
    zelInternetError m_error;
    std::string m_errorText;              // why the last open or read failed, for getErrorText
    zelInt32 m_refusalCode = 0;           // the refusing server's reply, for getRefusalCode
    zelInternetCancel m_cancelled{false}; // watched by every transfer of this file

private:
    struct kindState;
    struct sessionUse;
    struct connectionUse;
    // The kind's shared state while a file of the kind holds it; files hold it through zelRef.
    static kindState*& sharedState(kind fileKind);

    // Under the connection's mutex; closeTransferLocked under the registry mutex too.
    bool openTransfer();
    void closeTransfer();
    void closeTransferLocked();
    int readLocked(void* buffer, zelUInt32 count, zelUInt32* bytesRead);
    // Reads the open transfer on to the target ahead of it; false when it cannot.
    bool skipTo(zelUInt64 target);
    void release();

    zelRef<kindState> m_state;
    std::unique_ptr<zelInternetTransfer> m_transfer;
    // The kind's session and the server's connection while the file is open: the last file to
    // let go of one closes it.
    zelRef<sessionUse> m_session;
    zelRef<connectionUse> m_connection;
    bool m_opened = false;
    zelUInt64 m_transferAt = 0; // where the open transfer's next byte lies
};

class zelFileHttpImpl : public zelFileInternetImpl {
public:
    zelFileHttpImpl() : zelFileInternetImpl(kind::http) {}

protected:
    bool serves(const zelString& scheme) const override;
    zelString objectOf(const zelUrl& url) const override;
    zelInternetConnection* connect(zelInternetSession& session, const zelUrl& url) override;
    zelInternetTransfer* startTransfer(zelInternetConnection& connection) override;
    bool learnSize(zelInternetTransfer& transfer) override;
};

class zelFileFtpImpl : public zelFileInternetImpl {
public:
    zelFileFtpImpl() : zelFileInternetImpl(kind::ftp) {}

protected:
    bool serves(const zelString& scheme) const override;
    zelString objectOf(const zelUrl& url) const override;
    zelInternetConnection* connect(zelInternetSession& session, const zelUrl& url) override;
    zelInternetTransfer* startTransfer(zelInternetConnection& connection) override;
    bool learnSize(zelInternetTransfer& transfer) override;
};
