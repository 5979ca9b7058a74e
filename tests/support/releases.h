#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Releases as the release tool makes them, signed in process.
namespace Releases {

// The secret key of this build tree's development pair while the program embeds its public
// half; empty in a build that carries another release key.
QByteArray signingKey();
// A secret key the program does not trust.
QByteArray strangerKey();

// A release manifest this machine takes, of the given version.
QJsonObject manifest(int version = 10401);
// The envelope of exactly these manifest bytes, or of a manifest object's compact text.
QByteArray envelope(const QByteArray& manifestBytes, const QByteArray& key = signingKey());
QByteArray envelope(const QJsonObject& manifest, const QByteArray& key = signingKey());
// A state entry: the manifest with the Base64 of its envelope as "attestation".
QJsonObject entry(const QJsonObject& manifest, const QByteArray& key = signingKey());

// Package bytes: the magic, the records in order and the end record.
QByteArray package(const QList<QByteArray>& records);
// The install tree digest of what the package's records extract to, worked out from the records
// alone, so that a fixture's "tree" does not rest on the extraction it tests.
QString tree(const QByteArray& package);
// The record of an entry executable.
QByteArray entryRecord();
// Writes a release folder of package bytes: the package as the manifest's "file" and its envelope
// beside it (".json" for ".zdu"), with a manifest that describes the bytes and their tree;
// fields of `edits` stand as given. Returns the envelope; the manifest goes to `manifest`.
QByteArray release(const QByteArray& package, const QString& folder, const QJsonObject& edits = {},
                   QJsonObject* manifest = nullptr);

// The entry script of a fake release: it answers both launcher probes and, started as a child,
// writes "<version> <working folder> <first argument>" to `log` and answers the handshake. A
// behaviour other than "good" breaks one step: "another id", "id with newlines", "runtime not ok",
// "runtime exits 1", "late token", "wrong token", "never answers" (its pid then goes to `pidFile`).
// "exits 1 after its start", "killed after its start" and "exits 0 after its start" answer the
// handshake and end that way two seconds later.
QByteArray entryScript(int version, const QString& behaviour, const QString& log, const QString& pidFile = {});
// A program folder whose entry executable is `script`.
bool writeProgram(const QString& folder, const QByteArray& script);

// Organisation and application names as `main` sets them, and the update store made.
bool openStore();
// Writes "state.json" byte for byte.
bool writeStateFile(const QByteArray& bytes);
QByteArray stateFile();

} // namespace Releases

#define SKIP_UNLESS_SIGNING_KEY()                                                                  \
    do {                                                                                           \
        if (Releases::signingKey().isEmpty())                                                      \
            QSKIP("this build embeds another release key than its development pair");              \
    } while (false)
