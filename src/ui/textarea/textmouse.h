#pragma once

#include "ui/textarea/textclipboard.h"
#include "ui/textarea/textcore.h"

#include <QBasicTimer>
#include <QPoint>
#include <QPointF>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QMouseEvent;
class QAbstractScrollArea;
class QMimeData;
class QTimerEvent;

// The mouse over the text area, as QWidgetTextControl handles it: a click places the cursor,
// Shift+click and a drag extend the selection (word by word after a double click, line by line
// after a triple one), a drag of the selection moves or copies its text, a drop puts text in,
// the middle button pastes the X11 selection, and the view scrolls on its own while the button
// is held beyond its edge. It works on the core and the view; its timers run on the scroll area,
// which hands their events on.
class TextMouse
{
public:
    TextMouse(TextCore &core, TextClipboard &clipboard, QAbstractScrollArea &area);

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

private:
    void startDrag();
    void autoScroll();

    TextCore &m_core;
    TextView &m_view;
    TextClipboard &m_clipboard;
    QAbstractScrollArea &m_area;
    // Pressed for a selection, a drag that may start.
    bool m_pressed = false;
    bool m_mightStartDrag = false;
    QPoint m_pressPos;
    QBasicTimer m_tripleClickTimer;
    QPointF m_tripleClickPoint;
    QBasicTimer m_autoScrollTimer;
    bool m_inDrag = false;
    QPoint m_autoScrollDragPos;
    // Whether the data of the drag over the text area can be dropped, found once a drag.
    const QMimeData *m_dragData = nullptr;
    bool m_dragAccepted = false;
};
