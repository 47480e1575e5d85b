/*
 * Runs the player's main window: menus, the view that holds the player control, the media bar, the
 * status bar with its loading progress, and two tool windows. The constructor builds the widgets,
 * and createFrame must follow it to create the control, connect the bar to it and make the tool
 * windows. Menu actions and the tool windows' callbacks meet in runCommand, which forwards to the
 * control or changes the window itself, then refreshes the menu marks. A filter on the whole
 * application offers keys to the control ahead of Qt's shortcuts. Closing writes places and
 * visibility to the profile that createFrame and toggleToolWindow read.
 */
#include "host/CMainFrame.h"

#include "control/zelPlayerControlIds.h"
#include "host/CAskYesNoDlg.h"
#include "host/CKemroContentBrowserDlg.h"
#include "host/CKemroDialogBar.h"
#include "host/CKemroLogWindow.h"
#include "host/CKemroTerminalView.h"
#include "host/CSplashWnd.h"
#include "host/zelHostIds.h"

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>

using namespace zelHost;

namespace {

constexpr const char* kProgramGuideUrl = "http://127.0.0.1:22222/programGuide";

// How long the progress timer looks for a loading that has not begun to tell its progress (the
// status text that comes with each progress starts it again).
constexpr int kProgressQuietTicks = 200; // 2 s of 10 ms ticks

// The whole screen, including parts taken by panels or a task bar; 1024 by 768 stands in when Qt
// reports no screen.
QSize screenSize(const QWidget* widget)
{
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(1024, 768);
}

// The part of the screen that panels and task bars leave free. Its origin need not be 0, 0, so
// callers must use its x and y as well as its size.
QRect availableArea(const QWidget* widget)
{
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// How often, and how far apart, the window looks for the frame the window manager gives it after
// it shows (a window without a window manager has none).
constexpr int kFrameLooks = 40;
// Counted from zero, 40 looks have 39 waits between them: the search gives up after about 975 ms.
constexpr int kFrameLookMs = 25;

} // namespace

// Builds the widgets without a control: the bar has no player and the tool windows do not exist
// until createFrame.
CMainFrame::CMainFrame() : m_profile(kCompany, kAppName)
{
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QString::fromLatin1(kAppName));
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Client"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_view = new CKemroTerminalView(this);
    column->addWidget(m_view, 1);
    m_bar = new CKemroDialogBar(central);
    column->addWidget(m_bar);
    setCentralWidget(central);

    m_message = new QLabel(statusBar());
    m_message->setObjectName(QStringLiteral("MessagePane"));
    statusBar()->addWidget(m_message, 1);
    statusBar()->setSizeGripEnabled(false);
    // The bar is a child of the status bar but is not added to its layout, so its place is set by
    // hand. It starts with no width, and progressTick gives it a real place before showing it.
    m_progress = new QProgressBar(statusBar());
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(0, 2, 0, 16);
    m_progress->hide();

    m_progressTimer.setInterval(10);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { progressTick(); });

    // Must come after the view, the media bar and the status bar exist, because buildMenus ends in
    // updateMenuStates, which asks them for their state.
    buildMenus();
    qApp->installEventFilter(this);
}

// Order matters: the filter goes first so that no key is offered to a view being torn down, and
// the bar lets go of the player before the view releases the control behind it. The child widgets
// themselves are deleted later, by the base class.
CMainFrame::~CMainFrame()
{
    qApp->removeEventFilter(this);
    m_progressTimer.stop();
    m_bar->setPlayer(nullptr);
    m_view->destroyControl();
}

