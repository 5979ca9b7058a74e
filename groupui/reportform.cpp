/*
 * Turns the user's picks into a report record and keeps the preview, status line and buttons in
 * step with it. A new target or a change in the client runs refill, which lists that target's
 * messages and files again and ends in rebuild; a new reason, tick or shown file runs rebuild
 * alone. The attached map holds descriptions keyed by blob, while the decrypted bytes lie in a
 * temporary folder made on the first attach. A download can outlast the state it started from, so
 * attachShown checks account, target and offer again before it records a file.
 */
#include "groupui/reportform.h"

#include "attachments/attachmentpolicy.h"
#include "conversation/media.h"
#include "core/chatclient.h"
#include "kit/files.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTemporaryDir>

namespace {

QString textOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// QJsonObject keeps its keys sorted, so equal objects give equal text; refill relies on that to
// use the text as a set key.
QString compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The manifest members that reach the record. Others, such as the manifest's kind, stay out of
// what is submitted.
constexpr const char* kFileMembers[] = {"blob", "name", "mime", "size", "sha256"};

QJsonObject describe(const QJsonObject& manifest)
{
    QJsonObject file;
    // A member the manifest lacks reads as undefined, and inserting undefined into a QJsonObject
    // leaves the key out, so it is absent from the record rather than null.
    for (const char* key : kFileMembers)
        file.insert(QLatin1String(key), manifest.value(QLatin1String(key)));
    return file;
}

QJsonObject dataOf(const QListWidgetItem* item)
{
    return item->data(Qt::UserRole).toJsonObject();
}

}

