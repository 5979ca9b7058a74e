#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLayout>
#include <QTest>
#include <QWidget>

// A picture for a person to look at, when ZENDRA_SHOTS names a folder: `name`, ".png" added when
// it has no suffix. Laid out first, so that a panel added just before is in it where it will be.
inline void saveShot(QWidget& widget, const QString& name)
{
    const QString shots = qEnvironmentVariable("ZENDRA_SHOTS");
    if (shots.isEmpty())
        return;
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QLayout* layout : widget.findChildren<QLayout*>())
            layout->activate();
    }
    QDir().mkpath(shots);
    const QString file = QFileInfo(name).suffix().isEmpty() ? name + QStringLiteral(".png") : name;
    QVERIFY(widget.grab().save(QDir(shots).filePath(file)));
}

inline void saveShot(QWidget* widget, const QString& name)
{
    saveShot(*widget, name);
}
