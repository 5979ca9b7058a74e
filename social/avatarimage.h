#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// What makes a byte string an avatar this client keeps or shows, and the name it goes by. Shared
// by the avatar exchange, the profiles and the group invitations; not part of ChatClient.
namespace AvatarImage {

inline constexpr int kMinBytes = 33;
inline constexpr int kMaxBytes = 12288;
inline constexpr quint32 kMaxSide = 512;

// The PNG signature and the head of a 13-byte IHDR chunk; width and height 1 to 512. The rest
// of the file is the image decoder's business, which gets it only after this check.
inline bool validPng(const QByteArray& png)
{
    static const QByteArray head = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    if (png.size() < kMinBytes || png.size() > kMaxBytes || !png.startsWith(head))
        return false;
    const auto side = [&png](int at) {
        const auto* b = reinterpret_cast<const unsigned char*>(png.constData() + at);
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    };
    const quint32 width = side(16), height = side(20);
    return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
}

// Lower-case hex SHA-256: the version name the server and the peers know an avatar by.
inline QString avatarDigest(const QByteArray& png)
{
    return QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
}

} // namespace AvatarImage
