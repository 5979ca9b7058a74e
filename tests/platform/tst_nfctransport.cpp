/*
 * Exercises NfcTransport against a fake NFC stack that is installed before each test and taken out
 * after it. A test starts a job for an owner object with begin(), hands a tag to the fake with
 * present() and polls result(), which stays empty until an answer has come. Results, refusals and
 * cancel() all go by owner, so a test keeps the owner object alive for as long as it asks about
 * it.
 */
#include "platform/nfctransport.h"
#include "tests/support/fakenfc.h"
#include "tests/support/settle.h"

#include <QtTest>

#include <memory>

class TestNfcTransport : public QObject {
    Q_OBJECT
private slots:
    void init() { m_nfc = &FakeNfc::install(); }
    void cleanup() { NfcTransport::install(nullptr); }

    void readsTheFirstUsableZendraLink_data()
    {
        QTest::addColumn<QNdefMessage>("message");
        QTest::addColumn<QString>("result");
        const QString link = QStringLiteral("zendra://chat.example.org:443/add/100000000042.eeee");
        QTest::newRow("one link") << FakeNfc::uris({link}) << link;
        QTest::newRow("web link first") << FakeNfc::uris({QStringLiteral("https://example.org/"), link}) << link;
        // The first text record holds the very link that passes above, so only the record type can
        // make this row answer "invalid".
        QTest::newRow("text records only") << FakeNfc::texts({link, QStringLiteral("hello")}) << "invalid";
        QTest::newRow("no host") << FakeNfc::uris({QStringLiteral("zendra:/add/1")}) << "invalid";
        QTest::newRow("user name") << FakeNfc::uris({QStringLiteral("zendra://eve@chat.example.org/add/1")})
                                   << "invalid";
        // An unusable link is skipped, not final: the search goes on to the next record.
        QTest::newRow("user name, then a good link")
            << FakeNfc::uris({QStringLiteral("zendra://eve@chat.example.org/add/1"), link}) << link;
        // The space becomes %20 and U+00E9, two bytes in UTF-8, becomes %C3%A9, so the result is
        // plain ASCII.
        QTest::newRow("fully encoded") << FakeNfc::uris({QStringLiteral("zendra://chat.example.org/add/a b\u00e9")})
                                       << "zendra://chat.example.org/add/a%20b%C3%A9";
        QTest::newRow("empty message") << QNdefMessage() << "invalid";
    }
    void readsTheFirstUsableZendraLink()
    {
        QFETCH(QNdefMessage, message);
        QFETCH(QString, result);
        QObject owner;
        QVERIFY(NfcTransport::begin(&owner, NfcTransport::Mode::Read, {}));
        QCOMPARE(NfcTransport::result(&owner), QString());
        m_nfc->present(message);
        QTRY_COMPARE(NfcTransport::result(&owner), result);
        // Held until the owner cancels: a later tag is not even read.
        FakeNfc::Tag* later = m_nfc->present(FakeNfc::uris({QStringLiteral("zendra://other.example/x")}));
        // A read count of zero means something only once the events pending after present() have
        // had their turn.
        runPosted();
        QCOMPARE(later->reads, 0);
        QCOMPARE(NfcTransport::result(&owner), result);
        NfcTransport::cancel(&owner);
        QCOMPARE(NfcTransport::result(&owner), QString());
    }

    void unusableNfcAnswersUnavailable_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("detection does not start") << "detection";
        QTest::newRow("request refused at once") << "refused";
        QTest::newRow("read error") << "error";
        QTest::newRow("share mode") << "share";
        QTest::newRow("tag writing") << "tag";
    }
    void unusableNfcAnswersUnavailable()
    {
        QFETCH(QString, cause);
        m_nfc->detectionStarts = cause != "detection";
        const NfcTransport::Mode mode = cause == "share" ? NfcTransport::Mode::Share
            : cause == "tag"                             ? NfcTransport::Mode::WriteTag
                                                         : NfcTransport::Mode::Read;
        QObject owner;
        // begin() returns true even here: it accepts the owner, and the failure comes through
        // result(). The refusals tested below are for a null owner and a second one.
        QVERIFY(NfcTransport::begin(&owner, mode, QStringLiteral("zendra://chat.example.org/add/1")));
        // Only these two causes need a tag; the other three must answer without one.
        if (cause == "refused" || cause == "error")
            m_nfc->present(FakeNfc::uris({QStringLiteral("zendra://chat.example.org/add/1")}), cause == "refused",
                           cause == "error");
        QTRY_COMPARE(NfcTransport::result(&owner), QStringLiteral("unavailable"));
    }

    void oneOwnerAtATime()
    {
        auto first = std::make_unique<QObject>();
        QObject second;
        QVERIFY(!NfcTransport::begin(nullptr, NfcTransport::Mode::Read, {}));
        QVERIFY(NfcTransport::begin(first.get(), NfcTransport::Mode::Read, {}));
        QVERIFY(!NfcTransport::begin(&second, NfcTransport::Mode::Read, {}));
        m_nfc->present(FakeNfc::uris({QStringLiteral("zendra://chat.example.org/add/1")}));
        QTRY_VERIFY(!NfcTransport::result(first.get()).isEmpty());
        // A non-owner gets an empty string, the same as for a job still waiting, and not the
        // owner's answer.
        QCOMPARE(NfcTransport::result(&second), QString());
        // Someone else's cancel changes nothing.
        NfcTransport::cancel(&second);
        QVERIFY(!NfcTransport::result(first.get()).isEmpty());
        // The owner beginning again starts afresh.
        QVERIFY(NfcTransport::begin(first.get(), NfcTransport::Mode::Read, {}));
        QCOMPARE(NfcTransport::result(first.get()), QString());
        // The owner goes away without cancel(); its destruction alone has to free the transport,
        // or begin() for the second owner would be refused as it was above.
        first.reset();
        QVERIFY(NfcTransport::begin(&second, NfcTransport::Mode::Read, {}));
        NfcTransport::cancel(&second);
    }

    void capabilitiesFollowTheStack()
    {
        // Equality with the whole value, not a bit test, also shows that no other capability is
        // reported.
        QCOMPARE(NfcTransport::capabilities(), int(NfcTransport::CanRead));
        m_nfc->enabled = false;
        QCOMPARE(NfcTransport::capabilities(), 0);
        // Qt has no NFC backend on Linux: nothing to read with, and never sharing or writing.
        NfcTransport::install(nullptr);
        QCOMPARE(NfcTransport::capabilities(), 0);
    }

private:
    FakeNfc* m_nfc = nullptr;
};

QTEST_MAIN(TestNfcTransport)
#include "tst_nfctransport.moc"
