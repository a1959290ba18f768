/*
 * Turns mouse and drag events on the text area into cursor changes, selections and edits, made
 * through TextCore, with TextClipboard carrying the text. A press settles what the gesture is, and
 * flags and timers carry that to the moves and the release after it: a plain press inside the
 * selection waits to become a drag or a click. A double click starts the timer by which the next
 * press counts as a third. One auto-scroll timer serves both selecting beyond the edge and drags
 * near it.
 */
#include "ui/textarea/textmouse.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

using Pos = TextBuffer::Pos;
using Why = TextCore::Why;

TextMouse::TextMouse(TextCore &core, TextClipboard &clipboard, QAbstractScrollArea &area)
    : m_core(core)
    , m_view(core.view())
    , m_clipboard(clipboard)
    , m_area(area)
{
}

// Both timers have the scroll area as their receiver, so its timer events must be passed on to
// here; true means that the event was one of theirs.
bool TextMouse::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_tripleClickTimer.timerId()) {
        // A QBasicTimer repeats until stopped. Once it is inactive, press() no longer takes a
        // click for the third.
        m_tripleClickTimer.stop();
        return true;
    }
    if (event->timerId() == m_autoScrollTimer.timerId()) {
        autoScroll();
        return true;
    }
    return false;
}

void TextMouse::stopAutoScroll()
{
    m_autoScrollTimer.stop();
}

// While the button is held beyond the edge (or a drag hovers near it), the view scrolls on its
// own, faster the farther out the mouse is.
void TextMouse::autoScroll()
{
    QRect visible = m_area.viewport()->rect();
    QPoint pos;
    if (m_inDrag) {
        pos = m_autoScrollDragPos;
        // A drag scrolls before it leaves the viewport: within 20 pixels of the edge, or a third
        // of a small viewport's size. With a height of 300, visible runs from 20 to 279.
        visible.adjust(std::min(visible.width() / 3, 20), std::min(visible.height() / 3, 20),
                       -std::min(visible.width() / 3, 20), -std::min(visible.height() / 3, 20));
    } else {
        const QPoint global = QCursor::pos();
        pos = m_area.viewport()->mapFromGlobal(global);
        // A mouse held still beyond the edge sends no moves, so one is made up from its present
        // place: the selection keeps up with the scrolling text, and a mouse back inside stops the
        // timer.
        QMouseEvent synthetic(QEvent::MouseMove, pos,
                              m_area.viewport()->mapTo(m_area.window(), pos), global,
                              Qt::LeftButton, Qt::LeftButton, QGuiApplication::keyboardModifiers());
        move(&synthetic);
    }
    // How far pos lies outside visible, negative while inside. With y from 0 to 299, a pos at 310
    // gives max(310, -11) - 300 = 10, and one at 150 gives -150.
    const int deltaY
            = std::max(pos.y() - visible.top(), visible.bottom() - pos.y()) - visible.height();
    const int deltaX
            = std::max(pos.x() - visible.left(), visible.right() - pos.x()) - visible.width();
    int delta = std::max(deltaX, deltaY);
    if (delta >= 0) {
        // Restarting the timer changes its interval: up to 7 pixels out gives 4900 / 49 = 100 ms,
        // 10 gives 49 ms, 70 gives 1 ms. The lower bound also prevents a division by zero.
        delta = std::max(delta, 7);
        m_autoScrollTimer.start(4900 / (delta * delta), &m_area);
        if (deltaY > 0)
            m_area.verticalScrollBar()->triggerAction(
                    pos.y() < visible.center().y() ? QAbstractSlider::SliderSingleStepSub
                                                   : QAbstractSlider::SliderSingleStepAdd);
        if (deltaX > 0)
            m_area.horizontalScrollBar()->triggerAction(
                    pos.x() < visible.center().x() ? QAbstractSlider::SliderSingleStepSub
                                                   : QAbstractSlider::SliderSingleStepAdd);
    }
}

