/*
 * Exercises group administration at two levels: the server's answers to raw operations, and the
 * behaviour of the client built on top of them. The server half mostly feeds table rows through
 * one direct call and then compares the stored group before and after, so a refusal has to leave
 * no trace. The client half drives signed-in clients, waits for their refreshes to settle, and
 * checks both what was sent and what the members then see. A group with an owner, an admin, a
 * plain member and an outsider is built afresh for the tests that need one. Invitation links,
 * applications, mutes, policy edits and avatars are covered, along with the epoch, which moves
 * only when somebody joins.
 */
#include "core/chatclient.h"
#include "server/groupstate.h"
#include "server/passwords.h"
#include "server/wire.h"
#include "tests/support/avatarfixture.h"
#include "tests/support/clientrequests.h"
#include "tests/support/grouppeers.h"
#include "tests/support/peercall.h"
#include "tests/support/profile.h"
#include "tests/support/testclock.h"
#include "tests/support/testdevice.h"

#include <QSignalSpy>
#include <QtTest>

using AvatarFixture::hashOf;
using AvatarFixture::image;
using PeerCall::call;
using PeerCall::outcome;

namespace {

// The text the client reports when its own link check turns a link down, as opposed to the texts
// that carry a server's error code.
const QString kBadLink = QStringLiteral("群邀请链接无效或属于另一台服务器。");
// A "g" followed by 32 lower-case hex digits, 33 characters in total. The link table relies on
// that length and on the final "f"; elsewhere it serves as the id of a group the server does not
// have.
const QString kGid = QStringLiteral("g0123456789abcdef0123456789abcdef");
// Has the shape of a link secret, 32 lower-case hex digits, but is never one the server handed
// out. With a real gid it therefore tests a wrong secret rather than a malformed one.
const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");

// Base64 output is plain ASCII, so the Latin-1 conversion loses nothing.
QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Scans the member list of a group listing for the uid. An empty result means that the uid is not
// listed, or that its entry has no role text.
QString roleIn(const QJsonObject& group, const QString& uid)
{
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        if (v.toObject().value(QStringLiteral("uid")).toString() == uid)
            return v.toObject().value(QStringLiteral("role")).toString();
    return QString();
}

// Alice owns the group, Bob is its admin, Carol a plain member; Dave is no member.
struct Admins : GroupPeers {
    // Uses the inherited server, which the base class has already built when this member is
    // initialised and which outlives it.
    DirectPeer dave{server, QStringLiteral("dave")};

    // Without the clients' first refreshes when only the server's answers matter.
    bool ready(bool clients = true)
    {
        // The short path writes the group straight into the server and syncs no client. It does
        // not switch on request recording either, so tests that read the recorded requests have to
        // take the full path.
        if (!clients) {
            gid = GroupFixture::make(server, alice.uid, {bob.uid, carol.uid});
            GroupFixture::setRole(server, gid, bob.uid, GroupState::kAdmin);
            return server.ok();
        }
        // The base class sets up its peers first. Bob's role is then changed behind the clients'
        // backs, so their listings are out of date until the syncs below. Carol is not synced
        // here; a test that needs her current view syncs her itself.
        if (!GroupPeers::ready())
            return false;
        GroupFixture::setRole(server, gid, bob.uid, GroupState::kAdmin);
        server.hooks().setRecording(true);
        return sync(alice) && sync(bob) && FriendPair::sync(dave);
    }
    QJsonObject stored() { return GroupFixture::group(server, gid); }
    // Maps the caller names of the test tables to peers. Whatever is not "owner", "admin" or
    // "member" yields Dave; the tables write "outsider" for him.
    DirectPeer& who(const QString& name)
    {
        return name == QLatin1String("owner") ? alice : name == QLatin1String("admin") ? bob
            : name == QLatin1String("member")                                            ? carol
                                                                                         : dave;
    }
    QString uidOf(const QString& name) { return who(name).uid; }
    // Sends one operation on the group as the named peer. The members are taken by value, so
    // adding the gid leaves the caller's object alone; a gid already in it would be replaced.
    QJsonObject as(const QString& name, const QString& op, QJsonObject members)
    {
        members.insert(QStringLiteral("gid"), gid);
        return call(server, who(name), op, members);
    }
    // Waits until every request `peer` sent has been answered and its refresh settled.
    static bool answered(DirectPeer& peer, qsizetype failuresBefore, const std::function<bool()>& done)
    {
        // A new failure ends the wait as well as success, so a true result does not prove that the
        // request worked. Callers check the failure list or the resulting listing afterwards.
        // Ending on failure spares a refused request the full ten seconds.
        return QTest::qWaitFor([&] { return done() || peer.failed.size() > failuresBefore; }, 10000)
            && settled(peer);
    }
};

// Runs an action and returns the first argument of the latest signal it caused. Undefined means
// that nothing arrived in ten seconds, which stays distinct from an emitted empty string.
QJsonValue emitted(QSignalSpy& spy, const std::function<void()>& start)
{
    // Counted before the action starts, so a signal emitted synchronously inside it is also
    // noticed.
    const qsizetype before = spy.size();
    start();
    if (!QTest::qWaitFor([&] { return spy.size() > before; }, 10000))
        return QJsonValue::Undefined;
    return spy.last().value(0).toJsonValue();
}

}