// Null for a command that has no menu entry.
QAction* CMainFrame::action(int command) const
{
    auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

// Builds the menus from one table: the first field is an index into the menu titles, a null text
// makes a separator, and the order of rows is the order on screen.
void CMainFrame::buildMenus()
{
    struct Item {
        int menu;
        const char* text;
        int command;
        const char* prompt;
        bool checkable;
    };
    static const char* const menus[] = {"&File", "&View", "Tools", "&Help"};
    static const Item items[] = {
        {0, "&Open File...", cmdOpenFile, "Open a local MPEG-4 file", false},
        {0, "Open URL...", cmdOpenUrl, "Open an MPEG-4 presentation via URL", false},
        {0, "Download URL...", cmdDownloadUrl, "Download an MPEG-4 file via URL and play it", false},
        {0, nullptr, 0, nullptr, false},
        {0, "E&xit", cmdExit, "Quit the application", false},
        {1, "&Content Browser", cmdContentBrowser, "Show the Content Browser window", true},
        {1, "&Media Control", cmdMediaControl, "Show/hide the Media Control toolbar", true},
        {1, "&Status Bar", cmdStatusBar, "Show or hide the status bar", true},
        {1, "&Log Window", cmdLogWindow, "Show or hide the log window", true},
        {1, "S&tatistics", cmdStatistics, "Show or hide the statistics window", false},
        {1, "P&references...", cmdPreferences, "Display user preferences dialog", false},
        {1, "Program Guide", cmdProgramGuide, "", false},
        {1, nullptr, 0, nullptr, false},
        {1, "&Full Screen", cmdFullScreen, "Switch to full screen mode", false},
        {1, "&PIP", cmdPip, "Show content without any frame in upper left corner always on top", true},
        {1, "&Always On Top", cmdAlwaysOnTop, "Make this application the topmost window", true},
        {1, "&Repeat", cmdRepeat, "Automatically rewind after end of stream", true},
        {2, "&Reset MP4 file association...", cmdResetAssociation,
         "Associate MP4 files with Kemro Lumora Player", false},
        {3, "&Help topics", cmdHelpTopics, "Display help topics", false},
        {3, "&Support on the Web", cmdSupport, "Visit Kemro support on the web", false},
        {3, nullptr, 0, nullptr, false},
        {3, "&About...", cmdAbout, "Display program information, version number and copyright", false},
    };
    QMenu* built[4];
    for (int i = 0; i < 4; ++i) {
        built[i] = menuBar()->addMenu(QString::fromLatin1(menus[i]));
        // The object name is the title without its mnemonic mark: "&File" gives "File".
        built[i]->setObjectName(QString::fromLatin1(menus[i]).remove(QLatin1Char('&')));
    }
    for (const Item& item : items) {
        if (!item.text) {
            built[item.menu]->addSeparator();
            continue;
        }
        QAction* action = built[item.menu]->addAction(QString::fromLatin1(item.text));
        action->setObjectName(QStringLiteral("cmd%1").arg(item.command));
        action->setStatusTip(QString::fromLatin1(item.prompt));
        action->setCheckable(item.checkable);
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { runCommand(command); });
        // Later code looks commands up here with operator[], which would give a null action for a
        // missing one. A command used below or in updateMenuStates must therefore keep its row in
        // the table.
        m_actions[command] = action;
    }
    m_actions[cmdOpenFile]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_actions[cmdMediaControl]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    // The chords work while the window is active, whether or not its menu bar is shown.
    addAction(m_actions[cmdOpenFile]);
    addAction(m_actions[cmdMediaControl]);
    // The marks are refreshed just before a menu opens too, since a state such as PIP belongs to
    // the control and can change without a menu command.
    for (QMenu* menu : built)
        connect(menu, &QMenu::aboutToShow, this, [this] { updateMenuStates(); });
    updateMenuStates();
}

// Sets the marks from the real state. Qt flips a checkable action by itself when it is triggered,
// even if the command then did nothing, so runCommand calls this at its end. setChecked does not
// emit triggered, so no command is run again from here.
void CMainFrame::updateMenuStates()
{
    m_actions[cmdContentBrowser]->setChecked(m_browser && m_browser->isVisible());
    m_actions[cmdMediaControl]->setChecked(m_mediaVisible);
    m_actions[cmdStatusBar]->setChecked(statusBar()->isVisible());
    m_actions[cmdLogWindow]->setChecked(m_log && m_log->isVisible());
    m_actions[cmdPip]->setChecked(m_view->player().isPip());
    m_actions[cmdAlwaysOnTop]->setChecked(windowFlags() & Qt::WindowStaysOnTopHint);
    // Content that cannot seek shows Repeat greyed and unchecked, even while the player's repeat
    // setting is on.
    const bool seekable = m_bar->seekable();
    m_actions[cmdRepeat]->setEnabled(seekable);
    m_actions[cmdRepeat]->setChecked(seekable && m_view->player().isRepeat());
}

