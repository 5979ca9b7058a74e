#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Signed releases: what this build is, and which releases it takes. Nothing is kept in memory;
// every answer is worked out again from the envelope and the update state on disk.
namespace Updates {

// This build's platform name, "linux".
QString platform();
// The CPU architecture the running executable was built for.
QString architecture();
// The entry executable's path inside a version slot.
QString entry();

// Checks a manifest envelope against the release key and this machine. Empty on success, with
// the release manifest stored in `manifest`; otherwise the error text, `manifest` untouched.
QString verify(const QByteArray& envelope, QJsonObject& manifest);

// Whether a verified release may be staged now, against the update state as it is on disk.
bool eligible(const QJsonObject& manifest);

// Whether `eligible` turns the release away because the user went back from this very release
// (the restore action's hold), rather than because something newer is there.
bool heldBack(const QJsonObject& manifest);

// The words for a release that `heldBack` turns away.
QString heldBackMessage();

} // namespace Updates
