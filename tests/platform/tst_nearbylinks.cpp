/*
 * Tests which links BleWire::validUri lets through. A table of hand-built links covers friend,
 * pairing, offer and verify links together with near misses, most of which change one thing in a
 * link that passes. The small item-list helpers make those variants, and linkOf turns a list into
 * text. The clock is fixed for the table because pairing and offer links carry an expiry. Two
 * further tests take links from the code that produces them, Identity::link and a client talking
 * to a test server, so that producers and whitelist cannot drift apart unnoticed.
 */
#include "account/verifylink.h"
#include "core/chatclient.h"
#include "platform/blewire.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/profile.h"
#include "tests/support/testclock.h"
#include "tests/support/testdevice.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <sodium.h>

namespace {

using Items = QList<QPair<QString, QString>>;

// Links are written here by hand, every reserved character of a value percent-encoded, so the
// table does not lean on the encoder of any producer.
QString linkOf(const QString& head, const Items& items)
{
    // The order of the items is kept and names are written as they are. In values everything but
    // letters, digits and "-._~" is encoded, so "chat.example.org:8443" becomes
    // "chat.example.org%3A8443" and a line break becomes "%0A".
    QStringList parts;
    for (const auto& [name, value] : items)
        parts.append(name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return head + u'?' + parts.join(u'&');
}

Items with(Items items, const QString& name, const QString& value)
{
    // Changes the value of any item with that name and keeps its place. A name that is not in the
    // list changes nothing and raises no error, so a misspelt name would leave the link valid.
    for (auto& item : items)
        if (item.first == name)
            item.second = value;
    return items;
}

Items without(Items items, const QString& name)
{
    items.removeIf([&](const auto& item) { return item.first == name; });
    return items;
}

Items plus(Items items, const QString& name, const QString& value)
{
    // Appends without looking for the name, which is how the rows with a doubled item are made.
    items.append({name, value});
    return items;
}

Items reversed(const Items& items)
{
    return Items(items.crbegin(), items.crend());
}

// A host name of `chars` characters in short labels.
QString longHost(qsizetype chars)
{
    // One-letter labels keep clear of the 63-character limit that DNS sets for a label, so only
    // the total length is in play. The text is "o.o.o." and so on, cut to size. An even length
    // ends in a dot, which is turned into a letter: 4 characters give "o.oo". The length stays
    // exactly as asked.
    QString host;
    while (host.size() < chars)
        host += QStringLiteral("o.");
    host.truncate(chars);
    if (host.endsWith(u'.'))
        host.back() = u'o';
    return host;
}

// Counted in seconds, like the expires item; TestClock itself is given milliseconds.
constexpr qint64 kNow = 1760000000; // the TestClock's default second
// Ten minutes ahead of the fixed clock, so expiry does not interfere in rows that test something
// else.
const QString kFuture = QString::number(kNow + 600);
const QString pairingHead = QStringLiteral("zendra://device-pair");
const QString offerHead = QStringLiteral("zendra://device-pair/offer");
const QString verifyHead = QStringLiteral("zendra://verify");
// Standard padded and URL-safe unpadded forms of one 32-byte key (bytes e0..ff).
const QString standardKey = QStringLiteral("4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=");
// The two texts differ in three ways: "+" becomes "-", "/" becomes "_", and the closing "=" is
// gone. Pairing and offer links take the first form, verify links the second, and neither is
// accepted in place of the other.
const QString urlKey = QStringLiteral("4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8");
const QString serverId = QString(32, u'a');
const QString friendLink = QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'e');

Items pairingItems()
{
    // The smallest complete pairing link: rows that leave out an item or add one are refused.
    return {{QStringLiteral("v"), QStringLiteral("1")},         {QStringLiteral("serverId"), serverId},
            {QStringLiteral("origin"), QStringLiteral("chat.example.org:8443")},
            {QStringLiteral("uid"), QStringLiteral("100000000042")}, {QStringLiteral("key"), standardKey},
            {QStringLiteral("nonce"), QString(64, u'b')},       {QStringLiteral("expires"), kFuture}};
}

Items offerItems()
{
    // Starts from the pairing items, drops the nonce and raises the version to 2. That leaves v,
    // serverId, origin, uid, key and expires at 0 to 5, so the inserts at 5 and 6 put requestId
    // and offer before expires, which ends up last. The indices depend on the order in
    // pairingItems().
    Items items = with(without(pairingItems(), QStringLiteral("nonce")), QStringLiteral("v"), QStringLiteral("2"));
    items.insert(5, {QStringLiteral("requestId"), QString(64, u'c')});
    items.insert(6, {QStringLiteral("offer"), QString(64, u'd')});
    return items;
}

Items verifyItems()
{
    // A verify link has no expiry, and its server id is optional, so it is left out here and added
    // by the rows that need it.
    return {{QStringLiteral("v"), QStringLiteral("1")},
            {QStringLiteral("origin"), QStringLiteral("chat.example.org:8443")},
            {QStringLiteral("uid"), QStringLiteral("100000000042")},
            {QStringLiteral("key"), urlKey}};
}

QString pairing(const Items& items = pairingItems())
{
    // Rows pass a changed list here; without an argument the link is a valid one.
    return linkOf(pairingHead, items);
}
QString offer(const Items& items = offerItems())
{
    return linkOf(offerHead, items);
}
QString verify(const Items& items = verifyItems())
{
    return linkOf(verifyHead, items);
}

// A verify link of exactly `bytes` UTF-8 bytes, grown by its server id; `wide` puts one
// two-byte character in it, so the text has a character fewer than bytes.
QString verifyOfBytes(qsizetype bytes, bool wide = false)
{
    // The fill is worked out from UTF-8 sizes, not from character counts. With `wide`, 2049 bytes
    // are 2048 characters, so a limit that counted characters would let that link through. `bytes`
    // must be large enough for the head and the server id.
    const QString head = verify() + QStringLiteral("&serverId=");
    QString id = wide ? QStringLiteral("é") : QString();
    id += QString(bytes - head.toUtf8().size() - id.toUtf8().size(), u'f');
    return head + id;
}

QString standardOf(int bytes)
{
    // Three bytes of 0xfb encode as "+/v7", so the text contains both characters in which the two
    // alphabets differ. Padded, 31, 32 and 33 bytes all give 44 characters, so a check of the text
    // length alone could not tell them apart.
    return QString::fromLatin1(QByteArray(bytes, '\xfb').toBase64());
}
QString urlOf(int bytes)
{
    // The same bytes give "-_v7" here. Without padding the lengths do differ: 42, 43 and 44
    // characters for 31, 32 and 33 bytes.
    return QString::fromLatin1(
        QByteArray(bytes, '\xfb').toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}

class TestNearbyLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void whitelist_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");

        // Size and the general rules.
        QTest::newRow("empty") << QString() << false;
        // The limit of 2048 bytes is inclusive. The server id of a verify link has no fixed
        // length, which makes this the form that can be grown to an exact size.
        QTest::newRow("2048 bytes") << verifyOfBytes(2048) << true;
        QTest::newRow("2049 bytes") << verifyOfBytes(2049) << false;
        QTest::newRow("2048 bytes, one character two bytes") << verifyOfBytes(2048, true) << true;
        QTest::newRow("2049 bytes in 2048 characters") << verifyOfBytes(2049, true) << false;
        // Blanks and line breaks around a link are refused, not trimmed.
        QTest::newRow("leading blank") << u' ' + pairing() << false;
        QTest::newRow("trailing line break") << pairing() + u'\n' << false;
        QTest::newRow("upper-case scheme") << QString(pairing()).replace(0, 6, QStringLiteral("ZENDRA")) << false;
        // The rest of the link is a valid friend link, so the scheme alone decides.
        QTest::newRow("other scheme") << QString(friendLink).replace(0, 6, QStringLiteral("https")) << false;
        QTest::newRow("web link") << QStringLiteral("https://example.org/add/100000000042.") + QString(32, u'e')
                                  << false;
        QTest::newRow("not a URL") << QStringLiteral("zendra://chat example.org:443/add/x") << false;
        // A well-formed link of the same scheme is still refused when its kind is not on the list.
        QTest::newRow("group invite link")
            << QStringLiteral("zendra://chat.example.org:443/group/") + QString(33, u'g') + u'/' + QString(32, u'h')
            << false;
        QTest::newRow("other host") << QString(pairing()).replace(QStringLiteral("device-pair"), QStringLiteral("login"))
                                    << false;

        // Friend links.
        QTest::newRow("friend link") << friendLink << true;
        QTest::newRow("friend link, IPv6 host")
            << QStringLiteral("zendra://[::1]:8443/add/100000000042.") + QString(32, u'e') << true;
        QTest::newRow("friend ticket in upper case")
            << QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'E') << false;
        QTest::newRow("friend ticket, 11 digits") << QString(friendLink).remove(34, 1) << false;
        QTest::newRow("friend ticket, 13 digits") << QString(friendLink).insert(34, u'1') << false;
        // The line break shows up only after percent-decoding, and a pattern that ends in "$"
        // would also match in front of it.
        QTest::newRow("friend ticket, encoded line break") << friendLink + QStringLiteral("%0A") << false;
        // The port must be written out, even when it is 443.
        QTest::newRow("friend link without port") << QString(friendLink).remove(QStringLiteral(":443")) << false;
        QTest::newRow("friend link, port 0") << QString(friendLink).replace(QStringLiteral(":443"), QStringLiteral(":0"))
                                             << false;
        // QUrl tells an empty query from a missing one, so a lone "?" counts as a query. The row
        // with a lone "#" does the same for the fragment.
        QTest::newRow("friend link, bare ?") << friendLink + u'?' << false;
        QTest::newRow("friend link, fragment") << friendLink + QStringLiteral("#x") << false;
        QTest::newRow("friend link, empty fragment") << friendLink + u'#' << false;
        QTest::newRow("friend link, user name")
            << QString(friendLink).replace(QStringLiteral("://"), QStringLiteral("://bob@")) << false;

