/*
 * Runs the screen-saver inhibitor against a D-Bus service played by the test on a private bus. The
 * fixture holds the daemon and two named connections to it: the server side registers the
 * recording service, the client side is given to the inhibitor. The service answers in the test's
 * own thread, so a request stays open until waitFor() runs the event loop, and the tests use that
 * to act between a request and its answer. The last test does without the fixture and uses a
 * connection that failed.
 */
#include "control/zelScreenSaverInhibitor.h"

#include "ControlTestApp.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A message bus of the test's own (dbus-daemon), stopped at the end.
class PrivateBus {
public:
    PrivateBus() {
        // --nofork keeps the daemon as the direct child that terminate() reaches, and
        // --print-address=1 writes the address to standard output, where the constructor reads it.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        // A daemon that fails to start leaves the address empty, which SetUp() turns into a failed
        // assertion.
        if (!m_daemon.waitForStarted(20000)) {
            return;
        }
        // Output can arrive in pieces, so reading waits for a whole line; 20 seconds of silence or
        // the daemon's end also leaves the loop.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(20000)) {
        }
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished(20000);
    }
    QString address;

private:
    QProcess m_daemon;
};

// The screen-saver service as a desktop offers it: cookies from 7 up, every call recorded.
class ScreenSaverService : public QDBusVirtualObject {
public:
    struct Call {
        QString member;
        QVariantList arguments;
    };

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(zelScreenSaverInhibitor::interface)) {
            // Returning false leaves the message to QtDBus. Calls to other interfaces are not
            // recorded, so they do not disturb the counts the tests check.
            return false;
        }
        calls.push_back({message.member(), message.arguments()});
        if (message.member() == QLatin1String("Inhibit")) {
            connection.send(message.createReply(QVariant::fromValue(uint(m_next++))));
            return true;
        }
        if (message.member() == QLatin1String("UnInhibit")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.ScreenSaver\">"
            "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"UnInhibit\"><arg type=\"u\" direction=\"in\"/></method>"
            "</interface>");
    }

    std::vector<Call> calls;

private:
    uint m_next = 7;
};

// Runs the event loop until the condition holds; false after a generous while without it.
bool waitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class ScreenSaverInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        controlTestApp();
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        server = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address, QStringLiteral("screensaver-service")));
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address, QStringLiteral("screensaver-client")));
        ASSERT_TRUE(server->isConnected());
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(server->registerVirtualObject(
            QString::fromLatin1(zelScreenSaverInhibitor::path), &service));
        ASSERT_TRUE(server->registerService(QString::fromLatin1(zelScreenSaverInhibitor::service)));
    }
    void TearDown() override {
        // TearDown() also runs after a failed assertion in SetUp(), when the connections may not
        // exist yet.
        if (server) {
            server->unregisterObject(QString::fromLatin1(zelScreenSaverInhibitor::path));
            server->unregisterService(QString::fromLatin1(zelScreenSaverInhibitor::service));
        }
        // The handles go first, since a connection stays open while a QDBusConnection refers to
        // it. The names must then be freed: connectToBus() with a name in use returns the old
        // connection, here one to the previous test's daemon.
        server.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("screensaver-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("screensaver-client"));
    }

    std::size_t count(const char* member) const {
        std::size_t n = 0;
        for (const auto& call : service.calls) {
            n += call.member == QLatin1String(member);
        }
        return n;
    }

    // Declared first and so destroyed last: the daemon outlives the service and the connections.
    PrivateBus bus;
    ScreenSaverService service;
    std::unique_ptr<QDBusConnection> server;
    std::unique_ptr<QDBusConnection> client;
};

} // namespace

