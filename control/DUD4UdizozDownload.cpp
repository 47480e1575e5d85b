// The player control's downloads and dialogs: DownloadAndPlay starts a worker that copies the
// presentation into a local file; its messages come back to the window thread, which shows the
// progress and plays the copy when it is complete. The open, download and preferences commands
// run their dialogs here.

#include "control/DUD4Udizoz.h"

#include "control/zelControlDialogs.h"
#include "control/zelControlEvents.h"
#include "control/zelDownloadUrlDlg.h"
#include "control/zelPlayerControlIds.h"
#include "control/zelPlayerPrefsPropertySheet.h"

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
        auto event = std::make_unique<ev::Event>(type);
        event->a = percent;
        post(std::move(event));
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
        const std::string message = m_download->getMessage();
        m_download.reset();
        error(hr, "%s", message.c_str());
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
    // A copy that did not finish is never played; the worker has removed it, and the temporary
    // copy that may be playing keeps its own record.
    m_download.reset();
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
    // Stops the copy, waits for its thread and removes an unfinished copy; a temporary copy that
    // completed but was not played yet goes here.
    m_download.reset();
    if (temporary && !target.empty())
        ::unlink(target.c_str());
}

void DUD4Udizoz::runUrlDialog(int command)
{
    struct Use {
        int command;
        const char* caption;
        const char* prompt;
        const char* prefix;
        const char* initial;
        bool permanentCopy;
        bool browse;
    };
    static const Use uses[] = {
        {ID_OPEN_FILE, "Open File", "Enter MPEG-4 filename or select from list:", "OpenFile", "",
         false, true},
        {ID_OPEN_URL, "Open URL", "Enter URL for streaming or select from list:", "OpenURL",
         "rtsp://", false, false},
        {ID_DOWNLOAD_URL, "Download URL",
         "Enter URL to the MPEG-4 file for download or select from list:", "DownloadURL",
         "http://", true, false},
    };
    for (const Use& use : uses) {
        if (use.command != command)
            continue;
        zelDownloadUrlDlg dialog(topLevel(), QString::fromLatin1(use.caption),
                                 QString::fromLatin1(use.prompt), QString::fromLatin1(use.prefix),
                                 QString::fromLatin1(use.initial), use.permanentCopy, use.browse);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const std::string entry = dialog.resultText().toStdString();
        if (command == ID_DOWNLOAD_URL)
            downloadAndPlay(entry, !dialog.permanentCopy(), std::string());
        else
            putSrc(entry);
        return;
    }
}

void DUD4Udizoz::runPreferences()
{
    zelPlayerPrefs prefs = zelPlayerPrefs::fromStore();
    prefs.getTransportType = [this] { return GetRTPTransportType(); };
    prefs.setTransportType = [this](int type) { SetRTPTransportType(type); };
    prefs.getBufferingTime = [this] { return GetBufferingTime(); };
    prefs.setBufferingTime = [this](float seconds) { SetBufferingTime(seconds); };
    prefs.getPostFilter = [this] { return GetPostFilter(); };
    prefs.setPostFilter = [this](int value) { SetPostFilter(value); };
    zelPlayerPrefsPropertySheet sheet(std::move(prefs), topLevel());
    sheet.run();
}
