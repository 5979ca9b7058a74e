/*
 * Runs one accept thread and a set of I/O threads, each with one worker, and presents their
 * sockets to the listener's own thread by stream id. Calls such as write look up the stream's lane
 * and are queued to its worker; the post functions bring events back the other way. The stream
 * table and the signals are therefore handled on the listener's thread and need no lock. A
 * generation number, raised by each listen, marks events left over from an earlier run.
 */
#include "server/iolistener.h"

#include "server/ioworker.h"

#include <QThread>

#include <algorithm>

int IoListener::defaultThreads()
{
    // Half the ideal count, kept within 1 to 4: 2 gives 1, 6 gives 3, 16 gives 4.
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

IoListener::IoListener(QObject* parent)
    : QObject(parent)
    , m_threads(defaultThreads())
{
}

IoListener::~IoListener()
{
    close();
}

void IoListener::setConfiguration(const QSslConfiguration& configuration)
{
    m_configuration = configuration;
    m_tickets.renew();
}

// Read when listen builds the threads, so a change while listening waits for the next listen.
void IoListener::setThreads(int threads)
{
    m_threads = std::max(threads, 1);
}

void IoListener::setLimits(int handshakeMs, int perAddress, int overall)
{
    m_handshakeMs = handshakeMs;
    m_caps.setLimits(perAddress, overall);
}

bool IoListener::listen(const QHostAddress& address, quint16 port)
{
    if (m_listening) {
        m_error = QStringLiteral("already listening");
        return false;
    }
    ++m_generation;
    // The workers stand before the acceptor exists, so a connection has a lane to go to from the
    // start.
    for (int lane = 0; lane < m_threads; ++lane) {
        m_ioThreads.push_back(std::make_unique<QThread>());
        m_ioThreads.back()->setObjectName(QStringLiteral("zendra-io-%1").arg(lane));
        auto* worker = new IoWorker(*this, m_generation, lane, m_configuration);
        worker->moveToThread(m_ioThreads.back().get());
        m_workers.push_back(worker);
        m_ioThreads.back()->start();
    }
    m_acceptThread = std::make_unique<QThread>();
    m_acceptThread->setObjectName(QStringLiteral("zendra-accept"));
    // A plain object living in the accept thread, so that calls can be queued to it.
    m_acceptAnchor = std::make_unique<QObject>();
    m_acceptAnchor->moveToThread(m_acceptThread.get());
    m_acceptThread->start();
    bool ok = false;
    // Made there, its socket notifier belongs to that thread.
    QMetaObject::invokeMethod(
        m_acceptAnchor.get(),
        [&, generation = m_generation] {
            m_acceptor = new IoAcceptor(*this, generation);
            m_acceptor->setListenBacklogSize(HandshakeCaps::kHandshakes);
            ok = m_acceptor->listen(address, port);
            m_port = ok ? m_acceptor->serverPort() : 0;
            m_error = ok ? QString() : m_acceptor->errorString();
        },
        Qt::BlockingQueuedConnection);
    // Set even when listening failed, because close returns at once without it and the threads
    // started above would be left running.
    m_listening = true;
    if (!ok) {
        const QString error = m_error;
        close();
        m_error = error;
    }
    return ok;
}

// Blocks on each thread in turn, so it must not be called from the accept thread or a worker's: a
// blocking queued call to one's own thread deadlocks. Receivers still attached are not told
// closed().
void IoListener::close()
{
    if (!m_listening)
        return;
    m_listening = false;
    m_port = 0;
    if (m_acceptThread) {
        // The acceptor is deleted in the thread it was made in, while that thread's event loop
        // still runs.
        QMetaObject::invokeMethod(
            m_acceptAnchor.get(), [this] { delete std::exchange(m_acceptor, nullptr); }, Qt::BlockingQueuedConnection);
        m_acceptThread->quit();
        m_acceptThread->wait();
        m_acceptAnchor.reset();
        m_acceptThread.reset();
    }
    // Descriptors handed on before the acceptor closed are taken, then dropped with the rest.
    for (size_t lane = 0; lane < m_workers.size(); ++lane) {
        IoWorker* worker = m_workers[lane];
        QMetaObject::invokeMethod(worker, [worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
        m_ioThreads[lane]->quit();
        m_ioThreads[lane]->wait();
        // Its thread has finished by now, so nothing can be running in the worker.
        delete worker;
    }
    m_workers.clear();
    m_ioThreads.clear();
    m_streams.clear();
}

// Calls to one worker run in the order they were queued, so a write followed by disconnectFromHost
// reaches the socket's thread in that order.
void IoListener::onWorker(int lane, std::function<void(IoWorker&)> work)
{
    IoWorker* worker = m_workers.at(size_t(lane));
    QMetaObject::invokeMethod(worker, [worker, work = std::move(work)] { work(*worker); }, Qt::QueuedConnection);
}

// May call closed() before it returns, so the receiver has to be ready for that.
void IoListener::attach(quint64 id, StreamReceiver* receiver)
{
    const auto it = m_streams.find(id);
    if (it != m_streams.end())
        it->receiver = receiver;
    else
        receiver->closed(); // the socket went before its connection was made
}

void IoListener::detach(quint64 id)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    const int lane = it->lane;
    // Erased first, so events already queued for this id find no stream and the receiver is not
    // called again.
    m_streams.erase(it);
    onWorker(lane, [id](IoWorker& worker) { worker.abort(id); });
}

void IoListener::write(quint64 id, const QByteArray& bytes)
{
    const auto it = m_streams.constFind(id);
    if (it != m_streams.cend())
        onWorker(it->lane, [id, bytes](IoWorker& worker) { worker.write(id, bytes); });
}

void IoListener::disconnectFromHost(quint64 id)
{
    const auto it = m_streams.constFind(id);
    if (it != m_streams.cend())
        onWorker(it->lane, [id](IoWorker& worker) { worker.disconnectFromHost(id); });
}

// Unlike detach, this keeps the stream's entry, so the receiver can still hear closed().
void IoListener::abort(quint64 id)
{
    const auto it = m_streams.constFind(id);
    if (it != m_streams.cend())
        onWorker(it->lane, [id](IoWorker& worker) { worker.abort(id); });
}

void IoListener::postAccepted(int generation, quint64 id, const QString& address)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, id, address] {
            // Checked when the event runs, not when it is posted: close or a new listen may have
            // come in between.
            if (generation == m_generation && m_listening)
                emit accepted(id, address);
        },
        Qt::QueuedConnection);
}