        // Forms, items and versions.
        QTest::newRow("pairing link") << pairing() << true;
        QTest::newRow("offer link") << offer() << true;
        QTest::newRow("verify link") << verify() << true;
        QTest::newRow("verify link with server id") << verify(plus(verifyItems(), QStringLiteral("serverId"), serverId))
                                                    << true;
        // In a verify link the server id may be any text that is not empty. Pairing and offer
        // links are stricter and refuse even the right length in upper case.
        QTest::newRow("verify link, any server id") << verify(plus(verifyItems(), QStringLiteral("serverId"),
                                                                   QStringLiteral("Instance-1")))
                                                    << true;
        // The order of the items carries no meaning, so a producer may write them in any order.
        QTest::newRow("pairing items reordered") << pairing(reversed(pairingItems()))
                                                 << true;
        QTest::newRow("offer items reordered") << offer(reversed(offerItems())) << true;
        // The second nonce has the same value as the first, so it is the repetition that is
        // refused and not a contradiction.
        QTest::newRow("pairing item twice") << pairing(plus(pairingItems(), QStringLiteral("nonce"), QString(64, u'b')))
                                            << false;
        QTest::newRow("offer extra item") << offer(plus(offerItems(), QStringLiteral("name"), QStringLiteral("Mac")))
                                          << false;
        // The nonce belongs to the pairing form, and an item known from another form is as
        // unwelcome as an unknown one.
        QTest::newRow("offer with a nonce") << offer(plus(offerItems(), QStringLiteral("nonce"), QString(64, u'b')))
                                            << false;
        QTest::newRow("pairing without expires") << pairing(without(pairingItems(), QStringLiteral("expires"))) << false;
        QTest::newRow("offer without offer") << offer(without(offerItems(), QStringLiteral("offer"))) << false;
        QTest::newRow("pairing item empty") << pairing(with(pairingItems(), QStringLiteral("nonce"), QString())) << false;
        QTest::newRow("pairing item without =") << pairing() + QStringLiteral("&nonce") << false;
        // Two ampersands in a row leave an item with neither name nor value between them.
        QTest::newRow("pairing, empty item") << QString(pairing()).replace(QStringLiteral("&uid"), QStringLiteral("&&uid"))
                                             << false;
        QTest::newRow("verify item empty") << verify(with(verifyItems(), QStringLiteral("uid"), QString())) << false;
        QTest::newRow("verify server id empty") << verify(plus(verifyItems(), QStringLiteral("serverId"), QString()))
                                                << false;
        QTest::newRow("verify server id twice")
            << verify(plus(plus(verifyItems(), QStringLiteral("serverId"), serverId), QStringLiteral("serverId"), serverId))
            << false;
        QTest::newRow("verify with expires") << verify(plus(verifyItems(), QStringLiteral("expires"), kFuture)) << false;
        // The version is tied to the form: 2 for an offer, 1 for pairing and verify links. Either
        // number is refused in the wrong form.
        QTest::newRow("offer v 1") << offer(with(offerItems(), QStringLiteral("v"), QStringLiteral("1"))) << false;
        QTest::newRow("pairing v 2") << pairing(with(pairingItems(), QStringLiteral("v"), QStringLiteral("2"))) << false;
        QTest::newRow("verify v 2") << verify(with(verifyItems(), QStringLiteral("v"), QStringLiteral("2"))) << false;
        QTest::newRow("pairing without query") << pairingHead << false;
        QTest::newRow("verify, bare ?") << verifyHead + u'?' << false;

