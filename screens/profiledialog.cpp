/*
 * Shows one user's profile in a modal dialog: the signed-in account gets editable fields, privacy
 * switches and avatar buttons, while another user's profile is read-only, with friend request,
 * message request and report actions. The dialog starts with its submit button disabled and asks
 * the client for the profile; from then on the client's signals drive it. An accepted profile
 * fills the widgets, decides which actions apply and is compared with any save still waiting.
 * Nested dialogs run their own event loops, during which the account may change or the dialog may
 * be destroyed, so both are checked before the dialog is touched again. A search by name first
 * waits in a local event loop and opens the dialog only on a match.
 */
#include "screens/profiledialog.h"

#include "conversation/avatar.h"
#include "core/chatclient.h"
#include "groupui/reportdialog.h"
#include "kit/surfaces.h"
#include "kit/named.h"
#include "screens/friendcenter.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

// The own profile is edited here and confirmed by the profile the client hands back after the
// save; someone else's is only shown. One client serves every window, so a loaded profile is
// taken only when it is the one this dialog asked for.

namespace {

// Colours come from palette roles, so the buttons follow the application's palette. The
// transparent 1px border reserves the space the focus border takes, so focus does not shift the
// layout.
const char* const kLinkStyle =
    "QAbstractButton { background: transparent; color: palette(link); border: 1px solid transparent; border-radius: "
    "4px; padding: 3px 5px; } QAbstractButton:focus { border-color: palette(highlight); }QAbstractButton:hover { "
    "background: palette(alternate-base); }";
const char* const kPrimaryStyle =
    "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: 1px solid transparent; "
    "border-radius: 6px; padding: 5px 12px; font-weight: bold; }QPushButton:focus { border-color: palette(text); "
    "}QPushButton:disabled { background: palette(button); color: palette(button-text); font-weight: normal; }";
// Applied only to the own, editable fields; read-only ones lose their frame instead.
const char* const kFieldStyle =
    "QLineEdit { background: palette(window); color: palette(text); border: 1px solid palette(midlight); "
    "border-radius: 5px; padding: 2px 5px; } QLineEdit:focus { background: palette(base); border-color: "
    "palette(highlight); }";

// `key` is both the JSON name in the profile and the switch's object name; `label` is the
// untranslated source text, translated when the switch is built.
struct SwitchRow {
    const char* key;
    const char* label;
};
// The array order is the order on screen. The "QObject" context must stay equal to the one passed
// to translate() in buildSwitches, or the labels are no longer found in the translations.
const SwitchRow kSwitches[] = {
    {"showOnline", QT_TRANSLATE_NOOP("QObject", "向好友显示在线状态")},
    {"showLastSeen", QT_TRANSLATE_NOOP("QObject", "向好友显示最后在线时间")},
    {"discoverable", QT_TRANSLATE_NOOP("QObject", "允许别人通过用户名找到我")},
    {"allowStrangers", QT_TRANSLATE_NOOP("QObject", "接收同群陌生人的消息请求")},
};

// A missing or non-string value reads as an empty string, so callers need only one test for "not
// there".
QString text(const QJsonObject& o, const char* name)
{
    return o.value(QLatin1String(name)).toString();
}

// The number shown and copied: `publicUid` when the profile has one, else the internal `uid`.
QString publicNumber(const QJsonObject& profile)
{
    const QString number = text(profile, "publicUid");
    return number.isEmpty() ? text(profile, "uid") : number;
}

// Exact forms only: the dialog must not take a profile of a name that differs in letter case.
bool matchesProfile(const QString& query, const QJsonObject& profile)
{
    const QString uid = text(profile, "uid");
    // Without a uid nothing matches; otherwise an empty query would equal the empty uid.
    if (uid.isEmpty())
        return false;
    const QString number = publicNumber(profile);
    const QString name = text(profile, "username");
    // With uid "a1", publicUid "1001" and username "Ann", the accepted queries are a1, 1001, Ann,
    // uid:1001, uid:a1, @Ann and username:Ann; "ann" is refused.
    return query == uid || query == number || query == name || query == QStringLiteral("uid:") + number
           || query == QStringLiteral("uid:") + uid || query == QLatin1Char('@') + name
           || query == QStringLiteral("username:") + name;
}

// Joins only what the profile discloses. `online` false with no `lastSeen` gives just the offline
// text; with neither key the result is the "not public" text.
QString presenceText(const QJsonObject& profile)
{
    QStringList parts;
    // Tested with contains() because an absent key would also read as false and pass for offline.
    if (profile.contains(QStringLiteral("online")))
        parts << (profile.value(QStringLiteral("online")).toBool() ? QObject::tr("在线") : QObject::tr("离线"));
    // Seconds since the epoch; an absent value reads as 0 and is left out.
    const qint64 lastSeen = profile.value(QStringLiteral("lastSeen")).toInteger();
    if (lastSeen > 0)
        parts << QObject::tr("最后在线 %1").arg(QDateTime::fromSecsSinceEpoch(lastSeen).toString(Qt::ISODate));
    return parts.isEmpty() ? QObject::tr("未公开") : parts.join(QStringLiteral(" · "));
}

// Linear search by `uid`, used for friends, blocked users and group members alike. Pass a
// non-empty uid: a row without one reads as empty and would match an empty argument.
bool listed(const QJsonArray& rows, const QString& uid)
{
    for (const QJsonValue& v : rows)
        if (text(v.toObject(), "uid") == uid)
            return true;
    return false;
}

// True when at least one group has the uid among its `members`; a group without that array counts
// as having none.
bool sharesGroup(const QJsonArray& groups, const QString& uid)
{
    for (const QJsonValue& g : groups)
        if (listed(g.toObject().value(QStringLiteral("members")).toArray(), uid))
            return true;
    return false;
}


// Lives on the caller's stack for as long as the dialog runs. The signal handlers capture `this`
// but use the dialog as their context, so they are disconnected when the dialog is destroyed,
// whichever of the two goes first.
class ProfileView {
public:
    // `own` is settled here once, from an empty query or the exact own uid. A query such as
    // "@name" that turns out to be the own account still gets the read-only layout, and loaded()
    // handles that case. build() must come before connect(), which uses the widgets.
    ProfileView(ChatClient& client, QWidget* parent, const QString& query, const QString& groupContext,
                bool allowRequest)
        : client(client), parent(parent), query(query), groupContext(groupContext), allowRequest(allowRequest),
          ownUid(client.uid()), own(query.isEmpty() || query == ownUid), guard(new QDialog(parent)), dialog(*guard)
    {
        build();
        size();
        connect();
    }
    // If the parent has already deleted the dialog, the guard is null and the delete does nothing.
    ~ProfileView() { delete guard.data(); }