// Second stage of construction, to be run once. A failure of the control is returned before the
// tool windows are made, so m_log and m_browser are not set then.
HRESULT CMainFrame::createFrame()
{
    // The place is the frame's. The window is moved there before it shows, and again once the
    // window manager has framed it: before, the frame is not known, and Qt takes the place as
    // the inner area's, its title bar above the screen for a place at the screen's top.
    const QSize screen = screenSize(this);
    int x = 0;
    int y = 0;
    zelHostRules::startPosition(m_profile.GetProfileInt(kSettings, "WindowPosX", 0),
                                m_profile.GetProfileInt(kSettings, "WindowPosY", 0), screen.width(),
                                screen.height(), x, y);
    // Kept for placeWhenFramed, which applies the same place again once the frame is known.
    m_startPlace = QPoint(x, y);
    move(x, y);
    const HRESULT hr = m_view->createControl();
    if (FAILED(hr))
        return hr;
    m_bar->setPlayer(&m_view->player());
    m_mediaVisible = m_profile.GetProfileInt(kSettings, "MediaControlVisible", 0) != 0;
    const bool logVisible = m_profile.GetProfileInt(kSettings, "LogWindowVisible", 0) != 0;
    const bool browserVisible = m_profile.GetProfileInt(kSettings, "ContentBrowserVisible", 0) != 0;

    // Both tool windows get a callback that runs their own toggle command, so a request from the
    // window takes the same path as the menu and keeps the marks right.
    m_log = new CKemroLogWindow(this, [this] { runCommand(cmdLogWindow); });
    m_browser = new CKemroContentBrowserDlg(
        this, [this](const std::string& url) { openUrl(url); }, [this] { runCommand(cmdContentBrowser); });
    m_bar->setVisible(m_mediaVisible);
    m_view->onInitialUpdate(std::string());
    // The tool windows open beside the main window once it is placed.
    QTimer::singleShot(0, this, [this, logVisible, browserVisible] {
        if (logVisible)
            runCommand(cmdLogWindow);
        if (browserVisible)
            runCommand(cmdContentBrowser);
    });
    CSplashWnd::showSplash(this);
    // Set from the event loop, after this method has returned, so it replaces a text that creating
    // the control may have put in the pane.
    QTimer::singleShot(0, this, [this] { setMessageText(kVersionText); });
    return S_OK;
}

// The single entry for commands. It may call itself, as the program guide does to open the
// browser, and unknown numbers change nothing.
void CMainFrame::runCommand(int command)
{
    zelHostPlayer& player = m_view->player();
    switch (command) {
    case cmdOpenFile:
        openCommand(false);
        break;
    case cmdOpenUrl:
        openCommand(true);
        break;
    case cmdDownloadUrl:
        player.doMenuCommand(KPC_MENU_CMD_DOWNLOAD_URL);
        // The timer has to be started anew here, since it stops itself after a finished loading or
        // a quiet spell.
        restartProgressTimer();
        break;
    case cmdExit:
        close();
        break;
    case cmdContentBrowser:
        toggleToolWindow(m_browser, "ContentBrowser", m_browserVisible, m_browserShown);
        break;
    case cmdLogWindow:
        toggleToolWindow(m_log, "LogWindow", m_logVisible, m_logShown);
        break;
    case cmdMediaControl:
        toggleMediaControl();
        break;
    case cmdStatusBar:
        toggleStatusBar();
        break;
    case cmdStatistics:
        player.doMenuCommand(KPC_MENU_CMD_STATISTICS);
        break;
    case cmdPreferences:
        player.doMenuCommand(KPC_MENU_CMD_PREFERENCES);
        break;
    case cmdProgramGuide:
        // The browser command is a toggle: without this test, a browser that is already open would
        // be hidden instead of shown.
        if (!m_browser->isVisible())
            runCommand(cmdContentBrowser);
        m_browser->navigate(kProgramGuideUrl);
        break;
    case cmdFullScreen:
        player.doMenuCommand(KPC_MENU_CMD_FULLSCREEN);
        break;
    case cmdPip:
        player.setPip(!player.isPip());
        break;
    case cmdAlwaysOnTop:
        toggleAlwaysOnTop();
        break;
    case cmdRepeat:
        // Matches the disabled menu entry, for callers that run the command directly.
        if (m_bar->seekable())
            player.setRepeat(!player.isRepeat());
        break;
    case cmdResetAssociation:
        askAssociation("Do you want to associate MPEG-4 files with " + std::string(kAppName) + "?");
        break;
    case cmdHelpTopics:
        player.doMenuCommand(KPC_MENU_CMD_HELP);
        break;
    case cmdSupport:
        player.doMenuCommand(KPC_MENU_CMD_SUPPORT);
        break;
    case cmdAbout:
        player.doMenuCommand(KPC_MENU_CMD_ABOUT);
        break;
    default:
        break;
    }
    updateMenuStates();
}

