/*
 * Runs the group chat window: the list of groups, the selected group's transcript, banner and
 * draft, and what counts as reading it. The client holds the data, and its changed signal leads to
 * refresh(), which rebuilds the list only when its contents differ and then calls showGroup() to
 * redraw the selected group. Choosing another row calls showGroup() directly. The current list
 * item, read through groupId(), decides which group is meant, while the reading flag remembers
 * what the client was last told. Activation, hiding, application state and the compact layout all
 * feed that flag.
 */
#include "groupui/groupwindow.h"

#include "app/conversationmenu.h"
#include "app/unreadbadge.h"
#include "conversation/avatar.h"
#include "conversation/media.h"
#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "core/clock.h"
#include "groupui/compactgroup.h"
#include "groupui/groupwindowform.h"
#include "kit/chatcolors.h"
#include "kit/chateditor.h"
#include "kit/contactnames.h"
#include "kit/livelanguage.h"
#include "platform/appstate.h"

#include <QEvent>
#include <QHash>
#include <QIcon>
#include <QTimer>

namespace {

// The row delegate paints the unread dot from it.
constexpr int kUnreadRole = Qt::UserRole + 12;

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// At most n UTF-16 units, never half of a surrogate pair.
QString cut(const QString& s, qsizetype n)
{
    if (s.size() <= n)
        return s;
    // With n = 80 and an emoji whose two units sit at indexes 79 and 80, the result ends after 79
    // units rather than with half a character. n must be at least 1.
    return s.left(s.at(n - 1).isHighSurrogate() ? n - 1 : n);
}

} // namespace

GroupWindow::GroupWindow(ChatClient& client, QWidget* parent)
    : QDialog(parent)
    , client(client)
    , clientAlive(&client)
    , ui(std::make_unique<Ui_GroupWindow>())
{
    ui->setupUi(this);
    ui->groupList->setItemDelegate(new UnreadRowDelegate(ui->groupList));

    // Evaluated when a media action happens, so it gives the group selected then, not the one
    // selected at construction.
    const auto selected = [this] { return groupId(); };
    Media::installMenu(*ui->groupMedia, client, true, selected);

    transcript = new Transcript(*ui->groupHistory, *ui->groupQuote,
                                [this](QString id) { this->client.retractGroupText(groupId(), id); });
    transcript->client = &client;
    transcript->group = true;

    Media::installDrops(*ui->groupHistory, client, true, selected);
    Media::installDrops(*ui->groupEditor, client, true, selected);

    buildManageMenu();

    connect(&client, &ChatClient::changed, this, &GroupWindow::refresh);
    connect(&client, &ChatClient::failed, this, [this](const QString& reason) { ui->groupStatus->setText(reason); });
    // The join-by-link dialog closes once its application is sent; the answer comes later, here.
    // It applies only for the group its last preview named.
    connect(&client, &ChatClient::groupLinkInfo, this,
            [this](const QJsonObject& preview) { previewedGid = text(preview, "gid"); });
    connect(&client, &ChatClient::groupApplicationSent, this, [this] {
        if (!previewedGid.isEmpty())
            applied.insert(previewedGid);
        ui->groupStatus->setText(tr("入群申请已提交，等待群主或管理员审核。"));
    });
    connect(ui->groupList, &QListWidget::currentRowChanged, this, &GroupWindow::showGroup);
    connect(ui->memberList, &QListWidget::currentRowChanged, this, &GroupWindow::memberActions);
    // A click on the row that is already current changes no row, so showGroup() does not run. This
    // marks it read even if it was marked unread by hand, which showGroup() respects.
    connect(ui->groupList, &QListWidget::itemClicked, this, [this] {
        const QString gid = groupId();
        if (isActiveWindow() && !gid.isEmpty())
            this->client.markConversationRead(true, gid);
    });
    connect(ui->groupEditor, &QTextEdit::textChanged, this, &GroupWindow::editorChanged);
    connect(ui->groupSend, &QPushButton::clicked, this, &GroupWindow::send);
    connect(ui->mentionMember, &QToolButton::clicked, this, &GroupWindow::chooseMentions);

    auto* chrome = findChild<LiveLanguage::WindowText*>(QStringLiteral("languageChrome"), Qt::FindDirectChildrenOnly);
    if (!chrome)
        chrome = new LiveLanguage::WindowText(*this);
    chrome->capture(*this);

    muteEnds = new Clock::Alarm(this, [this] { updateGroupControls(); });

    new ChatColors::Observer(*ui->groupHistory, *ui->groupEditor, false);
    Compact::install(*this, [this](bool shown) { compactReading(shown); });
    // The compact page buttons came after the first capture.
    chrome->capture(*this);
    LiveLanguage::follow(*this, [this] { retranslate(); });
    connect(&AppState::watch(), &AppState::Watch::changed, this, &GroupWindow::applicationStateChanged);

    refresh();
}

