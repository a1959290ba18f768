#include "ui/textarea.h"

#include "ui/textarea/inputmethod.h"
#include "ui/textarea/textaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>

#include <algorithm>
#include <new>
#include <optional>

namespace {

using Pos = TextBuffer::Pos;
using Why = TextCore::Why;
using Command = KeyMap::Command;

constexpr int Margin = TextView::Margin;
// The selected text an input method sees is at most this long.
constexpr Pos InputMethodSelectionLimit = 1 << 16;

// An action whose icon the theme lacks keeps no icon instead of an empty one.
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
    , m_core(*this)
{
    TextAccessible::install();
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
    m_core.layouts().setFont(font());
    // Clicks in the scroll bar's trough page as Page Up and Page Down do, without the cursor.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderPageStepAdd)
            m_core.page(true, MoveMode::MoveAnchor, false);
        else if (action == QAbstractSlider::SliderPageStepSub)
            m_core.page(false, MoveMode::MoveAnchor, false);
    });
}

TextArea::~TextArea() = default;

// ---- The text as bytes ----

std::optional<CodePage::Unencodable> TextArea::findUnencodable() const
{
    const TextBuffer &buffer = m_core.buffer();
    const Pos at = buffer.findUnencodable();
    if (at < 0)
        return std::nullopt;
    const char16_t next = at + 1 < length() ? buffer.at(at + 1) : u'\0';
    return CodePage::Unencodable {at, CodePage::codePoint(buffer.at(at), next)};
}

void TextArea::readBytes(const std::function<bool(std::string_view, bool)> &take) const
{
    m_core.buffer().readBytes(take);
}

void TextArea::setBytes(std::string_view bytes)
{
    HeldBytes source(bytes);
    setBytes(source);
}

void TextArea::setBytes(ByteSource &source)
{
    // Each piece of the store is read straight from the source: the bytes are never held
    // whole beside the store, nor converted.
    m_core.replaceAllBytes(source.size(), [&source](Pos offset, char *out, Pos n) {
        source.read(offset, out, n);
    });
}

TextBuffer TextArea::buildText(ByteSource &source)
{
    // Each piece of the store is read straight from the source (from several threads at once
    // for a large text): the bytes are never held whole beside the store, nor converted.
    return TextBuffer::fromBytes(source.size(), [&source](Pos offset, char *out, Pos n) {
        source.read(offset, out, n);
    });
}

void TextArea::adoptText(TextBuffer &&text, std::string finalLineEnd)
{
    m_core.adopt(std::move(text), std::move(finalLineEnd));
}

void TextArea::dropHistory()
{
    m_core.dropHistory();
}

void TextArea::selectCharacter(qint64 index)
{
    const TextBuffer &buffer = m_core.buffer();
    const Pos size = length();
    if (index < 0 || index >= size)
        return;
    Pos from = index;
    Pos to = index + 1;
    const char16_t c = buffer.at(index);
    if (QChar::isHighSurrogate(c) && to < size && QChar::isLowSurrogate(buffer.at(to)))
        ++to;
    else if (c == u'\r' && to < size && buffer.at(to) == u'\n')
        ++to;
    else if (c == u'\n' && from > 0 && buffer.at(from - 1) == u'\r')
        --from;
    m_core.setCursor(to, from, Why::SelectingShown);
}

// ---- The cursor ----

void TextArea::setCursorPosition(qint64 position, MoveMode mode)
{
    position = m_core.moves().valid(position);
    m_core.setCursor(position, mode == MoveMode::KeepAnchor ? anchorPosition() : position,
                     Why::Shown);
}

TextArea::Pos TextArea::cursorForPosition(const QPoint &viewportPoint) const
{
    return m_core.view().hitTest(viewportPoint);
}

// ---- Keys ----

