#include "ui/textarea.h"

#include "ui/textarea/textaccessible.h"
#include "ui/textarea/editkeys.h"
#include "ui/textarea/inputmethod.h"
#include "ui/textarea/promisedtext.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

namespace {

using Pos = TextBuffer::Pos;

constexpr int Margin = TextView::Margin;
// Selections larger than this go to the X11 selection clipboard as a promise (the text is made
// when another program asks for it) instead of a copy.
constexpr Pos EagerSelectionLimit = 1 << 20;
// Accessibility events carry the changed text up to this many units.
constexpr Pos AccessibleTextLimit = 1 << 16;

void setActionIcon(QAction *action, const QString &name)
{
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        action->setIcon(icon);
}

} // namespace

// ---- Construction ----

TextArea::TextArea(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_layouts(m_document.buffer())
    , m_moves(m_document.buffer(), m_layouts)
    , m_edits(m_document, m_model.cursor, m_moves)
    , m_view(*this, m_document.buffer(), m_layouts, m_moves, m_model)
{
    TextAccessible::install();
    m_document.setObserver(&m_hooks);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(1);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setCursor(Qt::IBeamCursor);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_KeyCompression);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);
    m_layouts.setFont(font());
    // Clicks in the scroll bar's trough page as Page Up and Page Down do, without the cursor.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderPageStepAdd)
            pageUpDown(true, MoveMode::MoveAnchor, false);
        else if (action == QAbstractSlider::SliderPageStepSub)
            pageUpDown(false, MoveMode::MoveAnchor, false);
    });
}

TextArea::~TextArea()
{
    m_document.setObserver(nullptr);
}

void TextArea::setMenuShortcuts(QList<QKeySequence> keys)
{
    m_menuShortcuts = std::move(keys);
}

// ---- The text as bytes ----

std::optional<CodePage::Unencodable> TextArea::findUnencodable() const
{
    const Pos at = buffer().findUnencodable();
    if (at < 0)
        return std::nullopt;
    const char16_t next = at + 1 < length() ? buffer().at(at + 1) : u'\0';
    return CodePage::Unencodable {at, CodePage::codePoint(buffer().at(at), next)};
}

void TextArea::readBytes(const std::function<void(std::string_view, bool)> &take) const
{
    buffer().readBytes([&take](std::string_view piece, bool stable) {
        take(piece, stable);
        return true;
    });
}

void TextArea::setBytes(std::string_view bytes)
{
    replaceAllText(Pos(bytes.size()), [bytes](Pos offset, char *out, Pos n) {
        std::copy_n(bytes.data() + offset, n, out);
    });
}

void TextArea::setBytes(ByteSource &source)
{
    // Each piece of the store is read straight from the source: the bytes are never held
    // whole beside the store, nor converted.
    replaceAllText(source.size(),
                   [&source](Pos offset, char *out, Pos n) { source.read(offset, out, n); });
}

void TextArea::replaceAllText(Pos size, const std::function<void(Pos, char *, Pos)> &read)
{
    commitPreedit();
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    m_document.replaceAllBytes(size, read, TextDocument::Cursor {m_anchor, m_position});
    m_position = m_anchor = 0;
    m_x = -1;
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::selectCharacter(qint64 index)
{
    const Pos size = length();
    if (index < 0 || index >= size)
        return;
    Pos from = index;
    Pos to = index + 1;
    const char16_t c = buffer().at(index);
    if (QChar::isHighSurrogate(c) && to < size && QChar::isLowSurrogate(buffer().at(to)))
        ++to;
    else if (c == u'\r' && to < size && buffer().at(to) == u'\n')
        ++to;
    else if (c == u'\n' && from > 0 && buffer().at(from - 1) == u'\r')
        --from;
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    setCursor(to, from);
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor, true);
}

QString TextArea::text() const
{
    return text(0, length());
}

QString TextArea::text(qint64 pos, qint64 count) const
{
    pos = std::clamp<Pos>(pos, 0, length());
    count = std::clamp<Pos>(count, 0, length() - pos);
    QString out(qsizetype(count), Qt::Uninitialized);
    buffer().copy(pos, count, reinterpret_cast<char16_t *>(out.data()));
    return out;
}

