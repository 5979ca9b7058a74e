/*
 * Builds a request line by splicing a long text straight into JSON bytes while each other member
 * goes through QJsonDocument on its own; a text that needs escaping takes the ordinary
 * whole-object way.
 */
#include "core/requestline.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace RequestLine {

namespace {

// The compact JSON of one value, as it stands inside an array.
QByteArray compact(const QJsonValue& value)
{
    // QJsonDocument holds only an object or an array at the top, so a lone value travels in an
    // array and loses the brackets: `[5]` gives `5`.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

bool needsNoEscape(const QByteArray& text)
{
    for (const char c : text)
        if (c == '"' || c == '\\' || uchar(c) < 0x20 || uchar(c) >= 0x80)
            return false;
    return true;
}

} // namespace

QByteArray withText(const QJsonObject& request, QLatin1StringView member, const QByteArray& text)
{
    QJsonObject rest = request;
    // An old value under `member` would otherwise be written a second time by the loop.
    rest.remove(member);
    if (!needsNoEscape(text)) {
        rest.insert(member, QString::fromLatin1(text));
        return QJsonDocument(rest).toJson(QJsonDocument::Compact) + '\n';
    }
    // Members in the object's own order, which is the order QJsonDocument writes them in.
    const QByteArray key = compact(QString(member)) + ':';
    QByteArray line;
    line.reserve(text.size() + key.size() + 1024);
    line += '{';
    bool placed = false;
    bool first = true;
    auto comma = [&] {
        if (!std::exchange(first, false))
            line += ',';
    };
    for (auto it = rest.begin(); it != rest.end(); ++it) {
        // The first key sorting after `member` marks its place: "data" goes between "body" and
        // "op".
        if (!placed && member < it.key()) {
            comma();
            line += key;
            line += '"';
            line += text;
            line += '"';
            placed = true;
        }
        comma();
        line += compact(it.key());
        line += ':';
        line += compact(it.value());
    }
    // `member` sorts after every other key, or there is no other key.
    if (!placed) {
        comma();
        line += key;
        line += '"';
        line += text;
        line += '"';
    }
    line += "}\n";
    return line;
}

} // namespace RequestLine
