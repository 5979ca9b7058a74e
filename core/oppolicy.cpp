/*
 * Answers how the outcome of a request is treated, from two tables: one by op, one by error code.
 * of() goes through an index built from rows(), while ErrorCodes looks up a code's Rule and falls
 * back to defaults for codes not listed. In dispatch the op's own text() is tried before the
 * common ErrorCodes::text(). The tables are function-local statics, built on first use and then
 * only read, so returned Policy references stay valid while the program runs.
 */
#include "core/oppolicy.h"

#include <QCoreApplication>
#include <QHash>

namespace OpPolicy {

namespace {

// Codes a server without the op answers with; such an op is optional on the server.
const QStringList kAbsent{QStringLiteral("unknown_operation"), QStringLiteral("invalid_input")};
// A relay peer that is not there yet, or a relay the server does not run.
const QStringList kRelayCourse{QStringLiteral("relay_wait"), QStringLiteral("relay_offline"),
                               QStringLiteral("unknown_operation"), QStringLiteral("not_found")};

// The macro only marks the text for the translation tools; the translating happens in text(), so
// the language is that of the moment of the call.
const CodeText kAccountNotFound{"not_found", QT_TRANSLATE_NOOP("ChatClient", "未找到该账号")};

struct Row {
    const char* op;
    Policy policy;
};

// scopeMembers is not set here and keeps the default from Policy, so a row that needs another
// value needs an added parameter.
Row row(const char* op, unsigned traits, QStringList unreported = {}, QList<CodeText> texts = {})
{
    Row out{op, Policy()};
    out.policy.traits = traits;
    out.policy.unreported = std::move(unreported);
    out.policy.texts = std::move(texts);
    return out;
}

// One row an op; a name ending in "_" stands for every op it begins.
const QList<Row>& rows()
{
    // kAbsent and kRelayCourse are copied on first use, so this must not first run during another
    // file's static initialisation, when those lists may not be built yet.
    static const QList<Row> table{
        row("contacts", Quiet | Background),
        row("sync", Quiet | Background),
        row("send", Framed | Background),
        row("recalls", Quiet, kAbsent),
        row("stranger_inbox", Quiet, kAbsent),
        row("stranger_send", Framed),
        row("groups", Quiet, kAbsent),
        row("group_sync", Quiet),
        row("group_send", Framed),
        row("ping", Quiet | Anonymous),
        row("service_policy", Anonymous),
        row("device_list", Quiet),
        row("pair_status", Quiet),
        row("typing", Silent),
        row("typing_get", Quiet | Silent),
        row("receipts", Quiet | Silent),
        row("status_batch", Quiet | Silent),
        row("history_sync", Quiet | Silent),
        row("history_needed", Quiet | Silent),
        row("history_grant", Quiet | Silent),
        // Transfer steps keep their codes in the record for the transfer list; nothing is shown.
        row("blob_begin", Quiet | Silent),
        row("blob_put", Quiet | Silent | Framed),
        row("blob_finish", Quiet | Silent),
        row("blob_get", Quiet | Silent),
        row("mod_chunk", Quiet),
        row("avatar_poll", Quiet),
        row("request", Framed),
        row("report", Framed, {},
            {{"invalid_evidence", QT_TRANSLATE_NOOP("ChatClient", "所选消息无法在服务器上核对，请重新选择证据。")}}),
        row("relay_put", Quiet | Framed, kRelayCourse),
        row("relay_", Quiet, kRelayCourse),
        row("push_", Mute),
        row("friend_find", 0, {}, {kAccountNotFound}),
        row("share_resolve", 0, {}, {kAccountNotFound}),
        row("lookup", 0, {}, {kAccountNotFound}),
        row("profile_get", 0, {}, {kAccountNotFound}),
        row("account_password", 0, {}, {{"invalid_credentials", QT_TRANSLATE_NOOP("ChatClient", "当前密码不正确。")}}),
        row("account_delete", 0, {},
            {{"transfer_required", QT_TRANSLATE_NOOP("ChatClient", "请先转让或解散你拥有的多人群，再注销账号。")}}),
    };
    return table;
}

struct Lookup {
    QHash<QString, const Policy*> exact;
    QList<std::pair<QString, const Policy*>> prefixes;
};

const Lookup& lookup()
{
    static const Lookup built = [] {
        Lookup out;
        // Must be bound by reference: the index stores the address of each row's policy, and a
        // copy would die with the loop step.
        for (const Row& row : rows()) {
            const QString name = QString::fromLatin1(row.op);
            if (name.endsWith(u'_'))
                out.prefixes.append({name, &row.policy});
            else
                out.exact.insert(name, &row.policy);
        }
        return out;
    }();
    return built;
}

}

const Policy& of(const QString& op)
{
    static const Policy defaults;
    const Lookup& table = lookup();
    // Exact names go first so a row can override its prefix: relay_put gets Quiet and Framed from
    // its own row, other ops beginning with relay_ get Quiet alone.
    if (const Policy* exact = table.exact.value(op))
        return *exact;
    // The first matching prefix in table order wins, so if two prefixes ever overlap, the longer
    // one has to stand earlier in rows().
    for (const auto& [prefix, policy] : table.prefixes)
        if (op.startsWith(prefix))
            return *policy;
    return defaults;
}

QStringList names()
{
    QStringList out;
    for (const Row& row : rows())
        out.append(QString::fromLatin1(row.op));
    return out;
}

QString scope(const Policy& policy, const QJsonObject& request)
{
    for (const QString& member : policy.scopeMembers) {
        const QJsonValue value = request.value(member);
        if (value.isString())
            return value.toString();
    }
    return QString();
}

QString text(const Policy& policy, const QString& code)
{
    for (const CodeText& entry : policy.texts)
        if (code == QLatin1String(entry.code))
            return QCoreApplication::translate("ChatClient", entry.text);
    // An empty result means the op has no wording of its own for the code, which sends dispatch on
    // to ErrorCodes::text().
    return QString();
}

}