QString TextArea::selectedText() const
{
    return text(selectionStart(), selectionEnd() - selectionStart());
}

QString TextArea::clipboardText(Pos from, Pos to) const
{
    QString out = text(from, to - from);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

// ---- Following the document ----

void TextArea::DocumentHooks::textAboutToChange(Pos pos, Pos removed)
{
    m_area.documentAboutToChange(pos, removed);
}

void TextArea::DocumentHooks::textChanged(Pos pos, Pos removed, Pos added)
{
    m_area.documentChanged(pos, removed, added);
}

void TextArea::DocumentHooks::textReplaced()
{
    m_area.documentReplaced();
}

void TextArea::documentAboutToChange(Pos pos, Pos removed) noexcept
{
    m_view.textAboutToChange(pos, removed);
    m_editRemovedText.clear();
    try {
        m_layouts.textAboutToChange(pos, removed);
    } catch (const std::bad_alloc &) {
        m_layouts.clear(); // laid out afresh
    }
    try {
        if (removed > 0 && QAccessible::isActive())
            m_editRemovedText = text(pos, std::min(removed, AccessibleTextLimit));
    } catch (const std::bad_alloc &) {
    }
}

void TextArea::documentChanged(Pos pos, Pos removed, Pos added) noexcept
{
    ++m_editCount;
    // Positions that belong to the old text are forgotten. The height that Page Up and Page
    // Down keep goes only with a move of the cursor, as in QPlainTextEdit (cursorChanged).
    m_mouse.forgetSelection();
    m_model.dropPosition = -1;
    try {
        m_layouts.textChanged(pos, removed, added);
        m_view.textChanged();
        tellAccessibleEdit(pos, removed, added);
    } catch (const std::bad_alloc &) {
        // No room to follow the edit line by line: everything is laid out and drawn afresh.
        m_layouts.clear();
        try {
            viewport()->update();
        } catch (const std::bad_alloc &) {
        }
    }
}

void TextArea::tellAccessibleEdit(Pos pos, Pos removed, Pos added)
{
    // Assistive technologies hear of every change, with at most AccessibleTextLimit units of
    // its text (made only when one listens).
    if (!QAccessible::isActive())
        return;
    const QString inserted = text(pos, std::min(added, AccessibleTextLimit));
    if (removed == 0) {
        QAccessibleTextInsertEvent event(this, int(pos), inserted);
        QAccessible::updateAccessibility(&event);
    } else if (added == 0) {
        QAccessibleTextRemoveEvent event(this, int(pos), m_editRemovedText);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(this, int(pos), m_editRemovedText, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void TextArea::documentReplaced() noexcept
{
    m_layouts.clear();
    ++m_editCount;
    m_view.forgetWidest();
    m_model.cursor = TextCursor();
    m_mouse.forgetSelection();
    m_model.dropPosition = -1;
    m_pageYValid = false;
    try {
        m_view.updateScrollBars();
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
        viewport()->update();
        if (QAccessible::isActive()) {
            QAccessibleTextUpdateEvent event(this, 0, QString(),
                                             text(0, std::min<Pos>(length(), AccessibleTextLimit)));
            QAccessible::updateAccessibility(&event);
        }
    } catch (const std::bad_alloc &) {
    }
}

// ---- The cursor ----

void TextArea::setCursorPosition(qint64 position, MoveMode mode)
{
    position = m_moves.valid(position);
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    setCursor(position, mode == MoveMode::KeepAnchor ? m_anchor : position);
    setX();
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::cursorChanged(Pos oldPosition, Pos oldAnchor, bool forceSelectionEvent)
{
    if (m_position != oldPosition) {
        m_pageYValid = false;
        QAccessibleTextCursorEvent event(this, int(m_position));
        QAccessible::updateAccessibility(&event);
    }
    // As QWidgetTextControl reports selection changes.
    bool selectionEvent = forceSelectionEvent;
    if (m_position != m_lastSelectionPosition || m_anchor != m_lastSelectionAnchor) {
        const bool had = m_lastSelectionPosition != m_lastSelectionAnchor;
        const bool stateChange = hasSelection() != had;
        if (!forceSelectionEvent && (stateChange || hasSelection()))
            selectionEvent = true;
        m_lastSelectionPosition = m_position;
        m_lastSelectionAnchor = m_anchor;
    }
    if (selectionEvent) {
        QAccessibleTextSelectionEvent event(this, int(m_anchor), int(m_position));
        QAccessible::updateAccessibility(&event);
    }
    if (isPreediting() && m_model.preedit.pos != m_position)
        m_model.preedit.pos = m_position;
    updateMicroFocus();
    const Pos from = std::min({m_position, m_anchor, oldPosition, oldAnchor});
    const Pos to = std::max({m_position, m_anchor, oldPosition, oldAnchor});
    m_view.updateLines(lineOf(std::min<Pos>(from, length())), lineOf(std::min<Pos>(to, length())));
}

QRect TextArea::cursorRect(qint64 position) const
{
    return m_view.positionRect(std::clamp<Pos>(position, 0, length())).toRect();
}

QRect TextArea::cursorRect() const
{
    return cursorRect(m_position);
}

TextArea::Pos TextArea::cursorForPosition(const QPoint &viewportPoint) const
{
    return m_view.hitTest(viewportPoint);
}

void TextArea::ensureCursorVisible()
{
    // The ranges now, in the same frame as the edit or move (a queued update would draw the
    // scroll bars once more after it).
    m_view.meetLine(lineOf(m_position));
    m_view.updateScrollBars();
    const QRect visible = viewport()->rect();
    const QRect cursor = cursorRect();
    if (cursor.top() < visible.top() || cursor.bottom() > visible.bottom())
        m_view.ensureVisible(m_position);
    if (cursor.left() < visible.left() || cursor.right() > visible.right())
        horizontalScrollBar()->setValue(cursor.center().x() + m_view.horizontalOffset()
                                        - visible.width() / 2);
}

// ---- Keys ----

bool TextArea::isMenuShortcut(const QKeyEvent &event) const
{
    return m_menuShortcuts.contains(QKeySequence(event.keyCombination()));
}

bool TextArea::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        auto *key = static_cast<QKeyEvent *>(event);
        // An ignored override hands the key to the shortcut map, so the menu item runs.
        if (isMenuShortcut(*key)) {
            event->ignore();
            return true;
        }
        if (EditKeys::takenBeforeShortcuts(*key))
            key->accept();
        return true;
    }
    case QEvent::ContextMenu:
        if (static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
            ensureCursorVisible();
            const QPoint at = cursorRect().center();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
            contextMenuEvent(&menu);
            event->setAccepted(menu.isAccepted());
            return true;
        }
        break;
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        viewport()->update();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::event(event);
}

bool TextArea::moveKey(QKeyEvent *e)
{
    const auto move = CursorMoves::forKey(*e, lineOf(m_position), lineCount());
    if (!move)
        return false;
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    m_moves.move(m_model.cursor, move->move, move->mode);
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor, move->mode == MoveMode::KeepAnchor);
    return true;
}

// The edit keys; false for a key that is none of them. May throw std::bad_alloc with the text
// as it was.
bool TextArea::editKey(QKeyEvent *e)
{
    TextView::EditScope scope(m_view);
    if (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier)) {
        m_edits.deletePreviousChar();
    } else if (e->matches(QKeySequence::InsertParagraphSeparator)
               || e->matches(QKeySequence::InsertLineSeparator)) {
        m_edits.insertLineBreak();
    } else if (e->matches(QKeySequence::Paste)) {
        QClipboard::Mode mode = QClipboard::Clipboard;
        if (QGuiApplication::clipboard()->supportsSelection()
            && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)
            && e->key() == Qt::Key_Insert)
            mode = QClipboard::Selection;
        if (const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode))
            insertFromMimeData(data);
    } else if (e->matches(QKeySequence::Delete)) {
        m_edits.deleteChar();
    } else if (e->matches(QKeySequence::Backspace)) {
        m_edits.deletePreviousChar();
    } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
        m_edits.deleteTo(Move::NextWord);
    } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
        m_edits.deleteTo(Move::PreviousWord);
    } else if (e->matches(QKeySequence::DeleteEndOfLine)) {
        m_edits.deleteToEndOfLine();
    } else if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier) {
        setOverwriteMode(!m_model.overwrite);
    } else if (EditKeys::types(*e)) {
        if (m_model.overwrite && !hasSelection() && m_position != lineEnd(lineOf(m_position)))
            m_edits.deleteChar();
        m_edits.insertPlain(e->text());
    } else {
        return false;
    }
    return true;
}

