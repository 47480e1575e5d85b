/*
 * Requests and returns a screen saver inhibition over D-Bus without waiting for the answer.
 * inhibit sends the call, and a watcher's handler later stores the cookie or returns it at once if
 * it is no longer wanted. uninhibit, which the destructor also calls, returns a stored cookie. In
 * the shared State, wanted is the caller's wish, pending marks a call without an answer yet, and
 * cookie is the inhibition held.
 */
#include "control/zelScreenSaverInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

const char* const zelScreenSaverInhibitor::service = "org.freedesktop.ScreenSaver";
const char* const zelScreenSaverInhibitor::path = "/org/freedesktop/ScreenSaver";
const char* const zelScreenSaverInhibitor::interface = "org.freedesktop.ScreenSaver";

// Shared with the pending answer, which may arrive after the inhibitor is gone.
struct zelScreenSaverInhibitor::State {
    QDBusConnection bus;
    QString application;
    bool wanted = false;
    bool pending = false;
    std::optional<uint> cookie;

    explicit State(const QDBusConnection& connection) : bus(connection) {}

    void handBack(uint value) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(service), QString::fromLatin1(path),
            QString::fromLatin1(interface), QStringLiteral("UnInhibit"));
        message << value;
        bus.send(message);
    }
};

zelScreenSaverInhibitor::zelScreenSaverInhibitor(const QDBusConnection& bus, QString application)
    : m_state(std::make_shared<State>(bus)) {
    m_state->application = std::move(application);
}

zelScreenSaverInhibitor::~zelScreenSaverInhibitor() {
    uninhibit();
}

void zelScreenSaverInhibitor::inhibit(const QString& reason) {
    State& state = *m_state;
    // Without a connection wanted stays false, so a later inhibit is not taken for a repeat.
    if (state.wanted || !state.bus.isConnected()) {
        return;
    }
    state.wanted = true;
    // With inhibit, uninhibit, inhibit before the first answer, pending is still true: no second
    // call goes out, and the one cookie serves the new wish.
    if (state.cookie || state.pending) {
        return; // the earlier inhibition is still held or on its way
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
        QStringLiteral("Inhibit"));
    message << state.application << reason;
    state.pending = true;
    auto* watcher = new QDBusPendingCallWatcher(state.bus.asyncCall(message));
    // The handler owns a share of the State rather than using this, which may be destroyed before
    // the answer comes.
    std::shared_ptr<State> shared = m_state;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [shared, watcher](QDBusPendingCallWatcher*) {
                         shared->pending = false;
                         QDBusPendingReply<uint> reply = *watcher;
                         if (!reply.isError()) {
                             if (shared->wanted) {
                                 shared->cookie = reply.value();
                             } else {
                                 shared->handBack(reply.value());
                             }
                         } else {
                             // Dropping the wish after an error lets the next inhibit ask again.
                             shared->wanted = false;
                         }
                         // The watcher is still emitting its signal here, so it must not be
                         // deleted directly.
                         watcher->deleteLater();
                     });
}

void zelScreenSaverInhibitor::uninhibit() {
    State& state = *m_state;
    // While a call is pending there is no cookie to return yet; the cleared flag makes the
    // answer's handler return it.
    state.wanted = false;
    if (state.cookie) {
        state.handBack(*state.cookie);
        state.cookie.reset();
    }
}

bool zelScreenSaverInhibitor::isInhibiting() const {
    return m_state->wanted;
}

std::optional<uint> zelScreenSaverInhibitor::cookie() const {
    return m_state->cookie;
}