void TextMouse::press(QMouseEvent *event)
{
    const QPointF pos = event->position();
    m_pressPos = pos.toPoint();
    m_mightStartDrag = false;
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    // Committing may change the text, so it comes before the hit test and the reading of the
    // cursor, whose positions would otherwise be stale.
    m_core.commitPreedit();
    MouseSelection &selection = m_core.clickSelection();
    const TextBuffer &buffer = m_core.buffer();

    if (m_tripleClickTimer.isActive()
        && (pos - m_tripleClickPoint).toPoint().manhattanLength()
                < QApplication::startDragDistance()) {
        // A third click selects the line with its line break.
        const Pos line = m_core.lineOf(m_core.position());
        TextCursor lineSelection;
        lineSelection.set(m_core.moves().next(buffer.lineEnd(line), QTextLayout::SkipCharacters),
                          buffer.lineStart(line));
        selection.selectedLine(lineSelection);
        m_tripleClickTimer.stop();
        m_core.setCursor(lineSelection.position, lineSelection.anchor, Why::Shown);
        return;
    }
    const Pos hit = m_view.hitTest(pos);
    if (event->modifiers() == Qt::ShiftModifier) {
        const qreal x = pos.x() + m_view.horizontalOffset() - TextView::Margin;
        TextCursor cursor = m_core.cursor();
        bool extended = false;
        if (selection.extendsLines())
            extended = selection.extendLinewise(cursor, hit, buffer, m_core.moves());
        else if (selection.extendsWords())
            extended = selection.extendWordwise(cursor, hit, x, m_core.moves());
        else
            cursor.set(hit, cursor.anchor);
        m_core.setCursor(cursor.position, cursor.anchor, Why::Shown);
        if (extended)
            m_clipboard.updateSelection();
        return;
    }
    // Both ends count as inside. The cursor stays for now: move() starts a drag once the mouse has
    // gone far enough, and otherwise release() puts the cursor at the click.
    if (m_core.hasSelection() && hit >= m_core.selectionStart() && hit <= m_core.selectionEnd()) {
        m_mightStartDrag = true;
        return;
    }
    selection.forget();
    m_core.setCursor(hit, hit, Why::Shown);
}

void TextMouse::move(QMouseEvent *event)
{
    m_inDrag = false;
    const QPointF pos = event->position();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (m_mightStartDrag) {
        if ((pos.toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance())
            startDrag();
        return;
    }
    const Pos hit = m_view.hitTest(pos);
    const qreal x = pos.x() + m_view.horizontalOffset() - TextView::Margin;
    const MouseSelection &selection = m_core.clickSelection();
    TextCursor cursor = m_core.cursor();
    bool extended = false;
    if (selection.extendsLines())
        extended = selection.extendLinewise(cursor, hit, m_core.buffer(), m_core.moves());
    else if (selection.extendsWords())
        extended = selection.extendWordwise(cursor, hit, x, m_core.moves());
    else if (m_pressed && !m_core.model().preedit.active())
        cursor.set(hit, cursor.anchor);
    m_core.setCursor(cursor.position, cursor.anchor, Why::Selecting);
    // A selection extended by words or lines goes to the X11 selection as it grows; one made by
    // characters waits for release().
    if (extended)
        m_clipboard.updateSelection();

    if (event->source() == Qt::MouseEventNotSynthesized) {
        if (m_area.viewport()->rect().contains(pos.toPoint()))
            m_autoScrollTimer.stop();
        else if (!m_autoScrollTimer.isActive())
            m_autoScrollTimer.start(100, &m_area);
    }
}

void TextMouse::release(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_mightStartDrag && (event->button() & Qt::LeftButton)) {
        // No drag came of the press, so it was a click: the selection collapses to where the
        // button went up.
        m_pressed = false;
        const Pos hit = m_view.hitTest(pos);
        m_core.setCursor(hit, hit, Why::Placed);
    } else if (m_pressed) {
        m_pressed = false;
        m_clipboard.updateSelection();
        // The cursor stays the same, but Selecting makes the core report the finished selection to
        // assistive technologies even so.
        m_core.setCursor(m_core.position(), m_core.anchor(), Why::Selecting);
    } else if (event->button() == Qt::MiddleButton
               && QGuiApplication::clipboard()->supportsSelection()) {
        // Middle-click pastes the X11 selection where it is clicked.
        const Pos hit = m_view.hitTest(pos);
        // The cursor collapses at the click first, so the paste replaces no selected text. With
        // nothing to paste, the cursor still moves there.
        m_core.edit(
                [hit](EditCommands &edits) {
                    edits.setCursor(hit, hit);
                    TextClipboard::insert(
                            edits, QGuiApplication::clipboard()->mimeData(QClipboard::Selection));
                },
                Why::Placed);
    } else {
        // The release after a double click ends here, since doubleClick() does not set m_pressed.
        m_core.setCursor(m_core.position(), m_core.anchor(), Why::Placed);
    }
    if (event->source() == Qt::MouseEventNotSynthesized && m_autoScrollTimer.isActive()) {
        m_autoScrollTimer.stop();
        m_core.ensureCursorVisible();
    }
}

