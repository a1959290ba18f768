#pragma once

#include "ui/textarea/mouseselection.h"

#include <QBasicTimer>
#include <QPoint>
#include <QPointF>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QMouseEvent;
class QTimerEvent;
class TextArea;

// The mouse over the text area, as QWidgetTextControl handles it: a click places the cursor,
// Shift+click and a drag extend the selection (word by word after a double click, line by line
// after a triple one), a drag of the selection moves or copies its text, a drop puts text in,
// the middle button pastes the X11 selection, and the view scrolls on its own while the button
// is held beyond its edge. Its timers run on the text area, which hands their events on.
class TextMouse
{
public:
    explicit TextMouse(TextArea &area);

    void press(QMouseEvent *event);
    void move(QMouseEvent *event);
    void release(QMouseEvent *event);
    void doubleClick(QMouseEvent *event);
    void dragEnter(QDragEnterEvent *event);
    void dragMove(QDragMoveEvent *event);
    void dragLeave(QDragLeaveEvent *event);
    void drop(QDropEvent *event);
    // True for the event of one of its timers.
    bool timerEvent(QTimerEvent *event);
    void stopAutoScroll();
    // An edit: what a double or triple click selected belongs to the old text.
    void forgetSelection() { m_selection.forget(); }

private:
    void startDrag();
    void autoScroll();

    TextArea &m_area;
    // Pressed for a selection, a drag that may start, the word or line selected by a double or
    // triple click that a drag extends.
    bool m_pressed = false;
    bool m_mightStartDrag = false;
    QPoint m_pressPos;
    MouseSelection m_selection;
    QBasicTimer m_tripleClickTimer;
    QPointF m_tripleClickPoint;
    QBasicTimer m_autoScrollTimer;
    bool m_inDrag = false;
    QPoint m_autoScrollDragPos;
};