    void run()
    {
        // The handlers were connected in the constructor, so the reply cannot arrive before
        // something listens for it. An empty query is passed on as it is and stands for the own
        // profile.
        client.fetchProfile(query);
        dialog.exec();
    }

private:
    void build()
    {
        dialog.setObjectName(QStringLiteral("profileDialog"));
        dialog.setWindowTitle(own ? QObject::tr("我的资料和隐私") : QObject::tr("用户资料"));
        auto* outer = new QVBoxLayout(&dialog);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);

        auto* scroll = new QScrollArea(&dialog);
        scroll->setObjectName(QStringLiteral("profileScroll"));
        // The content follows the width of the dialog, so with the horizontal bar off long text
        // has to wrap rather than scroll sideways.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget(scroll);
        auto* body = new QVBoxLayout(content);
        body->setContentsMargins(16, 16, 16, 16);
        body->setSpacing(12);

        buildHeader(*body, content);
        buildFields(*body, content);
        buildSwitches(*body, content);

        feedback = Kit::plainLabel(content);
        feedback->setObjectName(QStringLiteral("profileFeedback"));
        feedback->hide();
        body->addWidget(feedback);

        auto* actions = new QVBoxLayout;
        // Created for the own profile too, so loaded() can set its state without a null check;
        // there it stays hidden.
        messageRequest = new QPushButton(QObject::tr("发送消息请求"), content);
        messageRequest->setObjectName(QStringLiteral("profileMessageRequest"));
        messageRequest->setEnabled(false);
        messageRequest->hide();
        actions->addWidget(messageRequest);
        // `report` stays null for the own profile, and connect() tests for that.
        if (!own) {
            report = new QPushButton(QObject::tr("举报用户"), content);
            report->setObjectName(QStringLiteral("reportProfile"));
            report->setEnabled(false);
            actions->addWidget(report);
        }
        body->addLayout(actions);
        body->addStretch();
        scroll->setWidget(content);
        outer->addWidget(scroll, 1);