void TextMouse::doubleClick(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_mightStartDrag = false;
    m_core.commitPreedit();
    const Pos hit = m_view.hitTest(event->position());
    TextCursor word;
    word.collapse(hit);
    const TextBuffer &buffer = m_core.buffer();
    const Pos line = buffer.lineOf(hit);
    // An empty line has no word to select: word stays collapsed at hit, and the X11 selection
    // keeps what it had.
    const bool select = buffer.lineEnd(line) > buffer.lineStart(line);
    if (select) {
        m_core.moves().move(word, CursorMoves::Move::StartOfWord, TextCursor::MoveMode::MoveAnchor);
        m_core.moves().move(word, CursorMoves::Move::EndOfWord, TextCursor::MoveMode::KeepAnchor);
    }
    m_core.clickSelection().selectedWord(word);
    m_tripleClickPoint = event->position();
    m_tripleClickTimer.start(QApplication::doubleClickInterval(), &m_area);
    m_core.setCursor(word.position, word.anchor, Why::Placed);
    if (select)
        m_clipboard.updateSelection();
}

void TextMouse::startDrag()
{
    // The drag takes over the mouse until the drop, so the press is ended here rather than left to
    // release().
    m_pressed = false;
    auto *drag = new QDrag(m_area.viewport());
    drag->setMimeData(m_clipboard.selectionData());
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // A move to another target takes the text out here. A drop on this viewport was already
    // handled by drop(), and a second removal would delete whatever is selected by then.
    if (action == Qt::MoveAction && drag->target() != m_area.viewport())
        m_core.edit([](EditCommands &edits) { edits.removeSelectedText(); });
}

void TextMouse::dragEnter(QDragEnterEvent *event)
{
    m_inDrag = true;
    // The data's text is converted once a drag, not at every move.
    m_dragData = event->mimeData();
    m_dragAccepted = TextClipboard::canInsert(m_dragData);
    if (!m_dragAccepted) {
        event->ignore();
        return;
    }
    m_core.setDropPosition(-1);
    event->acceptProposedAction();
}

void TextMouse::dragMove(QDragMoveEvent *event)
{
    m_autoScrollDragPos = event->position().toPoint();
    // The timer runs throughout the drag; autoScroll() scrolls nothing while the mouse is away
    // from the edges.
    if (!m_autoScrollTimer.isActive())
        m_autoScrollTimer.start(100, &m_area);
    // The pointer is compared merely to tell whether the converted data is still the data being
    // dragged.
    if (event->mimeData() != m_dragData) {
        m_dragData = event->mimeData();
        m_dragAccepted = TextClipboard::canInsert(m_dragData);
    }
    if (!m_dragAccepted) {
        event->ignore();
        return;
    }
    m_core.setDropPosition(m_view.hitTest(event->position()));
    event->acceptProposedAction();
}

void TextMouse::dragLeave(QDragLeaveEvent *)
{
    m_inDrag = false;
    m_dragData = nullptr;
    m_autoScrollTimer.stop();
    m_core.setDropPosition(-1);
}

void TextMouse::drop(QDropEvent *event)
{
    m_inDrag = false;
    m_dragData = nullptr;
    m_autoScrollTimer.stop();
    m_core.setDropPosition(-1);
    const QString dropped = TextClipboard::insertableText(event->mimeData());
    if (dropped.isEmpty()) {
        event->ignore();
        return;
    }
    const Pos at = m_view.hitTest(event->position());
    // Text from elsewhere, or a copy, goes in at a collapsed cursor instead, so the selection's
    // text stays.
    const bool moved = event->dropAction() == Qt::MoveAction && event->source() == m_area.viewport()
            && m_core.hasSelection();
    m_core.edit([&](EditCommands &edits) {
        if (moved) {
            // Moved within the text area: in at its new place and out of its old one.
            edits.moveSelection(at, dropped);
        } else {
            edits.setCursor(at, at);
            edits.replaceSelection(dropped);
        }
    });
    event->acceptProposedAction();
}
