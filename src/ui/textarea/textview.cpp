#include "ui/textarea/textview.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

using Pos = TextView::Pos;

namespace {

// The most a scroll bar counts.
constexpr Pos BarLimit = std::numeric_limits<int>::max();
// Beyond this many pixels from the view a caret's rectangle is not rounded into an int's.
constexpr qreal Far = qreal(1 << 30);

__extension__ typedef unsigned __int128 Wide;

// a * b / c, rounded, for a, b <= c or a * b / c within 64 bits.
Pos scaled(Pos a, Pos b, Pos c)
{
    return Pos((Wide(a) * Wide(b) + Wide(c) / 2) / Wide(c));
}

} // namespace

// ---- Scroll units ----

int ScrollUnits::barMaximum(Pos maximum)
{
    return int(std::clamp<Pos>(maximum, 0, BarLimit));
}

int ScrollUnits::toBar(Pos value, Pos maximum)
{
    if (maximum <= BarLimit)
        return int(value);
    return int(scaled(std::clamp<Pos>(value, 0, maximum), BarLimit, maximum));
}

Pos ScrollUnits::fromBar(int value, Pos maximum)
{
    if (maximum <= BarLimit)
        return value;
    return scaled(std::clamp<Pos>(value, 0, BarLimit), maximum, BarLimit);
}

int ScrollUnits::step(Pos units, Pos maximum)
{
    if (maximum <= BarLimit)
        return int(units);
    return int(std::max<Pos>(1, scaled(std::clamp<Pos>(units, 0, maximum), BarLimit, maximum)));
}

TextView::EditScope::EditScope(TextView &view)
    : m_view(view)
{
    // A count rather than a flag, so scopes can nest; updateScrollBars() refuses to lower a
    // maximum while it is above zero.
    ++m_view.m_editDepth;
}

TextView::EditScope::~EditScope()
{
    // Only the outermost scope goes on. The count is already 0 by then, so the update below may
    // shrink the ranges.
    if (--m_view.m_editDepth > 0)
        return;
    // An exception that leaves a destructor ends the program, so a failed allocation stops here.
    try {
        m_view.updateScrollBars();
    } catch (const std::bad_alloc &) {
        // The ranges follow at the next edit or resize.
    }
}

TextView::TextView(QAbstractScrollArea &area, const TextBuffer &buffer, LineLayouts &layouts,
                   const CursorMoves &moves, const TextAreaModel &model)
    : m_area(area)
    , m_buffer(buffer)
    , m_layouts(layouts)
    , m_moves(moves)
    , m_model(model)
{
    for (QScrollBar *bar : {m_area.verticalScrollBar(), m_area.horizontalScrollBar()}) {
        QObject::connect(bar, &QAbstractSlider::actionTriggered, &m_area,
                         [this, bar](int action) { stepped(bar, action); });
    }
}

// ---- Geometry ----

void TextView::setTopLine(Pos line)
{
    moveTo(std::clamp<Pos>(line, 0, m_maxTop), m_left);
}

void TextView::setHorizontalOffset(Pos x)
{
    moveTo(m_top, std::clamp<Pos>(x, 0, m_maxLeft));
}

void TextView::moveTo(Pos top, Pos left)
{
    m_top = top;
    m_left = left;
    syncBars();
    // Spread units can leave a bar where it was for a move of a line or a pixel: the bar sends
    // nothing then, and the view follows on its own.
    if (m_shownTop != m_top || m_shownLeft != m_left) {
        showPlace();
        if (m_area.hasFocus())
            QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
    }
}

void TextView::syncBars()
{
    QScrollBar *vertical = m_area.verticalScrollBar();
    QScrollBar *horizontal = m_area.horizontalScrollBar();
    m_syncing = true;
    m_barTop = ScrollUnits::toBar(m_top, m_maxTop);
    vertical->setValue(m_barTop);
    m_barLeft = ScrollUnits::toBar(m_left, m_maxLeft);
    horizontal->setValue(m_barLeft);
    m_syncing = false;
}

