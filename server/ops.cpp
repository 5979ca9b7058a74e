/*
 * Builds the table that maps an operation's name to its function and access level, and wraps
 * functions in the checks they share. An op that takes a Caller gets two wrappers: the outer one
 * handles ended sessions and notes presence, the inner one requires an active device and loads the
 * account. registerAllOps fills the table; find looks an op up by name.
 */
#include "server/ops.h"

#include "server/presence.h"
#include "server/sessions.h"

void OpTable::add(const QString& name, OpFunction run, OpAccess access)
{
    // A session that a revoke, a password change or the like has ended stays just long enough to
    // tell its device why: its next signed-in request gets that code, whatever the op, and ends it.
    if (access == OpAccess::SignedIn)
        run = [run = std::move(run)](ServerState& state, Session& session, const QJsonObject& request) {
            const QString ended = session.extra.value(QStringLiteral("ended")).toString();
            if (!ended.isEmpty()) {
                state.endSession(session.tokenHash);
                return Reply::error(ended);
            }
            Presence::touch(state, session.uid);
            return run(state, session, request);
        };
    m_ops.insert(name, Entry{std::move(run), access});
}

void OpTable::add(const QString& name, CallerOpFunction run)
{
    // Added as SignedIn first, so that the wrapper for ended sessions goes around this one: a
    // device hears why its session ended before its status in the account is checked.
    add(name,
        [run = std::move(run)](ServerState& state, Session& session, const QJsonObject& request) {
            Caller caller{session, {}};
            const QString refusal = Sessions::activeDevice(state, session, &caller.account);
            if (!refusal.isEmpty())
                return Reply::error(refusal);
            return run(state, caller, request);
        });
    // Set only now, because passing ActiveDevice to the call above would skip that wrapper.
    m_ops[name].access = OpAccess::ActiveDevice;
}

const OpTable::Entry* OpTable::find(const QString& name) const
{
    // The pointer leads into the hash, so use it before the table changes again.
    const auto it = m_ops.constFind(name);
    return it == m_ops.cend() ? nullptr : &it.value();
}

void registerAllOps(OpTable& table)
{
    registerCoreOps(table);
    registerAccountOps(table);
    registerDeviceOps(table);
    registerRecoveryOps(table);
    registerPairingOps(table);
    registerContactOps(table);
    registerMessageOps(table);
    registerWithdrawalOps(table);
    registerHistoryOps(table);
    registerSignalOps(table);
    registerStrangerOps(table);
    registerGroupOps(table);
    registerGroupMessageOps(table);
    registerGroupAdminOps(table);
    registerAvatarOps(table);
    registerFriendOps(table);
    registerPushOps(table);
    registerProfileOps(table);
    registerBlobOps(table);
    registerRelayOps(table);
    registerModerationOps(table);
}
