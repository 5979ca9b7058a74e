#pragma once

#include <QByteArray>
#include <QString>

namespace ServerFiles {
// Writes the whole file through a save-file; owner-only files get 0600 before any byte lands.
bool write(const QString& path, const QByteArray& bytes, bool ownerOnly, QString* error);
}
