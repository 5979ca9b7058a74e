#include "core/endpoint.h"
#include "updates/manifest.h"
#include "updates/updates.h"
#include "updates/updates_p.h"
#include "updates/updatestate.h"

#include <QCoreApplication>

namespace Updates {

QString checkedEntry(QJsonObject entry)
{
    const QByteArray envelope = QByteArray::fromBase64(entry.take(u"attestation").toString().toLatin1());
    QJsonObject manifest;
    if (!verify(envelope, manifest).isEmpty())
        return {};
    if (manifest != entry || version(manifest) <= Release::kBuildNumber)
        return {};
    return slotPath(manifest) + u'/' + Updates::entry();
}

// Nothing is launched yet: the launcher that starts staged versions comes with its own change.
bool launchSelected()
{
    return false;
}

void ready()
{
    if (QCoreApplication::arguments().contains(QStringLiteral("--zendra-update-child")))
        QCoreApplication::exit(2);
}

} // namespace Updates