void TextView::stepped(QScrollBar *bar, int action)
{
    // The bar's own units are lines and pixels while they fit; spread, a step of the bar's would
    // jump many lines at once.
    const bool vertical = bar == m_area.verticalScrollBar();
    const Pos maximum = vertical ? m_maxTop : m_maxLeft;
    if (maximum <= BarLimit
        || (action != QAbstractSlider::SliderSingleStepAdd
            && action != QAbstractSlider::SliderSingleStepSub))
        return;
    const Pos step = action == QAbstractSlider::SliderSingleStepAdd ? bar->singleStep()
                                                                    : -bar->singleStep();
    if (vertical)
        setTopLine(m_top + step);
    else
        setHorizontalOffset(m_left + step);
}

qreal TextView::topMargin() const
{
    return topLine() == 0 ? Margin : 0;
}

qreal TextView::lineTop(Pos line) const
{
    return qreal(line - topLine()) * m_layouts.lineHeight() + topMargin();
}

qreal TextView::lineY(Pos line) const
{
    return qreal(line - topLine()) * m_layouts.lineHeight();
}

qreal TextView::verticalOffset() const
{
    // The counterpart of topMargin() for lineY(), which leaves the margin out: lineTop(line)
    // equals lineY(line) - verticalOffset().
    return topLine() == 0 ? -Margin : 0;
}

qreal TextView::scrollPage(bool down, qreal lastY)
{
    const qreal h = m_layouts.lineHeight();
    const Pos count = m_buffer.lineCount();
    // The last line carries the bottom margin, so a page down reaches the end only when that
    // margin fits too.
    const auto blockHeight = [&](Pos line) { return h + (line + 1 == count ? Margin : 0); };
    const qreal visibleTop = verticalOffset();
    const qreal visibleHeight = m_area.viewport()->height();
    if (down) {
        const qreal visibleBottom = visibleTop + visibleHeight;
        Pos block = topLine();
        qreal y = 0;
        bool atEnd = false;
        while (y + blockHeight(block) <= visibleBottom) {
            if (block + 1 >= count) {
                atEnd = true;
                lastY = visibleBottom; // the cursor goes to the last line
                break;
            }
            y += blockHeight(block);
            ++block;
        }
        if (!atEnd)
            setTopLine(block);
    } else {
        const qreal previousTop = visibleTop - visibleHeight;
        Pos block = topLine();
        qreal y = 0;
        while (y >= previousTop) {
            if (block == 0) {
                if (topLine() == 0)
                    lastY = 0; // the cursor goes to the first line
                break;
            }
            --block;
            y -= blockHeight(block);
        }
        if (block >= 0 && previousTop - y > 0 && block + 1 < count && block + 1 != topLine())
            ++block;
        setTopLine(block);
    }
    // The offset is read after the scroll, so it belongs to the new top line.
    return lastY + verticalOffset();
}

Pos TextView::lineTowards(Pos from, bool down, qreal y) const
{
    // Counted, not moved: only the line the cursor lands on is laid out.
    const Pos count = m_buffer.lineCount();
    Pos line = from;
    do {
        if (down ? line + 1 >= count : line == 0)
            break;
        line += down ? 1 : -1;
    } while (down ? lineY(line) < y : lineY(line) > y);
    return line;
}

int TextView::cursorWidth() const
{
    return m_area.style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &m_area);
}

int TextView::visibleLinesFromBottom() const
{
    const qreal visible = m_area.viewport()->height() - Margin - 1;
    const qreal h = m_layouts.lineHeight();
    const Pos count = m_buffer.lineCount();
    qreal y = h + Margin;
    int lines = 0;
    while (lines < count && y <= visible) {
        ++lines;
        y += h;
    }
    return lines;
}

void TextView::updateScrollBars()
{
    m_scrollBarsPending = false;
    const Pos count = m_buffer.lineCount();
    Pos maximum = 0;
    Pos page = 0;
    if (m_area.isVisible()) {
        page = visibleLinesFromBottom();
        maximum = std::max<Pos>(0, count - page);
    } else {
        maximum = std::max<Pos>(0, count - 1);
        page = Pos(m_area.viewport()->height() / std::max<qreal>(1, m_layouts.lineHeight()));
    }
    if (m_editDepth > 0)
        maximum = std::max(maximum, m_maxTop);
    const int width = m_area.viewport()->width();
    Pos across = std::max<Pos>(0, Pos(m_widest + 2 * Margin) - width);
    if (m_editDepth > 0)
        across = std::max(across, m_maxLeft);

    // A range that shrinks below the view's place takes it along, as a scroll bar does.
    m_maxTop = maximum;
    m_maxLeft = across;
    m_top = std::min(m_top, maximum);
    m_left = std::min(m_left, across);
    QScrollBar *vertical = m_area.verticalScrollBar();
    QScrollBar *horizontal = m_area.horizontalScrollBar();
    m_syncing = true;
    vertical->setRange(0, ScrollUnits::barMaximum(maximum));
    vertical->setPageStep(ScrollUnits::step(page, maximum));
    horizontal->setRange(0, ScrollUnits::barMaximum(across));
    horizontal->setPageStep(ScrollUnits::step(width, across));
    m_syncing = false;
    moveTo(m_top, m_left);
}

