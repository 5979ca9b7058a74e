/*
 * Sends one sealed item from Alice's first device and checks which box a chosen device gets back.
 * A data table of channel, form of sealing and reader drives a single test method, and a fresh
 * in-memory World per row keeps the rows apart. The World puts both accounts straight into the
 * server state; requests then go in as JSON bytes through the server's answer function, under a
 * session bound to the device that is meant to speak. Sending must come before reading, and the
 * sync channel also needs the two accounts to be friends first.
 */
#include "server/accountrecords.h"
#include "server/contacts.h"
#include "server/server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// Which box of a sealed item each device reads, the same for messages ("sync"), friend-request
// notes ("contacts") and message requests ("stranger_inbox"). Alice (devices a1, a2; a1 is her
// account key) sends to Bob (b1, b2; b1 his account key).
namespace {

// Repeats one byte 32 times, so the result has the 44-character base64 form of a 32-byte key. 'a'
// and 'A' are different bytes, which keeps the four keys distinct.
QString deviceKey(char fill)
{
    return QString::fromLatin1(QByteArray(32, fill).toBase64());
}

struct World {
    ZendraServer server;
    const QString alice = QStringLiteral("100000000001");
    const QString bob = QStringLiteral("100000000002");
    const QString a1 = deviceKey('a'), a2 = deviceKey('A'), b1 = deviceKey('b'), b2 = deviceKey('B');

    // The ids and keys have default initialisers, so they are set before this body uses them. No
    // friendship is made here: the note and stranger channels run between accounts that are not
    // friends.
    World()
    {
        for (const auto& [uid, name, first, second] :
             {std::tuple{alice, QStringLiteral("alice"), a1, a2}, std::tuple{bob, QStringLiteral("bob"), b1, b2}}) {
            const QJsonObject row{{QStringLiteral("status"), QStringLiteral("active")}};
            QJsonObject one = row, two = row;
            one.insert(QStringLiteral("key"), first);
            two.insert(QStringLiteral("key"), second);
            // The account key is also the key of the first device, so a box sealed to the account
            // can be opened by that device and not by the second.
            AccountRecords::add(server.state(), {{QStringLiteral("uid"), uid},
                                           {QStringLiteral("username"), name},
                                           {QStringLiteral("key"), first},
                                           {QStringLiteral("devices"), QJsonArray{one, two}}});
        }
    }

    // Opens a new session for the given device on each call; that session is how the server knows
    // which device is asking. A reply that is not JSON parses to an empty object, which reads as
    // not ok.
    QJsonObject call(const QString& uid, const QString& device, QJsonObject request)
    {
        request.insert(QStringLiteral("token"), server.state().createSession(uid, device));
        const ZendraServer::Outcome outcome = server.answer(QJsonDocument(request).toJson(QJsonDocument::Compact), QString());
        return QJsonDocument::fromJson(outcome.bytes).object();
    }

    // The delivered item the reader gets, {} when it gets none.
    QJsonObject read(const QString& channel, const QString& uid, const QString& device)
    {
        if (channel == QLatin1String("sync")) {
            const QJsonArray messages = call(uid, device, {{QStringLiteral("op"), QStringLiteral("sync")}})
                                            .value(QStringLiteral("messages")).toArray();
            // A device without a box may get no message at all, and first() must not be called on
            // an empty array.
            return messages.isEmpty() ? QJsonObject() : messages.first().toObject();
        }
        if (channel == QLatin1String("note")) {
            const QJsonArray requests = call(uid, device, {{QStringLiteral("op"), QStringLiteral("contacts")}})
                                            .value(QStringLiteral("requests")).toArray();
            // Taken without an empty check, since the request is listed even when its note has no
            // box for this device. The absent noteWire then turns into {}.
            return requests.first().toObject().value(QStringLiteral("noteWire")).toObject();
        }
        const QJsonArray requests = call(uid, device, {{QStringLiteral("op"), QStringLiteral("stranger_inbox")}})
                                        .value(QStringLiteral("requests")).toArray();
        return requests.isEmpty() ? QJsonObject() : requests.first().toObject();
    }
};

} // namespace

