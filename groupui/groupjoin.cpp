/*
 * Runs three modal dialogs for joining a group by link: deciding on applications, making or
 * revoking the link, and applying with one. Button handlers send requests to the client; results
 * come back as client signals that refill the list or rewrite the labels while the dialog's own
 * event loop runs. Handlers use the dialog as context object, so they are disconnected when it is
 * deleted. In the applying dialog, two strings shared by the handlers tie a preview to the link it
 * was asked for, and an application can be sent only after that preview has arrived.
 */
#include "groupui/groupjoin.h"

#include "core/chatclient.h"
#include "groupui/grouppolicy.h"
#include "kit/surfaces.h"
#include "kit/named.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// In seconds: one day to start with, and a range from one minute up to 604800 / 86400 = 7 days.
constexpr int kDefaultLinkSeconds = 86400;
constexpr int kMinLinkSeconds = 60;
constexpr int kMaxLinkSeconds = 604800;

QString textOf(const QJsonObject& object, const char* key)
{
    // A missing key or a value that is not a string reads as an empty string, which is why callers
    // can test with isEmpty() alone.
    return object.value(QLatin1String(key)).toString();
}

QLabel* plainLabel(QWidget* parent, const QString& text = {})
{
    QLabel* label = Kit::plainLabel(parent);
    label->setText(text);
    return label;
}

}