GroupWindow::~GroupWindow()
{
    // Children signal while they are destroyed, after this object has stopped being a GroupWindow.
    if (clientAlive)
        disconnect(&client, nullptr, this, nullptr);
    disconnect(&AppState::watch(), nullptr, this, nullptr);
    ui->groupList->disconnect(this);
    ui->memberList->disconnect(this);
    ui->groupEditor->disconnect(this);
}

// Reports reading on activation and withdraws it on hiding or deactivation; the event then goes on
// to QDialog in each case. Once the client is gone, only the base class handles events.
bool GroupWindow::event(QEvent* event)
{
    if (!ui || !clientAlive)
        return QDialog::event(event);
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (!ui->groupHistory->isHidden()) {
            const QString gid = groupId();
            if (!gid.isEmpty()) {
                reading = true;
                client.setReading(true, gid);
                client.markConversationRead(true, gid);
            }
        }
        break;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        stopReading();
        break;
    default:
        break;
    }
    return QDialog::event(event);
}

// The flag makes repeated calls harmless: a deactivation followed by a hide tells the client once.
void GroupWindow::stopReading()
{
    if (!reading)
        return;
    reading = false;
    client.setReading(false, QString());
}

// On return to the application, showGroup() reports the reading again and brings the view up to
// date. Another state, or a group that is not in front, ends it.
void GroupWindow::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive && readingConversation(groupId()))
        showGroup();
    else
        stopReading();
}

// Covers the transcript being shown or hidden while the window stays active. An inactive window is
// ignored here, as event() reports the reading when it is activated.
void GroupWindow::compactReading(bool shown)
{
    if (!isActiveWindow())
        return;
    const QString gid = shown ? groupId() : QString();
    reading = !gid.isEmpty();
    client.setReading(reading, gid);
}

void GroupWindow::retranslate()
{
    if (!clientAlive)
        return;
    // A capture matches a text back to its source, and these two read like other sources in some
    // language ("Groups", "加入群組"): their words are set here.
    setWindowTitle(tr("群聊"));
    ui->joinByLink->setText(tr("加群"));
    // A refusal in the old language would stay until the next one; its code is gone by now.
    ui->groupStatus->clear();
    // Rows, roles and banner hold translated words: rebuilt although their data did not change.
    groups = {};
    rows = {};
    group = {};
    refresh();
}

