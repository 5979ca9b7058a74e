/*
 * Exercises the update state from its bytes on disk up to the entry a launcher may start. States
 * are written either through saveState() or as raw bytes through writeStateFile(), then read back
 * with readState(), state() and statusJson(), so that both the stored text and what readers make
 * of it are compared. A separate table feeds entries straight to checkedEntry(), with no state
 * file involved. The tests share one store on disk, and init() clears its state file between them.
 */
#include "core/endpoint.h"
#include "tests/support/privatehome.h"
#include "tests/support/releases.h"
#include "updates/manifest.h"
#include "updates/updates.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QtTest>

namespace {
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A JSON object whose compact text is exactly `size` bytes.
QByteArray objectOfSize(qsizetype size)
{
    // The frame `{"pad":"` takes 8 bytes and `"}` takes 2, hence the 10, so `size` must be at
    // least 10.
    return "{\"pad\":\"" + QByteArray(size - 10, 'x') + "\"}";
}

// What statusJson() gives when no entry has a usable version: zeros for the three slots and no
// lastFailure member. Reports are compared byte for byte, so key order and the literal 10400
// matter here and in the longer reports below.
const QByteArray kEmptyReport = R"({"active":0,"build":10400,"pending":0,"previous":0})";
}

class TestUpdateState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before each test function and again before each data row, so a row never
    // sees the state file left by the one before it.
    void init()
    {
        QVERIFY(Releases::openStore());
        QFile::remove(Updates::root() + QStringLiteral("/state.json"));
    }

    void missingStateIsEmpty()
    {
        // Starts filled, to show that readState() clears its argument when there is no file
        // instead of leaving old members in it.
        QJsonObject state{{QStringLiteral("stale"), true}};
        QVERIFY(Updates::readState(state));
        QCOMPARE(state, QJsonObject());
        QCOMPARE(Updates::statusJson(), kEmptyReport);
        // Saving never makes the store: without it there is nothing to record.
        QVERIFY(QDir(Updates::root()).removeRecursively());
        QVERIFY(!Updates::saveState(QJsonObject{{QStringLiteral("highest"), 10500}}));
        QVERIFY(!QFileInfo::exists(Updates::root()));
    }

    void savedCompactAndSorted()
    {
        // The members are listed out of order on purpose; the expected text has them sorted by
        // key.
        const QJsonObject state{{QStringLiteral("pending"), QJsonObject{{QStringLiteral("version"), 10402}}},
                                {QStringLiteral("highest"), 10401},
                                {QStringLiteral("active"), QJsonObject{{QStringLiteral("version"), 10401}}}};
        QVERIFY(Updates::saveState(state));
        QCOMPARE(Releases::stateFile(),
                 QByteArray(R"({"active":{"version":10401},"highest":10401,"pending":{"version":10402}})"));
        QJsonObject read;
        QVERIFY(Updates::readState(read));
        QCOMPARE(read, state);
    }

    // Three entries attested by envelopes near their limit are far longer than 65,536 bytes.
    void largeEntriesReadBack()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QJsonObject state;
        const char* keys[] = {"previous", "active", "pending"};
        for (int i = 0; i < 3; ++i) {
            QJsonObject m = Releases::manifest(10401 + i);
            m.insert(QStringLiteral("notes"), QString(48000, u'n'));
            const QByteArray envelope = Releases::envelope(m);
            // Keeps the fixture honest: an envelope under 64,000 bytes would not test the large
            // case, and one over 65,536 would be past the limit this test means to approach.
            QVERIFY(envelope.size() > 64000 && envelope.size() <= 65536);
            state.insert(QLatin1String(keys[i]), Releases::entry(m));
        }
        // The notes count twice in each entry, once as plain text and once inside the base64
        // attestation. An envelope of 64,001 bytes becomes 85,336 characters, and with 48,000 of
        // notes that is over 133,000 per entry, or about 400,000 for three.
        QVERIFY(compact(state).size() > 300000);
        QVERIFY(Updates::saveState(state));
        QJsonObject read;
        QVERIFY(Updates::readState(read));
        QCOMPARE(read, state);
        for (const char* key : keys) {
            const QJsonObject entry = read.value(QLatin1String(key)).toObject();
            // Reading back equal is not enough: the attestation must still verify against the
            // entry after the round trip.
            QCOMPARE(Updates::checkedEntry(entry), Updates::slotPath(entry) + QStringLiteral("/Zendra"));
        }
        QCOMPARE(Updates::statusJson(), QByteArray(R"({"active":10402,"build":10400,"pending":10403,"previous":10401})"));
    }

    void unusableFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::newRow("1 MiB object") << objectOfSize(Updates::kStateLimit) << true;
        QTest::newRow("one byte more") << objectOfSize(Updates::kStateLimit + 1) << false;
        QTest::newRow("2 MiB object") << objectOfSize(2 * Updates::kStateLimit) << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("{\"active\":") << false;
        QTest::newRow("array") << QByteArray(R"([{"active":{"version":10401}}])") << false;
    }
    // Only a missing file is an empty state; anything else that cannot be used is told apart, so
    // no writer replaces it, while readers that only show it see nothing.
    void unusableFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QVERIFY(Releases::writeStateFile(bytes));
        QJsonObject state;
        QCOMPARE(Updates::readState(state), readable);
        // state() returns the object alone, so a caller cannot tell an unusable file from a
        // missing one; code that goes on to write needs the result of readState().
        QCOMPARE(Updates::state(), state);
        if (!readable)
            QCOMPARE(state, QJsonObject());
        // Holds for the readable row too, since its only member is `pad`, which the report does
        // not carry.
        QCOMPARE(Updates::statusJson(), kEmptyReport);
        QCOMPARE(Releases::stateFile(), bytes);
    }

    void oversizedStateIsNotSaved()
    {
        const QJsonObject old{{QStringLiteral("highest"), 10500}};
        QVERIFY(Updates::saveState(old));
        const QByteArray before = Releases::stateFile();
        // The value alone fills the limit, and the 10 bytes around it push the text over. The
        // refused save must leave the earlier file byte for byte as it was.
        QVERIFY(!Updates::saveState(QJsonObject{{QStringLiteral("pad"), QString(Updates::kStateLimit, u'x')}}));
        QCOMPARE(Releases::stateFile(), before);
        // Here the frame `{"p":""}` is 8 bytes, so the text comes to exactly the limit, which is
        // still accepted.
        QVERIFY(Updates::saveState(QJsonObject{{QStringLiteral("p"), QString(Updates::kStateLimit - 8, u'x')}}));
        QCOMPARE(Releases::stateFile().size(), Updates::kStateLimit);
    }

    void status_data()
    {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<QByteArray>("report");
        QTest::newRow("empty") << QJsonObject() << kEmptyReport;
        QTest::newRow("versions and failure")
            << QJsonObject{{"active", QJsonObject{{"version", 10402}}},
                           {"previous", QJsonObject{{"version", 10401}}},
                           {"lastFailure", QStringLiteral("新版本未能启动")},
                           {"highest", 10402}}
            << QByteArray(R"({"active":10402,"build":10400,"lastFailure":"新版本未能启动","pending":0,"previous":10401})");
        QTest::newRow("failure as stored, whatever it is")
            << QJsonObject{{"lastFailure", 3}} << QByteArray(R"({"active":0,"build":10400,"lastFailure":3,"pending":0,"previous":0})");
        // Each slot fails in its own way: a bare number, a fractional version and a version held
        // as a string. Each is reported as 0 rather than rounded or converted.
        QTest::newRow("entries that are no objects or have no whole version")
            << QJsonObject{{"active", 10402}, {"pending", QJsonObject{{"version", 10402.5}}},
                           {"previous", QJsonObject{{"version", "10401"}}}}
            << kEmptyReport;
    }
    void status()
    {
        QFETCH(QJsonObject, state);
        QFETCH(QByteArray, report);
        QVERIFY(Updates::saveState(state));
        QCOMPARE(Updates::statusJson(), report);
    }

    void checkedEntry_data()
    {
        SKIP_UNLESS_SIGNING_KEY();
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<bool>("launchable");
        const QJsonObject good = Releases::entry(Releases::manifest(10401));
        QTest::newRow("attested") << good << true;
        QJsonObject edited = good;
        // The attestation still verifies, but it yields a manifest with version 10401, which no
        // longer equals the entry. The added and removed members fail by the same comparison.
        edited.insert(QStringLiteral("version"), 10500);
        QTest::newRow("version edited") << edited << false;
        QJsonObject added = good;
        added.insert(QStringLiteral("notes"), QStringLiteral("x"));
        QTest::newRow("member added") << added << false;
        QJsonObject removed = good;
        removed.remove(QStringLiteral("minOS"));
        QTest::newRow("member removed") << removed << false;
        QTest::newRow("attested by another key") << Releases::entry(Releases::manifest(10401), Releases::strangerKey())
                                                 << false;
        QJsonObject swapped = good;
        // Both halves are valid by themselves; only comparing the attested manifest with the entry
        // tells that they do not belong together.
        swapped.insert(QStringLiteral("attestation"), Releases::entry(Releases::manifest(10402)).value(u"attestation"));
        QTest::newRow("attestation of another release") << swapped << false;
        QJsonObject bare = good;
        bare.remove(QStringLiteral("attestation"));
        QTest::newRow("no attestation") << bare << false;
        // Correctly attested, yet refused: a version must be greater than the running program's
        // build number, and equal is not enough.
        QTest::newRow("attested build number") << Releases::entry(Releases::manifest(Release::kBuildNumber)) << false;
    }
    void checkedEntry()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(bool, launchable);
        // Spelled out by hand rather than taken from slotPath(), so a change in the directory
        // layout, such as `versions/10401-<sha256>/Zendra`, makes this test fail.
        const QString expected = Updates::root() + QStringLiteral("/versions/") + QString::number(Updates::version(entry))
            + u'-' + entry.value(u"sha256").toString() + QStringLiteral("/Zendra");
        QCOMPARE(Updates::checkedEntry(entry), launchable ? expected : QString());
    }
};

ZENDRA_PRIVATE_HOME_MAIN(QCoreApplication, TestUpdateState)
#include "tst_updatestate.moc"