        // Paths and ports.
        QTest::newRow("offer path with a slash") << linkOf(offerHead + u'/', offerItems()) << false;
        QTest::newRow("offer path in upper case") << linkOf(QStringLiteral("zendra://device-pair/Offer"), offerItems())
                                                  << false;
        QTest::newRow("pairing with a path") << linkOf(pairingHead + QStringLiteral("/x"), pairingItems()) << false;
        QTest::newRow("verify with /offer") << linkOf(verifyHead + QStringLiteral("/offer"), verifyItems()) << false;
        // Here the host names the kind of link and not a server, so a port is refused, whereas a
        // friend link must have one.
        QTest::newRow("pairing with a port") << linkOf(QStringLiteral("zendra://device-pair:443"), pairingItems())
                                             << false;
        QTest::newRow("offer with a port") << linkOf(QStringLiteral("zendra://device-pair:443/offer"), offerItems())
                                           << false;
        QTest::newRow("pairing, fragment") << pairing() + QStringLiteral("#x") << false;
        QTest::newRow("pairing, user name")
            << linkOf(QStringLiteral("zendra://bob@device-pair"), pairingItems()) << false;

        // Origins.
        const auto origin = [](const QString& value) {
            // The value is percent-encoded on its way into the link, so a "/", "?" or "@" in it
            // stays part of the origin and does not change the structure of the outer link.
            return pairing(with(pairingItems(), QStringLiteral("origin"), value));
        };
        QTest::newRow("origin IPv6") << origin(QStringLiteral("[::1]:8443")) << true;
        // ":8443" adds 5 characters: 250 + 5 = 255 passes and 251 + 5 = 256 does not, so the limit
        // covers host and port together.
        QTest::newRow("origin of 255 characters") << origin(longHost(250) + QStringLiteral(":8443")) << true;
        QTest::newRow("origin of 256 characters") << origin(longHost(251) + QStringLiteral(":8443")) << false;
        QTest::newRow("origin without port") << origin(QStringLiteral("chat.example.org")) << false;
        QTest::newRow("origin, port 0") << origin(QStringLiteral("chat.example.org:0")) << false;
        QTest::newRow("origin with a path") << origin(QStringLiteral("chat.example.org:8443/x")) << false;
        QTest::newRow("origin with a user") << origin(QStringLiteral("bob@chat.example.org:8443")) << false;
        QTest::newRow("origin with a query") << origin(QStringLiteral("chat.example.org:8443?x")) << false;
        // The port is fine, but there is no host in front of it.
        QTest::newRow("origin, port only") << origin(QStringLiteral(":8443")) << false;
        QTest::newRow("verify origin without port")
            << verify(with(verifyItems(), QStringLiteral("origin"), QStringLiteral("chat.example.org"))) << false;