void GroupWindow::refresh()
{
    if (client.uid().isEmpty()) {
        reject();
        return;
    }
    const int invitations = client.groupInvites().size();
    ui->invites->setText(invitations == 0 ? tr("邀请") : tr("邀请 (%1)").arg(invitations));

    const QJsonArray nowGroups = client.groups();
    QJsonArray nowRows;
    for (const QJsonValue& v : client.conversations())
        if (v.toObject().value(QStringLiteral("group")).toBool())
            nowRows.append(v);

    // The group in front, should it go from the list without the user asking for it.
    QString lost;
    QString lostName;
    // The poll tick signals often: an unchanged list keeps its selection and scroll position.
    if (nowGroups != groups || nowRows != rows) {
        const QString keep = groupId();
        // Assumes the worst: the selected group counts as lost until its row, or further down its
        // group record, turns up again.
        lost = keep;
        lostName = text(group, "name");
        // Clearing and reselecting would otherwise run showGroup() against a half-built list; it
        // is called once afterwards.
        const QSignalBlocker block(ui->groupList);
        ui->groupList->clear();
        QHash<QString, QString> avatars;
        for (const QJsonValue& v : nowGroups) {
            const QJsonObject g = v.toObject();
            avatars.insert(text(g, "gid"), text(g.value(QStringLiteral("policy")).toObject(), "avatar"));
        }
        for (const QJsonValue& v : nowRows) {
            const QJsonObject row = v.toObject();
            const QString gid = text(row, "id");
            auto* item = new QListWidgetItem(conversationLabel(row, text(row, "name")), ui->groupList);
            const QPixmap avatar = Avatar::preview(QByteArray::fromBase64(avatars.value(gid).toLatin1()));
            if (!avatar.isNull())
                item->setIcon(QIcon(avatar));
            item->setData(Qt::UserRole, gid);
            item->setData(kUnreadRole, row.value(QStringLiteral("unread")).toInt());
            if (groupId().isEmpty() && gid == keep)
                ui->groupList->setCurrentItem(item);
            if (gid == keep)
                lost.clear();
        }
        groups = nowGroups;
        rows = nowRows;
        // If the old group has no row any more, the first one is selected: with g2 gone from g1,
        // g2, g3, that is g1.
        if (groupId().isEmpty() && ui->groupList->count() > 0)
            ui->groupList->setCurrentRow(0);
    }
    for (const QJsonValue& v : nowGroups)
        if (!lost.isEmpty() && text(v.toObject(), "gid") == lost)
            lost.clear(); // still a member: only the conversation went
    // Called even when the list is unchanged, since history and typing can change without it. The
    // status messages below must come after it, because it clears the status when the selected
    // group changes.
    showGroup();
    // Approved: the group is listed now. A refusal reaches the applicant nowhere.
    for (const QJsonValue& v : nowGroups) {
        const QJsonObject g = v.toObject();
        // remove() is true just once per application, so the message is not repeated on the next
        // signal.
        if (applied.remove(text(g, "gid")))
            ui->groupStatus->setText(tr("入群申请已通过，你已加入群聊「%1」。").arg(text(g, "name")));
    }
    // A group the user left or dissolved from here is in departing; removing it there keeps the
    // message away and cleans up the entry. The name is empty when retranslate() has just reset
    // the group.
    if (!lost.isEmpty() && !departing.remove(lost))
        ui->groupStatus->setText(lostName.isEmpty() ? tr("你已不在该群聊中：群聊已解散，或你已被移出。")
                                                    : tr("你已不在群聊「%1」中：群聊已解散，或你已被移出。").arg(lostName));
}

