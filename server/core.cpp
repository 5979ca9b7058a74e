/*
 * Answers ping and service_policy, and checks, loads and stores the operator's overrides for the
 * latter. A file's fields pass through check inside read; set makes the state section match the
 * fields it is given; servicePolicy lays that section over built-in defaults on each request. The
 * defaults are not written to the section, so dropping an override brings its default back.
 */
#include "server/ops.h"
#include "server/servicepolicy.h"

#include <QFile>
#include <QJsonDocument>

#include <cmath>

namespace {
const QString kPolicySection = QStringLiteral("policy");
// A statement is a few lines; anything near the reply limit is a wrong file.
constexpr qint64 kLargestPolicyFile = 65536;

// These two lists decide which rule check applies to a member, and together they name the same
// seven members as the defaults in servicePolicy. A default added there stays unknown to check
// until it is listed here too.
const char* const kTextFields[] = {"operator", "region", "complaints", "process"};
const char* const kDayFields[] = {"historyDays", "backupDays", "evidenceDays"};

// What the client checks before signing in: protocol version, device-proof sign-in, password change.
QJsonObject ping(ServerState&, Session&, const QJsonObject&)
{
    return Reply::ok({{QStringLiteral("v"), 1},
                      {QStringLiteral("auth"), QStringLiteral("device-proof-v1")},
                      {QStringLiteral("changePassword"), true}});
}

// The operator's statement. A reference server is run by whoever starts it, on their own machine;
// an operator overrides any member through the state's "policy" section (ServicePolicy::set).
QJsonObject servicePolicy(ServerState& state, Session&, const QJsonObject&)
{
    QJsonObject policy{{QStringLiteral("operator"), QStringLiteral("本机参考服务器")},
                       {QStringLiteral("region"), QStringLiteral("本机")},
                       {QStringLiteral("complaints"), QStringLiteral("请联系运行本服务器的人")},
                       {QStringLiteral("process"), QStringLiteral("由运行者人工处理")},
                       {QStringLiteral("historyDays"), 30},
                       {QStringLiteral("backupDays"), ServicePolicy::kBackupDays},
                       {QStringLiteral("evidenceDays"), ServicePolicy::kEvidenceDays}};
    const QJsonObject custom = state.section(kPolicySection);
    // insert replaces a member that is already there, so a stored historyDays of 90 hides the 30
    // above, while members without an override keep their defaults.
    for (auto it = custom.begin(); it != custom.end(); ++it)
        policy.insert(it.key(), it.value());
    return Reply::ok({{QStringLiteral("policy"), policy}});
}
}

// Returns an empty string when every member passes, otherwise the first problem found. An empty
// object passes, since each member is optional.
QString ServicePolicy::check(const QJsonObject& fields)
{
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString& key = it.key();
        const QJsonValue& value = it.value();
        bool known = false;
        for (const char* name : kTextFields) {
            if (key != QLatin1String(name))
                continue;
            known = true;
            if (!value.isString())
                return QStringLiteral("\"%1\" must be a text").arg(key);
        }
        for (const char* name : kDayFields) {
            if (key != QLatin1String(name))
                continue;
            known = true;
            // The -1 makes a value that is not a number fail the range test as well. 0 and 30
            // pass; 30.5 fails because its floor is 30, and the upper bound is the largest 32-bit
            // signed integer.
            const double days = value.toDouble(-1);
            if (!value.isDouble() || days < 0 || days > 2147483647 || std::floor(days) != days)
                return QStringLiteral("\"%1\" must be a whole number of days, 0 or more").arg(key);
        }
        // A misspelt member would otherwise leave its default in place without a word.
        if (!known)
            return QStringLiteral("unknown member \"%1\"").arg(key);
    }
    return {};
}

QString ServicePolicy::read(const QString& path, QJsonObject* fields)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the policy file %1: %2").arg(path, file.errorString());
    // One byte more than the limit is asked for: 65537 bytes back prove the file too large without
    // loading the rest of it, while a file of exactly 65536 passes.
    const QByteArray bytes = file.read(kLargestPolicyFile + 1);
    if (bytes.size() > kLargestPolicyFile)
        return QStringLiteral("the policy file %1 is larger than %2 bytes").arg(path).arg(kLargestPolicyFile);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("the policy file %1 is not JSON: %2 at offset %3")
            .arg(path, parseError.errorString())
            .arg(parseError.offset);
    if (!doc.isObject())
        return QStringLiteral("the policy file %1 must hold one JSON object").arg(path);
    // The caller's object is assigned only after this check, so on any error it keeps what it
    // held.
    const QString problem = check(doc.object());
    if (!problem.isEmpty())
        return QStringLiteral("the policy file %1: %2").arg(path, problem);
    *fields = doc.object();
    return {};
}

qint64 ServicePolicy::evidenceDays(ServerState& state)
{
    // toInteger falls back to the default for a number that is not whole; a missing member or
    // another type takes the other branch. A stored 0 counts as a real setting and is returned as
    // 0.
    const QJsonValue days = state.section(kPolicySection).value(QStringLiteral("evidenceDays"));
    return days.isDouble() ? days.toInteger(kEvidenceDays) : kEvidenceDays;
}

void ServicePolicy::set(ServerState& state, const QJsonObject& fields)
{
    const QJsonObject before = state.section(kPolicySection);
    if (before == fields)
        return;
    // The new fields replace the whole set: going from {region, backupDays} to {region} drops
    // backupDays. The loop walks the copy in before, so dropping entries from the state does not
    // disturb the iteration.
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!fields.contains(it.key()))
            state.drop(kPolicySection, it.key());
    for (auto it = fields.begin(); it != fields.end(); ++it)
        state.put(kPolicySection, it.key(), it.value());
}

void registerCoreOps(OpTable& table)
{
    table.add(QStringLiteral("ping"), ping, OpAccess::Public);
    table.add(QStringLiteral("service_policy"), servicePolicy, OpAccess::Public);
}
