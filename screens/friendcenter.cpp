/*
 * Gives the friend dialogs their common sizing, heading font, and the name and portrait of an
 * account.
 */
#include "screens/friendcenter.h"

#include "conversation/avatar.h"
#include "core/chatclient.h"

#include <QDialog>
#include <QLabel>
#include <QScreen>

namespace FriendCenter {

void adapt(QDialog& dialog, QWidget* parent)
{
    const QScreen* screen = dialog.screen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize();
    // Width and height are cut separately: 450 by 430 in a room of 400 by 800 becomes 400 by 430.
    // Without a valid room the size passes unchanged.
    const auto fit = [&](QSize size) { return room.isValid() ? size.boundedTo(room) : size; };
    dialog.resize(fit(dialog.size()));
    if (parent && parent->window()->width() < 600)
        dialog.resize(fit(parent->window()->size()));
}

void heading(QLabel* label)
{
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    // A font sized in pixels reports a point size of -1, hence the fixed 19; 10 points become
    // 13.5.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 1.35 : 19.0);
    label->setFont(font);
}

QString displayName(const QJsonObject& account)
{
    const QString nickname = account.value(QStringLiteral("nickname")).toString();
    return nickname.isEmpty() ? account.value(QStringLiteral("username")).toString() : nickname;
}

QPixmap portrait(ChatClient& client, const QJsonObject& account)
{
    const QString uid = account.value(QStringLiteral("uid")).toString();
    // The constant seed keeps a uid's colour the same, and the mask limits it to 0 to 3.
    const auto colour = static_cast<unsigned char>(qHash(QStringView(uid), 0) & 3);
    return QPixmap::fromImage(Avatar::roundPortrait(displayName(account), client.avatarPng(uid), colour));
}

}