void TextArea::keyPressEvent(QKeyEvent *e)
{
    // A menu key that reaches the text area all the same is never taken as an edit.
    if (isMenuShortcut(*e)) {
        e->ignore();
        return;
    }
    if (e->matches(QKeySequence::SelectPreviousPage) || e->matches(QKeySequence::SelectNextPage)) {
        e->accept();
        pageUpDown(e->matches(QKeySequence::SelectNextPage), MoveMode::KeepAnchor);
        return;
    }
    if (e->matches(QKeySequence::MoveToPreviousPage) || e->matches(QKeySequence::MoveToNextPage)) {
        e->accept();
        pageUpDown(e->matches(QKeySequence::MoveToNextPage), MoveMode::MoveAnchor);
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        e->accept();
        selectAll();
        setClipboardSelection();
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        e->accept();
        copy();
        return;
    }
    if (!moveKey(e)) {
        // The slots tell of their changes themselves.
        if (e->matches(QKeySequence::Undo)) {
            undo();
        } else if (EditKeys::isRedo(*e)) {
            redo();
        } else if (e->matches(QKeySequence::Cut)) {
            cut();
        } else {
            const Pos oldPosition = m_position;
            const Pos oldAnchor = m_anchor;
            bool handled = true;
            try {
                handled = editKey(e);
            } catch (const std::bad_alloc &) {
                // No room for the edit: the text stays as it was.
            }
            if (!handled) {
                e->ignore();
                return;
            }
            cursorChanged(oldPosition, oldAnchor);
        }
    }
    setClipboardSelection();
    e->accept();
    m_model.cursorOn = true; // shown again at once after a key, as QWidgetTextControl does
    ensureCursorVisible();
}