        auto* footer = new QHBoxLayout;
        footer->setObjectName(QStringLiteral("profileFooter"));
        footer->setContentsMargins(16, 9, 16, 10);
        auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
        box->button(QDialogButtonBox::Close)->setText(QCoreApplication::translate("FindFriend", "关闭"));
        // Only the box's rejected signal closes the dialog. The accept role just places this
        // button; its click is handled in connect(), so saving leaves the dialog open to show the
        // result.
        submit = box->addButton(own ? QObject::tr("保存资料") : QObject::tr("申请好友"), QDialogButtonBox::AcceptRole);
        submit->setObjectName(QStringLiteral("profileSubmit"));
        submit->setDefault(true);
        submit->setStyleSheet(QString::fromLatin1(kPrimaryStyle));
        // Stays disabled until loaded() accepts a profile, since there is nothing to save or to
        // ask for before that.
        submit->setEnabled(false);
        submit->setVisible(own || allowRequest);
        QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        footer->addWidget(box);
        outer->addLayout(footer);
    }

    void buildHeader(QVBoxLayout& body, QWidget* content)
    {
        QVBoxLayout* section = Surfaces::addSection(body, QString());
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        avatar = new QLabel(content);
        avatar->setObjectName(QStringLiteral("profileAvatar"));
        avatar->setFixedSize(48, 48);
        avatar->setToolTip(QObject::tr("头像由在线设备传送，离线时显示本机缓存。"));
        top->addWidget(avatar, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(3);

        // A text box, not a label: long names wrap anywhere and can be selected. Set as plain
        // text only, since a user name may look like markup.
        username = new QTextEdit(content);
        username->setObjectName(QStringLiteral("profileUsername"));
        username->setReadOnly(true);
        username->setAcceptRichText(false);
        QFont bold = username->font();
        bold.setWeight(QFont::Bold);
        username->setFont(bold);
        username->setAccessibleName(QObject::tr("账号"));
        username->setFrameShape(QFrame::NoFrame);
        username->viewport()->setAutoFillBackground(false);
        username->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
        username->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        username->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        username->setTabChangesFocus(true);
        username->setWordWrapMode(QTextOption::WrapAnywhere);
        username->document()->setDocumentMargin(0);
        // Ignoring the horizontal size hint keeps a long name from widening the dialog; the height
        // is set by hand below.
        username->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        username->setFixedHeight(username->fontMetrics().height());
        // The handler captures the widget itself and has it as context, so it needs nothing from
        // this object and ends with the text box.
        QTextEdit* box = username;
        // Grows the box with its wrapped text: at a line height of 16, three lines measuring 48.0
        // give max(16, 48 + 2) = 50. The height does not affect the wrap width, so the resize does
        // not trigger another round.
        QObject::connect(username->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                         username, [box](const QSizeF& size) {
                             box->setFixedHeight(std::max(box->fontMetrics().height(), int(std::ceil(size.height())) + 2));
                         });
        column->addWidget(username);
        top->addLayout(column, 1);
        section->addLayout(top);

        auto* idRow = new QHBoxLayout;
        idRow->setSpacing(5);
        identity = new QLabel(content);
        identity->setObjectName(QStringLiteral("profileIdentity"));
        identity->setTextFormat(Qt::PlainText);
        identity->setWordWrap(false);
        identity->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        copy = new QToolButton(content);
        copy->setObjectName(QStringLiteral("copyProfileUid"));
        copy->setText(QCoreApplication::translate("FriendCenter", "复制 UID"));
        copy->setAccessibleName(copy->text());
        copy->setAutoRaise(true);
        copy->setFocusPolicy(Qt::StrongFocus);
        copy->setStyleSheet(QString::fromLatin1(kLinkStyle));
        copy->setEnabled(false);
        idRow->addWidget(identity);
        idRow->addWidget(copy);
        idRow->addStretch();
        section->addLayout(idRow);

        auto* avatarRow = new QWidget(content);
        auto* avatarButtons = new QHBoxLayout(avatarRow);
        avatarButtons->setContentsMargins(0, 0, 0, 0);
        choose = new QPushButton(QObject::tr("选择图片"), avatarRow);
        choose->setObjectName(QStringLiteral("chooseProfileAvatar"));
        choose->setFocusPolicy(Qt::StrongFocus);
        clearAvatar = new QPushButton(QObject::tr("清除头像"), avatarRow);
        // Push buttons in a dialog are auto-default and would take Enter while focused; turning
        // that off leaves Enter to the submit button.
        for (QPushButton* b : {choose, clearAvatar}) {
            b->setFlat(true);
            b->setAutoDefault(false);
            b->setStyleSheet(QString::fromLatin1(kLinkStyle));
            avatarButtons->addWidget(b);
        }
        avatarButtons->addStretch();
        // Hiding the row rather than leaving it out keeps `choose` and `clearAvatar` valid for
        // another user's profile, where loaded() and showAvatar() still touch them.
        avatarRow->setVisible(own);
        section->addWidget(avatarRow);
    }

    // `limit` also applies to text set by code: a longer value from a loaded profile is cut to it.
    QLineEdit* field(QWidget* content, const char* name, int limit)
    {
        auto* edit = new QLineEdit(content);
        edit->setObjectName(QLatin1String(name));
        edit->setMaxLength(limit);
        edit->setMinimumHeight(edit->fontMetrics().height() + 10);
        edit->setTextMargins(4, 0, 4, 0);
        if (own) {
            edit->setStyleSheet(QString::fromLatin1(kFieldStyle));
        } else {
            edit->setReadOnly(true);
            edit->setFrame(false);
        }
        return edit;
    }

    void buildFields(QVBoxLayout& body, QWidget* content)
    {
        QVBoxLayout* section = Surfaces::addSection(body, QObject::tr("用户资料"));
        auto* form = new QFormLayout;
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
        form->setContentsMargins(0, 0, 0, 0);
        form->setVerticalSpacing(8);
        nickname = field(content, "profileNickname", 64);
        signature = field(content, "profileSignature", 240);
        status = field(content, "profileStatus", 64);
        presence = Kit::plainLabel(content);
        note = new QLineEdit(content);
        note->setObjectName(QStringLiteral("profileFriendNote"));
        note->setMaxLength(160);
        form->addRow(QObject::tr("昵称"), nickname);
        form->addRow(QObject::tr("个性签名"), signature);
        form->addRow(QObject::tr("状态"), status);
        form->addRow(QObject::tr("在线信息"), presence);
        // The note field exists in both cases because askFriendship() reads it. Outside the form
        // it has no layout to place it, so it must be hidden or it would be drawn over the other
        // content.
        if (!own && allowRequest)
            form->addRow(QObject::tr("申请附言"), note);
        else
            note->hide();
        // Kept so that loaded() can hide the note row together with its label.
        fields = form;
        section->addLayout(form);
        relation = Kit::plainLabel(content);
        relation->setObjectName(QStringLiteral("profileRelation"));
        relation->hide();
        section->addWidget(relation);
    }

    // The switches are created for another user's profile too, but hidden and without a section,
    // so loaded() can fill the list the same way in both cases.
    void buildSwitches(QVBoxLayout& body, QWidget* content)
    {
        QVBoxLayout* section = own ? Surfaces::addSection(body, QObject::tr("隐私")) : nullptr;
        for (const SwitchRow& row : kSwitches) {
            const QString label = QCoreApplication::translate("QObject", row.label);
            auto* toggle = new Surfaces::Switch(content);
            // loaded() and save() use this object name as the JSON key, so renaming it changes
            // what is read and sent.
            toggle->setObjectName(QLatin1String(row.key));
            toggle->setAccessibleName(label);
            switches.append(toggle);
            if (!section) {
                toggle->hide();
                continue;
            }
            auto* line = new QHBoxLayout;
            auto* text = new Surfaces::PreferenceLabel(label, content, toggle);
            text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            line->addWidget(text, 1);
            line->addWidget(toggle, 0);
            section->addLayout(line);
        }
    }

    // Starts from 480 by 650, limited by the usable screen area, and no wider than a visible
    // parent window. On a 1920 by 1040 area with a 400 wide parent the result is 400 by 650.
    void size()
    {
        const QScreen* screen = dialog.screen();
        const QSize room = screen ? screen->availableGeometry().size() : QSize(480, 650);
        int width = std::min(480, room.width());
        if (parent && parent->window()->isVisible())
            width = std::min(width, parent->window()->width());
        dialog.resize(width, std::min(650, room.height()));
    }

    // The dialog is the context of each connection here, so none of these handlers runs once it is
    // gone, even if the client goes on emitting.
    void connect()
    {
        QObject::connect(&client, &ChatClient::profileLoaded, &dialog, [this](const QJsonObject& p) { loaded(p); });
        // The comparison with `ownUid` covers a query by name that resolves to the own account,
        // which must not be reported.
        if (report) {
            QObject::connect(&client, &ChatClient::profileLoaded, &dialog, [this](const QJsonObject& p) {
                report->setEnabled(text(p, "uid") != ownUid && matchesProfile(query, p));
            });
            QObject::connect(report, &QPushButton::clicked, &dialog, [this] { reportUser(); });
        }
        QObject::connect(&client, &ChatClient::failed, &dialog, [this](const QString& reason) { failed(reason); });
        QObject::connect(&client, &ChatClient::changed, &dialog, [this] { changed(); });
        QObject::connect(submit, &QPushButton::clicked, &dialog, [this] { own ? save() : askFriendship(); });
        QObject::connect(messageRequest, &QPushButton::clicked, &dialog, [this] { sendMessageRequest(); });
        // Reads `current` at the time of the click, so the copied number belongs to the profile
        // last shown.
        QObject::connect(copy, &QToolButton::clicked, &dialog, [this] {
            const QString number = publicNumber(current);
            if (!number.isEmpty())
                QApplication::clipboard()->setText(number);
        });
        QObject::connect(choose, &QPushButton::clicked, &dialog, [this] { chooseAvatar(); });
        QObject::connect(clearAvatar, &QPushButton::clicked, &dialog, [this] {
            // The message box is a child of the dialog and can be destroyed with it while exec()
            // runs; the pointer is then null and deleting it is harmless.
            const QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QObject::tr("清除头像"),
                                                              QObject::tr("清除当前头像？"),
                                                              QMessageBox::Yes | QMessageBox::No, &dialog);
            const bool yes = box->exec() == QMessageBox::Yes;
            delete box.data();
            // An empty avatar value is the request to clear it.
            if (yes && stillSignedIn())
                sendAvatar(QString());
        });
    }

