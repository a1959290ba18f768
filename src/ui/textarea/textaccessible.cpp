/*
 * Answers an accessibility client's questions and edit requests for a text widget by translating
 * between int offsets or screen points and the widget's own positions and viewport coordinates. A
 * factory registered with Qt makes the object on demand. It keeps no copy of the text or cursor,
 * so answers are read afresh from the widget and its core. Requests for the unit before, at or
 * after an offset share one search, which for characters, words and sentences stays within one
 * line. Edits first place the cursor or selection, then act there, and do nothing while the widget
 * is busy.
 */
#include "ui/textarea/textaccessible.h"

#include "ui/textarea.h"

#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace {

using Pos = TextBuffer::Pos;

// A unit of a long line is found within this many units either side of the offset, so that no
// request reads a whole line of hundreds of megabytes.
constexpr Pos Stretch = 4096;

// Qt tries the factory with the class names up an object's inheritance chain, so a subclass of
// TextArea gets here too. Null lets Qt go on to other factories; a returned interface is owned by
// Qt's accessibility cache.
QAccessibleInterface *makeInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("TextArea"))
        if (auto *area = qobject_cast<TextArea *>(object))
            return new TextAccessible(area);
    return nullptr;
}

// The accessibility API counts in int, so a position beyond INT_MAX is reported as INT_MAX and a
// negative one as 0.
int clampOffset(Pos offset)
{
    return int(std::clamp<Pos>(offset, 0, INT_MAX));
}

} // namespace

TextAccessible::TextAccessible(TextArea *area)
    : QAccessibleWidget(area, QAccessible::EditableText)
{
}

void TextAccessible::install()
{
    // The initializer of a local static runs on the first call only, so later calls do not
    // register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

TextArea *TextAccessible::area() const
{
    // The constructor takes nothing but a TextArea, so the widget needs no checked cast.
    return static_cast<TextArea *>(widget());
}

TextCore &TextAccessible::core() const
{
    return area()->core();
}

QString TextAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? QStringLiteral("Document") : name;
    }
    // The value is capped at the first 65536 units; a client reads the rest through the text
    // interface.
    if (t == QAccessible::Value)
        return text(0, std::min(characterCount(), 1 << 16));
    return QAccessibleWidget::text(t);
}

QAccessible::State TextAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void *TextAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The result travels as void *, so the cast to the exact base must happen here: with several
    // bases, each one's pointer may differ from this.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

void TextAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && core().hasSelection()) {
        *startOffset = clampOffset(core().selectionStart());
        *endOffset = clampOffset(core().selectionEnd());
    }
}

int TextAccessible::selectionCount() const
{
    return core().hasSelection() ? 1 : 0;
}

void TextAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TextAccessible::removeSelection(int selectionIndex)
{
    // Setting the cursor where it already stands, without KeepAnchor, collapses the selection and
    // leaves the position alone.
    if (selectionIndex == 0)
        area()->setCursorPosition(area()->cursorPosition());
}

void TextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    // The order matters: the first call puts the anchor at startOffset, the second moves only the
    // cursor. The cursor thus ends at endOffset, even when that comes first in the text.
    area()->setCursorPosition(startOffset);
    area()->setCursorPosition(endOffset, TextArea::MoveMode::KeepAnchor);
}

int TextAccessible::cursorPosition() const
{
    return clampOffset(area()->cursorPosition());
}

void TextAccessible::setCursorPosition(int position)
{
    area()->setCursorPosition(position);
}

QString TextAccessible::text(int startOffset, int endOffset) const
{
    if (endOffset <= startOffset)
        return QString();
    return core().text(startOffset, endOffset - startOffset);
}

int TextAccessible::characterCount() const
{
    return clampOffset(core().length());
}

