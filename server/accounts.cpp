#include "server/accountstate.h"
#include "server/contacts.h"
#include "server/groupstate.h"
#include "server/ops.h"

using namespace AccountState;

namespace {
const QString kInvalidInput = QStringLiteral("invalid_input");

// Groups the account owns that still have other members must be handed over or dissolved before
// the account goes.
bool ownsSharedGroup(ServerState& state, const QString& uid)
{
    return GroupState::ownsSharedGroup(state, uid);
}

// A new account whose first device is the caller's; that device's key becomes the account key.
QJsonObject registerAccount(ServerState& state, Session&, const QJsonObject& request)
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
    const QString problem = usernameProblem(state, username.toString());
    if (!problem.isEmpty())
        return Reply::error(problem);
    if (!acceptablePassword(password.toString()))
        return Reply::error(QStringLiteral("weak_password"));
    const QString hash = hashPassword(password.toString());
    if (hash.isEmpty())
        return Reply::error(QStringLiteral("server_error"));

    const QString uid = newUid(state);
    const qint64 now = state.nowSeconds();
    putAccount(state, QJsonObject{{QStringLiteral("uid"), uid},
                                  {QStringLiteral("username"), username},
                                  {QStringLiteral("password"), hash},
                                  {QStringLiteral("key"), key},
                                  {QStringLiteral("recoveryKey"), noRecovery ? QString() : recovery.toString()},
                                  {QStringLiteral("created"), now},
                                  {QStringLiteral("devices"),
                                   QJsonArray{QJsonObject{{QStringLiteral("key"), key},
                                                          {QStringLiteral("status"), QStringLiteral("active")},
                                                          {QStringLiteral("created"), now},
                                                          {QStringLiteral("platform"), QString()},
                                                          {QStringLiteral("deviceName"), QString()}}}}});
    state.section(QStringLiteral("usernames")).insert(username.toString(), uid);
    state.markChanged();
    return Reply::ok({{QStringLiteral("uid"), uid}, {QStringLiteral("username"), username}});
}

// The password step of a sign-in: a ticket that lets the same sign-in prove its device.
QJsonObject login(ServerState& state, Session&, const QJsonObject& request)
{
    const QJsonValue identity = request.value(QStringLiteral("identity"));
    const QJsonValue password = request.value(QStringLiteral("password"));
    if (!identity.isString() || !password.isString())
        return Reply::error(kInvalidInput);
    const QJsonObject acc = account(state, lookup(state, identity.toString()));
    // One answer for an unknown account and a wrong password.
    if (acc.isEmpty() || !checkPassword(acc.value(QStringLiteral("password")).toString(), password.toString()))
        return Reply::error(QStringLiteral("invalid_credentials"));
    const QString uid = acc.value(QStringLiteral("uid")).toString();
    return Reply::ok({{QStringLiteral("uid"), uid},
                      {QStringLiteral("username"), acc.value(QStringLiteral("username"))},
                      {QStringLiteral("key"), acc.value(QStringLiteral("key"))},
                      {QStringLiteral("ticket"), issueTicket(state, uid)},
                      {QStringLiteral("serverId"), serverId(state)},
                      {QStringLiteral("recoveryKey"), acc.value(QStringLiteral("recoveryKey")).toString()}});
}

QJsonObject changePassword(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject acc, refusal;
    if (!callerAccount(state, session, &acc, &refusal))
        return refusal;
    const QJsonValue current = request.value(QStringLiteral("password"));
    const QJsonValue next = request.value(QStringLiteral("newPassword"));
    if (!current.isString() || !next.isString())
        return Reply::error(kInvalidInput);
    if (!checkPassword(acc.value(QStringLiteral("password")).toString(), current.toString()))
        return Reply::error(QStringLiteral("invalid_credentials"));
    if (!acceptablePassword(next.toString()) || next.toString() == current.toString())
        return Reply::error(QStringLiteral("weak_password"));
    const QString hash = hashPassword(next.toString());
    if (hash.isEmpty())
        return Reply::error(QStringLiteral("server_error"));
    acc.insert(QStringLiteral("password"), hash);
    putAccount(state, acc);
    // Whoever signed in with the old password is out, and so is a sign-in still between its
    // password and its device proof.
    endSessions(state, session.uid, QString(), QStringLiteral("password_changed"), session.tokenHash);
    dropTickets(state, session.uid, QStringLiteral("login"));
    return Reply::ok();
}

// Deletion asks for the password (a fresh login ticket), a proof from the calling device on that
// ticket, and the uid typed again.
QJsonObject deleteAccount(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject acc, refusal;
    if (!callerAccount(state, session, &acc, &refusal))
        return refusal;
    const QJsonValue confirmUid = request.value(QStringLiteral("confirmUid"));
    if (!confirmUid.isString() || confirmUid.toString() != session.uid)
        return Reply::error(QStringLiteral("forbidden"));
    QString hash;
    QJsonObject t = ticket(state, request.value(QStringLiteral("ticket")), &hash);
    if (t.isEmpty() || t.value(QStringLiteral("uid")).toString() != session.uid
        || t.value(QStringLiteral("stage")).toString() != QLatin1String("login"))
        return Reply::error(QStringLiteral("invalid_ticket"));
    QString key;
    if (!checkProof(state, hash, t, request.value(QStringLiteral("challenge")), request.value(QStringLiteral("proof")), &key)
        || key != session.deviceKey)
        return Reply::error(QStringLiteral("invalid_proof"));
    dropTicket(state, hash);
    if (ownsSharedGroup(state, session.uid))
        return Reply::error(QStringLiteral("transfer_required"));

    // Every subsystem that keeps data by uid forgets the account here: its groups leave it (a
    // group it was alone in goes), its invitations and applications go.
    const QString uid = session.uid;
    Contacts::forget(state, uid);
    GroupState::forget(state, uid);
    dropTickets(state, uid);
    removeAccount(state, uid);
    dropSessions(state, uid);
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
