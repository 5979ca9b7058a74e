#pragma once

#include <QCryptographicHash>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>

// One evidence export: the chain's callbacks share it and it goes with the last of them. The save
// file replaces the target only at the final commit, so a failed or cut-off export leaves it alone.
struct CaseExport {
    QString receipt;
    QString blob;
    QJsonObject manifest;
    QSaveFile file;
    QCryptographicHash digest{QCryptographicHash::Sha256};
    bool ended = false;

    explicit CaseExport(const QString& targetPath)
        : file(targetPath)
    {
    }

    // Drops the unfinished file; its temporary goes with it.
    void discard()
    {
        ended = true;
        if (file.isOpen()) {
            file.cancelWriting();
            file.commit();
        }
    }
};