void TextArea::pageUpDown(bool down, MoveMode mode, bool moveCursor)
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    if (moveCursor) {
        ensureCursorVisible();
        if (!m_pageYValid)
            m_pageY = m_view.lineY(lineOf(m_position)) - m_view.verticalOffset();
    }
    const qreal y = m_view.scrollPage(down, m_pageY);
    if (!moveCursor)
        return;
    const Pos from = lineOf(m_position);
    m_moves.moveLines(m_model.cursor, m_view.lineTowards(from, down, y) - from, mode);
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
    if (mode == MoveMode::KeepAnchor)
        setClipboardSelection();
    m_pageYValid = true;
}

// ---- Edits ----

void TextArea::insertText(const QString &text)
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    {
        TextView::EditScope scope(m_view);
        EditCommands::Group group(m_document);
        m_edits.insertPlain(text);
    }
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::deleteSelection()
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    {
        TextView::EditScope scope(m_view);
        m_edits.removeSelectedText();
    }
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::undo()
{
    stepHistory(&TextDocument::undo);
}

void TextArea::redo()
{
    stepHistory(&TextDocument::redo);
}

// Undoes or redoes one step and puts the cursor where the step leaves it; when the history runs
// out of memory on the way, the cursor stays, within the text.
void TextArea::stepHistory(std::optional<TextDocument::Cursor> (TextDocument::*step)())
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    commitPreedit();
    std::optional<TextDocument::Cursor> cursor;
    try {
        TextView::EditScope scope(m_view);
        cursor = (m_document.*step)();
    } catch (const std::bad_alloc &) {
        cursor = TextDocument::Cursor {std::min<Pos>(m_anchor, length()),
                                       std::min<Pos>(m_position, length())};
    }
    if (cursor) {
        setCursor(cursor->position, cursor->anchor);
        setX(); // nothing to undo or redo keeps the column that Up and Down go back to
        ensureCursorVisible();
    }
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::setOverwriteMode(bool overwrite)
{
    m_model.overwrite = overwrite;
    repaintCursor();
}

