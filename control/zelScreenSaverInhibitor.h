#pragma once

// Keeps the desktop's screen saver off while the player shows full screen, through the
// freedesktop ScreenSaver service (org.freedesktop.ScreenSaver on the session bus): inhibit asks
// the service for an inhibition and keeps its cookie, uninhibit hands the cookie back. Without a
// session bus, or without the service, both do nothing. The calls never block the window thread:
// the answer to Inhibit arrives later, and an inhibition that is no longer wanted by then (or
// whose inhibitor is gone) is handed back at once. The destructor hands back a held inhibition.
// Window thread only.

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

class zelScreenSaverInhibitor {
public:
    static const char* const service;
    static const char* const path;
    static const char* const interface;

    explicit zelScreenSaverInhibitor(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                     QString application = QStringLiteral("Kemro Lumora Player"));
    ~zelScreenSaverInhibitor();
    zelScreenSaverInhibitor(const zelScreenSaverInhibitor&) = delete;
    zelScreenSaverInhibitor& operator=(const zelScreenSaverInhibitor&) = delete;

    // A second inhibit while one is wanted does nothing.
    void inhibit(const QString& reason);
    void uninhibit();

    // Whether an inhibition is wanted (asked for and not handed back).
    bool isInhibiting() const;
    // The service's cookie once it has answered.
    std::optional<uint> cookie() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
