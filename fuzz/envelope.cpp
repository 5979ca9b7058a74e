// Envelopes the server delivers: opened for a private chat, by a given key, and released from
// the deferred list. Input: a JSON object with "envelope", optional "body" (sealed here into its
// "box" by the peer's device key 's' to this device 'd') and optional "store" members.
#include "core/chatclient.h"
#include "core/messagebox.h"
#include "fuzz/support.h"
#include "tests/support/chatclienttestaccess.h"

#include <QJsonArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    static ChatClient client;
    static const Fuzz::KeyPair device = Fuzz::keyPair('d');
    static const Fuzz::KeyPair peer = Fuzz::keyPair('s');
    static const QString storePath = QString::fromLocal8Bit(qgetenv("ZD_PROFILE_DIR")) + QStringLiteral("/envelope.box");
    ChatClientTestAccess access(client);

    const QJsonObject input = Fuzz::object(Fuzz::bytes(data, size));
    QJsonObject envelope = input.value(QStringLiteral("envelope")).toObject();
    const QJsonValue body = input.value(QStringLiteral("body"));
    if (body.isObject() && !envelope.contains(QStringLiteral("box")))
        envelope.insert(QStringLiteral("box"), MessageBox::seal(body.toObject(), device.publicKey, peer.secretKey));

    QJsonObject store{{QStringLiteral("pins"), QJsonObject{{QStringLiteral("100000000002"), peer.publicText()}}}};
    const QJsonObject extra = input.value(QStringLiteral("store")).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        store.insert(it.key(), it.value());
    access.setUid(QStringLiteral("100000000001"));
    access.setSessionToken(QStringLiteral("fuzz-token"));
    access.setDeviceKey(device.secretKey);
    access.setStorePath(storePath);
    access.replaceStore(store);
    access.setContactsLoaded(true);
    access.setGroupsLoaded(true);
    access.setWithdrawalLogRead(true);

    const QString from = envelope.value(QStringLiteral("from")).toString();
    const QJsonObject opened = client.openPrivate(envelope, from);
    if (!opened.isEmpty())
        FUZZ_CHECK(opened.value(QStringLiteral("from")) == envelope.value(QStringLiteral("from")));
    (void)client.openEnvelope(envelope, peer.publicText());
    (void)client.isUnverifiedSender(envelope, peer.publicText());

    QJsonArray deferred = store.value(QStringLiteral("deferred")).toArray();
    deferred.append(envelope);
    store.insert(QStringLiteral("deferred"), deferred);
    access.replaceStore(store);
    client.releaseDeferred();
    // Every record filed holds its place by "seq", however the envelopes numbered themselves.
    (void)client.messages();
    (void)client.groupMessages();
    client.clearSession();
    return 0;
}