    // To be asked after each nested dialog. It fails when the dialog is gone, the user signed out,
    // or a different account is signed in now, since the action was meant for the account that
    // opened the dialog.
    bool stillSignedIn() const { return guard && !ownUid.isEmpty() && client.uid() == ownUid; }

    // Takes a profile from the client, shows it, and settles what was waiting for confirmation. It
    // can run many times while the dialog is open.
    void loaded(const QJsonObject& profile)
    {
        const QString uid = text(profile, "uid");
        // The own profile is checked by uid because its query may be empty; another's must match
        // the query in one of the exact forms.
        if (uid.isEmpty() || (own ? uid != ownUid : !matchesProfile(query, profile)))
            return;
        // Must be read before `current` is replaced: it tells the first load, which fills the edit
        // fields, from later ones. `current` in turn must be set before showAvatar(), which takes
        // the name and uid from it.
        const bool wasEmpty = current.isEmpty();
        current = profile;
        copy->setEnabled(true);
        username->setPlainText(QLatin1Char('@') + text(profile, "username"));
        identity->setText(QStringLiteral("UID  ") + publicNumber(profile));

        bool avatarSaved = false;
        const QString value = text(profile, "avatar");
        // While an avatar is being saved, a profile with a different one does not change the
        // picture. Only the sent value coming back confirms it; after a clear that value is the
        // empty string, which a profile without `avatar` also gives.
        if (!pendingAvatar) {
            showAvatar(value);
        } else if (*pendingAvatar == value) {
            pendingAvatar.reset();
            showAvatar(value);
            avatarSaved = true;
        }
        // Later loads of the own profile confirm saves; they must not undo edits in progress.
        if (wasEmpty || !own) {
            nickname->setText(text(profile, "nickname"));
            signature->setText(text(profile, "signature"));
            status->setText(text(profile, "status"));
            for (Surfaces::Switch* toggle : std::as_const(switches))
                toggle->setChecked(profile.value(toggle->objectName()).toBool());
        }
        presence->setText(presenceText(profile));
        // For the own profile this is simply true, so that the submit button can save. For another
        // user it is false for the own uid and for existing friends.
        const bool canRequest = own || (uid != ownUid && !listed(client.friends(), uid));
        // A friend, or the own account under another name: nothing to ask, and the dialog says why.
        const bool related = !own && !canRequest;
        if (!own && allowRequest) {
            // Only reached when the note row was added to the form, which has the same condition
            // in buildFields().
            fields->setRowVisible(note, !related);
            submit->setVisible(!related);
        }
        relation->setText(!related         ? QString()
                          : uid == ownUid ? QCoreApplication::translate("FriendCenter", "这是你自己的账号")
                                          : QCoreApplication::translate("FriendCenter", "你们已经是好友"));
        relation->setVisible(related);

        bool profileSaved = false;
        // A save is confirmed when each sent key comes back with an equal value of the same JSON
        // type. A switch sent as false whose key is missing from the profile stays unconfirmed,
        // since an undefined value is not false.
        if (!pendingSave.isEmpty()) {
            bool same = true;
            for (auto it = pendingSave.begin(); it != pendingSave.end() && same; ++it)
                same = profile.value(it.key()) == it.value();
            if (same) {
                pendingSave = {};
                profileSaved = true;
            }
        }
        // Until both kinds of save are settled the buttons stay disabled, so a second update
        // cannot replace the values being waited for.
        const bool idle = !pendingAvatar && pendingSave.isEmpty();
        choose->setEnabled(idle);
        clearAvatar->setEnabled(idle);
        submit->setEnabled(canRequest && idle);

        // Offered only to someone who is not a friend, shares a group and is not blocked. It does
        // not depend on `allowRequest`.
        const bool strangerMessage =
            !own && canRequest && sharesGroup(client.groups(), uid) && !listed(client.blocked(), uid);
        messageRequest->setEnabled(strangerMessage);
        messageRequest->setVisible(strangerMessage);

        if (avatarSaved || profileSaved) {
            feedback->setText(avatarSaved ? QObject::tr("头像已保存") : QObject::tr("资料已保存"));
            feedback->show();
        }
    }