namespace ErrorCodes {

namespace {

struct Rule {
    // The defaults matter: QHash::value builds such a Rule for an unlisted code, which therefore
    // counts as terminal, is not kept queued and has no text.
    Rule(Class kind = Class::Terminal, bool keepsQueued = false, const char* text = nullptr, bool onTransfer = false)
        : kind(kind), keepsQueued(keepsQueued), text(text), onTransfer(onTransfer)
    {
    }
    Class kind;
    bool keepsQueued;
    const char* text; // translated in the ChatClient context
    bool onTransfer;  // a transfer row shows the text in place of its status
};

const char* const kBothOnline = QT_TRANSLATE_NOOP("ChatClient", "等待发送方和接收方同时在线");

const QHash<QString, Rule>& rules()
{
    // The empty code is listed because a reply without an `error` member yields one in dispatch;
    // without this row it would be terminal and not transient.
    static const QHash<QString, Rule> table{
        {QString(), {Class::Transient, true}},
        {QStringLiteral("storage_error"), {Class::Transient, true}},
        {QStringLiteral("server_busy"), {Class::Transient, true}},
        {QStringLiteral("transport_timeout"), {Class::Transient, true}},
        {QStringLiteral("transport_closed"), {Class::Transient, true}},
        {QStringLiteral("upload_busy"), {Class::Transient, true}},
        {QStringLiteral("backup_busy"), {Class::Transient, true}},
        {QStringLiteral("relay_busy"), {Class::Transient, true}},
        {QStringLiteral("relay_offline"), {Class::Transient, true, kBothOnline, true}},
        {QStringLiteral("relay_wait"), {Class::Transient, true, kBothOnline, true}},
        {QStringLiteral("relay_unavailable"),
         {Class::Terminal, false, QT_TRANSLATE_NOOP("ChatClient", "在线转发暂不可用，请检查会话权限。"), true}},
        {QStringLiteral("relay_requires_upgrade"),
         {Class::Terminal, false, QT_TRANSLATE_NOOP("ChatClient", "服务器需要升级才能在线转发。"), true}},
        {QStringLiteral("media_resend_required"),
         {Class::Terminal, false, QT_TRANSLATE_NOOP("ChatClient", "请重新选择原始图片或视频发送。"), true}},
        {QStringLiteral("unauthorized"), {Class::SessionEnded, true}},
        {QStringLiteral("device_revoked"), {Class::SessionEnded, true}},
        {QStringLiteral("password_changed"), {Class::SessionEnded, false}},
        {QStringLiteral("rate_limited"), {Class::RateLimited, true}},
        {QStringLiteral("slow_mode"), {Class::RateLimited, true}},
        {QStringLiteral("weak_password"),
         {Class::Terminal, false,
          QT_TRANSLATE_NOOP("ChatClient", "请使用与旧密码不同的 12 至 128 个字符，且不能只含空格或包含控制字符。")}},
        {QStringLiteral("request_limit"),
         {Class::Terminal, false, QT_TRANSLATE_NOOP("ChatClient", "待处理的好友申请已满，请稍后再试。")}},
        {QStringLiteral("invalid_source"),
         {Class::Terminal, false, QT_TRANSLATE_NOOP("ChatClient", "申请来源已失效，请重新查找该账号。")}},
        {QStringLiteral("no_request"),
         {Class::Terminal, false, QT_TRANSLATE_NOOP("ChatClient", "好友申请已变更，请刷新后重试。")}},
        {QStringLiteral("blocked"), {Class::Terminal, false, QT_TRANSLATE_NOOP("ChatClient", "已屏蔽联系，操作未送达。")}},
    };
    return table;
}

Rule rule(const QString& code)
{
    // Exact: a code in other letters is another code.
    return rules().value(code);
}

}

Class classOf(const QString& code)
{
    return rule(code).kind;
}

bool keepsQueued(const QString& code)
{
    // Independent of the class: unauthorized and password_changed both end the session, yet the
    // first keeps queued items and the second does not.
    return rule(code).keepsQueued;
}

bool limitsScope(const QString& code)
{
    // dispatch then keys the hold by op and rateKey: slow_mode on group_send with rateKey g1
    // blocks `group_send:g1`, while rate_limited blocks `group_send` whole.
    return code == QLatin1String("slow_mode");
}

bool revokesSavedCredential(const QString& code)
{
    return code == QLatin1String("password_changed");
}

QString text(const QString& code)
{
    const char* text = rule(code).text;
    return text ? QCoreApplication::translate("ChatClient", text) : QString();
}

QString transferText(const QString& code)
{
    const Rule found = rule(code);
    // `blocked` has a text but no onTransfer, so text() gives its wording and this gives an empty
    // string; relay_wait gives the same wording from both.
    return found.onTransfer ? QCoreApplication::translate("ChatClient", found.text) : QString();
}

bool passes(const QString& code)
{
    const Class kind = classOf(code);
    // Session-ending codes do not pass, even those with keepsQueued set, such as unauthorized.
    return kind == Class::Transient || kind == Class::RateLimited;
}

}
