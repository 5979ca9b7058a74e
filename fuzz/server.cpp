// The reference server's answer to one request line, as a connection hands it over. Input: the
// line; "$TOKEN" in it stands for a live session's token, and a leading "F" makes it the body of
// a framed upload announced with that token. Each input starts from the same state in memory;
// what it changes is saved to the server's database in its temporary folder, as it would be.
#include "fuzz/support.h"
#include "server/passwords.h"
#include "server/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    static ZendraServer* server = nullptr;
    static ServerState initial;
    static QString token;
    if (!server) {
        Passwords::setLightHashing(true);
        server = new ZendraServer;
        if (!server->start(QHostAddress::LocalHost, 0, QString(), nullptr))
            std::abort();
        server->state().setClock([] { return Fuzz::kNowMs; });
        const QString deviceKey = Fuzz::keyPair('d').publicText();
        const QJsonObject request{{QStringLiteral("op"), QStringLiteral("register")},
                                  {QStringLiteral("v"), 1},
                                  {QStringLiteral("username"), QStringLiteral("fuzzer")},
                                  {QStringLiteral("password"), QStringLiteral("correct horse battery staple")},
                                  {QStringLiteral("key"), deviceKey}};
        const QJsonObject reply = Fuzz::object(server->answer(ZendraServer::replyLine(request), QString()).bytes);
        const QString uid = reply.value(QStringLiteral("uid")).toString();
        if (uid.isEmpty())
            std::abort();
        token = server->state().createSession(uid, deviceKey);
        initial = server->state();
    }
    server->state() = initial;

    QByteArray line = Fuzz::bytes(data, size);
    const bool framed = line.startsWith('F');
    if (framed)
        line.remove(0, 1);
    line.replace("$TOKEN", token.toLatin1());
    const ZendraServer::Outcome outcome = server->answer(line, framed ? token : QString());
    if (outcome.kind == ZendraServer::Outcome::Reply) {
        // One line, and one a client can read.
        FUZZ_CHECK(outcome.bytes.endsWith('\n') && outcome.bytes.count('\n') == 1);
        FUZZ_CHECK(Fuzz::object(outcome.bytes).value(QStringLiteral("ok")).isBool());
    }
    return 0;
}
