#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

// Points this process's settings and application data folder at a throw-away folder, so a test
// that writes them touches neither the home folder nor another test's files. One per test
// function; the previous folders come back when it ends.
class TempSettings {
public:
    TempSettings()
    {
        m_previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataPath().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + QStringLiteral("/config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path() + QStringLiteral("/config"));
    }
    ~TempSettings()
    {
        if (m_previousData.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_previousData);
    }
    QString path() const { return m_dir.path(); }
    QString dataPath() const { return m_dir.path() + QStringLiteral("/data"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previousData;
};
