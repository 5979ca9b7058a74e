/*
 * Checks how Identity turns an origin, a uid and a key into a link and a code, and which input
 * text it accepts as naming that same key. The first table drives link() and fingerprint() and
 * feeds their results back into matches(); the second keeps the three values fixed and varies only
 * the input. Expected texts are literals, not computed here, so a change that altered both results
 * consistently would still fail.
 */
#include "account/verifylink.h"

#include <QtTest>

namespace {

const QString uid = QStringLiteral("100000000042");
// Bytes e0..ff: their Base64 holds both "+" and "/", which the link must write as "-" and "_".
const QString key = QStringLiteral("4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=");
const QString origin = QStringLiteral("chat.example.org:8443");

// Pinned by hand (SHA-256 taken outside the program): what every device must keep computing. A
// Qt that encodes brackets, colons or Base64 otherwise changes the codes two people compare.
const QString hostLink = QStringLiteral(
    "zendra://verify?v=1&origin=chat.example.org:8443&uid=100000000042&key=4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8");
// Sixteen groups of four hex digits: the 64 digits of a 32-byte SHA-256, with 15 blanks between
// them, 79 characters in all.
const QString hostCode =
    QStringLiteral("8E6B C28E 8C62 8904 6F69 B760 308E 0752 00D9 6586 B763 7AD2 D1C2 19E6 E226 C45C");
const QString ipv6Link = QStringLiteral(
    "zendra://verify?v=1&origin=[::1]:8443&uid=100000000042&key=4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8");
const QString ipv6Code =
    QStringLiteral("257D 6841 C9A2 9AEE 8F05 0823 481D A5F8 DC54 F076 4360 E532 C89A D121 006C EE43");
// Only the port differs from `origin`.
const QString otherPortCode =
    QStringLiteral("C587 B767 7BA5 0D2F 1AC2 A9FE FD40 0D29 6E05 110E FC48 73BE 0F6B 7CC6 E890 D90F");

// 31, 32 and 33 bytes all encode to 44 characters, with two, one and no "=", so the text length
// alone cannot tell a key of the wrong size. The repeated byte gives neither "+" nor "/", which
// leaves the size as the only thing wrong with these keys.
QString base64Of(int bytes)
{
    return QString::fromLatin1(QByteArray(bytes, '\x5a').toBase64());
}

}

class TestVerifyLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty link marks a row whose input must be refused; linkAndCode() branches on it.
    void linkAndCode_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code");
        QTest::newRow("host and port") << origin << uid << key << hostLink << hostCode;
        // Drops the single "=", leaving 43 of 44 characters. Both spellings of the key must give
        // one link and one code.
        QTest::newRow("padding left off") << origin << uid << key.chopped(1) << hostLink << hostCode;
        QTest::newRow("bracketed IPv6") << QStringLiteral("[::1]:8443") << uid << key << ipv6Link << ipv6Code;
        QTest::newRow("other port") << QStringLiteral("chat.example.org:8444") << uid << key
                                    << QString(hostLink).replace(QStringLiteral("8443"), QStringLiteral("8444"))
                                    << otherPortCode;
        QTest::newRow("31 bytes") << origin << uid << base64Of(31) << QString() << QString();
        QTest::newRow("33 bytes") << origin << uid << base64Of(33) << QString() << QString();
        // The link's own spelling of the key is not accepted as a key: the argument has to use "+"
        // and "/".
        QTest::newRow("URL-safe alphabet") << origin << uid << QStringLiteral("4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8")
                                           << QString() << QString();
        QTest::newRow("invalid character") << origin << uid << QString(key).replace(0, 1, u'*') << QString()
                                           << QString();
        // Eight characters are two complete Base64 groups, so this padding stands in the middle of
        // the data and must be refused, not skipped.
        QTest::newRow("misplaced padding") << origin << uid << QString(key).insert(8, QStringLiteral("=="))
                                           << QString() << QString();
        // The low byte of 0x0141 is 0x41, the letter "A", so a plain cut to 8 bits would turn this
        // into a valid key.
        QTest::newRow("non-Latin-1 character") << origin << uid << QString(key).replace(0, 1, QChar(0x0141))
                                               << QString() << QString();
        QTest::newRow("no key") << origin << uid << QString() << QString() << QString();
        QTest::newRow("no origin") << QString() << uid << key << QString() << QString();
        QTest::newRow("no uid") << origin << QString() << key << QString() << QString();
    }
    void linkAndCode()
    {
        QFETCH(QString, origin);
        QFETCH(QString, uid);
        QFETCH(QString, key);
        QFETCH(QString, link);
        QFETCH(QString, code);
        QCOMPARE(Identity::link(origin, uid, key), link);
        QCOMPARE(Identity::fingerprint(origin, uid, key), code);
        if (link.isEmpty()) {
            // Nothing at all designates a key that names no link.
            for (const QString& input : {key, Identity::link(::origin, ::uid, ::key), hostCode, QString()})
                QVERIFY(!Identity::matches(input, origin, uid, key));
            return;
        }
        QVERIFY(Identity::matches(link, origin, uid, key));
        QVERIFY(Identity::matches(code, origin, uid, key));
    }

    void matches_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("matches");
        QTest::newRow("link") << hostLink << true;
        QTest::newRow("link between blanks") << QStringLiteral(" ") + hostLink + QStringLiteral("\n") << true;
        // Same items and values in another order: a link counts only when spelled as link() writes
        // it.
        QTest::newRow("link, items reordered")
            << QStringLiteral("zendra://verify?uid=100000000042&v=1&origin=chat.example.org:8443"
                              "&key=4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8")
            << false;
        QTest::newRow("link, re-encoded") << QString(hostLink).replace(QStringLiteral(":8443"), QStringLiteral("%3A8443"))
                                          << false;
        QTest::newRow("link of the IPv6 origin") << ipv6Link << false;
        QTest::newRow("key as passed") << key << true;
        // Stricter than link(), which takes the key with or without padding: as input, the key
        // must be spelled like the one passed.
        QTest::newRow("key without its padding") << key.chopped(1) << false;
        QTest::newRow("key, URL-safe") << QStringLiteral("4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8") << false;
        QTest::newRow("code") << hostCode << true;
        QTest::newRow("code in lower case") << hostCode.toLower() << true;
        QTest::newRow("code without blanks") << QString(hostCode).remove(u' ') << true;
        QTest::newRow("code grouped by hyphens") << QString(hostCode).replace(u' ', u'-') << true;
        QTest::newRow("code between blanks") << QStringLiteral("\t") + hostCode + QStringLiteral(" \n") << true;
        // Index 4 is the blank after the first group. A tab is dropped at the ends, as in the row
        // above, but does not separate groups; blanks and hyphens do.
        QTest::newRow("code with a tab inside") << QString(hostCode).replace(4, 1, u'\t') << false;
        QTest::newRow("code with a dot inside") << QString(hostCode).replace(4, 1, u'.') << false;
        QTest::newRow("code, one digit off") << QString(hostCode).replace(0, 1, u'9') << false;
        // Removes the last group and its blank, leaving 60 of 64 digits: a correct beginning is
        // not enough.
        QTest::newRow("code, one group short") << hostCode.chopped(5) << false;
        QTest::newRow("code of the other port") << otherPortCode << false;
        QTest::newRow("empty") << QString() << false;
    }
    void matches()
    {
        QFETCH(QString, input);
        QFETCH(bool, matches);
        // Here origin, uid and key are the constants at the top, so each row differs only in its
        // input.
        QCOMPARE(Identity::matches(input, origin, uid, key), matches);
    }
};

// Only text is handled, so a QCoreApplication is enough and no display is needed. The .moc include
// below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestVerifyLink)
#include "tst_verifylink.moc"