void TextView::findWidest()
{
    const auto [width, line] = m_layouts.widestLaidOut();
    m_widest = width;
    m_widestLine = line;
}

void TextView::forgetWidest()
{
    m_widest = 0;
    // Matches no line, so the next line met with any width becomes the widest. The scroll range
    // itself stays until the next update.
    m_widestLine = -1;
}

// Asking for the width can raise the record, or lower it when the record line itself got narrower
// and another may now be wider. Any other line leaves the range alone.
void TextView::meetLine(Pos line)
{
    const qreal width = m_layouts.width(line);
    if (width > m_widest) {
        m_widest = width;
        m_widestLine = line;
    } else if (line == m_widestLine && width < m_widest) {
        findWidest();
    } else {
        return;
    }
    // Queued because paintLine() calls this, and a range change can move the view in the middle of
    // a paint. The flag folds the requests of many lines into one update.
    if (!m_scrollBarsPending) {
        m_scrollBarsPending = true;
        QMetaObject::invokeMethod(
                &m_area, [this] { updateScrollBars(); }, Qt::QueuedConnection);
    }
}

void TextView::updateLines(Pos first, Pos last)
{
    const qreal h = m_layouts.lineHeight();
    const Pos top = topLine();
    // One line more than the whole lines that fit, to include a line cut by the bottom edge. Both
    // ends are inclusive, and lines out of view fall away here, so callers may pass wide ranges.
    const Pos bottom = top + Pos(m_area.viewport()->height() / std::max<qreal>(1, h)) + 1;
    first = std::max(first, top);
    last = std::min(last, bottom);
    if (first > last)
        return;
    const qreal y0 = lineTop(first);
    const qreal y1 = lineTop(last) + h;
    // Rounded outwards with a spare pixel on each side, so that a fractional line height leaves no
    // stale row at the edges.
    m_area.viewport()->update(QRect(0, int(std::floor(y0)) - 1, m_area.viewport()->width(),
                                    int(std::ceil(y1 - y0)) + 2));
}

bool TextView::preeditOn(Pos line) const
{
    return m_model.preedit.active() && m_buffer.lineOf(m_model.preedit.pos) == line;
}

QRectF TextView::positionRect(Pos pos) const
{
    const Pos line = m_buffer.lineOf(pos);
    const Pos start = m_buffer.lineStart(line);
    const Pos offset = pos - start;
    const Preedit &preedit = m_model.preedit;
    qreal x = 0;
    qreal width = cursorWidth();
    if (preeditOn(line)) {
        auto laid = m_layouts.withPreedit(line, preedit.pos - start, preedit.text, preedit.formats);
        const int at = int(preedit.pos - start - laid->piece.start);
        int index = int(offset - laid->piece.start);
        if (index == at)
            index += preedit.cursor;
        else if (index > at)
            index += int(preedit.text.size());
        x = laid->piece.x + laid->piece.line().cursorToX(index);
    } else {
        x = m_layouts.cursorToX(line, offset);
        if (m_model.overwrite) {
            if (pos < m_buffer.lineEnd(line))
                width += m_layouts.cursorToX(line,
                                             m_moves.next(pos, QTextLayout::SkipCharacters) - start)
                        - x;
            else
                width += QFontMetricsF(m_area.font()).horizontalAdvance(QLatin1Char(' '));
        }
    }
    return QRectF(Margin + x - horizontalOffset(), lineTop(line), width, m_layouts.lineHeight());
}

Pos TextView::hitTest(const QPointF &point) const
{
    // As QPlainTextEdit has it: above the first line is the start of the text, below the last
    // line its end.
    const qreal h = m_layouts.lineHeight();
    const Pos line = topLine() + Pos(std::floor((point.y() - topMargin()) / h));
    if (line < 0)
        return 0;
    if (line >= m_buffer.lineCount())
        return m_buffer.size();
    const qreal x = point.x() - Margin + horizontalOffset();
    const Pos offset = m_layouts.xToCursor(line, x,
                                           m_model.overwrite ? QTextLine::CursorOnCharacter
                                                             : QTextLine::CursorBetweenCharacters);
    return m_buffer.lineStart(line) + offset;
}

