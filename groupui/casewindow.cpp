/*
 * Shows an account the decisions made about it and lets it appeal, and gives operators and
 * reviewers their queues of reports and appeals. The mode box picks the list: load fetches it,
 * choosing a row runs select, and submit gathers the answers in nested dialogs, sends them and
 * loads again. Requests go through call, which drops replies for a closed window or a changed
 * account. The receipt of the current row and a load counter tell late replies from current ones,
 * and texts are built from codes when shown, so they can follow a language switch.
 */
#include "groupui/casewindow.h"

#include "attachments/attachmentpolicy.h"
#include "conversation/media.h"
#include "core/chatclient.h"
#include "core/jsonnumber.h"
#include "kit/files.h"
#include "kit/livelanguage.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace {

// A missing member and one that is not a string both read as empty, so callers need no type check
// of their own.
QString textOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// Pairs a code from the protocol with its source text. Both point at string literals, so the
// tables own nothing.
struct Label {
    const char* code;
    const char* source;
};

// Translated at each lookup, never kept: the language may change while the program runs.
const Label kErrorLabels[] = {
    {"forbidden", QT_TRANSLATE_NOOP("QObject", "没有操作权限")},
    {"account_restricted", QT_TRANSLATE_NOOP("QObject", "账号处置生效中")},
    {"case_closed", QT_TRANSLATE_NOOP("QObject", "案件已结案")},
    {"conflict_of_interest", QT_TRANSLATE_NOOP("QObject", "本案需要其他审核员处理")},
    {"case_unavailable", QT_TRANSLATE_NOOP("QObject", "材料已移除")},
    {"invalid_input", QT_TRANSLATE_NOOP("QObject", "请检查填写内容")},
    {"case_expired", QT_TRANSLATE_NOOP("QObject", "举报材料已过期")},
    {"invalid_scope", QT_TRANSLATE_NOOP("QObject", "此处置超出群范围")},
    {"missing_subject", QT_TRANSLATE_NOOP("QObject", "缺少可核对发送人的群消息材料")},
    {"not_found", QT_TRANSLATE_NOOP("QObject", "记录不存在")},
    {"storage_error", QT_TRANSLATE_NOOP("QObject", "服务器存储失败")},
};

// Two codes may share a wording, as "unsubstantiated" and "insufficient_evidence" do.
// Cases::choose finds its answer by wording, so such a pair must not be offered in one list.
const Label kNameLabels[] = {
    {"dismiss", QT_TRANSLATE_NOOP("QObject", "结案")},
    {"warn", QT_TRANSLATE_NOOP("QObject", "警告")},
    {"rate", QT_TRANSLATE_NOOP("QObject", "限流")},
    {"mute", QT_TRANSLATE_NOOP("QObject", "禁言")},
    {"suspend", QT_TRANSLATE_NOOP("QObject", "暂停账号")},
    {"ban", QT_TRANSLATE_NOOP("QObject", "封禁")},
    {"harassment", QT_TRANSLATE_NOOP("QObject", "骚扰")},
    {"spam", QT_TRANSLATE_NOOP("QObject", "垃圾消息")},
    {"threat", QT_TRANSLATE_NOOP("QObject", "威胁")},
    {"unsubstantiated", QT_TRANSLATE_NOOP("QObject", "材料不足")},
    {"lift", QT_TRANSLATE_NOOP("QObject", "解除")},
    {"uphold", QT_TRANSLATE_NOOP("QObject", "维持")},
    {"insufficient_evidence", QT_TRANSLATE_NOOP("QObject", "材料不足")},
    {"scope_error", QT_TRANSLATE_NOOP("QObject", "处置范围有误")},
    {"policy_confirmed", QT_TRANSLATE_NOOP("QObject", "核实违规")},
    {"server", QT_TRANSLATE_NOOP("QObject", "本服务器")},
};

// The array is taken by reference so that its length is deduced. The context "QObject" has to be
// the one named in the tables' QT_TRANSLATE_NOOP, or the translation is not found. An unknown code
// gives nullopt and leaves the fallback to the caller.
template <std::size_t N>
std::optional<QString> lookup(const Label (&labels)[N], const QString& code)
{
    for (const Label& label : labels)
        if (code == QLatin1String(label.code))
            return QCoreApplication::translate("QObject", label.source);
    return std::nullopt;
}

