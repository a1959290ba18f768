#pragma once

#include "ui/textarea/linelayouts.h"
#include "ui/textarea/cursormoves.h"
#include "ui/textarea/textareamodel.h"

#include <QPointF>
#include <QRect>
#include <QRectF>

class QAbstractScrollArea;
class QPainter;

// The view of the text area: which lines are in view and where (the vertical scroll bar counts
// lines, the horizontal one pixels), the scroll ranges, hit testing, the caret's rectangle, and
// painting the lines from the layout cache. After an edit it repaints only what changed: an
// edited line, and where lines come or go, the pixels below move and only what is new is drawn.
class TextView
{
public:
    using Pos = TextBuffer::Pos;

    // The space around the text, as a QPlainTextEdit's document margin: left, right, above the
    // first line and below the last.
    static constexpr int Margin = 4;

    TextView(QAbstractScrollArea &area, const TextBuffer &buffer, LineLayouts &layouts,
             const CursorMoves &moves, const TextAreaModel &model);

    // One edit of the user's (a group of document steps, an undo, a redo): until its end the
    // scroll ranges may grow but not shrink, so that the view stays where the whole edit leaves
    // it; a range cut short halfway (Enter over a selected line break) would move it.
    class EditScope
    {
    public:
        explicit EditScope(TextView &view);
        ~EditScope();
        EditScope(const EditScope &) = delete;
        EditScope &operator=(const EditScope &) = delete;

    private:
        TextView &m_view;
    };

    Pos topLine() const;
    void setTopLine(Pos line);
    qreal topMargin() const;
    qreal lineTop(Pos line) const;
    int horizontalOffset() const;
    int cursorWidth() const;
    // As a QPlainTextEdit counts them: the lines that fit wholly above the bottom margin.
    int visibleLinesFromBottom() const;

    // The y of a line from the top line's top, and where the view's top lies in those terms.
    qreal lineY(Pos line) const;
    qreal verticalOffset() const;
    // Scrolls a page down or up as QPlainTextEdit does. Gives the y that a cursor at y, as
    // lineY() counts it, goes to when it follows the page.
    qreal scrollPage(bool down, qreal y);
    // The line that a cursor on line from reaches moving a line at a time towards y, as
    // QPlainTextEdit's page keys move it.
    Pos lineTowards(Pos from, bool down, qreal y) const;

    void updateScrollBars();
    // A line laid out: the horizontal range follows the widest line met.
    void meetLine(Pos line);
    void forgetWidest();
    void updateLines(Pos first, Pos last);

    // Viewport coordinates.
    QRectF positionRect(Pos pos) const;
    Pos hitTest(const QPointF &point) const;
    // Scrolls so that the line of pos is in view, as QPlainTextEdit scrolls.
    void ensureVisible(Pos pos);

    void paint(QPainter &painter, QRect clip);

    // Following the document: before and after an edit of [pos, pos + removed).
    void textAboutToChange(Pos pos, Pos removed);
    void textChanged();
    // The scroll bars moved the view by dx pixels and dy lines.
    void scrolled(int dx, int dy);

private:
    void findWidest();
    void paintLine(QPainter &painter, Pos line, const QRect &clip);
    // The boxes of the control characters in a piece drawn at origin; selFrom and selTo are
    // layout indices, preeditAt and shift where a pre-edit text sits and its length.
    void drawControls(QPainter &painter, const LineLayouts::Piece &piece, QPointF origin, Pos start,
                      Pos selFrom, Pos selTo, int preeditAt, int shift);
    // Moves the pixels below line first by delta lines and repaints the edited line; false when
    // that cannot show the edit.
    bool scrollBelow(Pos first, Pos delta);
    bool preeditOn(Pos line) const;

    QAbstractScrollArea &m_area;
    const TextBuffer &m_buffer;
    LineLayouts &m_layouts;
    const CursorMoves &m_moves;
    const TextAreaModel &m_model;

    // The widest line laid out, as a QPlainTextEdit keeps it: it grows with every wider line
    // met and shrinks when the widest line gets narrower.
    qreal m_widest = 0;
    Pos m_widestLine = -1;
    bool m_scrollBarsPending = false;
    int m_editDepth = 0;

    // The edit in progress, between textAboutToChange and textChanged.
    Pos m_editFirstLine = 0;
    Pos m_editLastLine = 0;
    Pos m_editLineCount = 0;
    // The view's own move of its top line to keep the same lines in view: their pixels stay.
    bool m_keepingPixels = false;
};
