#pragma once

#include <QString>

// Shares kept per source address: what one address owns, and the log line an operator reads when
// a share refuses its owner.
namespace AddressShares {

// The owner of an address's shares: the address itself for IPv4 (also written IPv4-mapped), its
// /64 for IPv6 (a link-local address alone), since one host or site is handed a whole /64 and
// would otherwise hold as many shares as it has addresses. Text that is no address stays as it is.
QString owner(const QString& address);

// Logs "share reached: <share> (<who>)" at most once a minute per share and owner, so that a
// flood leaves a line to read rather than one per refused request. Any thread.
void reached(const char* share, const QString& who);

} // namespace AddressShares
