#include "server/accountrecords.h"
#include "server/addressshares.h"
#include "server/contacts.h"
#include "server/deviceproof.h"
#include "server/friendlog.h"
#include "server/groupstate.h"
#include "server/loginlimits.h"
#include "server/ops.h"
#include "server/passwords.h"
#include "server/push.h"
#include "server/sessions.h"
#include "server/sharetickets.h"
#include "server/signuplimits.h"
#include "server/tickets.h"
#include "server/wire.h"

using namespace Wire;

namespace {

// A new account whose first device is the caller's; that device's key becomes the account key.
QJsonObject registerAccount(ServerState& state, Session& session, const QJsonObject& request)
{
    const QJsonValue username = request.value(QStringLiteral("username"));
    const QJsonValue password = request.value(QStringLiteral("password"));
    const QJsonValue key = request.value(QStringLiteral("key"));
    const QJsonValue recovery = request.value(QStringLiteral("recoveryKey"));
    if (!username.isString() || !password.isString() || decodeKey(key).isEmpty())
        return Reply::error(kInvalidInput);
    const bool noRecovery = recovery.isUndefined() || recovery.isNull()
        || (recovery.isString() && recovery.toString().isEmpty());
    if (!noRecovery && decodeKey(recovery).isEmpty())
        return Reply::error(kInvalidInput);
    // Checked again when the op runs after its hash, so that hashes under way cannot overshoot.
    SignupLimits& signups = SignupLimits::of(state);
    const QString from = AddressShares::owner(session.address);
    const qint64 now = state.nowSeconds();
    if (const qint64 wait = signups.retryAfter(from, now); wait > 0) {
        AddressShares::reached("registrations per address", from);
        QJsonObject refusal = Reply::error(kRateLimited);
        refusal.insert(QStringLiteral("retryAfter"), wait);
        return refusal;
    }
    const QString problem = AccountRecords::usernameProblem(state, username.toString());
    if (!problem.isEmpty())
        return Reply::error(problem);
    if (!Passwords::acceptable(password.toString()))
        return Reply::error(QStringLiteral("weak_password"));
    const std::optional<QString> hash = Passwords::hashed(password.toString());
    if (!hash)
        return Reply::later();
    if (hash->isEmpty())
        return Reply::error(kServerError);

    const QString uid = AccountRecords::newUid(state);
    signups.registered(from, now);
    AccountRecords::add(state, QJsonObject{{QStringLiteral("uid"), uid},
                                  {QStringLiteral("username"), username},
                                  {QStringLiteral("password"), *hash},
                                  {QStringLiteral("key"), key},
                                  {QStringLiteral("recoveryKey"), noRecovery ? QString() : recovery.toString()},
                                  {QStringLiteral("created"), now},
                                  {QStringLiteral("devices"),
                                   QJsonArray{QJsonObject{{QStringLiteral("key"), key},
                                                          {QStringLiteral("status"), QStringLiteral("active")},
                                                          {QStringLiteral("created"), now},
                                                          {QStringLiteral("platform"), QString()},
                                                          {QStringLiteral("deviceName"), QString()}}}}});
    return Reply::ok({{QStringLiteral("uid"), uid}, {QStringLiteral("username"), username}});
}

// The password step of a sign-in: a ticket that lets the same sign-in prove its device.
QJsonObject login(ServerState& state, Session& session, const QJsonObject& request)
{
    const QJsonValue identity = request.value(QStringLiteral("identity"));
    const QJsonValue password = request.value(QStringLiteral("password"));
    if (!identity.isString() || !password.isString())
        return Reply::error(kInvalidInput);
    const QJsonObject acc = AccountRecords::find(state, AccountRecords::lookup(state, identity.toString()));
    const QString uid = acc.value(QStringLiteral("uid")).toString();

    // Guesses are limited per account and address, per address and per account (LoginLimits); an
    // unknown name counts like an account, so the limit says nothing about which names exist.
    LoginLimits& limits = state.derived<LoginLimits>(QStringLiteral("loginLimits"));
    const QString accountKey = uid.isEmpty() ? QStringLiteral("name:") + identity.toString() : QStringLiteral("uid:") + uid;
    const qint64 now = state.nowSeconds();
    const qint64 wait = limits.retryAfter(accountKey, session.address, now);
    if (wait > 0) {
        AddressShares::reached("failed logins", session.address);
        QJsonObject refusal = Reply::error(kRateLimited);
        refusal.insert(QStringLiteral("retryAfter"), wait);
        return refusal;
    }
    // One answer for an unknown account and a wrong password, after the same work.
    const bool known = !acc.isEmpty();
    const std::optional<bool> matches =
        Passwords::matches(known ? acc.value(QStringLiteral("password")).toString() : Passwords::dummyHash(), password.toString());
    if (!matches)
        return Reply::later();
    if (!known || !*matches) {
        limits.failed(accountKey, session.address, now);
        return Reply::error(kInvalidCredentials);
    }
    limits.succeeded(accountKey, session.address);
    return Reply::ok({{QStringLiteral("uid"), uid},
                      {QStringLiteral("username"), acc.value(QStringLiteral("username"))},
                      {QStringLiteral("key"), acc.value(QStringLiteral("key"))},
                      {QStringLiteral("ticket"), Tickets::issue(state, uid)},
                      {QStringLiteral("serverId"), AccountRecords::serverId(state)},
                      {QStringLiteral("recoveryKey"), acc.value(QStringLiteral("recoveryKey")).toString()}});
}

QJsonObject changePassword(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue current = request.value(QStringLiteral("password"));
    const QJsonValue next = request.value(QStringLiteral("newPassword"));
    if (!current.isString() || !next.isString())
        return Reply::error(kInvalidInput);
    const std::optional<bool> matches = Passwords::matches(caller.account.value(QStringLiteral("password")).toString(), current.toString());
    if (!matches)
        return Reply::later();
    if (!*matches)
        return Reply::error(kInvalidCredentials);
    if (!Passwords::acceptable(next.toString()) || next.toString() == current.toString())
        return Reply::error(QStringLiteral("weak_password"));
    const std::optional<QString> hash = Passwords::hashed(next.toString());
    if (!hash)
        return Reply::later();
    if (hash->isEmpty())
        return Reply::error(kServerError);
    caller.account.insert(QStringLiteral("password"), *hash);
    AccountRecords::put(state, caller.account);
    // Whoever signed in with the old password is out, and so is a sign-in still between its
    // password and its device proof.
    Sessions::markEnded(state, caller.uid(), QString(), QStringLiteral("password_changed"), caller.session.tokenHash);
    Tickets::dropAll(state, caller.uid(), QStringLiteral("login"));
    return Reply::ok();
}

// Deletion asks for the password (a fresh login ticket), a proof from the calling device on that
// ticket, and the uid typed again.
QJsonObject deleteAccount(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue confirmUid = request.value(QStringLiteral("confirmUid"));
    if (!confirmUid.isString() || confirmUid.toString() != caller.uid())
        return Reply::error(kForbidden);
    QString hash;
    QJsonObject t = Tickets::find(state, request.value(QStringLiteral("ticket")), &hash);
    if (t.isEmpty() || t.value(QStringLiteral("uid")).toString() != caller.uid()
        || t.value(QStringLiteral("stage")).toString() != QLatin1String("login"))
        return Reply::error(kInvalidTicket);
    QString key;
    if (!DeviceProof::check(state, hash, t, request.value(QStringLiteral("challenge")), request.value(QStringLiteral("proof")), &key)
        || key != caller.deviceKey())
        return Reply::error(kInvalidProof);
    Tickets::drop(state, hash);
    // Groups the account owns that still have other members must be handed over or dissolved
    // before the account goes.
    if (GroupState::ownsSharedGroup(state, caller.uid()))
        return Reply::error(QStringLiteral("transfer_required"));

    // Every subsystem that keeps data by uid forgets the account here: its groups leave it (a
    // group it was alone in goes), its invitations and applications go.
    const QString uid = caller.uid();
    Contacts::forget(state, uid);
    FriendLog::forget(state, uid);
    ShareTickets::forget(state, uid);
    GroupState::forget(state, uid);
    Push::forget(state, uid);
    Tickets::dropAll(state, uid);
    AccountRecords::remove(state, uid);
    Sessions::drop(state, uid);
    return Reply::ok({{QStringLiteral("retired"), true}});
}

QJsonObject logout(ServerState& state, Session& session, const QJsonObject&)
{
    state.endSession(session.tokenHash);
    return Reply::ok();
}
}

void registerAccountOps(OpTable& table)
{
    table.add(QStringLiteral("register"), registerAccount, OpAccess::Public);
    table.add(QStringLiteral("login"), login, OpAccess::Public);
    table.add(QStringLiteral("account_password"), changePassword);
    table.add(QStringLiteral("account_delete"), deleteAccount);
    table.add(QStringLiteral("logout"), logout);
}