// Shown in the local time zone: the value 0 reads 1970-01-01 00:00 where the zone is UTC.
QString minute(const QJsonValue& seconds)
{
    return QDateTime::fromSecsSinceEpoch(JsonNumber::whole(seconds, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// These serve both as the data behind the mode box entries and as the role names looked for in the
// server's reply, so they must keep the server's spelling.
const QString kUser = QStringLiteral("user");
const QString kOperator = QStringLiteral("operator");
const QString kReviewer = QStringLiteral("reviewer");

}

// Errors are looked up before names, and a code in neither table comes back unchanged. "mute"
// gives its label, while a UID such as "100000000002" gives itself, which lets submit pass UIDs
// through choose.
QString caption(const QString& code)
{
    if (const std::optional<QString> e = lookup(kErrorLabels, code))
        return *e;
    return lookup(kNameLabels, code).value_or(code);
}

// One line for each fact, in the language of the moment; the result has to be built again after a
// language switch.
QString describe(const QJsonObject& decision)
{
    QStringList lines{
        QObject::tr("编号 %1").arg(textOf(decision, "receipt")),
        QObject::tr("处置 %1 · %2").arg(caption(textOf(decision, "action")), caption(textOf(decision, "policy"))),
        QObject::tr("范围 %1").arg(caption(textOf(decision, "scope"))),
        QObject::tr("期限 %1 至 %2").arg(minute(decision.value(QStringLiteral("starts"))),
                                         minute(decision.value(QStringLiteral("ends")))),
    };
    // A review result takes precedence over the note that an appeal was made: a decision with both
    // "outcome" and "appealed" shows the result alone.
    if (decision.contains(QStringLiteral("outcome")))
        lines.append(QObject::tr("复核结果 %1 · %2")
                         .arg(caption(textOf(decision, "outcome")), caption(textOf(decision, "finding"))));
    else if (decision.value(QStringLiteral("appealed")).toBool())
        lines.append(QObject::tr("申诉已提交"));
    return lines.join(u'\n');
}

namespace {

// Decisions about the own account, and the queues of operators and reviewers. Every reply is
// checked against the window, the account, the load and the row it was asked for: one client
// serves every window, and nested dialogs let replies and account changes in at any time.
class Cases : public QDialog {
    Q_OBJECT

public:
    Cases(QMainWindow& window, ChatClient& client);
    ~Cases() override;

    void load();
    void call(const QString& op, const QJsonObject& body, std::function<void(const QJsonObject&)> callback);
    void select();
    void submit();
    QString choose(const QString& title, const QStringList& codes);
    void save();
    void exported(const QString& receipt, bool ok);
    void accountChanged();
    void retranslate();

private:
    QString mode() const { return m_mode->currentData().toString(); }
    QJsonObject row() const;
    // The receipt identifies a row across replies and dialogs; it is empty when no row is
    // selected.
    QString receipt() const { return textOf(row(), "receipt"); }
    // After a nested dialog: the window, the account and the row are still the ones it was for.
    bool still(const QPointer<Cases>& self, const QString& receipt) const;
    bool confirm();
    // The status line, kept as what makes it so that a language switch can say it again.
    void say(std::function<QString()> text);
    void actionText();

    // Each entry carries, as its data, the attachment fields that save needs.
    QComboBox* m_attachments;
    QPushButton* m_save;
    // Held by reference, so the client has to outlive the window.
    ChatClient& m_client;
    // The account the window was opened for. It stays fixed, and a different uid in the client
    // makes replies void and closes the window.
    const QString m_ownUid;
    QComboBox* m_mode;
    // The distinct senders in the selected case's evidence, without the reporter: those a group
    // decision can be aimed at. Filled by the reply in select.
    QStringList m_senders;
    // Each item keeps its whole record under Qt::UserRole, from which row, the labels and the
    // details are made.
    QListWidget* m_records;
    QPlainTextEdit* m_detail;
    QLabel* m_status;
    QPushButton* m_refresh;
    QPushButton* m_action;
    std::function<QString()> m_said;
    // The number of the newest load. A reply remembers the number it was asked under and is
    // dropped when the two differ.
    int m_loads = 0;
};

// A mode that is neither operator nor reviewer counts as the account's own decisions, the same
// fallback that actionText and submit's opposite branch order must be read against.
QString modeName(const QString& mode)
{
    if (mode == kOperator)
        return Cases::tr("待处理举报");
    if (mode == kReviewer)
        return Cases::tr("待复核申诉");
    return Cases::tr("我的处置");
}

// A decision reads as its action and receipt; a report without an "action" shows the bare receipt.
QString recordLabel(const QJsonObject& record)
{
    QString label = textOf(record, "receipt");
    if (record.contains(QStringLiteral("action")))
        label = caption(textOf(record, "action")) + QStringLiteral(" · ") + label;
    return label;
}

// The window starts with the account's own decisions as its one mode; the others are added when a
// reply names the roles. It requests nothing itself: openCaseWindow calls load.
Cases::Cases(QMainWindow& window, ChatClient& client)
    : QDialog(&window)
    , m_attachments(new QComboBox(this))
    , m_save(new QPushButton(tr("另存选中附件"), this))
    , m_client(client)
    , m_ownUid(client.uid())
    , m_mode(new QComboBox(this))
    , m_records(new QListWidget(this))
    , m_detail(new QPlainTextEdit(this))
    , m_status(new QLabel(this))
    , m_refresh(new QPushButton(tr("刷新"), this))
    , m_action(new QPushButton(this))
{
    setObjectName(QStringLiteral("caseWindow"));
    setWindowTitle(tr("处置与申诉"));
    // Closing destroys the object, which is why code that resumes after a dialog or a reply goes
    // through a QPointer first.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(590, 490);

    m_attachments->setObjectName(QStringLiteral("caseAttachments"));
    m_save->setObjectName(QStringLiteral("saveCaseAttachment"));
    m_mode->setObjectName(QStringLiteral("caseMode"));
    // Added before currentIndexChanged is connected, as the first entry becomes current at once
    // and would otherwise start a load from the constructor.
    m_mode->addItem(modeName(kUser), kUser);
    m_detail->setReadOnly(true);
    m_status->setObjectName(QStringLiteral("caseStatus"));
    // Unknown refusal codes arrive as they are, so nothing here is read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    // Push buttons in a QDialog are auto-default, so Enter could otherwise press one of them.
    for (QPushButton* button : {m_save, m_refresh, m_action})
        button->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_mode);
    layout->addWidget(m_records);
    layout->addWidget(m_detail);
    layout->addWidget(m_attachments);
    layout->addWidget(m_save);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_action);
    layout->addLayout(buttons);

    m_attachments->hide();
    m_save->hide();
    m_action->setEnabled(false);

    connect(m_save, &QPushButton::clicked, this, &Cases::save);
    // The signal reaches each open window, so exported compares the receipt to tell whether the
    // result belongs here.
    connect(&client, &ChatClient::caseAttachmentExported, this,
            [this](const QString& receipt, const QString&, bool ok) { exported(receipt, ok); });
    connect(m_refresh, &QPushButton::clicked, this, &Cases::load);
    connect(m_mode, &QComboBox::currentIndexChanged, this, &Cases::load);
    connect(m_records, &QListWidget::currentRowChanged, this, &Cases::select);
    connect(m_action, &QPushButton::clicked, this, &Cases::submit);
    connect(&client, &ChatClient::changed, this, &Cases::accountChanged);
    LiveLanguage::follow(*this, [this] { retranslate(); });
}

// An empty function clears the line. The argument is a copy, so retranslate can pass m_said itself
// and have it moved back into place.
void Cases::say(std::function<QString()> text)
{
    m_said = std::move(text);
    m_status->setText(m_said ? m_said() : QString());
}

void Cases::actionText()
{
    const QString mode = this->mode();
    m_action->setText(mode == kOperator   ? tr("处置举报")
                      : mode == kReviewer ? tr("提交复核")
                                          : tr("提交申诉"));
}

// Replaces texts in place and leaves the item data alone, so mode and row stay selected and no
// list is fetched again.
void Cases::retranslate()
{
    setWindowTitle(tr("处置与申诉"));
    m_save->setText(tr("另存选中附件"));
    m_refresh->setText(tr("刷新"));
    for (int i = 0; i < m_mode->count(); ++i)
        m_mode->setItemText(i, modeName(m_mode->itemData(i).toString()));
    actionText();
    for (int i = 0; i < m_records->count(); ++i) {
        QListWidgetItem* item = m_records->item(i);
        // Built from the stored record, since the old label holds words of the previous language.
        item->setText(recordLabel(item->data(Qt::UserRole).toJsonObject()));
    }
    // The detail is made of captions: drawn again, and for a case asked again, as a new selection is.
    if (m_records->currentItem())
        select();
    say(m_said);
}

Cases::~Cases() = default;

// Without a selection the object is empty, which callers take as the sign to do nothing.
QJsonObject Cases::row() const
{
    const QListWidgetItem* item = m_records->currentItem();
    return item ? item->data(Qt::UserRole).toJsonObject() : QJsonObject();
}

// This reads members, so callers must have left already if the window is gone. They have: choose
// then returns an empty text and confirm false, and the other dialogs are followed by a test of
// self.
bool Cases::still(const QPointer<Cases>& self, const QString& receipt) const
{
    return self && m_client.uid() == m_ownUid && this->receipt() == receipt;
}

// Empties the window before asking, so nothing from the old list can be acted on while the request
// is under way. The mode decides both the operation and the member of the reply that holds the
// rows.
void Cases::load()
{
    const int load = ++m_loads;
    const QString mode = this->mode();
    m_records->clear();
    m_detail->clear();
    m_attachments->clear();
    m_attachments->hide();
    m_save->hide();
    m_action->setEnabled(false);
    say([] { return tr("正在读取…"); });

    QString op = QStringLiteral("mod_status");
    QString key = QStringLiteral("decisions");
    actionText();
    if (mode == kOperator) {
        op = QStringLiteral("mod_cases");
        key = QStringLiteral("cases");
    } else if (mode == kReviewer) {
        op = QStringLiteral("mod_appeals");
        key = QStringLiteral("appeals");
    }

    call(op, {}, [this, load, mode, key](const QJsonObject& reply) {
        // After two quick refreshes the first reply carries 1 while m_loads is 2; letting it in
        // would mix its rows with the second list.
        if (load != m_loads)
            return;
        // Roles are read from the reply to the account's own list only, the one the window opens
        // with.
        if (mode == kUser) {
            // An account may hold both roles; a server that names one gives "role" only.
            QJsonArray roles = reply.value(QStringLiteral("roles")).toArray();
            if (roles.isEmpty())
                roles.append(reply.value(QStringLiteral("role")));
            // The findData test keeps a refresh from adding a mode twice. New entries go to the
            // end, so the current mode does not move.
            for (const QString& role : {kOperator, kReviewer})
                if (roles.contains(role) && m_mode->findData(role) < 0)
                    m_mode->addItem(modeName(role), role);
        }
        for (const QJsonValue& value : reply.value(key).toArray()) {
            if (!value.isObject())
                continue;
            const QJsonObject record = value.toObject();
            // Giving the list as parent also inserts the item, so no separate add is needed.
            auto* item = new QListWidgetItem(recordLabel(record), m_records);
            item->setData(Qt::UserRole, record);
        }
        if (m_records->count() == 0)
            say([] { return tr("没有记录"); });
        else
            say({});
        // Comes last because it runs select through currentRowChanged: the record must be in place
        // by then, and an error reported by that request must not be wiped by the status set
        // above.
        if (m_records->count() > 0)
            m_records->setCurrentRow(0);
    });
}

// The callback runs only for a reply with "ok", and after the window and account have been
// checked. That is what lets load, select and submit capture a bare this in theirs.
void Cases::call(const QString& op, const QJsonObject& body, std::function<void(const QJsonObject&)> callback)
{
    QPointer<Cases> self(this);
    const QString uid = m_ownUid;
    m_client.moderationCall(op, body, [self, uid, callback](const QJsonObject& reply) {
        // Dropped without a word: a refusal meant for the former account says nothing to the
        // present one.
        if (!self || self->m_client.uid() != uid)
            return;
        if (reply.value(QStringLiteral("ok")).toBool()) {
            callback(reply);
            return;
        }
        // The code is kept and not its caption, so the line can be said again in another language.
        // "case_closed" shows its label, an unknown code shows as it is, and without a code the
        // server's own message is used.
        const QString code = textOf(reply, "error");
        self->say([code, message = textOf(reply, "message")] {
            return QObject::tr("操作失败 · %1").arg(code.isEmpty() ? message : caption(code));
        });
    });
}

// Clears the previous row's details first, so that a failed or slow request cannot leave them
// beside the new selection. Own decisions are drawn from the list record; reports and appeals need
// a further request.
void Cases::select()
{
    m_senders.clear();
    m_detail->clear();
    m_attachments->clear();
    m_attachments->hide();
    m_save->hide();
    m_action->setEnabled(false);
    const QJsonObject record = row();
    if (record.isEmpty())
        return;

    if (mode() == kUser) {
        m_detail->setPlainText(describe(record));
        // A decision can be appealed while no appeal is noted on it, and a dismissal has nothing
        // to appeal.
        m_action->setEnabled(!record.value(QStringLiteral("appealed")).toBool()
                             && textOf(record, "action") != QLatin1String("dismiss"));
        return;
    }

    const QString receipt = textOf(record, "receipt");
    const int load = m_loads;
    call(QStringLiteral("mod_case"), {{QStringLiteral("receipt"), receipt}}, [this, receipt, load](const QJsonObject& reply) {
        // Both tests are needed: the receipt catches a move to another row, the load number a list
        // fetched again in which the same receipt is selected.
        if (load != m_loads || this->receipt() != receipt)
            return;
        // A repeated selection of the same row may answer twice; each answer stands alone.
        m_senders.clear();
        m_attachments->clear();
        QStringList lines;
        if (reply.contains(QStringLiteral("case"))) {
            // A missing level gives an empty object, so a partial reply leads to empty fields and
            // not to a failure.
            const QJsonObject submission =
                reply.value(QStringLiteral("case")).toObject().value(QStringLiteral("submission")).toObject();
            const QString reporter = textOf(submission, "reporter");
            lines.append(tr("对象 %1").arg(textOf(submission, "target")));
            lines.append(tr("举报原因 %1").arg(textOf(submission, "reason")));
            for (const QJsonValue& value : submission.value(QStringLiteral("evidence")).toArray()) {
                const QJsonObject entry = value.toObject();
                const QJsonObject attachment = entry.value(QStringLiteral("attachment")).toObject();
                // Pictures and videos never reach a moderator's disk from here.
                if (!attachment.isEmpty() && !AttachmentPolicy::isVisual(attachment)) {
                    const QString label = Media::safeName(textOf(attachment, "name")) + QStringLiteral(" · ")
                        + Kit::dataSize(JsonNumber::whole(attachment.value(QStringLiteral("size")), 0));
                    QJsonObject file;
                    // The entry keeps these five fields and nothing else of the attachment; save
                    // takes the name and blob from them.
                    for (const char* key : {"blob", "name", "mime", "size", "sha256"})
                        file.insert(QLatin1String(key), attachment.value(QLatin1String(key)));
                    m_attachments->addItem(label, file);
                    m_attachments->show();
                    m_save->show();
                    lines.append(tr("附件 %1 · SHA-256 %2").arg(label, textOf(attachment, "sha256")));
                }
                const QString from = textOf(entry, "from");
                // With reporter A and evidence from A, B, B and C this leaves B and C, in order of
                // first appearance.
                if (from != reporter && !m_senders.contains(from))
                    m_senders.append(from);
                lines.append(tr("附证消息 %1 · 发送人 %2").arg(textOf(entry, "id"), from));
                lines.append(textOf(entry, "text"));
            }
        } else {
            lines.append(tr("原举报材料已过期"));
        }
        // Outside the branch above, so the decision and the appeal's statement are shown even when
        // the reported material has expired.
        if (reply.contains(QStringLiteral("decision")))
            lines.append(describe(reply.value(QStringLiteral("decision")).toObject()));
        if (reply.contains(QStringLiteral("statement")))
            lines.append(tr("申诉说明 %1").arg(textOf(reply, "statement")));
        m_detail->setPlainText(lines.join(u'\n'));
        // Enabled here and not at selection, so a report or appeal can be acted on only once its
        // details are on screen.
        m_action->setEnabled(true);
    });
}

// Shows captions but returns the code: for "lift" and "uphold", picking the second label gives
// index 1 and so "uphold". Empty means cancelled or the window gone. The captions in one list have
// to differ, as indexOf returns the first match.
QString Cases::choose(const QString& title, const QStringList& codes)
{
    QStringList labels;
    for (const QString& code : codes)
        labels.append(caption(code));
    QPointer<Cases> self(this);
    // On the heap because the window is its parent: if the window is destroyed during exec it
    // deletes the dialog too, and a dialog on the stack would then be destroyed twice.
    auto* dialog = new QInputDialog(this);
    dialog->setWindowTitle(title);
    dialog->setLabelText(title);
    dialog->setComboBoxItems(labels);
    dialog->setComboBoxEditable(false);
    dialog->setTextValue(labels.value(0));
    const bool chosen = dialog->exec() == QDialog::Accepted;
    if (!self) // the dialog went with the window
        return {};
    const QString text = dialog->textValue();
    delete dialog;
    const qsizetype at = chosen ? labels.indexOf(text) : -1;
    return at < 0 ? QString() : codes.at(at);
}

// False covers both a refusal and a window destroyed meanwhile; in the second case the box went
// with its parent and must not be deleted again.
bool Cases::confirm()
{
    QPointer<Cases> self(this);
    auto* box = new QMessageBox(QMessageBox::Question, tr("确认提交"), tr("提交本次处理结果？"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText);
    const bool yes = box->exec() == QMessageBox::Yes;
    if (!self)
        return false;
    delete box;
    return yes;
}

// Each mode asks its questions and fills op and body; the shared end confirms and sends a single
// request. After each dialog the window, account and row are checked again, so an answer cannot be
// applied to a different record. Leaving at any step sends nothing.
void Cases::submit()
{
    const QJsonObject record = row();
    if (record.isEmpty())
        return;
    // Read before any dialog: replies may change the window while one is open.
    const QString receipt = textOf(record, "receipt");
    const QString mode = this->mode();
    const QStringList senders = m_senders;
    QPointer<Cases> self(this);
    QJsonObject body{{QStringLiteral("receipt"), receipt}};
    QString op;

    if (mode == kUser) {
        auto* input = new QInputDialog(this);
        input->setWindowTitle(tr("申诉"));
        input->setLabelText(tr("请说明申请复核的原因"));
        input->setOption(QInputDialog::UsePlainTextEditForTextInput);
        // The input dialog's box does not wrap: a long reason would run off its left edge.
        if (auto* box = input->findChild<QPlainTextEdit*>())
            box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        const bool accepted = input->exec() == QDialog::Accepted;
        if (!self)
            return;
        // Read before the dialog is deleted. A reason of blanks alone is trimmed to empty and
        // counts as none.
        const QString text = input->textValue().trimmed();
        delete input;
        if (!accepted || text.isEmpty() || !still(self, receipt))
            return;
        op = QStringLiteral("mod_appeal");
        body.insert(QStringLiteral("text"), text);
    } else if (mode == kReviewer) {
        const QString outcome = choose(tr("复核结果"), {QStringLiteral("lift"), QStringLiteral("uphold")});
        if (outcome.isEmpty() || !still(self, receipt))
            return;
        // Upholding has this one finding, so it is not asked for; lifting goes on to ask for its
        // ground.
        QString finding = QStringLiteral("policy_confirmed");
        if (outcome == QLatin1String("lift")) {
            finding = choose(tr("解除依据"), {QStringLiteral("insufficient_evidence"), QStringLiteral("scope_error")});
            if (finding.isEmpty() || !still(self, receipt))
                return;
        }
        op = QStringLiteral("mod_review");
        body.insert(QStringLiteral("outcome"), outcome);
        body.insert(QStringLiteral("finding"), finding);
    } else {
        // Suspending and banning are offered only for reports that do not concern a group.
        const bool group = textOf(record, "kind") == QLatin1String("group");
        QStringList actions{QStringLiteral("dismiss"), QStringLiteral("warn"), QStringLiteral("rate"), QStringLiteral("mute")};
        if (!group)
            actions << QStringLiteral("suspend") << QStringLiteral("ban");
        const QString action = choose(tr("处置方式"), actions);
        if (action.isEmpty() || !still(self, receipt))
            return;
        // A dismissal skips the questions about subject, policy and duration and is sent with the
        // defaults below: "unsubstantiated" and 1 hour, that is 3600 seconds.
        const bool dismiss = action == QLatin1String("dismiss");
        if (group && !dismiss) {
            QString subject;
            // A group measure must name a member, and the evidence is the only source of names
            // here, so without a sender the submission ends.
            if (senders.isEmpty()) {
                say([] { return tr("群内处置需要附上对方的消息。"); });
                return;
            }
            if (senders.size() == 1) {
                subject = senders.first();
            } else {
                // UIDs have no caption and come back from the lookup unchanged, so the list shows
                // the UIDs themselves.
                subject = choose(tr("被处置的发送者 UID"), senders);
                if (subject.isEmpty() || !still(self, receipt))
                    return;
            }
            body.insert(QStringLiteral("subject"), subject);
        }
        QString policy = QStringLiteral("unsubstantiated");
        int hours = 1;
        if (!dismiss) {
            policy = choose(tr("处置依据"), {QStringLiteral("harassment"), QStringLiteral("spam"), QStringLiteral("threat")});
            if (policy.isEmpty() || !still(self, receipt))
                return;
            auto* input = new QInputDialog(this);
            input->setWindowTitle(tr("期限"));
            input->setLabelText(tr("持续小时数"));
            input->setInputMode(QInputDialog::IntInput);
            // 2160 hours are 90 days. In seconds that is 7776000, which still fits an int when the
            // body is built.
            input->setIntRange(1, 2160);
            input->setIntStep(1);
            input->setIntValue(24);
            const bool accepted = input->exec() == QDialog::Accepted;
            if (!self)
                return;
            hours = input->intValue();
            delete input;
            if (!accepted || !still(self, receipt))
                return;
        }
        op = QStringLiteral("mod_decide");
        body.insert(QStringLiteral("action"), action);
        body.insert(QStringLiteral("policy"), policy);
        body.insert(QStringLiteral("seconds"), hours * 3600);
    }

    if (!confirm() || !still(self, receipt))
        return;
    // Success fetches the list again to show the new state. A refusal leaves the row selected and
    // is reported by call in the status line.
    call(op, body, [this](const QJsonObject&) { load(); });
}

void Cases::save()
{
    // Taken before the dialog opens, since a reply may refill the attachment box while it is up.
    const QJsonObject file = m_attachments->currentData().toJsonObject();
    const QString receipt = this->receipt();
    if (file.isEmpty() || receipt.isEmpty())
        return;
    QPointer<Cases> self(this);
    auto* dialog = new QFileDialog(this, tr("另存审核附件"), Kit::dialogStart({}, Media::safeName(textOf(file, "name"))));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!self)
        return;
    const QString path = dialog->selectedFiles().value(0);
    delete dialog;
    if (!accepted || path.isEmpty() || !still(self, receipt))
        return;
    // Said before the export starts, so that the result, which arrives through exported, replaces
    // this line and is not replaced by it.
    say([] { return tr("正在下载并校验审核附件…"); });
    m_client.exportCaseAttachment(receipt, textOf(file, "blob"), path);
}

// The outcome of an export is dropped if another row has been selected since, as the status line
// would seem to speak of that row.
void Cases::exported(const QString& receipt, bool ok)
{
    if (receipt != this->receipt())
        return;
    say([ok] { return ok ? tr("已核验并保存审核附件。") : tr("下载或完整性校验失败，未生成新文件。"); });
}

// The client's signal tells of changes of other kinds too, so only a different uid closes the
// window, which also destroys it.
void Cases::accountChanged()
{
    if (m_client.uid() != m_ownUid)
        close();
}

}

// The caller has nothing to free: the window belongs to its parent and deletes itself on closing.
// It is shown without blocking, with the load already under way.
void openCaseWindow(QMainWindow& window, ChatClient& client)
{
    auto* cases = new Cases(window, client);
    cases->load();
    cases->show();
}

#include "casewindow.moc"
