#pragma once

#include <QJsonValue>

#include <cmath>
#include <limits>
#include <optional>

// Every JSON number the client turns into an integer, from the server, a peer or a stored file,
// goes through here: such a number may be 2.5, 1e300 or just below 2^63, and a bare cast of an
// out-of-range double is undefined. A value that is not a whole number inside qint64 is absent.
namespace JsonNumber {

inline std::optional<qint64> whole(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 2^63 is exact as a double; the test also refuses NaN and infinities.
    constexpr double limit = 9223372036854775808.0;
    if (!(d >= -limit && d <= limit) || std::trunc(d) != d)
        return std::nullopt;
    // Qt range-checks doubles without a cast and keeps parsed integers exact beyond the 53 bits
    // a double holds; two defaults tell its refusal (2^63 itself) from a value.
    const qint64 n = value.toInteger(0);
    if (n != value.toInteger(1))
        return std::nullopt;
    return n;
}

inline qint64 whole(const QJsonValue& value, qint64 absent)
{
    return whole(value).value_or(absent);
}

// a + b held inside qint64: deadlines and counters built from outside numbers saturate
// instead of wrapping into the past.
inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace JsonNumber
