#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <initializer_list>

// Sealed boxes as clients send them (messages, message requests, friend-request notes), and the
// one rule for which of them a reading device gets.
//
// A sealed item carries exactly one of: "box", one box sealed between the sending device and the
// recipient account's first device (both accounts had only their first device); "boxes" by
// recipient uid, each one box (per account) or boxes by device key (per device).
namespace Boxes {

inline constexpr int kMaxBoxChars = 65536; // one sealed box, as the client limits it

bool isBox(const QJsonValue& v);
// "boxes" as a sender may write it: by recipient uid, each a box or boxes by device key. Whom it
// names is for the op to check.
bool wellFormed(const QJsonValue& value);
// Well formed, and naming only the two parties of a private item.
bool validBoxes(const QJsonValue& value, const QString& caller, const QString& peer);
// Exactly one of "box" and "boxes" is there, whatever it holds.
bool carriesOne(const QJsonObject& request);
// The sealed member of a private item from caller to peer, as sent: {"box": ...} with at most
// maxBoxChars characters, or {"boxes": ...} naming only the two. {} when the request carries
// neither, both, or a malformed one.
QJsonObject sealedOf(const QJsonObject& request, const QString& caller, const QString& peer,
                     int maxBoxChars = kMaxBoxChars);

// The device that asks for a sealed item.
struct Reader {
    QString uid;
    QString device;     // its device key
    QString accountKey; // its account's key: the account's first device
};

// What `reader` gets of an item from `from` to `to` sealed by the device `senderKey`: {box} or
// {box, multi: true, senderKey} for a per-device box; {} when nothing in it was sealed for that
// device. A single box reaches only the two devices it was sealed between: the sending device
// and the recipient's first device. A box per account is sealed to that account's first device,
// which alone can open it. A group item has no `to`.
QJsonObject forReader(const QJsonObject& sealed, const QString& from, const QString& to, const QString& senderKey,
                      const Reader& reader);

// A stored message row (private, or group without "to") as `reader` receives it: the row's
// `members` that it holds, beside what forReader picks; {} when nothing is for that device. A
// withdrawn row reaches the devices it was sealed for as a mark only, its content never.
QJsonObject envelope(const QJsonObject& row, std::initializer_list<const char*> members, const Reader& reader);

} // namespace Boxes