        // One key text per link kind.
        const auto pairingKey = [](const QString& value) {
            // Only the key changes, so the alphabet, the padding and the decoded size are each
            // tested alone.
            return pairing(with(pairingItems(), QStringLiteral("key"), value));
        };
        const auto verifyKey = [](const QString& value) {
            return verify(with(verifyItems(), QStringLiteral("key"), value));
        };
        QTest::newRow("pairing key unpadded") << pairingKey(standardKey.chopped(1)) << false;
        // Padded as a pairing key must be, but with "-" and "_" in the text.
        QTest::newRow("pairing key URL-safe") << pairingKey(urlKey + u'=') << false;
        // 43 characters of 6 bits hold 258 bits, two more than a 32-byte key needs. Index 42 is
        // the last character before the "=". Its "8" stands for 111100, with the two spare bits
        // zero, and "9" for 111101 sets one of them. A lenient decoder would return the same key
        // for both, so a key would have more than one accepted spelling.
        QTest::newRow("pairing key, stray bits") << pairingKey(QString(standardKey).replace(42, 1, u'9')) << false;
        QTest::newRow("pairing key of 31 bytes") << pairingKey(standardOf(31)) << false;
        QTest::newRow("pairing key of 33 bytes") << pairingKey(standardOf(33)) << false;
        QTest::newRow("offer key URL-safe")
            << offer(with(offerItems(), QStringLiteral("key"), urlKey + u'=')) << false;
        QTest::newRow("verify key padded") << verifyKey(urlKey + u'=') << false;
        // Unpadded as a verify key must be, but with "+" and "/" in the text.
        QTest::newRow("verify key, standard alphabet") << verifyKey(standardKey.chopped(1)) << false;
        QTest::newRow("verify key of 31 bytes") << verifyKey(urlOf(31)) << false;
        QTest::newRow("verify key of 33 bytes") << verifyKey(urlOf(33)) << false;