void showGroupApplications(ChatClient& client, QWidget* parent, const QString& gid)
{
    // On the heap: a sign-out while it is open may delete the parent window, and the dialog with it.
    const QPointer<QDialog> guarded = new QDialog(parent);
    const auto done = qScopeGuard([guarded] { delete guarded.data(); });
    QDialog& dialog = *guarded;
    dialog.setWindowTitle(QObject::tr("入群申请"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("joinRequests"));
    layout->addWidget(list, 1);
    QLabel* empty = plainLabel(&dialog, QObject::tr("没有待审批的申请。"));
    layout->addWidget(empty);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* approve = box->addButton(QObject::tr("批准加入"), QDialogButtonBox::ActionRole);
    approve->setObjectName(QStringLiteral("approveApplicant"));
    QPushButton* reject = box->addButton(QObject::tr("拒绝"), QDialogButtonBox::ActionRole);
    reject->setObjectName(QStringLiteral("rejectApplicant"));
    layout->addWidget(box);

    const auto fill = [&client, gid, list, empty, approve, reject] {
        // Read before clear() deletes the items. Keeping the uid and not the row number holds the
        // selection on the same applicant when earlier rows come or go.
        const QString remembered = list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
        list->clear();
        for (const QJsonValue& v : groupById(client, gid).value(QStringLiteral("applications")).toArray()) {
            const QJsonObject application = v.toObject();
            const QString uid = textOf(application, "uid");
            // With username li, uid 42 and answer hi the row reads "li · 42" with "hi" on a second
            // line. The three-argument arg() fills the places in one pass, so a %1 typed into an
            // answer stays as text.
            auto* item = new QListWidgetItem(
                QStringLiteral("%1 · %2\n%3").arg(textOf(application, "username"), uid, textOf(application, "answer")), list);
            item->setData(Qt::UserRole, uid);
            if (!remembered.isEmpty() && uid == remembered)
                list->setCurrentItem(item);
        }
        if (!list->currentItem() && list->count() > 0)
            list->setCurrentRow(0);
        const bool any = list->count() > 0;
        list->setVisible(any);
        empty->setVisible(!any);
        approve->setEnabled(any);
        reject->setEnabled(any);
    };
    // Sends the verdict and leaves the row in place: the list changes only when the client signals
    // a change and fill reads the applications again.
    const auto decide = [&client, gid, list](bool yes) {
        if (const QListWidgetItem* item = list->currentItem())
            client.decideApplication(gid, item->data(Qt::UserRole).toString(), yes);
    };
    QObject::connect(approve, &QPushButton::clicked, &dialog, [decide] { decide(true); });
    QObject::connect(reject, &QPushButton::clicked, &dialog, [decide] { decide(false); });
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(&client, &ChatClient::changed, &dialog, fill);
    fill();
    dialog.resize(440, 360);
    closeOnLostRole(client, dialog, gid, true);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}

void manageGroupLink(ChatClient& client, QWidget* parent, const QString& gid)
{
    // On the heap: a sign-out while it is open may delete the parent window, and the dialog with it.
    const QPointer<QDialog> guarded = new QDialog(parent);
    const auto done = qScopeGuard([guarded] { delete guarded.data(); });
    QDialog& dialog = *guarded;
    dialog.setWindowTitle(QObject::tr("群邀请链接"));
    auto* form = new QFormLayout(&dialog);
    auto* validity = new QSpinBox(&dialog);
    // The range has to come before the value: a fresh spin box spans 0 to 99, and 86400 set first
    // would be cut to 99.
    validity->setRange(kMinLinkSeconds, kMaxLinkSeconds);
    validity->setValue(kDefaultLinkSeconds);
    validity->setSuffix(QObject::tr(" 秒"));
    form->addRow(QObject::tr("有效期"), validity);
    auto* link = new QLineEdit(&dialog);
    link->setObjectName(QStringLiteral("groupLink"));
    link->setReadOnly(true);
    form->addRow(QObject::tr("邀请地址"), link);
    QLabel* note = plainLabel(&dialog, QObject::tr("生成或撤销链接后，原链接和通过它提交的待审申请会失效。"));
    form->addRow(note);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* generate = box->addButton(QObject::tr("生成新链接"), QDialogButtonBox::ActionRole);
    generate->setObjectName(QStringLiteral("generateGroupLink"));
    QPushButton* revoke = box->addButton(QObject::tr("撤销链接"), QDialogButtonBox::ActionRole);
    form->addRow(box);

    // The spin box stops at 60, so a new link is never requested with 0, the validity the revoke
    // handler passes.
    QObject::connect(generate, &QPushButton::clicked, &dialog,
                     [&client, gid, validity] { client.rotateGroupLink(gid, validity->value()); });
    QObject::connect(revoke, &QPushButton::clicked, &dialog, [&client, &dialog, gid] {
        // Taken before the question opens its own event loop. Afterwards the captured reference
        // may point to a deleted dialog, while this pointer turns null.
        const QPointer<QDialog> alive(&dialog);
        const QPointer<QMessageBox> question =
            new QMessageBox(QMessageBox::Question, QObject::tr("撤销链接"), QObject::tr("使此前生成的群邀请链接失效？"),
                            QMessageBox::Yes | QMessageBox::No, &dialog);
        question->setTextFormat(Qt::PlainText);
        const bool yes = question->exec() == QMessageBox::Yes;
        delete question.data();
        // The dialog may have closed on a lost role, or gone with its window, while the question was open.
        if (yes && alive && alive->isVisible())
            client.rotateGroupLink(gid, 0);
    });
    QObject::connect(&client, &ChatClient::groupLinkReady, &dialog, [link, note](const QString& made) {
        link->setText(made);
        note->setText(made.isEmpty() ? QObject::tr("链接已撤销") : QObject::tr("可复制链接并发送给希望加入的人。"));
    });
    QObject::connect(&client, &ChatClient::failed, &dialog, [note](const QString& reason) { note->setText(reason); });
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.resize(540, 160);
    closeOnLostRole(client, dialog, gid, true);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}

void applyWithGroupLink(ChatClient& client, QWidget* parent)
{
    // Applying is for the link a preview came for, and only while the field still holds it.
    QString inspecting;
    // Handlers capture both strings by reference, so they are declared ahead of the guard: locals
    // go in reverse order, and the dialog with its connections is deleted before the strings.
    QString inspected;
    // On the heap: a sign-out while it is open may delete the parent window, and the dialog with it.
    const QPointer<QDialog> guarded = new QDialog(parent);
    const auto done = qScopeGuard([guarded] { delete guarded.data(); });
    QDialog& dialog = *guarded;
    dialog.setWindowTitle(QObject::tr("申请加入群聊"));
    auto* form = new QFormLayout(&dialog);
    auto* link = new QLineEdit(&dialog);
    link->setObjectName(QStringLiteral("joinLink"));
    form->addRow(QObject::tr("邀请链接"), link);
    auto* inspect = new QPushButton(QObject::tr("查看群资料"), &dialog);
    inspect->setObjectName(QStringLiteral("inspectGroup"));
    form->addRow(inspect);
    QLabel* name = plainLabel(&dialog);
    name->setObjectName(QStringLiteral("joinGroupName"));
    form->addRow(QObject::tr("群名称"), name);
    QLabel* question = plainLabel(&dialog);
    question->setObjectName(QStringLiteral("joinGroupQuestion"));
    form->addRow(QObject::tr("入群问题"), question);
    auto* answer = new QLineEdit(&dialog);
    answer->setObjectName(QStringLiteral("joinAnswer"));
    form->addRow(QObject::tr("回答"), answer);
    QLabel* status = plainLabel(&dialog);
    status->setObjectName(QStringLiteral("joinStatus"));
    form->addRow(status);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* apply = box->addButton(QObject::tr("提交申请"), QDialogButtonBox::ActionRole);
    apply->setObjectName(QStringLiteral("applyGroup"));
    apply->setEnabled(false);
    form->addRow(box);

    // Both sides are trimmed, so blanks around a pasted link do not matter. An empty inspected
    // never matches, not even an empty field.
    const auto holdsInspected = [&inspected, link] { return !inspected.isEmpty() && inspected == link->text().trimmed(); };
    const auto editable = [link, inspect] {
        link->setReadOnly(false);
        inspect->setEnabled(true);
    };

    // An edit voids the preview: the old name and question must not stand beside another link, and
    // applying stays off until a new preview arrives.
    QObject::connect(link, &QLineEdit::textChanged, &dialog, [&inspecting, &inspected, name, question, apply] {
        inspecting.clear();
        inspected.clear();
        name->clear();
        question->clear();
        apply->setEnabled(false);
    });
    QObject::connect(inspect, &QPushButton::clicked, &dialog, [&client, &inspecting, link, inspect] {
        inspecting = link->text().trimmed();
        if (inspecting.isEmpty())
            return;
        // The field is locked while the request runs, and editable() unlocks it on either the
        // answer or a failure; without that unlock the user could not try another link.
        link->setReadOnly(true);
        inspect->setEnabled(false);
        client.inspectGroupLink(inspecting);
    });
    QObject::connect(&client, &ChatClient::groupLinkInfo, &dialog,
                     [&inspecting, &inspected, editable, link, name, question, apply](const QJsonObject& group) {
                         editable();
                         // The answer is matched to the link through inspecting. If that was
                         // cleared or differs from the field, or the group has no gid, the answer
                         // is dropped and applying stays as it was.
                         if (inspecting.isEmpty() || inspecting != link->text().trimmed() || textOf(group, "gid").isEmpty())
                             return;
                         name->setText(textOf(group, "name"));
                         question->setText(textOf(group, "joinQuestion"));
                         inspected = inspecting;
                         apply->setEnabled(true);
                     });
    // Serves a failed preview and a failed application alike. After a failed application inspected
    // still equals the field, so applying is enabled for another try; after a failed preview of a
    // newly typed link inspected is empty and it stays off.
    QObject::connect(&client, &ChatClient::failed, &dialog, [editable, holdsInspected, status, apply](const QString& reason) {
        editable();
        status->setText(reason);
        apply->setEnabled(holdsInspected());
    });
    QObject::connect(apply, &QPushButton::clicked, &dialog, [&client, &inspected, holdsInspected, question, answer, status, apply] {
        if (!holdsInspected())
            return;
        // An answer of blanks counts as none, but only when the group asks a question; without one
        // an empty answer goes through.
        if (!question->text().isEmpty() && answer->text().trimmed().isEmpty()) {
            status->setText(QObject::tr("请填写入群问题的回答。"));
            return;
        }
        // Switched off before the call so that a second click cannot send the application twice,
        // and so that a failure reported during the call can switch it on again.
        apply->setEnabled(false);
        client.applyGroup(inspected, answer->text());
    });
    QObject::connect(&client, &ChatClient::groupApplicationSent, &dialog, &QDialog::accept);
    QObject::connect(&client, &ChatClient::changed, &dialog, [&client, &dialog] {
        if (client.uid().isEmpty())
            dialog.reject();
    });
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Wide enough for a whole link and a one-line question.
    dialog.resize(500, 250);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}