// ---- The clipboard ----

QMimeData *TextArea::createMimeDataFromSelection() const
{
    auto data = std::make_unique<QMimeData>();
    data->setText(clipboardText(selectionStart(), selectionEnd()));
    return data.release();
}

bool TextArea::canInsertFromMimeData(const QMimeData *source) const
{
    return source && source->hasText() && !source->text().isEmpty();
}

// Pastes and drops replace the selection whole or not at all.
void TextArea::insertFromMimeData(const QMimeData *source)
{
    if (!canInsertFromMimeData(source))
        return;
    m_edits.replaceSelection(source->text());
}

bool TextArea::canPaste() const
{
    return canInsertFromMimeData(QGuiApplication::clipboard()->mimeData());
}

void TextArea::setClipboardSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection())
        return;
    try {
        QMimeData *data = selectionEnd() - selectionStart() > EagerSelectionLimit
                ? promiseSelection()
                : createMimeDataFromSelection();
        clipboard->setMimeData(data, QClipboard::Selection);
    } catch (const std::bad_alloc &) {
        // The selection clipboard keeps what it had.
    }
}

// The selection as a promise, kept as long as the text area is not edited.
QMimeData *TextArea::promiseSelection() const
{
    const QPointer<const TextArea> area(this);
    const quint64 editCount = m_editCount;
    const Pos from = selectionStart();
    const Pos to = selectionEnd();
    return new PromisedText([area, editCount, from, to]() -> std::optional<QString> {
        if (!area || area->m_editCount != editCount)
            return std::nullopt;
        return area->clipboardText(from, to);
    });
}

// The selection onto the clipboard; false when there was none or no room for its text.
bool TextArea::copyToClipboard()
{
    if (!hasSelection())
        return false;
    try {
        QMimeData *data = createMimeDataFromSelection();
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setMimeData(data);
        return clipboard->mimeData() == data;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void TextArea::copy()
{
    if (!copyToClipboard())
        return;
}

void TextArea::cut()
{
    if (!copyToClipboard())
        return;
    try {
        deleteSelection();
    } catch (const std::bad_alloc &) {
        // Removed all the same; only the view may lag behind.
    }
}

void TextArea::paste()
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    try {
        {
            TextView::EditScope scope(m_view);
            insertFromMimeData(QGuiApplication::clipboard()->mimeData());
        }
        ensureCursorVisible();
        cursorChanged(oldPosition, oldAnchor);
    } catch (const std::bad_alloc &) {
        // The text and the cursor are as the edit left them, or as they were.
        viewport()->update();
    }
}

void TextArea::selectAll()
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    const Pos oldLength = selectionEnd() - selectionStart();
    setCursor(length(), 0);
    setX();
    cursorChanged(oldPosition, oldAnchor, oldLength != length());
    viewport()->update();
}

// ---- The view ----

void TextArea::scrollContentsBy(int dx, int dy)
{
    m_view.scrolled(dx, dy);
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
}

void TextArea::paintEvent(QPaintEvent *event)
{
    // Piece by piece: a line edited at the top and one scrolled in at the bottom leave the
    // lines between them as they are.
    QPainter painter(viewport());
    for (const QRect &rect : event->region())
        m_view.paint(painter, rect);
}

void TextArea::updateAlignWidth()
{
    m_layouts.setAlignWidth(std::max(0, viewport()->width() - 2 * Margin));
}

void TextArea::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateAlignWidth();
    m_view.updateScrollBars();
}

void TextArea::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    updateAlignWidth();
    m_view.updateScrollBars();
}

