#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

// The biometric unlock back-end the credential vault talks to. This desktop has none: the
// stand-in reports itself unavailable and refuses every request, so no "biometric" entry is
// ever written here; records made elsewhere still name the entry and its alias.
namespace LocalBiometric {

enum Outcome { Success = 0, Cancelled = 1, Failed = 2 };

using Callback = std::function<void(Outcome, QByteArray)>;
using CancelHook = std::function<void()>;

bool available();

// With `create`, protects `key` under `alias` and hands back the wrapped blob; without, `key`
// is the wrapped blob and the unwrapped key comes back. `done` runs on `parent`'s thread, at
// most once; the returned hook abandons a prompt still open (empty when there is none).
CancelHook authenticate(QObject* parent, const QString& alias, bool create, const QByteArray& key, Callback done);

// Forgets the key kept under `alias`; an unknown alias is not an error.
void erase(const QString& alias);

}
