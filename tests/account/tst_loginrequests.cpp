/*
 * Drives a device login from request to decision: the new device waits, the trusted device makes
 * an offer link, the new device returns it as proof, and approval lets the next poll sign in. Pair
 * runs both ends against a test server, while Waiting holds just the new device with a login
 * already pending. The server's hooks record requests by operation and can replace, delay or cut
 * off replies, which lets a test prove that something was not sent. Expiry depends on a clock that
 * tests move by hand, so that clock has to exist before the clients.
 */
#include "core/chatclient.h"
#include "core/clock.h"
#include "server/accountrecords.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/loginfixture.h"
#include "tests/support/profile.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <sodium.h>

namespace {

using namespace LoginFixture;
using Items = QList<QPair<QString, QString>>;

// Refused links share this one message, so the link tests also count requests at the server to
// show that nothing was sent.
const QString refused = QStringLiteral("配对凭证已过期，或账号、设备及服务器不匹配。");
// Has 64 lower-case hex digits; rows below break it once by letter case and once by length.
const QString offer = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

QJsonObject errorReply(const QString& code)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
}

QJsonObject statusReply(const QString& status)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("status"), status}};
}

// Written independently of the client: every reserved character percent-encoded.
QString linkOf(const Items& list, const QString& head = QStringLiteral("zendra://device-pair/offer"))
{
    // Keeps the order of the list and encodes values only. The colon in the origin becomes "%3A"
    // here, while the client's own link in offerLinkRoundTrip leaves it plain, so the reader has
    // to accept both.
    QStringList parts;
    for (const auto& [name, value] : list)
        parts.append(name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return head + u'?' + parts.join(u'&');
}

}

