/*
 * Refuses at once: authenticate calls done with Failed and an empty blob before it returns, so
 * callers must expect that re-entry.
 */
#include "account/localbiometric.h"

namespace LocalBiometric {

bool available()
{
    return false;
}

CancelHook authenticate(QObject* parent, const QString& alias, bool create, const QByteArray& key, Callback done)
{
    Q_UNUSED(parent)
    Q_UNUSED(alias)
    Q_UNUSED(create)
    Q_UNUSED(key)
    if (done)
        done(Failed, QByteArray());
    return {};
}

void erase(const QString& alias)
{
    Q_UNUSED(alias)
}

}
