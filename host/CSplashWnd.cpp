/*
 * Paints a picture once and shows it in a frameless window that closes itself. showSplash() makes
 * the window and records it in s_current; the timer and the application-wide event filter both end
 * in hideSplash(), which clears s_current and closes the window. Closing also deletes it, so
 * nobody holds ownership of it.
 */
#include "host/CSplashWnd.h"

#include "host/zelHostIds.h"

#include <QApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

namespace {

QPixmap splashPicture()
{
    QPixmap picture(435, 330);
    QPainter painter(&picture);
    QLinearGradient shade(0, 0, 0, 330);
    shade.setColorAt(0, QColor(16, 32, 72));
    shade.setColorAt(1, QColor(4, 8, 20));
    painter.fillRect(picture.rect(), shade);
    painter.setPen(QColor(230, 230, 240));
    QFont title = painter.font();
    title.setPointSize(22);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(0, 110, 435, 50), Qt::AlignCenter, QString::fromLatin1(zelHost::kAppName));
    QFont small = painter.font();
    small.setPointSize(10);
    small.setBold(false);
    painter.setFont(small);
    painter.drawText(QRect(0, 165, 435, 30), Qt::AlignCenter,
                     QStringLiteral("Version ") + QString::fromLatin1(zelHost::kVersionText));
    return picture;
}

} // namespace

CSplashWnd::CSplashWnd(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint), m_owner(owner)
{
    setObjectName(QStringLiteral("Splash"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_picture = splashPicture();
    setFixedSize(m_picture.size());
    setCursor(Qt::ArrowCursor);
    QRect area;
    // Centres on a visible owner, else on the primary screen: an owner frame at (100,100) sized
    // 800x600 has its centre at (499,399), so the 435x330 picture goes to (282,234).
    if (owner && owner->isVisible() && !owner->isMinimized())
        area = owner->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [] { hideSplash(); });
}

CSplashWnd::~CSplashWnd()
{
    qApp->removeEventFilter(this);
    if (s_current == this)
        s_current = nullptr;
}

void CSplashWnd::showSplash(QWidget* owner)
{
    if (!s_enabled || s_current)
        return;
    QPointer<CSplashWnd> splash = new CSplashWnd(owner);
    // Recorded before show(), so that a nested call made while showing returns at the check above.
    s_current = splash;
    splash->show();
    // Showing may run the event loop; the timer and the key and mouse watch start once it is up.
    if (!splash)
        return;
    splash->repaint();
    splash->m_timer.start(2000);
    qApp->installEventFilter(splash);
}

void CSplashWnd::hideSplash()
{
    CSplashWnd* splash = s_current;
    if (!splash)
        return;
    // Cleared before close(), so a second hideSplash(), from the timer or a queued press, finds
    // nothing to do.
    s_current = nullptr;
    QWidget* owner = splash->m_owner;
    splash->close();
    if (owner)
        owner->update();
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

bool CSplashWnd::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        if (s_current == this) {
            // Hiding is queued, because closing here would start the window's deletion inside its
            // own event filter. Further presses are swallowed until it runs.
            QTimer::singleShot(0, [] { hideSplash(); });
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