    // `value` is the image in base64, or empty for no avatar. Call it only after `current` is set.
    void showAvatar(const QString& value)
    {
        const QByteArray png = QByteArray::fromBase64(value.toLatin1());
        // The fixed seed keeps a user's colour from changing between runs, and the mask leaves an
        // index from 0 to 3: a hash of 10 gives 2.
        const auto colour = static_cast<unsigned char>(qHash(QStringView(text(current, "uid")), 0) & 3);
        const QImage image = Avatar::roundPortrait(text(current, "username"), png, colour);
        avatar->setPixmap(QPixmap::fromImage(image).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        clearAvatar->setVisible(own && !png.isEmpty());
    }

    // Locks only the buttons that start an update. The text fields stay editable, which is why
    // loaded() does not refill them when the save is confirmed.
    void setBusy(bool busy)
    {
        choose->setEnabled(!busy);
        clearAvatar->setEnabled(!busy);
        submit->setEnabled(!busy);
    }

    void save()
    {
        // Before the first load the fields are blank, and saving them would overwrite the real
        // profile.
        if (current.isEmpty())
            return;
        QJsonObject update{{QStringLiteral("nickname"), nickname->text()},
                           {QStringLiteral("signature"), signature->text()},
                           {QStringLiteral("status"), status->text()}};
        for (Surfaces::Switch* toggle : std::as_const(switches))
            update.insert(toggle->objectName(), toggle->isChecked());
        // Stored before the call so that the reply, however soon it comes, has something to be
        // compared with. It holds the three texts and one boolean per switch.
        pendingSave = update;
        feedback->clear();
        setBusy(true);
        client.updateProfile(update);
    }

    // Sends the avatar alone, so unsaved edits in the text fields are neither sent nor lost.
    void sendAvatar(const QString& value)
    {
        pendingAvatar = value;
        setBusy(true);
        client.updateProfile({{QStringLiteral("avatar"), value}});
    }

    void chooseAvatar()
    {
        const QString path = QFileDialog::getOpenFileName(&dialog, QObject::tr("选择头像"), QString(),
                                                          QObject::tr("图片 (*.png *.jpg *.jpeg *.webp)"));
        if (path.isEmpty() || !stillSignedIn())
            return;
        // No value ends the action silently, while an empty array means the picture could not be
        // used and is reported. The sign-in check comes before the feedback label is touched,
        // because the label dies with the dialog.
        const std::optional<QByteArray> png = Avatar::cropFile(&dialog, path);
        if (!png || !stillSignedIn())
            return;
        if (png->isEmpty()) {
            feedback->setText(QObject::tr("图片无法读取或尺寸过大。请换用较小的图片。"));
            feedback->show();
            return;
        }
        sendAvatar(QString::fromLatin1(png->toBase64()));
    }

    void askFriendship()
    {
        if (current.isEmpty())
            return;
        // A group context marks the request as coming from that group; without one it counts as a
        // search.
        const QString source = groupContext.isEmpty() ? QStringLiteral("search") : QStringLiteral("group");
        FriendCenter::find(client, &dialog, text(current, "uid"), source, groupContext, note->text());
        // The account is checked again after the call, and only then is the dialog closed.
        if (stillSignedIn())
            dialog.accept();
    }

    void sendMessageRequest()
    {
        const QString uid = text(current, "uid");
        if (uid.isEmpty())
            return;
        bool ok = false;
        const QString message = QInputDialog::getMultiLineText(&dialog, QObject::tr("向同群成员发消息"),
                                                               QObject::tr("第一条消息将进入对方的请求箱"), QString(), &ok);
        // Trimming serves only to refuse a blank message; the text is sent as it was typed.
        if (!ok || message.trimmed().isEmpty() || !stillSignedIn())
            return;
        client.sendStranger(uid, message);
        dialog.accept();
    }

    void reportUser()
    {
        const QString uid = text(current, "uid");
        // openReport() needs a main window, so the parents are climbed from the dialog's parent,
        // which may be one itself. If none is found, nothing opens.
        QWidget* ancestor = parent;
        while (ancestor && !qobject_cast<QMainWindow*>(ancestor))
            ancestor = ancestor->parentWidget();
        if (auto* window = qobject_cast<QMainWindow*>(ancestor); window && !uid.isEmpty())
            openReport(*window, client, QStringLiteral("user"), uid, QString(), QString());
    }

    void failed(const QString& reason)
    {
        // The client has one failure signal for every operation: any failure ends what waits.
        if (own && (pendingAvatar || !pendingSave.isEmpty())) {
            pendingAvatar.reset();
            pendingSave = {};
            setBusy(false);
        }
        // Shown even when nothing was waiting. The edited fields keep their text, so the user can
        // press save again.
        feedback->setText(reason);
        feedback->show();
    }

    // Runs on the client's general change signal: closes the dialog after a sign-out, otherwise
    // picks up an avatar the client now has for this user.
    void changed()
    {
        if (client.uid().isEmpty()) {
            dialog.reject();
            return;
        }
        // A picture still being saved must not be replaced by the one the client holds.
        if (current.isEmpty() || pendingAvatar)
            return;
        // An empty result keeps the current picture. The bytes are encoded again because
        // showAvatar() expects base64.
        const QByteArray png = client.avatarPng(text(current, "uid"));
        if (!png.isEmpty())
            showAvatar(QString::fromLatin1(png.toBase64()));
    }

    ChatClient& client;
    QWidget* const parent;
    const QString query;
    const QString groupContext;
    const bool allowRequest;
    // The account at the time of opening, kept so that stillSignedIn() can notice a switch to
    // another one.
    const QString ownUid;
    const bool own;
    // On the heap: a sign-out while it is open may delete the parent window, and the dialog with
    // it. Nested dialogs check the guard before they touch the dialog again.
    const QPointer<QDialog> guard;
    // Valid only while `guard` is not null. It must be declared after `guard`, because members are
    // initialised in declaration order and this one is bound to the guarded dialog.
    QDialog& dialog;

    // The widgets belong to the dialog through Qt parenting; these pointers own nothing and must
    // not be used once the guard is null.
    QLabel* avatar = nullptr;
    QTextEdit* username = nullptr;
    QLabel* identity = nullptr;
    QToolButton* copy = nullptr;
    QPushButton* choose = nullptr;
    QPushButton* clearAvatar = nullptr;
    QLineEdit* nickname = nullptr;
    QLineEdit* signature = nullptr;
    QLineEdit* status = nullptr;
    QLineEdit* note = nullptr;
    QLabel* presence = nullptr;
    QFormLayout* fields = nullptr;
    QLabel* relation = nullptr;
    QList<Surfaces::Switch*> switches;
    QLabel* feedback = nullptr;
    QPushButton* messageRequest = nullptr;
    QPushButton* report = nullptr;
    QPushButton* submit = nullptr;

    // The last accepted profile; empty means that none has arrived yet.
    QJsonObject current;
    // The values sent by save() and not yet confirmed; empty means that no save is waiting.
    QJsonObject pendingSave;
    // Optional because an empty string is a real value here, the clearing of the avatar; no value
    // means that nothing is waiting.
    std::optional<QString> pendingAvatar;
};

}

