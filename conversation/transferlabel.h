#pragma once

#include <QJsonObject>
#include <QString>

// The state text of a transfer list row, for the transfer screens and the download progress.
namespace Media {
// An error the user can act on first, else the status.
QString transferLabel(const QJsonObject& row);
// The text of a status code in the language in force; an unknown code as it stands.
QString transferState(const QString& status);
}