// Cancel leaves the profile untouched. Yes and No both store the check box, so a user can decline
// the association and still turn the startup check off.
void CMainFrame::askAssociation(const std::string& message)
{
    const int state = m_profile.GetProfileInt(kSettings, "CheckFileAssociation", 1);
    CAskYesNoDlg dialog(this, message, "Always check file associations on startup", state);
    const int answer = dialog.ask();
    if (answer == CAskYesNoDlg::answerCancel)
        return;
    m_profile.WriteProfileInt(kSettings, "CheckFileAssociation", dialog.checkState());
    if (answer == CAskYesNoDlg::answerYes && onResetAssociation)
        onResetAssociation();
}

// A waiting m_pending is opened in place of either dialog and is used up by it, so the next call
// shows the dialog again.
void CMainFrame::openCommand(bool url)
{
    bool opened = false;
    if (!m_pending.empty()) {
        m_view->openUrl(m_pending);
        m_pending.clear();
        opened = true;
    } else if (url) {
        m_view->openUrl(std::string());
    } else {
        m_view->doMenuCommand(KPC_MENU_CMD_OPEN_FILE);
    }
    restartProgressTimer();
    // Full screen follows only when a waiting address was opened here, not after a dialog, whose
    // outcome is not known at this point. It is run from the event loop, once this command has
    // finished.
    if (m_fullScreen && opened)
        QTimer::singleShot(0, this, [this] { runCommand(cmdFullScreen); });
}

void CMainFrame::openUrl(const std::string& url) { m_view->openUrl(url); }

void CMainFrame::openDocument(const std::string& path)
{
    // Opened just to learn whether the file can be read; the view is given the path, not the
    // handle. On failure the current document stays as it is and the status bar tells why.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        setMessageText("Cannot open " + path);
        return;
    }
    std::fclose(file);
    m_view->onInitialUpdate(path);
}

void CMainFrame::restartProgressTimer()
{
    m_progressTimer.stop();
    m_progressSeen = false;
    m_progressQuietTicks = 0;
    // A child of a hidden window reports itself as not visible, so before the main window shows,
    // the timer is started regardless. Once it is shown, a hidden status bar keeps the timer off.
    if (statusBar()->isVisible() || !isVisible())
        m_progressTimer.start();
}

// A running timer is left alone, because a restart would clear m_progressSeen, and the drop back
// to 0 that ends a loading would then be taken for one that has not begun.
void CMainFrame::statusTold()
{
    if (!m_progressTimer.isActive() && !m_closing)
        restartProgressTimer();
}

void CMainFrame::progressTick()
{
    int percent = 0;
    // A failed query leaves the bar, the counters and the timer as they were; the next tick asks
    // again.
    if (FAILED(m_view->player().progressPos(percent)))
        return;
    // The timer runs while a loading goes on: it stops once the progress is done (back to
    // nothing, or full), or when none has begun for a while.
    if (percent <= 0) {
        m_progress->setValue(0);
        m_progress->hide();
        // Zero has two meanings. Before any progress it adds to the quiet count, and the 200th
        // such tick stops the timer; after progress, as in 0, 35, 80, 0, it means the loading is
        // over and stops it at once.
        if (m_progressSeen || ++m_progressQuietTicks >= kProgressQuietTicks)
            m_progressTimer.stop();
    } else if (percent < 100) {
        m_progressSeen = true;
        m_progressQuietTicks = 0;
        // Worked out anew on each tick, so the bar follows the window's width while it is being
        // resized.
        const zelHostRules::Rect place = zelHostRules::progressBarRect(width());
        m_progress->setGeometry(place.x, place.y, place.width, place.height);
        m_progress->show();
        m_progress->raise();
        if (m_progress->value() != percent)
            m_progress->setValue(percent);
    } else {
        m_progress->setValue(100);
        m_progress->hide();
        m_progressTimer.stop();
    }
}

void CMainFrame::setMessageText(const std::string& text) { m_message->setText(QString::fromStdString(text)); }

void CMainFrame::setTitleName(const std::string& name)
{
    setWindowTitle(name.empty() ? QString::fromLatin1(kAppName)
                                : QString::fromStdString(name + " - " + kAppName));
}

