#pragma once

#include <QString>

// The install tree digest: what proves before every launch that a version slot still holds
// exactly the tree its release described. The release tool computes it with the same code.
namespace Updates {

// The digest of the directory tree as 64 lower-case hexadecimal digits, or empty when the tree
// is refused (a device, socket or pipe, a link target of more than 2048 bytes, too many entries).
QString treeDigest(const QString& tree);

// Whether the tree's digest equals the expected text.
bool verifyTree(const QString& tree, const QString& expected);

} // namespace Updates
