/*
 * Turns abuse reports into stored cases and carries each case through decision, appeal and review.
 * A case is one JSON object under its receipt: an operator's decision adds the sanction and its
 * period, the sanctioned account may appeal once with a statement, and a reviewer then upholds or
 * lifts. Handlers that change a case read a copy, alter it and write it back whole. The members
 * present in a case tell its stage, so each step tests them before adding its own. The retention
 * sweep runs ahead of every op.
 */
#include "server/moderation.h"

#include "server/accountrecords.h"
#include "server/blobs.h"
#include "server/groupstate.h"
#include "server/ops.h"
#include "server/reportevidence.h"
#include "server/wire.h"

#include <QJsonArray>
#include <QSet>

#include <utility>

namespace {

const QString kReports = QStringLiteral("reports");
const QString kReportIds = QStringLiteral("reportIds");

constexpr qint64 kHour = 3600;
// 2160 hours are 90 days, so decide accepts at most 7,776,000 seconds.
constexpr qint64 kLongestSanctionHours = 2160;
// Counted by QString::size, in UTF-16 units, after the text is trimmed.
constexpr int kMaxStatement = 4000;

const QSet<QString> kActions{QStringLiteral("dismiss"), QStringLiteral("warn"),    QStringLiteral("rate"),
                             QStringLiteral("mute"),    QStringLiteral("suspend"), QStringLiteral("ban")};
// What a group case may impose: the account itself is the server's, not the group's.
const QSet<QString> kGroupActions{QStringLiteral("dismiss"), QStringLiteral("warn"), QStringLiteral("rate"),
                                  QStringLiteral("mute")};
// The last one goes with "dismiss" and with no other action; decide enforces the pairing.
const QSet<QString> kPolicies{QStringLiteral("harassment"), QStringLiteral("spam"), QStringLiteral("threat"),
                              QStringLiteral("unsubstantiated")};

const QJsonObject& reports(ServerState& state)
{
    return state.section(kReports);
}

// Replaces the whole case, so pass a complete object: a new one, or an altered copy of the stored
// one. A partial object would drop the members it lacks.
void putCase(ServerState& state, const QJsonObject& c)
{
    state.put(kReports, c.value(QStringLiteral("receipt")).toString(), c);
}

bool moderates(ServerState& state, const QString& uid)
{
    return Moderation::hasRole(state, uid, Moderation::kOperator) || Moderation::hasRole(state, uid, Moderation::kReviewer);
}

// Gives an empty array once the submission has been removed, so callers find no evidence then and
// need no test of their own.
QJsonArray evidenceOf(const QJsonObject& c)
{
    return c.value(QStringLiteral("submission")).toObject().value(QStringLiteral("evidence")).toArray();
}

// The case a role holder asks for by "receipt", or the refusal in *refusal.
QJsonObject caseFor(ServerState& state, const QJsonObject& request, QJsonObject* refusal)
{
    const QJsonObject c = Moderation::find(state, Wire::text(request, "receipt"));
    if (c.isEmpty())
        *refusal = Reply::error(Wire::kNotFound);
    return c;
}

// As caseFor, for reading its material: an operator reads every case, a reviewer only the ones
// appealed to them.
QJsonObject readableCase(ServerState& state, const QString& uid, const QJsonObject& request, QJsonObject* refusal)
{
    // The role is tested before the receipt is looked up, so an account without one gets the same
    // refusal whether or not the case exists.
    if (!moderates(state, uid)) {
        *refusal = Reply::error(Wire::kForbidden);
        return {};
    }
    const QJsonObject c = caseFor(state, request, refusal);
    // An empty case returns here with the refusal caseFor has set; going on would overwrite it
    // with kForbidden. The outcome is not looked at, so a reviewer can still read a case after its
    // appeal is settled.
    if (c.isEmpty() || Moderation::hasRole(state, uid, Moderation::kOperator)
        || c.value(QStringLiteral("decision")).toObject().value(QStringLiteral("appealed")).toBool())
        return c;
    *refusal = Reply::error(Wire::kForbidden);
    return {};
}

QJsonObject report(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue submissionValue = request.value(QStringLiteral("submission"));
    if (!Wire::isId(id) || !submissionValue.isObject())
        return Reply::error(Wire::kInvalidInput);
    const QJsonObject submission = submissionValue.toObject();
    // Comparing JSON values also refuses a reporter that is missing or not a string.
    if (submission.value(QStringLiteral("reporter")) != QJsonValue(caller.uid()))
        return Reply::error(Wire::kForbidden);

    const QString idKey = caller.uid() + u':' + id.toString();
    // Answered before the rate limit, so a client that lost its reply gets the receipt at once and
    // the repeat is not counted as another report.
    if (const QString known = state.section(kReportIds).value(idKey).toString(); !known.isEmpty())
        return Reply::ok({{QStringLiteral("receipt"), known}});

    if (const qint64 wait = ReportEvidence::retryAfter(state, caller.uid()); wait > 0) {
        QJsonObject refusal = Reply::error(Wire::kRateLimited);
        refusal.insert(QStringLiteral("retryAfter"), wait);
        return refusal;
    }
    // Refused reports count too: probing which messages the server holds is not free either.
    ReportEvidence::noteFiled(state, caller.uid());

    // Only the outer shape is tested here: an array within the size limit, holding objects. An
    // empty array passes, and what the items say is left to ReportEvidence::check.
    const QJsonValue evidence = submission.value(QStringLiteral("evidence"));
    if (!evidence.isArray() || evidence.toArray().size() > ReportEvidence::kMaxItems)
        return Reply::error(Wire::kInvalidInput);
    for (const QJsonValue& item : evidence.toArray())
        if (!item.isObject())
            return Reply::error(Wire::kInvalidInput);

    // Any other kind, or none, is handled as a report on a user and stored as "user".
    const bool group = submission.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("group"));
    const QString target = Wire::text(submission, "target");
    if (group) {
        const QJsonObject g = GroupState::isGid(target) ? GroupState::group(state, target) : QJsonObject();
        // A malformed group id, an unknown group and a group the caller is not in share one
        // answer, so the reply does not tell an outsider which groups exist.
        if (g.isEmpty() || GroupState::roleOf(g, caller.uid()).isEmpty())
            return Reply::error(Wire::kNotMember);
    } else if (!Wire::isUid(target) || !AccountRecords::exists(state, target)) {
        return Reply::error(Wire::kNotFound);
    }
    if (const QString refusal = ReportEvidence::check(state, caller.uid(), submission); !refusal.isEmpty())
        return Reply::error(refusal);

