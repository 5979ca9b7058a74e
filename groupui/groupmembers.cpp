#include "groupui/groupwindow.h"

#include "groupui/groupwindowform.h"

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
        auto* item = new QListWidgetItem(QStringLiteral("%1 · %2").arg(text(member, "username"), roleLabel(role)),
                                         ui->memberList);
        item->setData(Qt::UserRole, uid);
        item->setData(Qt::UserRole + 1, role);
        item->setToolTip(uid);
        if (!keep.isEmpty() && uid == keep)
            ui->memberList->setCurrentItem(item);
    }
}