ReportForm::ReportForm(QDialog& dialog, ChatClient& client, const QString& kind, const QString& target,
                       const QString& messageFrom, const QString& messageId)
    : m_dialog(dialog)
    , m_client(client)
    , m_ownUid(client.uid())
    , m_preselectedFrom(messageFrom)
    , m_preselectedId(messageId)
{
    dialog.setWindowTitle(QObject::tr("举报用户或群"));
    auto* form = new QFormLayout(&dialog);

    m_target = new QComboBox(&dialog);
    m_target->setObjectName(QStringLiteral("reportTarget"));
    form->addRow(QObject::tr("举报对象"), m_target);
    m_reason = new QLineEdit(&dialog);
    m_reason->setObjectName(QStringLiteral("reportReason"));
    m_reason->setMaxLength(512);
    form->addRow(QObject::tr("原因"), m_reason);
    m_evidence = new QListWidget(&dialog);
    m_evidence->setObjectName(QStringLiteral("reportEvidence"));
    m_evidence->setSelectionMode(QAbstractItemView::NoSelection);
    // One line each: measuring every label again on each refill of a long history (emoji glyphs
    // included) would cost far more than the rows themselves.
    m_evidence->setUniformItemSizes(true);
    form->addRow(QObject::tr("附上消息（最多 8 条）"), m_evidence);
    m_files = new QComboBox(&dialog);
    m_files->setObjectName(QStringLiteral("reportAttachments"));
    form->addRow(QObject::tr("可附上的原件"), m_files);

    auto* fileButtons = new QHBoxLayout;
    m_include = new QPushButton(QObject::tr("附上所选文件"), &dialog);
    m_include->setObjectName(QStringLiteral("includeReportFile"));
    m_inspect = new QPushButton(QObject::tr("预览选中原件"), &dialog);
    m_inspect->setObjectName(QStringLiteral("inspectReportFile"));
    m_remove = new QPushButton(QObject::tr("移除所选文件"), &dialog);
    m_remove->setObjectName(QStringLiteral("removeReportFile"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the reason
    // field could then click one of these.
    for (QPushButton* button : {m_include, m_inspect, m_remove}) {
        button->setAutoDefault(false);
        fileButtons->addWidget(button);
    }
    form->addRow(fileButtons);
    m_status = new QLabel(&dialog);
    m_status->setObjectName(QStringLiteral("reportStatus"));
    m_status->setTextFormat(Qt::PlainText);
    form->addRow(m_status);
    auto* note = new QLabel(QObject::tr("审核人员可下载你提交的文件原件。图片、视频和缩略图不能作为附件提交，可在原因中描述。"), &dialog);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    form->addRow(note);
    m_preview = new QPlainTextEdit(&dialog);
    m_preview->setObjectName(QStringLiteral("reportPreview"));
    m_preview->setReadOnly(true);
    form->addRow(QObject::tr("审核员将收到"), m_preview);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    m_submit = buttons->addButton(QObject::tr("确认提交"), QDialogButtonBox::AcceptRole);
    m_submit->setObjectName(QStringLiteral("submitReport"));
    m_submit->setAutoDefault(false);
    m_submit->setDefault(false);
    form->addRow(buttons);

    // The target list is built once: a friend who becomes a group member later keeps their place.
    for (const QJsonArray& rows : {client.friends(), client.blocked(), client.requests()})
        for (const QJsonValue& row : rows)
            addTarget(QStringLiteral("user"), textOf(row.toObject(), "uid"), textOf(row.toObject(), "username"));
    for (const QJsonValue& value : client.groups()) {
        const QJsonObject group = value.toObject();
        addTarget(QStringLiteral("group"), textOf(group, "gid"), textOf(group, "name"));
        for (const QJsonValue& member : group.value(QStringLiteral("members")).toArray())
            addTarget(QStringLiteral("user"), textOf(member.toObject(), "uid"), textOf(member.toObject(), "username"));
    }
    if (!kind.isEmpty() && !target.isEmpty()) {
        // A peer or group outside the lists gets an entry with its id in place of a name. For one
        // already listed this does nothing, and the loop below finds the entry with the proper
        // name.
        addTarget(kind, target, target);
        for (int i = 0; i < m_target->count(); ++i) {
            const QJsonObject data = m_target->itemData(i).toJsonObject();
            if (textOf(data, "kind") == kind && textOf(data, "target") == target) {
                m_target->setCurrentIndex(i);
                break;
            }
        }
        m_target->setEnabled(false);
    }

    // Connected only now that the target list is filled and its entry chosen. Earlier, the first
    // addItem would already have set off a refill, for the wrong target, and the first refill uses
    // up the preselected message.
    QObject::connect(m_target, &QComboBox::currentIndexChanged, &dialog, [this] { refill(); });
    QObject::connect(m_reason, &QLineEdit::textChanged, &dialog, [this] { rebuild(); });
    QObject::connect(m_evidence, &QListWidget::itemChanged, &dialog, [this] { rebuild(); });
    QObject::connect(m_files, &QComboBox::currentIndexChanged, &dialog, [this] { rebuild(); });
    QObject::connect(m_include, &QPushButton::clicked, &dialog, [this] { attachShown(); });
    QObject::connect(m_remove, &QPushButton::clicked, &dialog, [this] { removeShown(); });
    QObject::connect(m_inspect, &QPushButton::clicked, &dialog, [this] { inspectShown(); });
    // Accepting needs no check of its own: rebuild keeps the submit button disabled while the
    // record is unfit to send.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The form belongs to the account it was opened under, so a change of uid closes the dialog as
    // rejected. Under the same uid, new or retracted messages are picked up by a refill.
    QObject::connect(&client, &ChatClient::changed, &dialog, [this] {
        if (m_client.uid() != m_ownUid)
            m_dialog.reject();
        else
            refill();
    });
    refill();
}

ReportForm::~ReportForm() = default; // the folder removes itself with every copy in it

// Kind and id run together form the key, so "user7" and "group7" are separate entries, while a
// friend who also sits in two groups is listed once, under the name met first. Empty ids and the
// own uid are skipped.
void ReportForm::addTarget(const QString& kind, const QString& id, const QString& name)
{
    const QString key = kind + id;
    if (id.isEmpty() || id == m_ownUid || m_targetKeys.contains(key))
        return;
    m_targetKeys.append(key);
    const QString label = QObject::tr("%1 · %2 (%3)")
                              .arg(kind == QLatin1String("group") ? QObject::tr("群") : QObject::tr("用户"), name, id);
    // This object is also the start of the record: rebuild copies it and adds the reporter, reason
    // and evidence, so a member added here would be submitted too.
    m_target->addItem(label, QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("target"), id}});
}

