#include "attachments/attachments.h"
#include "attachments/chunklayout.h"
#include "attachments/chunkwire.h"
#include "bench/measure.h"
#include "bench/tlsstream.h"
#include "core/messagebox.h"
#include "server/relay.h"
#include "tests/support/friendpair.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sodium.h>

#include <cstdio>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

// Whole attachment transfers through the reference server on loopback, with the clients in this
// process and the server on a thread of its own: a stored blob uploaded and downloaded, relay
// media sent to one and to three devices, and one plain TLS stream beside them as the limit.
// Beside each: the chunk worker's staging and assembling against the bare cipher and digests on
// the same bytes, how long one worker turn holds the event loop, what the transfer costs the
// store (commits, bytes written, signals) and how many TLS connections it takes.

namespace {

constexpr qint64 MiB = 1024 * 1024;

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// Random bytes, so that nothing on the way compresses them; one random MiB repeated.
QByteArray filler(qint64 size)
{
    QByteArray block(MiB, Qt::Uninitialized);
    randombytes_buf(block.data(), size_t(block.size()));
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append(block.constData(), int(qMin<qint64>(block.size(), size - bytes.size())));
    return bytes;
}

// The ceiling of staging or assembling: the AEAD over every chunk and two SHA-256 over the file,
// with the digest the client uses.
double rawSeconds(const QByteArray& plain, qint64 chunkBytes)
{
    unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
    randombytes_buf(key, sizeof key);
    QByteArray out(chunkBytes + ChunkLayout::kTagBytes, Qt::Uninitialized);
    const auto start = Measure::Clock::now();
    ChunkWire::Sha256 a, b;
    for (qint64 at = 0; at < plain.size() || at == 0; at += chunkBytes) {
        const qint64 length = qMin(chunkBytes, plain.size() - at);
        unsigned long long written = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data()), &written,
                                                   reinterpret_cast<const unsigned char*>(plain.constData() + at),
                                                   quint64(length), nullptr, 0, nullptr, nonce, key);
        a.addData(QByteArrayView(plain.constData() + at, length));
        b.addData(QByteArrayView(out.constData(), qsizetype(written)));
        if (plain.isEmpty())
            break;
    }
    benchmark::DoNotOptimize(a.result());
    benchmark::DoNotOptimize(b.result());
    return Measure::secondsSince(start);
}