// Qt Test runs the private slots, calling each slot that has a matching _data function once per
// row. The tests build their own server and peers as locals, so a row cannot see what an earlier
// one stored.
class TestGroupAdmin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the light hashing is in force before an account is made.
    void initTestCase() { Passwords::setLightHashing(true); }

    // ---- the server's decisions

    void editFields_data()
    {
        // The fields column is a QJsonValue rather than an object so that one row can pass
        // something that is not an object. The type streamed into a row must match its column
        // exactly, hence the explicit conversions in the rows.
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QJsonValue>("fields");
        QTest::addColumn<QString>("outcome");
        // Wraps a single key and value in an object for the rows that change one field.
        const auto f = [](const char* key, QJsonValue value) { return QJsonValue(QJsonObject{{QLatin1String(key), value}}); };
        // The surrounding spaces are deliberate: the name has to be stored trimmed, as "hikers".
        QTest::newRow("owner renames") << QStringLiteral("owner") << f("name", "  hikers ") << QStringLiteral("ok");
        // Sits on the upper limits: 4000 characters of announcement, 200 of question, 86400
        // seconds, which is 24 × 3600. Rows below go one past each of them. The two texts use
        // characters that take three bytes in UTF-8, so a limit counted in bytes would refuse this
        // row.
        QTest::newRow("admin sets the policy")
            << QStringLiteral("admin")
            << QJsonValue(QJsonObject{{"announcement", QString(4000, u'公')}, {"joinQuestion", QString(200, u'问')},
                                      {"slowSeconds", 86400}, {"adminOnly", true}, {"memberInvite", true},
                                      {"memberFiles", true}, {"memberAll", true}, {"avatarHash", QString(64, u'a')}})
            << QStringLiteral("ok");
        // Empty strings clear a value. Unpinning takes both pin keys, as the later row with pinId
        // alone is refused, and an empty avatarHash is accepted although a 63-character one is
        // not.
        QTest::newRow("unpin and no avatar") << QStringLiteral("owner") << QJsonValue(QJsonObject{{"pinId", ""}, {"pinFrom", ""}, {"avatarHash", ""}}) << QStringLiteral("ok");
        QTest::newRow("plain member") << QStringLiteral("member") << f("name", "mine") << QStringLiteral("forbidden");
        QTest::newRow("no member") << QStringLiteral("outsider") << f("adminOnly", true) << QStringLiteral("forbidden");
        QTest::newRow("unknown field") << QStringLiteral("owner") << f("epoch", 9) << QStringLiteral("invalid_input");
        // Only spaces, so nothing is left once the name is trimmed.
        QTest::newRow("blank name") << QStringLiteral("owner") << f("name", "   ") << QStringLiteral("invalid_input");
        QTest::newRow("65-character name") << QStringLiteral("owner") << f("name", QString(65, u'n')) << QStringLiteral("invalid_input");
        QTest::newRow("long announcement") << QStringLiteral("owner") << f("announcement", QString(4001, u'a')) << QStringLiteral("invalid_input");
        QTest::newRow("long question") << QStringLiteral("owner") << f("joinQuestion", QString(201, u'q')) << QStringLiteral("invalid_input");
        QTest::newRow("slow mode over a day") << QStringLiteral("owner") << f("slowSeconds", 86401) << QStringLiteral("invalid_input");
        QTest::newRow("negative slow mode") << QStringLiteral("owner") << f("slowSeconds", -1) << QStringLiteral("invalid_input");
        // A fraction is refused, not rounded to 1 or 2. The next two rows show the same strictness
        // about types: "30" does not pass for a number, nor 1 for a boolean.
        QTest::newRow("fractional slow mode") << QStringLiteral("owner") << f("slowSeconds", 1.5) << QStringLiteral("invalid_input");
        QTest::newRow("slow mode as text") << QStringLiteral("owner") << f("slowSeconds", "30") << QStringLiteral("invalid_input");
        QTest::newRow("switch as number") << QStringLiteral("owner") << f("memberAll", 1) << QStringLiteral("invalid_input");
        // The same kind of digits in capitals is refused instead of being turned into lower case.
        QTest::newRow("upper-case hash") << QStringLiteral("owner") << f("avatarHash", QString(64, u'A')) << QStringLiteral("invalid_input");
        QTest::newRow("short hash") << QStringLiteral("owner") << f("avatarHash", QString(63, u'a')) << QStringLiteral("invalid_input");
        // Carries no "@", so the test sends it unchanged: a name where a uid belongs, and without
        // a pinId beside it.
        QTest::newRow("pin from no uid") << QStringLiteral("owner") << f("pinFrom", "bob") << QStringLiteral("invalid_input");
        // A pin names one message of this group, both keys together; "@member" stands for the
        // plain member's uid, "here" and "elsewhere" are messages of hers in this and another group.
        const auto pin = [](const char* id, const char* from) { return QJsonValue(QJsonObject{{"pinId", id}, {"pinFrom", from}}); };
        QTest::newRow("pin a message of the group") << QStringLiteral("admin") << pin("here", "@member") << QStringLiteral("ok");
        // The sender is right and the message exists, but in another group, so the lookup has to
        // be limited to the group being edited.
        QTest::newRow("pin another group's message") << QStringLiteral("owner") << pin("elsewhere", "@member") << QStringLiteral("invalid_input");
        QTest::newRow("pin a message nobody sent") << QStringLiteral("owner") << pin("nowhere", "@member") << QStringLiteral("invalid_input");
        // The message exists in this group but Carol sent it, not the owner. Id and sender have to
        // match as a pair.
        QTest::newRow("pin the id under another sender") << QStringLiteral("owner") << pin("here", "@owner") << QStringLiteral("invalid_input");
        QTest::newRow("pin id alone") << QStringLiteral("owner") << f("pinId", "here") << QStringLiteral("invalid_input");
        QTest::newRow("pin sender alone") << QStringLiteral("owner") << f("pinFrom", "@member") << QStringLiteral("invalid_input");
        QTest::newRow("unpin by the id alone") << QStringLiteral("owner") << f("pinId", "") << QStringLiteral("invalid_input");
        QTest::newRow("pin with an empty sender") << QStringLiteral("owner") << pin("here", "") << QStringLiteral("invalid_input");
        // A bare string in place of the object. The test skips its "@" replacement for this row
        // and sends the value as it is.
        QTest::newRow("fields not an object") << QStringLiteral("owner") << QJsonValue(QStringLiteral("name")) << QStringLiteral("invalid_input");
        // The name alone would be accepted. The negative slow mode must stop it from being stored
        // too, which the comparison of the whole group shows.
        QTest::newRow("one bad member spoils all")
            << QStringLiteral("owner") << QJsonValue(QJsonObject{{"name", "fine"}, {"slowSeconds", -5}}) << QStringLiteral("invalid_input");
    }
    void editFields()
    {
        QFETCH(QString, caller);
        QFETCH(QJsonValue, fields);
        QFETCH(QString, outcome);
        Admins a;
        QVERIFY(a.ready(false));
        // Both messages are Carol's and differ only in their group, so the "elsewhere" row can
        // fail for no other reason. They are stored before the snapshot is taken, so they do not
        // count as a change.
        GroupFixture::addMessage(a.server, a.gid, a.carol.uid, QStringLiteral("here"));
        GroupFixture::addMessage(a.server, GroupFixture::make(a.server, a.carol.uid), a.carol.uid, QStringLiteral("elsewhere"));
        if (fields.isObject()) {
            // Uids exist only once the accounts have been made, so the table cannot hold them.
            // "@member" loses its first character, uidOf("member") gives Carol's uid, and the
            // result goes back into fields because the checks at the end compare against it.
            QJsonObject named = fields.toObject();
            if (named.value(QStringLiteral("pinFrom")).toString().startsWith(u'@'))
                named.insert(QStringLiteral("pinFrom"), a.uidOf(named.value(QStringLiteral("pinFrom")).toString().mid(1)));
            fields = named;
        }
        const QJsonObject before = a.stored();
        // The qualified name is needed because the fetched variable outcome hides the function of
        // that name.
        QCOMPARE(PeerCall::outcome(a.as(caller, QStringLiteral("group_edit"), {{QStringLiteral("fields"), fields}})), outcome);
        const QJsonObject after = a.stored();
        if (outcome != QLatin1String("ok")) {
            // Compares the whole stored group, so a partial write in an unrelated field would show
            // too.
            QCOMPARE(after, before);
            return;
        }
        // An edit leaves the epoch alone, unlike an approved application, which raises it by one.
        QCOMPARE(after.value(QStringLiteral("epoch")), before.value(QStringLiteral("epoch")));
        const QJsonObject changes = fields.toObject();
        const QJsonObject policy = after.value(QStringLiteral("policy")).toObject();
        // The name lives on the group itself and is expected trimmed. The other keys must appear
        // unchanged in the policy; slowSeconds 86400, for instance, is read back as
        // policy.slowSeconds 86400.
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.key() == QLatin1String("name"))
                QCOMPARE(after.value(QStringLiteral("name")).toString(), it.value().toString().trimmed());
            else
                QCOMPARE(policy.value(it.key()), it.value());
        }
        // The name must not also end up among the policy keys, where it would be a second copy.
        QVERIFY(!policy.contains(QStringLiteral("name")));
    }

    void mutes_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QJsonValue>("seconds");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("owner mutes a member") << QStringLiteral("owner") << QStringLiteral("member") << QJsonValue(300) << QStringLiteral("ok");
        // 604800 seconds is 7 × 86400, a week, and the longest mute accepted; the row with 604801
        // is refused. An owner may mute an admin, which an admin may not.
        QTest::newRow("owner mutes an admin") << QStringLiteral("owner") << QStringLiteral("admin") << QJsonValue(604800) << QStringLiteral("ok");
        QTest::newRow("admin mutes a member") << QStringLiteral("admin") << QStringLiteral("member") << QJsonValue(1) << QStringLiteral("ok");
        // The group has one admin, so caller and target are both Bob here. The row covers muting
        // oneself as well as muting an equal.
        QTest::newRow("admin mutes an admin") << QStringLiteral("admin") << QStringLiteral("admin") << QJsonValue(60) << QStringLiteral("forbidden");
        QTest::newRow("admin mutes the owner") << QStringLiteral("admin") << QStringLiteral("owner") << QJsonValue(60) << QStringLiteral("forbidden");
        QTest::newRow("owner mutes itself") << QStringLiteral("owner") << QStringLiteral("owner") << QJsonValue(60) << QStringLiteral("forbidden");
        QTest::newRow("member mutes a member") << QStringLiteral("member") << QStringLiteral("member") << QJsonValue(60) << QStringLiteral("forbidden");
        QTest::newRow("outsider") << QStringLiteral("outsider") << QStringLiteral("member") << QJsonValue(60) << QStringLiteral("forbidden");
        // The owner may mute, so the answer is about the target. In the row above the caller has
        // no rights and gets "forbidden" although the target is a member.
        QTest::newRow("peer not a member") << QStringLiteral("owner") << QStringLiteral("outsider") << QJsonValue(60) << QStringLiteral("not_found");
        QTest::newRow("over a week") << QStringLiteral("owner") << QStringLiteral("member") << QJsonValue(604801) << QStringLiteral("invalid_input");
        QTest::newRow("negative") << QStringLiteral("owner") << QStringLiteral("member") << QJsonValue(-1) << QStringLiteral("invalid_input");
        QTest::newRow("as text") << QStringLiteral("owner") << QStringLiteral("member") << QJsonValue("60") << QStringLiteral("invalid_input");
    }
    void mutes()
    {
        QFETCH(QString, caller);
        QFETCH(QString, peer);
        QFETCH(QJsonValue, seconds);
        QFETCH(QString, outcome);
        // The end of a mute is compared to the exact second, which needs the test's clock rather
        // than the running one.
        TestClock clock;
        Admins a;
        QVERIFY(a.ready(false));
        // Taken before the call, to show that a refused mute changes nothing and an accepted one
        // keeps the epoch.
        const QJsonObject before = a.stored();
        const QJsonObject reply = a.as(caller, QStringLiteral("group_mute"),
                                       {{QStringLiteral("peer"), a.uidOf(peer)}, {QStringLiteral("seconds"), seconds}});
        QCOMPARE(PeerCall::outcome(reply), outcome);
        const QJsonObject mutes = a.stored().value(QStringLiteral("mutes")).toObject();
        if (outcome != QLatin1String("ok")) {
            QCOMPARE(a.stored(), before);
            return;
        }
        // A mute is stored under the member's uid as the moment it ends, not as a duration: 300
        // seconds give the clock's present value plus 300.
        QCOMPARE(mutes.value(a.uidOf(peer)).toInteger(), clock.seconds() + seconds.toInteger());
        QCOMPARE(a.stored().value(QStringLiteral("epoch")), before.value(QStringLiteral("epoch")));
        // 0 lifts it.
        QCOMPARE(PeerCall::outcome(a.as(caller, QStringLiteral("group_mute"),
                                        {{QStringLiteral("peer"), a.uidOf(peer)}, {QStringLiteral("seconds"), 0}})),
                 QStringLiteral("ok"));
        // Lifting removes the entry altogether instead of leaving one with a zero or past time.
        QVERIFY(!a.stored().value(QStringLiteral("mutes")).toObject().contains(a.uidOf(peer)));
    }

    // Links: who may make them, how long they live, what they show, and who may apply.
    void linkLifetimes_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QJsonValue>("seconds");
        QTest::addColumn<QString>("outcome");
        // Sixty seconds is the shortest lifetime and 604800, a week, the longest; the rows with 59
        // and 604801 lie just outside. Zero has no row here because it revokes a link, which is
        // tested separately.
        QTest::newRow("a minute") << QStringLiteral("owner") << QJsonValue(60) << QStringLiteral("ok");
        QTest::newRow("a week, by an admin") << QStringLiteral("admin") << QJsonValue(604800) << QStringLiteral("ok");
        QTest::newRow("59 seconds") << QStringLiteral("owner") << QJsonValue(59) << QStringLiteral("invalid_input");
        QTest::newRow("over a week") << QStringLiteral("owner") << QJsonValue(604801) << QStringLiteral("invalid_input");
        QTest::newRow("fractional") << QStringLiteral("owner") << QJsonValue(60.5) << QStringLiteral("invalid_input");
        // A default QJsonValue is null, so the request carries the key with a null value.
        QTest::newRow("missing") << QStringLiteral("owner") << QJsonValue() << QStringLiteral("invalid_input");
        QTest::newRow("plain member") << QStringLiteral("member") << QJsonValue(3600) << QStringLiteral("forbidden");
        QTest::newRow("outsider") << QStringLiteral("outsider") << QJsonValue(3600) << QStringLiteral("forbidden");
    }
    void linkLifetimes()
    {
        QFETCH(QString, caller);
        QFETCH(QJsonValue, seconds);
        QFETCH(QString, outcome);
        TestClock clock;
        Admins a;
        QVERIFY(a.ready(false));
        const QJsonObject reply = a.as(caller, QStringLiteral("group_link"), {{QStringLiteral("seconds"), seconds}});
        QCOMPARE(PeerCall::outcome(reply), outcome);
        // Looking at a link takes the gid and the secret together. Dave uses it below without
        // being a member.
        const QJsonObject inspect{{QStringLiteral("gid"), a.gid}, {QStringLiteral("secret"), reply.value(QStringLiteral("secret"))}};
        if (outcome != QLatin1String("ok")) {
            // A refusal must neither return a secret nor leave a link in the stored group.
            QVERIFY(!reply.contains(QStringLiteral("secret")));
            QVERIFY(!a.stored().contains(QStringLiteral("link")));
            return;
        }
        // The secret has to be exactly 32 lower-case hex digits, the form the client's link check
        // accepts.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(reply.value(QStringLiteral("secret")).toString()).hasMatch());
        // Checks both sides of the expiry. A 60-second link still answers after 59 seconds and is
        // gone after 60, so the last valid second is the one before the full lifetime.
        clock.advanceSeconds(seconds.toInteger() - 1);
        QCOMPARE(PeerCall::outcome(call(a.server, a.dave, QStringLiteral("group_inspect"), inspect)), QStringLiteral("ok"));
        clock.advanceSeconds(1);
        QCOMPARE(PeerCall::outcome(call(a.server, a.dave, QStringLiteral("group_inspect"), inspect)), QStringLiteral("not_found"));
    }

    void linksShowLittleAndTakeOneApplication()
    {
        Admins a;
        QVERIFY(a.ready(false));
        // The question contains markup on purpose: it has to come back character for character,
        // neither escaped nor stripped.
        GroupFixture::setPolicy(a.server, a.gid, {{QStringLiteral("joinQuestion"), QStringLiteral("<b>哪座山？</b>")}});
        const QString secret = a.as("owner", QStringLiteral("group_link"), {{QStringLiteral("seconds"), 3600}})
                                   .value(QStringLiteral("secret"))
                                   .toString();
        const QJsonObject key{{QStringLiteral("gid"), a.gid}, {QStringLiteral("secret"), secret}};
        // The reply is compared as a whole, so an additional field, such as the member list, would
        // fail the test.
        QCOMPARE(call(a.server, a.dave, QStringLiteral("group_inspect"), key),
                 (QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("gid"), a.gid}, {QStringLiteral("name"), QStringLiteral("team")},
                              {QStringLiteral("joinQuestion"), QStringLiteral("<b>哪座山？</b>")}}));
        // The stored link is nobody's to read in the listing, not even the owner's.
        QVERIFY(!QJsonDocument(call(a.server, a.alice, QStringLiteral("groups"))).toJson().contains(secret.toLatin1()));

        // A wrong secret, an empty one, the right secret under an unknown gid, and no secret. They
        // share one answer, so a caller cannot tell from it whether the group exists.
        for (const QJsonObject& wrong : {QJsonObject{{QStringLiteral("gid"), a.gid}, {QStringLiteral("secret"), kSecret}},
                                         QJsonObject{{QStringLiteral("gid"), a.gid}, {QStringLiteral("secret"), QString()}},
                                         QJsonObject{{QStringLiteral("gid"), kGid}, {QStringLiteral("secret"), secret}},
                                         QJsonObject{{QStringLiteral("gid"), a.gid}}}) {
            QCOMPARE(PeerCall::outcome(call(a.server, a.dave, QStringLiteral("group_inspect"), wrong)), QStringLiteral("not_found"));
            // The answer added here is acceptable in itself, which leaves the gid or the secret as
            // the only cause of the refusal.
            QJsonObject apply = wrong;
            apply.insert(QStringLiteral("answer"), QStringLiteral("x"));
            QCOMPARE(PeerCall::outcome(call(a.server, a.dave, QStringLiteral("group_apply"), apply)), QStringLiteral("not_found"));
        }

        // Applies with the valid link. The answer is a QJsonValue so that a number can be sent
        // where text is expected.
        const auto apply = [&](DirectPeer& who, const QJsonValue& answer) {
            QJsonObject request = key;
            request.insert(QStringLiteral("answer"), answer);
            return PeerCall::outcome(call(a.server, who, QStringLiteral("group_apply"), request));
        };
        // The refusals come before the accepted application. Had one of them been stored, Dave's
        // valid attempt below would get "already_applied" instead of "ok".
        QCOMPARE(apply(a.dave, QString(501, u'a')), QStringLiteral("invalid_input"));
        QCOMPARE(apply(a.dave, 7), QStringLiteral("invalid_input"));
        QCOMPARE(apply(a.carol, QStringLiteral("hi")), QStringLiteral("already_member"));
        // Exactly at the limit of 500 characters, though the text takes 1500 bytes in UTF-8, so
        // the limit is not one of bytes.
        QCOMPARE(apply(a.dave, QString(500, u'山')), QStringLiteral("ok"));
        QCOMPARE(apply(a.dave, QStringLiteral("again")), QStringLiteral("already_applied"));
        // The form shown to those who may decide. The username was not part of the request; the
        // server adds it from the account.
        const QJsonArray applications{QJsonObject{{QStringLiteral("uid"), a.dave.uid},
                                                  {QStringLiteral("username"), QStringLiteral("dave")},
                                                  {QStringLiteral("answer"), QString(500, u'山')}}};
        // Stored with the digest of the secret it came through, which no listing shows.
        QJsonObject kept = applications.first().toObject();
        // The digest is taken over the secret's 32 characters as text, not over the 16 bytes that
        // the hex digits would decode to.
        kept.insert(QStringLiteral("via"), Wire::sha256Hex(secret.toUtf8()));
        QCOMPARE(a.stored().value(QStringLiteral("applications")).toArray(), QJsonArray{kept});

        // Only the owner and the admins see applications.
        const auto seen = [&](DirectPeer& who) {
            // Reads the first group listed, which is enough because the callers used here belong
            // to just this one.
            const QJsonArray groups = call(a.server, who, QStringLiteral("groups")).value(QStringLiteral("groups")).toArray();
            return groups.first().toObject().value(QStringLiteral("applications"));
        };
        QCOMPARE(seen(a.alice), QJsonValue(applications));
        QCOMPARE(seen(a.bob), QJsonValue(applications));
        // Undefined means that the key is absent. An empty array would tell a plain member that
        // applications exist as a feature of the listing, and would fail here.
        QCOMPARE(seen(a.carol), QJsonValue(QJsonValue::Undefined));

        // A new link replaces the old one; 0 revokes without a secret.
        const QJsonObject rotated = a.as("admin", QStringLiteral("group_link"), {{QStringLiteral("seconds"), 60}});
        QVERIFY(rotated.value(QStringLiteral("secret")).toString() != secret);
        // The first link was good for an hour and no time has passed, so only its replacement can
        // have ended it.
        QCOMPARE(PeerCall::outcome(call(a.server, a.dave, QStringLiteral("group_inspect"), key)), QStringLiteral("not_found"));
        const QJsonObject revoked = a.as("owner", QStringLiteral("group_link"), {{QStringLiteral("seconds"), 0}});
        // The bare "ok" matters to the client, which takes a reply without a secret to mean that
        // the link was revoked.
        QCOMPARE(revoked, (QJsonObject{{QStringLiteral("ok"), true}}));
        QCOMPARE(PeerCall::outcome(call(a.server, a.dave, QStringLiteral("group_inspect"),
                                        {{QStringLiteral("gid"), a.gid}, {QStringLiteral("secret"), rotated.value(QStringLiteral("secret"))}})),
                 QStringLiteral("not_found"));
    }

    // A new link or a revocation drops what came through the link it replaces, and only that.
    void applicationsLapseWithTheirLink()
    {
        TestClock clock;
        Admins a;
        QVERIFY(a.ready(false));
        DirectPeer erin(a.server, QStringLiteral("erin"));
        DirectPeer frank(a.server, QStringLiteral("frank"));
        // Frank's application is given no "via" digest, so it belongs to no link. It is the
        // control that has to survive each rotation and revocation below.
        GroupFixture::addApplication(a.server, a.gid,
                                     {{QStringLiteral("uid"), frank.uid}, {QStringLiteral("username"), QStringLiteral("frank")},
                                      {QStringLiteral("answer"), QStringLiteral("from before")}});
        // Each accepted call replaces the current link, so calling it has an effect even where the
        // returned secret is ignored.
        const auto link = [&](int seconds) {
            return a.as("admin", QStringLiteral("group_link"), {{QStringLiteral("seconds"), seconds}}).value(QStringLiteral("secret")).toString();
        };
        const auto apply = [&](DirectPeer& who, const QString& secret) {
            return PeerCall::outcome(call(a.server, who, QStringLiteral("group_apply"),
                                          {{QStringLiteral("gid"), a.gid}, {QStringLiteral("secret"), secret}, {QStringLiteral("answer"), QString()}}));
        };
        // Names the applicants in stored order, so the comparisons also check that new
        // applications are appended at the end.
        const auto applicants = [&] {
            QStringList out;
            for (const QJsonValue& v : a.stored().value(QStringLiteral("applications")).toArray())
                out.append(v.toObject().value(QStringLiteral("username")).toString());
            return out;
        };
        const QString first = link(3600);
        // Dave applies through the first link; making the second drops his application and leaves
        // Frank's.
        QCOMPARE(apply(a.dave, first), QStringLiteral("ok"));
        const QString second = link(60);
        QCOMPARE(applicants(), (QStringList{"frank"}));
        QCOMPARE(apply(erin, second), QStringLiteral("ok"));
        // Dave can apply again because his earlier application has gone. Were it still stored, the
        // answer would be "already_applied".
        QCOMPARE(apply(a.dave, second), QStringLiteral("ok"));
        QCOMPARE(applicants(), (QStringList{"frank", "erin", "dave"}));
        // Expired, the link still answers for what came through it when it is replaced.
        clock.advanceSeconds(61);
        // Only the replacement matters here. Erin and Dave came through the 60-second link, which
        // ran out a second ago, and both are dropped.
        link(3600);
        QCOMPARE(applicants(), (QStringList{"frank"}));
        const QString third = link(3600);
        QCOMPARE(apply(erin, third), QStringLiteral("ok"));
        // Revoking with 0 clears Erin's application just as a new link would.
        QCOMPARE(PeerCall::outcome(a.as("owner", QStringLiteral("group_link"), {{QStringLiteral("seconds"), 0}})), QStringLiteral("ok"));
        QCOMPARE(applicants(), (QStringList{"frank"}));
        // A refused rotation changes nothing.
        const QString fourth = link(3600);
        QCOMPARE(apply(a.dave, fourth), QStringLiteral("ok"));
        // One attempt lacks the rights, the other has a lifetime that is too short. Both must
        // leave the fourth link's application in place, so Dave is still listed after Frank.
        QCOMPARE(PeerCall::outcome(a.as("member", QStringLiteral("group_link"), {{QStringLiteral("seconds"), 60}})), QStringLiteral("forbidden"));
        QCOMPARE(PeerCall::outcome(a.as("owner", QStringLiteral("group_link"), {{QStringLiteral("seconds"), 59}})), QStringLiteral("invalid_input"));
        QCOMPARE(applicants(), (QStringList{"frank", "dave"}));
    }

    void decisions_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QJsonValue>("approve");
        QTest::addColumn<QString>("outcome");
        // Kept apart from the outcome because a decline also answers "ok" while nobody joins.
        QTest::addColumn<bool>("joins");
        QTest::newRow("owner approves") << QStringLiteral("owner") << QJsonValue(true) << QStringLiteral("ok") << true;
        QTest::newRow("admin declines") << QStringLiteral("admin") << QJsonValue(false) << QStringLiteral("ok") << false;
        QTest::newRow("plain member") << QStringLiteral("member") << QJsonValue(true) << QStringLiteral("forbidden") << false;
        QTest::newRow("approve as text") << QStringLiteral("owner") << QJsonValue("yes") << QStringLiteral("invalid_input") << false;
    }
    void decisions()
    {
        QFETCH(QString, caller);
        QFETCH(QJsonValue, approve);
        QFETCH(QString, outcome);
        QFETCH(bool, joins);
        Admins a;
        QVERIFY(a.ready(false));
        // Written straight into the group, so the decision is tested without a link having been
        // made.
        GroupFixture::addApplication(a.server, a.gid,
                                     {{QStringLiteral("uid"), a.dave.uid}, {QStringLiteral("username"), QStringLiteral("dave")},
                                      {QStringLiteral("answer"), QStringLiteral("hi")}});
        const QJsonObject before = a.stored();
        const QJsonObject decide{{QStringLiteral("peer"), a.dave.uid}, {QStringLiteral("approve"), approve}};
        QCOMPARE(PeerCall::outcome(a.as(caller, QStringLiteral("group_decide"), decide)), outcome);
        const QJsonObject after = a.stored();
        // An empty role stands for no membership, so this also shows that a decline or a refusal
        // adds nobody.
        QCOMPARE(GroupState::roleOf(after, a.dave.uid), joins ? GroupState::kMember : QString());
        // The epoch moves by one when Dave joins and stays put otherwise, a decline included.
        QCOMPARE(after.value(QStringLiteral("epoch")).toInteger(), before.value(QStringLiteral("epoch")).toInteger() + (joins ? 1 : 0));
        // Approving and declining both use the application up; a refused call leaves it waiting
        // for somebody who may decide.
        QCOMPARE(after.value(QStringLiteral("applications")).toArray().isEmpty(), outcome == QLatin1String("ok"));
        // A second decision finds nothing left to decide, whichever way the first one went.
        if (outcome == QLatin1String("ok"))
            QCOMPARE(PeerCall::outcome(a.as(caller, QStringLiteral("group_decide"), decide)), QStringLiteral("not_found"));
    }

    // ---- the client

    // The link check decides alone: nothing reaches a server for a refused link.
    void linkCheck_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("gid"); // empty: refused
        QTest::addColumn<QString>("secret");
        // Has to name the host and port that the test configures the client with, since a link is
        // accepted only for that server.
        const QString base = QStringLiteral("zendra://chat.example.org:7443/group/");
        const QString tail = kGid + QLatin1Char('/') + kSecret;
        QTest::newRow("as made") << base + tail << kGid << kSecret;
        // Host names compare without regard to case, so this still names the configured server.
        QTest::newRow("host in capitals") << QStringLiteral("zendra://Chat.EXAMPLE.org:7443/group/") + tail << kGid << kSecret;
        QTest::newRow("another host") << QStringLiteral("zendra://chat.example.net:7443/group/") + tail << QString() << QString();
        QTest::newRow("another port") << QStringLiteral("zendra://chat.example.org:7444/group/") + tail << QString() << QString();
        // A missing port is not filled in from the client's configuration.
        QTest::newRow("no port") << QStringLiteral("zendra://chat.example.org/group/") + tail << QString() << QString();
        QTest::newRow("trailing slash") << base + tail + QLatin1Char('/') << QString() << QString();
        // Taking 32 characters leaves the "g" and only 31 digits, one short of a gid.
        QTest::newRow("32-character gid") << base + kGid.left(32) + QLatin1Char('/') + kSecret << QString() << QString();
        QTest::newRow("33-character secret") << base + tail + QLatin1Char('0') << QString() << QString();
        // "%66" decodes to "f", the very character that left(32) cut off, so the decoded gid
        // equals kGid and the link is accepted.
        QTest::newRow("percent-encoded") << base + kGid.left(32) + QStringLiteral("%66/") + kSecret << kGid.left(32) + QLatin1Char('f') << kSecret;
        // Refused under either reading: as written there is no separator between gid and secret,
        // and once decoded the secret has just 29 digits.
        QTest::newRow("encoded slash") << base + kGid + QStringLiteral("%2F") + kSecret.left(29) << QString() << QString();
        QTest::newRow("query") << base + tail + QStringLiteral("?a=1") << QString() << QString();
        // A trailing "?" gives a URL with an empty query, which is not the same as a URL without
        // one.
        QTest::newRow("empty query") << base + tail + QLatin1Char('?') << QString() << QString();
        QTest::newRow("fragment") << base + tail + QStringLiteral("#x") << QString() << QString();
        QTest::newRow("user information") << QStringLiteral("zendra://bob@chat.example.org:7443/group/") + tail << QString() << QString();
        QTest::newRow("another scheme") << QStringLiteral("https://chat.example.org:7443/group/") + tail << QString() << QString();
        QTest::newRow("another path") << QStringLiteral("zendra://chat.example.org:7443/add/") + tail << QString() << QString();
        QTest::newRow("no secret") << base + kGid << QString() << QString();
        // The space in the host keeps this from being a valid URL at all.
        QTest::newRow("not a URL") << QStringLiteral("zendra://chat example.org:7443/group/") + tail << QString() << QString();
    }
    void linkCheck()
    {
        // Only the input is fetched. QTEST below reads the expected gid and secret from their
        // columns by itself.
        QFETCH(QString, link);
        // Declared before the client, so it is in place when the client is constructed and goes
        // away after it.
        TempProfile profile;
        ChatClient client;
        client.configure(QStringLiteral("chat.example.org"), 7443, QString());
        QString gid, secret;
        const bool accepted = client.parseGroupLink(link, &gid, &secret);
        QTEST(gid, "gid");
        QTEST(secret, "secret");
        // An accepted link always fills in the gid. For a refused one the columns are empty, which
        // also proves that no half-parsed value is left in the output arguments.
        QCOMPARE(accepted, !gid.isEmpty());
    }

    void refusedLinksSendNothing()
    {
        Admins a;
        // Dave has to be signed in here, since otherwise the missing session could be what keeps
        // the requests back.
        QVERIFY(a.ready());
        QSignalSpy infos(&a.dave.client, &ChatClient::groupLinkInfo);
        ClientRequests sent(a.dave.client);
        // Right host, port and gid; only the slash at the end spoils the link.
        a.dave.client.inspectGroupLink(QStringLiteral("zendra://127.0.0.1:%1/group/%2/%3/").arg(a.server.port()).arg(a.gid, kSecret));
        QCOMPARE(a.dave.lastFailure(), kBadLink);
        // Well formed, but for port 1 instead of the server's. The failure count is checked
        // directly afterwards without waiting, because the refusal is reported within the call.
        a.dave.client.applyGroup(QStringLiteral("zendra://127.0.0.1:1/group/%1/%2").arg(a.gid, kSecret), QStringLiteral("hi"));
        QCOMPARE(a.dave.failed.size(), 2);
        for (const char* op : {"group_inspect", "group_apply"})
            QCOMPARE(sent.begun(QLatin1String(op)), 0);
        QVERIFY(infos.isEmpty());
    }

    // Signed out, the administration calls send nothing; the membership-style ones say why.
    void signedOut()
    {
        TestServer server;
        TestDevice device(server);
        // Watches what the client starts to send from here on, so the final check covers all five
        // calls.
        ClientRequests sent(device.client);
        device.client.editGroup(kGid, {{QStringLiteral("name"), QStringLiteral("x")}});
        device.client.rotateGroupLink(kGid, 60);
        device.client.inspectGroupLink(QStringLiteral("zendra://%1:%2/group/%3/%4").arg(server.host()).arg(server.port()).arg(kGid, kSecret));
        QVERIFY(device.failed.isEmpty());
        // These two report the missing sign-in, whereas the three calls above return silently. Two
        // failures in total means one for each.
        device.client.muteMember(kGid, QStringLiteral("100000000001"), 60);
        device.client.decideApplication(kGid, QStringLiteral("100000000001"), true);
        QCOMPARE(device.failed.size(), 2);
        QCOMPARE(device.lastFailure(), QStringLiteral("请先登录。"));
        // Without an operation name, begun() covers the requests of every kind, so nothing at all
        // may have been started.
        QCOMPARE(sent.begun(), QStringList());
    }

    void editsReachTheMembers()
    {
        Admins a;
        QVERIFY(a.ready());
        // Read from Carol's listing before the edit, to show later that renaming and policy
        // changes leave the epoch as she knew it.
        const qint64 epoch = GroupPeers::listed(a.carol, a.gid).value(QStringLiteral("epoch")).toInteger();
        // Read before the edit is sent. The generation rising above this value is the sign that
        // Alice's client has taken in a fresh group listing.
        const qint64 generation = a.alice.access.groupsGeneration();
        a.alice.client.editGroup(a.gid, {{QStringLiteral("name"), QStringLiteral("hikers")},
                                         {QStringLiteral("slowSeconds"), 30},
                                         {QStringLiteral("adminOnly"), true}});
        QVERIFY(Admins::answered(a.alice, 0, [&] { return a.alice.access.groupsGeneration() > generation; }));
        const QJsonObject own = GroupPeers::listed(a.alice, a.gid);
        QCOMPARE(own.value(QStringLiteral("name")).toString(), QStringLiteral("hikers"));
        // Carol's client is synced before its listing is checked, so that it holds what the server
        // now stores.
        QVERIFY(GroupPeers::sync(a.carol));
        const QJsonObject seen = GroupPeers::listed(a.carol, a.gid);
        QCOMPARE(seen.value(QStringLiteral("name")).toString(), QStringLiteral("hikers"));
        QCOMPARE(seen.value(QStringLiteral("policy")).toObject().value(QStringLiteral("slowSeconds")).toInt(), 30);
        QVERIFY(seen.value(QStringLiteral("policy")).toObject().value(QStringLiteral("adminOnly")).toBool());
        QCOMPARE(seen.value(QStringLiteral("epoch")).toInteger(), epoch);
        QVERIFY(a.alice.failed.isEmpty());

        // A plain member is refused by the server and stays signed in.
        ClientRequests carolSent(a.carol.client);
        a.carol.client.editGroup(a.gid, {{QStringLiteral("name"), QStringLiteral("mine")}});
        // Waits for the answer first. Without that, the later check that no listing was requested
        // could pass simply because nothing had happened yet.
        QTRY_COMPARE(carolSent.answered(QStringLiteral("group_edit")), 1);
        // The client's general text for a server error, with the server's code at the end.
        QCOMPARE(a.carol.lastFailure(), QStringLiteral("服务器返回 forbidden"));
        QVERIFY(a.carol.client.hasSession());
        // A refused edit triggers no new group listing, since nothing can have changed.
        QCOMPARE(carolSent.begun(QStringLiteral("groups")), 0);
        QCOMPARE(GroupFixture::group(a.server, a.gid).value(QStringLiteral("name")).toString(), QStringLiteral("hikers"));
    }

    void groupAvatars()
    {
        Admins a;
        QVERIFY(a.ready());
        const QByteArray png = image('g');

        // Not an image: refused here, nothing sent.
        const qsizetype edits = a.server.hooks().requests(QStringLiteral("group_edit")).size();
        {
            // The watcher lives only in this block, so it sees the rejected edit and none of the
            // valid ones that follow.
            ClientRequests sent(a.alice.client);
            a.alice.client.editGroup(a.gid, {{QStringLiteral("avatar"), QStringLiteral("not base64!")}});
            QCOMPARE(a.alice.lastFailure(), QStringLiteral("头像文件无效。"));
            QCOMPARE(sent.begun(QStringLiteral("group_edit")), 0);
        }

        // Set: the server learns the hash, the owner caches the picture, a member gets it from her.
        a.server.hooks().setDelay(QStringLiteral("group_edit"), 300);
        a.alice.client.editGroup(a.gid, {{QStringLiteral("avatar"), base64(png)}});
        // The request is recorded on arrival while its answer is held back for 300 ms. That gap
        // lets the test look at the client between sending and being answered.
        QTRY_COMPARE(a.server.hooks().requests(QStringLiteral("group_edit")).size(), edits + 1);
        // The client turns the picture given as "avatar" into "avatarHash". The picture itself is
        // not part of the edit request.
        QCOMPARE(a.server.hooks().requests(QStringLiteral("group_edit")).last().value(QStringLiteral("fields")).toObject(),
                 (QJsonObject{{QStringLiteral("avatarHash"), hashOf(png)}}));
        // Still inside the delay: the owner must not cache the picture before the server has
        // accepted it. The next line waits until the answer puts it there.
        QVERIFY(a.alice.client.cachedAvatar(true, a.gid, hashOf(png)).isEmpty());
        QTRY_COMPARE(a.alice.client.cachedAvatar(true, a.gid, hashOf(png)), png);
        // Set back so that clearing the avatar below is not delayed as well.
        a.server.hooks().setDelay(QStringLiteral("group_edit"), 0);
        QVERIFY(GroupPeers::settled(a.alice));
        QCOMPARE(GroupFixture::group(a.server, a.gid).value(QStringLiteral("policy")).toObject().value(QStringLiteral("avatarHash")).toString(),
                 hashOf(png));
        QVERIFY(GroupPeers::sync(a.carol));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Alice holds the picture and Carol wants it, so both keep polling until it has
                // passed between them. A new poll starts only when the previous one has ended, as
                // this runs again on each check of the wait.
                for (DirectPeer* p : {&a.alice, &a.carol})
                    if (!p->access.avatarPollInFlight())
                        p->client.pollAvatars();
                return a.carol.client.cachedAvatar(true, a.gid, hashOf(png)) == png;
            },
            10000));

        // Cleared: "" goes out and the owner's cached picture goes once the server took it.
        a.alice.client.editGroup(a.gid, {{QStringLiteral("avatar"), QString()}});
        // Two more than at the start: one for setting and one for clearing. The rejected image
        // never became a request and does not count.
        QTRY_COMPARE(a.server.hooks().requests(QStringLiteral("group_edit")).size(), edits + 2);
        QCOMPARE(a.server.hooks().requests(QStringLiteral("group_edit")).last().value(QStringLiteral("fields")).toObject(),
                 (QJsonObject{{QStringLiteral("avatarHash"), QString()}}));
        QTRY_VERIFY(a.alice.client.cachedAvatar(true, a.gid, hashOf(png)).isEmpty());
        // The one failure is the invalid image from the beginning; setting and clearing added
        // none.
        QCOMPARE(a.alice.failed.size(), 1);
    }

    void mutedMembersCannotSend()
    {
        Admins a;
        QVERIFY(a.ready());
        // Read before the first mute and used for both waits, so the second one has to ask for a
        // higher value.
        const qint64 generation = a.bob.access.groupsGeneration();
        a.bob.client.muteMember(a.gid, a.carol.uid, 300);
        QVERIFY(Admins::answered(a.bob, 0, [&] { return a.bob.access.groupsGeneration() > generation; }));
        QVERIFY(a.bob.failed.isEmpty());
        QVERIFY(GroupPeers::sync(a.carol));

        // The client does not hold the message back although Carol is muted. It accepts it for
        // sending, and the refusal comes from the server.
        QVERIFY(a.carol.client.sendGroupText(a.gid, QStringLiteral("quiet?"), {}, {}, {}));
        QTRY_COMPARE(a.carol.lastFailure(), QStringLiteral("服务器返回 muted"));
        // Fetches the store anew on each call, so the retrying comparison below sees the status
        // change instead of an old copy.
        const auto last = [&] { return a.carol.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject(); };
        // The refused message stays in the history, marked as failed and with the server's reason
        // beside it.
        QCOMPARE(last().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
        QCOMPARE(last().value(QStringLiteral("error")).toString(), QStringLiteral("muted"));

        a.bob.client.muteMember(a.gid, a.carol.uid, 0);
        // The first mute's refresh has already raised the generation above the starting value, so
        // one step more is needed to recognise the refresh after the second.
        QVERIFY(Admins::answered(a.bob, 0, [&] { return a.bob.access.groupsGeneration() > generation + 1; }));
        QVERIFY(GroupPeers::sync(a.carol));
        QVERIFY(a.carol.client.sendGroupText(a.gid, QStringLiteral("thanks"), {}, {}, {}));
        // The same member can send again once the mute is lifted. The new message is now the last
        // one, so its status is the one read.
        QTRY_COMPARE(last().value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
    }

    // A link made by an admin lets a stranger look and apply; the owner approves.
    void joiningThroughALink()
    {
        Admins a;
        QVERIFY(a.ready());
        GroupFixture::setPolicy(a.server, a.gid, {{QStringLiteral("joinQuestion"), QStringLiteral("哪座山？")}});
        // Kept for the revocation near the end too; emitted() counts from the current size, so the
        // earlier signal does not get in the way.
        QSignalSpy links(&a.bob.client, &ChatClient::groupLinkReady);
        const QString link = emitted(links, [&] { a.bob.client.rotateGroupLink(a.gid, 3600); }).toString();
        QCOMPARE(a.server.hooks().requests(QStringLiteral("group_link")).last().value(QStringLiteral("seconds")).toInt(), 3600);
        // The client builds the link from its server's address and the gid. What follows this
        // prefix must be the secret and nothing more.
        const QString prefix = QStringLiteral("zendra://127.0.0.1:%1/group/%2/").arg(a.server.port()).arg(a.gid);
        QVERIFY2(link.startsWith(prefix), qPrintable(link));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(link.mid(prefix.size())).hasMatch());

        QSignalSpy infos(&a.dave.client, &ChatClient::groupLinkInfo);
        const QJsonObject info = emitted(infos, [&] { a.dave.client.inspectGroupLink(link); }).toObject();
        QCOMPARE(info.value(QStringLiteral("gid")).toString(), a.gid);
        QCOMPARE(info.value(QStringLiteral("name")).toString(), QStringLiteral("team"));
        QCOMPARE(info.value(QStringLiteral("joinQuestion")).toString(), QStringLiteral("哪座山？"));
        // The signal passes on the server's reply including its "ok" field.
        QVERIFY(info.value(QStringLiteral("ok")).toBool());

        QSignalSpy sent(&a.dave.client, &ChatClient::groupApplicationSent);
        // Counted before applying, because a group listing requested afterwards is part of what is
        // tested: the client refreshes once the application is in.
        const qsizetype groupsAsked = a.server.hooks().requests(QStringLiteral("groups")).size();
        a.dave.client.applyGroup(link, QStringLiteral("玉山"));
        QVERIFY(sent.wait(10000));
        QTRY_VERIFY(a.server.hooks().requests(QStringLiteral("groups")).size() > groupsAsked);
        QCOMPARE(a.server.hooks().requests(QStringLiteral("group_apply")).last().value(QStringLiteral("answer")).toString(), QStringLiteral("玉山"));

        QVERIFY(GroupPeers::sync(a.alice));
        const QJsonArray applications = GroupPeers::listed(a.alice, a.gid).value(QStringLiteral("applications")).toArray();
        QCOMPARE(applications.size(), 1);
        QCOMPARE(applications.first().toObject().value(QStringLiteral("uid")).toString(), a.dave.uid);
        QCOMPARE(applications.first().toObject().value(QStringLiteral("answer")).toString(), QStringLiteral("玉山"));
        // Read before the approval, to show that the epoch grows by exactly one when Dave joins.
        const qint64 epoch = GroupPeers::listed(a.alice, a.gid).value(QStringLiteral("epoch")).toInteger();
        const qint64 generation = a.alice.access.groupsGeneration();
        a.alice.client.decideApplication(a.gid, a.dave.uid, true);
        QVERIFY(Admins::answered(a.alice, 0, [&] { return a.alice.access.groupsGeneration() > generation; }));
        const QJsonObject joined = GroupPeers::listed(a.alice, a.gid);
        QCOMPARE(roleIn(joined, a.dave.uid), QStringLiteral("member"));
        QCOMPARE(joined.value(QStringLiteral("epoch")).toInteger(), epoch + 1);
        QVERIFY(joined.value(QStringLiteral("applications")).toArray().isEmpty());
        // Dave had no such group until now. His client learns of the approval through its next
        // listing.
        QVERIFY(GroupPeers::sync(a.dave));
        QVERIFY(!GroupPeers::listed(a.dave, a.gid).isEmpty());

        // Revoked: the empty link, and the old one names nothing any more.
        QCOMPARE(emitted(links, [&] { a.bob.client.rotateGroupLink(a.gid, 0); }), QJsonValue(QString()));
        // Carol tries the dead link because this attempt has to fail, and the last check wants the
        // failure lists of the other three empty.
        const qsizetype failures = a.carol.failed.size();
        a.carol.client.inspectGroupLink(link);
        QTRY_COMPARE(a.carol.failed.size(), failures + 1);
        QCOMPARE(a.carol.lastFailure(), QStringLiteral("服务器返回 not_found"));
        QVERIFY(a.alice.failed.isEmpty() && a.bob.failed.isEmpty() && a.dave.failed.isEmpty());
    }

    // A secret that would make a link nobody could use is not handed out.
    void badSecretsMakeNoLink_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("link"); // null: none emitted
        // Rows with 31 and 33 characters lie on either side of the required 32.
        QTest::newRow("31 characters") << QJsonObject{{"ok", true}, {"secret", kSecret.left(31)}} << QString();
        QTest::newRow("33 characters") << QJsonObject{{"ok", true}, {"secret", QString(kSecret + QLatin1Char('0'))}} << QString();
        // A secret that is present but empty counts as a bad reply. Only leaving the key out means
        // a revocation, as in the last row.
        QTest::newRow("empty") << QJsonObject{{"ok", true}, {"secret", ""}} << QString();
        QTest::newRow("a number") << QJsonObject{{"ok", true}, {"secret", 7}} << QString();
        // QStringLiteral("") is empty but not null, while QString() is null. The test tells the
        // two kinds of row apart with isNull().
        QTest::newRow("absent: revoked") << QJsonObject{{"ok", true}} << QStringLiteral("");
    }
    void badSecretsMakeNoLink()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, link);
        Admins a;
        QVERIFY(a.ready());
        // Replaces the server's answer to this one operation after the normal setup, so the client
        // alone has to judge the secret.
        a.server.hooks().setReply(QStringLiteral("group_link"), reply);
        QSignalSpy links(&a.alice.client, &ChatClient::groupLinkReady);
        const qsizetype groupsAsked = a.server.hooks().requests(QStringLiteral("groups")).size();
        a.alice.client.rotateGroupLink(a.gid, 60);
        // The client asks for the groups again after either kind of reply. Waiting for that
        // request gives a definite point after which a missing signal means that none was sent.
        QTRY_VERIFY(a.server.hooks().requests(QStringLiteral("groups")).size() > groupsAsked);
        if (link.isNull()) {
            // The request went through, so the failure text speaks of an unusable reply instead of
            // quoting an error code.
            QCOMPARE(a.alice.lastFailure(), QStringLiteral("服务器未返回有效的群邀请链接。"));
            QVERIFY(links.isEmpty());
        } else {
            QVERIFY(a.alice.failed.isEmpty());
            QCOMPARE(links.size(), 1);
            QCOMPARE(links.first().at(0).toString(), QString());
        }
    }
};

// The class is declared in this source file, so the moc output has to be included here, after the
// full declaration.
QTEST_MAIN(TestGroupAdmin)
#include "tst_groupadmin.moc"