    const QString receipt = Wire::randomHex(16);
    // The case starts without a "decision" member, and that absence is what mod_cases lists as
    // pending and decide requires.
    putCase(state, {{QStringLiteral("receipt"), receipt},
                    {QStringLiteral("reporter"), caller.uid()},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("kind"), group ? QStringLiteral("group") : QStringLiteral("user")},
                    {QStringLiteral("target"), target},
                    {QStringLiteral("submission"), submission},
                    {QStringLiteral("created"), state.nowSeconds()}});
    state.put(kReportIds, idKey, receipt);
    return Reply::ok({{QStringLiteral("receipt"), receipt}});
}

QJsonObject status(ServerState& state, Caller& caller, const QJsonObject&)
{
    QJsonArray decisions;
    for (const QJsonValue& value : reports(state)) {
        // An undecided case yields an empty decision and a dismissal has no subject, so neither
        // can match the caller.
        const QJsonObject decision = value.toObject().value(QStringLiteral("decision")).toObject();
        if (decision.value(QStringLiteral("subject")) == QJsonValue(caller.uid()))
            decisions.append(decision);
    }
    // "role" names one for clients that read one; "roles" every one the account holds.
    QJsonArray roles;
    for (const QString& role : {QString(Moderation::kOperator), QString(Moderation::kReviewer)})
        if (Moderation::hasRole(state, caller.uid(), role))
            roles.append(role);
    // The operator role is tried first in the loop above, so an account holding both roles is
    // named "operator" here.
    const QString role = roles.isEmpty() ? QStringLiteral("user") : roles.first().toString();
    return Reply::ok({{QStringLiteral("role"), role}, {QStringLiteral("roles"), roles}, {QStringLiteral("decisions"), decisions}});
}