// What a client did to its store and its screens while it was watched.
struct Cost {
    int commits = 0;
    int listed = 0;
    QMetaObject::Connection a, b;
    explicit Cost(ChatClient& client)
    {
        a = QObject::connect(&client, &ChatClient::changed, [this] { ++commits; });
        b = QObject::connect(&client, &ChatClient::transfersChanged, [this] { ++listed; });
    }
    ~Cost()
    {
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
};

// How long each request of a client took, by op: from its socket's set-up to its answer.
struct OpTimes {
    struct Sum {
        int count = 0;
        double ms = 0;
    };
    QHash<QString, Sum> byOp;
    QHash<const void*, Measure::Clock::time_point> started;
    QHash<QString, Sum> gaps;
    Measure::Clock::time_point lastAnswer;
    QList<Measure::Clock::time_point> openStarts, putStarts, putAnswers;
    // Of each relay chunk cycle: from the open's start to the put's, the put, and from the put's
    // answer to the next open's start; in milliseconds, averaged.
    struct Cycle {
        double open = 0, put = 0, after = 0;
    };
    Cycle cycle() const
    {
        Cycle c;
        int n = 0;
        const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        for (qsizetype i = 0, p = 0; i + 1 < openStarts.size(); ++i) {
            while (p < putStarts.size() && putStarts[p] < openStarts[i])
                ++p;
            if (p >= putStarts.size() || p >= putAnswers.size() || putStarts[p] > openStarts[i + 1])
                continue; // an open without a put
            c.open += ms(openStarts[i], putStarts[p]);
            c.put += ms(putStarts[p], putAnswers[p]);
            c.after += ms(putAnswers[p], openStarts[i + 1]);
            ++n;
        }
        if (n) {
            c.open /= n;
            c.put /= n;
            c.after /= n;
        }
        return c;
    }
    ChatClientTestAccess& access;
    explicit OpTimes(ChatClientTestAccess& a)
        : access(a)
    {
        access.watchRequests([this](const QString& op, const void* request, bool answered) {
            if (!answered) {
                const auto now = Measure::Clock::now();
                if (lastAnswer != Measure::Clock::time_point()) {
                    Sum& gap = gaps[op];
                    ++gap.count;
                    gap.ms += std::chrono::duration<double, std::milli>(now - lastAnswer).count();
                }
                started.insert(request, now);
                if (op == QLatin1String("relay_open"))
                    openStarts.append(now);
                else if (op == QLatin1String("relay_put"))
                    putStarts.append(now);
                return;
            }
            lastAnswer = Measure::Clock::now();
            if (op == QLatin1String("relay_put"))
                putAnswers.append(lastAnswer);
            const auto at = started.constFind(request);
            if (at == started.constEnd())
                return;
            Sum& sum = byOp[op];
            ++sum.count;
            sum.ms += std::chrono::duration<double, std::milli>(Measure::Clock::now() - at.value()).count();
            started.erase(at);
        });
    }
    ~OpTimes() { access.watchRequests({}); }
    double gapMs(const char* op) const
    {
        const Sum sum = gaps.value(QLatin1String(op));
        return sum.count ? sum.ms / sum.count : 0;
    }
    double meanMs(const char* op) const
    {
        const Sum sum = byOp.value(QLatin1String(op));
        return sum.count ? sum.ms / sum.count : 0;
    }
};

// When each phase of one transfer record began, as the client wrote it.
struct Phases {
    QHash<QString, double> startedAt; // seconds since the watch began
    QString last;
    Measure::Clock::time_point start = Measure::Clock::now();
    QMetaObject::Connection c;
    // Made right after the record was stored: staging begins then.
    Phases(ChatClient& client, const QString& key)
    {
        startedAt.insert(QStringLiteral("stage"), 0);
        last = QStringLiteral("stage");
        c = QObject::connect(&client, &ChatClient::transfersChanged, [this, &client, key] {
            const QJsonObject record = client.transferRecord(key);
            const QString phase = text(record, "status") == QLatin1String("complete") ? QStringLiteral("complete")
                                                                                       : text(record, "phase");
            if (phase != last && !startedAt.contains(phase))
                startedAt.insert(phase, Measure::secondsSince(start));
            last = phase;
        });
    }
    ~Phases() { QObject::disconnect(c); }
    double between(const char* from, const char* to) const
    {
        return startedAt.value(QLatin1String(to), -1) - startedAt.value(QLatin1String(from), -1);
    }
};

// Alice and Bob, friends; with `devices`, Bob has a phone and Alice a laptop, so that relay media
// goes to three devices.
struct Peers {
    FriendPair p{TestServer::Loop::OwnThread};
    std::unique_ptr<DirectPeer> phone;
    std::unique_ptr<DirectPeer> laptop;
    QTemporaryDir files;
    QString error;

