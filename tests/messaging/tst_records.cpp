/*
 * Checks how message records get an identity, how they are filed into a JSON list by position and
 * duplicate rule, and how they are stamped, indexed and dropped. Short text specs are turned into
 * records by row() and rows(), handed to the Records functions, which change the list in place,
 * and read back by ids(), so an expected order can be written as a few letters. The table-driven
 * tests take their cases from the slot of the same name ending in _data. Every test builds its own
 * lists and stores, so the tests share no state and can run in any order.
 */
#include "messaging/records.h"

#include <QJsonDocument>
#include <QtTest>

// Rows are written as "from/id@seq" ("-" for no seq member); the placement tests compare the
// order of the ids after filing.
namespace {

// Splits at '@' first and at '/' second: "u/n@4" gives from "u", id "n" and the number 4 as seq. A
// spec must contain a '/', because who.at(1) is read without a check.
QJsonObject row(const QString& spec)
{
    const QStringList parts = spec.split(u'@');
    const QStringList who = parts.at(0).split(u'/');
    QJsonObject out{{QStringLiteral("from"), who.at(0)}, {QStringLiteral("id"), who.at(1)}};
    // "u/p" and "u/p@-" both give a record with no seq member at all, which is not the same record
    // as "u/p@0", where a 0 is stored.
    if (parts.size() > 1 && parts.at(1) != QLatin1String("-"))
        out.insert(QStringLiteral("seq"), parts.at(1).toLongLong());
    return out;
}

QJsonArray rows(const QStringList& specs)
{
    QJsonArray out;
    for (const QString& spec : specs)
        out.append(row(spec));
    return out;
}

// A record without an id adds an empty string instead of being skipped, so the result has one
// entry per record and positions still match the list.
QStringList ids(const QJsonArray& list)
{
    QStringList out;
    for (const QJsonValue& v : list)
        out.append(v.toObject().value(QStringLiteral("id")).toString());
    return out;
}

}

