/*
 * Runs the desktop notification backend against a fake notification service over a real D-Bus
 * daemon, started afresh for each test. init() opens two connections: the backend under test
 * speaks on client, while serve() exports FakeNotifications on service, where it records calls and
 * sends signals back over the bus. Both ends live in the test's thread, so their slots need a
 * running event loop, and the tests wait with the QTRY macros, answered(), serviceCaughtUp() and
 * Delivered. The last two make it possible to check that something did not happen. cleanup() takes
 * the service down before the bus.
 */
#include "app/language.h"
#include "app/messagealerts.h"
#include "platform/notifications.h"
#include "tests/support/windowsession.h"

#include <QtDBus>
#include <QtTest>

// The desktop notification backend against a notification service of the test's own, on a
// private bus: never the session bus that the other tests share.
namespace {
// Serves as both the bus name and the interface name in the calls below.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A bus daemon of this test alone, with no services to activate.
class PrivateBus {
public:
    PrivateBus()
    {
        // A failure on the way returns with address still empty, which init() takes as the sign
        // that the bus did not start.
        if (!dir.isValid())
            return;
        QFile config(dir.path() + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The own rule lets the test's service claim its name on this bus. The socket is created
        // inside the temporary directory and so goes away with it.
        config.write(QByteArrayLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type>")
                     + "<listen>unix:dir=" + dir.path().toUtf8() + "</listen><auth>EXTERNAL</auth>"
                     + QByteArrayLiteral("<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
        config.close();
        // --nofork keeps the daemon in the process that QProcess started, so that kill() in the
        // destructor reaches it. --print-address writes the address to standard output, where its
        // first line is read below.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                      QStringLiteral("--config-file=") + config.fileName()});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // The connections are dropped while the daemon still runs. The temporary directory goes
        // last, because dir is declared before the other private members.
        for (const QString& name : std::as_const(names))
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    // A connection of its own, as a separate process would have.
    QDBusConnection connect(const QString& name)
    {
        names.append(name);
        // Qt keeps connections by name and hands back the existing one for a name in use, so
        // callers must pass a fresh name.
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;

private:
    QTemporaryDir dir;
    QProcess daemon;
    QStringList names;
};

// One Notify() call as received, without its icon and timeout. replaces is 0 for a new
// notification, otherwise the id of the one to update.
struct Shown {
    QString app;
    uint replaces = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
};

// org.freedesktop.Notifications as a daemon answers it, keeping what it was asked.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Shown> shown;
    QList<uint> closed;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    // Starts at 1 because 0 in replaces means none. serve() makes a new object, so the first
    // notification of a test has id 1, and the tests rely on that.
    uint next = 1;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // The types and order of the arguments form the D-Bus signature, so the two unnamed ones must
    // stay for the backend's call to match.
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int)
    {
        shown.append({app, replaces, summary, body, actions, hints});
        // An update keeps its id and uses up no number: replaces 0 gives 1, then replaces 1 gives
        // 1 again, and next is still 2.
        return replaces ? replaces : next++;
    }
    void CloseNotification(uint id) { closed.append(id); }

Q_SIGNALS:
    // serve() exports the signals too, so a Q_EMIT on the fake goes out over the bus.
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);
};

// Takes the whole message, so one slot fits signals of different signatures and the arguments can
// be read afterwards.
class SignalSink : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> seen;
public Q_SLOTS:
    void take(const QDBusMessage& message) { seen.append(message); }
};

// Global because the activation handler is a plain function with no object to write to. init()
// empties it before each test.
QStringList activations;
void recordActivation(const QString& ticket)
{
    activations.append(ticket);
}
}

class TestSystemNotifications : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeNotifications> fake;
    // QDBusConnection has no default constructor; an empty name gives a disconnected one until
    // init() assigns the real one.
    QDBusConnection service{QString()};
    QDBusConnection client{QString()};
    QTranslator translator;
    // Makes the connection names differ from test to test, as PrivateBus::connect() needs.
    int connections = 0;

