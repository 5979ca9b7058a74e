#pragma once

#include <QJsonObject>
#include <QString>

// Who is calling, as the server established it at sign-in. Ops read the caller from here and
// never from a request member. An anonymous caller (no or an unknown token) has an empty uid.
struct Session {
    QString tokenHash; // hex SHA-256 of the token; the token itself is never kept
    QString uid;
    QString deviceKey; // the signed-in device's public key, as the sign-in op recorded it
    qint64 createdMs = 0;
    QJsonObject extra; // marks an op keeps with the session (pending approval and the like)
    QString address;   // where the request in hand came from; not saved

    bool isSignedIn() const { return !uid.isEmpty(); }
};
