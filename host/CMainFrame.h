#pragma once

#include "host/zelHostRules.h"
#include "platform/com/zelComTypes.h"
#include "platform/registry/zelRegProfile.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>

class CKemroContentBrowserDlg;
class CKemroDialogBar;
class CKemroLogWindow;
class CKemroTerminalView;
class QAction;
class QKeyEvent;
class QLabel;
class QProgressBar;

// The main window: the control's view, the menu bar with the program's commands, the media
// control bar and the status bar with its progress bar, and two tool windows (log and content
// browser). It keeps its placement and the panels' visibility in the profile's "Settings"
// section, locks its size to the content while the content uses pixel sizes, and offers every
// key press to the control before its own shortcuts (a key the control takes reaches the
// control's window, and none of them).
//
// Its place is its frame's, title bar included: the saved place is taken before the window is
// made (the window manager then puts the frame there), and once the frame is known it is kept
// on the screen's available area, freely sized content made smaller where the window would not
// fit.
class CMainFrame : public QMainWindow {
public:
    CMainFrame();
    ~CMainFrame() override;

    // Creates the control and the panels; the control's failure code when it cannot be made.
    HRESULT createFrame();

    // Runs one of the program's commands (zelHost::cmd*).
    void runCommand(int command);
    QAction* action(int command) const;

    void setPendingOpen(const std::string& name) { m_pending = name; }
    void setFullScreenFlag(bool on) { m_fullScreen = on; }

    // From the view.
    void setMessageText(const std::string& text);
    void setTitleName(const std::string& name);
    void setContentSize(bool pixelMetric, int width, int height);
    void resizeViewTo(int width, int height);
    void onPlayStateChange(long newState, long oldState);
    void resetMediaControls();
    void appendLog(const std::string& text);
    void openUrl(const std::string& url);
    // A dropped file or one opened as a document.
    void openDocument(const std::string& path);

    CKemroTerminalView* view() const { return m_view; }
    CKemroDialogBar* mediaBar() const { return m_bar; }
    CKemroLogWindow* logWindow() const { return m_log; }
    CKemroContentBrowserDlg* contentBrowser() const { return m_browser; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* messagePane() const { return m_message; }
    bool progressTimerActive() const { return m_progressTimer.isActive(); }
    // One tick of the progress timer (also run by the timer every 10 ms while loading goes on).
    void progressTick();
    // The control told a status text: the engine tells its loading's progress with one, so a
    // progress timer that stopped runs again to follow it.
    void statusTold();

    // Asks the association question with message; writes the check state and repairs on Yes.
    void askAssociation(const std::string& message);
    // Called on Yes (the program's repair).
    std::function<void()> onResetAssociation;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void restartProgressTimer();
    void toggleToolWindow(QWidget* window, const char* prefix, bool& visible, bool& shownBefore);
    void toggleMediaControl();
    void toggleStatusBar();
    void toggleAlwaysOnTop();
    void openCommand(bool url);
    void keepViewSize(const std::function<void()>& change);
    // A key the control took reaches the control's window: false when the target is in it (the
    // key goes on), else a copy is sent there and true (the key stops here).
    bool keyToControl(QWidget* target, QKeyEvent* key);
    void applySizeLimits();
    // Puts the frame at its start place once the window manager has framed it, and keeps it on
    // the screen's available area.
    void placeWhenFramed();
    void placeOnScreen(const QPoint* wanted = nullptr);
    void saveProfile();
    void updateMenuStates();

    zelRegProfile m_profile;
    CKemroTerminalView* m_view = nullptr;
    CKemroDialogBar* m_bar = nullptr;
    CKemroLogWindow* m_log = nullptr;
    CKemroContentBrowserDlg* m_browser = nullptr;
    QLabel* m_message = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer m_progressTimer;
    // Since the progress timer's last start: a progress between nothing and done was read, and
    // how many ticks in a row read nothing.
    bool m_progressSeen = false;
    int m_progressQuietTicks = 0;
    std::map<int, QAction*> m_actions;
    std::string m_pending;
    bool m_fullScreen = false;
    bool m_freeResizing = true;
    int m_contentWidth = 640;
    int m_contentHeight = 480;
    bool m_mediaVisible = false;
    bool m_browserVisible = false;
    bool m_logVisible = false;
    bool m_browserShown = false;
    bool m_logShown = false;
    bool m_closing = false;
    bool m_shownBefore = false;
    bool m_placing = false;
    int m_placeLooks = 0;
    // Where the frame starts (the saved place, or the screen's corner), set once it is known.
    QPoint m_startPlace;
    // The key event last offered to the control (compared, never dereferenced) and the answer.
    const QEvent* m_keyEvent = nullptr;
    int m_keyType = 0;
    int m_keyCode = 0;
    quint64 m_keyTime = 0;
    bool m_keyTaken = false;
    // What the filter answered for that event: whether it stopped there.
    bool m_keyHeld = false;
    bool m_handingKey = false;
    bool m_pressOffered = false;
    bool m_pressTaken = false;
};
