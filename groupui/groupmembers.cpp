#include "groupui/groupwindow.h"

#include "core/chatclient.h"
#include "groupui/groupwindowform.h"
#include "kit/contactnames.h"
#include "kit/named.h"
#include "screens/profiledialog.h"
#include "social/grouproster.h"

#include <QInputDialog>
#include <QSet>

namespace {

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

QString roleLabel(const QString& role)
{
    if (role == QLatin1String("owner"))
        return QObject::tr("群主");
    if (role == QLatin1String("admin"))
        return QObject::tr("管理员");
    return QObject::tr("成员");
}

} // namespace

void GroupWindow::syncMembers()
{
    // Kept by uid, so it survives a refresh and a switch to another group that account is in.
    const QString keep = memberUid();
    const QSignalBlocker block(ui->memberList);
    ui->memberList->clear();
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray()) {
        const QJsonObject member = v.toObject();
        const QString uid = text(member, "uid");
        const QString role = text(member, "role");
        QString label = QStringLiteral("%1 · %2").arg(text(member, "username"), roleLabel(role));
        QString tip = uid;
        // Only the server's list vouches for this key: whoever holds it reads the group.
        if (GroupRoster::unverified(client, text(group, "gid"), uid)) {
            label += tr(" · 未核验");
            tip += u'\n' + tr("此成员的公钥首次出现在本群名单中，尚未独立核对。");
        }
        auto* item = new QListWidgetItem(label, ui->memberList);
        item->setData(Qt::UserRole, uid);
        item->setData(Qt::UserRole + 1, role);
        item->setToolTip(Kit::plainTip(tip));
        if (!keep.isEmpty() && uid == keep)
            ui->memberList->setCurrentItem(item);
    }
}

QJsonArray GroupWindow::membershipNotes(const QString& gid) const
{
    QJsonArray notes;
    // The name the user knows a friend by; the uid beside it says which account the server named.
    const QHash<QString, QString> known = Kit::friendNames(client.friends());
    for (const QJsonValue& v : GroupRoster::changes(client, gid)) {
        const QJsonObject change = v.toObject();
        const QString uid = text(change, "uid");
        const QString name = known.value(uid, text(change, "username"));
        const QString who = name.isEmpty() ? uid : tr("%1（%2）").arg(name, uid);
        const bool joined = text(change, "change") == QLatin1String("joined");
        notes.append(QJsonObject{{QStringLiteral("at"), change.value(QStringLiteral("at"))},
                                 {QStringLiteral("text"), joined ? tr("%1 加入了群聊").arg(who)
                                                                 : tr("%1 离开了群聊（退出或被移出）").arg(who)}});
    }
    return notes;
}

void GroupWindow::invite()
{
    const QString gid = groupId();
    // The server lists no pending invitations to members: the ones sent from here are kept out.
    QSet<QString> members = invited.value(gid);
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        members.insert(text(v.toObject(), "uid"));
    QStringList labels;
    QStringList uids;
    for (const QJsonValue& v : client.friends()) {
        const QString uid = text(v.toObject(), "uid");
        if (uid.isEmpty() || members.contains(uid))
            continue;
        labels << QStringLiteral("%1 · %2").arg(text(v.toObject(), "username"), uid);
        uids << uid;
    }
    if (labels.isEmpty()) {
        ui->groupStatus->setText(tr("没有可邀请的好友。"));
        return;
    }
    const Still still(*this);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(this, tr("邀请好友"), tr("选择好友"), labels, 0, false, &ok);
    // The candidates of this opening, whatever the lists hold by now.
    const qsizetype at = labels.indexOf(chosen);
    if (ok && at >= 0 && still.here()) {
        invited[gid].insert(uids.at(at));
        client.addMember(gid, uids.at(at));
    }
}

void GroupWindow::showMemberProfile()
{
    if (const QString uid = memberUid(); !uid.isEmpty())
        showUserProfile(client, this, uid, groupId(), true);
}

void GroupWindow::messageMember()
{
    const QString uid = memberUid();
    if (uid.isEmpty())
        return;
    const Still still(*this);
    bool ok = false;
    const QString typed = QInputDialog::getMultiLineText(this, tr("向同群成员发消息"),
                                                         tr("第一条消息将进入对方的请求箱"), QString(), &ok);
    // Sent as typed; only a message of nothing but white space is not one.
    if (ok && still.here() && !typed.trimmed().isEmpty())
        client.sendStranger(uid, typed);
}

void GroupWindow::muteMember()
{
    const QString gid = groupId();
    const QString uid = memberUid();
    if (gid.isEmpty() || uid.isEmpty())
        return;
    const Still still(*this);
    bool ok = false;
    // Up to the seven days the server allows.
    const int seconds = QInputDialog::getInt(this, tr("禁言成员"), tr("禁言时长（秒）"), 300, 1, 604800, 1, &ok);
    if (ok && still.here())
        client.muteMember(gid, uid, seconds);
}

void GroupWindow::removeMember()
{
    const QString gid = groupId();
    const QString uid = memberUid();
    if (!gid.isEmpty() && !uid.isEmpty() && ask(tr("移出成员"), tr("将 %1 移出群聊？").arg(uid)))
        client.removeMember(gid, uid);
}

void GroupWindow::transferGroup()
{
    const QString gid = groupId();
    const QString uid = memberUid();
    if (!gid.isEmpty() && !uid.isEmpty() && ask(tr("转让群主"), tr("将群主权限转让给 %1？").arg(uid)))
        client.transferGroup(gid, uid);
}
