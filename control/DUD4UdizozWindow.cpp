/*
 * Everything here turns on the window's thread. Full-screen commands and statistics arriving on
 * another thread post an event with an answer box to m_window, list the box in m_pendingBoxes and
 * block; windowEvent then does the work and sets the answer. m_windowMutex covers the window check
 * together with the post, and m_pendingMutex covers the list. Full-screen requests come down to
 * toggleFullScreen, which flips the session's state, so the callers first check that a flip is
 * what they want. Deferred steps use m_window as their context, so Qt drops them once that window
 * is gone.
 */
#include "control/DUD4Udizoz.h"

#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/systems/zelClientAppSession.h"
#include "control/engine/zelPlayerServices.h"
#include "control/zelWinAppSession.h"
#include "control/engine/zelPlayerPresenter.h"
#include "control/zelControlEvents.h"
#include "control/zelControlWindow.h"
#include "control/zelDisplayWatcher.h"
#include "control/zelScreenSaverInhibitor.h"
#include "control/zelWidgetImpl_activex.h"
#include "runtime/zelClock.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

// The control's display modes (full screen, picture-in-picture), its keyboard and mouse for the
// scene, the statistics window and display changes.

namespace ev = zelControlEvents;

// A session alone is not enough: until it has a presenter object there is no picture to replace
// the logo.
bool DUD4Udizoz::showsLogo() const
{
    return !m_session || !m_session->getPresenterObject();
}

// --- Input --------------------------------------------------------------------------------

bool DUD4Udizoz::windowInput(QEvent* event)
{
    if (!m_session)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        m_input.key(*static_cast<QKeyEvent*>(event));
        // Kept here: a key the surface leaves would reach the control's window a second time.
        return true;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A move reports Qt::NoButton as its button, so it is exempt from the left-button test,
        // which would otherwise reject every move.
        if (event->type() != QEvent::MouseMove && mouse->button() != Qt::LeftButton)
            return false; // the right button's context menu
        m_input.mouse(*mouse);
        return true;
    }
    default:
        return false;
    }
}

// Without a session the two full-screen flags keep their defaults, while pip is still reported
// because it belongs to the control.
zelControlKeyRouter::Display DUD4Udizoz::display() const
{
    zelControlKeyRouter::Display display;
    if (m_session) {
        display.fullScreen = m_session->isFullScreen();
        display.switching = m_session->isSwitchingFullScreen();
    }
    display.pip = m_pip;
    return display;
}

// With posted set, the command runs from the event loop after the current handler has returned;
// otherwise it runs at once.
void DUD4Udizoz::fullScreenCommand(bool posted)
{
    if (!posted) {
        fullScreenCommand();
        return;
    }
    if (m_window)
        QMetaObject::invokeMethod(m_window, [this] { fullScreenCommand(); }, Qt::QueuedConnection);
}

// Call this only while picture-in-picture is on, because togglePip() flips the mode and would
// otherwise enter it. The top level is asked for after the toggle, when m_window is back under its
// former parent, and the close is queued so that the calling handler can finish first.
void DUD4Udizoz::leavePipAndClose()
{
    togglePip();
    if (QWidget* top = topLevel())
        QMetaObject::invokeMethod(top, &QWidget::close, Qt::QueuedConnection);
}

void DUD4Udizoz::pointerEvent(const zelEvent& event)
{
    if (m_session)
        m_session->pointerEvent(event);
}

void DUD4Udizoz::applyCursor()
{
    if (!m_session || !m_widget)
        return;
    m_widget->setCursor(m_session->getCursorKind());
}

void DUD4Udizoz::passHeldMoveLater(int delayMs)
{
    if (m_window)
        QTimer::singleShot(delayMs, m_window, [this] { m_input.passHeldMove(); });
}

