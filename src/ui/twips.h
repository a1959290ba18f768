#pragma once

#include <QPoint>
#include <QSize>

class QPaintDevice;

// Twips (a twentieth of a printer's point, 1440 to the inch) <-> device-independent pixels at
// the logical DPI of a device: pixels = twips * logical DPI / 1440. Sizes and places of the
// window and its controls are given in twips; this is the one place that converts them.
namespace Twips {

inline constexpr int PerInch = 1440;

// One dimension at a given logical DPI, rounded to the nearest whole unit.
int toPixels(int twips, double dpi);
int fromPixels(int pixels, double dpi);

// Sizes and points at the logical DPI of device (horizontal for x and width, vertical for y and
// height); sizes back from pixels.
QSize toPixels(QSize twips, const QPaintDevice &device);
QPoint toPixels(QPoint twips, const QPaintDevice &device);
QSize fromPixels(QSize pixels, const QPaintDevice &device);

} // namespace Twips