// Records the rule for the new content but does not resize to it: for pixel content,
// applySizeLimits locks the size the window has now. Fitting the window is the work of
// resizeViewTo.
void CMainFrame::setContentSize(bool pixelMetric, int width, int height)
{
    m_freeResizing = !pixelMetric;
    m_contentWidth = width;
    m_contentHeight = height;
    applySizeLimits();
}

// With the free rule off, this pins the window to its present size, so it must run after a size
// change and not before.
void CMainFrame::applySizeLimits()
{
    if (m_freeResizing) {
        setMinimumSize(100, 100);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(size());
    }
}

// Finds the window size from the inside out: the limits are lifted, the view is pinned to the
// wanted size, and the window takes the smallest size its layout then allows. Menu bar, media bar
// and status bar are thus counted without adding up their heights.
void CMainFrame::resizeViewTo(int width, int height)
{
    const bool free = m_freeResizing;
    m_freeResizing = true;
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_view->setFixedSize(std::max(1, width), std::max(1, height));
    // Layouts cache their sizes and would otherwise recompute later, from the event loop. Both are
    // forced now, inner before outer, so that totalMinimumSize already reflects the pinned view.
    centralWidget()->layout()->invalidate();
    centralWidget()->layout()->activate();
    layout()->invalidate();
    layout()->activate();
    resize(layout()->totalMinimumSize());
    // Unpins the view; left fixed, it would keep a freely sized window from being resized by the
    // user.
    m_view->setMinimumSize(1, 1);
    m_view->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_freeResizing = free;
    applySizeLimits();
    // Held back until placeWhenFramed has finished, since the frame's size is not known before
    // that. Inside placeOnScreen the nested call returns at once because of m_placing.
    if (m_shownBefore && m_placeLooks >= kFrameLooks)
        placeOnScreen();
}

// Only the first show places the window. Later ones, such as the show in toggleAlwaysOnTop, must
// not throw it back to the start place.
void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownBefore)
        return;
    m_shownBefore = true;
    placeWhenFramed();
}

void CMainFrame::placeWhenFramed()
{
    const QWindow* handle = windowHandle();
    const bool framed = handle != nullptr && !handle->frameMargins().isNull();
    if (!framed && ++m_placeLooks < kFrameLooks) {
        QTimer::singleShot(kFrameLookMs, this, [this] { placeWhenFramed(); });
        return;
    }
    // Also the sign for resizeViewTo that the start placing is over, so it is set even if the
    // frame was found at the first look.
    m_placeLooks = kFrameLooks;
    placeOnScreen(&m_startPlace);
}

// Brings the window, frame included, into the free area, starting from the wanted place or, when
// null, from where it is. Hidden, minimized, maximized and full-screen windows are left alone.
void CMainFrame::placeOnScreen(const QPoint* wanted)
{
    if (m_placing || m_closing || !isVisible() || isMinimized() || isMaximized() || isFullScreen())
        return;
    m_placing = true;
    const QRect area = availableArea(this);
    QRect frame = frameGeometry();
    // Freely sized content gives up what the window lacks to fit; content of its own pixel
    // size keeps it (the engine draws the scene at that size only).
    if (m_freeResizing && (frame.width() > area.width() || frame.height() > area.height())) {
        const QSize view = m_view->size();
        // The view gives up what the whole frame has too much. With an area of 1024 by 728, a
        // frame of 1200 by 800 and a view of 1180 by 700, the view becomes 1004 by 628.
        const int width = view.width() - std::max(0, frame.width() - area.width());
        const int height = view.height() - std::max(0, frame.height() - area.height());
        resizeViewTo(std::max(100, width), std::max(100, height));
        frame = frameGeometry();
    }
    const QPoint at = wanted ? *wanted : frame.topLeft();
    const zelHostRules::Rect placed = zelHostRules::keepInArea(
        {at.x(), at.y(), frame.width(), frame.height()},
        {area.x(), area.y(), area.width(), area.height()});
    if (placed.x != frame.x() || placed.y != frame.y())
        move(placed.x, placed.y);
    m_placing = false;
}

// Lets the window, not the view, take up the change: when a bar is hidden, the window gets shorter
// and the picture keeps its size. The size must be read before the change, as the layout may alter
// it.
void CMainFrame::keepViewSize(const std::function<void()>& change)
{
    const QSize area = m_view->size();
    change();
    resizeViewTo(area.width(), area.height());
}

