/*
 * Reads a zendra link from an NFC tag for one owner at a time and keeps the outcome as text to be
 * polled. begin claims the shared Layer and starts detection; a detected target is asked for its
 * messages, and readMessage stores the link or a word for failure. cancel, the owner's
 * destruction, a repeated begin by the same owner and install all go through release. The state is
 * one static object without a lock, so calls belong on one thread.
 */
#include "platform/nfcbackend.h"

#include <QNdefNfcUriRecord>
#include <QNearFieldManager>
#include <QNearFieldTarget>
#include <QPointer>
#include <QUrl>

namespace NfcTransport {
namespace {

// Qt's manager; Qt 6.4 has no NFC backend on Linux, so here it reports itself disabled.
class QtTarget : public Target {
public:
    explicit QtTarget(QNearFieldTarget* target)
        : Target(target)
        , m_target(target)
    {
        connect(target, &QNearFieldTarget::ndefMessageRead, this, [this](const QNdefMessage& message) {
            if (messageRead)
                messageRead(message);
        });
        connect(target, &QNearFieldTarget::error, this, [this] {
            if (failed)
                failed();
        });
    }
    bool readNdefMessages() override { return m_target->readNdefMessages().isValid(); }
    void endSession() override { m_target->disconnect(); }

private:
    QNearFieldTarget* m_target;
};

class QtManager : public Manager {
public:
    QtManager()
    {
        connect(&m_manager, &QNearFieldManager::targetDetected, this, [this](QNearFieldTarget* target) {
            if (detected)
                detected(wrap(target));
        });
        connect(&m_manager, &QNearFieldManager::targetLost, this, [this](QNearFieldTarget* target) {
            if (lost)
                lost(wrap(target));
            // Comes after the callback, which still uses the wrapper, and is deferred because Qt
            // is still emitting with this pointer. The wrapper is the target's child and goes with
            // it.
            target->deleteLater();
        });
    }
    bool startDetection() override { return m_manager.startTargetDetection(QNearFieldTarget::NdefAccess); }

private:
    // The cast rests on the name alone: Target has no Q_OBJECT, so qobject_cast cannot check it,
    // and no other child may be named this way.
    static Target* wrap(QNearFieldTarget* target)
    {
        // One wrapper per target, found again by the name it is given.
        if (auto* known = target->findChild<QObject*>(QStringLiteral("zendra-nfc"), Qt::FindDirectChildrenOnly))
            return static_cast<QtTarget*>(known);
        auto* made = new QtTarget(target);
        made->setObjectName(QStringLiteral("zendra-nfc"));
        return made;
    }

    QNearFieldManager m_manager;
};

class QtBackend : public Backend {
public:
    bool canRead() override
    {
        QNearFieldManager probe;
        return probe.isEnabled() && probe.isSupported(QNearFieldTarget::NdefAccess);
    }
    std::unique_ptr<Manager> manager() override { return std::make_unique<QtManager>(); }
};

struct Layer {
    std::unique_ptr<Backend> backend;
    QObject* owner = nullptr;
    QMetaObject::Connection ownerWatch;
    std::unique_ptr<Manager> manager;
    // Clears itself when the wrapper dies with its Qt target, so platformCancel cannot reach a
    // deleted one.
    QPointer<Target> target;
    // Empty while nothing is decided, then the link, "invalid" or "unavailable".
    QString result;
};

Layer& layer()
{
    static Layer state;
    return state;
}

Backend& backend()
{
    Layer& state = layer();
    if (!state.backend)
        state.backend = std::make_unique<QtBackend>();
    return *state.backend;
}

void platformCancel()
{
    Layer& state = layer();
    if (Target* target = state.target.data()) {
        // Callbacks go first, so that nothing reported while the session ends can write a result.
        target->messageRead = nullptr;
        target->failed = nullptr;
        target->endSession();
        state.target = nullptr;
    }
    state.manager.reset();
    state.result.clear();
}

void release()
{
    Layer& state = layer();
    QObject::disconnect(state.ownerWatch);
    state.owner = nullptr;
    platformCancel();
}

void readMessage(const QNdefMessage& message)
{
    Layer& state = layer();
    for (const QNdefRecord& record : message) {
        // Records other than URI records are skipped, and the first acceptable URI wins: a text
        // record, an https link and then a zendra link yield the last.
        if (record.typeNameFormat() != QNdefRecord::NfcRtd || record.type() != QByteArrayLiteral("U"))
            continue;
        const QUrl uri = QNdefNfcUriRecord(record).uri();
        // zendra:abc is passed over because it has no host.
        if (uri.scheme() == QLatin1String("zendra") && !uri.host().isEmpty() && uri.userInfo().isEmpty()) {
            state.result = uri.toString(QUrl::FullyEncoded);
            return;
        }
    }
    state.result = QStringLiteral("invalid");
}

void targetDetected(Target* target)
{
    Layer& state = layer();
    // Another tag is ignored while one is held or once a result stands. A tag lost before it gave
    // a result frees the place for the next.
    if (state.target || !state.result.isEmpty())
        return;
    state.target = target;
    target->messageRead = &readMessage;
    target->failed = [] { layer().result = QStringLiteral("unavailable"); };
    if (!target->readNdefMessages())
        state.result = QStringLiteral("unavailable");
}

void targetLost(Target* target)
{
    Layer& state = layer();
    if (state.target == target)
        state.target = nullptr;
    target->deleteLater();
}
}

int capabilities()
{
    return backend().canRead() ? CanRead : 0;
}

bool begin(QObject* owner, Mode mode, const QString& link)
{
    Q_UNUSED(link)
    Layer& state = layer();
    if (!owner || (state.owner && state.owner != owner))
        return false;
    // A repeated begin by the same owner restarts from nothing; a different owner was already
    // refused above.
    if (state.owner == owner)
        release();
    state.owner = owner;
    state.ownerWatch = QObject::connect(owner, &QObject::destroyed, [owner] {
        if (layer().owner == owner)
            release();
    });
    platformCancel();
    if (mode != Mode::Read) {
        // Still returns true: the caller owns the session and learns of the failure through
        // result().
        state.result = QStringLiteral("unavailable");
        return true;
    }
    state.manager = backend().manager();
    state.manager->detected = &targetDetected;
    state.manager->lost = &targetLost;
    if (!state.manager->startDetection())
        state.result = QStringLiteral("unavailable");
    return true;
}

void cancel(QObject* owner)
{
    if (owner && layer().owner == owner)
        release();
}

QString result(QObject* owner)
{
    const Layer& state = layer();
    // Empty text means either no outcome yet or a caller that is not the owner.
    return owner && state.owner == owner ? state.result : QString();
}

void install(std::unique_ptr<Backend> replacement)
{
    // Destroys the manager while the backend that made it still exists.
    release();
    layer().backend = std::move(replacement);
}

} // namespace NfcTransport
