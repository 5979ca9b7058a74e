#pragma once

#include "core/refreshguard.h"
#include "core/secrets.h"

#include <QJsonObject>
#include <QString>
#include <QTimer>

// The sign-in's share of ChatClient::Private: this device's own waiting login request with the
// ticket and password kept for its outcome, the pairing link shown, and the recovery seed file
// to remove once its code is acknowledged.
struct SignInPart {
    QJsonObject m_pendingLogin;
    QString m_keptTicket;
    QString m_keptPassword;
    RefreshGuard m_pairStatusRun;
    QTimer m_pendingLoginTimer;
    QString m_shownPairingLink;
    QString m_pendingRecoveryFile;

    // The pending login has its outcome: no more polls, and the secrets kept for it go.
    void stopPendingLogin()
    {
        m_pendingLoginTimer.stop();
        m_pairStatusRun.finish();
        m_keptTicket.clear();
        wipe(m_keptPassword);
    }

    // True when a pending login record went, which its listeners are to hear of.
    bool resetSignIn()
    {
        stopPendingLogin();
        const bool hadPendingLogin = !m_pendingLogin.isEmpty();
        m_pendingLogin = {};
        m_shownPairingLink.clear();
        m_pendingRecoveryFile.clear();
        return hadPendingLogin;
    }
};