        // Uids and server ids in every form.
        struct Form {
            // Goes into the row name, which keeps the rows of the three forms apart.
            const char* name;
            Items items;
            // The default arguments of the builders are not part of their type, so pairing, offer
            // and verify all fit this pointer, but a call through it must pass the items.
            QString (*build)(const Items&);
        };
        for (const Form& form : {Form{"pairing", pairingItems(), pairing}, Form{"offer", offerItems(), offer},
                                 Form{"verify", verifyItems(), verify}}) {
            // addRow formats the name as printf does, whereas newRow takes it as it is.
            QTest::addRow("%s uid of 11 digits", form.name)
                << form.build(with(form.items, QStringLiteral("uid"), QStringLiteral("10000000004"))) << false;
            QTest::addRow("%s uid of 13 digits", form.name)
                << form.build(with(form.items, QStringLiteral("uid"), QStringLiteral("1000000000420"))) << false;
            // linkOf writes the line break as "%0A", so the link itself looks regular and the uid
            // is wrong only once decoded.
            QTest::addRow("%s uid, encoded line break", form.name)
                << form.build(with(form.items, QStringLiteral("uid"), QStringLiteral("100000000042\n"))) << false;
        }
        QTest::newRow("pairing server id in upper case")
            << pairing(with(pairingItems(), QStringLiteral("serverId"), QString(32, u'A'))) << false;
        QTest::newRow("offer server id in upper case")
            << offer(with(offerItems(), QStringLiteral("serverId"), QString(32, u'A'))) << false;
        // One character short of the 64 in pairingItems(); the offer value further down is one too
        // long.
        QTest::newRow("pairing nonce of 63") << pairing(with(pairingItems(), QStringLiteral("nonce"), QString(63, u'b')))
                                             << false;
        QTest::newRow("offer request id in upper case")
            << offer(with(offerItems(), QStringLiteral("requestId"), QString(64, u'C'))) << false;
        QTest::newRow("offer value of 65") << offer(with(offerItems(), QStringLiteral("offer"), QString(65, u'd')))
                                           << false;

