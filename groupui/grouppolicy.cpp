/*
 * Runs the modal dialog in which a group's profile and member permissions are read or edited.
 * editGroupPolicy() puts a PolicyForm on the stack, lets build() create the widgets from the given
 * record, and blocks in exec(). Meanwhile the client's changed signal refreshes the avatar and the
 * pin choices, and closes the dialog once the group or the needed role is gone. Saving collects
 * the widgets into one JSON object, which GroupPolicy::change() reduces to the fields that differ
 * from the opening record. Avatar changes bypass that step and go to the client at once.
 */
#include "groupui/grouppolicy.h"

#include "conversation/avatar.h"
#include "core/chatclient.h"
#include "kit/files.h"
#include "kit/surfaces.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kPinTextChars = 80;
constexpr int kAnnouncementHeight = 76;
const char* const kInitialized = "initialized";

QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// One switch of the dialog. The key serves three times: as the policy field read, as the widget's
// object name and as the key that save() collects.
struct Permission {
    const char* key;
    QString label;
};

QList<Permission> permissions()
{
    return {{"adminOnly", QObject::tr("仅群主和管理员发言")},
            {"memberInvite", QObject::tr("普通成员可邀请好友")},
            {"memberFiles", QObject::tr("普通成员可发群文件")},
            {"memberAll", QObject::tr("普通成员可提及全体")}};
}

// The dialog's widgets and what it remembers between refreshes.
struct PolicyForm {
    PolicyForm(ChatClient& c, QDialog& d, const QJsonObject& g)
        : client(c)
        , dialog(d)
        , alive(&d)
        , group(g)
        , gid(textOf(g, "gid"))
        , ownUid(c.uid())
    {
    }

    ChatClient& client;
    QDialog& dialog;
    // Nested dialogs let a sign-out in, which may delete the dialog with its window.
    const QPointer<QDialog> alive;
    // The record as it was at opening and the baseline save() compares with. It is not replaced by
    // refresh(), which reads the live record itself.
    const QJsonObject group;
    const QString gid;
    const QString ownUid;
    QLineEdit* name = nullptr;
    QLabel* avatar = nullptr;
    QPlainTextEdit* announcement = nullptr;
    QLineEdit* question = nullptr;
    QComboBox* pin = nullptr;
    QSpinBox* slow = nullptr;
    QList<std::pair<QString, Surfaces::Switch*>> switches;
    QString shownAvatar;
    // Tells the first draw from a later one: an unset avatar equals the initial shownAvatar, so
    // without this flag the placeholder text would not be drawn.
    bool avatarDrawn = false;

    QJsonObject policy() const { return group.value(QStringLiteral("policy")).toObject(); }

    // False once the dialog was closed or the account changed during a nested event loop.
    bool stillOpen() const { return alive && alive->isVisible() && client.uid() == ownUid && !ownUid.isEmpty(); }

    void drawAvatar(const QString& base64)
    {
        if (avatarDrawn && base64 == shownAvatar)
            return;
        avatarDrawn = true;
        shownAvatar = base64;
        const QPixmap picture = Avatar::preview(QByteArray::fromBase64(base64.toLatin1()));
        if (picture.isNull()) {
            avatar->setPixmap(QPixmap());
            avatar->setText(QObject::tr("未设置"));
        } else {
            avatar->setText(QString());
            avatar->setPixmap(picture);
        }
    }