// Lets a Placement be stored in and fetched from a test data column, which works by meta type. The
// macro has to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Records::Placement)

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    void identityKeepsSenderAndIdApart()
    {
        // "ab" + "c" and "a" + "bc" must not name one message.
        QVERIFY(Records::identity(QStringLiteral("ab"), QStringLiteral("c"))
                != Records::identity(QStringLiteral("a"), QStringLiteral("bc")));
        // An identity needs both parts as strings. A missing id, or a sender stored as the number
        // 1, gives a null identity and not one made of the half that is there.
        QVERIFY(Records::identity(QJsonObject{{QStringLiteral("from"), QStringLiteral("a")}}).isNull());
        QVERIFY(Records::identity(QJsonObject{{QStringLiteral("from"), 1}, {QStringLiteral("id"), QStringLiteral("x")}})
                    .isNull());

        const QJsonArray list = rows({QStringLiteral("ab/c"), QStringLiteral("a/bc"), QStringLiteral("a/bc")});
        // "a/bc" is in the list twice, at 1 and 2; the first match is the one returned.
        QCOMPARE(Records::find(list, QStringLiteral("a"), QStringLiteral("bc")), 1);
        QCOMPARE(Records::find(list, row(QStringLiteral("ab/c"))), 0);
        // The record at 0 has the id "c" too, but its sender is "ab", so a match on the id alone
        // would wrongly give 0 here.
        QCOMPARE(Records::find(list, QStringLiteral("b"), QStringLiteral("c")), -1);
        // A probe without an identity finds nothing, not the first record that also lacks one.
        QJsonArray nameless = list;
        // Placed at the front, so that comparing two null identities as equal would return 0 and
        // not -1.
        nameless.prepend(QJsonObject{{QStringLiteral("text"), QStringLiteral("no id")}});
        QCOMPARE(Records::find(nameless, QJsonObject{}), -1);
    }

    // Each row holds the stored list, the placement rule, the record to file and the ids expected
    // afterwards. The sorted list has seqs 1, 3 and 5, which leaves a gap for 4, a tie at 3 and
    // room at both ends.
    void placement_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<Records::Placement>("placement");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QStringList>("order");

        const auto before = Records::Placement::BeforeLaterSeq;
        const auto after = Records::Placement::AfterEarlierSeq;
        const auto end = Records::Placement::AtEnd;
        const QStringList sorted{QStringLiteral("u/a@1"), QStringLiteral("u/b@3"), QStringLiteral("u/c@5")};
        // Pending records (no seq yet) sit at the end of a list that is otherwise in seq order.
        const QStringList pendingLast{QStringLiteral("u/a@2"), QStringLiteral("u/b@6"), QStringLiteral("u/p@-")};

        QTest::newRow("end: ignores seq") << sorted << end << QStringLiteral("u/n@2") << QStringList{"a", "b", "c", "n"};
        // In a list in seq order both rules agree. For n@4, the first later record is c@5 and the
        // last one not later is b@3, so either way n lands at index 2.
        QTest::newRow("before later: between") << sorted << before << QStringLiteral("u/n@4") << QStringList{"a", "b", "n", "c"};
        QTest::newRow("after earlier: between") << sorted << after << QStringLiteral("u/n@4") << QStringList{"a", "b", "n", "c"};
        // An equal seq does not count as later, so n@3 goes behind b@3 under both rules and
        // records with the same seq keep the order in which they were filed.
        QTest::newRow("before later: tie goes after") << sorted << before << QStringLiteral("u/n@3") << QStringList{"a", "b", "n", "c"};
        QTest::newRow("after earlier: tie goes after") << sorted << after << QStringLiteral("u/n@3") << QStringList{"a", "b", "n", "c"};
        QTest::newRow("before later: smallest first") << sorted << before << QStringLiteral("u/n@0") << QStringList{"n", "a", "b", "c"};
        QTest::newRow("after earlier: seq 0 first") << sorted << after << QStringLiteral("u/n@0") << QStringList{"n", "a", "b", "c"};
        // Read as 0, a missing seq is below a@1, so the record goes to the front. A caller that
        // wants a record without a seq at the end of such a list has to ask for AtEnd.
        QTest::newRow("before later: missing seq counts as 0")
            << sorted << before << QStringLiteral("u/n@-") << QStringList{"n", "a", "b", "c"};
        QTest::newRow("after earlier: missing seq counts as 0")
            << sorted << after << QStringLiteral("u/n@-") << QStringList{"n", "a", "b", "c"};
        QTest::newRow("before later: largest last") << sorted << before << QStringLiteral("u/n@9") << QStringList{"a", "b", "c", "n"};
        QTest::newRow("after earlier: largest last") << sorted << after << QStringLiteral("u/n@9") << QStringList{"a", "b", "c", "n"};
        QTest::newRow("before later: empty list") << QStringList{} << before << QStringLiteral("u/n@4") << QStringList{"n"};
        QTest::newRow("after earlier: empty list") << QStringList{} << after << QStringLiteral("u/n@4") << QStringList{"n"};
        // Where the two rules part: a record without a seq after later ones.
        QTest::newRow("before later: ahead of a pending record")
            << pendingLast << before << QStringLiteral("u/n@4") << QStringList{"a", "n", "b", "p"};
        // p has no seq and counts as 0, which is not above 4, so it is the last record n may
        // follow. The result is n behind p, even though b@6 stands further forward.
        QTest::newRow("after earlier: behind a pending record")
            << pendingLast << after << QStringLiteral("u/n@4") << QStringList{"a", "b", "p", "n"};
        // x without a seq, y with 0 and the new n with 0 all compare as equal, so no record is
        // later than n and it goes to the end.
        QTest::newRow("before later: seq 0 among seq-less rows")
            << QStringList{"u/x@-", "u/y@0"} << before << QStringLiteral("u/n@0") << QStringList{"x", "y", "n"};
        QTest::newRow("after earlier: seq 0 among seq-less rows")
            << QStringList{"u/x@-", "u/y@0"} << after << QStringLiteral("u/n@0") << QStringList{"x", "y", "n"};
    }

    // The added id "n" is not in any stored list, so the outcome must be Added in every row and
    // the order of the ids is what tells the rules apart.
    void placement()
    {
        QFETCH(QStringList, stored);
        QFETCH(Records::Placement, placement);
        QFETCH(QString, added);
        QFETCH(QStringList, order);

        QJsonArray list = rows(stored);
        QCOMPARE(Records::file(list, row(added), placement, Records::OnDuplicate::Keep), Records::Filed::Added);
        QCOMPARE(ids(list), order);
    }

    // The three placements run through one body with the same expectations, because the placement
    // must make no difference once the record is already in the list.
    void duplicates_data()
    {
        QTest::addColumn<Records::Placement>("placement");
        QTest::newRow("end") << Records::Placement::AtEnd;
        QTest::newRow("before later") << Records::Placement::BeforeLaterSeq;
        QTest::newRow("after earlier") << Records::Placement::AfterEarlierSeq;
    }

    // A duplicate never moves, whatever the placement: replaced in place with its arrival and
    // archive mark, or left exactly as it was.
    void duplicates()
    {
        QFETCH(Records::Placement, placement);
        QJsonObject restored = row(QStringLiteral("u/b@3"));
        restored.insert(QStringLiteral("arrival"), 7);
        restored.insert(QStringLiteral("cloudRecovered"), true);
        restored.insert(QStringLiteral("text"), QStringLiteral("old"));
        // The duplicate sits in the middle, at index 1, so a move to either end would show in the
        // order of the ids.
        const QJsonArray stored{row(QStringLiteral("u/a@1")), restored, row(QStringLiteral("u/c@5"))};

        // Same sender and id as the stored record but seq 9, above the 5 of c: filed as a new
        // record it would end up last under each of the three placements.
        QJsonObject fresh = row(QStringLiteral("u/b@9"));
        fresh.insert(QStringLiteral("text"), QStringLiteral("new"));
        // Received is the status that earns an arrival number when a record is added, so the
        // unchanged counter further down is due to the replacement and not to the status.
        Records::setStatus(fresh, Records::Status::Received);
        QJsonObject counter{{QStringLiteral("arrivalCounter"), 20}};

        QJsonArray replaced = stored;
        QCOMPARE(Records::file(replaced, fresh, placement, Records::OnDuplicate::Replace, &counter),
                 Records::Filed::Replaced);
        QCOMPARE(ids(replaced), (QStringList{"a", "b", "c"}));
        // The new text and seq 9 win over "old" and 3, while arrival 7 and the archive mark come
        // from the stored record. Comparing whole objects also catches members that should not be
        // there.
        QJsonObject expected = fresh;
        expected.insert(QStringLiteral("arrival"), 7);
        expected.insert(QStringLiteral("cloudRecovered"), true);
        QCOMPARE(replaced.at(1).toObject(), expected);
        QCOMPARE(counter.value(QStringLiteral("arrivalCounter")).toInteger(), 20); // not stamped again

        // A fresh copy of the untouched list; the replacement above changed its own copy, so
        // comparing with stored stays meaningful.
        QJsonArray kept = stored;
        QCOMPARE(Records::file(kept, fresh, placement, Records::OnDuplicate::Keep, &counter), Records::Filed::Kept);
        QCOMPARE(kept, stored);
        QCOMPARE(counter.value(QStringLiteral("arrivalCounter")).toInteger(), 20);
    }

    // Replacing is not merging: a member such as "ack" that the new record lacks is gone
    // afterwards, unlike the two members carried over in duplicates().
    void replacedRecordDropsOtherMembers()
    {
        QJsonObject old = row(QStringLiteral("u/a@1"));
        old.insert(QStringLiteral("ack"), true);
        QJsonArray list{old};
        Records::file(list, row(QStringLiteral("u/a@1")), Records::Placement::AtEnd, Records::OnDuplicate::Replace);
        QCOMPARE(list.at(0).toObject(), row(QStringLiteral("u/a@1")));
    }

    // The two records are equal in content, yet with neither sender nor id there is nothing to
    // match on, so even Replace appends the second one and the list grows to 2.
    void recordsWithoutIdentityAreNeverDuplicates()
    {
        QJsonArray list{QJsonObject{{QStringLiteral("text"), QStringLiteral("x")}}};
        QCOMPARE(Records::file(list, QJsonObject{{QStringLiteral("text"), QStringLiteral("x")}}, Records::Placement::AtEnd,
                               Records::OnDuplicate::Replace),
                 Records::Filed::Added);
        QCOMPARE(list.size(), 2);
    }

    // An empty kind means that the record gets no kind member at all. The reaction row has the
    // same status as the first row, so its kind alone is what denies it a number.
    void arrivalNumbers_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stamped");
        QTest::newRow("received") << QStringLiteral("received") << QString() << true;
        QTest::newRow("own") << QStringLiteral("accepted") << QString() << false;
        QTest::newRow("placeholder") << QStringLiteral("retracted") << QString() << false;
        QTest::newRow("reaction") << QStringLiteral("received") << QStringLiteral("reaction") << false;
    }

    void arrivalNumbers()
    {
        QFETCH(QString, status);
        QFETCH(QString, kind);
        QFETCH(bool, stamped);
        QJsonObject record = row(QStringLiteral("u/a@1"));
        record.insert(QStringLiteral("status"), status);
        if (!kind.isEmpty())
            record.insert(QStringLiteral("kind"), kind);
        // The counter holds the last number given out: starting from 4, a stamped record gets 5
        // and the store then holds 5 as well. Without a stamp it stays at 4.
        QJsonObject store{{QStringLiteral("arrivalCounter"), 4}};
        QJsonArray list;
        QCOMPARE(Records::file(list, record, Records::Placement::AtEnd, Records::OnDuplicate::Replace, &store),
                 Records::Filed::Added);
        QCOMPARE(list.at(0).toObject().contains(QStringLiteral("arrival")), stamped);
        QCOMPARE(store.value(QStringLiteral("arrivalCounter")).toInteger(), stamped ? 5 : 4);
        if (stamped)
            QCOMPARE(list.at(0).toObject().value(QStringLiteral("arrival")).toInteger(), 5);
    }

    // The index a sync page files by must find what earlier envelopes of the same page added.
    void indexFollowsAppends()
    {
        QJsonArray list = rows({QStringLiteral("u/a@1")});
        // Built while the list holds just u/a@1. The second filing can find u/b only if the first
        // one entered it in the index too; otherwise the list would grow to 3.
        Records::Index index(list);
        Records::file(list, row(QStringLiteral("u/b@2")), Records::Placement::AtEnd, Records::OnDuplicate::Replace,
                      nullptr, &index);
        QJsonObject again = row(QStringLiteral("u/b@2"));
        again.insert(QStringLiteral("text"), QStringLiteral("second"));
        QCOMPARE(Records::file(list, again, Records::Placement::AtEnd, Records::OnDuplicate::Replace, nullptr, &index),
                 Records::Filed::Replaced);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(1).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("second"));
    }

    // Each named status must read back as it was written. Text that is no known status, such as
    // "sent", and a missing member both read as Unknown, which is why Unknown is not in the loop.
    void statusRoundTrip()
    {
        for (const Records::Status s : {Records::Status::Pending, Records::Status::Accepted, Records::Status::Failed,
                                        Records::Status::Received, Records::Status::Retracted}) {
            QJsonObject record;
            Records::setStatus(record, s);
            QCOMPARE(Records::status(record), s);
        }
        QCOMPARE(Records::status(QJsonObject{{QStringLiteral("status"), QStringLiteral("sent")}}), Records::Status::Unknown);
        QCOMPARE(Records::status(QJsonObject{}), Records::Status::Unknown);
    }

    void dropWhereLeavesAbsentListsAbsent()
    {
        QJsonObject store{{QStringLiteral("outbox"), rows({QStringLiteral("u/a"), QStringLiteral("v/b")})}};
        const auto fromU = [](const QJsonObject& r) { return r.value(QStringLiteral("from")).toString() == QLatin1String("u"); };
        // The result tells whether anything was removed: true while u/a is there, false on the
        // second call, when just v/b is left.
        QVERIFY(Records::dropWhere(store, QStringLiteral("outbox"), fromU));
        QCOMPARE(ids(store.value(QStringLiteral("outbox")).toArray()), QStringList{"b"});
        QVERIFY(!Records::dropWhere(store, QStringLiteral("outbox"), fromU));
        // For a list the store does not have, the call must report false and must not write an
        // empty list in its place.
        QVERIFY(!Records::dropWhere(store, QStringLiteral("messages"), fromU));
        QVERIFY(!store.contains(QStringLiteral("messages")));
    }
};

// Supplies a main() that needs no display. The moc include after it is required because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
