#include "ui/textarea/textmouse.h"

#include "ui/textarea.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <new>

using Pos = TextBuffer::Pos;

namespace {
constexpr int Margin = TextView::Margin;
} // namespace

TextMouse::TextMouse(TextArea &area)
    : m_area(area)
{
}

bool TextMouse::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_tripleClickTimer.timerId()) {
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
        visible.adjust(std::min(visible.width() / 3, 20), std::min(visible.height() / 3, 20),
                       -std::min(visible.width() / 3, 20), -std::min(visible.height() / 3, 20));
    } else {
        const QPoint global = QCursor::pos();
        pos = m_area.viewport()->mapFromGlobal(global);
        QMouseEvent synthetic(QEvent::MouseMove, pos,
                              m_area.viewport()->mapTo(m_area.window(), pos), global,
                              Qt::LeftButton, Qt::LeftButton, QGuiApplication::keyboardModifiers());
        move(&synthetic);
    }
    const int deltaY
            = std::max(pos.y() - visible.top(), visible.bottom() - pos.y()) - visible.height();
    const int deltaX
            = std::max(pos.x() - visible.left(), visible.right() - pos.x()) - visible.width();
    int delta = std::max(deltaX, deltaY);
    if (delta >= 0) {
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
    const Pos oldPosition = m_area.m_position;
    const Pos oldAnchor = m_area.m_anchor;
    m_pressed = true;
    m_area.commitPreedit();

    if (m_tripleClickTimer.isActive()
        && (pos - m_tripleClickPoint).toPoint().manhattanLength()
                < QApplication::startDragDistance()) {
        // A third click selects the line with its line break.
        const Pos line = m_area.lineOf(m_area.m_position);
        m_area.setCursor(m_area.m_moves.next(m_area.lineEnd(line), QTextLayout::SkipCharacters),
                         m_area.buffer().lineStart(line));
        m_selection.selectedLine(m_area.m_model.cursor);
        m_tripleClickTimer.stop();
        m_area.setX();
    } else {
        const Pos hit = m_area.m_view.hitTest(pos);
        if (event->modifiers() == Qt::ShiftModifier) {
            const qreal x = pos.x() + m_area.m_view.horizontalOffset() - Margin;
            if (m_selection.extendsLines()) {
                if (m_selection.extendLinewise(m_area.m_model.cursor, hit, m_area.buffer(),
                                               m_area.m_moves))
                    m_area.setClipboardSelection();
            } else if (m_selection.extendsWords()) {
                if (m_selection.extendWordwise(m_area.m_model.cursor, hit, x, m_area.m_moves))
                    m_area.setClipboardSelection();
            } else {
                m_area.setCursor(hit, m_area.m_anchor);
            }
            m_area.setX();
        } else {
            if (m_area.hasSelection() && hit >= m_area.selectionStart()
                && hit <= m_area.selectionEnd()) {
                m_mightStartDrag = true;
                return;
            }
            m_area.setCursor(hit, hit);
            m_area.setX();
            m_selection.forget();
        }
    }
    m_area.ensureCursorVisible();
    m_area.cursorChanged(oldPosition, oldAnchor);
}