void IoListener::postEncrypted(int generation, int lane, quint64 id, const QString& address, bool resumed)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, lane, id, address, resumed] {
            if (generation != m_generation || !m_listening)
                return;
            // Entered before the signal, so a handler can attach its receiver straight away. Until
            // one is attached, received bytes are dropped.
            m_streams.insert(id, {lane, nullptr});
            emit encrypted(id, address, resumed);
        },
        Qt::QueuedConnection);
}

void IoListener::postDropped(int generation, quint64 id)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, id] {
            if (generation == m_generation && m_listening)
                emit dropped(id);
        },
        Qt::QueuedConnection);
}

void IoListener::postReceived(int generation, quint64 id, const QByteArray& bytes)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, id, bytes] {
            const auto it = m_streams.constFind(id);
            if (generation == m_generation && it != m_streams.cend() && it->receiver)
                it->receiver->received(bytes);
        },
        Qt::QueuedConnection);
}

void IoListener::postClosed(int generation, quint64 id)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, id] {
            if (generation != m_generation)
                return;
            // Taken out before closed() is called, so a receiver that detaches from within it
            // finds no entry and queues no abort.
            StreamReceiver* receiver = m_streams.take(id).receiver;
            if (receiver)
                receiver->closed();
        },
        Qt::QueuedConnection);
}