    // Rebuilds the pin choices from the conversation history without losing the selection. The
    // first run takes the wanted message from the record, later runs from the combo box itself, so
    // an unsaved choice survives a refresh.
    void fillPins()
    {
        const QSignalBlocker blocker(pin);
        QString wantedId, wantedFrom;
        if (pin->property(kInitialized).toBool()) {
            const QJsonObject current = pin->currentData().toJsonObject();
            wantedId = textOf(current, "id");
            wantedFrom = textOf(current, "from");
        } else {
            wantedId = textOf(policy(), "pinId");
            wantedFrom = textOf(policy(), "pinFrom");
        }
        pin->clear();
        // The first entry added to an empty combo box becomes current, so this one stays selected
        // unless a message below matches. Its empty object makes both ids read as empty, which
        // means no pin.
        pin->addItem(QObject::tr("无"), QJsonObject());
        for (const QJsonValue& v : client.conversationHistory(true, gid)) {
            const QJsonObject message = v.toObject();
            const QString status = textOf(message, "status");
            if (textOf(message, "gid") != gid || (status != QLatin1String("accepted") && status != QLatin1String("received")))
                continue;
            const QString id = textOf(message, "id");
            const QString from = textOf(message, "from");
            pin->addItem(textOf(message, "text").simplified().left(kPinTextChars),
                         QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("from"), from}});
            // Sender and id must both match, the same pair GroupPolicy::change() compares. The
            // entry was just appended, so it is the last one.
            if (!wantedId.isEmpty() && id == wantedId && from == wantedFrom)
                pin->setCurrentIndex(pin->count() - 1);
        }
        pin->setProperty(kInitialized, true);
    }

    // Updates only the avatar and the pin choices. The other fields are left alone, because a
    // changed signal may arrive while the user is typing in them.
    void refresh()
    {
        const QJsonObject now = groupById(client, gid);
        if (now.isEmpty())
            return;
        drawAvatar(textOf(now.value(QStringLiteral("policy")).toObject(), "avatar"));
        fillPins();
    }

    // A message box over the dialog; NoButton when the dialog went while it was open, so the
    // caller must not touch the form then.
    int ask(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButtons buttons)
    {
        // The box is a child of the dialog, so it is deleted with it if the dialog goes during
        // exec(). The QPointer is null then and the delete below does nothing.
        const QPointer<QMessageBox> box = new QMessageBox(icon, title, text, buttons, &dialog);
        box->setTextFormat(Qt::PlainText);
        const int answer = box->exec();
        delete box.data();
        return alive ? answer : int(QMessageBox::NoButton);
    }

    // Lets the user pick and crop a picture and sends it at once, independent of the save button.
    // The nested dialogs run their own event loops, so stillOpen() is asked after the file dialog
    // and again after cropping, before the form or the client is used.
    void chooseAvatar()
    {
        const QString path = QFileDialog::getOpenFileName(&dialog, QObject::tr("选择群头像"), Kit::dialogStart(),
                                                          QObject::tr("图片 (*.png *.jpg *.jpeg *.webp)"));
        if (path.isEmpty() || !stillOpen())
            return;
        // Two outcomes are kept apart: no value ends the action silently, while an empty array
        // brings up the warning.
        const std::optional<QByteArray> png = Avatar::cropFile(&dialog, path);
        if (!png || !stillOpen())
            return;
        if (png->isEmpty()) {
            ask(QMessageBox::Warning, QObject::tr("图片无效"), QObject::tr("请选择尺寸较小的图片。"), QMessageBox::Ok);
            return;
        }
        client.editGroup(gid, {{QStringLiteral("avatar"), QString::fromLatin1(png->toBase64())}});
    }

    void clearAvatar()
    {
        if (ask(QMessageBox::Question, QObject::tr("清除头像"), QObject::tr("清除当前头像？"),
                QMessageBox::Yes | QMessageBox::No)
                != QMessageBox::Yes
            || !stillOpen())
            return;
        client.editGroup(gid, {{QStringLiteral("avatar"), QString()}});
    }

    // Sends the changed fields in one request and closes the dialog without waiting for a result.
    // An empty or blank name stops it, and the dialog stays open with all entries kept.
    void save()
    {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty())
            return;
        QJsonObject collected{{QStringLiteral("name"), trimmed},
                              {QStringLiteral("announcement"), announcement->toPlainText()},
                              {QStringLiteral("joinQuestion"), question->text()},
                              {QStringLiteral("slowSeconds"), slow->value()}};
        for (const auto& [key, toggle] : std::as_const(switches))
            collected.insert(key, toggle->isChecked());
        const QJsonObject chosen = pin->currentData().toJsonObject();
        const QJsonObject change = GroupPolicy::change(group, collected, textOf(chosen, "id"), textOf(chosen, "from"));
        if (!change.isEmpty())
            client.editGroup(gid, change);
        dialog.accept();
    }

    // Creates the widgets once, before exec() and before refresh() is connected, because refresh()
    // uses avatar and pin without checking them. Without `editable` the same fields appear
    // read-only or disabled, and the avatar and save buttons are left out.
    void build(bool editable)
    {
        auto* outer = new QVBoxLayout(&dialog);
        auto* scroll = new QScrollArea(&dialog);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        outer->addWidget(scroll, 1);
        auto* content = new QWidget(scroll);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(3, 3, 3, 3);
        scroll->setWidget(content);

        auto* form = new QFormLayout;
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        Surfaces::addSection(*column, QString())->addLayout(form);

        name = new QLineEdit(textOf(group, "name"), content);
        name->setObjectName(QStringLiteral("editGroupName"));
        name->setReadOnly(!editable);
        form->addRow(QObject::tr("群名称"), name);

        avatar = new QLabel(content);
        avatar->setTextFormat(Qt::PlainText);
        avatar->setToolTip(QObject::tr("头像由在线设备传送，离线时显示本机缓存。"));
        drawAvatar(textOf(policy(), "avatar"));
        form->addRow(QObject::tr("群头像"), avatar);

        if (editable) {
            auto* buttons = new QHBoxLayout;
            auto* choose = new QPushButton(QObject::tr("选择图片"), content);
            choose->setObjectName(QStringLiteral("chooseGroupAvatar"));
            choose->setFlat(true);
            auto* clear = new QPushButton(QObject::tr("清除头像"), content);
            clear->setFlat(true);
            buttons->addWidget(choose);
            buttons->addWidget(clear);
            buttons->addStretch();
            form->addRow(buttons);
            QObject::connect(choose, &QPushButton::clicked, &dialog, [this] { chooseAvatar(); });
            QObject::connect(clear, &QPushButton::clicked, &dialog, [this] { clearAvatar(); });
        }

        announcement = new QPlainTextEdit(content);
        announcement->setObjectName(QStringLiteral("groupAnnouncement"));
        announcement->setPlainText(textOf(policy(), "announcement"));
        announcement->setMaximumHeight(kAnnouncementHeight);
        announcement->setReadOnly(!editable);
        form->addRow(QObject::tr("公告"), announcement);

        question = new QLineEdit(textOf(policy(), "joinQuestion"), content);
        question->setObjectName(QStringLiteral("groupQuestion"));
        question->setReadOnly(!editable);
        form->addRow(QObject::tr("入群问题"), question);

        pin = new QComboBox(content);
        pin->setObjectName(QStringLiteral("pinnedMessage"));
        pin->setEnabled(editable);
        fillPins();
        form->addRow(QObject::tr("置顶消息"), pin);

        slow = new QSpinBox(content);
        slow->setObjectName(QStringLiteral("slowSeconds"));
        // The range is set before the value: a spin box starts with a maximum of 99, so a stored
        // 120 would be cut to 99. The upper limit is one day in seconds.
        slow->setRange(0, 86400);
        slow->setSuffix(QObject::tr(" 秒"));
        slow->setValue(policy().value(QStringLiteral("slowSeconds")).toInt());
        slow->setEnabled(editable);
        form->addRow(QObject::tr("发言间隔"), slow);

        QVBoxLayout* second = Surfaces::addSection(*column, QString());
        for (const Permission& permission : permissions()) {
            auto* row = new QHBoxLayout;
            auto* toggle = new Surfaces::Switch(content);
            toggle->setObjectName(QLatin1String(permission.key));
            toggle->setAccessibleName(permission.label);
            toggle->setChecked(policy().value(QLatin1String(permission.key)).toBool(false));
            toggle->setEnabled(editable);
            auto* label = new Surfaces::PreferenceLabel(permission.label, content, toggle);
            label->setWordWrap(true);
            label->setBuddy(toggle);
            row->addWidget(label, 1);
            row->addWidget(toggle);
            second->addLayout(row);
            switches.append({QLatin1String(permission.key), toggle});
        }
        column->addStretch();

        auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
        QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        if (editable) {
            // With the action role the button box neither accepts nor rejects on a click, so
            // save() alone decides whether the dialog closes.
            QPushButton* saveButton = box->addButton(QObject::tr("保存"), QDialogButtonBox::ActionRole);
            saveButton->setObjectName(QStringLiteral("saveGroupPolicy"));
            QObject::connect(saveButton, &QPushButton::clicked, &dialog, [this] { save(); });
        }
        outer->addWidget(box);
    }
};

}