void TextMouse::move(QMouseEvent *event)
{
    m_inDrag = false;
    const QPointF pos = event->position();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const Pos oldPosition = m_area.m_position;
    const Pos oldAnchor = m_area.m_anchor;
    if (m_mightStartDrag) {
        if ((pos.toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance())
            startDrag();
        return;
    }
    const Pos hit = m_area.m_view.hitTest(pos);
    const qreal x = pos.x() + m_area.m_view.horizontalOffset() - Margin;
    if (m_selection.extendsLines()) {
        if (m_selection.extendLinewise(m_area.m_model.cursor, hit, m_area.buffer(), m_area.m_moves))
            m_area.setClipboardSelection();
    } else if (m_selection.extendsWords()) {
        if (m_selection.extendWordwise(m_area.m_model.cursor, hit, x, m_area.m_moves))
            m_area.setClipboardSelection();
    } else if (m_pressed && !m_area.isPreediting()) {
        m_area.setCursor(hit, m_area.m_anchor);
    }
    m_area.setX();
    m_area.cursorChanged(oldPosition, oldAnchor, true);

    if (event->source() == Qt::MouseEventNotSynthesized) {
        if (m_area.viewport()->rect().contains(pos.toPoint()))
            m_autoScrollTimer.stop();
        else if (!m_autoScrollTimer.isActive())
            m_autoScrollTimer.start(100, &m_area);
    }
}

void TextMouse::release(QMouseEvent *event)
{
    const Pos oldPosition = m_area.m_position;
    const Pos oldAnchor = m_area.m_anchor;
    const QPointF pos = event->position();
    if (m_mightStartDrag && (event->button() & Qt::LeftButton)) {
        m_pressed = false;
        const Pos hit = m_area.m_view.hitTest(pos);
        m_area.setCursor(hit, hit);
        m_area.setX();
    }
    if (m_pressed) {
        m_pressed = false;
        m_area.setClipboardSelection();
        m_area.cursorChanged(oldPosition, oldAnchor, true);
    } else if (event->button() == Qt::MiddleButton
               && QGuiApplication::clipboard()->supportsSelection()) {
        // Middle-click pastes the X11 selection where it is clicked.
        const Pos hit = m_area.m_view.hitTest(pos);
        m_area.setCursor(hit, hit);
        m_area.setX();
        try {
            TextView::EditScope scope(m_area.m_view);
            if (const QMimeData *data
                = QGuiApplication::clipboard()->mimeData(QClipboard::Selection))
                m_area.insertFromMimeData(data);
        } catch (const std::bad_alloc &) {
        }
        m_area.cursorChanged(oldPosition, oldAnchor);
    } else {
        m_area.cursorChanged(oldPosition, oldAnchor);
    }
    if (event->source() == Qt::MouseEventNotSynthesized && m_autoScrollTimer.isActive()) {
        m_autoScrollTimer.stop();
        m_area.ensureCursorVisible();
    }
}

void TextMouse::doubleClick(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_mightStartDrag = false;
    m_area.commitPreedit();
    const Pos oldPosition = m_area.m_position;
    const Pos oldAnchor = m_area.m_anchor;
    const Pos hit = m_area.m_view.hitTest(event->position());
    m_area.setCursor(hit, hit);
    const Pos line = m_area.lineOf(hit);
    const bool select = m_area.lineEnd(line) > m_area.buffer().lineStart(line);
    if (select) {
        m_area.m_moves.move(m_area.m_model.cursor, CursorMoves::Move::StartOfWord,
                            TextCursor::MoveMode::MoveAnchor);
        m_area.m_moves.move(m_area.m_model.cursor, CursorMoves::Move::EndOfWord,
                            TextCursor::MoveMode::KeepAnchor);
    }
    m_area.setX();
    m_selection.selectedWord(m_area.m_model.cursor);
    m_tripleClickPoint = event->position();
    m_tripleClickTimer.start(QApplication::doubleClickInterval(), &m_area);
    m_area.cursorChanged(oldPosition, oldAnchor);
    if (select)
        m_area.setClipboardSelection();
}

void TextMouse::startDrag()
{
    m_pressed = false;
    auto *drag = new QDrag(m_area.viewport());
    drag->setMimeData(m_area.createMimeDataFromSelection());
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    if (action == Qt::MoveAction && drag->target() != m_area.viewport())
        m_area.deleteSelection();
}

void TextMouse::dragEnter(QDragEnterEvent *event)
{
    m_inDrag = true;
    if (!m_area.canInsertFromMimeData(event->mimeData())) {
        event->ignore();
        return;
    }
    m_area.m_model.dropPosition = -1;
    event->acceptProposedAction();
}

void TextMouse::dragMove(QDragMoveEvent *event)
{
    m_autoScrollDragPos = event->position().toPoint();
    if (!m_autoScrollTimer.isActive())
        m_autoScrollTimer.start(100, &m_area);
    if (!m_area.canInsertFromMimeData(event->mimeData())) {
        event->ignore();
        return;
    }
    m_area.repaintCursor();
    m_area.m_model.dropPosition = m_area.m_view.hitTest(event->position());
    m_area.repaintCursor();
    event->acceptProposedAction();
}

void TextMouse::dragLeave(QDragLeaveEvent *)
{
    m_inDrag = false;
    m_autoScrollTimer.stop();
    m_area.repaintCursor();
    m_area.m_model.dropPosition = -1;
}

void TextMouse::drop(QDropEvent *event)
{
    m_inDrag = false;
    m_autoScrollTimer.stop();
    m_area.repaintCursor();
    m_area.m_model.dropPosition = -1;
    if (!m_area.canInsertFromMimeData(event->mimeData())) {
        event->ignore();
        return;
    }
    const Pos oldPosition = m_area.m_position;
    const Pos oldAnchor = m_area.m_anchor;
    const Pos at = m_area.m_view.hitTest(event->position());
    try {
        TextView::EditScope scope(m_area.m_view);
        const QString dropped = event->mimeData()->text();
        if (event->dropAction() == Qt::MoveAction && event->source() == m_area.viewport()
            && m_area.hasSelection()) {
            // Moved within the text area: in at its new place and out of its old one.
            m_area.m_edits.moveSelection(at, dropped);
        } else {
            m_area.setCursor(at, at);
            m_area.m_edits.replaceSelection(dropped);
        }
    } catch (const std::bad_alloc &) {
    }
    m_area.ensureCursorVisible();
    m_area.cursorChanged(oldPosition, oldAnchor);
    event->acceptProposedAction();
}
