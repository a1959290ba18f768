/*
 * Scales single dimensions by DPI; the size and point overloads apply that to each axis with the
 * device's DPI for it.
 */
#include "ui/twips.h"

#include <QPaintDevice>

#include <cmath>

namespace Twips {

int toPixels(int twips, double dpi)
{
    // Halves round away from zero: at 120 DPI, 6 twips give 1 and -6 give -1.
    return int(std::lround(twips * dpi / PerInch));
}

int fromPixels(int pixels, double dpi)
{
    // A round trip can lose twips: at 96 DPI, 20 twips become 1 pixel, which gives back 15.
    return int(std::lround(pixels * PerInch / dpi));
}

QSize toPixels(QSize twips, const QPaintDevice &device)
{
    return {toPixels(twips.width(), device.logicalDpiX()),
            toPixels(twips.height(), device.logicalDpiY())};
}

QPoint toPixels(QPoint twips, const QPaintDevice &device)
{
    return {toPixels(twips.x(), device.logicalDpiX()), toPixels(twips.y(), device.logicalDpiY())};
}

QSize fromPixels(QSize pixels, const QPaintDevice &device)
{
    return {fromPixels(pixels.width(), device.logicalDpiX()),
            fromPixels(pixels.height(), device.logicalDpiY())};
}

} // namespace Twips