// An empty object when nothing is selected; refill then sees an empty conversation and lists no
// rows.
QJsonObject ReportForm::selectedTarget() const
{
    return m_target->currentIndex() < 0 ? QJsonObject() : m_target->currentData().toJsonObject();
}

// Each picker entry carries its whole history row, so the sender, message id and manifest are at
// hand without searching the history again.
QJsonObject ReportForm::shownMessage() const
{
    return m_files->currentIndex() < 0 ? QJsonObject() : m_files->currentData().toJsonObject();
}

QString ReportForm::shownBlob() const
{
    return textOf(shownMessage().value(QStringLiteral("attachment")).toObject(), "blob");
}

// The blob is the file name, so messages that carry the same blob share one copy. The path is
// empty until makeFolder has succeeded.
QString ReportForm::copyPath(const QString& blob) const
{
    return m_folder ? m_folder->filePath(blob) : QString();
}

// Makes the folder on first use and keeps it for the form's lifetime. The member is set only after
// both checks pass: on failure it stays null, the local pointer removes whatever was created, and
// the next attach tries again.
bool ReportForm::makeFolder()
{
    if (m_folder)
        return true;
    auto folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("zendra-report-XXXXXX")));
    // Decrypted evidence: no other account on the machine may list or read it.
    if (!folder->isValid()
        || !QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    m_folder = std::move(folder);
    return true;
}

// Drops both halves of an attachment, its description and its copy on disk. The record and preview
// still show the file until the caller runs rebuild.
void ReportForm::forget(const QString& blob)
{
    m_attached.remove(blob);
    if (m_folder)
        QFile::remove(copyPath(blob));
}

// Empties both lists and fills them from the history, so the user's state is saved first and put
// back by value: ticks by message content, the shown file by blob, the position by scroll offset.
// Row numbers would not do, as rows may have been added or retracted in between.
void ReportForm::refill()
{
    // Without these blockers every added row or restored tick would run rebuild on half-filled
    // lists. The single call at the end does that work once.
    const QSignalBlocker listBlock(m_evidence);
    const QSignalBlocker filesBlock(m_files);

    const int scroll = m_evidence->verticalScrollBar()->value();
    // The key covers sender, id and text, so a tick carries over only while all three are the
    // same; a message whose text has changed comes back unticked.
    QSet<QString> checked;
    for (int i = 0; i < m_evidence->count(); ++i)
        if (m_evidence->item(i)->checkState() == Qt::Checked)
            checked.insert(compact(dataOf(m_evidence->item(i))));
    m_evidence->clear();
    // Must be read before the picker is cleared, because it comes from the current entry.
    const QString shown = shownBlob();
    m_files->clear();

    const QJsonObject target = selectedTarget();
    const bool group = textOf(target, "kind") == QLatin1String("group");
    const QString conversation = textOf(target, "target");
    // The client keeps each conversation's rows together, in history order: the same rows a
    // scan of the whole history would keep, without the scan.
    const QJsonArray rows = conversation.isEmpty() ? QJsonArray() : m_client.conversationHistory(group, conversation);
    QSet<QString> offered;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const QString from = textOf(row, "from");
        // A direct chat is named by the other side. With own uid "a" and peer "b", a row from "a"
        // to "b" gives "b", and so does a row from "b" to "a".
        const QString key = group ? textOf(row, "gid") : (from == m_ownUid ? textOf(row, "to") : from);
        // A missing seq reads as 0, so such a row is skipped like any other whose seq is below 1.
        if (key != conversation || row.value(QStringLiteral("seq")).toDouble() < 1
            || row.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("retracted")))
            continue;
        const QJsonObject attachment = row.value(QStringLiteral("attachment")).toObject();
        if (!attachment.isEmpty() && !AttachmentPolicy::mustRelay(attachment)) {
            const QString blob = textOf(attachment, "blob");
            offered.insert(blob);
            m_files->addItem(Media::safeName(textOf(attachment, "name")) + QStringLiteral(" · ")
                                 + Kit::dataSize(attachment.value(QStringLiteral("size")).toInteger()),
                             row);
            // The combo box makes its first entry current by itself, so that one is shown when the
            // earlier file is gone. If several messages carry the blob, the last of them ends up
            // selected.
            if (!shown.isEmpty() && blob == shown)
                m_files->setCurrentIndex(m_files->count() - 1);
        }
        const QString text = textOf(row, "text");
        // Text and file are offered separately: a message with both can appear in both lists, and
        // one with only a file has no line to tick here.
        if (text.isEmpty())
            continue;
        const QJsonObject data{{QStringLiteral("from"), from}, {QStringLiteral("id"), row.value(QStringLiteral("id"))},
                               {QStringLiteral("text"), text}};
        // Only the label is cut. A text of 200 characters shows its first 80, while the item's
        // data, and so the record, keeps all 200.
        const QString label = QObject::tr("%1 · %2").arg(from == m_ownUid ? QObject::tr("我") : from,
                                                         text.size() > 80 ? text.left(80) : text);
        auto* item = new QListWidgetItem(label);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setData(Qt::UserRole, data);
        const bool preselected = !m_preselectedId.isEmpty() && from == m_preselectedFrom
            && textOf(data, "id") == m_preselectedId;
        item->setCheckState(preselected || checked.contains(compact(data)) ? Qt::Checked : Qt::Unchecked);
        m_evidence->addItem(item);
    }
    // Files whose message was retracted, or that belong to a target no longer selected, lose their
    // attachment and copy here. keys() returns a separate list, so forget may remove from the map
    // inside the loop.
    for (const QString& blob : m_attached.keys())
        if (!offered.contains(blob))
            forget(blob);

    // Left in place, these would tick the message again at the next refill, even after the user
    // had unticked it.
    m_preselectedFrom.clear();
    m_preselectedId.clear();
    // The view normally puts its layout off to the event loop. Until it has run, the scroll bar
    // lacks its new range and would clamp the saved offset.
    m_evidence->doItemsLayout();
    m_evidence->verticalScrollBar()->setValue(scroll);
    rebuild();
}

