/*
 * Checks what a ChatClient does on its own, with no server to answer it: how it normalises an
 * endpoint, what ending a session wipes and signals, how it writes its log and how it reads
 * counters from its store. A test creates a TempProfile before its client, because the client
 * takes its folder from the environment, and uses ChatClientTestAccess to plant or read state the
 * public interface hides. Signals are counted by spies that must be attached before the call under
 * test. Where a wipe is checked, the state is first shown to be present, so an empty result means
 * something.
 */
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/privatehome.h"
#include "tests/support/profile.h"
#include "tests/support/testclock.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <limits>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Gives lower-case hex, the form in which serverKey() and notificationAccount() are compared. The
// tests rebuild the hashed text themselves, so a changed separator or field order in the client
// fails here.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
}

class TestChatClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Blanks go first and then a matching pair of brackets, so "  [::1] " becomes "::1", while
    // "[::1" lacks the closing one and stays as it is. Lower-casing applies to IPv6 digits as well
    // as to names.
    void configureNormalisesTheHost_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::newRow("bracketed IPv6 with blanks") << QStringLiteral("  [::1] ") << QStringLiteral("::1");
        QTest::newRow("upper case") << QStringLiteral("Chat.Example.ORG") << QStringLiteral("chat.example.org");
        QTest::newRow("bare IPv6 kept") << QStringLiteral("FE80::1") << QStringLiteral("fe80::1");
        QTest::newRow("one bracket only") << QStringLiteral("[::1") << QStringLiteral("[::1");
    }
    void configureNormalisesTheHost()
    {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        TempProfile profile;
        ChatClient client;
        client.configure(input, 8443, QString());
        QCOMPARE(client.serverHost(), stored);
        QCOMPARE(client.serverPort(), quint16(8443));
        // The key hashes the normalised host, a newline and the decimal port, for example
        // "chat.example.org", newline, "8443". Different spellings of one host therefore share a
        // key.
        QCOMPARE(client.serverKey(), sha256Hex(stored.toUtf8() + "\n8443"));
    }

    void configureWithTheSameEndpointDoesNothing()
    {
        TempProfile profile;
        ChatClient client;
        ChatClientTestAccess access(client);
        client.configure(QStringLiteral("[::1]"), 8443, QStringLiteral("/tmp/ca.pem"));
        // The uid is planted as a marker: it survives as long as no call ends the session.
        access.setUid(QStringLiteral("u1"));
        QSignalSpy changed(&client, &ChatClient::changed);
        const qint64 generation = client.sessionGeneration();

        // The leading blank makes the raw text differ from the first call, so this passes only if
        // the comparison is made after normalising.
        client.configure(QStringLiteral(" [::1]"), 8443, QStringLiteral("/tmp/ca.pem"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(client.sessionGeneration(), generation);
        QCOMPARE(client.uid(), QStringLiteral("u1"));

        // Only the CA path changes: the session on the old endpoint ends.
        client.configure(QStringLiteral("::1"), 8443, QStringLiteral("/tmp/other.pem"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(client.uid().isEmpty());
        QCOMPARE(client.caFilePath(), QStringLiteral("/tmp/other.pem"));
    }

    void clearSessionSignalsOnlyWhatItEnds()
    {
        TempProfile profile;
        ChatClient client;
        ChatClientTestAccess access(client);
        QSignalSpy pending(&client, &ChatClient::pendingLoginChanged);
        QSignalSpy requests(&client, &ChatClient::loginRequestsChanged);
        QSignalSpy changed(&client, &ChatClient::changed);

        // The generation advances by one even when there is nothing to end, whereas the signals
        // need something that really changed.
        const qint64 before = client.sessionGeneration();
        client.clearSession();
        QCOMPARE(client.sessionGeneration(), before + 1);
        QCOMPARE(pending.count(), 0);
        QCOMPARE(requests.count(), 0);
        QCOMPARE(changed.count(), 0);

        access.setPendingLogin(QJsonObject{{QStringLiteral("requestId"), QStringLiteral("r1")}});
        access.setUid(QStringLiteral("u1"));
        QString uidSeenBySignal;
        // The lambda runs inside the emission, on the same thread, so it records the uid at that
        // moment. It would read an empty string if the uid were cleared before the signal.
        connect(&client, &ChatClient::pendingLoginChanged, this, [&] { uidSeenBySignal = client.uid(); });
        client.clearSession();
        QCOMPARE(pending.count(), 1);
        QCOMPARE(uidSeenBySignal, QStringLiteral("u1")); // listeners still see the ending session
        QVERIFY(client.uid().isEmpty());
        client.clearSession();
        QCOMPARE(pending.count(), 1);
    }

    void clearSessionWipesSecretsAndStopsTimers()
    {
        TempProfile profile;
        ChatClient client;
        ChatClientTestAccess access(client);
        // The text is joined at run time because a QStringLiteral lives in static data, which
        // cannot be overwritten in place.
        access.keepLoginSecrets(QString(), QStringLiteral("correct horse ") + QString::number(42)); // heap, as typed input is
        access.setDeviceKey(QByteArray(32, '\x5a'));
        access.setArchiveKey(QByteArray(32, '\x33'));
        access.setSessionToken(QStringLiteral("t"));
        access.setUid(QStringLiteral("u"));
        access.replaceStore(QJsonObject{{QStringLiteral("arrivalCounter"), 4}});
        access.setRateLimit(QStringLiteral("send"), 99);
        access.startPollTick();
        access.startPendingLoginTimer();
        // Copies share the buffers, so they show what became of the bytes themselves.
        const QString password = access.keptPassword();
        // These copies are const so that reading them does not detach them. A detached copy would
        // keep the old bytes and no longer show whether clearSession overwrote the shared buffer.
        const QByteArray deviceKey = access.deviceKey();
        const QByteArray archiveKey = access.archiveKey();
        QCOMPARE(client.publicKey(), QString::fromLatin1(DeviceVault::publicKey(deviceKey).toBase64()));

        client.clearSession();

        // The old length with zeros in every place shows that the buffer was overwritten, not
        // merely released. The emptiness checks further down cover the client's own members.
        QCOMPARE(password, QString(password.size(), QChar(0)));
        QCOMPARE(deviceKey, QByteArray(32, '\0'));
        QCOMPARE(archiveKey, QByteArray(32, '\0'));
        QVERIFY(access.keptPassword().isEmpty());
        QVERIFY(access.deviceKey().isEmpty());
        QVERIFY(client.publicKey().isEmpty()); // derived with the secret, gone with it
        QVERIFY(access.archiveKey().isEmpty());
        QVERIFY(!client.hasSession());
        QVERIFY(client.accountStore().isEmpty());
        QVERIFY(access.rateLimits().isEmpty());
        QVERIFY(!access.pollTickActive());
        QVERIFY(!access.pendingLoginTimerActive());
    }

    // The names are keys for ChatClientTestAccess::partMembers(), which lists the members
    // belonging to a part. A failing row thus points at the part that kept something.
    void clearSessionEndsEveryPart_data()
    {
        QTest::addColumn<QString>("part");
        for (const char* part : {"push", "friend activity", "sign-in", "cloud archive", "signals", "devices", "avatars",
                                 "case exports", "recalls", "strangers", "contacts", "groups", "transfers", "send queues",
                                 "session"})
            QTest::newRow(part) << QString::fromLatin1(part);
    }
    void clearSessionEndsEveryPart()
    {
        QFETCH(QString, part);
        TempProfile profile;
        ChatClient client;
        ChatClientTestAccess access(client);
        access.asIfEveryPartHeldState();
        const QStringList members = ChatClientTestAccess::partMembers(part);
        // An empty list would make the comparisons after it pass without checking anything, so a
        // part name that yields no members fails here.
        QVERIFY(!members.isEmpty());
        // All members of the part must hold state before the clear; otherwise an empty result
        // afterwards would prove nothing.
        QCOMPARE(access.partMembersHeld(part), members);

        client.clearSession();
        QCOMPARE(access.partMembersHeld(part), QStringList());
    }

    // Ending the local session is expected to signal once, and the absence of a failure shows that
    // no request was attempted.
    void logoutWithoutATokenSendsNothing()
    {
        TempProfile profile;
        ChatClient client; // unconfigured: any request would fail locally and report
        ChatClientTestAccess access(client);
        access.setUid(QStringLiteral("u1"));
        QSignalSpy changed(&client, &ChatClient::changed);
        QSignalSpy failed(&client, &ChatClient::failed);
        client.logout();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(failed.count(), 0);
        QVERIFY(client.uid().isEmpty());
    }

    void logLinesAreStampedAndOwnerOnly()
    {
        TempProfile profile;
        TestClock clock(Q_INT64_C(1740816930000)); // 2025-03-01T08:15:30Z
        const QString path = profile.path() + QStringLiteral("/client.log");
        {
            // The inner scope closes the file, and so flushes it, before the client appends. The
            // earlier line must survive while the wider permissions set next must not.
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("earlier line\n");
        }
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                        | QFileDevice::ReadOther);
        ChatClient client;
        client.logEvent(QStringLiteral("send ok"));
        client.logEvent(QStringLiteral("名字 failed"));

        const auto perms = QFile::permissions(path);
        QVERIFY(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                           | QFileDevice::WriteOther | QFileDevice::ExeOwner)));
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n');
        QCOMPARE(lines.value(0), QStringLiteral("earlier line"));
        QCOMPARE(lines.value(1), QStringLiteral("2025-03-01T08:15:30Z send ok"));
        QCOMPARE(lines.value(2), QStringLiteral("2025-03-01T08:15:30Z 名字 failed"));
        // The newline that ends the last entry leaves one empty string after the split.
        // QStringList::value() also returns an empty string past the end, so a short log fails a
        // comparison instead of crashing.
        QCOMPARE(lines.value(3), QString());
    }

    // A new log is created owner-only, whatever the umask: a mode narrowed after the open would
    // show as an attribute change of the file, and the log would stand open to others meanwhile.
    void newLogIsBornOwnerOnly()
    {
        TempProfile profile;
        // Non-blocking mode makes read() return -1 once the queue is empty, which is what ends the
        // loop below.
        const int watch = inotify_init1(IN_NONBLOCK);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        // The folder is watched, not the file, because the file does not exist yet. The watch has
        // to be in place before the first log line or the creation would be missed.
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(profile.path()).constData(), IN_ATTRIB | IN_CREATE) >= 0);
        // With this umask a file requested as 0666 would come out as 0644, so only an explicit
        // owner-only mode passes. The umask belongs to the whole process and is put back straight
        // after the write.
        const mode_t umaskBefore = ::umask(022);
        ChatClient client;
        client.logEvent(QStringLiteral("first"));
        ::umask(umaskBefore);

        bool created = false, narrowed = false;
        // The events are read through a pointer into this buffer, so it needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // An event about the folder itself has length zero and no name. Names are padded
                // with zero bytes, and the QByteArray made from one stops at the first.
                if (event->len && QByteArray(event->name) == "client.log") {
                    created = created || (event->mask & IN_CREATE);
                    narrowed = narrowed || (event->mask & IN_ATTRIB);
                }
                // Records vary in size: the fixed header is followed by len bytes, padding
                // included.
                at += sizeof(inotify_event) + event->len;
            }
        }
        // Without a creation event the check on narrowed would pass even if nothing had been
        // observed.
        QVERIFY(created);
        QVERIFY(!narrowed);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(profile.path() + QStringLiteral("/client.log")).constData(), &status), 0);
        // The mask removes the file type bits that st_mode also carries.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
    }

    void logEventDropsTheLineWhenTheFolderCannotExist()
    {
        TempProfile profile;
        // A regular file stands where a folder would be needed, so "file/sub" cannot be created
        // whatever the permissions are.
        QFile blocker(profile.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("ZD_PROFILE_DIR", (profile.path() + QStringLiteral("/file/sub")).toLocal8Bit());
        ChatClient client;
        client.logEvent(QStringLiteral("lost"));
        QVERIFY(!QFile::exists(profile.path() + QStringLiteral("/file/sub/client.log")));
    }

    void profileDirectoryComesFromTheEnvironment()
    {
        TempProfile profile;
        {
            ChatClient client;
            QCOMPARE(client.profileDirectory(), profile.path());
            client.logEvent(QStringLiteral("x"));
            QVERIFY(QFile::exists(profile.path() + QStringLiteral("/client.log")));
        }
        // An empty variable counts as unset and leads to the platform's application data folder,
        // not to an empty path.
        qputenv("ZD_PROFILE_DIR", "");
        ChatClient unset;
        QCOMPARE(unset.profileDirectory(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QVERIFY(!unset.profileDirectory().isEmpty());
    }

    void signedOutAccessorsAreEmpty()
    {
        TempProfile profile;
        ChatClient client;
        ChatClientTestAccess access(client);
        QVERIFY(client.notificationAccount().isEmpty());
        QVERIFY(client.publicUid().isEmpty());
        QVERIFY(client.publicKey().isEmpty());
        QCOMPARE(client.latestArrival(), 0);

        client.configure(QStringLiteral("h"), 1, QString());
        access.setUid(QStringLiteral("u1"));
        access.setServerInstance(QStringLiteral("s1"));
        QCOMPARE(client.publicUid(), QStringLiteral("u1"));
        // The account name hashes the server key, the server instance and the uid, joined by
        // newlines, so the same uid on another server gives another value.
        QCOMPARE(client.notificationAccount(), sha256Hex((client.serverKey() + QStringLiteral("\ns1\nu1")).toUtf8()));
        access.replaceStore(QJsonObject{{QStringLiteral("publicUid"), QStringLiteral("p-77")},
                                     {QStringLiteral("arrivalCounter"), 12.5}});
        // The store's publicUid takes precedence over the session uid, which served as the
        // fallback above.
        QCOMPARE(client.publicUid(), QStringLiteral("p-77"));
        QCOMPARE(client.latestArrival(), 0); // not a whole number
        access.setStoreMember(QStringLiteral("arrivalCounter"), 12);
        QCOMPARE(client.latestArrival(), 12);
    }

    // A store from another build or a damaged file may hold any number here; none may be cast
    // out of range or counted past the top.
    void arrivalCounterOutOfRange_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<qint64>("latest");
        QTest::addColumn<qint64>("next");
        constexpr qint64 top = std::numeric_limits<qint64>::max();
        // A double this large fits no qint64, so it reads as 0 and the next arrival is 1. At the
        // top, adding one would overflow, so the counter stays where it is and repeats the same
        // number.
        QTest::newRow("1e300") << QJsonValue(1e300) << qint64(0) << qint64(1);
        QTest::newRow("-1e300") << QJsonValue(-1e300) << qint64(0) << qint64(1);
        QTest::newRow("the top") << QJsonValue(top) << top << top;
    }
    void arrivalCounterOutOfRange()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(qint64, latest);
        QFETCH(qint64, next);
        TempProfile profile;
        ChatClient client;
        // Through the file format, as an unlock reads it.
        const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("arrivalCounter"), stored}}).toJson();
        QJsonObject store = QJsonDocument::fromJson(text).object();
        ChatClientTestAccess(client).replaceStore(store);
        QCOMPARE(client.latestArrival(), latest);

        QJsonObject record{{QStringLiteral("status"), QStringLiteral("received")}};
        // stampArrival() is static and changes both objects passed to it: the record receives the
        // number and the store's counter moves to the same value.
        ChatClient::stampArrival(store, record);
        QCOMPARE(record.value(QStringLiteral("arrival")).toInteger(), next);
        QCOMPARE(store.value(QStringLiteral("arrivalCounter")).toInteger(), next);
    }
};

ZENDRA_PRIVATE_HOME_MAIN(QCoreApplication, TestChatClient)
#include "tst_chatclient.moc"
