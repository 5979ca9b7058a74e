#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "server/blobs.h"
#include "server/ops.h"
#include "server/wire.h"
#include "tests/support/blobpeers.h"
#include "tests/support/clientrequests.h"

#include <QSignalSpy>
#include <QtTest>

using namespace BlobTest;

namespace {

QList<qint64> afters(const QList<QJsonObject>& requests)
{
    QList<qint64> out;
    for (const QJsonObject& r : requests)
        out.append(r.value("after").toInteger());
    return out;
}

} // namespace

class TestGroupFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // Pages by the server's cursor, one signal when the listing ends; rows are the stored
    // messages with the file key taken out.
    void listsPageByPage()
    {
        Fixture f;
        QVERIFY(f.ok);
        Wire::pageLimits(f.g.server.state()).items = 2;
        QList<Fixture::Sent> sent;
        for (int i = 0; i < 5; ++i) {
            sent.append(f.upload(f.g.alice, f.g.carol, true, pattern(1000 + i), QStringLiteral("file%1.txt").arg(i)));
            QVERIFY(!sent.last().blob.isEmpty());
        }
        f.g.server.hooks().setRecording(true);
        DirectPeer& c = f.g.carol;
        QSignalSpy changed(&c.client, &ChatClient::transfersChanged);
        ClientRequests began(c.client);
        c.client.refreshGroupFiles(f.g.gid);
        c.client.refreshGroupFiles(f.g.gid); // one listing at a time
        QTRY_COMPARE(changed.size(), 1);
        QTRY_VERIFY(began.idle()); // a second listing would be in by now
        QCOMPARE(changed.size(), 1);
        const QList<QJsonObject> pages = f.g.server.hooks().requests("blob_list");
        QCOMPARE(pages.size(), 3);
        QCOMPARE(pages.at(0).value("after").toInteger(), 0);
        QVERIFY(pages.at(1).value("after").toInteger() > 0);
        QVERIFY(pages.at(2).value("after").toInteger() > pages.at(1).value("after").toInteger());

        const QJsonArray rows = c.client.groupFiles(f.g.gid);
        QCOMPARE(rows.size(), 5);
        for (int i = 0; i < 5; ++i) {
            const QJsonObject row = rows.at(i).toObject();
            QCOMPARE(text(row, "id"), sent.at(i).id);
            QCOMPARE(text(row, "from"), f.g.alice.uid);
            const QJsonObject stored = c.client.attachmentRow(true, f.g.alice.uid, sent.at(i).id);
            QCOMPARE(row.value("attachment").toObject(), Attachments::display(stored.value("attachment").toObject()));
            QVERIFY(!row.value("attachment").toObject().contains("key"));
        }
        // Another group's files and unknown groups list nothing.
        QVERIFY(c.client.groupFiles(QStringLiteral("g-other")).isEmpty());
    }

    // A cursor that does not advance ends the listing with what came; an entry whose message is
    // not here, or names another blob, gives no row; a listed twice entry gives two rows.
    void scriptedPages()
    {
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.carol, true, pattern(1000));
        QVERIFY(!sent.blob.isEmpty());
        f.g.server.hooks().setRecording(true);
        const QJsonObject entry{{"from", f.g.alice.uid}, {"id", sent.id}, {"blob", sent.blob}};
        const QJsonObject otherBlob{{"from", f.g.alice.uid}, {"id", sent.id}, {"blob", QString(32, u'a')}};
        const QJsonObject unknown{{"from", f.g.alice.uid}, {"id", "nope"}, {"blob", sent.blob}};
        f.g.server.hooks().setReply("blob_list", {{"ok", true}, {"files", QJsonArray{entry, otherBlob, unknown, entry}},
                                                  {"next", 0}, {"more", true}});
        DirectPeer& c = f.g.carol;
        QSignalSpy changed(&c.client, &ChatClient::transfersChanged);
        c.client.refreshGroupFiles(f.g.gid);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(afters(f.g.server.hooks().requests("blob_list")), QList<qint64>{0});
        const QJsonArray rows = c.client.groupFiles(f.g.gid);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0), rows.at(1));
        QCOMPARE(text(rows.at(0).toObject(), "id"), sent.id);
    }

    // A server that always has one more page with a fresh cursor: past the page bound the
    // listing is dropped with a failure the dialog shows, and not asked for again.
    void endlessListingIsDropped_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("asked");
        QTest::newRow("pages") << 5 << 1000 << 5;
        QTest::newRow("rows") << 100 << 3 << 2; // two files a page
    }
    void endlessListingIsDropped()
    {
        QFETCH(int, pages);
        QFETCH(int, rows);
        QFETCH(int, asked);
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.carol, true, pattern(1000));
        QVERIFY(!sent.blob.isEmpty());
        const QJsonObject entry{{"from", f.g.alice.uid}, {"id", sent.id}, {"blob", sent.blob}};
        f.g.server.server().ops().add("blob_list", [entry](ServerState&, Session&, const QJsonObject& request) {
            return QJsonObject{{"ok", true}, {"files", QJsonArray{entry, entry}},
                               {"next", request.value("after").toInteger() + 1}, {"more", true}};
        });
        f.g.server.hooks().setRecording(true);
        DirectPeer& c = f.g.carol;
        c.client.pageBound = {pages, rows};
        QSignalSpy changed(&c.client, &ChatClient::transfersChanged);
        c.client.refreshGroupFiles(f.g.gid);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(f.g.server.hooks().requests("blob_list").size(), asked);
        QCOMPARE(c.lastFailure(), QStringLiteral("群文件列表过长，已停止读取。"));
        QVERIFY(c.client.groupFiles(f.g.gid).isEmpty());

        {
            ClientRequests began(c.client);
            c.client.refreshGroupFiles(f.g.gid);
            QCOMPARE(began.begun("blob_list"), 0);
        }
        QCOMPARE(f.g.server.hooks().requests("blob_list").size(), asked);
    }

    // A failure on a later page drops what it had collected and the listing before it.
    void failureDropsTheListing()
    {
        Fixture f;
        QVERIFY(f.ok);
        Wire::pageLimits(f.g.server.state()).items = 1;
        for (int i = 0; i < 2; ++i)
            QVERIFY(!f.upload(f.g.alice, f.g.carol, true, pattern(1000 + i), QStringLiteral("f%1.txt").arg(i)).blob.isEmpty());
        DirectPeer& c = f.g.carol;
        QSignalSpy changed(&c.client, &ChatClient::transfersChanged);
        c.client.refreshGroupFiles(f.g.gid);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(c.client.groupFiles(f.g.gid).size(), 2);
        f.g.server.hooks().setNth("blob_list", 2, QStringLiteral("server_busy"));
        c.client.refreshGroupFiles(f.g.gid);
        QTRY_COMPARE(changed.size(), 2);
        QVERIFY(c.client.groupFiles(f.g.gid).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGroupFiles)
#include "tst_groupfiles.moc"
