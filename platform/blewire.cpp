#include "platform/blewire.h"

#include "core/base64.h"
#include "core/clock.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

namespace {

constexpr qsizetype kMaxLinkBytes = 2048;
constexpr qsizetype kMaxOriginChars = 255;

enum class Form { Offer, Pairing, Verify };

// Each item a form allows; `required` ones exactly once, the optional ones at most once.
struct Items {
    QStringList required;
    QStringList optional;
};

Items itemsOf(Form form)
{
    switch (form) {
    case Form::Offer:
        return {{QStringLiteral("v"), QStringLiteral("serverId"), QStringLiteral("origin"), QStringLiteral("uid"),
                 QStringLiteral("key"), QStringLiteral("requestId"), QStringLiteral("offer"), QStringLiteral("expires")},
                {}};
    case Form::Pairing:
        return {{QStringLiteral("v"), QStringLiteral("serverId"), QStringLiteral("origin"), QStringLiteral("uid"),
                 QStringLiteral("key"), QStringLiteral("nonce"), QStringLiteral("expires")},
                {}};
    case Form::Verify:
        // The verify links every device builds carry no server id; a producer that adds one may.
        return {{QStringLiteral("v"), QStringLiteral("origin"), QStringLiteral("uid"), QStringLiteral("key")},
                {QStringLiteral("serverId")}};
    }
    return {};
}

// "host:port" and nothing else, as the server endpoint label reads.
bool validOrigin(const QString& origin)
{
    if (origin.size() > kMaxOriginChars)
        return false;
    const QUrl url(QStringLiteral("zendra://") + origin, QUrl::StrictMode);
    return url.isValid() && !url.host(QUrl::FullyDecoded).isEmpty() && url.port() >= 1 && url.userName().isEmpty()
        && url.password().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

}

bool BleWire::validUri(const QString& text)
{
    // Anchored at both true ends: "$" alone would let a decoded trailing line break through.
    static const QRegularExpression format(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{12}\\.[0-9a-f]{32}")));
    static const QRegularExpression uid(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{12}")));
    static const QRegularExpression server(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    static const QRegularExpression nonce(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));

    // Every UTF-16 unit is at least one UTF-8 byte: the long ones are refused before encoding.
    if (text.isEmpty() || text.size() > kMaxLinkBytes || text.toUtf8().size() > kMaxLinkBytes)
        return false;
    if (text != text.trimmed())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    // QUrl lowers the scheme's case; the link itself must spell it so.
    if (!url.isValid() || url.scheme() != QLatin1String("zendra") || !text.startsWith(QLatin1String("zendra:")))
        return false;
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment())
        return false;

    const QString path = url.path(QUrl::FullyDecoded);
    const QString addPath = QStringLiteral("/add/");
    if (path.startsWith(addPath))
        return !url.hasQuery() && url.port() >= 1 && format.match(QStringView(path).mid(addPath.size())).hasMatch();

    Form form;
    if (host == QLatin1String("device-pair") && path == QLatin1String("/offer"))
        form = Form::Offer;
    else if (!path.isEmpty())
        return false;
    else if (host == QLatin1String("device-pair"))
        form = Form::Pairing;
    else if (host == QLatin1String("verify"))
        form = Form::Verify;
    else
        return false;
    if (url.port() != -1 || !url.hasQuery())
        return false;

    const Items allowed = itemsOf(form);
    QHash<QString, QString> values;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if ((!allowed.required.contains(name) && !allowed.optional.contains(name)) || values.contains(name)
            || value.isEmpty())
            return false;
        values.insert(name, value);
    }
    for (const QString& name : allowed.required)
        if (!values.contains(name))
            return false;

    if (values.value(QStringLiteral("v")) != (form == Form::Offer ? QLatin1String("2") : QLatin1String("1")))
        return false;
    if (!validOrigin(values.value(QStringLiteral("origin"))))
        return false;
    // One accepted spelling per key, so a key is never compared under two texts.
    const QString key = values.value(QStringLiteral("key"));
    const QByteArray keyBytes = form == Form::Verify ? Base64::decodeUrlCanonical(key) : Base64::decodeCanonical(key);
    if (keyBytes.size() != 32)
        return false;
    if (!uid.match(values.value(QStringLiteral("uid"))).hasMatch())
        return false;
    if (form == Form::Verify)
        return true;

    if (!server.match(values.value(QStringLiteral("serverId"))).hasMatch())
        return false;
    const QStringList nonces = form == Form::Offer ? QStringList{QStringLiteral("requestId"), QStringLiteral("offer")}
                                                   : QStringList{QStringLiteral("nonce")};
    for (const QString& name : nonces)
        if (!nonce.match(values.value(name)).hasMatch())
            return false;
    bool parsed = false;
    const qint64 expires = values.value(QStringLiteral("expires")).toLongLong(&parsed, 10);
    return (parsed ? expires : 0) > Clock::nowSeconds();
}
