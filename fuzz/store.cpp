// The sealed account store through the unlock and the readers every screen calls. Input: the
// store's JSON text, sealed here under the device key; or, after a zero byte, the file itself.
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "core/hash.h"
#include "core/privatefolder.h"
#include "fuzz/support.h"
#include "tests/support/chatclienttestaccess.h"

#include <QFile>
#include <QJsonArray>

#include <limits>

// The client, like the device key, outlives a single input, while the store file is written anew
// for each one. The key is grown from the byte 'd' and so is the same in every run, which keeps a
// saved file that was sealed under it readable.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    static ChatClient client;
    static const QByteArray deviceKey = Fuzz::keyPair('d').secretKey;
    static const QString peer = QStringLiteral("100000000002");
    ChatClientTestAccess access(client);
    const QString uid = QStringLiteral("100000000001");
    const QString folder = client.deviceDirectory(QStringLiteral("fuzz"));
    if (!PrivateFolder::make(folder))
        std::abort();
    const QString path = folder + u'/' + hash(uid) + QStringLiteral(".box");

    const QByteArray input = Fuzz::bytes(data, size);
    // The bytes 00 41 42 put "AB" in the file unsealed, so damaged boxes reach the unlock too. Any
    // other input, even an empty one, is sealed first and tests what comes after decryption.
    const QByteArray file = input.startsWith('\0') ? input.mid(1) : DeviceVault::sealCache(input, deviceKey);
    {
        // The inner scope closes the file, and so flushes it, before the unlock reads it.
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
            std::abort();
    }

    // The public half of the device key stands in the account's device list, so the account names
    // this device as its own.
    const QJsonObject account{{QStringLiteral("username"), QStringLiteral("fuzz")},
                              {QStringLiteral("uid"), uid},
                              {QStringLiteral("key"), Fuzz::keyPair('a').publicText()},
                              {QStringLiteral("devices"), QJsonArray{QString::fromLatin1(DeviceVault::publicKey(deviceKey).toBase64())}}};
    access.unlockDevice(account, deviceKey, QStringLiteral("fuzz-token"));
    // A store may be refused; the readers run only when the unlock left a session.
    if (client.hasSession()) {
        // No server answers here, so the lists are marked as loaded by hand.
        access.setContactsLoaded(true);
        access.setGroupsLoaded(true);
        access.setWithdrawalLogRead(true);
        (void)client.latestArrival();
        (void)client.publicUid();
        (void)client.friends();
        (void)client.requests();
        (void)client.blocked();
        (void)client.groups();
        (void)client.ownProfile();
        (void)client.devices();
        (void)client.unverifiedDevices();
        (void)client.verificationDevices();
        (void)client.loginRequests();
        (void)client.strangerRequests();
        (void)client.conversations();
        (void)client.visibleHistory(false);
        (void)client.visibleHistory(true);
        (void)client.messages();
        (void)client.groupMessages();
        (void)client.conversationOptions(false, peer);
        (void)client.searchHistory(QStringLiteral("a"), 0, 0, false, QString());
        (void)client.searchHistory(QString(), 1, std::numeric_limits<qint64>::max(), true, QStringLiteral("image"));
        (void)client.historyPage(false, peer, 20, 0);
        (void)client.historyPage(true, QStringLiteral("g1"), 500, std::numeric_limits<qint64>::max());
        client.releaseDeferred();
        client.expireMessages();
    }
    // The client is static: without this the next input would start inside this one's session.
    client.clearSession();
    return 0;
}
