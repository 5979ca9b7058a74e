#pragma once

#include <QtGlobal>

// What the wire carries. The reference server keeps its own copy; a test ties the two.
namespace WireLimits {
inline constexpr qsizetype kLargestPlainRequest = 98304; // bytes, the newline included
inline constexpr qsizetype kFramedLimit = 17825793;      // a framed request must stay below this
inline constexpr qsizetype kLargestReply = 2097152;      // a longer reply line is refused
inline constexpr qsizetype kMaxBoxChars = 65536;         // one sealed box
inline constexpr qsizetype kMaxEnvelopeBytes = 17824769; // exclusive: the boxes of one message together
}