QJsonObject cases(ServerState& state, Caller& caller, const QJsonObject&)
{
    if (!Moderation::hasRole(state, caller.uid(), Moderation::kOperator))
        return Reply::error(Wire::kForbidden);
    QJsonArray pending;
    for (const QJsonValue& value : reports(state)) {
        const QJsonObject c = value.toObject();
        // Waiting cases only: neither decided nor closed by the case period. The list gives no
        // target and no evidence; those come through mod_case.
        if (!c.contains(QStringLiteral("decision")) && !c.value(QStringLiteral("expired")).toBool())
            pending.append(QJsonObject{{QStringLiteral("receipt"), c.value(QStringLiteral("receipt"))},
                                       {QStringLiteral("kind"), c.value(QStringLiteral("kind"))},
                                       {QStringLiteral("created"), c.value(QStringLiteral("created"))}});
    }
    return Reply::ok({{QStringLiteral("cases"), pending}});
}

QJsonObject appeals(ServerState& state, Caller& caller, const QJsonObject&)
{
    if (!Moderation::hasRole(state, caller.uid(), Moderation::kReviewer))
        return Reply::error(Wire::kForbidden);
    QJsonArray open;
    for (const QJsonValue& value : reports(state)) {
        const QJsonObject decision = value.toObject().value(QStringLiteral("decision")).toObject();
        // An appeal leaves this list as soon as review writes its outcome.
        if (decision.value(QStringLiteral("appealed")).toBool() && !decision.contains(QStringLiteral("outcome")))
            open.append(QJsonObject{{QStringLiteral("receipt"), decision.value(QStringLiteral("receipt"))},
                                    {QStringLiteral("action"), decision.value(QStringLiteral("action"))}});
    }
    return Reply::ok({{QStringLiteral("appeals"), open}});
}

QJsonObject caseOp(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    const QJsonObject c = readableCase(state, caller.uid(), request, &refusal);
    if (c.isEmpty())
        return refusal;
    QJsonObject reply;
    // Past the evidence period there is no material left to show.
    if (c.contains(QStringLiteral("submission")))
        reply.insert(QStringLiteral("case"),
                     QJsonObject{{QStringLiteral("receipt"), c.value(QStringLiteral("receipt"))},
                                 {QStringLiteral("kind"), c.value(QStringLiteral("kind"))},
                                 {QStringLiteral("created"), c.value(QStringLiteral("created"))},
                                 {QStringLiteral("submission"), c.value(QStringLiteral("submission"))}});
    // Copied only when present, so an undecided case has neither in the reply. The "decidedBy"
    // member is not passed on.
    for (const char* member : {"decision", "statement"})
        if (c.contains(QLatin1String(member)))
            reply.insert(QLatin1String(member), c.value(QLatin1String(member)));
    return Reply::ok(reply);
}