// The offsets stay -1 and the text empty when there is no such unit. An offset equal to the length
// is accepted, as it is where the cursor stands at the end of the text.
QString TextAccessible::unitText(int offset, QAccessible::TextBoundaryType type, int which,
                                 int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = -1;
    const Pos size = core().length();
    if (offset < 0 || offset > size)
        return QString();
    // The whole text is a single unit here, so nothing comes before or after it.
    if (type == QAccessible::NoBoundary) {
        if (which != 0)
            return QString();
        *startOffset = 0;
        *endOffset = characterCount();
        return text(0, *endOffset);
    }
    const TextBuffer &buffer = core().buffer();
    Pos line = buffer.lineOf(std::min<Pos>(offset, size));
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
        // A line with its line break.
        line += which;
        if (line < 0 || line >= buffer.lineCount())
            return QString();
        Pos from = buffer.lineStart(line);
        Pos to = buffer.lineEndWithBreak(line);
        // Of a long line, the stretch around the offset: for the line before it its end, for
        // the line after it its start.
        if (to - from > 2 * Stretch) {
            const Pos at = which == 0 ? Pos(offset) : which < 0 ? to : from;
            from = std::max(from, at - Stretch);
            to = std::min(to, at + Stretch);
        }
        *startOffset = clampOffset(from);
        *endOffset = clampOffset(to);
        // Reading by the clamped offsets keeps the returned text in step with the range reported.
        return text(*startOffset, *endOffset);
    }
    // Characters, words and sentences: found within the line (or a stretch of a long one).
    const Pos lineStart = buffer.lineStart(line);
    const Pos lineEnd = buffer.lineEndWithBreak(line);
    // A unit that reaches beyond this stretch is cut at its edge. The finder works on indices into
    // context, so from is taken off the offset here and added back to the results.
    const Pos from = std::max(lineStart, Pos(offset) - Stretch);
    const Pos to = std::min(lineEnd, Pos(offset) + Stretch);
    const QString context = core().text(from, to - from);
    const QTextBoundaryFinder::BoundaryType kind = type == QAccessible::CharBoundary
            ? QTextBoundaryFinder::Grapheme
            : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(kind, context);
    const int local = int(offset - from);
    finder.setPosition(local);
    // The unit at the offset begins at the offset itself if that is a boundary, otherwise at the
    // boundary before it. In a line "ab cd", index 4 goes back to 3 and on to 5, which gives "cd".
    int start = finder.isAtBoundary() ? local : finder.toPreviousBoundary();
    if (start < 0)
        start = 0;
    // Each search moves the finder, and a failed one leaves it at -1, so the position is set again
    // before searching from a known boundary.
    finder.setPosition(start);
    int end = finder.toNextBoundary();
    if (end < 0)
        end = int(context.size());
    // The neighbour shares a boundary with the unit just found. For "cd" in "ab cd" the word
    // before is the space, 2 to 3, as the finder counts gaps as units too. The search does not
    // cross into another line: past either end of the context the answer is empty.
    if (which < 0) {
        finder.setPosition(start);
        end = start;
        start = finder.toPreviousBoundary();
        if (start < 0)
            return QString();
    } else if (which > 0) {
        start = end;
        finder.setPosition(start);
        end = finder.toNextBoundary();
        if (end < 0 || start >= context.size())
            return QString();
    }
    *startOffset = clampOffset(from + start);
    *endOffset = clampOffset(from + end);
    return context.mid(start, end - start);
}

QString TextAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const
{
    return unitText(offset, boundaryType, -1, startOffset, endOffset);
}

QString TextAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const
{
    return unitText(offset, boundaryType, 1, startOffset, endOffset);
}

QString TextAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int *startOffset, int *endOffset) const
{
    return unitText(offset, boundaryType, 0, startOffset, endOffset);
}

QRect TextAccessible::characterRect(int offset) const
{
    QRect rect = area()->cursorRect(offset);
    const QRect next = area()->cursorRect(offset + 1);
    // The character reaches to the next cursor position: lefts of 40 and 48 give a right edge of
    // 47, as QRect includes its last pixel. If the next position is on another row or not further
    // right, as in right-to-left text, the cursor's own rectangle stands.
    if (next.top() == rect.top() && next.left() > rect.left())
        rect.setRight(next.left() - 1);
    return QRect(area()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int TextAccessible::offsetAtPoint(const QPoint &point) const
{
    return clampOffset(area()->cursorForPosition(area()->viewport()->mapFromGlobal(point)));
}

void TextAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    TextCore &text = core();
    // The end is clamped first because it is the upper limit for the start; a reversed range
    // shrinks to its end.
    const Pos end = std::clamp<Pos>(endIndex, 0, text.length());
    const Pos start = std::clamp<Pos>(startIndex, 0, end);
    // This scrolling must come before the rectangles are taken, since they are in viewport
    // coordinates and change with it.
    text.view().ensureVisible(start);
    const QRect rect = text.cursorRect(start).united(text.cursorRect(end));
    const QRect visible = area()->viewport()->rect();
    // Adding the current horizontal offset turns the viewport x into one on the content. The left
    // edge of the range then lands Margin pixels into the view, so a range too wide to fit shows
    // its left part.
    if (rect.left() < visible.left() || rect.right() > visible.right())
        text.view().setHorizontalOffset(rect.left() + text.view().horizontalOffset()
                                        - TextView::Margin);
}

QString TextAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    Q_UNUSED(offset);
    // One plain font and colour throughout.
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

void TextAccessible::deleteText(int startOffset, int endOffset)
{
    // The check comes before the selection is set, so a refused call leaves the cursor as well as
    // the text untouched.
    if (area()->isBusy())
        return;
    setSelection(0, startOffset, endOffset);
    core().edit([](EditCommands &edits) { edits.removeSelectedText(); });
}

void TextAccessible::insertText(int offset, const QString &text)
{
    if (area()->isBusy())
        return;
    // Placing the cursor without KeepAnchor drops any selection, so the text goes in at offset and
    // the user's selected text is not replaced.
    area()->setCursorPosition(offset);
    area()->insertText(text);
}

void TextAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    if (area()->isBusy())
        return;
    // The range is selected so that the insertion takes its place in one call.
    setSelection(0, startOffset, endOffset);
    area()->insertText(text);
}