    explicit Peers(bool devices)
    {
        if (devices) {
            phone = std::make_unique<DirectPeer>(p.server, p.bob);
            laptop = std::make_unique<DirectPeer>(p.server, p.alice);
            (void)p.alice.access.trustKey(p.bob.uid, phone->key);
            (void)p.bob.access.trustKey(p.alice.uid, laptop->key);
        }
        // A copy of every request held in memory would be the server's largest cost here.
        p.server.hooks().setRecording(false);
        if (!p.ready() || (phone && !FriendPair::sync(*phone)) || (laptop && !FriendPair::sync(*laptop)))
            error = QStringLiteral("the peers did not sign in: ") + p.alice.lastFailure() + p.bob.lastFailure();
    }
    // TLS connections the server has taken so far.
    int connections()
    {
        int n = 0;
        p.server.onServerThread([&] { n = p.server.hooks().connections(); });
        return n;
    }
    // Of those, the ones that resumed a session.
    int resumed()
    {
        int n = 0;
        p.server.onServerThread([&] { n = p.server.hooks().resumedConnections(); });
        return n;
    }
    QList<DirectPeer*> receivers()
    {
        QList<DirectPeer*> out{&p.bob};
        if (phone)
            out.append(phone.get());
        if (laptop)
            out.append(laptop.get());
        return out;
    }
    QString write(const QByteArray& bytes, const QString& name)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
    }
    // One request that does nothing ("ping"), in milliseconds: through the client, and beside it a
    // bare TLS socket doing the same, split at its events into the TCP connection, the handshake
    // and the server's answer (from the handshake's end to the reply's bytes: the request written,
    // read, answered, the reply sent back). What the client takes above the bare socket is its own
    // dispatch: building the request, setting up its socket, reading and handing on the reply.
    // The bare socket resumes with the last ticket it got, as the client does.
    struct Ping {
        double total = -1, connect = 0, handshake = 0, server = 0, dispatch = 0;
    };
    Ping ping()
    {
        constexpr int Rounds = 50;
        const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls.setCaCertificates(QSslCertificate::fromPath(p.server.caFile(), QSsl::Pem));
        tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        const QByteArray line = "{\"op\":\"ping\",\"v\":1}\n";
        Ping split;
        double total = 0, bare = 0;
        for (int i = 0; i < Rounds; ++i) {
            bool done = false;
            const auto start = Measure::Clock::now();
            p.alice.client.rpc({{QStringLiteral("op"), QStringLiteral("ping")}}, [&](const QJsonObject&) { done = true; },
                               [&](const QString&) { done = true; });
            if (!Measure::spinUntil([&] { return done; }, 10000))
                return {};
            total += Measure::secondsSince(start) * 1e3;

            QSslSocket socket;
            socket.setProxy(QNetworkProxy::NoProxy);
            socket.setSslConfiguration(tls);
            Measure::Clock::time_point connected, encrypted, replied;
            QObject::connect(&socket, &QSslSocket::connected, [&] { connected = Measure::Clock::now(); });
            QObject::connect(&socket, &QSslSocket::encrypted, [&] {
                encrypted = Measure::Clock::now();
                socket.write(line);
            });
            QObject::connect(&socket, &QSslSocket::readyRead, [&] {
                if (socket.canReadLine())
                    replied = Measure::Clock::now();
            });
            const auto t0 = Measure::Clock::now();
            socket.connectToHostEncrypted(p.server.host(), p.server.port());
            if (!Measure::spinUntil([&] { return replied != Measure::Clock::time_point(); }, 10000))
                return {};
            tls.setSessionTicket(socket.sslConfiguration().sessionTicket());
            bare += ms(t0, replied);
            split.connect += ms(t0, connected);
            split.handshake += ms(connected, encrypted);
            split.server += ms(encrypted, replied);
        }
        split.total = total / Rounds;
        split.connect /= Rounds;
        split.handshake /= Rounds;
        split.server /= Rounds;
        split.dispatch = (total - bare) / Rounds;
        return split;
    }
};

std::unique_ptr<Peers> g_pair;
std::unique_ptr<Peers> g_devices;

Peers& peers(bool devices)
{
    std::unique_ptr<Peers>& slot = devices ? g_devices : g_pair;
    if (!slot)
        slot = std::make_unique<Peers>(devices);
    return *slot;
}

QJsonObject rowOf(DirectPeer& peer, const QString& from, const QString& id)
{
    for (const QJsonValue& v : peer.client.visibleHistory(false))
        if (text(v.toObject(), "from") == from && text(v.toObject(), "id") == id)
            return v.toObject();
    return {};
}

