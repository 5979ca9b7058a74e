#pragma once

#include "core/endpoint.h"

#include <QString>

#include <optional>

// The endpoint the host and port fields name: an address as the address parser gives it, else
// a plain host with an optional port (which wins over `port`); nothing for anything else.
std::optional<Endpoint> endpointFor(const QString& text, int port);

// Settings key of the CA path remembered for one endpoint text.
QString certificateSetting(const QString& endpointText);

// Copies the PEM certificates of `sourcePath` into `folder` as "<sha256 of the copy>.pem".
// Returns the message to show, empty on success with `savedPath` set.
QString importCertificate(const QString& sourcePath, const QString& folder, QString& savedPath);
