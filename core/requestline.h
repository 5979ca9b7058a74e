#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1StringView>

namespace RequestLine {

// The compact JSON line of `request` with the text member `member` set to `text` (Base64, which
// needs no escaping), newline included: byte for byte QJsonDocument's compact form of the object
// holding that text, without turning the text into a QString and back.
QByteArray withText(const QJsonObject& request, QLatin1StringView member, const QByteArray& text);

} // namespace RequestLine
