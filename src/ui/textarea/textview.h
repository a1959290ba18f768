#pragma once

#include "ui/textarea/cursormoves.h"
#include "ui/textarea/linelayouts.h"
#include "ui/textarea/textareamodel.h"

#include <QPointF>
#include <QRect>
#include <QRectF>

class QAbstractScrollArea;
class QPainter;
class QScrollBar;

// The units of a scroll bar over a range of 0 to maximum that may pass what an int holds: one
// to one while the range fits, beyond that spread evenly over the int's range, so that the bar's
// ends are the range's ends and every value of the bar stands for one of the range.
struct ScrollUnits
{
    using Pos = TextBuffer::Pos;
    static int barMaximum(Pos maximum);
    static int toBar(Pos value, Pos maximum);
    static Pos fromBar(int value, Pos maximum);
    // A step of the range (a page) in the bar's units: at least 1 once the units are spread.
    static int step(Pos units, Pos maximum);
};

// The view of the text area: which lines are in view and where (the top line and the sideways
// offset in pixels, in 64 bits; the scroll bars show them in ScrollUnits), the scroll ranges,
// hit testing, the caret's rectangle, and painting the lines from the layout cache. After an
// edit it repaints only what changed: an edited line, and where lines come or go, the pixels
// below move and only what is new is drawn.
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

    Pos topLine() const { return m_top; }
    void setTopLine(Pos line);
    qreal topMargin() const;
    qreal lineTop(Pos line) const;
    Pos horizontalOffset() const { return m_left; }
    void setHorizontalOffset(Pos x);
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
    // Scrolls so that a caret at pos is in view: its line as ensureVisible() scrolls, and
    // sideways, when it is out of view, so that it stands in the middle.
    void ensureCaretVisible(Pos pos);

    void paint(QPainter &painter, QRect clip);

    // Following the document: before and after an edit of [pos, pos + removed).
    void textAboutToChange(Pos pos, Pos removed);
    void textChanged();
    // A scroll bar moved (the user's drag, a step, or the view's own setting of it).
    void scrolled();

private:
    // Puts the view at a top line and a sideways offset, both in range.
    void moveTo(Pos top, Pos left);
    // Sets the scroll bars to the view's place, without reading them back.
    void syncBars();
    // A step of a scroll bar's arrows or of autoscroll, by lines or pixels rather than by the
    // bar's own units once they are spread.
    void stepped(QScrollBar *bar, int action);
    // Moves the pixels shown to the view's place.
    void showPlace();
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

    // The view's place and its ranges; what the viewport's pixels show; what the bars were set
    // to, so that a move of one bar is told from the view's own setting of them.
    Pos m_top = 0;
    Pos m_left = 0;
    Pos m_maxTop = 0;
    Pos m_maxLeft = 0;
    Pos m_shownTop = 0;
    Pos m_shownLeft = 0;
    int m_barTop = 0;
    int m_barLeft = 0;
    bool m_syncing = false;

    // The edit in progress, between textAboutToChange and textChanged.
    Pos m_editFirstLine = 0;
    Pos m_editLastLine = 0;
    Pos m_editLineCount = 0;
    // The view's own move of its top line to keep the same lines in view: their pixels stay.
    bool m_keepingPixels = false;
};