class TestLoginRequests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure, so both 0
    // and 1 are fine.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // The whole road: the new device waits, the trusted device hands it an offer link in person,
    // the new device confirms it, the trusted device approves, and the new device signs in on its
    // own next poll.
    void approvedDeviceSignsInByItself()
    {
        Pair p;
        QVERIFY(p.server.ok());
        // Leaves one request waiting on both ends: p.id and p.freshKey name it, and the trusted
        // device has already listed it.
        QVERIFY(p.setUp());
        const QString serverId = AccountRecords::serverId(p.server.state());

        const QJsonObject request = p.trusted.client.loginRequests().first().toObject();
        QCOMPARE(request.value(QStringLiteral("requestId")).toString(), p.id);
        QCOMPARE(request.value(QStringLiteral("key")).toString(), p.freshKey);
        QCOMPARE(request.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Büro Mac"));
        // Not confirmed yet, since the offer link has not reached the new device.
        QCOMPARE(request.value(QStringLiteral("confirmed")), QJsonValue(false));

        // The spy is set up before the call so that the signal cannot be missed.
        QSignalSpy offered(&p.trusted.client, &ChatClient::pairingTransferReady);
        p.trusted.client.prepareLoginOffer(p.id);
        QTRY_COMPARE(offered.size(), 1);
        QCOMPARE(offered.first().at(0).toString(), p.id);
        const QString link = offered.first().at(1).toString();
        QVERIFY2(link.startsWith(QStringLiteral("zendra://device-pair/offer?v=2&origin=")), qPrintable(link));
        // The key is Base64 and may contain a plus sign, which many query parsers read as a blank;
        // it has to travel as "%2B".
        QVERIFY2(!link.contains(u'+'), qPrintable(link));
        // value(0) gives an empty object when nothing was recorded, so a request that was never
        // sent fails the comparisons below instead of crashing the test.
        const QJsonObject offerRequest = p.server.hooks().requests(QStringLiteral("pair_offer")).value(0);
        QCOMPARE(offerRequest.value(QStringLiteral("uid")).toString(), p.account);
        QCOMPARE(offerRequest.value(QStringLiteral("serverId")).toString(), serverId);
        QCOMPARE(offerRequest.value(QStringLiteral("key")).toString(), p.freshKey);

        // The link goes in just as the trusted device produced it; the confirmation shows up only
        // after the server has answered.
        p.fresh.client.receiveLoginProof(link);
        QTRY_VERIFY(p.fresh.client.pendingLogin().value(QStringLiteral("confirmed")).toBool());
        QCOMPARE(p.fresh.pendingChanged.size(), 2); // created, confirmed
        const QJsonObject received = p.server.hooks().requests(QStringLiteral("pair_receive")).value(0);
        QCOMPARE(received.value(QStringLiteral("requestId")).toString(), p.id);
        QCOMPARE(received.value(QStringLiteral("key")).toString(), p.freshKey);
        QCOMPARE(received.value(QStringLiteral("serverId")).toString(), serverId);

        // The server reports it confirmed to both ends; the poll finds nothing new to say.
        QCOMPARE(p.pollFresh(), QStringLiteral("pending"));
        QCOMPARE(p.fresh.pendingChanged.size(), 2);
        const QJsonObject status = p.server.hooks().requests(QStringLiteral("pair_status")).value(0);
        QCOMPARE(status.value(QStringLiteral("uid")).toString(), p.account);
        QCOMPARE(status.value(QStringLiteral("key")).toString(), p.freshKey);
        QCOMPARE(status.value(QStringLiteral("requestId")).toString(), p.id);
        QCOMPARE(status.value(QStringLiteral("serverId")).toString(), serverId);
        QCOMPARE(status.value(QStringLiteral("ticket")).toString().size(), 64);
        // The trusted device does not hear of the confirmation by itself in this test; it has to
        // fetch its list again.
        p.trusted.client.refreshLoginRequests();
        QTRY_COMPARE(p.trusted.client.loginRequests().at(0).toObject().value(QStringLiteral("confirmed")),
                     QJsonValue(true));

        // "approved" lasts only until the sign-in that follows resets the session, too short to be
        // caught by looking at the state later. Each change is therefore noted as it is signalled.
        QStringList statuses;
        connect(&p.fresh.client, &ChatClient::pendingLoginChanged, this,
                [&] { statuses.append(p.fresh.status()); });
        QSignalSpy requestsChanged(&p.trusted.client, &ChatClient::loginRequestsChanged);
        p.trusted.client.approveLoginRequest(p.id);
        // The row turns active through the refreshed device list, so waiting for it covers both
        // the approval and the list that follows.
        QTRY_COMPARE(p.trusted.row(p.freshKey).value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        QVERIFY(p.trusted.client.loginRequests().isEmpty());
        QCOMPARE(requestsChanged.size(), 1);
        const QJsonObject approve = p.server.hooks().requests(QStringLiteral("device_approve")).value(0);
        QCOMPARE(approve.value(QStringLiteral("requestId")).toString(), p.id);
        QCOMPARE(approve.value(QStringLiteral("key")).toString(), p.freshKey);
        QCOMPARE(approve.value(QStringLiteral("uid")).toString(), p.account);
        QCOMPARE(approve.value(QStringLiteral("serverId")).toString(), serverId);
        // The approval names the request by its id and carries no nonce.
        QVERIFY(!approve.contains(QStringLiteral("pairingNonce")));
        // Approving also records the key as verified in the trusted device's own account store,
        // under the account's uid.
        QVERIFY(p.trusted.client.accountStore()
                    .value(QStringLiteral("verifiedDevices"))
                    .toObject()
                    .value(p.account)
                    .toArray()
                    .contains(QJsonValue(p.freshKey)));
        // A request that is gone sends nothing more.
        p.trusted.client.approveLoginRequest(p.id);
        p.trusted.client.prepareLoginOffer(p.id);

        // Left to its own timer, the new device signs in as the approved device.
        p.fresh.access.startPendingLoginTimer(20);
        // Given more than the usual five seconds, because a poll and a complete sign-in have to
        // finish within it.
        QTRY_COMPARE_WITH_TIMEOUT(p.fresh.client.uid(), p.account, 15000);
        QVERIFY(Accounts::settleSignIn(p.fresh.client, p.fresh.failed));
        QCOMPARE(p.fresh.client.publicKey(), p.freshKey);
        QCOMPARE(statuses.value(0), QStringLiteral("approved"));
        QVERIFY(p.fresh.client.pendingLogin().isEmpty()); // the new sign-in reset the session
        QVERIFY(!p.fresh.access.pendingLoginTimerActive());
        // The password is kept only for this automatic sign-in and must be gone once it has been
        // used.
        QVERIFY(p.fresh.access.keptPassword().isEmpty());
        // The automatic sign-in identifies the account by its uid, not by the user name typed at
        // the start.
        QCOMPARE(p.server.hooks().requests(QStringLiteral("login")).last().value(QStringLiteral("identity")).toString(),
                 QStringLiteral("uid:") + p.account);
        // Counted at the very end, after a whole sign-in has passed through the server, so a
        // second approval or offer from the two late calls above would have been recorded by now.
        QCOMPARE(p.server.hooks().requests(QStringLiteral("device_approve")).size(), 1);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_offer")).size(), 1);
        QVERIFY2(p.fresh.failed.isEmpty(), qPrintable(p.fresh.failed.value(0).value(0).toString()));
    }

    // Approving the row in the device manager is the same login-request approval, by request id.
    void deviceManagerApprovesByRequest()
    {
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        // Only the key is passed in; the client has to find the request that belongs to it in its
        // device list.
        p.trusted.client.approveDevice(p.freshKey);
        QTRY_COMPARE(p.trusted.row(p.freshKey).value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        const QJsonObject approve = p.server.hooks().requests(QStringLiteral("device_approve")).value(0);
        QCOMPARE(approve.value(QStringLiteral("requestId")).toString(), p.id);
        QVERIFY(!approve.contains(QStringLiteral("pairingNonce")));
        // One poll by hand takes the place of the timer and is enough to lead into the sign-in.
        p.fresh.client.refreshLoginRequests();
        QTRY_COMPARE(p.fresh.client.uid(), p.account);
        QVERIFY(p.trusted.failed.isEmpty());
    }

    // "confirmed" is only the server's word. After the offer went out for the new device's key, a
    // list showing the request under another key, confirmed, is not approved and that key not
    // trusted; listed again under the offered key, the same request is approved.
    void approvalHoldsToTheOfferedKey()
    {
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        // Gives an empty string while the list is empty, so the waits below can go on polling
        // during a refresh.
        const auto listedKey = [&] {
            const QJsonArray requests = p.trusted.client.loginRequests();
            return requests.isEmpty() ? QString() : requests.first().toObject().value(QStringLiteral("key")).toString();
        };
        QSignalSpy offered(&p.trusted.client, &ChatClient::pairingTransferReady);
        p.trusted.client.prepareLoginOffer(p.id);
        QTRY_COMPARE(offered.size(), 1);
        p.fresh.client.receiveLoginProof(offered.first().at(1).toString());
        // From here the real request is confirmed, so the refusal further down cannot be put down
        // to a missing confirmation.
        QTRY_VERIFY(p.fresh.client.pendingLogin().value(QStringLiteral("confirmed")).toBool());

        const QString swapped = LoginFixture::newKey;
        QVERIFY(swapped != p.freshKey);
        // Copies the real list and alters just the row of this request. With the same id and
        // confirmed set, the changed key is the only reason left to refuse it.
        QJsonArray rows;
        for (const QJsonValue& value : p.trusted.client.devices()) {
            QJsonObject row = value.toObject();
            if (row.value(QStringLiteral("requestId")).toString() == p.id) {
                row.insert(QStringLiteral("key"), swapped);
                row.insert(QStringLiteral("confirmed"), true);
            }
            rows.append(row);
        }
        // Stands in for the server's list on every refresh until clearReply.
        p.server.hooks().setReply(QStringLiteral("device_list"),
                                  {{QStringLiteral("ok"), true}, {QStringLiteral("devices"), rows}});
        p.trusted.client.refreshLoginRequests();
        QTRY_COMPARE(listedKey(), swapped);

        // The refusal is decided on the client: it compares the listed key with the one the offer
        // went out for, reports the difference and sends no approval.
        p.trusted.client.approveLoginRequest(p.id);
        QTRY_COMPARE(p.trusted.failed.size(), 1);
        QCOMPARE(p.trusted.lastFailure(),
                 QString::fromUtf8("这笔申请的设备公钥已与发出验证信息时不同，未批准。请核对安全码，让新设备重新申请。"));
        QVERIFY(p.server.hooks().requests(QStringLiteral("device_approve")).isEmpty());
        const QJsonArray trusted =
            p.trusted.client.accountStore().value(QStringLiteral("verifiedDevices")).toObject().value(p.account).toArray();
        // Had the key been recorded as verified before the check, it would stay trusted although
        // the approval was refused.
        QVERIFY(!trusted.contains(QJsonValue(swapped)));
        // Nor does a later offer make the swapped key the offered one (the refusal comes at once).
        p.trusted.client.prepareLoginOffer(p.id);
        // The first offer was made for the real key and this second one while the swapped key is
        // listed. Waiting for it makes sure the next approval is tried after the second offer was
        // sent.
        QTRY_COMPARE(p.server.hooks().requests(QStringLiteral("pair_offer")).size(), 2);
        p.trusted.client.approveLoginRequest(p.id);
        QCOMPARE(p.trusted.lastFailure(),
                 QString::fromUtf8("这笔申请的设备公钥已与发出验证信息时不同，未批准。请核对安全码，让新设备重新申请。"));

        // The server's own list comes back with the original key, which still matches the first
        // offer, so the earlier refusals do not spoil the request.
        p.server.hooks().clearReply(QStringLiteral("device_list"));
        p.trusted.client.refreshLoginRequests();
        QTRY_COMPARE(listedKey(), p.freshKey);
        p.trusted.client.approveLoginRequest(p.id);
        QTRY_COMPARE(p.trusted.row(p.freshKey).value(QStringLiteral("status")).toString(), QStringLiteral("active"));
        QVERIFY(!p.trusted.client.accountStore()
                     .value(QStringLiteral("verifiedDevices")).toObject().value(p.account).toArray()
                     .contains(QJsonValue(swapped)));
    }

    void decisionsEndTheWait_data()
    {
        QTest::addColumn<QString>("decision");
        // The text serves both to choose the action and as the status that the new device must end
        // with.
        QTest::newRow("trusted device rejects") << QStringLiteral("rejected");
        QTest::newRow("trusted device revokes the key") << QStringLiteral("revoked");
        QTest::newRow("new device cancels") << QStringLiteral("cancelled");
    }

    // Whoever decides, the new device ends with that status, stops polling and forgets its
    // password; the trusted device's list no longer offers the request.
    void decisionsEndTheWait()
    {
        QFETCH(QString, decision);
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        // The interval is far longer than the test, so this timer does not poll on its own; it
        // runs only so that its being stopped can be seen.
        p.fresh.access.startPendingLoginTimer(60000); // running, as the sign-in left it

        if (decision == QLatin1String("cancelled")) {
            // A cancel ends the wait through its own answer, with no status poll needed.
            p.fresh.client.cancelPendingLogin();
            QTRY_COMPARE(p.fresh.status(), decision);
            QVERIFY(p.server.hooks().requests(QStringLiteral("pair_status")).isEmpty());
        } else {
            if (decision == QLatin1String("rejected")) {
                p.trusted.client.rejectLoginRequest(p.id);
                QTRY_COMPARE(p.server.hooks().requests(QStringLiteral("device_reject")).size(), 1);
                const QJsonObject reject = p.server.hooks().requests(QStringLiteral("device_reject")).first();
                QCOMPARE(reject.value(QStringLiteral("requestId")).toString(), p.id);
                QCOMPARE(reject.value(QStringLiteral("key")).toString(), p.freshKey);
                QCOMPARE(reject.value(QStringLiteral("uid")).toString(), p.account);
            } else {
                // Revoking goes by the key and not by the request, yet it has to end the waiting
                // login as well.
                p.trusted.client.revokeDevice(p.freshKey);
                QTRY_COMPARE(p.server.hooks().requests(QStringLiteral("device_revoke")).size(), 1);
            }
            // Once the request is gone from the trusted device's list, the server has taken the
            // decision, so the single poll below must already report it.
            QTRY_VERIFY(p.trusted.client.loginRequests().isEmpty());
            QCOMPARE(p.pollFresh(), decision);
        }
        QVERIFY(!p.fresh.access.pendingLoginTimerActive());
        QVERIFY(p.fresh.access.keptPassword().isEmpty());
        QVERIFY(p.fresh.access.keptTicket().isEmpty());
        QVERIFY(p.fresh.client.uid().isEmpty());
        // The request id stays readable after the end, while the password and ticket are wiped.
        QCOMPARE(p.fresh.client.pendingLogin().value(QStringLiteral("requestId")).toString(), p.id);

        // Final: later polls and a second cancel ask nothing.
        const qsizetype polls = p.server.hooks().requests(QStringLiteral("pair_status")).size();
        // Taken before the extra calls, so that anything they announce shows up as a difference.
        const qsizetype changes = p.fresh.pendingChanged.size();
        p.fresh.client.refreshLoginRequests();
        p.fresh.client.cancelPendingLogin();
        QVERIFY(!p.fresh.access.pairStatusInFlight());
        QCOMPARE(p.fresh.status(), decision);
        QCOMPARE(p.fresh.pendingChanged.size(), changes);
        // A full round trip to the server gives a poll or cancel sent by mistake time to arrive
        // before the counts are read.
        QSignalSpy tested(&p.fresh.client, &ChatClient::connectionTested);
        p.fresh.client.testConnection();
        QTRY_COMPARE(tested.size(), 1);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_status")).size(), polls);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_cancel")).size(), decision == QLatin1String("cancelled") ? 1 : 0);
    }

    // Both ends read the clock: the new device ends its wait without asking, the trusted device
    // no longer acts on the request, and the server drops it from the list.
    void expiryOnBothEnds()
    {
        // Made before Pair, so that the request's expiry is reckoned from the clock that the test
        // moves.
        TestClock clock;
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());

        // The request lives for 600 seconds: at 599 the poll still goes out and comes back
        // pending.
        clock.advanceSeconds(599);
        QCOMPARE(p.pollFresh(), QStringLiteral("pending"));
        const qsizetype polls = p.server.hooks().requests(QStringLiteral("pair_status")).size();
        QCOMPARE(polls, 1);

        // 599 + 1 = 600, the expiry itself, which already counts as expired.
        clock.advanceSeconds(1);
        p.fresh.client.refreshLoginRequests();
        // Compared without waiting, since the new device decides this from its clock alone.
        QCOMPARE(p.fresh.status(), QStringLiteral("expired")); // at once, without a request
        QVERIFY(!p.fresh.access.pairStatusInFlight());
        QVERIFY(p.fresh.access.keptPassword().isEmpty());

        // The trusted device still lists the request it fetched before, but does not act on it.
        QCOMPARE(p.trusted.client.loginRequests().size(), 1);
        // The list is not filtered by time, so the stale row is still shown; loginAction looks at
        // the clock and gives an empty object, which keeps the three calls below from sending
        // anything.
        QVERIFY(p.trusted.client.loginAction(p.id, QStringLiteral("device_approve")).isEmpty());
        QVERIFY(p.trustedListed());
        const qsizetype lists = p.server.hooks().requests(QStringLiteral("device_list")).size();
        QSignalSpy offered(&p.trusted.client, &ChatClient::pairingTransferReady);
        p.trusted.client.approveLoginRequest(p.id);
        p.trusted.client.rejectLoginRequest(p.id);
        p.trusted.client.prepareLoginOffer(p.id);
        // An expired request must not even set off a refresh of the list.
        QVERIFY(!p.trusted.access.deviceListInFlight());

        QSignalSpy requestsChanged(&p.trusted.client, &ChatClient::loginRequestsChanged);
        p.trusted.client.refreshLoginRequests();
        QTRY_COMPARE(requestsChanged.size(), 1);
        QVERIFY(p.trusted.client.loginRequests().isEmpty());
        // Exactly one more list request, the refresh asked for just above; the three ignored calls
        // added none.
        QCOMPARE(p.server.hooks().requests(QStringLiteral("device_list")).size(), lists + 1);
        // The empty record for each operation shows that the calls on the expired request never
        // reached the server.
        for (const char* op : {"device_approve", "device_reject", "pair_offer"})
            QVERIFY2(p.server.hooks().requests(QLatin1String(op)).isEmpty(), op);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_status")).size(), polls);
        QVERIFY(offered.isEmpty());
        QVERIFY(p.trusted.failed.isEmpty());
    }

    void statusReplies_data()
    {
        QTest::addColumn<QJsonObject>("reply"); // {} closes the connection instead
        QTest::addColumn<QString>("status");

        QTest::newRow("still pending") << statusReply(QStringLiteral("pending")) << QStringLiteral("pending");
        QTest::newRow("rejected") << statusReply(QStringLiteral("rejected")) << QStringLiteral("rejected");
        QTest::newRow("expired") << statusReply(QStringLiteral("expired")) << QStringLiteral("expired");
        QTest::newRow("cancelled") << statusReply(QStringLiteral("cancelled")) << QStringLiteral("cancelled");
        QTest::newRow("revoked") << statusReply(QStringLiteral("revoked")) << QStringLiteral("revoked");
        // Statuses are matched exactly. A spelling or word that the client does not know leaves
        // the login waiting, since taking it for an end would throw away the password and ticket.
        QTest::newRow("status in other letter case") << statusReply(QStringLiteral("Rejected")) << QStringLiteral("pending");
        QTest::newRow("unknown status") << statusReply(QStringLiteral("paused")) << QStringLiteral("pending");
        QTest::newRow("no status") << QJsonObject{{QStringLiteral("ok"), true}} << QStringLiteral("pending");
        // These two error codes mean that asking again is pointless, so the wait ends as expired.
        // Other errors, and a closed connection, may pass, so polling goes on.
        QTest::newRow("request unknown to the server") << errorReply(QStringLiteral("invalid_pairing"))
                                                       << QStringLiteral("expired");
        QTest::newRow("unauthorized") << errorReply(QStringLiteral("unauthorized")) << QStringLiteral("expired");
        QTest::newRow("server error") << errorReply(QStringLiteral("server_error")) << QStringLiteral("pending");
        QTest::newRow("rate limited") << errorReply(QStringLiteral("rate_limited")) << QStringLiteral("pending");
        QTest::newRow("connection closed") << QJsonObject() << QStringLiteral("pending");
    }

    // Sends one poll per row and checks that status, timer, password and ticket all agree on
    // whether the wait is over.
    void statusReplies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, status);
        TestServer server;
        QVERIFY(server.ok());
        Waiting w(server);
        // Started so that stopping it can be observed; it is too long to fire during the test.
        w.access.startPendingLoginTimer(60000);
        if (reply.isEmpty())
            server.hooks().setClose(QStringLiteral("pair_status"));
        else
            server.hooks().setReply(QStringLiteral("pair_status"), reply);

        QVERIFY(w.poll());
        QCOMPARE(w.status(), status);
        const bool ended = status != QLatin1String("pending");
        // One signal when the wait ends and none when it goes on, because a pending answer changes
        // nothing.
        QCOMPARE(w.pendingChanged.size(), ended ? 1 : 0);
        QCOMPARE(w.access.pendingLoginTimerActive(), !ended);
        QCOMPARE(w.access.keptPassword().isEmpty(), ended);
        QCOMPARE(w.access.keptTicket().isEmpty(), ended);
        QCOMPARE(w.client.pendingLogin().value(QStringLiteral("confirmed")), QJsonValue(false));
    }

    // "confirmed" follows the server, and only a change is announced.
    void confirmedMirrorsTheServer()
    {
        TestServer server;
        QVERIFY(server.ok());
        Waiting w(server);
        QJsonObject reply = statusReply(QStringLiteral("pending"));
        reply.insert(QStringLiteral("confirmed"), true);
        server.hooks().setReply(QStringLiteral("pair_status"), reply);
        QVERIFY(w.poll());
        QCOMPARE(w.client.pendingLogin().value(QStringLiteral("confirmed")), QJsonValue(true));
        QCOMPARE(w.pendingChanged.size(), 1);
        // The same answer again must stay silent, so the count remains at one.
        QVERIFY(w.poll());
        QCOMPARE(w.pendingChanged.size(), 1);

        // This reply has no "confirmed" member at all, which counts as false and therefore takes
        // the earlier confirmation back.
        server.hooks().setReply(QStringLiteral("pair_status"), statusReply(QStringLiteral("pending")));
        QVERIFY(w.poll());
        QCOMPARE(w.client.pendingLogin().value(QStringLiteral("confirmed")), QJsonValue(false));
        QCOMPARE(w.pendingChanged.size(), 2);
        QCOMPARE(w.status(), QStringLiteral("pending"));
    }

    // One status request at a time, and an answer that comes after the login ended changes nothing.
    void lateStatusAfterCancel()
    {
        TestServer server;
        QVERIFY(server.ok());
        Waiting w(server);
        // Applied to a login that is still waiting, this answer would turn it into expired. The
        // delay lets the answer to the cancel arrive first, so a wrongly applied status would
        // show.
        server.hooks().setReply(QStringLiteral("pair_status"), errorReply(QStringLiteral("invalid_pairing")));
        server.hooks().setDelay(QStringLiteral("pair_status"), 300);
        server.hooks().setReply(QStringLiteral("pair_cancel"), statusReply(QStringLiteral("cancelled")));

        w.client.refreshLoginRequests();
        QVERIFY(w.access.pairStatusInFlight());
        // Dropped because the first poll is still under way; the count of one request further down
        // depends on it.
        w.client.refreshLoginRequests();
        w.client.cancelPendingLogin();
        QTRY_COMPARE(w.status(), QStringLiteral("cancelled"));
        QCOMPARE(w.pendingChanged.size(), 1);

        // The status error is still reported by the common handling; the status stays.
        QTRY_COMPARE(w.failed.size(), 1);
        QCOMPARE(w.status(), QStringLiteral("cancelled"));
        QCOMPARE(w.pendingChanged.size(), 1);
        QCOMPARE(server.hooks().requests(QStringLiteral("pair_status")).size(), 1);
        // The cancel carries the ticket as well as the request, key and uid, although the client
        // wipes its ticket once the login has ended.
        const QJsonObject cancel = server.hooks().requests(QStringLiteral("pair_cancel")).value(0);
        QCOMPARE(cancel.value(QStringLiteral("ticket")).toString(), ticket);
        QCOMPARE(cancel.value(QStringLiteral("requestId")).toString(), requestId);
        QCOMPARE(cancel.value(QStringLiteral("key")).toString(), newKey);
        QCOMPARE(cancel.value(QStringLiteral("uid")).toString(), uid);
    }

    // A refused cancel may mean the request was decided meanwhile: the status poll settles it.
    void cancelThatFailsAsksForStatus()
    {
        TestServer server;
        QVERIFY(server.ok());
        Waiting w(server);
        // The refused cancel changes no status by itself. It leads to one poll, and the single
        // change counted below is the step to rejected that the poll brings.
        server.hooks().setReply(QStringLiteral("pair_cancel"), errorReply(QStringLiteral("not_pending")));
        server.hooks().setReply(QStringLiteral("pair_status"), statusReply(QStringLiteral("rejected")));
        w.client.cancelPendingLogin();
        QTRY_COMPARE(w.status(), QStringLiteral("rejected"));
        QCOMPARE(server.hooks().requests(QStringLiteral("pair_status")).size(), 1);
        QCOMPARE(w.pendingChanged.size(), 1);
    }

    void offerLinks_data()
    {
        // By default a row describes a correct link and alters one thing, so a refusal can be put
        // down to that alone. An empty member name matches no item and leaves the link as it is.
        QTest::addColumn<QString>("member"); // the query item to change or, with an empty value, drop
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<qint64>("advance");
        QTest::addColumn<int>("length"); // the request id is padded to make the link this long
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("accepted");

        const QString head = QStringLiteral("zendra://device-pair/offer");
        const QString pending = QStringLiteral("pending");
        const QString none;
        // Short form for rows that differ only in one query item; the path, time, length and
        // status keep their valid values.
        const auto row = [&](const char* name, const QString& member, const QString& value, bool accepted) {
            QTest::newRow(name) << member << value << head << none << qint64(0) << 0 << pending << accepted;
        };
        row("well formed", none, none, true);
        // The link is valid for 600 seconds, so 599 is the last second in which it is taken; the
        // row with 600 is refused.
        QTest::newRow("a second before expiry") << none << none << head << none << qint64(599) << 0 << pending << true;
        // The length limit is inclusive: 1500 characters pass and 1501 do not.
        QTest::newRow("1500 characters") << none << none << head << none << qint64(0) << 1500 << pending << true;

        QTest::newRow("1501 characters") << none << none << head << none << qint64(0) << 1501 << pending << false;
        QTest::newRow("expiry reached") << none << none << head << none << qint64(600) << 0 << pending << false;
        QTest::newRow("no login pending any more") << none << none << head << none << qint64(0) << 0
                                                   << QStringLiteral("cancelled") << false;
        // An empty status removes the whole pending login, unlike the row before, where one exists
        // but is over.
        QTest::newRow("no login at all") << none << none << head << none << qint64(0) << 0 << none << false;
        // A link has eight items. Dropping one gives seven and the extra note in the next row
        // gives nine; both counts are refused.
        row("seven items", QStringLiteral("offer"), none, false);
        QTest::newRow("nine items") << none << none << head << QStringLiteral("&note=1") << qint64(0) << 0 << pending
                                    << false;
        QTest::newRow("a fragment") << none << none << head << QStringLiteral("#x") << qint64(0) << 0 << pending << false;
        // The part before the query has to match letter for letter, so a trailing slash, a missing
        // path or another scheme is refused.
        QTest::newRow("slash after the path") << none << none << head + u'/' << none << qint64(0) << 0 << pending
                                              << false;
        QTest::newRow("no path") << none << none << QStringLiteral("zendra://device-pair") << none << qint64(0) << 0
                                 << pending << false;
        QTest::newRow("upper-case path") << none << none << QStringLiteral("zendra://device-pair/Offer") << none
                                         << qint64(0) << 0 << pending << false;
        // URL parsers commonly lower-case the host, which would hide this difference; the
        // comparison must not rest on such a normalised form.
        QTest::newRow("upper-case authority") << none << none << QStringLiteral("zendra://Device-Pair/offer") << none
                                              << qint64(0) << 0 << pending << false;
        QTest::newRow("other scheme") << none << none << QStringLiteral("https://device-pair/offer") << none << qint64(0)
                                      << 0 << pending << false;
        row("version 1", QStringLiteral("v"), QStringLiteral("1"), false);
        // Right address but wrong port: the origin has to match the server that this client uses.
        row("origin with another port", QStringLiteral("origin"), QStringLiteral("127.0.0.1:1"), false);
        row("another server", QStringLiteral("serverId"), QString(32, u'e'), false);
        row("another account", QStringLiteral("uid"), QStringLiteral("100000000043"), false);
        // A key of the usual form that belongs to another device, so it is refused for not
        // matching and not for its shape.
        row("another device", QStringLiteral("key"), QStringLiteral("A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg="), false);
        // This is how the key looks after a parser has read "+" as a blank. The copy is needed
        // because replace changes the string it is called on.
        row("key's plus turned into a blank", QStringLiteral("key"), QString(newKey).replace(u'+', u' '), false);
        row("another request", QStringLiteral("requestId"), QString(64, u'c'), false);
        row("offer in upper case", QStringLiteral("offer"), offer.toUpper(), false);
        row("offer of 63 digits", QStringLiteral("offer"), offer.chopped(1), false);
        // "@+1" and "@-1" are offsets from the real expiry, worked out in the test because that
        // time is not known yet here. The expiry must equal the request's exactly, so an earlier
        // one is refused too.
        row("expiry a second later than the request's", QStringLiteral("expires"), QStringLiteral("@+1"), false);
        row("expiry a second earlier than the request's", QStringLiteral("expires"), QStringLiteral("@-1"), false);
        row("expiry not a number", QStringLiteral("expires"), QStringLiteral("soon"), false);
    }

    // Only a link made for this very request on this server, still unexpired, reaches the server.
    void offerLinks()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(QString, head);
        QFETCH(QString, tail);
        QFETCH(qint64, advance);
        QFETCH(int, length);
        QFETCH(QString, status);
        QFETCH(bool, accepted);
        // Comes before the waiting client, so that the expiry in its pending login and the one in
        // the link are counted from the same moment.
        TestClock clock;
        TestServer server;
        QVERIFY(server.ok());
        Waiting w(server);
        // The server would accept anything here, so whatever is refused was refused by the
        // client's own checks.
        server.hooks().setReply(QStringLiteral("pair_receive"),
                                {{QStringLiteral("ok"), true}, {QStringLiteral("confirmed"), true}});
        // Must equal the expiry held in the pending login, otherwise even the well-formed rows
        // would be refused.
        const qint64 expires = clock.seconds() + 600;

        Items items{{QStringLiteral("v"), QStringLiteral("2")},
                    {QStringLiteral("origin"), QStringLiteral("127.0.0.1:") + QString::number(server.port())},
                    {QStringLiteral("uid"), uid},
                    {QStringLiteral("serverId"), AccountRecords::serverId(server.state())},
                    {QStringLiteral("key"), newKey},
                    {QStringLiteral("requestId"), requestId},
                    {QStringLiteral("offer"), offer},
                    {QStringLiteral("expires"), QString::number(expires)}};
        // Turns an offset into a time: with "@-1" the part after the sign mark is read as -1,
        // giving one second before the expiry.
        if (value.startsWith(u'@'))
            value = QString::number(expires + value.mid(1).toLongLong());
        // Changes at most one item. The loop stops after a match, which also matters because
        // removeAt shifts the items behind it.
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].first != member)
                continue;
            if (value.isEmpty())
                items.removeAt(i);
            else
                items[i].second = value;
            break;
        }
        QString link = linkOf(items, head) + tail;
        // The letter "a" is not percent-encoded, so each one added lengthens the link by exactly
        // one: a link of 400 characters would get 1100 of them to reach 1500. Index 5 is the
        // request id, as rows with a length drop no item.
        if (length > 0) {
            const QString padded = requestId + QString(length - link.size(), u'a');
            items[5].second = padded;
            // The pending login has to take on the padded id too, or the link would be refused for
            // naming another request and the length limit would go untested.
            QJsonObject pending = w.access.pendingLogin();
            pending.insert(QStringLiteral("requestId"), padded);
            w.access.setPendingLogin(pending);
            link = linkOf(items, head) + tail;
            QCOMPARE(link.size(), length);
        }
        // Read afresh, so that a padded request id set just above is kept.
        QJsonObject pending = w.access.pendingLogin();
        if (status.isEmpty())
            pending = {};
        else
            pending.insert(QStringLiteral("status"), status);
        w.access.setPendingLogin(pending);
        // Moved only now, after both expiries are fixed, so the time that passes counts against
        // them.
        clock.advanceSeconds(advance);

        w.client.receiveLoginProof(link);
        if (accepted) {
            QTRY_VERIFY(w.client.pendingLogin().value(QStringLiteral("confirmed")).toBool());
            QCOMPARE(w.pendingChanged.size(), 1);
            QVERIFY(w.failed.isEmpty());
            const QJsonObject sent = server.hooks().requests(QStringLiteral("pair_receive")).value(0);
            QCOMPARE(sent.value(QStringLiteral("ticket")).toString(), ticket);
            QCOMPARE(sent.value(QStringLiteral("key")).toString(), newKey);
            QCOMPARE(sent.value(QStringLiteral("uid")).toString(), uid);
            // Compared with the list and not with requestId, because the padded rows send the
            // longer id.
            QCOMPARE(sent.value(QStringLiteral("requestId")).toString(), items[5].second);
            QCOMPARE(sent.value(QStringLiteral("offer")).toString(), offer);
            QCOMPARE(sent.value(QStringLiteral("serverId")).toString(), AccountRecords::serverId(server.state()));
            return;
        }
        // Checked without waiting: the refusal comes within the call, before any network traffic.
        QCOMPARE(w.failed.size(), 1);
        QCOMPARE(w.failed.first().at(0).toString(), refused);
        // After this round trip, a pair_receive sent by mistake would have reached the server's
        // record.
        QSignalSpy tested(&w.client, &ChatClient::connectionTested);
        w.client.testConnection();
        QTRY_COMPARE(tested.size(), 1);
        QVERIFY(server.hooks().requests(QStringLiteral("pair_receive")).isEmpty());
        QCOMPARE(w.client.pendingLogin().value(QStringLiteral("confirmed")).toBool(), false);
        // A refused link leaves the pending login as it was, so nothing is announced and a correct
        // link can still be used.
        QCOMPARE(w.pendingChanged.size(), 0);
    }

    // The link the trusted device writes reads back on the new device, the key's "+" included.
    void offerLinkRoundTrip()
    {
        TestClock clock;
        TestServer server;
        QVERIFY(server.ok());
        Waiting w(server);
        // This device does not sign in; uid, server id and device list are set by hand to give it
        // just what making an offer needs.
        Device trusted(server);
        trusted.access.setUid(uid);
        trusted.access.setServerInstance(AccountRecords::serverId(server.state()));
        // The row has to be pending, of pairing version 2, unexpired and carry an id, otherwise
        // prepareLoginOffer would find no request to act on.
        trusted.access.setDeviceList(QJsonArray{QJsonObject{{QStringLiteral("key"), newKey},
                                                          {QStringLiteral("status"), QStringLiteral("pending")},
                                                          {QStringLiteral("pairingVersion"), 2},
                                                          {QStringLiteral("requestId"), requestId},
                                                          {QStringLiteral("expires"), clock.seconds() + 600}}});
        server.hooks().setReply(QStringLiteral("pair_offer"), {{QStringLiteral("ok"), true},
                                                               {QStringLiteral("offer"), offer},
                                                               {QStringLiteral("expires"), clock.seconds() + 600}});
        // Carries no "confirmed" member: a plain ok to the proof is enough to mark the login
        // confirmed.
        server.hooks().setReply(QStringLiteral("pair_receive"), {{QStringLiteral("ok"), true}});

        QSignalSpy offered(&trusted.client, &ChatClient::pairingTransferReady);
        trusted.client.prepareLoginOffer(requestId);
        QTRY_COMPARE(offered.size(), 1);
        const QString link = offered.first().at(1).toString();
        // Written in order, fully encoded; the key's "+" travels as "%2B".
        QCOMPARE(link, QStringLiteral("zendra://device-pair/offer?v=2&origin=127.0.0.1:") + QString::number(server.port())
                           + QStringLiteral("&uid=100000000042&serverId=") + AccountRecords::serverId(server.state())
                           + QStringLiteral("&key=Pn8M%2B%2BGpXdLG8g%2Bbvq9MGiDPe9jg8f%2BzrB4PR9CynF0%3D&requestId=")
                           + requestId + QStringLiteral("&offer=") + offer + QStringLiteral("&expires=")
                           + QString::number(clock.seconds() + 600));
        w.client.receiveLoginProof(link);
        QTRY_VERIFY(w.client.pendingLogin().value(QStringLiteral("confirmed")).toBool());
        QVERIFY(w.failed.isEmpty());
        // The server must receive the key with its plus signs restored, exactly as it was before
        // the link was encoded.
        QCOMPARE(server.hooks().requests(QStringLiteral("pair_receive")).value(0).value(QStringLiteral("key")).toString(),
                 newKey);
    }

    // Which device-list rows are login requests, and which one an action takes.
    void requestsAndActions()
    {
        // Stands still unless moved, so "now" is the same for the rows, the list and the first
        // actions.
        TestClock clock;
        TestServer server;
        QVERIFY(server.ok());
        Device trusted(server);
        trusted.access.setUid(uid);
        trusted.access.setServerInstance(AccountRecords::serverId(server.state()));
        const qint64 later = clock.seconds() + 600;
        // Builds one device-list row; an undefined version or id leaves the member out, which is
        // not the same case as an empty or wrongly typed one.
        const auto row = [&](const char* key, const QJsonValue& version, const QJsonValue& id, qint64 expires,
                             const char* status = "pending") {
            QJsonObject r{{QStringLiteral("key"), QLatin1String(key)},
                          {QStringLiteral("status"), QLatin1String(status)},
                          {QStringLiteral("expires"), expires}};
            if (!version.isUndefined())
                r.insert(QStringLiteral("pairingVersion"), version);
            if (!id.isUndefined())
                r.insert(QStringLiteral("requestId"), id);
            return r;
        };
        // The keys here are only labels that say what is special about each row. Both twins carry
        // the same request id, with the expired one first.
        trusted.access.setDeviceList(QJsonArray{
            row("active", 2, requestId, later, "active"),
            row("version 1", 1, requestId, later),
            row("no version", QJsonValue(QJsonValue::Undefined), requestId, later),
            row("version as text", QStringLiteral("2"), requestId, later),
            row("no id", 2, QJsonValue(QJsonValue::Undefined), later),
            row("empty id", 2, QString(), later),
            row("id as number", 2, 7, later),
            row("expired twin", 2, requestId, clock.seconds()),
            row("live twin", 2, requestId, later),
            row("other", 2.0, QStringLiteral("other"), later),
        });
        QStringList keys;
        for (const QJsonValue& r : trusted.client.loginRequests())
            keys.append(r.toObject().value(QStringLiteral("key")).toString());
        // A login request is a pending row with the number 2 as version and a non-empty text id.
        // JSON has a single number type, so 2.0 passes while the text "2" does not. Time plays no
        // part, so the expired twin is still listed.
        QCOMPARE(keys, (QStringList{QStringLiteral("expired twin"), QStringLiteral("live twin"), QStringLiteral("other")}));

        // The action takes the live twin although the expired one comes first with the same id;
        // picking by id alone would send the wrong key.
        QCOMPARE(trusted.client.loginAction(requestId, QStringLiteral("pair_offer")),
                 (QJsonObject{{QStringLiteral("op"), QStringLiteral("pair_offer")},
                              {QStringLiteral("requestId"), requestId},
                              {QStringLiteral("key"), QStringLiteral("live twin")},
                              {QStringLiteral("uid"), uid},
                              {QStringLiteral("serverId"), AccountRecords::serverId(server.state())}}));
        // An id that is not in the list gives an empty object, the same answer as for an expired
        // request.
        QVERIFY(trusted.client.loginAction(QStringLiteral("unknown"), QStringLiteral("device_approve")).isEmpty());
        // At 599 of 600 seconds the request can still be acted on; one second later, at the expiry
        // itself, it cannot.
        clock.advanceSeconds(599);
        QVERIFY(!trusted.client.loginAction(QStringLiteral("other"), QStringLiteral("device_reject")).isEmpty());
        clock.advanceSeconds(1);
        QVERIFY(trusted.client.loginAction(QStringLiteral("other"), QStringLiteral("device_reject")).isEmpty());

        // With neither account nor devices there are no requests, and asking for them must still
        // work.
        trusted.access.setUid({});
        trusted.access.setDeviceList({});
        QVERIFY(trusted.client.loginRequests().isEmpty());
    }
};

// No GUI is needed; waits in the tests run the event loop of the core application created here.
QTEST_GUILESS_MAIN(TestLoginRequests)
#include "tst_loginrequests.moc"