void TextView::ensureVisible(Pos pos)
{
    // As QPlainTextEdit scrolls: the line becomes the last one that is wholly shown, or the
    // first when it lies above.
    const qreal h = m_layouts.lineHeight();
    const Pos line = m_buffer.lineOf(pos);
    const Pos top = topLine();
    const qreal visibleTop = top == 0 ? -Margin : 0;
    const qreal visibleHeight = m_area.viewport()->height();
    const qreal lineTopY = qreal(line - top) * h;
    // A line flush with the bottom edge counts as not visible too, as the test includes equality.
    if (lineTopY + h >= visibleTop + visibleHeight) {
        qreal y = h;
        Pos block = line;
        Pos after = line;
        while (y < visibleHeight && block > 0) {
            after = block;
            --block;
            y += h;
        }
        // Reaching the first line brings its margin into view, which needs 4 pixels more.
        const qreal offset = block == 0 ? -Margin : 0;
        setTopLine(y - offset <= visibleHeight ? block : after);
    } else if (lineTopY < visibleTop) {
        setTopLine(line);
    }
}

void TextView::ensureCaretVisible(Pos pos)
{
    // A caret far from the view (on a line or in a text longer than an int counts in pixels)
    // is brought near it first; from there it is placed as QPlainTextEdit places it.
    QRectF caret = positionRect(pos);
    const QRect visible = m_area.viewport()->rect();
    if (std::abs(caret.center().x()) > Far) {
        setHorizontalOffset(m_left + Pos(caret.center().x()) - visible.width() / 2);
        caret = positionRect(pos);
    }
    if (std::abs(caret.center().y()) > Far) {
        ensureVisible(pos);
        caret = positionRect(pos);
    }
    const QRect cursor = caret.toRect();
    if (cursor.top() < visible.top() || cursor.bottom() > visible.bottom())
        ensureVisible(pos);
    if (cursor.left() < visible.left() || cursor.right() > visible.right())
        setHorizontalOffset(cursor.center().x() + horizontalOffset() - visible.width() / 2);
}

// ---- Following edits ----

void TextView::textAboutToChange(Pos pos, Pos removed)
{
    // Line numbers of the old text, so this has to run before the buffer changes. Both ends are
    // inclusive: a removal inside one line gives the same number twice.
    m_editFirstLine = m_buffer.lineOf(pos);
    m_editLastLine = m_buffer.lineOf(pos + removed);
    m_editLineCount = m_buffer.lineCount();
}

void TextView::textChanged()
{
    const Pos first = m_editFirstLine;
    const Pos last = m_editLastLine;
    const Pos delta = m_buffer.lineCount() - m_editLineCount;
    // The lines in view stay in view when lines come or go above them; their pixels stay too
    // unless the top margin comes or goes.
    const Pos top = topLine();
    bool viewKept = false;
    if (delta != 0 && top > last) {
        m_keepingPixels = top + delta > 0;
        setTopLine(std::max<Pos>(0, top + delta));
        m_keepingPixels = false;
        // The scroll range is still the old one here, so the new top may have been cut back. The
        // pixels are then wrong and the whole viewport is redrawn.
        viewKept = top + delta > 0 && topLine() == top + delta;
        if (!viewKept)
            m_area.viewport()->update();
    }
    // The widest line moves with the lines, or it was edited and another may be widest now.
    if (m_widestLine > last) {
        // Lines after the edit keep their text and only change their number.
        m_widestLine += delta;
    } else if (m_widestLine >= first) {
        findWidest();
        // The edited line is measured at once, since it may still be the widest, or the widest by
        // more than before.
        meetLine(std::min<Pos>(first, m_buffer.lineCount() - 1));
    }
    // An edit above the view leaves the lines in view and their pixels as they are.
    if (!viewKept) {
        if (delta == 0)
            updateLines(first, last);
        else if (!scrollBelow(first, delta))
            updateLines(first, std::max<Pos>(last, m_buffer.lineCount()) + 1);
    }
    // Comes last, since a shrinking range can move the top line from which the areas above were
    // worked out.
    updateScrollBars();
}