// Fields that still equal the opening record are left out, so a change made elsewhere meanwhile is
// not set back to its old value. For a policy with slowSeconds 10 and a collected 30, the result
// holds slowSeconds 30; a switch that is off still goes out if the policy lacks its key.
QJsonObject GroupPolicy::change(const QJsonObject& group, const QJsonObject& collected, const QString& pinId,
                                const QString& pinFrom)
{
    const QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
    QJsonObject out;
    for (auto it = collected.begin(); it != collected.end(); ++it) {
        const QJsonObject& from = it.key() == QLatin1String("name") ? group : policy;
        // QJsonObject::value gives Undefined for a missing key, which equals no collected value.
        if (from.value(it.key()) != it.value())
            out.insert(it.key(), it.value());
    }
    if (pinId != textOf(policy, "pinId") || pinFrom != textOf(policy, "pinFrom")) {
        out.insert(QStringLiteral("pinId"), pinId);
        out.insert(QStringLiteral("pinFrom"), pinFrom);
    }
    return out;
}

QJsonObject groupById(const ChatClient& client, const QString& gid)
{
    for (const QJsonValue& v : client.groups())
        if (v.toObject().value(QStringLiteral("gid")).toString() == gid)
            return v.toObject();
    return {};
}

// With the dialog as context the connection ends when the dialog is deleted, so the captured
// reference to it is not used afterwards. Rejecting ends a running exec() as the close button
// would.
void closeOnLostRole(ChatClient& client, QDialog& dialog, const QString& gid, bool needsRole)
{
    QObject::connect(&client, &ChatClient::changed, &dialog, [&client, &dialog, gid, needsRole] {
        // managesGroup is false as well when the own account is no longer among the members.
        if (groupById(client, gid).isEmpty() || (needsRole && !client.managesGroup(gid)))
            dialog.reject();
    });
}

void editGroupPolicy(ChatClient& client, QWidget* parent, const QJsonObject& group, bool editable)
{
    // On the heap: a sign-out while it is open may delete the parent window, and the dialog with it.
    const QPointer<QDialog> guarded = new QDialog(parent);
    // Runs on each way out. The form below is declared later and so destroyed first, and if the
    // parent already deleted the dialog the pointer is null and nothing is deleted twice.
    const auto done = qScopeGuard([guarded] { delete guarded.data(); });
    QDialog& dialog = *guarded;
    dialog.setWindowTitle(editable ? QObject::tr("编辑群资料和权限") : QObject::tr("群资料和权限"));
    QSize size(490, 590);
    // A screen with 560 pixels of available height gives 490 by 560.
    if (const QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableGeometry().size());
    dialog.resize(size);
    PolicyForm form(client, dialog, group);
    form.build(editable);
    // Connected before closeOnLostRole(), so on a shared signal the refresh runs first; it returns
    // early when the group is no longer listed.
    QObject::connect(&client, &ChatClient::changed, &dialog, [&form] { form.refresh(); });
    closeOnLostRole(client, dialog, form.gid, editable);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}