bool TextArea::isMenuShortcut(const QKeyEvent &event) const
{
    return KeyMap::MenuKeys::contains(QKeySequence(event.keyCombination()));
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
        if (KeyMap::takenBeforeShortcuts(*key))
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

void TextArea::keyPressEvent(QKeyEvent *e)
{
    // A menu key that reaches the text area all the same is never taken as an edit.
    const KeyMap::Row *row = isMenuShortcut(*e) ? nullptr : KeyMap::find(*e);
    if (!row || !runKey(*row, e)) {
        e->ignore();
        return;
    }
    e->accept();
}

bool TextArea::runKey(const KeyMap::Row &row, QKeyEvent *e)
{
    switch (row.command) {
    case Command::PageUp:
    case Command::PageDown:
        m_core.page(row.command == Command::PageDown, row.mode);
        if (row.mode == MoveMode::KeepAnchor)
            m_clipboard.updateSelection();
        return true;
    case Command::SelectAll:
        selectAll();
        m_clipboard.updateSelection();
        return true;
    case Command::Copy:
        copy();
        return true;
    case Command::Move: {
        const KeyMap::Move move
                = KeyMap::moveFor(row, m_core.lineOf(cursorPosition()), lineCount());
        m_core.move(move, row.mode,
                    row.mode == MoveMode::KeepAnchor ? Why::SelectingShown : Why::Shown);
        break;
    }
    // The slots tell of their changes themselves.
    case Command::Undo:
        undo();
        break;
    case Command::Redo:
        redo();
        break;
    case Command::Cut:
        cut();
        break;
    // The edits, each within one edit of the view; with no room for one the text stays.
    case Command::DeletePreviousChar:
        m_core.edit([](EditCommands &edits) { edits.deletePreviousChar(); }, Why::Placed);
        break;
    case Command::InsertLineBreak:
        m_core.edit([](EditCommands &edits) { edits.insertLineBreak(); }, Why::Placed);
        break;
    case Command::Paste:
        pasteKey(e);
        break;
    case Command::DeleteChar:
        m_core.edit([](EditCommands &edits) { edits.deleteChar(); }, Why::Placed);
        break;
    case Command::DeleteEndOfWord:
        m_core.edit([](EditCommands &edits) { edits.deleteTo(TextCore::Move::NextWord); },
                    Why::Placed);
        break;
    case Command::DeleteStartOfWord:
        m_core.edit([](EditCommands &edits) { edits.deleteTo(TextCore::Move::PreviousWord); },
                    Why::Placed);
        break;
    case Command::DeleteEndOfLine:
        m_core.edit([](EditCommands &edits) { edits.deleteToEndOfLine(); }, Why::Placed);
        break;
    case Command::ToggleOverwrite:
        m_core.edit([this](EditCommands &) { setOverwriteMode(!overwriteMode()); }, Why::Placed);
        break;
    case Command::Type:
        typeKey(e);
        break;
    }
    m_clipboard.updateSelection();
    m_core.setCaretOn(true); // shown again at once after a key, as QWidgetTextControl does
    ensureCursorVisible();
    return true;
}

void TextArea::pasteKey(QKeyEvent *e)
{
    QClipboard::Mode mode = QClipboard::Clipboard;
    if (QGuiApplication::clipboard()->supportsSelection()
        && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)
        && e->key() == Qt::Key_Insert)
        mode = QClipboard::Selection;
    m_core.edit(
            [mode](EditCommands &edits) {
                TextClipboard::insert(edits, QGuiApplication::clipboard()->mimeData(mode));
            },
            Why::Placed);
}

void TextArea::typeKey(QKeyEvent *e)
{
    const QString typed = e->text();
    const bool overwrite = overwriteMode();
    m_core.edit(
            [this, &typed, overwrite](EditCommands &edits) {
                const Pos position = cursorPosition();
                if (overwrite && !hasSelection()
                    && position != m_core.buffer().lineEnd(m_core.lineOf(position)))
                    edits.deleteChar();
                edits.insertPlain(typed);
            },
            Why::Placed);
}

// ---- Edits ----

void TextArea::insertText(const QString &text)
{
    if (!m_core.edit([&text](EditCommands &edits) { edits.insertPlain(text); }, Why::Shown,
                     TextCore::Step::One))
        throw std::bad_alloc();
}

void TextArea::deleteSelection()
{
    m_core.edit([](EditCommands &edits) { edits.removeSelectedText(); });
}

void TextArea::cut()
{
    if (m_clipboard.copy())
        deleteSelection();
}

void TextArea::paste()
{
    const bool done = m_core.edit([](EditCommands &edits) {
        TextClipboard::insert(edits, QGuiApplication::clipboard()->mimeData());
    });
    if (!done)
        viewport()->update(); // the text and the cursor are as the edit left them
}

void TextArea::selectAll()
{
    const Pos oldLength = selectionEnd() - selectionStart();
    m_core.setCursor(length(), 0, oldLength != length() ? Why::Selecting : Why::Placed);
    viewport()->update();
}

// ---- The view ----

void TextArea::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    m_core.view().scrolled();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
}

void TextArea::paintEvent(QPaintEvent *event)
{
    // Piece by piece: a line edited at the top and one scrolled in at the bottom leave the
    // lines between them as they are.
    QPainter painter(viewport());
    for (const QRect &rect : event->region())
        m_core.view().paint(painter, rect);
}

void TextArea::updateAlignWidth()
{
    m_core.layouts().setAlignWidth(std::max(0, viewport()->width() - 2 * Margin));
}

void TextArea::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateAlignWidth();
    m_core.view().updateScrollBars();
}

void TextArea::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    updateAlignWidth();
    m_core.view().updateScrollBars();
}

void TextArea::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
        m_core.layouts().setFont(font());
        m_core.view().forgetWidest();
        m_core.view().updateScrollBars();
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
    m_core.setFocused(true);
    updateCursorBlinking();
    viewport()->update();
}

void TextArea::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_core.setFocused(false);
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
    const bool focused = m_core.model().hasFocus;
    if (focused) {
        const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
        if (flashTime >= 2)
            m_blinkTimer.start(flashTime / 2, this);
    }
    m_core.setCaretOn(focused);
    m_core.repaintCursor();
}

