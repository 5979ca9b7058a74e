#pragma once

#include <QString>
#include <QTemporaryDir>

// A throw-away profile folder; clients constructed while it is current keep it as their
// profile directory ("ZD_PROFILE_DIR").
class TempProfile {
public:
    TempProfile();
    ~TempProfile();
    QString path() const { return m_dir.path(); }
    // Points "ZD_PROFILE_DIR" here again, for a second client with its own profile.
    void activate() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};