void CMainFrame::toggleStatusBar()
{
    // Before the main window shows, isVisible is false for its children, so the status bar's own
    // hidden flag decides instead.
    const bool visible = statusBar()->isVisible() || (!isVisible() && !statusBar()->isHidden());
    keepViewSize([this, visible] { statusBar()->setVisible(!visible); });
    if (visible)
        m_progressTimer.stop();
    else
        restartProgressTimer();
}

// Goes by m_mediaVisible rather than the widget's visibility, which is false while the main window
// is hidden. The position timer is started and stopped along with the bar.
void CMainFrame::toggleMediaControl()
{
    keepViewSize([this] {
        if (m_mediaVisible) {
            m_bar->stopPositionTimer();
            m_bar->hide();
            m_mediaVisible = false;
        } else {
            m_bar->show();
            m_mediaVisible = true;
            m_bar->startPositionTimer();
        }
    });
}

// The prefix forms the profile keys, so "LogWindow" gives LogWindowX, LogWindowY, LogWindowCX and
// LogWindowCY. The two flags are references to the caller's members for that window and are
// updated here.
void CMainFrame::toggleToolWindow(QWidget* window, const char* prefix, bool& visible, bool& shownBefore)
{
    if (!window)
        return;
    if (window->isVisible()) {
        window->hide();
        visible = false;
        return;
    }
    const std::string name(prefix);
    const zelHostRules::Rect saved = {m_profile.GetProfileInt(kSettings, (name + "X").c_str(), 0),
                                      m_profile.GetProfileInt(kSettings, (name + "Y").c_str(), 0),
                                      m_profile.GetProfileInt(kSettings, (name + "CX").c_str(), 0),
                                      m_profile.GetProfileInt(kSettings, (name + "CY").c_str(), 0)};
    const QRect frame = window->frameGeometry();
    // Position with the frame, size without it: this is what move and resize expect and what
    // saveProfile writes. Mixing the two would make the window grow by its frame at each restore.
    const zelHostRules::Rect current = {frame.x(), frame.y(), window->width(), window->height()};
    const QPoint client = centralWidget()->mapToGlobal(QPoint(0, 0));
    const QSize screen = screenSize(this);
    const zelHostRules::ToolPlacement placement = zelHostRules::toolWindowPlacement(
        saved, shownBefore, current, client.x(), client.y(), screen.width(), screen.height());
    if (placement.move) {
        window->move(placement.rect.x, placement.rect.y);
        window->resize(placement.rect.width, placement.rect.height);
    }
    window->show();
    visible = true;
    shownBefore = true;
    if (window == m_browser)
        m_browser->addressBox()->setFocus();
}

// Changing a window flag makes Qt hide the window and may give it a new native one, so the place
// is remembered and restored, and the window is shown again.
void CMainFrame::toggleAlwaysOnTop()
{
    const bool top = windowFlags() & Qt::WindowStaysOnTopHint;
    const QPoint place = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, !top);
    move(place);
    show();
}

void CMainFrame::onPlayStateChange(long newState, long oldState)
{
    m_bar->onPlayStateChange(newState, oldState);
    // Whatever the bar did with the new state, its position timer must not run on while the bar is
    // out of sight.
    if (!m_bar->isVisible())
        m_bar->stopPositionTimer();
}

void CMainFrame::resetMediaControls() { m_bar->resetMediaControls(); }

void CMainFrame::appendLog(const std::string& text)
{
    // Text that arrives before createFrame has made the log window is dropped.
    if (m_log)
        m_log->appendText(text);
}