// Makes the record anew from the widgets instead of editing the last one, so a call too many does
// no harm. The preview prints the very object that record() returns.
void ReportForm::rebuild()
{
    QJsonObject record = selectedTarget();
    record.insert(QStringLiteral("reporter"), m_ownUid);
    record.insert(QStringLiteral("reason"), m_reason->text().trimmed());
    QJsonArray evidence;
    // Counted in UTF-8 bytes, not characters: at three bytes for a common Chinese character, 65536
    // bytes hold 21845 of them.
    qint64 textBytes = 0;
    for (int i = 0; i < m_evidence->count(); ++i) {
        if (m_evidence->item(i)->checkState() != Qt::Checked)
            continue;
        const QJsonObject data = dataOf(m_evidence->item(i));
        evidence.append(data);
        textBytes += textOf(data, "text").toUtf8().size();
    }
    // A file joins the entry of its own message, matched by sender and id, if that message is
    // ticked; otherwise it gets an entry with empty text. Two ticked messages with a file from one
    // of them and a file from a third make three entries.
    for (int i = 0; i < m_files->count(); ++i) {
        const QJsonObject message = m_files->itemData(i).toJsonObject();
        const QString blob = textOf(message.value(QStringLiteral("attachment")).toObject(), "blob");
        if (!m_attached.contains(blob))
            continue;
        const QJsonValue from = message.value(QStringLiteral("from"));
        const QJsonValue id = message.value(QStringLiteral("id"));
        bool joined = false;
        for (qsizetype j = 0; j < evidence.size() && !joined; ++j) {
            // This is a copy of the array element, so the changed entry has to be put back with
            // replace.
            QJsonObject entry = evidence.at(j).toObject();
            if (entry.value(QStringLiteral("from")) == from && entry.value(QStringLiteral("id")) == id) {
                entry.insert(QStringLiteral("attachment"), m_attached.value(blob));
                evidence.replace(j, entry);
                joined = true;
            }
        }
        if (!joined)
            evidence.append(QJsonObject{{QStringLiteral("from"), from}, {QStringLiteral("id"), id},
                                        {QStringLiteral("text"), QString()}, {QStringLiteral("attachment"), m_attached.value(blob)}});
    }
    record.insert(QStringLiteral("evidence"), evidence);
    m_record = record;
    m_preview->setPlainText(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Indented)));

    const QString shown = m_files->currentIndex() < 0 ? QString() : shownBlob();
    // A shown file that is attached can be viewed or removed but not included again. Once eight
    // files are attached, including stays off until one is removed.
    const bool shownAttached = !shown.isEmpty() && m_attached.contains(shown);
    m_include->setEnabled(m_files->currentIndex() >= 0 && !shownAttached && m_attached.size() < kMaxFiles);
    m_inspect->setEnabled(shownAttached);
    m_remove->setEnabled(shownAttached);

    // Entries added for files count too: five ticked messages and four files from other messages
    // make nine, one too many. The whole record has its own limit because JSON escaping adds
    // bytes: 50000 quotation marks pass the text limit but take 100000 bytes when escaped.
    const bool fits = evidence.size() <= kMaxEntries && textBytes <= kMaxTextBytes
        && QJsonDocument(record).toJson(QJsonDocument::Compact).size() <= kMaxRecordBytes;
    m_status->setText(fits ? QObject::tr("已选 %1 条").arg(evidence.size())
                           : QObject::tr("请减少所选消息，最多 8 条、正文合计 64 KiB。"));
    // The reason was trimmed above, so one made only of spaces counts as empty.
    m_submit->setEnabled(fits && m_target->count() > 0 && !textOf(record, "reason").isEmpty());
}