zelInt64 DUD4Udizoz::nowMs()
{
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

// --- Full screen --------------------------------------------------------------------------

void DUD4Udizoz::fullScreenCommand()
{
    if (!onWindowThread()) {
        auto answer = std::make_shared<ev::Answer>();
        {
            // The window check, the listing and the post form one step under this lock. The wait
            // comes after it is released: windowEvent takes the same mutex before answering, so
            // waiting with it held would deadlock.
            const std::lock_guard<std::mutex> guard(m_windowMutex);
            if (!m_window || m_answerBoxesZero.load())
                return;
            {
                const std::lock_guard<std::mutex> pending(m_pendingMutex);
                // Listed before the event is posted, so the blocked thread can be released through
                // m_pendingBoxes even while its event is still queued.
                m_pendingBoxes.push_back(answer);
            }
            auto* event = new ev::Event(ev::fullScreen);
            event->answer = answer;
            QCoreApplication::postEvent(m_window, event);
        }
        answer->wait();
        return;
    }
    // Until the new source's size is known, the command only flips the wish.
    if (m_srcChangePending) {
        // Two commands in this state cancel out: the wish goes from false to true and back to
        // false, and no switch is made.
        m_deferredFullScreen = !m_deferredFullScreen;
        return;
    }
    // Nothing to switch before the first presentation has started the presenter.
    if (!m_session || !m_session->getPresenterObject() ||
        m_session->isSwitchingFullScreen())
        return;
    if (!m_session->isFullScreen() && m_inPlaceSite)
        m_inPlaceSite->OnUIActivate();
    toggleFullScreen();
}

// Turns the toggle into a set: asking for the state already in force, or asking during a switch,
// does nothing.
void DUD4Udizoz::setFullScreen(bool on)
{
    if (!m_session)
        return;
    zelClientAppSession& session = *m_session;
    if (session.isSwitchingFullScreen() || session.isFullScreen() == on)
        return;
    fullScreenCommand();
}

// Needs a session, which the callers check. The statistics window is removed first, in both
// directions.
void DUD4Udizoz::toggleFullScreen()
{
    showStatisticsDialog(false);
    // Read before the session toggles, since the screen saver and focus steps need the direction
    // of this switch, not the state after it.
    const bool entering = !m_session->isFullScreen();
    if (!m_screenSaver)
        m_screenSaver = std::make_unique<zelScreenSaverInhibitor>();
    if (entering)
        m_screenSaver->inhibit(QStringLiteral("Playing full screen"));
    else
        m_screenSaver->uninhibit();
    m_session->toggleFullScreen();
    // The surface shows by itself while full screen: it takes the keys that leave it.
    if (m_surface && entering) {
        m_surface->activateWindow();
        m_surface->setFocus(Qt::OtherFocusReason);
    } else if (m_window && !entering) {
        m_window->setFocus(Qt::OtherFocusReason);
    }
}

// Outside full screen the size is applied at once. Otherwise it travels as a new contentSize event
// until the session is out: 640 by 360 arriving in full screen queues the leaving, and 20 ms later
// is posted again with a = 640 and b = 360.
void DUD4Udizoz::contentSize(int width, int height)
{
    if (!m_window || !m_session)
        return;
    zelClientAppSession& session = *m_session;
    if (!session.isSwitchingFullScreen() && !session.isFullScreen()) {
        m_window->resize(width, height);
        return;
    }
    // Leave full screen first (a switch under way ends by itself), then take the size. The
    // leaving is not a user's command: while the new source's size is pending, a command would
    // only flip the deferred wish, once per repost, and leave it to chance.
    if (!session.isSwitchingFullScreen())
        QMetaObject::invokeMethod(m_window, [this] {
            // Tested again because this runs later: if full screen has ended meanwhile, the toggle
            // would enter it again.
            if (m_session && m_session->getPresenterObject() && m_session->isFullScreen() &&
                !m_session->isSwitchingFullScreen())
                toggleFullScreen();
        }, Qt::QueuedConnection);
    QTimer::singleShot(session.isSwitchingFullScreen() ? 100 : 20, m_window, [this, width, height] {
        auto again = std::make_unique<ev::Event>(ev::contentSize);
        again->a = width;
        again->b = height;
        post(std::move(again));
    });
}

// --- Picture-in-picture -------------------------------------------------------------------

void DUD4Udizoz::togglePip()
{
    if (!m_window)
        return;
    m_pip = !m_pip;
    if (m_pip) {
        // Parent and geometry are saved before setParent() changes them, as leaving the mode
        // restores both.
        m_pipParent = m_window->parentWidget();
        m_pipGeometry = m_window->geometry();
        auto* frame = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                                Qt::WindowStaysOnTopHint);
        frame->setObjectName("MP4PlayerPIP");
        frame->setAttribute(Qt::WA_DeleteOnClose);
        frame->resize(m_window->size());
        frame->move(0, 0);
        m_window->setParent(frame);
        m_window->move(0, 0);
        // Needed because setParent() hides a widget, even one that was visible.
        m_window->show();
        frame->show();
        m_pipHidden.clear();
        // Goes from the innermost ancestor outwards. isVisible() is true only while the ancestors
        // are shown too, so hiding the outer window first would make the inner ones look hidden
        // already and leave them off the list.
        for (QWidget* ancestor = m_pipParent; ancestor; ancestor = ancestor->parentWidget()) {
            if (ancestor->isVisible()) {
                m_pipHidden.emplace_back(ancestor);
                ancestor->hide();
            }
        }
        return;
    }
    // Taken before the reparenting, after which window() would give the host's top level instead
    // of the frame.
    QWidget* frame = m_window->window();
    // Shown in reverse, outermost first; entries that have become null are skipped.
    for (auto it = m_pipHidden.rbegin(); it != m_pipHidden.rend(); ++it)
        if (*it)
            (*it)->show();
    m_pipHidden.clear();
    m_window->setParent(m_pipParent);
    m_window->setGeometry(m_pipGeometry);
    m_window->show();
    // The name check keeps the host's own window from being closed. The frame deletes itself and
    // its children on close, so m_window must have left it by now.
    if (frame != m_window && frame->objectName() == QLatin1String("MP4PlayerPIP"))
        frame->close();
}