// Sees the events of the whole application, so it first narrows them to keys bound for widgets of
// this window, with no modal dialog open. Returning true stops the event there; false lets Qt
// carry on with it.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this || QApplication::activeModalWidget())
        return QMainWindow::eventFilter(watched, event);
    // A key the control took, handed to the control's window: it is the control's already.
    if (m_handingKey)
        return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // One key event travels up through the widgets' parents: it is offered once. A press is
    // offered at its shortcut override when there is one (so that a key the control takes never
    // reaches the menu's shortcuts), else when it arrives.
    if (event == m_keyEvent && type == m_keyType && key->key() == m_keyCode &&
        key->timestamp() == m_keyTime) {
        // The same event met again at a parent widget: the stored answer is repeated without
        // asking the control a second time.
        if (m_keyTaken && type == QEvent::ShortcutOverride)
            event->accept();
        return m_keyHeld;
    }
    m_keyEvent = event;
    m_keyType = type;
    m_keyCode = key->key();
    m_keyTime = key->timestamp();
    // The next event from the loop is another one, even at the same address.
    QTimer::singleShot(0, this, [this] { m_keyEvent = nullptr; });
    if (type == QEvent::ShortcutOverride) {
        // The answer is kept for the key press that follows this override, so that one keystroke
        // does not reach the control twice.
        m_keyTaken = m_view->offerKey(key);
        m_keyHeld = m_keyTaken;
        m_pressOffered = true;
        m_pressTaken = m_keyTaken;
        if (m_keyTaken) {
            event->accept();
            return true;
        }
        // Not overridden unless the focus widget itself wants the key.
        event->ignore();
        return false;
    }
    if (type == QEvent::KeyPress) {
        // Uses the answer given at the override when there was one. The marks are then cleared, so
        // that a press arriving without an override is offered by itself.
        m_keyTaken = m_pressOffered ? m_pressTaken : m_view->offerKey(key);
        m_pressOffered = m_pressTaken = false;
    } else {
        m_keyTaken = m_view->offerKey(key);
    }
    // Taken does not mean held: a key already on its way to the control's window is let through,
    // and only one bound elsewhere is stopped here.
    m_keyHeld = m_keyTaken && keyToControl(widget, key);
    return m_keyHeld;
}

// Returns true when the original event must be stopped, either because a copy was delivered or
// because there is no control window to receive it.
bool CMainFrame::keyToControl(QWidget* target, QKeyEvent* key)
{
    // The control takes the key to act on it in its window, as the window system would have
    // brought it there: on its way to the control's window (or a window inside it) it goes on,
    // bound elsewhere (the focus on the media bar) a copy is handed to the control's window.
    QWidget* control = m_view->controlWindow();
    if (!control)
        return true;
    if (target == control || control->isAncestorOf(target))
        return false;
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                   key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                   key->isAutoRepeat(), static_cast<quint16>(key->count()));
    // Sending the copy passes through eventFilter again; the mark lets it by, where otherwise it
    // would be offered to the control once more.
    m_handingKey = true;
    QCoreApplication::sendEvent(control, &copy);
    m_handingKey = false;
    return true;
}

void CMainFrame::saveProfile()
{
    // A minimized or maximized window has no useful place of its own, so the values stored earlier
    // are kept.
    if (!isMinimized() && !isMaximized()) {
        const QRect frame = frameGeometry();
        m_profile.WriteProfileInt(kSettings, "WindowPosX", frame.x());
        m_profile.WriteProfileInt(kSettings, "WindowPosY", frame.y());
        m_profile.WriteProfileInt(kSettings, "WindowPosCX", frame.width());
        m_profile.WriteProfileInt(kSettings, "WindowPosCY", frame.height());
    }
    m_profile.WriteProfileInt(kSettings, "MediaControlVisible", m_mediaVisible ? 1 : 0);
    m_profile.WriteProfileInt(kSettings, "ContentBrowserVisible", m_browser && m_browser->isVisible() ? 1 : 0);
    m_profile.WriteProfileInt(kSettings, "LogWindowVisible", m_log && m_log->isVisible() ? 1 : 0);
    auto place = [this](QWidget* window, const std::string& name) {
        if (!window)
            return;
        const QRect frame = window->frameGeometry();
        m_profile.WriteProfileInt(kSettings, (name + "X").c_str(), frame.x());
        m_profile.WriteProfileInt(kSettings, (name + "CX").c_str(), window->width());
        m_profile.WriteProfileInt(kSettings, (name + "Y").c_str(), frame.y());
        m_profile.WriteProfileInt(kSettings, (name + "CY").c_str(), window->height());
    };
    place(m_browser, "ContentBrowser");
    place(m_log, "LogWindow");
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Guards against a second close event: the tool windows are hidden by then, and saving again
    // would record them as closed.
    if (!m_closing) {
        m_closing = true;
        m_bar->stopPositionTimer();
        m_progressTimer.stop();
        // Must come before the tool windows are hidden below, because their visibility is read
        // from the widgets.
        saveProfile();
        CSplashWnd::hideSplash();
        if (m_log)
            m_log->hide();
        if (m_browser)
            m_browser->hide();
    }
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    // Opens the first local file of the drop and ignores the rest; web addresses are skipped, and
    // a drop without a local file is not accepted here.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            openDocument(url.toLocalFile().toStdString());
            event->acceptProposedAction();
            return;
        }
    }
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
}