// Fetches the shown file into the folder and adds its description once all checks pass. Message,
// manifest and target are copied first, because a refill during the download replaces the entries
// they come from.
void ReportForm::attachShown()
{
    const QJsonObject message = shownMessage();
    const QJsonObject manifest = message.value(QStringLiteral("attachment")).toObject();
    const QString blob = textOf(manifest, "blob");
    if (blob.isEmpty() || !makeFolder())
        return;
    const QJsonObject target = selectedTarget();
    const QString path = copyPath(blob);
    if (!Media::downloadForPreview(&m_dialog, m_client, textOf(target, "kind") == QLatin1String("group"), message, path))
        return;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The download ran its own event loop: the account, the target or the offer may have moved on.
    bool offered = false;
    // Looks through all picker entries, not just the current one, so showing a different file in
    // the meantime does not discard the download.
    for (int i = 0; i < m_files->count() && !offered; ++i)
        offered = textOf(m_files->itemData(i).toJsonObject().value(QStringLiteral("attachment")).toObject(), "blob") == blob;
    // The copy must have the size its manifest states. Without a usable size there the default of
    // -1 matches no file, and nothing is attached.
    if (m_client.uid() != m_ownUid || selectedTarget() != target || !offered
        || QFileInfo(path).size() != manifest.value(QStringLiteral("size")).toInteger(-1))
        return;

    // The name and the sender's kind are claims; the bytes decide.
    if (AttachmentPolicy::isVisualKind(AttachmentPolicy::kindForFile(path, textOf(manifest, "name"), textOf(manifest, "kind")))) {
        QFile::remove(path);
        QMessageBox box(QMessageBox::Information, QObject::tr("举报材料"),
                        QObject::tr("此文件的内容是图片或视频，不能作为举报附件。"), QMessageBox::Ok, &m_dialog);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    m_attached.insert(blob, describe(manifest));
    rebuild();
}

void ReportForm::removeShown()
{
    forget(shownBlob());
    rebuild();
}

void ReportForm::inspectShown()
{
    const QString blob = shownBlob();
    if (blob.isEmpty() || !m_attached.contains(blob))
        return;
    Media::previewOriginal(&m_dialog, copyPath(blob), shownMessage().value(QStringLiteral("attachment")).toObject(),
                           [this, blob](QDialog& viewer) {
                               // A refill can delete the copy while the viewer is open, so the
                               // viewer closes once the blob is no longer attached or the account
                               // changes. Slots run in the order they were connected, so the
                               // form's own refill has already dropped a vanished blob when this
                               // check runs. With the viewer as context, the connection ends with
                               // it.
                               QObject::connect(&m_client, &ChatClient::changed, &viewer, [this, blob, &viewer] {
                                   if (m_client.uid() != m_ownUid || !m_attached.contains(blob))
                                       viewer.reject();
                               });
                           });
}
