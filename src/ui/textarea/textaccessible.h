#pragma once

#include <QAccessibleWidget>

class TextArea;
class TextCore;

// The text area as assistive technologies see it: an editable text named "Document", with the
// text and editable-text interfaces. Offsets are those of the text area (UTF-16 units, every
// character of a line break counted). Every unit of text is a line's at most, and on a long line
// a stretch of a few thousand units around the offset, so that no request blocks the window.
// It reads and edits through the text area's core and its view.
class TextAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface
{
public:
    explicit TextAccessible(TextArea *area);

    // Registers the factory that makes this interface for every TextArea (once).
    static void install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int *startOffset, int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    TextArea *area() const;
    TextCore &core() const;
    // The text of the unit of the given kind around offset, before it (-1), at it (0) or after
    // it (1).
    QString unitText(int offset, QAccessible::TextBoundaryType type, int which, int *startOffset,
                     int *endOffset) const;
};