void TextArea::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
        m_layouts.setFont(font());
        m_view.forgetWidest();
        m_view.updateScrollBars();
        viewport()->update();
        break;
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
        viewport()->update();
        break;
    case QEvent::ActivationChange:
        if (!isActiveWindow())
            m_mouse.stopAutoScroll();
        break;
    default:
        break;
    }
}

// ---- Focus and the blinking caret ----

void TextArea::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    m_model.hasFocus = true;
    updateCursorBlinking();
    viewport()->update();
}

void TextArea::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_model.hasFocus = false;
    updateCursorBlinking();
    viewport()->update();
}

bool TextArea::focusNextPrevChild(bool)
{
    // Tab is typed, as in a QPlainTextEdit that does not change focus with it.
    return false;
}

void TextArea::updateCursorBlinking()
{
    m_blinkTimer.stop();
    if (m_model.hasFocus) {
        const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
        if (flashTime >= 2)
            m_blinkTimer.start(flashTime / 2, this);
    }
    m_model.cursorOn = m_model.hasFocus;
    repaintCursor();
}

void TextArea::repaintCursor()
{
    viewport()->update(cursorRect().adjusted(-4, 0, 4, 0));
    if (m_model.dropPosition >= 0)
        viewport()->update(cursorRect(m_model.dropPosition).adjusted(-4, 0, 4, 0));
}

void TextArea::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_blinkTimer.timerId()) {
        m_model.cursorOn = !m_model.cursorOn;
        if (hasSelection())
            m_model.cursorOn
                    &= style()->styleHint(QStyle::SH_BlinkCursorWhenTextSelected, nullptr, this)
                    != 0;
        repaintCursor();
    } else if (!m_mouse.timerEvent(event)) {
        QAbstractScrollArea::timerEvent(event);
    }
}

// ---- The mouse ----

void TextArea::mousePressEvent(QMouseEvent *event)
{
    m_mouse.press(event);
}

void TextArea::mouseMoveEvent(QMouseEvent *event)
{
    m_mouse.move(event);
}

void TextArea::mouseReleaseEvent(QMouseEvent *event)
{
    m_mouse.release(event);
}

void TextArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_mouse.doubleClick(event);
}

void TextArea::dragEnterEvent(QDragEnterEvent *event)
{
    m_mouse.dragEnter(event);
}

void TextArea::dragMoveEvent(QDragMoveEvent *event)
{
    m_mouse.dragMove(event);
}

void TextArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_mouse.dragLeave(event);
}

void TextArea::dropEvent(QDropEvent *event)
{
    m_mouse.drop(event);
}

// ---- The context menu ----

QString TextArea::shortcutHint(QKeySequence::StandardKey key) const
{
    // As QWidgetTextControl shows them, the key's first binding; where a shortcut of the window
    // takes that one (Ctrl+X is Exit), the next that still reaches the text area (Shift+Del).
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
        return QString();
    for (const QKeySequence &sequence : QKeySequence::keyBindings(key)) {
        if (!m_menuShortcuts.contains(sequence))
            return QLatin1Char('\t') + sequence.toString(QKeySequence::NativeText);
    }
    return QString();
}

QMenu *TextArea::createStandardContextMenu()
{
    const auto tr = [](const char *text) {
        return QCoreApplication::translate("QWidgetTextControl", text);
    };
    auto *menu = new QMenu(this);
    const auto add = [&](const QString &caption, auto slot, bool enabled, const char *name,
                         const char *icon) {
        QAction *action = menu->addAction(caption, this, slot);
        action->setEnabled(enabled);
        action->setObjectName(QLatin1String(name));
        setActionIcon(action, QLatin1String(icon));
    };
    add(tr("&Undo") + shortcutHint(QKeySequence::Undo), &TextArea::undo, isUndoAvailable(),
        "edit-undo", "edit-undo");
    add(tr("&Redo") + shortcutHint(QKeySequence::Redo), &TextArea::redo, isRedoAvailable(),
        "edit-redo", "edit-redo");
    menu->addSeparator();
    add(tr("Cu&t") + shortcutHint(QKeySequence::Cut), &TextArea::cut, hasSelection(), "edit-cut",
        "edit-cut");
    add(tr("&Copy") + shortcutHint(QKeySequence::Copy), &TextArea::copy, hasSelection(),
        "edit-copy", "edit-copy");
    add(tr("&Paste") + shortcutHint(QKeySequence::Paste), &TextArea::paste, canPaste(),
        "edit-paste", "edit-paste");
    add(tr("Delete"), &TextArea::deleteSelection, hasSelection(), "edit-delete", "edit-delete");
    menu->addSeparator();
    add(tr("Select All") + shortcutHint(QKeySequence::SelectAll), &TextArea::selectAll,
        length() > 0, "select-all", "edit-select-all");
    return menu;
}

