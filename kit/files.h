#pragma once

#include <QString>

// Files as the screens present them: sizes in the interface language, and where file dialogs open.
namespace Kit {

// A file size for a row or a summary: bytes below 1 KiB in the interface language's own word, the
// rest in IEC units with two decimals.
QString dataSize(qint64 bytes);

// The path a file dialog opens at: `fileName` inside `preferredFolder` when that folder exists,
// else inside the user's home folder, never the program's working folder.
QString dialogStart(const QString& preferredFolder = {}, const QString& fileName = {});

}