        // Expiry against the client's clock.
        const auto expiring = [](const QString& value) {
            // Index 0 is the pairing link and index 1 the offer link, both with the same expiry.
            return QStringList{pairing(with(pairingItems(), QStringLiteral("expires"), value)),
                               offer(with(offerItems(), QStringLiteral("expires"), value))};
        };
        // The second named by expires is already too late: kNow is refused and kNow + 1 passes.
        QTest::newRow("pairing expires now") << expiring(QString::number(kNow)).at(0) << false;
        QTest::newRow("pairing expires a second later") << expiring(QString::number(kNow + 1)).at(0) << true;
        QTest::newRow("offer expires now") << expiring(QString::number(kNow)).at(1) << false;
        QTest::newRow("offer expires a second later") << expiring(QString::number(kNow + 1)).at(1) << true;
        QTest::newRow("expires unparsable") << expiring(QStringLiteral("soon")).at(0) << false;
        // About 1e20, while a signed 64-bit number ends near 9.2e18. The failed conversion has to
        // refuse the link and not be taken for a date far ahead.
        QTest::newRow("expires beyond 64 bits") << expiring(QStringLiteral("99999999999999999999")).at(0) << false;
    }
    void whitelist()
    {
        QFETCH(QString, text);
        QFETCH(bool, passes);
        // The clock must exist before validUri is called, since the expiry is judged against it.
        // The argument is in milliseconds, hence the factor.
        TestClock clock(kNow * 1000);
        QCOMPARE(BleWire::validUri(text), passes);
    }

    // Every device's own verify link travels, with or without a server id a producer may add.
    void verifyLinksOfEveryDeviceTravel()
    {
        // The key goes in with the standard alphabet and padding, but a verify link is accepted
        // only with the URL-safe unpadded text. The check below therefore holds only if
        // Identity::link converts the key.
        const QString link = Identity::link(QStringLiteral("127.0.0.1:8443"), QStringLiteral("100000000042"), standardKey);
        QVERIFY(!link.isEmpty());
        QVERIFY(BleWire::validUri(link));
        QVERIFY(BleWire::validUri(link + QStringLiteral("&serverId=") + serverId));
        // The brackets and colons of an IPv6 origin have to survive the encoding in the producer
        // and the decoding in the whitelist.
        const QString ipv6 = Identity::link(QStringLiteral("[::1]:8443"), QStringLiteral("100000000042"), standardKey);
        QVERIFY(BleWire::validUri(ipv6));
    }

    // The links the client makes against the reference server pass as they are produced.
    void linksOfTheClientTravel()
    {
        TestServer server;
        // Stops the test with the server's own message if it did not start, since nothing below
        // can work without it.
        QVERIFY2(server.ok(), qPrintable(server.error()));
        TestDevice trusted(server);
        const QString account = Accounts::signUp(server, trusted.client, QStringLiteral("alice"));
        QVERIFY(!account.isEmpty());

        // Friend link.
        QSignalSpy shared(&trusted.client, &ChatClient::shareReady);
        trusted.client.rotateShare();
        // The answer comes from the server, so the event loop has to run until the signal arrives.
        QTRY_COMPARE(shared.size(), 1);
        const QString friendLink = shared.first().at(0).toString();
        QVERIFY2(BleWire::validUri(friendLink), qPrintable(friendLink));

        // Pairing link of a version 1 sign-in that the server keeps waiting.
        {
            // The block ends the life of this device before the next one of the same name is made
            // for the offer link.
            TestDevice fresh(server);
            QSignalSpy ready(&fresh.client, &ChatClient::pairingReady);
            QString devicePublic;
            // Besides the server's answer this yields the device's public key in devicePublic,
            // which pairChallenge needs together with that answer.
            const QJsonObject pending =
                Accounts::provePending(server, fresh.client, QStringLiteral("alice"), 1, devicePublic);
            QCOMPARE(pending.value(QStringLiteral("pending")), QJsonValue(true));
            fresh.access.pairChallenge(pending, devicePublic);
            // Compared without waiting: the signal must already have been emitted when
            // pairChallenge returns.
            QCOMPARE(ready.size(), 1);
            const QString pairingLink = ready.first().at(0).toString();
            QVERIFY2(BleWire::validUri(pairingLink), qPrintable(pairingLink));
        }

        // Offer link that the trusted device hands to a device waiting as a login request.
        TestDevice fresh(server);
        // This device stays in scope to the end, because its request must still be waiting when
        // the trusted device makes the offer.
        QVERIFY(!Accounts::requestDevice(fresh.client, QStringLiteral("username:alice")).isEmpty());
        const QString requestId = fresh.client.pendingLogin().value(QStringLiteral("requestId")).toString();
        // The trusted device has to load the waiting requests first; the offer is prepared only
        // once the list shows this one.
        trusted.client.refreshLoginRequests();
        QTRY_COMPARE(trusted.client.loginRequests().size(), 1);
        QSignalSpy offered(&trusted.client, &ChatClient::pairingTransferReady);
        trusted.client.prepareLoginOffer(requestId);
        QTRY_COMPARE(offered.size(), 1);
        // The link is the second argument of this signal, unlike the two signals above, which
        // carry it first.
        const QString offerLink = offered.first().at(1).toString();
        QVERIFY2(BleWire::validUri(offerLink), qPrintable(offerLink));
        // Rotating the share, listing the requests and preparing the offer must not have reported
        // a failure on the trusted device along the way.
        QVERIFY(trusted.failed.isEmpty());
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop for the waits above and
// needs no display.
QTEST_GUILESS_MAIN(TestNearbyLinks)
#include "tst_nearbylinks.moc"
