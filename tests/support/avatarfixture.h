#pragma once

#include "core/messagebox.h"
#include "server/accountrecords.h"
#include "social/avatarimage.h"
#include "tests/support/directpeer.h"
#include "tests/support/testserver.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Avatar images and versions for tests. The server only knows hashes: until the profile and
// group edit ops set them, a test writes an account's "avatarHash" into its record here (a
// group's goes through GroupFixture::setPolicy).
namespace AvatarFixture {

// Bytes with the PNG signature, an IHDR head and the given size; `fill` makes versions differ.
// Only the head is ever inspected, so nothing else need be a real image.
inline QByteArray image(char fill = 'a', quint32 width = 64, quint32 height = 64, int size = 200)
{
    QByteArray b = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    for (const quint32 side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            b.append(char((side >> shift) & 0xff));
    b.resize(size, fill);
    return b;
}

inline QString hashOf(const QByteArray& png)
{
    return AvatarImage::avatarDigest(png);
}

inline void setUserHash(TestServer& server, const QString& uid, const QString& hash)
{
    ServerState& state = server.state();
    QJsonObject account = AccountRecords::find(state, uid);
    account.insert(QStringLiteral("avatarHash"), hash);
    AccountRecords::put(state, account);
}

// One avatar delivery as the server hands it out: `metadata` (all but "png") sealed with the
// image from the sending device's secret to the receiving device's public key. `sealedChanges`
// alter only what is sealed, not what the server shows.
inline QJsonObject delivery(const QJsonObject& metadata, const QByteArray& png, const QString& receiverKey,
                            const QByteArray& senderSecret, const QJsonObject& sealedChanges = {})
{
    QJsonObject sealed = metadata;
    sealed.insert(QStringLiteral("png"), QString::fromLatin1(png.toBase64()));
    for (auto it = sealedChanges.begin(); it != sealedChanges.end(); ++it)
        sealed.insert(it.key(), it.value());
    const QString box = MessageBox::seal(sealed, QByteArray::fromBase64(receiverKey.toLatin1()), senderSecret);
    QJsonObject item;
    for (const char* name : {"kind", "scope", "hash", "from", "fromKey"})
        item.insert(QLatin1String(name), metadata.value(QLatin1String(name)));
    item.insert(QStringLiteral("box"), box);
    return item;
}

} // namespace AvatarFixture