void TextArea::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_blinkTimer.timerId()) {
        bool on = !m_core.model().cursorOn;
        if (hasSelection())
            on &= style()->styleHint(QStyle::SH_BlinkCursorWhenTextSelected, nullptr, this) != 0;
        m_core.setCaretOn(on);
        m_core.repaintCursor();
    } else if (!m_mouse.timerEvent(event)) {
        QAbstractScrollArea::timerEvent(event);
    }
}

// ---- The mouse ----

void TextArea::mousePressEvent(QMouseEvent *event)
{
    // This and the mouse and drag handlers below hand the event to m_mouse and do not call the
    // base class.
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

QString TextArea::shortcutHint(Command command) const
{
    // As QWidgetTextControl shows them, the key's first binding; where a shortcut of the window
    // takes that one (Ctrl+X is Exit), the next that still reaches the text area (Shift+Del).
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
        return QString();
    const QKeySequence key = KeyMap::shortcutFor(command);
    return key.isEmpty() ? QString() : QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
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
    add(tr("&Undo") + shortcutHint(Command::Undo), &TextArea::undo, isUndoAvailable(), "edit-undo",
        "edit-undo");
    add(tr("&Redo") + shortcutHint(Command::Redo), &TextArea::redo, isRedoAvailable(), "edit-redo",
        "edit-redo");
    menu->addSeparator();
    add(tr("Cu&t") + shortcutHint(Command::Cut), &TextArea::cut, hasSelection(), "edit-cut",
        "edit-cut");
    add(tr("&Copy") + shortcutHint(Command::Copy), &TextArea::copy, hasSelection(), "edit-copy",
        "edit-copy");
    add(tr("&Paste") + shortcutHint(Command::Paste), &TextArea::paste, m_clipboard.canPaste(),
        "edit-paste", "edit-paste");
    add(tr("Delete"), &TextArea::deleteSelection, hasSelection(), "edit-delete", "edit-delete");
    menu->addSeparator();
    add(tr("Select All") + shortcutHint(Command::SelectAll), &TextArea::selectAll, length() > 0,
        "select-all", "edit-select-all");
    return menu;
}

void TextArea::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // popup() returns while the menu is still open, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- The input method ----

void TextArea::inputMethodEvent(QInputMethodEvent *event)
{
    const bool gettingInput = !event->commitString().isEmpty()
            || event->preeditString() != m_core.model().preedit.text
            || event->replacementLength() > 0;
    const bool empty = event->preeditString().isEmpty() && event->commitString().isEmpty()
            && event->attributes().isEmpty();
    const Pos oldLine = m_core.lineOf(cursorPosition());
    m_core.edit(
            [&](EditCommands &edits) {
                try {
                    const auto group = edits.group();
                    if (gettingInput)
                        edits.removeSelectedText();
                    if (!event->commitString().isEmpty() || event->replacementLength() > 0)
                        edits.commitInput(event->commitString(), event->replacementStart(),
                                          event->replacementLength());
                    for (const QInputMethodEvent::Attribute &a : event->attributes()) {
                        if (a.type == QInputMethodEvent::Selection) {
                            const Pos start = surroundingRange().first;
                            const Pos anchor = std::clamp<Pos>(start + a.start, 0, length());
                            const Pos position = std::clamp<Pos>(anchor + a.length, 0, length());
                            edits.setCursor(position, anchor);
                        }
                    }
                } catch (const std::bad_alloc &) {
                }
                Preedit &preedit = m_core.preedit();
                if (gettingInput) {
                    preedit.text = event->preeditString();
                    preedit.pos = cursorPosition();
                }
                InputMethod::takeAttributes(preedit, *event);
                edits.forgetX();
                const Pos line = m_core.lineOf(cursorPosition());
                m_core.view().updateLines(std::min(oldLine, line), std::max(oldLine, line));
            },
            empty ? Why::Placed : Why::Shown);
    event->accept();
}

std::pair<TextArea::Pos, TextArea::Pos> TextArea::surroundingRange() const
{
    return InputMethod::surroundingRange(m_core.buffer(), cursorPosition());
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
        return cursorRect(anchorPosition()).translated(viewportOffset);
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(cursorPosition() - from);
    case Qt::ImAnchorPosition:
        return int(std::clamp<Pos>(anchorPosition(), from, to) - from);
    case Qt::ImSurroundingText:
        return text(from, to - from);
    case Qt::ImCurrentSelection:
        return text(selectionStart(),
                    std::min<Pos>(selectionEnd() - selectionStart(), InputMethodSelectionLimit));
    case Qt::ImMaximumTextLength:
        return QVariant();
    case Qt::ImAbsolutePosition:
        return qlonglong(cursorPosition());
    case Qt::ImTextBeforeCursor:
        return text(std::max<Pos>(0, cursorPosition() - 1024),
                    std::min<Pos>(cursorPosition(), 1024));
    case Qt::ImTextAfterCursor:
        return text(cursorPosition(), 1024);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}
