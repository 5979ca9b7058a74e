#include "screens/contactscreens.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

// The contact, account and device screens arrive with their own feature; these keep the main
// window's calls working meanwhile and do nothing a user would see.

void installAccountMenu(ChatClient&, QMainWindow&) {}

void showUserProfile(ChatClient&, QWidget*, const QString&, const QString&, bool) {}

namespace FriendCenter {
void find(ChatClient&, QWidget*, QString, QString, QString, QString) {}

QString& requestsAnswer()
{
    static QString answer;
    return answer;
}

QString requests(ChatClient&, QWidget*)
{
    return requestsAnswer();
}
}

namespace Pairing {
namespace {
ShownCode& shown()
{
    static ShownCode s;
    return s;
}
}

void showCode(QWidget*, QString title, QString uri, QString code)
{
    ShownCode& s = shown();
    s.title = title;
    s.uri = uri;
    s.code = code;
    ++s.calls;
}

const ShownCode& lastShownCode()
{
    return shown();
}
}

namespace Identity {
QString fingerprint(QString origin, QString uid, QString key)
{
    if (origin.isEmpty() || uid.isEmpty() || key.isEmpty())
        return {};
    // Provisional link form; the device screens own the final one.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("origin"), origin);
    query.addQueryItem(QStringLiteral("uid"), uid);
    query.addQueryItem(QStringLiteral("key"), key);
    QUrl link;
    link.setScheme(QStringLiteral("zendra"));
    link.setHost(QStringLiteral("verify"));
    link.setQuery(query);
    const QString hex = QString::fromLatin1(
        QCryptographicHash::hash(link.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256).toHex())
                            .toUpper();
    QStringList groups;
    for (int i = 0; i < hex.size(); i += 4)
        groups.append(hex.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}
}