QJsonObject chunk(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    const QJsonObject c = readableCase(state, caller.uid(), request, &refusal);
    if (c.isEmpty())
        return refusal;
    if (!c.contains(QStringLiteral("submission")))
        return Reply::error(QStringLiteral("case_unavailable"));
    // Only a file the case itself names as a stored blob: a role is no key to every upload.
    const QString blob = Wire::text(request, "blob");
    bool named = false;
    // One matching item is enough, and named stays true after it. The test for an empty blob keeps
    // a request without a name from matching an attachment whose name is empty too.
    for (const QJsonValue& item : evidenceOf(c)) {
        const QJsonObject attachment = item.toObject().value(QStringLiteral("attachment")).toObject();
        named = named
            || (attachment.value(QStringLiteral("mode")) == QJsonValue(QStringLiteral("sealed_blob"))
                && attachment.value(QStringLiteral("blob")) == QJsonValue(blob) && !blob.isEmpty());
    }
    if (!named)
        return Reply::error(Wire::kNotFound);
    const QJsonObject stored = Blobs::find(state, blob);
    // The case may outlive its file: a blob that is gone, unfinished or deleted gives the same
    // answer as a case whose material has been removed.
    if (stored.isEmpty() || !stored.value(QStringLiteral("finished")).toBool() || stored.value(QStringLiteral("deleted")).toBool())
        return Reply::error(QStringLiteral("case_unavailable"));
    const QJsonValue indexValue = request.value(QStringLiteral("index"));
    const qint64 chunks = stored.value(QStringLiteral("chunks")).toInteger();
    const double index = indexValue.toDouble(-1);
    // The index must be a whole number below the chunk count: with 3 chunks, 0 to 2 pass, while 3,
    // 1.5 and -1 are refused. A value that is not a number fails the first test.
    if (!indexValue.isDouble() || index != double(qint64(index)) || index < 0 || index >= double(chunks))
        return Reply::error(Wire::kInvalidInput);
    const int i = int(index);
    // The bytes travel as base64 because JSON carries text. The checksum is taken at the same
    // index, so sums must be in chunk order.
    return Reply::ok({{QStringLiteral("box"), QString::fromLatin1(Blobs::chunk(state, blob, i).toBase64())},
                      {QStringLiteral("sha256"), stored.value(QStringLiteral("sums")).toArray().at(i)}});
}

// The evidence senders a group case may sanction: anyone but the reporter.
bool isEvidenceSender(const QJsonObject& c, const QString& uid)
{
    if (uid.isEmpty() || uid == c.value(QStringLiteral("reporter")).toString())
        return false;
    // Matches the "from" of the evidence items, so nobody can be named who does not appear there
    // as a sender. With the submission removed the loop has nothing to find and the answer is
    // false.
    for (const QJsonValue& item : evidenceOf(c))
        if (item.toObject().value(QStringLiteral("from")) == QJsonValue(uid))
            return true;
    return false;
}

