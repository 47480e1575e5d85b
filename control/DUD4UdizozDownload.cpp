// The player control's downloads: DownloadAndPlay starts a worker that copies the presentation
// into a local file; its messages come back to the window thread, which shows the progress and
// plays the copy when it is complete.

#include "control/DUD4Udizoz.h"

#include "control/zelControlDialogs.h"
#include "control/zelControlEvents.h"

#include <QString>

#include <unistd.h>

namespace ev = zelControlEvents;

HRESULT DUD4Udizoz::downloadAndPlay(const std::string& url, bool temporary,
                                    const std::string& localName)
{
    if (m_download)
        return E_ABORT;
    // The worker's messages: posted from its thread to the window, like the engine's.
    auto poster = [this](int message, int percent) {
        ev::Type type = ev::downloadFailed;
        switch (message) {
        case zelDownloadWorker::progress:
            type = ev::downloadProgress;
            break;
        case zelDownloadWorker::complete:
            type = ev::downloadComplete;
            break;
        case zelDownloadWorker::cancelled:
            type = ev::downloadCancelled;
            break;
        default:
            break;
        }
        auto* event = new ev::Event(type);
        event->a = percent;
        post(event);
    };
    auto askSavePath = [this](const std::string& title) {
        return zelControlDialogs::askSavePath(topLevel(), QString::fromStdString(title))
            .toStdString();
    };
    // The member is set before the start, so that a call made while the save dialog is open
    // finds the download running.
    m_download = std::make_unique<zelDownloadWorker>(poster, askSavePath);
    const HRESULT hr = m_download->start(url, temporary, localName);
    m_downloadProgress.start();
    if (FAILED(hr)) {
        m_download.reset();
        error(hr, "%s", "");
        return hr;
    }
    m_download->runThread();
    return hr;
}

void DUD4Udizoz::onDownloadMessage(ev::Event& event)
{
    if (!m_download)
        return;
    const int type = static_cast<int>(event.type());
    if (type == ev::downloadProgress) {
        status("%s", m_downloadProgress.text(event.a).c_str());
        return;
    }
    const std::string target = m_download->getTargetPath();
    const std::string url = m_download->getSourceUrl();
    const std::string message = m_download->getMessage();
    const bool temporary = m_download->isTemporary();
    if (type == ev::downloadComplete) {
        // The source change names the downloaded URL while the worker still exists.
        putSrc(target);
        if (temporary)
            m_tempFile = target;
        m_download.reset();
        status("Download complete.  Playing %s", url.c_str());
        return;
    }
    m_download.reset();
    // A copy that did not finish is never played: a temporary one goes at once, and the
    // temporary copy that may be playing keeps its own record.
    if (temporary)
        ::unlink(target.c_str());
    if (type == ev::downloadCancelled)
        status("Download cancelled");
    else
        error(E_FAIL, "%s", message.c_str());
}

void DUD4Udizoz::stopDownload()
{
    if (!m_download)
        return;
    const bool temporary = m_download->isTemporary();
    const std::string target = m_download->getTargetPath();
    m_download.reset(); // stops the copy and waits for its thread
    if (temporary && !target.empty())
        ::unlink(target.c_str());
}