// --- Statistics ---------------------------------------------------------------------------

void DUD4Udizoz::showStatisticsDialog(bool show)
{
    if (!show) {
        // Cleared before the dialog is deleted, so that sendStatistics stops posting records for
        // it.
        m_statisticsShown.store(false);
        delete m_statistics.data();
        return;
    }
    QWidget* owner = m_window ? m_window->window() : nullptr;
    if (!m_statistics) {
        auto* dialog = new zelStatisticsDialog(this, owner);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [this] { m_statisticsShown.store(false); });
        // Covers a dialog that is deleted without finishing, for instance together with its owner.
        QObject::connect(dialog, &QObject::destroyed, m_window,
                         [this] { m_statisticsShown.store(false); });
        // At the owner's right edge and top, kept on the screen.
        if (owner) {
            dialog->adjustSize();
            const QRect frame = owner->frameGeometry();
            // QRect::right() is the last column inside, hence the + 1. On a screen 1920 wide
            // starting at 0, an owner at 1000 that is 800 wide gives 1800; a dialog 300 wide is
            // then pulled back to 1620.
            QPoint at(frame.right() + 1, frame.top());
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->geometry();
                at.setX(std::min(at.x(), area.right() + 1 - dialog->width()));
                at.setY(std::min(at.y(), area.bottom() + 1 - dialog->height()));
            }
            dialog->move(at);
        }
        m_statistics = dialog;
    }
    m_statistics->show();
    m_statisticsShown.store(true);
    // Showing the dialog can take the activation, so it is handed back to the owner.
    if (owner)
        owner->activateWindow();
}

void DUD4Udizoz::refreshStatistics(const std::vector<zelChannelStats*>* stats)
{
    if (m_statistics)
        m_statistics->refresh(stats);
}

void DUD4Udizoz::resetStatistics()
{
    if (m_session)
        m_session->resetStatistics();
}

int DUD4Udizoz::sendStatistics(const std::vector<zelChannelStats*>& stats)
{
    // A cheap atomic test that spares the locks and the wait while no dialog is shown.
    if (!m_statisticsShown.load())
        return 0;
    if (onWindowThread()) {
        if (!m_answerBoxesZero.load())
            refreshStatistics(&stats);
        return 0;
    }
    auto answer = std::make_shared<ev::Answer>();
    {
        const std::lock_guard<std::mutex> guard(m_windowMutex);
        if (!m_window || m_answerBoxesZero.load())
            return 0;
        {
            const std::lock_guard<std::mutex> pending(m_pendingMutex);
            m_pendingBoxes.push_back(answer);
        }
        auto* event = new ev::Event(ev::statistics);
        // Only a pointer to the caller's vector travels with the event; the wait below keeps that
        // vector alive until the window thread has read it.
        event->data = &stats;
        event->answer = answer;
        QCoreApplication::postEvent(m_window, event);
    }
    answer->wait();
    return 0;
}

// Returns true when the event has been dealt with. While m_deferring is set it returns false and
// leaves the event unanswered. The empty locked block lets a sender that is still inside its own
// locked section get out before the event is handled.
bool DUD4Udizoz::windowEvent(QEvent* event)
{
    const auto type = static_cast<int>(event->type());
    if (type != ev::statistics && type != ev::fullScreen)
        return false;
    if (m_deferring)
        return false;
    { const std::lock_guard<std::mutex> meet(m_windowMutex); }
    auto* ours = static_cast<ev::Event*>(event);
    // Answered while the control waited for its session: the sender has gone on, and its
    // records with it; the full screen stays as it is.
    if (ours->answer && ours->answer->isDone())
        return true;
    if (type == ev::statistics)
        refreshStatistics(static_cast<const std::vector<zelChannelStats*>*>(ours->data));
    else
        fullScreenCommand();
    // Set last: it releases the waiting sender, whose records may disappear right afterwards.
    if (ours->answer)
        ours->answer->set(0);
    return true;
}

// --- Display changes ----------------------------------------------------------------------

void DUD4Udizoz::watchDisplay()
{
    if (!m_displayWatcher)
        m_displayWatcher = std::make_unique<zelDisplayWatcher>([this] { displayChanged(); });
}

void DUD4Udizoz::displayChanged()
{
    // A change reported during a full-screen switch is ignored, so the device is not reset in the
    // middle of it.
    if (!m_session || m_session->isSwitchingFullScreen())
        return;
    if (zelPlayerPresenter* presenter = zelPlayerPresenterOf(*m_session))
        presenter->presenter().resetDevice();
}