bool TextView::scrollBelow(Pos first, Pos delta)
{
    QWidget *viewport = m_area.viewport();
    const qreal h = m_layouts.lineHeight();
    // Only whole pixels move alike; a fractional line height draws each line a little apart.
    if (!viewport->isVisible() || h != std::floor(h) || first < topLine())
        return false;
    // Only the lines there are, before the edit and after it, move; what lies below them is
    // empty and stays so.
    const int y = int(lineTop(first + 1));
    const Pos lines = std::max(m_buffer.lineCount(), m_editLineCount);
    const int bottom = std::min<qreal>(viewport->height(), lineTop(lines) + 2);
    if (y < bottom) {
        const QRect below(0, y, viewport->width(), bottom - y);
        // Moves only the pixels in this rectangle, down for added lines and up for removed ones;
        // Qt then repaints the strip this uncovers.
        viewport->scroll(0, int(delta * Pos(h)), below);
    }
    // Its text changed and it lies outside the moved rectangle.
    updateLines(first, first);
    return true;
}

void TextView::scrolled()
{
    if (!m_syncing) {
        // The user moved a bar: the view goes where it points.
        const int barTop = m_area.verticalScrollBar()->value();
        const int barLeft = m_area.horizontalScrollBar()->value();
        if (barTop != m_barTop)
            m_top = ScrollUnits::fromBar(barTop, m_maxTop);
        if (barLeft != m_barLeft)
            m_left = ScrollUnits::fromBar(barLeft, m_maxLeft);
        m_barTop = barTop;
        m_barLeft = barLeft;
    }
    showPlace();
}

void TextView::showPlace()
{
    const Pos dx = m_shownLeft - m_left;
    const Pos dy = m_shownTop - m_top;
    m_shownLeft = m_left;
    m_shownTop = m_top;
    if (m_keepingPixels && dx == 0)
        return;
    QWidget *viewport = m_area.viewport();
    const qreal h = m_layouts.lineHeight();
    const Pos top = topLine();
    // A few lines up or down: the pixels move and only the lines that come into view are
    // drawn. The top margin shows only at the first line, so a scroll to or from it moves
    // everything by another few pixels: drawn afresh, as any sideways scroll.
    const bool marginSame = top != 0 && top + dy != 0;
    if (dx == 0 && marginSame && h == std::floor(h) && std::abs(qreal(dy) * h) < viewport->height())
        viewport->scroll(0, int(dy * Pos(h)));
    else
        viewport->update();
}

// ---- Painting ----

void TextView::paint(QPainter &painter, QRect clip)
{
    // The right margin stays clear, as in a QPlainTextEdit.
    const Pos right = -horizontalOffset()
            + Pos(std::max<qreal>(m_area.viewport()->width(), m_widest + 2 * Margin)) - Margin
            + cursorWidth();
    clip.setRight(int(std::min<Pos>(clip.right(), right)));
    painter.setClipRect(clip);
    painter.setPen(m_area.palette().text().color());

    const qreal h = m_layouts.lineHeight();
    const Pos count = m_buffer.lineCount();
    qreal y = topMargin();
    for (Pos line = topLine(); line < count; ++line) {
        if (y + h >= clip.top() && y <= clip.bottom())
            paintLine(painter, line, clip);
        y += h;
        if (y > m_area.viewport()->height())
            break;
    }
}

