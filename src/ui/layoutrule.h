#pragma once

#include <QSize>

// What the layout rule reads and sets, all in twips. The rule itself decides which settings the
// surface refuses, so a surface only reports sizes and carries out the changes it is given.
class LayoutSurface
{
public:
    virtual ~LayoutSurface() = default;

    // The window's outer size: frame, caption bar and menu bar included.
    virtual QSize windowSize() const = 0;
    // The room that the frame, caption bar and menu bar take at this moment, as the toolkit and
    // the window manager report them: the outer size less the client area below the menu bar.
    virtual QSize margins() const = 0;
    // True while the window is minimised or maximised; its size cannot be changed then.
    virtual bool windowSizeLocked() const = 0;
    // Gives the window a new outer size. May run the layout rule again before it returns.
    virtual void resizeWindow(QSize outer) = 0;

    virtual QSize textSize() const = 0;
    virtual void resizeText(QSize size) = 0;
};

namespace LayoutRule {

// The outer size that the window is sent to when the text area refuses its size.
inline constexpr int FallbackSize = 5000;

// Fits the text area to the window's outer size less the surface's margins, so that it covers
// the client area exactly, width before height. A negative text-area dimension is refused and
// keeps its value; if either was refused the window is sent to FallbackSize square, unless its
// size is locked, in which case that is passed over.
void apply(LayoutSurface &surface);

} // namespace LayoutRule