QJsonObject decide(ServerState& state, Caller& caller, const QJsonObject& request)
{
    if (!Moderation::hasRole(state, caller.uid(), Moderation::kOperator))
        return Reply::error(Wire::kForbidden);
    QJsonObject refusal;
    QJsonObject c = caseFor(state, request, &refusal);
    if (c.isEmpty())
        return refusal;
    // A case takes one decision. Without this test a second one would replace the first, along
    // with any appeal or outcome recorded in it.
    if (c.contains(QStringLiteral("decision")))
        return Reply::error(QStringLiteral("case_closed"));
    if (c.value(QStringLiteral("expired")).toBool())
        return Reply::error(QStringLiteral("case_expired"));
    const QString action = Wire::text(request, "action");
    const QString policy = Wire::text(request, "policy");
    const QJsonValue secondsValue = request.value(QStringLiteral("seconds"));
    const qint64 seconds = secondsValue.toInteger(-1);
    // The period must be full hours from 3600 seconds up to the limit: 7200 passes, 5400 does not.
    // It is required for every action, "dismiss" and "warn" included. The last test refuses
    // "dismiss" with "spam" as well as "warn" with "unsubstantiated", since the two words must
    // come together or not at all.
    if (!kActions.contains(action) || !kPolicies.contains(policy) || !secondsValue.isDouble()
        || secondsValue.toDouble() != double(seconds) || seconds % kHour != 0 || seconds < kHour
        || seconds > kLongestSanctionHours * kHour
        || (action == QLatin1String("dismiss")) != (policy == QLatin1String("unsubstantiated")))
        return Reply::error(Wire::kInvalidInput);

    const bool group = c.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("group"));
    // No one decides a case they are a party to.
    const QJsonValue self(caller.uid());
    // In a group case the target is the group, so it cannot be compared with the caller; the
    // chosen subject is compared further down instead.
    if (c.value(QStringLiteral("reporter")) == self || (!group && c.value(QStringLiteral("target")) == self))
        return Reply::error(QStringLiteral("conflict_of_interest"));
    QString subject;
    // A dismissal keeps the subject empty, so the decision is stored without one. No account then
    // sees it in mod_status or can appeal it.
    if (action != QLatin1String("dismiss")) {
        if (group) {
            if (!kGroupActions.contains(action))
                return Reply::error(QStringLiteral("invalid_scope"));
            subject = Wire::text(request, "subject");
            if (subject.isEmpty())
                return Reply::error(QStringLiteral("missing_subject"));
            if (subject == caller.uid())
                return Reply::error(QStringLiteral("conflict_of_interest"));
            if (!isEvidenceSender(c, subject))
                return Reply::error(QStringLiteral("invalid_scope"));
        } else {
            // For a user case the reported account is the subject, whatever "subject" the request
            // may carry.
            subject = c.value(QStringLiteral("target")).toString();
        }
    }
    const qint64 now = state.nowSeconds();
    // The scope is the group's id for a group case and "server" for a user case. With 7200 seconds
    // the decision ends two hours after now.
    QJsonObject decision{{QStringLiteral("receipt"), c.value(QStringLiteral("receipt"))},
                         {QStringLiteral("action"), action},
                         {QStringLiteral("policy"), policy},
                         {QStringLiteral("scope"), group ? c.value(QStringLiteral("target")).toString() : QStringLiteral("server")},
                         {QStringLiteral("starts"), now},
                         {QStringLiteral("ends"), now + seconds},
                         {QStringLiteral("appealed"), false}};
    if (!subject.isEmpty())
        decision.insert(QStringLiteral("subject"), subject);
    c.insert(QStringLiteral("decision"), decision);
    // Kept beside the decision, not in it, because mod_status hands the whole decision to its
    // subject. Review reads it to keep the decider from hearing the appeal.
    c.insert(QStringLiteral("decidedBy"), caller.uid());
    putCase(state, c);
    return Reply::ok();
}

QJsonObject appeal(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject c = Moderation::find(state, Wire::text(request, "receipt"));
    // An unknown receipt or an undecided case gives an empty object here, which fails the subject
    // test below like a stranger's request.
    QJsonObject decision = c.value(QStringLiteral("decision")).toObject();
    // Only the account the decision names; to anyone else the case does not exist.
    if (decision.value(QStringLiteral("subject")) != QJsonValue(caller.uid()))
        return Reply::error(Wire::kNotFound);
    // One appeal per case. The end of the sanction is not tested, so one that has run out can
    // still be appealed.
    if (decision.value(QStringLiteral("appealed")).toBool() || decision.value(QStringLiteral("action")) == QJsonValue(QStringLiteral("dismiss")))
        return Reply::error(QStringLiteral("case_closed"));
    // Trimmed first, so text of nothing but spaces counts as empty and outer spaces do not use up
    // the limit.
    const QString text = Wire::text(request, "text").trimmed();
    if (text.isEmpty() || text.size() > kMaxStatement)
        return Reply::error(Wire::kInvalidInput);
    // This flag puts the case into mod_appeals and opens its material to reviewers. The decision
    // is a copy, so it has to be inserted into the case again before putCase.
    decision.insert(QStringLiteral("appealed"), true);
    c.insert(QStringLiteral("decision"), decision);
    c.insert(QStringLiteral("statement"), text);
    putCase(state, c);
    return Reply::ok();
}

