#include "ui/layoutrule.h"

namespace LayoutRule {
namespace {

// The text area refuses a negative dimension: it keeps the former value.
bool setTextWidth(LayoutSurface &surface, int width)
{
    if (width < 0)
        return false;
    surface.resizeText({width, surface.textSize().height()});
    return true;
}

bool setTextHeight(LayoutSurface &surface, int height)
{
    if (height < 0)
        return false;
    surface.resizeText({surface.textSize().width(), height});
    return true;
}

// A minimised or maximised window refuses any change of its own size.
bool setWindowWidth(LayoutSurface &surface, int width)
{
    if (surface.windowSizeLocked())
        return false;
    surface.resizeWindow({width, surface.windowSize().height()});
    return true;
}

bool setWindowHeight(LayoutSurface &surface, int height)
{
    if (surface.windowSizeLocked())
        return false;
    surface.resizeWindow({surface.windowSize().width(), height});
    return true;
}

} // namespace

void apply(LayoutSurface &surface)
{
    bool failed = false;
    if (!setTextWidth(surface, surface.windowSize().width() - surface.margins().width()))
        failed = true;
    if (!setTextHeight(surface, surface.windowSize().height() - surface.margins().height()))
        failed = true;
    if (!failed)
        return;
    // A refused window size is passed over; each setting may run the rule again at once.
    setWindowWidth(surface, FallbackSize);
    setWindowHeight(surface, FallbackSize);
}

} // namespace LayoutRule
