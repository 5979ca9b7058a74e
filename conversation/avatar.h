#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <optional>

class QWidget;

// Avatar pictures: decoding a received one under strict limits, the round portrait every list and
// bubble shows, and the crop editor that turns a local picture into a new avatar.
namespace Avatar {

inline constexpr int kMaxPngBytes = 12288;

// A PNG of 1 to 12288 bytes and at most 512 pixels a side, scaled to fit 88 × 88; null otherwise.
QPixmap preview(const QByteArray& png);

// 64 × 64, transparent outside the circle: the avatar's centred square, or a disc of the colour
// chosen by `colour & 3` with the name's first character.
QImage roundPortrait(const QString& name, const QByteArray& png, unsigned char colour);

// The character the fallback disc shows: the trimmed name's first code point, never half of a
// surrogate pair; empty for a blank name.
QString initial(const QString& name);

// No value: no path or the user cancelled. Empty bytes: the picture is unusable or no size fits
// the limit. Otherwise a square PNG of at most 12288 bytes.
std::optional<QByteArray> cropFile(QWidget* parent, const QString& path);

} // namespace Avatar