void TextArea::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- The input method ----

void TextArea::commitPreedit()
{
    if (!isPreediting())
        return;
    QGuiApplication::inputMethod()->commit();
    if (!isPreediting())
        return;
    // The input method kept its text: it goes.
    m_model.preedit = Preedit();
    m_view.updateLines(lineOf(m_position), lineOf(m_position));
}

void TextArea::inputMethodEvent(QInputMethodEvent *event)
{
    const bool gettingInput = !event->commitString().isEmpty()
            || event->preeditString() != m_model.preedit.text || event->replacementLength() > 0;
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    const Pos oldLine = lineOf(m_position);
    try {
        TextView::EditScope scope(m_view);
        EditCommands::Group group(m_document);
        if (gettingInput)
            m_edits.removeSelectedText();
        if (!event->commitString().isEmpty() || event->replacementLength() > 0)
            m_edits.commitInput(event->commitString(), event->replacementStart(),
                                event->replacementLength());
        for (const QInputMethodEvent::Attribute &a : event->attributes()) {
            if (a.type == QInputMethodEvent::Selection) {
                const Pos start = surroundingRange().first;
                const Pos anchor = std::clamp<Pos>(start + a.start, 0, length());
                const Pos position = std::clamp<Pos>(anchor + a.length, 0, length());
                setCursor(position, anchor);
            }
        }
    } catch (const std::bad_alloc &) {
    }

    if (gettingInput) {
        m_model.preedit.text = event->preeditString();
        m_model.preedit.pos = m_position;
    }
    InputMethod::takeAttributes(m_model.preedit, *event);

    setX();
    m_view.updateLines(std::min(oldLine, lineOf(m_position)),
                       std::max(oldLine, lineOf(m_position)));
    const bool empty = event->preeditString().isEmpty() && event->commitString().isEmpty()
            && event->attributes().isEmpty();
    if (!empty)
        ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
    event->accept();
}

std::pair<TextArea::Pos, TextArea::Pos> TextArea::surroundingRange() const
{
    return InputMethod::surroundingRange(buffer(), m_position);
}

QVariant TextArea::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const auto [from, to] = surroundingRange();
    const QPoint viewportOffset = viewport()->pos();
    switch (query) {
    case Qt::ImEnabled:
        return isEnabled();
    case Qt::ImHints:
    case Qt::ImInputItemClipRectangle:
        return QAbstractScrollArea::inputMethodQuery(query);
    case Qt::ImReadOnly:
        return false;
    case Qt::ImCursorRectangle:
        return cursorRect().translated(viewportOffset);
    case Qt::ImAnchorRectangle:
        return cursorRect(m_anchor).translated(viewportOffset);
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(m_position - from);
    case Qt::ImAnchorPosition:
        return int(std::clamp<Pos>(m_anchor, from, to) - from);
    case Qt::ImSurroundingText:
        return text(from, to - from);
    case Qt::ImCurrentSelection:
        return text(selectionStart(),
                    std::min<Pos>(selectionEnd() - selectionStart(), AccessibleTextLimit));
    case Qt::ImMaximumTextLength:
        return QVariant();
    case Qt::ImAbsolutePosition:
        return qlonglong(m_position);
    case Qt::ImTextBeforeCursor:
        return text(std::max<Pos>(0, m_position - 1024), std::min<Pos>(m_position, 1024));
    case Qt::ImTextAfterCursor:
        return text(m_position, 1024);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}
