#include "core/chatclient.h"
#include "core/clock.h"
#include "tests/support/testclock.h"
#include "server/wire.h"
#include "tests/support/clientrequests.h"
#include "tests/support/directpeer.h"
#include "tests/support/settle.h"
#include "tests/support/testserver.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString badPage = QStringLiteral("消息页格式无效。");
const QString checkFailed = QStringLiteral("消息身份或序号校验失败，已保留同步位置。");
const QString passedOver = QStringLiteral("有消息未通过身份校验，已略过，未显示。");

// Bob has sent Alice two messages; their envelopes as Alice's device receives them.
struct Delivered {
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    QJsonArray envelopes;

    bool ready()
    {
        DirectPeer::befriend(server, alice.uid, bob.uid);
        if (!server.ok() || !alice.refreshed() || !bob.refreshed())
            return false;
        for (const char* text : {"one", "two"})
            if (!bob.client.sendText(alice.uid, QString::fromLatin1(text), QString(), QString()))
                return false;
        if (!QTest::qWaitFor([&] { return bob.outbox().isEmpty(); }, 10000))
            return false;
        const QJsonObject reply = server.call({{QStringLiteral("op"), QStringLiteral("sync")},
                                               {QStringLiteral("v"), 1},
                                               {QStringLiteral("token"), alice.access.token()},
                                               {QStringLiteral("after"), 0}});
        envelopes = reply.value(QStringLiteral("messages")).toArray();
        return envelopes.size() == 2;
    }
    // One sync page answered with `reply`, to its end.
    bool syncWith(const QJsonObject& reply)
    {
        server.hooks().setReply(QStringLiteral("sync"), reply);
        alice.access.asIfContactsRefreshUnderWay();
        alice.client.syncPage();
        return QTest::qWaitFor([&] { return !alice.access.contactsRefreshInFlight(); }, 10000);
    }
    qint64 cursor() const { return alice.client.accountStore().value(QStringLiteral("after")).toInteger(); }
    QJsonObject envelope(int i, QJsonObject changes = {}) const
    {
        QJsonObject e = envelopes.at(i).toObject();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            e.insert(it.key(), it.value());
        return e;
    }
};

QJsonObject page(const QJsonValue& messages, bool more = false)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("messages"), messages}, {QStringLiteral("more"), more}};
}

}

class TestSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The server hands each device only what it holds a box for, in pages above the cursor.
    void serverPagesByDevice()
    {
        Delivered d;
        QVERIFY(d.ready());
        const qint64 first = d.envelopes.at(0).toObject().value(QStringLiteral("seq")).toInteger();
        const qint64 second = d.envelopes.at(1).toObject().value(QStringLiteral("seq")).toInteger();
        QVERIFY(first < second);
        const auto sync = [&](const QString& token, qint64 after) {
            return d.server.call({{QStringLiteral("op"), QStringLiteral("sync")},
                                  {QStringLiteral("v"), 1},
                                  {QStringLiteral("token"), token},
                                  {QStringLiteral("after"), after}});
        };
        QCOMPARE(sync(d.alice.access.token(), first).value(QStringLiteral("messages")).toArray().size(), 1);
        QCOMPARE(sync(d.alice.access.token(), second).value(QStringLiteral("messages")).toArray().size(), 0);
        QCOMPARE(sync(d.bob.access.token(), 0).value(QStringLiteral("messages")).toArray().size(), 2);
        // Neither party, and a device the boxes were not sealed for: nothing.
        DirectPeer carol(d.server, QStringLiteral("carol"));
        QCOMPARE(sync(carol.access.token(), 0).value(QStringLiteral("messages")).toArray().size(), 0);
        DirectPeer aliceLaptop(d.server, d.alice);
        QCOMPARE(sync(aliceLaptop.access.token(), 0).value(QStringLiteral("messages")).toArray().size(), 0);
    }

    void pages_data()
    {
        QTest::addColumn<int>("shape"); // which page to build, see below
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("cursorOf"); // index of the envelope whose seq the cursor ends at; -1 unchanged
        QTest::addColumn<QStringList>("texts");
        const QStringList both{QStringLiteral("one"), QStringLiteral("two")};
        const QStringList second{QStringLiteral("two")};
        QTest::newRow("both open") << 0 << QString() << 1 << both;
        // Passed over, and said so once per page however many there were.
        QTest::newRow("forged box is passed over") << 1 << passedOver << 1 << second;
        QTest::newRow("wrong id binding is passed over") << 2 << passedOver << 1 << second;
        QTest::newRow("rebound sender is passed over") << 8 << passedOver << 1 << second;
        QTest::newRow("two rebound, one notice") << 9 << passedOver << 1 << QStringList();
        QTest::newRow("repeated seq fails the page") << 3 << checkFailed << -1 << QStringList();
        QTest::newRow("descending seq fails the page") << 4 << checkFailed << -1 << QStringList();
        QTest::newRow("other parties fail the page") << 5 << checkFailed << -1 << QStringList();
        QTest::newRow("messages not an array") << 6 << badPage << -1 << QStringList();
        QTest::newRow("empty page") << 7 << QString() << -1 << QStringList();
    }
    void pages()
    {
        QFETCH(int, shape);
        QFETCH(QString, failure);
        QFETCH(int, cursorOf);
        QFETCH(QStringList, texts);
        Delivered d;
        QVERIFY(d.ready());
        const QJsonObject one = d.envelope(0), two = d.envelope(1);
        // A friend of Alice's whose uid the server puts on Bob's box.
        const QJsonObject rebound{{QStringLiteral("from"), QStringLiteral("777777777777")}};
        QJsonObject reply;
        switch (shape) {
        case 0: reply = page(QJsonArray{one, two}); break;
        case 1: reply = page(QJsonArray{d.envelope(0, {{QStringLiteral("box"), QStringLiteral("AAAAforged")}}), two}); break;
        case 2: reply = page(QJsonArray{d.envelope(0, {{QStringLiteral("id"), QStringLiteral("other")}}), two}); break;
        case 3: reply = page(QJsonArray{one, d.envelope(1, {{QStringLiteral("seq"), one.value(QStringLiteral("seq"))}})}); break;
        case 4: reply = page(QJsonArray{two, one}); break;
        case 5: reply = page(QJsonArray{one, d.envelope(1, {{QStringLiteral("to"), QStringLiteral("999999999999")},
                                                            {QStringLiteral("from"), QStringLiteral("888888888888")}})});
            break;
        case 6: reply = page(QJsonObject()); break;
        case 7: reply = page(QJsonArray()); break;
        case 8: reply = page(QJsonArray{d.envelope(0, rebound), two}); break;
        case 9: reply = page(QJsonArray{d.envelope(0, rebound), d.envelope(1, rebound)}); break;
        }
        const QJsonObject before = d.alice.client.accountStore();
        d.alice.failed.clear();
        QVERIFY(d.syncWith(reply));
        QCOMPARE(d.alice.failed.size(), failure.isEmpty() ? 0 : 1);
        QCOMPARE(d.alice.lastFailure(), failure);
        QCOMPARE(d.cursor(), cursorOf < 0 ? 0 : d.envelopes.at(cursorOf).toObject().value(QStringLiteral("seq")).toInteger());
        QStringList stored;
        for (const QJsonValue& v : d.alice.client.accountStore().value(QStringLiteral("messages")).toArray())
            stored.append(v.toObject().value(QStringLiteral("text")).toString());
        QCOMPARE(stored, texts);
        if (cursorOf < 0)
            QCOMPARE(d.alice.client.accountStore(), before);
    }

    // A page that reports more without progress ends the cascade; a repeated delivery replaces
    // the records in place.
    void pagesOnWhileMore()
    {
        Delivered d;
        QVERIFY(d.ready());
        const qsizetype asked = d.server.hooks().requests(QStringLiteral("sync")).size();
        QVERIFY(d.syncWith(page(QJsonArray(), true)));
        QCOMPARE(d.server.hooks().requests(QStringLiteral("sync")).size(), asked + 1);

        d.server.hooks().reset();
        d.alice.access.asIfContactsRefreshUnderWay();
        d.alice.client.syncPage();
        QTRY_VERIFY(!d.alice.access.contactsRefreshInFlight());
        QCOMPARE(d.alice.client.accountStore().value(QStringLiteral("messages")).toArray().size(), 2);
        const QJsonArray arrivals{1, 2};
        QJsonArray seen;
        for (const QJsonValue& v : d.alice.client.accountStore().value(QStringLiteral("messages")).toArray())
            seen.append(v.toObject().value(QStringLiteral("arrival")));
        QCOMPARE(seen, arrivals);
        d.alice.access.setStoreMember(QStringLiteral("after"), 0);
        QVERIFY(d.syncWith(page(d.envelopes)));
        seen = {};
        for (const QJsonValue& v : d.alice.client.accountStore().value(QStringLiteral("messages")).toArray())
            seen.append(v.toObject().value(QStringLiteral("arrival")));
        QCOMPARE(seen, arrivals);
        QCOMPARE(d.alice.client.accountStore().value(QStringLiteral("arrivalCounter")).toInteger(), 2);
    }

    // With more to come, the page after the last envelope is asked for while the page is taken;
    // what was asked ahead is taken only after a committed page and under the contacts and
    // session it was asked under. Pages of one envelope: "one", then "two". The reply asked ahead
    // comes after the twist (held by the server until a request sent once the twist is done), or
    // with `early` before the first page is taken (that page's opening waits for its own).
    void askedAhead_data()
    {
        QTest::addColumn<int>("twist"); // see below
        QTest::addColumn<bool>("early");
        QTest::addColumn<QList<int>>("afters"); // index of the envelope each sync asks after; -1 the start
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("cursorOf");
        QTest::addColumn<QString>("failure"); // "*": any
        const QStringList both{QStringLiteral("one"), QStringLiteral("two")};
        QTest::newRow("taken in turn") << 0 << false << QList<int>{-1, 0} << both << 1 << QString();
        QTest::newRow("taken in turn, answered early") << 0 << true << QList<int>{-1, 0} << both << 1 << QString();
        QTest::newRow("refused page drops it") << 1 << false << QList<int>{-1, 0} << QStringList() << -1 << checkFailed;
        QTest::newRow("uncommitted page drops it") << 2 << false << QList<int>{-1, 0} << QStringList() << -1
                                                   << QStringLiteral("*");
        QTest::newRow("contacts change drops it") << 3 << false << QList<int>{-1, 0, 0} << both << 1 << QString();
        QTest::newRow("contacts change drops it, answered early") << 3 << true << QList<int>{-1, 0, 0} << both << 1
                                                                  << QString();
        QTest::newRow("sign-out drops it") << 4 << false << QList<int>{-1, 0} << QStringList() << -1 << QString();
        QTest::newRow("sign-out drops it, answered early") << 4 << true << QList<int>{-1, 0} << QStringList() << -1
                                                           << QString();
        QTest::newRow("failed ask ends after the page") << 5 << false << QList<int>{-1} << QStringList{QStringLiteral("one")}
                                                        << 0 << QStringLiteral("*");
    }
    void askedAhead()
    {
        QFETCH(int, twist);
        QFETCH(bool, early);
        QFETCH(QList<int>, afters);
        QFETCH(QStringList, texts);
        QFETCH(int, cursorOf);
        QFETCH(QString, failure);
        Delivered d;
        QVERIFY(d.ready());
        Wire::pageLimits(d.server.state()).items = 1;
        const auto seqOf = [&](int i) { return i < 0 ? 0 : d.envelopes.at(i).toObject().value(QStringLiteral("seq")).toInteger(); };
        const auto asked = [&] {
            QList<qint64> out;
            for (const QJsonObject& r : d.server.hooks().requests(QStringLiteral("sync")))
                out.append(r.value(QStringLiteral("after")).toInteger());
            return out;
        };
        const QString storePath = d.alice.access.storePath();
        if (twist == 2) // the first page's commit fails, and the disk is back for any later one
            d.alice.access.setStorePath(d.alice.profile.path() + QStringLiteral("/missing/store.box"));
        d.server.hooks().reset();
        if (twist == 1) // a repeated seq: refused whole
            d.server.hooks().setNthReply(QStringLiteral("sync"), 1, page(QJsonArray{d.envelope(0), d.envelope(0)}, true));

        ClientRequests began(d.alice.client);
        if (!early) // the reply asked ahead waits for the ping sent once the twist is done
            began.onBegun([&](const QString& op, int nth) {
                if (op == QLatin1String("sync") && nth == 2)
                    d.server.hooks().holdUntil(QStringLiteral("sync"), QStringLiteral("ping"));
            });
        // Shared with the pool thread: the first page's opening waits until the second's begins.
        struct Gate {
            std::atomic<int> entered{0};
            QSemaphore second;
        };
        const auto gate = std::make_shared<Gate>();
        if (early)
            d.alice.access.setSyncOpenGate([gate] {
                if (gate->entered.fetch_add(1) == 0)
                    gate->second.tryAcquire(1, 10000);
                else
                    gate->second.release();
            });
        const auto ungate = qScopeGuard([&] { d.alice.access.setSyncOpenGate({}); });

        bool twisted = false;
        int answeredAtTwist = -1;
        const auto twistDone = [&] {
            answeredAtTwist = began.answered(QStringLiteral("sync"));
            d.bob.client.rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("ping")}}, [](const QJsonObject&) {}, nullptr);
        };
        const auto restored = connect(&d.alice.client, &ChatClient::failed, this, [&] {
            if (twist == 2)
                d.alice.access.setStorePath(storePath);
            if ((twist == 1 || twist == 2) && !std::exchange(twisted, true))
                twistDone();
        });
        bool askedBeforeCommitted = false;
        const auto connection = connect(&d.alice.client, &ChatClient::changed, this, [&] {
            if (twist == 1 || twist == 2 || twisted || d.cursor() != seqOf(0))
                return;
            twisted = true;
            // The request is out before the page's commit returns.
            askedBeforeCommitted = began.begun(QStringLiteral("sync")) == 2;
            if (twist == 3)
                d.alice.client.invalidateContacts();
            if (twist == 4) {
                d.alice.client.logout();
                d.alice.newSession(d.server);
            }
            if (twist != 5)
                twistDone();
        });
        d.alice.failed.clear();
        d.alice.access.asIfContactsRefreshUnderWay();
        d.alice.client.syncPage();
        if (twist == 5)
            d.alice.access.setRateLimit(QStringLiteral("sync"), Clock::nowSeconds() + 60);
        QVERIFY(QTest::qWaitFor([&] { return !d.alice.access.contactsRefreshInFlight() && asked().size() >= afters.size(); },
                                10000));
        // Whatever was asked ahead is answered by now, and had its chance to be taken.
        QTRY_VERIFY_WITH_TIMEOUT(began.idle(), 10000);
        runPosted();
        QVERIFY(!d.alice.access.contactsRefreshInFlight());
        disconnect(connection);
        disconnect(restored);

        QList<qint64> expected;
        for (int i : afters)
            expected.append(seqOf(i));
        QCOMPARE(asked(), expected);
        if (twist != 5) {
            // The order the row names is the one that ran.
            QVERIFY(twisted);
            QCOMPARE(answeredAtTwist, early ? 2 : 1);
        }
        if (twist == 0 || twist == 4)
            QVERIFY(askedBeforeCommitted);
        QStringList stored;
        for (const QJsonValue& v : d.alice.client.accountStore().value(QStringLiteral("messages")).toArray())
            stored.append(v.toObject().value(QStringLiteral("text")).toString());
        QCOMPARE(stored, texts);
        QCOMPARE(d.cursor(), seqOf(cursorOf));
        if (failure == QLatin1String("*"))
            QVERIFY(!d.alice.lastFailure().isEmpty());
        else
            QCOMPARE(d.alice.lastFailure(), failure);
    }

    // A page's envelopes are opened on pool threads while the GUI thread goes on; the pages are
    // still taken in order, under the session and the keys they were opened with. Pages of one
    // envelope, "one" then "two"; the opening of one of them is held until the twist is done.
    void openedOnPool_data()
    {
        QTest::addColumn<int>("twist"); // see below
        QTest::addColumn<int>("held"); // which page's opening is held: 0 "one", 1 "two"
        QTest::addColumn<QList<int>>("commits"); // the envelope each commit's cursor stands at
        QTest::addColumn<QStringList>("texts");
        const QStringList both{QStringLiteral("one"), QStringLiteral("two")};
        QTest::newRow("next page opened first") << 0 << 0 << QList<int>{0, 1} << both;
        QTest::newRow("sign-out drops the page") << 1 << 1 << QList<int>{0} << QStringList{QStringLiteral("one")};
        QTest::newRow("key changed meanwhile") << 2 << 0 << QList<int>{0, 1} << QStringList();
    }
    void openedOnPool()
    {
        QFETCH(int, twist);
        QFETCH(int, held);
        QFETCH(QList<int>, commits);
        QFETCH(QStringList, texts);
        Delivered d;
        QVERIFY(d.ready());
        Wire::pageLimits(d.server.state()).items = 1;
        const auto seqOf = [&](int i) { return d.envelopes.at(i).toObject().value(QStringLiteral("seq")).toInteger(); };
        const auto textsOf = [&] {
            QStringList out;
            for (const QJsonValue& v : d.alice.client.accountStore().value(QStringLiteral("messages")).toArray())
                out.append(v.toObject().value(QStringLiteral("text")).toString());
            return out;
        };
        // Shared with the pool thread, and let go however the test ends, so that no part waits on.
        struct Gate {
            std::atomic<int> entered{0};
            QSemaphore release;
        };
        const auto gate = std::make_shared<Gate>();
        d.alice.access.setSyncOpenGate([gate, held] {
            if (gate->entered.fetch_add(1) == held)
                gate->release.acquire();
        });
        const auto letGo = qScopeGuard([&] {
            d.alice.access.setSyncOpenGate({});
            gate->release.release(2);
        });
        QList<qint64> cursors;
        const auto counter = connect(&d.alice.client, &ChatClient::changed, this, [&] {
            if (d.cursor() != 0 && (cursors.isEmpty() || d.cursor() != cursors.last()))
                cursors.append(d.cursor());
        });
        d.server.hooks().reset();
        d.alice.failed.clear();
        d.alice.access.asIfContactsRefreshUnderWay();
        d.alice.client.syncPage();
        // Both pages are out on the pool, the held one waiting there.
        QVERIFY(QTest::qWaitFor([&] { return gate->entered == 2; }, 10000));
        switch (twist) {
        case 0: // the second page is back long before the first: its opening has ended
            QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 1);
            runPosted();
            break;
        case 1:
            QVERIFY(QTest::qWaitFor([&] { return d.cursor() == seqOf(0); }, 10000));
            d.alice.client.logout();
            QVERIFY(d.alice.restarted(d.server));
            break;
        case 2: // a pin that does not open Bob's boxes: what the pool opened with the old one is not used
            d.alice.access.setStoreMember(QStringLiteral("pins"),
                                          QJsonObject{{d.bob.uid, QString(QLatin1String(QByteArray(32, 'k').toBase64()))}});
            break;
        }
        gate->release.release();
        if (twist == 1) { // the old session's page comes back and goes
            QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
            runPosted();
        } else
            QVERIFY(QTest::qWaitFor([&] { return !d.alice.access.contactsRefreshInFlight(); }, 10000));
        disconnect(counter);

        QList<qint64> expectedCursors;
        for (int i : commits)
            expectedCursors.append(seqOf(i));
        QCOMPARE(cursors, expectedCursors);
        QCOMPARE(textsOf(), texts);
        if (twist != 1)
            return;
        // The next run asks after the committed cursor and takes what was dropped.
        QCOMPARE(d.cursor(), seqOf(0));
        d.server.hooks().reset();
        d.alice.access.asIfContactsRefreshUnderWay();
        d.alice.client.syncPage();
        QVERIFY(QTest::qWaitFor([&] { return !d.alice.access.contactsRefreshInFlight(); }, 10000));
        const QList<QJsonObject> asked = d.server.hooks().requests(QStringLiteral("sync"));
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.first().value(QStringLiteral("after")).toInteger(), seqOf(0));
        QCOMPARE(textsOf(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(d.cursor(), seqOf(1));
    }

    // A backlog longer than a page, with Alice's own message stored between two pages: every
    // record ends up once and in arrival order, her own one replaced in place when the next
    // page brings it back.
    void localChangeBetweenPages()
    {
        Delivered d;
        QVERIFY(d.ready());
        Wire::pageLimits(d.server.state()).items = 100; // the 130 come in two pages
        constexpr int Sent = 130;
        // One by one: queued in one go, the commits of the burst hold the thread past the server's
        // handshake deadline on a loaded machine, and a send whose connection failed waits for
        // the next flush.
        for (int i = 0; i < Sent; ++i) {
            QVERIFY(d.bob.client.sendText(d.alice.uid, QStringLiteral("m%1").arg(i), QString(), QString()));
            QVERIFY(QTest::qWaitFor([&] { return d.bob.outbox().isEmpty(); }, 10000));
        }

        bool tried = false;
        bool sentLocally = false;
        const auto connection = connect(&d.alice.client, &ChatClient::changed, this, [&] {
            if (tried || d.alice.client.accountStore().value(QStringLiteral("messages")).toArray().size() < 100)
                return;
            tried = true;
            // Between two pages of one sync; the next one is already asked for, so it comes back
            // with the next sync.
            sentLocally = d.alice.client.sendText(d.bob.uid, QStringLiteral("local"), QString(), QString());
        });
        d.alice.access.asIfContactsRefreshUnderWay();
        d.alice.client.syncPage();
        QVERIFY(QTest::qWaitFor([&] { return !d.alice.access.contactsRefreshInFlight(); }, 30000));
        disconnect(connection);
        QVERIFY(sentLocally);
        QVERIFY(QTest::qWaitFor([&] { return d.alice.outbox().isEmpty(); }, 10000));
        d.alice.access.asIfContactsRefreshUnderWay();
        d.alice.client.syncPage();
        QVERIFY(QTest::qWaitFor([&] { return !d.alice.access.contactsRefreshInFlight(); }, 10000));

        QStringList texts;
        QSet<QString> ids;
        for (const QJsonValue& v : d.alice.client.accountStore().value(QStringLiteral("messages")).toArray()) {
            texts.append(v.toObject().value(QStringLiteral("text")).toString());
            ids.insert(v.toObject().value(QStringLiteral("id")).toString());
        }
        QCOMPARE(texts.size(), Sent + 3);
        QCOMPARE(ids.size(), texts.size());
        QCOMPARE(texts.count(QStringLiteral("local")), 1);
        QCOMPARE(texts.indexOf(QStringLiteral("local")), 100);
        QCOMPARE(texts.last(), QStringLiteral("m%1").arg(Sent - 1));
    }

    // Past its first page a run gathers pages and commits them together: at its end, once the
    // time budget has passed, or at once when something else committed meanwhile. Whatever ends
    // the run early drops only what is not committed, and the next run asks for it again. Pages
    // of one envelope, "one" to "four"; the twist comes while "two" is taken and not committed.
    void gathered_data()
    {
        QTest::addColumn<int>("twist"); // see below
        QTest::addColumn<QList<int>>("commits"); // the envelope each commit's cursor stands at
        QTest::addColumn<QStringList>("texts"); // stored when the run has ended
        QTest::addColumn<bool>("fails");
        const QStringList all{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")};
        const QStringList first{QStringLiteral("one")};
        QTest::newRow("committed at the end") << 0 << QList<int>{0, 3} << all << false;
        QTest::newRow("time budget passed") << 1 << QList<int>{0, 2, 3} << all << false;
        QTest::newRow("failed commit drops them") << 2 << QList<int>{0} << first << true;
        QTest::newRow("sign-out drops them") << 3 << QList<int>{0} << first << false;
        QTest::newRow("contacts change drops them") << 4 << QList<int>{0, 1, 3} << all << false;
        QTest::newRow("a commit meanwhile is kept") << 5 << QList<int>() << (all + QStringList{QStringLiteral("local")})
                                                     << false;
        // The run ends short of its last page: what was taken before goes in.
        const QStringList two{QStringLiteral("one"), QStringLiteral("two")};
        QTest::newRow("failed ask commits them") << 6 << QList<int>{0, 1} << two << true;
        QTest::newRow("refused page commits them") << 7 << QList<int>{0, 1} << two << true;
    }
    void gathered()
    {
        QFETCH(int, twist);
        QFETCH(QList<int>, commits);
        QFETCH(QStringList, texts);
        QFETCH(bool, fails);
        Delivered d;
        QVERIFY(d.ready());
        for (const char* text : {"three", "four"})
            QVERIFY(d.bob.client.sendText(d.alice.uid, QString::fromLatin1(text), QString(), QString()));
        QVERIFY(QTest::qWaitFor([&] { return d.bob.outbox().isEmpty(); }, 10000));
        d.envelopes = d.server.call({{QStringLiteral("op"), QStringLiteral("sync")},
                                     {QStringLiteral("v"), 1},
                                     {QStringLiteral("token"), d.alice.access.token()},
                                     {QStringLiteral("after"), 0}})
                          .value(QStringLiteral("messages"))
                          .toArray();
        QCOMPARE(d.envelopes.size(), 4);
        const auto seqOf = [&](int i) { return d.envelopes.at(i).toObject().value(QStringLiteral("seq")).toInteger(); };
        const auto textsOf = [](const QJsonObject& store) {
            QStringList out;
            for (const QJsonValue& v : store.value(QStringLiteral("messages")).toArray())
                out.append(v.toObject().value(QStringLiteral("text")).toString());
            out.sort();
            return out;
        };
        const auto run = [&] {
            d.alice.access.asIfContactsRefreshUnderWay();
            d.alice.client.syncPage();
        };
        const auto ended = [&] { return QTest::qWaitFor([&] { return !d.alice.access.contactsRefreshInFlight(); }, 10000); };

        TestClock clock(QDateTime::currentMSecsSinceEpoch()); // the budget passes only when told
        Wire::pageLimits(d.server.state()).items = 1;
        d.server.hooks().reset();
        QList<qint64> cursors;
        const auto counter = connect(&d.alice.client, &ChatClient::changed, this, [&] {
            if (d.cursor() != 0 && (cursors.isEmpty() || d.cursor() != cursors.last()))
                cursors.append(d.cursor());
        });
        const QString storePath = d.alice.access.storePath();
        if (twist == 6) // the connection of the page after "two" closes
            d.server.hooks().setNth(QStringLiteral("sync"), 3, QString());
        if (twist == 7) // the page after "two" repeats "two"
            d.server.hooks().setNthReply(QStringLiteral("sync"), 3, page(QJsonArray{d.envelope(1)}, true));
        d.alice.failed.clear();
        ClientRequests began(d.alice.client);
        // The page after "two" is answered only once the twist is done and a ping says so.
        began.onBegun([&](const QString& op, int nth) {
            if (op == QLatin1String("sync") && nth == 3)
                d.server.hooks().holdUntil(QStringLiteral("sync"), QStringLiteral("ping"));
        });
        run();
        QVERIFY(QTest::qWaitFor([&] { return d.alice.access.syncGatheredUpTo() == seqOf(1); }, 10000));
        QCOMPARE(d.cursor(), seqOf(0));
        QCOMPARE(began.answered(QStringLiteral("sync")), 2);
        switch (twist) {
        case 1: clock.advanceSeconds(2); break;
        case 2: d.alice.access.setStorePath(d.alice.profile.path() + QStringLiteral("/missing/store.box")); break;
        case 3:
            d.alice.client.logout();
            QVERIFY(d.alice.restarted(d.server));
            break;
        case 4: d.alice.client.invalidateContacts(); break;
        case 5: // stored and queued here only: it does not come back with a later page
            d.server.hooks().setClose(QStringLiteral("send"));
            QVERIFY(d.alice.client.sendText(d.bob.uid, QStringLiteral("local"), QString(), QString()));
            break;
        }
        QCOMPARE(d.server.hooks().repliesWritten(QStringLiteral("sync")), 2);
        d.bob.client.rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("ping")}}, [](const QJsonObject&) {}, nullptr);
        if (twist == 3) { // the pages the old session asked for come and go
            QTRY_VERIFY_WITH_TIMEOUT(began.idle(), 10000);
            runPosted();
        } else {
            QVERIFY(ended());
        }
        disconnect(counter);
        QStringList expected = texts;
        expected.sort();
        QCOMPARE(textsOf(d.alice.client.accountStore()), expected);
        if (!commits.isEmpty()) {
            QList<qint64> expectedCursors;
            for (int i : commits)
                expectedCursors.append(seqOf(i));
            QCOMPARE(cursors, expectedCursors);
        }
        if (twist != 5)
            QCOMPARE(!d.alice.lastFailure().isEmpty(), fails);
        else
            QCOMPARE(d.alice.outbox().size(), 1);
        if (twist == 4) { // started over from the committed cursor
            QList<qint64> afters;
            for (const QJsonObject& r : d.server.hooks().requests(QStringLiteral("sync")))
                afters.append(r.value(QStringLiteral("after")).toInteger());
            QCOMPARE(afters.count(seqOf(0)), 2);
        }

        // What was dropped comes again with the next run, from the committed cursor.
        d.alice.access.setStorePath(storePath);
        const qint64 from = d.cursor();
        d.server.hooks().reset();
        run();
        QVERIFY(ended());
        const QList<QJsonObject> asked = d.server.hooks().requests(QStringLiteral("sync"));
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.first().value(QStringLiteral("after")).toInteger(), from);
        QStringList everything = texts.contains(QStringLiteral("local")) ? texts : QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")};
        everything.sort();
        QJsonObject onDisk;
        QVERIFY(ChatClient::readStore(storePath, d.alice.access.deviceKey(), onDisk));
        QCOMPARE(textsOf(onDisk), everything);
        QCOMPARE(textsOf(d.alice.client.accountStore()), everything);
        QCOMPARE(d.cursor(), onDisk.value(QStringLiteral("after")).toInteger());
        QVERIFY(d.cursor() >= seqOf(3));
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