QJsonObject review(ServerState& state, Caller& caller, const QJsonObject& request)
{
    if (!Moderation::hasRole(state, caller.uid(), Moderation::kReviewer))
        return Reply::error(Wire::kForbidden);
    QJsonObject refusal;
    QJsonObject c = caseFor(state, request, &refusal);
    if (c.isEmpty())
        return refusal;
    QJsonObject decision = c.value(QStringLiteral("decision")).toObject();
    // Needs an appeal that has no outcome yet, so a case cannot be reviewed twice.
    if (!decision.value(QStringLiteral("appealed")).toBool() || decision.contains(QStringLiteral("outcome")))
        return Reply::error(QStringLiteral("case_closed"));
    const QJsonValue self(caller.uid());
    // One account may hold both roles, so the role test above does not keep the deciding operator
    // out; this does, along with the reporter and the sanctioned account.
    if (c.value(QStringLiteral("decidedBy")) == self || c.value(QStringLiteral("reporter")) == self
        || decision.value(QStringLiteral("subject")) == self)
        return Reply::error(QStringLiteral("conflict_of_interest"));
    const QString outcome = Wire::text(request, "outcome");
    const QString finding = Wire::text(request, "finding");
    // Each outcome has its own findings: "uphold" takes only "policy_confirmed", "lift" takes
    // either of the other two. A mixed pair such as "lift" with "policy_confirmed" is refused.
    const bool fits = (outcome == QLatin1String("uphold") && finding == QLatin1String("policy_confirmed"))
        || (outcome == QLatin1String("lift")
            && (finding == QLatin1String("insufficient_evidence") || finding == QLatin1String("scope_error")));
    if (!fits)
        return Reply::error(Wire::kInvalidInput);
    // The outcome settles the appeal for good. "uphold" leaves the end as decided, while a lift at
    // 4000 of a sanction ending at 5000 moves the end to 4000.
    decision.insert(QStringLiteral("outcome"), outcome);
    decision.insert(QStringLiteral("finding"), finding);
    // A lift ends the sanction now; one already over keeps the end it had.
    if (outcome == QLatin1String("lift"))
        decision.insert(QStringLiteral("ends"), qMin(decision.value(QStringLiteral("ends")).toInteger(), state.nowSeconds()));
    c.insert(QStringLiteral("decision"), decision);
    putCase(state, c);
    return Reply::ok();
}

} // namespace

namespace Moderation {

// The reference is writable, so the lists can be filled through it; hasRole reads the same object
// on each call.
Roles& roles(ServerState& state)
{
    return state.derived<Roles>(QStringLiteral("moderation.roles"));
}

bool hasRole(ServerState& state, const QString& uid, const QString& role)
{
    const Roles& all = roles(state);
    // A role other than these two gets an empty list, so the answer is false.
    const QStringList& holders = role == kOperator ? all.operators : role == kReviewer ? all.reviewers : QStringList();
    for (const QString& identity : holders)
        if (AccountRecords::lookup(state, identity) == uid)
            return true;
    return false;
}

QJsonObject find(ServerState& state, const QString& receipt)
{
    // Returns a copy, and an unknown receipt gives an empty object. Changes to it reach the state
    // only through putCase.
    return receipt.isEmpty() ? QJsonObject() : reports(state).value(receipt).toObject();
}

} // namespace Moderation

void registerModerationOps(OpTable& table)
{
    using Op = QJsonObject (*)(ServerState&, Caller&, const QJsonObject&);
    // The names on the left are the op names that requests use; each handler must have exactly the
    // Op signature to fit the array.
    const std::pair<const char*, Op> ops[] = {{"report", report},       {"mod_status", status}, {"mod_cases", cases},
                                              {"mod_appeals", appeals}, {"mod_case", caseOp},   {"mod_chunk", chunk},
                                              {"mod_decide", decide},   {"mod_appeal", appeal}, {"mod_review", review}};
    // Every op sees the cases as the retention periods leave them, as the blob store sweeps.
    for (const auto& entry : ops) {
        // Copied into the lambda by value, since the array is local and gone by the time a request
        // arrives.
        const Op op = entry.second;
        table.add(QLatin1String(entry.first), [op](ServerState& state, Caller& caller, const QJsonObject& request) {
            // Must run before the handler: decide and the case lists trust "expired", and mod_case
            // and mod_chunk take a missing submission as the end of the evidence period.
            Moderation::sweep(state);
            return op(state, caller, request);
        });
    }
}
