#pragma once

#include "ui/textarea.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPoint>
#include <QRect>

// The pixels of the text area's viewport in rect that are not its base colour.
inline int inkIn(TextArea &text, const QRect &rect)
{
    const QImage image = text.viewport()->grab().toImage();
    const QColor base = text.palette().color(QPalette::Base);
    const QRect in = rect.intersected(image.rect());
    int ink = 0;
    for (int x = in.left(); x <= in.right(); ++x)
        for (int y = in.top(); y <= in.bottom(); ++y)
            ink += image.pixelColor(x, y) != base;
    return ink;
}

// The caret is at the end of the text and in view with the text before it drawn, and clicks on
// it and on the character back characters before it land where they are drawn.
inline bool endShows(TextArea &text, qint64 back)
{
    const qint64 end = text.length();
    const QRect caret = text.cursorRect();
    const auto lands = [&](qint64 at) {
        const QRect place = text.cursorRect(at);
        return text.cursorForPosition(QPoint(place.left() + 1, place.center().y())) == at;
    };
    return text.cursorPosition() == end && text.viewport()->rect().contains(caret)
            && inkIn(text, QRect(caret.left() - 60, caret.top(), 60, caret.height())) > 20
            && lands(end) && lands(end - back);
}