    // Every call the backend made has come back and been handled: each waits in a watcher of
    // the backend's own until then.
    static bool answered(const QObject& backend) { return backend.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }

    // Whatever the client sent the service before this has arrived there: one connection's
    // messages arrive in order, and this call's answer comes after them.
    bool serviceCaughtUp()
    {
        // GetCapabilities suits as a probe because the fake answers it without touching shown or
        // closed.
        const QDBusPendingCall call = client.asyncCall(
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")));
        return QTest::qWaitFor([&] { return call.isFinished(); }, 5000) && !call.isError();
    }

    // Signals of the service as the client's connection delivers them: once one reached this
    // sink, the backend's subscription has been handed it too.
    struct Delivered {
        SignalSink sink;
        explicit Delivered(QDBusConnection& bus)
        {
            for (const char* name : {"ActionInvoked", "NotificationClosed"})
                bus.connect(kService, kPath, kService, QLatin1String(name), &sink, SLOT(take(QDBusMessage)));
        }
        // count is the total of both signals since construction, not since the last call, and one
        // too many fails as well. Deliveries may still be queued as posted events, so these are
        // flushed before the result is trusted.
        bool reached(qsizetype count)
        {
            const bool ok = QTest::qWaitFor([&] { return sink.seen.size() >= count; }, 5000);
            QCoreApplication::sendPostedEvents();
            return ok && sink.seen.size() == count;
        }
    };

    bool serve()
    {
        // The object is exported before the name is claimed, so a caller that finds the name also
        // finds the object.
        fake = std::make_unique<FakeNotifications>();
        return service.registerObject(kPath, fake.get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && service.registerService(kService);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    }

    void init()
    {
        bus = std::make_unique<PrivateBus>();
        QVERIFY2(!bus->address.isEmpty(), "dbus-daemon did not start");
        ++connections;
        service = bus->connect(QStringLiteral("service%1").arg(connections));
        client = bus->connect(QStringLiteral("client%1").arg(connections));
        QVERIFY(service.isConnected() && client.isConnected());
        activations.clear();
        SystemAlerts::setActivationHandler(&recordActivation);
        // The tests compare translated text, so the language must not depend on the machine.
        qputenv("ZENDRA_LANGUAGE", "zh-Hans");
        QVERIFY(Language::install(*qApp, translator));
    }

    void cleanup()
    {
        // Removes the backend that endToEnd() installed while its connection is still open.
        SystemAlerts::install(nullptr);
        SystemAlerts::setActivationHandler(nullptr);
        // Null in a test that never called serve(). The object leaves the bus before it is
        // deleted.
        if (fake) {
            service.unregisterService(kService);
            service.unregisterObject(kPath);
        }
        fake.reset();
        bus.reset();
    }

    void postReplacesAndActivates()
    {
        QVERIFY(serve());
        SystemAlerts::Freedesktop backend(client);
        backend.prepare();
        QVERIFY(backend.serviceAvailable());
        backend.post(QStringLiteral("ticket-1"), 3);
        QTRY_COMPARE(fake->shown.size(), 1);
        const Shown first = fake->shown.first();
        QCOMPARE(first.app, QStringLiteral("Zendra"));
        QCOMPARE(first.replaces, 0u);
        QCOMPARE(first.summary, QStringLiteral("Zendra"));
        QCOMPARE(first.body, QStringLiteral("你有新消息"));
        QCOMPARE(first.actions.value(0), QStringLiteral("default"));
        QCOMPARE(first.hints.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));

        // Once the first is known, the next one takes its place.
        QTRY_VERIFY(answered(backend));
        backend.post(QStringLiteral("ticket-2"), 4);
        QTRY_COMPARE(fake->shown.size(), 2);
        QCOMPARE(fake->shown.at(1).replaces, 1u);

        Delivered delivered(client);
        // Of these three clicks only the last counts: the first has another action, the second an
        // id that was not given out. They arrive in order, so a wrong activation would stand in
        // the list too and fail the comparison. The ticket is the second one because the update
        // took over id 1.
        Q_EMIT fake->ActionInvoked(1, QStringLiteral("other"));
        Q_EMIT fake->ActionInvoked(7, QStringLiteral("default"));
        Q_EMIT fake->ActionInvoked(1, QStringLiteral("default"));
        QTRY_COMPARE(activations, QStringList{QStringLiteral("ticket-2")});

        backend.clear();
        QTRY_COMPARE(fake->closed, QList<uint>{1});
        // Nothing left to withdraw, nothing left to open.
        backend.clear();
        Q_EMIT fake->ActionInvoked(1, QStringLiteral("default"));
        // Three signals before and one now make four. Showing that nothing happened needs both
        // directions drained: the last click has reached the backend, and a second
        // CloseNotification would by now have reached the fake.
        QVERIFY(delivered.reached(4));
        QVERIFY(serviceCaughtUp());
        QCOMPARE(fake->closed.size(), 1);
        QCOMPARE(activations.size(), 1);
    }

    // A notification the user dismissed is not closed again.
    void dismissedNotificationsAreForgotten()
    {
        QVERIFY(serve());
        SystemAlerts::Freedesktop backend(client);
        backend.prepare();
        backend.post(QStringLiteral("ticket"), 1);
        QTRY_COMPARE(fake->shown.size(), 1);
        QTRY_VERIFY(answered(backend));
        Delivered delivered(client);
        Q_EMIT fake->NotificationClosed(1, 2);
        QVERIFY(delivered.reached(1));
        backend.clear();
        Q_EMIT fake->ActionInvoked(1, QStringLiteral("default"));
        // The dismissal and the click make two.
        QVERIFY(delivered.reached(2));
        QVERIFY(serviceCaughtUp());
        QVERIFY(fake->closed.isEmpty());
        QVERIFY(activations.isEmpty());

        // The next one is a new notification, not an update of the dismissed one, and so is
        // the one after a clear.
        backend.post(QStringLiteral("next"), 2);
        QTRY_COMPARE(fake->shown.size(), 2);
        QCOMPARE(fake->shown.at(1).replaces, 0u);
        // The fake gave this one id 2. Once the answer is in, the backend could update it, so only
        // the clear() makes the next post carry 0 instead of 2.
        QTRY_VERIFY(answered(backend));
        backend.clear();
        backend.post(QStringLiteral("after clear"), 3);
        QTRY_COMPARE(fake->shown.size(), 3);
        QCOMPARE(fake->shown.at(2).replaces, 0u);
    }

    // The notification service started after the program: clicks still come back.
    void serviceArrivingLater()
    {
        SystemAlerts::Freedesktop backend(client);
        backend.prepare();
        QVERIFY(!backend.serviceAvailable());
        // prepare() ran while nobody owned the name, and the click below has to get through all
        // the same.
        QVERIFY(serve());
        backend.post(QStringLiteral("ticket"), 1);
        QTRY_COMPARE(fake->shown.size(), 1);
        QTRY_VERIFY(answered(backend));
        Q_EMIT fake->ActionInvoked(1, QStringLiteral("default"));
        QTRY_COMPARE(activations, QStringList{QStringLiteral("ticket")});
    }

    // Text goes out as plain text, also to a daemon that reads markup.
    void bodyIsPlainText_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain daemon") << false << "New <b>message</b> (test)";
        QTest::newRow("markup daemon") << true << "New &lt;b&gt;message&lt;/b&gt; (test)";
    }
    void bodyIsPlainText()
    {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        QVERIFY(serve());
        if (markup)
            fake->capabilities.append(QStringLiteral("body-markup"));
        // init() has already installed zh-Hans, so changing the variable is not enough and the
        // language is installed again.
        qputenv("ZENDRA_LANGUAGE", "en");
        QVERIFY(Language::install(*qApp, translator));
        SystemAlerts::Freedesktop backend(client);
        backend.prepare();
        QTRY_VERIFY(answered(backend)); // the capability answer
        backend.post(QStringLiteral("ticket"), 1);
        QTRY_COMPARE(fake->shown.size(), 1);
        QCOMPARE(fake->shown.first().body, body);
    }