// Runs the event loop until done() holds, asked every few milliseconds rather than on every turn
// of the loop, while `tick` runs at once and then at the period of a signed-in client's own poll
// timer (the pump and the relay poll are what it starts there). False after timeoutMs.
template <class Tick, class Done>
bool runUntil(Tick&& tick, Done&& done, int timeoutMs = 120000)
{
    QTimer pace;
    pace.setInterval(2000);
    QObject::connect(&pace, &QTimer::timeout, tick);
    pace.start();
    tick();
    bool finished = false;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, [&] { finished = finished || done(); });
    check.start();
    return Measure::spinUntil([&] { return finished; }, timeoutMs);
}

// Pumps the client until its record under `key` is complete; false when it never gets there.
bool completes(ChatClient& client, const QString& key)
{
    return runUntil([&] { client.pumpTransfers(); },
                    [&] { return text(client.transferRecord(key), "status") == QLatin1String("complete"); });
}

// A stored blob from Alice to Bob, uploaded and then downloaded by Bob; the worker's staging and
// assembling inside it against the bare cipher and digests.
void BM_StoredBlob(benchmark::State& state)
{
    const qint64 size = state.range(0);
    Peers& s = peers(false);
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    const QByteArray bytes = filler(size);
    const QString path = s.write(bytes, QStringLiteral("stored.bin"));
    double upload = 0, download = 0, stage = 0, assemble = 0, raw = 0, longestTick = 0;
    int commits = 0, listed = 0, connections = 0, resumed = 0;
    qint64 written = 0;
    qint64 chunkBytes = 0;
    double chunkSeconds = 0, publishSeconds = 0;
    int connectionsDown = 0;
    const double ping = s.ping().total;
    OpTimes uploads(s.p.alice.access);
    OpTimes downloads(s.p.bob.access);
    for (auto _ : state) {
        Cost cost(s.p.alice.client);
        const int connected = s.connections();
        const int resumedBefore = s.resumed();
        const qint64 wrote = Measure::bytesWritten();
        Measure::TickProbe probe;
        const auto t0 = Measure::Clock::now();
        const QString blob = s.p.alice.client.sendAttachment(false, s.p.bob.uid, path, QString(), {}, QString());
        if (blob.isEmpty()) {
            state.SkipWithError("the file was not taken");
            return;
        }
        Phases phases(s.p.alice.client, blob);
        if (!completes(s.p.alice.client, blob)) {
            state.SkipWithError("the upload did not complete");
            return;
        }
        upload += Measure::secondsSince(t0);
        stage += phases.between("stage", "begin");
        chunkSeconds += phases.between("begin", "publish");
        publishSeconds += phases.between("publish", "complete");
        commits += cost.commits;
        listed += cost.listed;
        connections += s.connections() - connected;
        resumed += s.resumed() - resumedBefore;
        written += Measure::bytesWritten() - wrote;
        const QJsonObject record = s.p.alice.client.transferRecord(blob);
        chunkBytes = Attachments::chunkBytes(record.value(QStringLiteral("manifest")).toObject());
        const QString id = text(record, "id");

        state.PauseTiming();
        (void)FriendPair::sync(s.p.bob);
        state.ResumeTiming();
        const QString target = s.files.filePath(QStringLiteral("received.bin"));
        QFile::remove(target);
        const int connectedDown = s.connections();
        const auto t1 = Measure::Clock::now();
        if (s.p.bob.client.downloadAttachment(false, s.p.alice.uid, id, target) != blob) {
            state.SkipWithError("the download was not taken");
            return;
        }
        Phases fetched(s.p.bob.client, blob);
        if (!completes(s.p.bob.client, blob)) {
            state.SkipWithError("the download did not complete");
            return;
        }
        download += Measure::secondsSince(t1);
        connectionsDown += s.connections() - connectedDown;
        assemble += fetched.between("assemble", "complete");
        longestTick = std::max(longestTick, probe.longestNs / 1e6);
        raw += rawSeconds(bytes, chunkBytes);
    }
    const double n = double(state.iterations());
    const double mb = double(size) / 1e6;
    state.counters["chunk_bytes"] = double(chunkBytes);
    state.counters["upload_MBps"] = mb * n / upload;
    state.counters["download_MBps"] = mb * n / download;
    state.counters["stage_MBps"] = mb * n / stage;
    state.counters["assemble_MBps"] = mb * n / assemble;
    state.counters["stage_ratio"] = stage / raw;       // our staging over the bare cipher and digests
    state.counters["assemble_ratio"] = assemble / raw;
    state.counters["longest_tick_ms"] = longestTick;
    // As if the worker moved 8 chunks every turn of the event loop (it moves fewer when a turn
    // runs past its time budget).
    state.counters["stage_ticks_per_s"] = double((Attachments::chunks(size, chunkBytes) + 7) / 8) * n / stage;
    state.counters["commits_upload"] = commits / n;
    state.counters["transfers_changed_upload"] = listed / n;
    state.counters["chunks_x_targets"] = double(Attachments::chunks(size, chunkBytes));
    state.counters["written_per_byte_upload"] = double(written) / n / double(size);
    state.counters["connections_upload"] = connections / n;
    state.counters["resumed_share_upload"] = connections > 0 ? double(resumed) / connections : 0;
    state.counters["requests_per_s_upload"] = connections / upload;
    state.counters["requests_per_s_download"] = connectionsDown / download;
    state.counters["ping_ms"] = ping;
    state.counters["put_ms"] = uploads.meanMs("blob_put");
    state.counters["put_gap_ms"] = uploads.gapMs("blob_put");
    state.counters["chunks_s"] = chunkSeconds / n;
    state.counters["publish_s"] = publishSeconds / n;
    state.counters["get_ms"] = downloads.meanMs("blob_get");
}
BENCHMARK(BM_StoredBlob)->Arg(MiB)->Arg(5000000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The receiving devices on a thread of their own while the relay runs: real receivers are other
// processes, and sharing the sender's thread made each side wait for the other's work and
// counted the receivers' work in the sender's stalls. Everything that touches a receiver's
// client runs on that thread; the clients go back to the caller's thread at the end.
class ReceiverThread {
public:
    explicit ReceiverThread(QList<DirectPeer*> receivers)
        : m_receivers(std::move(receivers))
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        for (DirectPeer* r : std::as_const(m_receivers))
            r->client.moveToThread(&m_thread);
        on([this] { m_probe = std::make_unique<Measure::TickProbe>(); });
    }
    ~ReceiverThread()
    {
        QThread* home = QThread::currentThread();
        on([this, home] {
            m_probe.reset();
            for (DirectPeer* r : std::as_const(m_receivers))
                r->client.moveToThread(home);
        });
        m_thread.quit();
        m_thread.wait();
    }
    // Runs f on the receivers' thread and waits for it.
    template <class F>
    void on(F&& f)
    {
        QMetaObject::invokeMethod(&m_context, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }
    // Runs f on the receivers' thread without waiting.
    void post(std::function<void()> f) { QMetaObject::invokeMethod(&m_context, std::move(f), Qt::QueuedConnection); }
    // The longest the receivers' thread was held since the last call, in milliseconds.
    double takeLongestTickMs()
    {
        double ms = 0;
        on([&] {
            ms = m_probe->longestNs / 1e6;
            m_probe = std::make_unique<Measure::TickProbe>();
        });
        return ms;
    }

private:
    QList<DirectPeer*> m_receivers;
    QThread m_thread;
    QObject m_context; // lives on m_thread; destroyed once it has stopped
    std::unique_ptr<Measure::TickProbe> m_probe;
};

// Relay media from Alice to every device of Bob's (and her own others), live through the relay.
void BM_Relay(benchmark::State& state)
{
    const qint64 size = state.range(0);
    const bool devices = state.range(1) > 1;
    Peers& s = peers(devices);
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    const QByteArray bytes = filler(size);
    const QString path = s.write(bytes, QStringLiteral("relay.bin"));
    const Peers::Ping split = s.ping();
    const double ping = split.total;
    double seconds = 0, stage = 0, raw = 0, verify = 0, longestTick = 0;
    int commits = 0, listed = 0, received = 0, connections = 0, resumed = 0;
    qint64 written = 0, chunks = 0;
    int targets = 0;
    OpTimes sent(s.p.alice.access);
    OpTimes fetched(s.p.bob.access);
    double longestReceiverTick = 0;
    ReceiverThread receivers(s.receivers());
    for (auto _ : state) {
        Cost cost(s.p.alice.client);
        std::vector<std::unique_ptr<Cost>> receiverCosts;
        for (DirectPeer* r : s.receivers())
            receiverCosts.push_back(std::make_unique<Cost>(r->client));
        const int connected = s.connections();
        const int resumedBefore = s.resumed();
        const qint64 wrote = Measure::bytesWritten();
        Measure::TickProbe probe;
        (void)receivers.takeLongestTickMs();
        const auto t0 = Measure::Clock::now();
        const QString blob = s.p.alice.client.sendAttachment(false, s.p.bob.uid, path, QString(), {}, QString());
        if (blob.isEmpty()) {
            state.SkipWithError("the file was not taken");
            return;
        }
        Phases phases(s.p.alice.client, blob);
        const QString id = text(s.p.alice.client.transferRecord(blob), "id");
        const qint64 complete = ChunkLayout::spoolBytes(size, ChunkLayout::chunkBytesFor(size));
        QHash<DirectPeer*, double> spooled, recorded;
        struct Shown {
            std::atomic<bool> yes{false}, asking{false};
        };
        std::map<DirectPeer*, Shown> shown;
        const bool done = runUntil(
            [&] {
                s.p.alice.client.pumpTransfers();
                receivers.post([&] {
                    for (DirectPeer* r : s.receivers())
                        r->client.pollMedia();
                });
            },
            [&] {
                for (DirectPeer* r : s.receivers()) {
                    const double now = Measure::secondsSince(t0);
                    if (!spooled.contains(r)
                        && QFileInfo(r->access.storePath() + u'.' + blob + QStringLiteral(".download")).size() == complete)
                        spooled.insert(r, now);
                    // The history is looked at only once the spool is whole: it costs the client.
                    // Asked on the receivers' thread, one question at a time: the sender's thread never waits.
                    Shown& seen = shown[r];
                    if (spooled.contains(r) && !recorded.contains(r)) {
                        if (seen.yes)
                            recorded.insert(r, now);
                        else if (!seen.asking.exchange(true))
                            receivers.post([&s, &seen, r, id] {
                                seen.yes = !rowOf(*r, s.p.alice.uid, id).isEmpty();
                                seen.asking = false;
                            });
                    }
                }
                return recorded.size() == s.receivers().size()
                    && text(s.p.alice.client.transferRecord(blob), "status") == QLatin1String("complete");
            },
            900000);
        receivers.on([] {}); // no question about this round is still on its way
        if (!done) {
            state.SkipWithError("the relay did not complete");
            return;
        }
        seconds += Measure::secondsSince(t0);
        stage += phases.between("stage", "relay");
        for (auto it = recorded.constBegin(); it != recorded.constEnd(); ++it)
            verify += it.value() - spooled.value(it.key(), it.value());
        longestTick = std::max(longestTick, probe.longestNs / 1e6);
        longestReceiverTick = std::max(longestReceiverTick, receivers.takeLongestTickMs());
        commits += cost.commits;
        listed += cost.listed;
        for (const auto& c : receiverCosts)
            received += c->commits;
        connections += s.connections() - connected;
        resumed += s.resumed() - resumedBefore;
        written += Measure::bytesWritten() - wrote;
        const QJsonObject record = s.p.alice.client.transferRecord(blob);
        targets = int(record.value(QStringLiteral("targets")).toArray().size());
        chunks = Attachments::chunks(size, Attachments::chunkBytes(record.value(QStringLiteral("manifest")).toObject()));
        raw += rawSeconds(bytes, ChunkLayout::kLargeChunk);
        // Nothing of it stays to slow the next round.
        receivers.on([&] {
            for (DirectPeer* r : s.receivers())
                r->client.deleteAttachment(false, s.p.alice.uid, id);
        });
        s.p.alice.client.deleteAttachment(false, s.p.alice.uid, id);
    }
    const double n = double(state.iterations());
    int depth = 0;
    s.p.server.onServerThread([&] { depth = Relay::limits(s.p.server.state()).depth; });
    const double stream = tlsStreamMBps(s.p.server.server().folder(), size);
    state.counters["targets"] = targets;
    state.counters["relay_depth"] = depth;
    state.counters["tls_stream_MBps"] = stream;
    state.counters["stream_ratio"] = double(size) / 1e6 * n / seconds / stream;
    state.counters["MBps"] = double(size) / 1e6 * n / seconds;
    state.counters["stage_MBps"] = double(size) / 1e6 * n / stage;
    state.counters["stage_ratio"] = stage / raw;
    state.counters["verify_ms"] = verify * 1e3 / n / std::max(1, targets);
    state.counters["longest_tick_ms"] = longestTick;
    state.counters["longest_tick_receivers_ms"] = longestReceiverTick;
    state.counters["commits_sender"] = commits / n;
    state.counters["transfers_changed_sender"] = listed / n;
    state.counters["commits_receivers"] = received / n;
    state.counters["chunks_x_targets"] = double(chunks * targets);
    state.counters["written_per_byte"] = double(written) / n / double(size);
    state.counters["connections"] = connections / n;
    state.counters["requests_per_s"] = connections / seconds;
    state.counters["resumed_share"] = connections > 0 ? double(resumed) / connections : 0;
    state.counters["ping_ms"] = ping;
    state.counters["ping_connect_ms"] = split.connect;
    state.counters["ping_handshake_ms"] = split.handshake;
    state.counters["ping_server_ms"] = split.server;
    state.counters["ping_dispatch_ms"] = split.dispatch;
    state.counters["handshake_share"] = connections * ping / 1e3 / seconds;
    state.counters["open_ms"] = sent.meanMs("relay_open");
    state.counters["put_ms"] = sent.meanMs("relay_put");
    state.counters["ack_ms"] = fetched.meanMs("relay_ack");
    state.counters["get_ms"] = fetched.meanMs("relay_get");
    // From the reply before (the put's, the open's) to the request's start: the client's own time.
    const OpTimes::Cycle cycle = sent.cycle();
    state.counters["cycle_open_ms"] = cycle.open;
    state.counters["cycle_put_ms"] = cycle.put;
    state.counters["cycle_after_put_ms"] = cycle.after;
}
// Assembling relay media that Bob holds in his download spool into a plain file, with `held`
// other messages in his history: every worker turn looks the message up again.
void BM_Assemble(benchmark::State& state)
{
    const qint64 size = state.range(0);
    const int held = int(state.range(1));
    Peers& s = peers(false);
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    const QByteArray bytes = filler(size);
    QByteArray key(32, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    QByteArray id(16, Qt::Uninitialized);
    randombytes_buf(id.data(), size_t(id.size()));
    const QString blob = QString::fromLatin1(id.toHex());
    const QJsonObject manifest{{QStringLiteral("blob"), blob},
                               {QStringLiteral("name"), QStringLiteral("held.bin")},
                               {QStringLiteral("kind"), QStringLiteral("file")},
                               {QStringLiteral("mime"), QStringLiteral("application/octet-stream")},
                               {QStringLiteral("size"), size},
                               {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                               {QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
                               {QStringLiteral("chunkBytes"), ChunkLayout::kLargeChunk},
                               {QStringLiteral("relayOnly"), true}};
    DirectPeer& bob = s.p.bob;
    {
        QFile spool(bob.access.storePath() + u'.' + blob + QStringLiteral(".download"));
        if (!spool.open(QIODevice::WriteOnly)) {
            state.SkipWithError("the spool could not be written");
            return;
        }
        for (qint64 i = 0, n = ChunkLayout::chunks(size, ChunkLayout::kLargeChunk); i < n; ++i) {
            bool ok = false;
            spool.write(Attachments::crypt(true, manifest, int(i), bytes.mid(i * ChunkLayout::kLargeChunk, ChunkLayout::kLargeChunk), ok));
        }
    }
    const QJsonObject before = bob.client.accountStore();
    QJsonObject store = before;
    QJsonArray messages = store.value(QStringLiteral("messages")).toArray();
    qint64 seq = std::max<qint64>(1, store.value(QStringLiteral("after")).toInteger());
    for (int i = 0; i < held; ++i)
        messages.append(QJsonObject{{QStringLiteral("from"), s.p.alice.uid}, {QStringLiteral("id"), QStringLiteral("held-%1").arg(i)},
                                    {QStringLiteral("seq"), ++seq}, {QStringLiteral("text"), QStringLiteral("message %1").arg(i)},
                                    {QStringLiteral("status"), QStringLiteral("received")}, {QStringLiteral("created"), 1000 + i},
                                    {QStringLiteral("to"), bob.uid}});
    messages.append(QJsonObject{{QStringLiteral("from"), s.p.alice.uid}, {QStringLiteral("id"), QStringLiteral("media")},
                                {QStringLiteral("seq"), ++seq}, {QStringLiteral("text"), QStringLiteral("held.bin")},
                                {QStringLiteral("status"), QStringLiteral("received")}, {QStringLiteral("created"), 5000},
                                {QStringLiteral("type"), QStringLiteral("file")}, {QStringLiteral("attachment"), manifest},
                                {QStringLiteral("localMedia"), true}, {QStringLiteral("to"), bob.uid}});
    store.insert(QStringLiteral("messages"), messages);
    store.insert(QStringLiteral("after"), seq);
    if (!bob.client.commit(store)) {
        state.SkipWithError("the history could not be stored");
        return;
    }
    const QString target = s.files.filePath(QStringLiteral("assembled.bin"));
    double seconds = 0, raw = 0, longestTick = 0;
    for (auto _ : state) {
        QFile::remove(target);
        Measure::TickProbe probe;
        const auto t0 = Measure::Clock::now();
        if (bob.client.downloadAttachment(false, s.p.alice.uid, QStringLiteral("media"), target) != blob) {
            state.SkipWithError("the download was not taken");
            return;
        }
        const QString key = QStringLiteral("local-") + blob;
        if (!completes(bob.client, key)) {
            state.SkipWithError("assembling did not complete");
            return;
        }
        seconds += Measure::secondsSince(t0);
        longestTick = std::max(longestTick, probe.longestNs / 1e6);
        raw += rawSeconds(bytes, ChunkLayout::kLargeChunk);
    }
    bob.client.commit(before);
    QFile::remove(bob.access.storePath() + u'.' + blob + QStringLiteral(".download"));
    state.counters["held"] = held;
    state.counters["MBps"] = double(size) / 1e6 * double(state.iterations()) / seconds;
    state.counters["ratio"] = seconds / raw;
    state.counters["longest_tick_ms"] = longestTick;
}
BENCHMARK(BM_Assemble)->Args({5000000, 0})->Args({5000000, 10000})->Args({100000000, 0})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Relay)->Args({100000000, 1})->Args({100000000, 3})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    // Before anything could open a secret store: the benchmark must never reach a real keyring.
    qputenv("ZENDRA_SECRET_STORE", "memory");
    QCoreApplication app(argc, argv);
    if (const int rc = Measure::runBenchmarks(argc, argv); rc != 0)
        return rc;
    g_pair.reset();
    g_devices.reset();
    return 0;
}