// Redraws what depends on the selected group. It runs often for the same group, so the draft, the
// picked mentions and the status are only replaced on a switch; otherwise a refresh would wipe
// what is being typed.
void GroupWindow::showGroup()
{
    const QString gid = groupId();
    if (gid != shownGid) {
        shownGid = gid;
        mentions.clear();
        {
            // Loading a draft is not an edit: nothing written back, no typing.
            const QSignalBlocker block(ui->groupEditor);
            ui->groupEditor->setPlainText(text(client.conversationOptions(true, gid), "draft"));
        }
        ui->groupStatus->clear();
    }

    const QJsonObject before = group;
    // Stays empty if no group is selected or the selected row has no record in groups; the fields
    // read from it below then come out empty.
    group = {};
    for (const QJsonValue& v : std::as_const(groups))
        if (!gid.isEmpty() && text(v.toObject(), "gid") == gid) {
            group = v.toObject();
            break;
        }

    const bool open = !gid.isEmpty();
    ui->groupEditor->setEnabled(open);
    ui->manage->setEnabled(open);
    ui->groupSend->setEnabled(open && !ui->groupEditor->toPlainText().trimmed().isEmpty());

    QString heading = open ? text(group, "name") : tr("选择一个群聊");
    if (open && !client.typingUsers(true, gid).isEmpty())
        heading += tr(" · 正在输入…");
    ui->heading->setText(heading);

    if (group != before)
        syncMembers();

    QHash<QString, QString> names;
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        names.insert(text(v.toObject(), "uid"), text(v.toObject(), "username"));
    // Members who left keep a name on their old messages where the user knows them.
    const QHash<QString, QString> known = Kit::friendNames(client.friends());
    // Friends only fill gaps: a name from the member list wins for a uid found in both.
    for (auto it = known.begin(); it != known.end(); ++it)
        if (!names.contains(it.key()))
            names.insert(it.key(), it.value());
    const QJsonArray history = open ? client.conversationHistory(true, gid) : QJsonArray();
    transcript->setNotes(open ? membershipNotes(gid) : QJsonArray());
    transcript->show(gid, client.uid(), history, names);

    const QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
    QStringList banner;
    // simplified() folds line breaks into spaces, so each banner part stays on one line and the
    // join below gives at most three.
    if (const QString announcement = text(policy, "announcement"); !announcement.isEmpty())
        banner << tr("公告 · %1").arg(cut(announcement.simplified(), 160));
    if (const QString pinId = text(policy, "pinId"); !pinId.isEmpty()) {
        const QString pinFrom = text(policy, "pinFrom");
        // The pin names a message by sender and id. If the history lacks it or it was retracted,
        // the banner leaves the line out.
        for (const QJsonValue& v : history) {
            const QJsonObject m = v.toObject();
            if (text(m, "from") == pinFrom && text(m, "id") == pinId && text(m, "status") != QLatin1String("retracted")) {
                banner << tr("置顶 · %1").arg(cut(text(m, "text").simplified(), 80));
                break;
            }
        }
    }
    if (const qint64 slow = policy.value(QStringLiteral("slowSeconds")).toInteger(); slow > 0)
        banner << tr("发言间隔 %1 秒").arg(slow);
    ui->groupBanner->setText(banner.join(QLatin1Char('\n')));
    ui->groupBanner->setVisible(!banner.isEmpty() && !ui->groupHistory->isHidden());

    memberActions();
    updateGroupControls();

    if (open && readingConversation(gid)) {
        reading = true;
        client.setReading(true, gid);
        // A conversation marked unread by hand keeps its mark here; otherwise the next signal
        // would undo it while the group is on screen.
        if (!client.conversationOptions(true, gid).value(QStringLiteral("manualUnread")).toBool())
            client.markConversationRead(true, gid);
    }
}

bool GroupWindow::openConversation(const QString& gid)
{
    for (int i = 0; i < ui->groupList->count(); ++i) {
        QListWidgetItem* item = ui->groupList->item(i);
        if (item->data(Qt::UserRole).toString() != gid)
            continue;
        ui->groupList->setCurrentItem(item);
        // setCurrentItem() emits no click, so it is sent by hand; the handler in the constructor
        // then marks the conversation read if the window is active.
        Q_EMIT ui->groupList->itemClicked(item);
        return true;
    }
    return false;
}

bool GroupWindow::readingConversation(const QString& gid) const
{
    return isActiveWindow() && isVisible() && !isMinimized() && AppState::current() == Qt::ApplicationActive
           && ui->groupHistory->isVisible() && !gid.isEmpty() && groupId() == gid;
}

// An empty string stands for no selection, and callers test for that rather than for a null item.
QString GroupWindow::groupId() const
{
    const QListWidgetItem* item = ui->groupList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QString GroupWindow::memberUid() const
{
    const QListWidgetItem* item = ui->memberList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}
