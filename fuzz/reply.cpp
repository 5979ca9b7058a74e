// A reply line from the server through the transport's parsing into the dispatcher, with a
// request that never had a socket. Input: the request object on the first line (its "groups"
// member goes to the store, for slow mode), the server's line after it.
#include "core/chatclient.h"
#include "fuzz/support.h"
#include "tests/support/chatclienttestaccess.h"

#include <QJsonArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    static ChatClient client;
    ChatClientTestAccess access(client);
    const QByteArray input = Fuzz::bytes(data, size);
    const qsizetype split = input.indexOf('\n');
    QJsonObject request = Fuzz::object(split < 0 ? QByteArray() : input.left(split));
    const QByteArray line = split < 0 ? input : input.mid(split + 1);
    if (!request.value(QStringLiteral("op")).isString())
        request.insert(QStringLiteral("op"), QStringLiteral("send"));

    access.clearRateLimits();
    access.replaceStore(QJsonObject{{QStringLiteral("groups"), request.take(QStringLiteral("groups")).toArray()}});
    access.setContactsLoaded(true);
    access.setGroupsLoaded(true);
    access.setSessionToken(QStringLiteral("fuzz-token"));
    access.setUid(QStringLiteral("100000000001"));

    int callbacks = 0;
    access.receiveReplyLine(request, line, [&](const QJsonObject&) { ++callbacks; }, [&](QString) { ++callbacks; });
    FUZZ_CHECK(callbacks <= 1);
    // A refusal's hold lies in the future, however large the number the server sent.
    const qint64 now = Fuzz::kNowMs / 1000;
    for (const qint64 until : std::as_const(access.rateLimits()))
        FUZZ_CHECK(until > now);
    return 0;
}