TEST_F(ScreenSaverInhibitorTest, InhibitsAndHandsTheCookieBack) {
    zelScreenSaverInhibitor inhibitor(*client);
    inhibitor.inhibit(QStringLiteral("Playing full screen"));
    inhibitor.inhibit(QStringLiteral("again")); // held already: nothing more
    ASSERT_TRUE(waitFor([&] { return inhibitor.cookie().has_value(); }));
    EXPECT_EQ(*inhibitor.cookie(), 7u);
    ASSERT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(service.calls[0].member, "Inhibit");
    EXPECT_EQ(service.calls[0].arguments,
              QVariantList({QStringLiteral("Kemro Lumora Player"),
                            QStringLiteral("Playing full screen")}));

    inhibitor.uninhibit();
    // The state changes at once, before the service has seen the call; the wait below is for the
    // call itself.
    EXPECT_FALSE(inhibitor.isInhibiting());
    ASSERT_TRUE(waitFor([&] { return count("UnInhibit") == 1; }));
    EXPECT_EQ(service.calls.back().arguments, QVariantList({QVariant::fromValue(uint(7))}));
    inhibitor.uninhibit(); // nothing held: nothing sent
    inhibitor.inhibit(QStringLiteral("Playing full screen"));
    // An empty optional is unequal to 8, so this waits until the second cookie has arrived.
    ASSERT_TRUE(waitFor([&] { return inhibitor.cookie() == 8u; }));
}

TEST_F(ScreenSaverInhibitorTest, AnInhibitionNoLongerWantedWhenItArrivesIsHandedBack) {
    {
        zelScreenSaverInhibitor inhibitor(*client);
        inhibitor.inhibit(QStringLiteral("Playing full screen"));
        // The test processes no events between the two calls, so the request is withdrawn before
        // its cookie is received. The cookie still has to go back, or the service would keep an
        // inhibition that nobody holds.
        inhibitor.uninhibit();
        ASSERT_TRUE(waitFor([&] { return count("UnInhibit") == 1; }));
        EXPECT_FALSE(inhibitor.cookie().has_value());
    }
    {
        zelScreenSaverInhibitor inhibitor(*client);
        inhibitor.inhibit(QStringLiteral("Playing full screen"));
    } // gone before the answer
    // The wait stands outside the block, so the answer is handled with the inhibitor already
    // destroyed. Counts run on through the test, hence 2 here and 3 below.
    ASSERT_TRUE(waitFor([&] { return count("UnInhibit") == 2; }));
    {
        zelScreenSaverInhibitor inhibitor(*client);
        inhibitor.inhibit(QStringLiteral("Playing full screen"));
        ASSERT_TRUE(waitFor([&] { return inhibitor.cookie().has_value(); }));
    } // the destructor hands it back
    ASSERT_TRUE(waitFor([&] { return count("UnInhibit") == 3; }));
    EXPECT_EQ(count("Inhibit"), 3u);
}

TEST_F(ScreenSaverInhibitorTest, WithoutTheServiceNothingIsHeld) {
    // With no owner for the name, the bus answers the call with an error. The service object
    // itself stays registered, so the empty call list shows that nothing reached it.
    server->unregisterService(QString::fromLatin1(zelScreenSaverInhibitor::service));
    zelScreenSaverInhibitor inhibitor(*client);
    inhibitor.inhibit(QStringLiteral("Playing full screen"));
    ASSERT_TRUE(waitFor([&] { return !inhibitor.isInhibiting(); }));
    EXPECT_FALSE(inhibitor.cookie().has_value());
    EXPECT_TRUE(service.calls.empty());
}

TEST(ScreenSaverInhibitor, WithoutABusDoesNothing) {
    controlTestApp();
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/kemro-no-bus"), QStringLiteral("no-bus"));
    ASSERT_FALSE(none.isConnected());
    {
        zelScreenSaverInhibitor inhibitor(none);
        inhibitor.inhibit(QStringLiteral("Playing full screen"));
        // No event loop has run here: the state must be right as soon as inhibit() returns.
        EXPECT_FALSE(inhibitor.isInhibiting());
        inhibitor.uninhibit();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}