class TestBoxes : public QObject {
    Q_OBJECT

private slots:
    // Six rows for each of three channels plus five for the sender's side make 23 rows.
    void readerGetsOnlyItsBox_data()
    {
        QTest::addColumn<QString>("channel"); // sync, note, stranger
        QTest::addColumn<QString>("form");    // single, account, device
        QTest::addColumn<QString>("reader");  // a1, a2, b1, b2
        QTest::addColumn<QString>("box");     // the box it reads, empty for none
        QTest::addColumn<bool>("multi");

        for (const char* channel : {"sync", "note", "stranger"}) {
            const auto row = [&](const char* form, const char* reader, const char* box, bool multi) {
                QTest::addRow("%s %s %s", channel, form, reader) << QString::fromLatin1(channel) << QString::fromLatin1(form)
                                                                  << QString::fromLatin1(reader) << QString::fromLatin1(box) << multi;
            };
            // One box between the sending device and the recipient's first device: nobody else
            // holds a key that opens it.
            row("single", "b1", "S", false);
            row("single", "b2", "", false);
            row("account", "b1", "P", false);
            row("account", "b2", "", false); // sealed to the account key, which b2 does not hold
            row("device", "b1", "B1", true);
            row("device", "b2", "", false); // joined after the item was sealed
        }
        // The sender's own devices read what they sent through the sync only.
        QTest::addRow("sync single a1") << QStringLiteral("sync") << QStringLiteral("single") << QStringLiteral("a1")
                                        << QStringLiteral("S") << false;
        // The single box lies between a1 and b1, so Alice's second device gets nothing although it
        // belongs to the sending account.
        QTest::addRow("sync single a2") << QStringLiteral("sync") << QStringLiteral("single") << QStringLiteral("a2")
                                        << QString() << false;
        QTest::addRow("sync account a1") << QStringLiteral("sync") << QStringLiteral("account") << QStringLiteral("a1")
                                         << QStringLiteral("Q") << false;
        QTest::addRow("sync account a2") << QStringLiteral("sync") << QStringLiteral("account") << QStringLiteral("a2")
                                         << QString() << false;
        // A2 rather than A1 shows that the box is picked by the reading device, not by the sending
        // one.
        QTest::addRow("sync device a2") << QStringLiteral("sync") << QStringLiteral("device") << QStringLiteral("a2")
                                        << QStringLiteral("A2") << true;
    }
    void readerGetsOnlyItsBox()
    {
        QFETCH(QString, channel);
        QFETCH(QString, form);
        QFETCH(QString, reader);
        QFETCH(QString, box);
        QFETCH(bool, multi);

        World w;
        const QHash<QString, QString> keys{{QStringLiteral("a1"), w.a1}, {QStringLiteral("a2"), w.a2},
                                           {QStringLiteral("b1"), w.b1}, {QStringLiteral("b2"), w.b2}};
        QJsonObject request{{QStringLiteral("peer"), w.bob}, {QStringLiteral("id"), QStringLiteral("item-1")}};
        // The plain box is a string, the account form maps a uid to a string, and the device form
        // maps a uid to an object keyed by device key. The last one leaves out b2 on purpose, to
        // play a device that joined later.
        if (form == QLatin1String("single"))
            request.insert(QStringLiteral("box"), QStringLiteral("S"));
        else if (form == QLatin1String("account"))
            request.insert(QStringLiteral("boxes"), QJsonObject{{w.bob, QStringLiteral("P")}, {w.alice, QStringLiteral("Q")}});
        else
            request.insert(QStringLiteral("boxes"),
                           QJsonObject{{w.bob, QJsonObject{{w.b1, QStringLiteral("B1")}}},
                                       {w.alice, QJsonObject{{w.a1, QStringLiteral("A1")}, {w.a2, QStringLiteral("A2")}}}});
        // Only the send op gets a friendship beforehand. A friend request between friends would be
        // answered with already_friends and carry no note.
        if (channel == QLatin1String("sync")) {
            Contacts::befriend(w.server.state(), w.alice, w.bob);
            request.insert(QStringLiteral("op"), QStringLiteral("send"));
        } else {
            request.insert(QStringLiteral("op"), channel == QLatin1String("note") ? QStringLiteral("request")
                                                                                   : QStringLiteral("stranger_send"));
        }
        const QJsonObject sent = w.call(w.alice, w.a1, request);
        QVERIFY2(sent.value(QStringLiteral("ok")).toBool(), qPrintable(sent.value(QStringLiteral("error")).toString()));

        // The first letter of the reader picks the account and the whole name picks the key: "b2"
        // reads as Bob with w.b2.
        const QJsonObject delivered = w.read(channel, reader.startsWith(u'a') ? w.alice : w.bob, keys.value(reader));
        // A missing item has an empty box too, so rows that expect none pass whether the item is
        // withheld or comes without a box.
        QCOMPARE(delivered.value(QStringLiteral("box")).toString(), box);
        if (box.isEmpty())
            return;
        QCOMPARE(delivered.value(QStringLiteral("multi")).toBool(), multi);
        // The request went through a session of a1, so that is the device key a per-device item
        // has to name.
        if (multi)
            QCOMPARE(delivered.value(QStringLiteral("senderKey")).toString(), w.a1);
    }
};

QTEST_GUILESS_MAIN(TestBoxes)
#include "tst_boxes.moc"
