/*
 * Prepares the two things that pass between a text buffer and an input method: the range of text
 * to show it, and the pre-edit's caret and formats read from its event. Both functions work on
 * their arguments alone; takeAttributes reads preedit.text and does not set it, so the caller must
 * store the new text first.
 */
#include "ui/textarea/inputmethod.h"

#include <QInputMethodEvent>
#include <QTextCharFormat>

#include <algorithm>

namespace InputMethod {

std::pair<Pos, Pos> surroundingRange(const TextBuffer &buffer, Pos position)
{
    const Pos line = buffer.lineOf(position);
    Pos from = buffer.lineStart(line);
    Pos to = buffer.lineEnd(line);
    // A longer line is cut to at most LongLine units on either side of the cursor, and less where
    // the line ends sooner.
    if (to - from > 2 * LineLayouts::LongLine) {
        from = std::max(from, position - LineLayouts::LongLine);
        to = std::min(to, position + LineLayouts::LongLine);
    }
    return {from, to};
}

void takeAttributes(Preedit &preedit, const QInputMethodEvent &event)
{
    preedit.formats.clear();
    // Without a Cursor attribute the caret stands after the text.
    preedit.cursor = int(event.preeditString().size());
    preedit.hideCursor = false;
    QList<QTextLayout::FormatRange> given;
    for (const QInputMethodEvent::Attribute &a : event.attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            preedit.cursor = a.start;
            preedit.hideCursor = a.length == 0;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
            if (format.isValid())
                given.append({a.start, a.length, format});
        }
    }
    // Sorted by start, the gaps show in one sweep: six units with a format on 2 and 3 get
    // underlines on 0 to 1 and 4 to 5.
    std::sort(given.begin(), given.end(),
              [](const auto &a, const auto &b) { return a.start < b.start; });
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    int at = 0;
    for (const QTextLayout::FormatRange &range : given) {
        if (range.start > at)
            preedit.formats.append({at, range.start - at, underline});
        preedit.formats.append(range);
        // The maximum matters when ranges overlap: after 0 to 5, a range from 1 to 2 must not pull
        // the sweep back.
        at = std::max(at, range.start + range.length);
    }
    if (at < preedit.text.size())
        preedit.formats.append({at, int(preedit.text.size()) - at, underline});
}

} // namespace InputMethod
