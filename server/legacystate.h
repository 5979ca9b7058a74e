#pragma once

#include "server/statestore.h"

#include <QString>

// The state file servers wrote before the database: DIR/state.json, every section whole in one
// JSON object. Read once into the database at start, then renamed aside to state.json.imported.
namespace LegacyState {
// Nothing to do without the file. A file that cannot be read stops the start and stays as it is.
bool importOnce(StateStore& store, const QString& path, QString* error);
}