// Blocks until the dialog closes, and does nothing when no one is signed in.
void showUserProfile(ChatClient& client, QWidget* parent, const QString& query, const QString& groupContext,
                     bool allowRequest)
{
    if (client.uid().isEmpty())
        return;
    ProfileView view(client, parent, query, groupContext, allowRequest);
    view.run();
}

// Looks a user up before opening anything, and blocks meanwhile in a local event loop that ends on
// a match, a failure, an account change or the timeout.
void findUserProfile(ChatClient& client, QWidget* parent, const QString& query)
{
    const QString ownUid = client.uid();
    if (ownUid.isEmpty())
        return;
    // The own profile needs no search and opens directly.
    if (query.isEmpty() || query == ownUid) {
        showUserProfile(client, parent, query, QString(), true);
        return;
    }
    // Found means what the dialog would accept; until then nothing opens, so a name that names
    // no one is said so instead of showing an empty profile with a dead request button.
    QEventLoop loop;
    // The handlers below write to these locals by reference. The loop is their context and is
    // declared in the same scope, so they are disconnected when the function returns. While the
    // dialog opened further down is running they may still fire, which only sets these variables
    // or quits a loop that has already ended.
    bool found = false;
    QString failure;
    QObject::connect(&client, &ChatClient::profileLoaded, &loop, [&](const QJsonObject& profile) {
        if (matchesProfile(query, profile)) {
            found = true;
            loop.quit();
        }
    });
    QObject::connect(&client, &ChatClient::failed, &loop, [&](const QString& reason) {
        failure = reason;
        loop.quit();
    });
    // The signal also reports other changes, so the wait ends only when the account is no longer
    // the same.
    QObject::connect(&client, &ChatClient::changed, &loop, [&] {
        if (client.uid() != ownUid)
            loop.quit();
    });
    // A profile the server resolved in another letter case is not this query's: it ends here.
    QTimer::singleShot(client.plainTimeoutMs + 2000, &loop, [&] { loop.quit(); });
    // Sent after the handlers are connected, so that no reply is missed.
    client.fetchProfile(query);
    loop.exec();
    // Checked before `parent` is used again, since a sign-out may have deleted that window. A
    // result for the previous account is dropped without a message.
    if (client.uid() != ownUid)
        return;
    // The dialog fetches the profile again itself; the one received here only proves that the
    // query matches.
    if (found) {
        showUserProfile(client, parent, query, QString(), true);
        return;
    }
    // After a timeout `failure` is empty and the "not found" text is shown; otherwise the client's
    // reason is.
    QMessageBox box(QMessageBox::Information, QObject::tr("查找用户"),
                    failure.isEmpty() ? QObject::tr("未找到该账号") : failure, QMessageBox::Ok, parent);
    // The reason is text from the client and must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
