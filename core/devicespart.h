#pragma once

#include "core/refreshguard.h"

#include <QHash>
#include <QJsonArray>
#include <QString>

// The device list's share of ChatClient::Private: the account's devices as last listed, the login
// offers this device made for their requests, and the recipients held back until their devices
// are verified.
struct DevicesPart {
    QJsonArray m_devices;
    RefreshGuard m_deviceListRun;
    // The key each login offer of this device was made for, by request id: the approval must be for it.
    QHash<QString, QString> m_offeredKeys;
    // The digest of this device's latest offer, by request id: another device's offer replaces it.
    QHash<QString, QString> m_offerDigests;
    QJsonArray m_awaitingVerification;

    void resetDevices()
    {
        m_devices = {};
        m_deviceListRun.finish();
        m_offeredKeys.clear();
        m_offerDigests.clear();
        m_awaitingVerification = {};
    }
};