    void noServiceFailsNothing()
    {
        SystemAlerts::Freedesktop backend(client);
        backend.prepare();
        QVERIFY(!backend.serviceAvailable());
        // Has to come before the post. It is also an expectation, since Qt Test fails the test
        // when the message never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("delivery failed: org.freedesktop.DBus.Error.ServiceUnknown")));
        backend.post(QStringLiteral("ticket"), 1);
        QTRY_VERIFY(answered(backend)); // its failure, logged
        backend.clear();
        backend.badge(2);
    }

    void badgeSignal()
    {
        QDBusConnection listener = bus->connect(QStringLiteral("listener%1").arg(connections));
        SignalSink sink;
        // An empty service and path match any sender and object. The listener subscribes before
        // the first badge() because signals are not kept for latecomers.
        QVERIFY(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"), &sink, SLOT(take(QDBusMessage))));
        SystemAlerts::Freedesktop backend(client);
        backend.badge(5);
        backend.badge(0);
        QTRY_COMPARE(sink.seen.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QList<QVariant> args = sink.seen.at(i).arguments();
            QCOMPARE(args.value(0).toString(), QStringLiteral("application://zendra.desktop"));
            // A map inside a variant arrives as a QDBusArgument, which qdbus_cast unpacks.
            const QVariantMap props = qdbus_cast<QVariantMap>(args.value(1));
            QCOMPARE(props.value(QStringLiteral("count")).toLongLong(), i == 0 ? 5 : 0);
            QCOMPARE(props.value(QStringLiteral("count-visible")).toBool(), i == 0);
        }
    }

    // The program's own wiring: a friend's message reaches the service, a click asks the window to
    // open it, reading it withdraws it.
    void endToEnd()
    {
        QVERIFY(serve());
        auto installed = std::make_unique<SystemAlerts::Freedesktop>(client);
        // Taken before the move, which leaves installed empty; answered() still needs the backend
        // further down.
        const SystemAlerts::Freedesktop& backend = *installed;
        SystemAlerts::install(std::move(installed));
        WindowSession s;
        MessageAlerts alerts(qApp);
        connectMessageAlerts(*qApp, s.window, alerts);
        QVERIFY(s.ready());
        s.onScreen(false);
        QVERIFY(s.bobSends(QStringLiteral("hello")));
        QVERIFY(s.refreshed());
        QTRY_COMPARE(fake->shown.size(), 1);
        QCOMPARE(fake->shown.first().summary, QStringLiteral("Zendra"));
        QCOMPARE(fake->shown.first().body, QStringLiteral("你有新消息"));
        QVERIFY(!fake->shown.first().body.contains(QStringLiteral("hello")));

        // The window's side of opening it is the window's own; the request is what reaches it.
        QSignalSpy requested(&alerts, &MessageAlerts::conversationRequested);
        // The click names id 1, which the backend learns only from the answer to Notify().
        QTRY_VERIFY(answered(backend));
        Q_EMIT fake->ActionInvoked(1, QStringLiteral("default"));
        QTRY_COMPARE(requested.size(), 1);
        QCOMPARE(requested.first(), (QList<QVariant>{s.client.notificationAccount(), false, s.pair.bob.uid}));

        // Reading the message means the window on screen, Bob's row selected and the session
        // updated. The test never calls clear() itself, so the withdrawal of id 1 has to come
        // through the wiring.
        s.onScreen(true);
        s.find<QListWidget>("friendList")->setCurrentItem(s.row(s.pair.bob.uid));
        s.window.updateSession();
        QTRY_COMPARE(fake->closed, QList<uint>{1});
    }
};

// Creates the QApplication that the window in endToEnd() needs. The moc output is included below
// because the Q_OBJECT classes are declared in a .cpp file.
QTEST_MAIN(TestSystemNotifications)
#include "tst_systemnotifications.moc"