void TextView::paintLine(QPainter &painter, Pos line, const QRect &clip)
{
    const Pos start = m_buffer.lineStart(line);
    const Pos end = m_buffer.lineEnd(line);
    const Pos size = m_buffer.size();
    // The line's x = 0; its piece is drawn from where its own x = 0 lies.
    const QPointF origin(qreal(Margin - horizontalOffset()), lineTop(line));
    const Preedit &preedit = m_model.preedit;
    const TextCursor &cursor = m_model.cursor;
    const QPalette &palette = m_area.palette();

    std::unique_ptr<LineLayouts::PreeditLayout> withPreedit;
    LineLayouts::Piece piece;
    int preeditAt = -1;
    if (preeditOn(line)) {
        withPreedit
                = m_layouts.withPreedit(line, preedit.pos - start, preedit.text, preedit.formats);
        piece = withPreedit->piece;
        preeditAt = int(preedit.pos - start - piece.start);
    } else {
        piece = m_layouts.forView(line, clip.left() - origin.x(), clip.right() - origin.x());
    }
    meetLine(line);
    const QPointF at(origin.x() + piece.x, origin.y());

    // The layout's index of a position of this line; past its end for the line break.
    const int shift = preeditAt >= 0 ? int(preedit.text.size()) : 0;
    const auto index = [&](Pos pos) -> Pos {
        if (pos > end)
            return piece.length + 1 + shift;
        Pos i = pos - start - piece.start;
        if (preeditAt >= 0 && i > preeditAt)
            i += shift;
        return std::clamp<Pos>(i, -1, piece.length + 1 + shift);
    };

    QList<QTextLayout::FormatRange> selections;
    const QPalette::ColorGroup group = m_model.hasFocus ? QPalette::Active : QPalette::Inactive;
    const Pos selFrom = cursor.selectionStart();
    const Pos selTo = cursor.selectionEnd();
    if (cursor.hasSelection() && selFrom <= end + (end < size ? 1 : 0) && selTo > start) {
        QTextLayout::FormatRange range;
        range.start = int(index(selFrom));
        range.length = int(index(selTo) - range.start);
        range.format.setBackground(palette.brush(group, QPalette::Highlight));
        range.format.setForeground(palette.brush(group, QPalette::HighlightedText));
        if (range.length > 0)
            selections.append(range);
    }

    const bool dropCaret = m_model.dropPosition >= 0;
    const Pos cursorPos = dropCaret ? m_model.dropPosition : cursor.position;
    const bool cursorHere = m_buffer.lineOf(cursorPos) == line
            && (dropCaret || (m_model.cursorOn && !preedit.hideCursor && m_area.isEnabled()));
    const bool blockCursor
            = cursorHere && !dropCaret && m_model.overwrite && !preedit.active() && cursorPos < end;
    if (blockCursor) {
        QTextLayout::FormatRange range;
        range.start = int(index(cursorPos));
        range.length
                = int(index(m_moves.next(cursorPos, QTextLayout::SkipCharacters)) - range.start);
        range.format.setForeground(palette.base());
        range.format.setBackground(palette.text());
        selections.append(range);
    }

    piece.layout->draw(&painter, at, selections, clip);
    if (piece.controls && !piece.controls->empty())
        drawControls(painter, piece, at, start, index(selFrom),
                     cursor.hasSelection() ? index(selTo) : -1, preeditAt, shift);

    if (cursorHere && !blockCursor) {
        int caret = int(index(cursorPos));
        if (preeditAt >= 0 && !dropCaret)
            caret = preeditAt + preedit.cursor;
        piece.layout->drawCursor(&painter, at, caret, cursorWidth());
    }
}

void TextView::drawControls(QPainter &painter, const LineLayouts::Piece &piece, QPointF origin,
                            Pos start, Pos selFrom, Pos selTo, int preeditAt, int shift)
{
    const QTextLine line = piece.line();
    const QPalette &palette = m_area.palette();
    const QPalette::ColorGroup group = m_model.hasFocus ? QPalette::Active : QPalette::Inactive;
    painter.save();
    painter.setFont(m_layouts.controlFont());
    const qreal h = m_layouts.lineHeight();
    for (const int i : *piece.controls) {
        const qreal x0 = line.cursorToX(i);
        const qreal x1 = line.cursorToX(i + 1);
        const QRectF cell(origin.x() + std::min(x0, x1), origin.y(), std::abs(x1 - x0), h);
        if (!cell.intersects(painter.clipBoundingRect()) && painter.hasClipping())
            continue;
        const bool selected = i >= selFrom && i < selTo;
        painter.fillRect(cell,
                         palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
        QColor ink = palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        // The character the box stands for (the layout may hold a stand-in).
        const int unit = (preeditAt >= 0 && i >= preeditAt + shift) ? i - shift : i;
        const char16_t c = m_buffer.at(start + piece.start + unit);
        ink.setAlphaF(0.55f);
        painter.setPen(ink);
        // The frame's pixel lies inside the room on either side.
        const qreal frame = LineLayouts::ControlEdge - 0.5;
        painter.drawRect(cell.adjusted(frame, 2.5, -frame, -2.5));
        ink.setAlphaF(1.0f);
        painter.setPen(ink);
        painter.drawText(cell, Qt::AlignCenter, LineLayouts::controlLabel(c));
    }
    painter.restore();
}
