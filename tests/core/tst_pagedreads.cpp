#include "core/chatclient.h"
#include "server/ops.h"
#include "tests/support/clientrequests.h"
#include "tests/support/directpeer.h"
#include "tests/support/testserver.h"

#include <QtTest>

#include <functional>

namespace {

using Script = std::function<QJsonObject(const QJsonObject& request)>;
using Start = std::function<void(DirectPeer& peer)>;

qint64 whole(const QJsonObject& request, const char* key)
{
    return request.value(QLatin1String(key)).toInteger();
}

// A hostile server: every page of `op` asks for one more and moves the cursor by one. The
// request the script reads carries the caller's "uid".
struct Endless {
    QString op;
    const char* cursor = "after"; // the request member that carries the position
    Script script;
    Start start;
};

} // namespace

Q_DECLARE_METATYPE(Endless)

// The reads that file each page as it comes: past the page bound a run ends as if it were done,
// and the next run goes on from where the last stopped.
class TestPagedReads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void endlessPagesEndTheRun_data()
    {
        QTest::addColumn<Endless>("endless");
        const auto refresh = [](DirectPeer& p) { p.client.refresh(); };
        const auto envelope = [](const QJsonObject& request, QJsonObject members) {
            const qint64 seq = whole(request, "after") + 1;
            members.insert(QStringLiteral("seq"), seq);
            members.insert(QStringLiteral("id"), QStringLiteral("m%1").arg(seq));
            members.insert(QStringLiteral("box"), QStringLiteral("AAAA"));
            return members;
        };
        QTest::newRow("sync") << Endless{
            QStringLiteral("sync"), "after",
            [envelope](const QJsonObject& r) {
                return QJsonObject{{"ok", true},
                                   {"messages", QJsonArray{envelope(r, {{"from", QString(12, u'7')}, {"to", r.value("uid")}})}},
                                   {"more", true}};
            },
            refresh};
        QTest::newRow("group_sync") << Endless{
            QStringLiteral("group_sync"), "after",
            [envelope](const QJsonObject& r) {
                const QJsonObject member{{"gid", "g1"}, {"epoch", 1}, {"from", QString(12, u'7')},
                                         {"key", QString::fromLatin1(QByteArray(32, 'k').toBase64())}};
                return QJsonObject{{"ok", true}, {"messages", QJsonArray{envelope(r, member)}}, {"more", true}};
            },
            refresh};
        QTest::newRow("recalls") << Endless{
            QStringLiteral("recalls"), "after",
            [](const QJsonObject& r) {
                const QJsonObject event{{"seq", whole(r, "after") + 1}, {"kind", "private"}, {"from", QString(12, u'7')}, {"id", "x"}};
                return QJsonObject{{"ok", true}, {"events", QJsonArray{event}}, {"more", true}};
            },
            refresh};
        QTest::newRow("history_sync grants") << Endless{
            QStringLiteral("history_sync"), "grantAfter",
            [](const QJsonObject& r) {
                return QJsonObject{{"ok", true}, {"items", QJsonArray{}}, {"grants", QJsonArray{}},
                                   {"next", r.value("after")}, {"more", false},
                                   {"grantNext", whole(r, "grantAfter") + 1}, {"grantMore", true}};
            },
            [](DirectPeer& p) { p.client.syncCloudText(false); }};
    }
    void endlessPagesEndTheRun()
    {
        QFETCH(Endless, endless);
        TestServer server;
        QVERIFY(server.ok());
        DirectPeer alice(server, QStringLiteral("alice"));
        QVERIFY(alice.refreshed());
        // The cascade's own group run ends first: a start during it would only make it run again.
        QTRY_VERIFY(!alice.access.groupsInFlight());
        alice.access.setWithdrawalLogRead(true);
        alice.access.setServerInstance(QStringLiteral("instance"));
        alice.client.pageBound.pages = 5;

        server.hooks().setRecording(true);
        server.server().ops().add(endless.op, [&](ServerState&, Session& session, QJsonObject request) {
            request.insert(QStringLiteral("uid"), session.uid);
            return endless.script(request);
        });
        // The furthest position asked for: the cascade may start a run over from where it stood,
        // but no run passes the bound.
        const auto furthest = [&] {
            qint64 most = -1;
            for (const QJsonObject& r : server.hooks().requests(endless.op))
                most = qMax(most, whole(r, endless.cursor));
            return most;
        };

        ClientRequests began(alice.client);
        endless.start(alice);
        QTRY_COMPARE(furthest(), qint64(4)); // pages from 0 to 4
        QTRY_VERIFY(began.idle()); // a page past the bound would be in the server's record now
        QCOMPARE(furthest(), qint64(4));

        // What the run took is kept: the next one asks from there, for as many pages again.
        endless.start(alice);
        QTRY_COMPARE(furthest(), qint64(9));
        QTRY_VERIFY(began.idle());
        QCOMPARE(furthest(), qint64(9));
    }
};

QTEST_GUILESS_MAIN(TestPagedReads)
#include "tst_pagedreads.moc"
