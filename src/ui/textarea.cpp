#include "textarea.h"

#include "textaccessible.h"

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
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

namespace {

using Pos = TextBuffer::Pos;

// The space around the text, as a QPlainTextEdit's document margin: left, right, above the
// first line and below the last.
constexpr int Margin = 4;
// Selections larger than this go to the X11 selection clipboard as a promise (the text is made
// when another program asks for it) instead of a copy.
constexpr Pos EagerSelectionLimit = 1 << 20;
// Accessibility events carry the changed text up to this many units.
constexpr Pos AccessibleTextLimit = 1 << 16;

const QString PlainText = QStringLiteral("text/plain");

// QTextEngine's word separators and spaces, which the word selection of a double click and the
// word keys stop at.
bool atWordSeparator(char16_t c)
{
    switch (c) {
    case '.':
    case ',':
    case '?':
    case '!':
    case '@':
    case '#':
    case '$':
    case ':':
    case ';':
    case '-':
    case '<':
    case '>':
    case '[':
    case ']':
    case '(':
    case ')':
    case '{':
    case '}':
    case '=':
    case '/':
    case '+':
    case '%':
    case '&':
    case '^':
    case '*':
    case '\'':
    case '"':
    case '`':
    case '~':
    case '|':
    case '\\':
        return true;
    default:
        return false;
    }
}

bool atSpace(char16_t c)
{
    return c == u'\t' || c == u' ' || c == 0x00A0 || c == 0x2028;
}

// Text as it goes into the document from the keyboard or the clipboard: every line break, CR LF,
// a lone CR or a lone LF, becomes CR LF.
std::u16string withCrLf(const QString &text)
{
    std::u16string out;
    out.reserve(std::size_t(text.size()));
    const auto *units = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = units[i];
        if (c == u'\r' || c == u'\n') {
            out += u"\r\n";
            if (c == u'\r' && i + 1 < text.size() && units[i + 1] == u'\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The text that a key press types, as QInputControl accepts it for a text edit.
bool isAcceptableInput(const QKeyEvent &event)
{
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    if (c.category() == QChar::Other_Format)
        return true;
    // Ctrl and Ctrl+Shift type nothing; AltGr (Ctrl+Alt) does.
    if (event.modifiers() == Qt::ControlModifier
        || event.modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    if (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
        return true;
    return c == u'\t';
}

bool isRedo(const QKeyEvent &event)
{
    const QKeyCombination key = event.keyCombination();
    return event.matches(QKeySequence::Redo)
            || key == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z)
            || key == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
}

void setActionIcon(QAction *action, const QString &name)
{
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        action->setIcon(icon);
}

} // namespace

class TextArea::EditScope
{
public:
    explicit EditScope(TextArea &area)
        : m_area(area)
    {
        ++m_area.m_editDepth;
    }
    ~EditScope()
    {
        if (--m_area.m_editDepth == 0)
            m_area.updateScrollBars();
    }
    EditScope(const EditScope &) = delete;
    EditScope &operator=(const EditScope &) = delete;

private:
    TextArea &m_area;
};

// The edits between construction and destruction form one undo step.
class TextArea::Group
{
public:
    explicit Group(TextArea &area)
        : m_scope(area)
        , m_document(area.m_document)
    {
        m_document.beginGroup();
    }
    ~Group() { m_document.endGroup(); }
    Group(const Group &) = delete;
    Group &operator=(const Group &) = delete;

private:
    EditScope m_scope;
    TextDocument &m_document;
};

// A selection put on the X11 selection clipboard without copying it: its text is made when it
// is asked for, as long as the text area has not been edited since.
class SelectionMimeData : public QMimeData
{
public:
    SelectionMimeData(const TextArea *area, Pos from, Pos to)
        : m_area(area)
        , m_from(from)
        , m_to(to)
        , m_editCount(area->m_editCount)
    {
    }
    QStringList formats() const override { return {PlainText}; }
    bool hasFormat(const QString &mimeType) const override { return mimeType == PlainText; }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType) const override
    {
        if (mimeType != PlainText || !m_area || m_area->m_editCount != m_editCount)
            return QVariant();
        return m_area->clipboardText(m_from, m_to);
    }

private:
    QPointer<const TextArea> m_area;
    Pos m_from;
    Pos m_to;
    quint64 m_editCount;
};

// ---- Construction ----

TextArea::TextArea(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_layouts(m_document.buffer())
{
    TextAccessible::install();
    m_document.setObserver(this);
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

CodePage::Encoded TextArea::toBytes() const
{
    CodePage::Encoded out;
    if (const std::optional<CodePage::Unencodable> bad = findUnencodable()) {
        out.badIndex = qsizetype(bad->index);
        out.badChar = QChar(buffer().at(bad->index));
        out.badCodePoint = bad->codePoint;
        return out;
    }
    out.bytes.reserve(std::size_t(length()));
    readBytes([&out](std::string_view piece, bool) { out.bytes.append(piece); });
    return out;
}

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
    buffer().readBytes(take);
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

void TextArea::textAboutToChange(Pos pos, Pos removed)
{
    m_layouts.textAboutToChange(pos, removed);
    m_editFirstLine = lineOf(pos);
    m_editLastLine = lineOf(pos + removed);
    m_editLineCount = lineCount();
    m_editRemovedText.clear();
    if (removed > 0 && QAccessible::isActive())
        m_editRemovedText = text(pos, std::min(removed, AccessibleTextLimit));
}

void TextArea::textChanged(Pos pos, Pos removed, Pos added)
{
    m_layouts.textChanged(pos, removed, added);
    ++m_editCount;
    const Pos delta = lineCount() - m_editLineCount;
    // The lines in view stay in view when lines come or go above them.
    const Pos top = topLine();
    if (delta != 0 && top > m_editLastLine)
        setTopLine(std::max<Pos>(0, top + delta));
    // The widest line moves with the lines, or it was edited and another may be widest now.
    if (m_widestLine > m_editLastLine) {
        m_widestLine += delta;
    } else if (m_widestLine >= m_editFirstLine) {
        findWidest();
        meetLine(std::min<Pos>(m_editFirstLine, lineCount() - 1));
    }
    // Positions that belong to the old text are forgotten. The height that Page Up and Page
    // Down keep goes only with a move of the cursor, as in QPlainTextEdit (cursorChanged).
    m_wordAnchor = m_wordPosition = -1;
    m_lineSelStart = m_lineSelEnd = m_lineSelPosition = -1;
    m_dropPosition = -1;
    if (delta == 0)
        updateLines(m_editFirstLine, m_editFirstLine);
    else
        updateLines(m_editFirstLine, std::max<Pos>(m_editLastLine, lineCount()) + 1);
    updateScrollBars();

    // Assistive technologies hear of every change, with at most AccessibleTextLimit units of
    // its text (made only when one listens).
    if (QAccessible::isActive()) {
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
    emit textChanged();
}

void TextArea::textReplaced()
{
    m_layouts.clear();
    ++m_editCount;
    m_widest = 0;
    m_widestLine = -1;
    m_position = m_anchor = 0;
    m_x = -1;
    m_wordAnchor = m_wordPosition = -1;
    m_lineSelStart = m_lineSelEnd = m_lineSelPosition = -1;
    m_dropPosition = -1;
    m_pageYValid = false;
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, QString(),
                                         text(0, std::min<Pos>(length(), AccessibleTextLimit)));
        QAccessible::updateAccessibility(&event);
    }
    emit textChanged();
}

// ---- Cursor steps ----

Pos TextArea::nextPosition(Pos pos, QTextLayout::CursorMode mode) const
{
    if (pos >= length())
        return length();
    const Pos line = lineOf(pos);
    if (pos == lineEnd(line))
        return buffer().lineEndWithBreak(line);
    const Pos start = lineStart(line);
    return start + m_layouts.nextCursorPosition(line, pos - start, mode);
}

Pos TextArea::previousPosition(Pos pos, QTextLayout::CursorMode mode) const
{
    if (pos <= 0)
        return 0;
    const Pos line = lineOf(pos);
    const Pos start = lineStart(line);
    if (pos == start)
        return lineEnd(line - 1);
    return start + m_layouts.previousCursorPosition(line, pos - start, mode);
}

qreal TextArea::lineX(Pos pos) const
{
    const Pos line = lineOf(pos);
    return m_layouts.cursorToX(line, pos - lineStart(line));
}

void TextArea::setX()
{
    // Taken when Up or Down next needs it: until then nothing can move the cursor's x.
    m_x = -1;
}

Pos TextArea::moveTarget(Move op, MoveMode mode, bool *adjustX) const
{
    *adjustX = true;
    const Pos pos = m_position;
    const Pos line = lineOf(pos);
    const Pos start = lineStart(line);
    const Pos offset = pos - start;
    const Pos lineLength = lineEnd(line) - start;
    const bool keep = mode == MoveMode::KeepAnchor;

    // In a right-to-left line the arrows and the word keys go the other way.
    if (m_layouts.isRightToLeft(line)) {
        if (op == Move::WordLeft)
            op = Move::NextWord;
        else if (op == Move::WordRight)
            op = Move::PreviousWord;
        else if (op == Move::Left)
            op = Move::NextCharacter;
        else if (op == Move::Right)
            op = Move::PreviousCharacter;
    }

    switch (op) {
    case Move::Start:
        return 0;
    case Move::StartOfLine:
        return start;
    case Move::PreviousCharacter:
    case Move::Left:
        if (!keep && pos != m_anchor)
            return std::min(pos, m_anchor);
        return previousPosition(pos, QTextLayout::SkipCharacters);
    case Move::StartOfWord: {
        if (offset == 0)
            return pos;
        // Already at a word's start at the line's end: nothing to do.
        if (offset == lineLength) {
            const char16_t before = buffer().at(pos - 1);
            if (atSpace(before) || atWordSeparator(before))
                return -1;
            return previousPosition(pos, QTextLayout::SkipWords);
        }
        return previousPosition(pos + 1, QTextLayout::SkipWords);
    }
    case Move::PreviousWord:
    case Move::WordLeft:
        return previousPosition(pos, QTextLayout::SkipWords);
    case Move::Up:
    case Move::Down: {
        const Pos target = op == Move::Up ? line - 1 : line + 1;
        if (target < 0 || target >= lineCount())
            return -1;
        *adjustX = false;
        return lineStart(target)
                + m_layouts.xToCursor(target, m_x, QTextLine::CursorBetweenCharacters);
    }
    case Move::End:
        return length();
    case Move::EndOfLine:
        return start + lineLength;
    case Move::EndOfWord: {
        if (offset >= lineLength)
            return -1;
        Pos at = pos;
        const Pos end = start + lineLength;
        if (atWordSeparator(buffer().at(at))) {
            ++at;
            while (at < end && atWordSeparator(buffer().at(at)))
                ++at;
        } else {
            while (at < end && !atSpace(buffer().at(at)) && !atWordSeparator(buffer().at(at)))
                ++at;
        }
        return at;
    }
    case Move::NextCharacter:
    case Move::Right:
        if (!keep && pos != m_anchor)
            return std::max(pos, m_anchor);
        return nextPosition(pos, QTextLayout::SkipCharacters);
    case Move::NextWord:
    case Move::WordRight:
        return nextPosition(pos, QTextLayout::SkipWords);
    }
    return pos;
}

bool TextArea::movePosition(Move op, MoveMode mode)
{
    if ((op == Move::Up || op == Move::Down) && m_x < 0)
        m_x = lineX(m_position);
    bool adjustX = true;
    const Pos target = moveTarget(op, mode, &adjustX);
    if (target < 0)
        return false;
    const bool moved = target != m_position;
    m_position = target;
    if (mode == MoveMode::MoveAnchor)
        m_anchor = m_position;
    if (adjustX)
        setX();
    return moved;
}

void TextArea::setCursorPosition(qint64 position, MoveMode mode)
{
    position = std::clamp<Pos>(position, 0, length());
    // Never inside a CR LF pair or a surrogate pair.
    if (position > 0 && position < length()) {
        const char16_t before = buffer().at(position - 1);
        const char16_t at = buffer().at(position);
        if ((before == u'\r' && at == u'\n')
            || (QChar::isHighSurrogate(before) && QChar::isLowSurrogate(at)))
            --position;
    }
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    setCursor(position, mode == MoveMode::KeepAnchor ? m_anchor : position);
    setX();
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::setCursor(Pos position, Pos anchor)
{
    m_position = position;
    m_anchor = anchor;
}

void TextArea::cursorChanged(Pos oldPosition, Pos oldAnchor, bool forceSelectionEvent)
{
    if (m_position != oldPosition) {
        m_pageYValid = false;
        QAccessibleTextCursorEvent event(this, int(m_position));
        QAccessible::updateAccessibility(&event);
        emit cursorPositionChanged();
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
        emit selectionChanged();
        QAccessibleTextSelectionEvent event(this, int(m_anchor), int(m_position));
        QAccessible::updateAccessibility(&event);
    }
    if (isPreediting() && m_preeditPos != m_position)
        m_preeditPos = m_position;
    updateMicroFocus();
    const Pos from = std::min({m_position, m_anchor, oldPosition, oldAnchor});
    const Pos to = std::max({m_position, m_anchor, oldPosition, oldAnchor});
    updateLines(lineOf(std::min<Pos>(from, length())), lineOf(std::min<Pos>(to, length())));
}

// ---- Keys ----

bool TextArea::isMenuShortcut(const QKeyEvent &event) const
{
    return m_menuShortcuts.contains(QKeySequence(event.keyCombination()));
}

bool TextArea::isEditShortcut(const QKeyEvent &event) const
{
    // QInputControl's list of the keys that a text edit takes before any shortcut.
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier
        || modifiers == Qt::KeypadModifier) {
        if (event.key() < Qt::Key_Escape)
            return true;
        switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Delete:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Backspace:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Tab:
            return true;
        default:
            return false;
        }
    }
    for (const QKeySequence::StandardKey key :
         {QKeySequence::Copy, QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo,
          QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
          QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
          QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord,
          QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine,
          QKeySequence::SelectStartOfBlock, QKeySequence::SelectEndOfBlock,
          QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
          QKeySequence::SelectAll}) {
        if (event.matches(key))
            return true;
    }
    return isRedo(event);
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
        if (isEditShortcut(*key))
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
    Move op;
    MoveMode mode = MoveMode::MoveAnchor;
    const Pos line = lineOf(m_position);
    if (e->matches(QKeySequence::MoveToNextChar)) {
        op = Move::Right;
    } else if (e->matches(QKeySequence::MoveToPreviousChar)) {
        op = Move::Left;
    } else if (e->matches(QKeySequence::SelectNextChar)) {
        op = Move::Right;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectPreviousChar)) {
        op = Move::Left;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectNextWord)) {
        op = Move::WordRight;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectPreviousWord)) {
        op = Move::WordLeft;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectStartOfLine)
               || e->matches(QKeySequence::SelectStartOfBlock)) {
        op = Move::StartOfLine;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectEndOfLine)
               || e->matches(QKeySequence::SelectEndOfBlock)) {
        op = Move::EndOfLine;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectStartOfDocument)) {
        op = Move::Start;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectEndOfDocument)) {
        op = Move::End;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectPreviousLine)) {
        op = line == 0 ? Move::Start : Move::Up;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::SelectNextLine)) {
        op = line + 1 == lineCount() ? Move::End : Move::Down;
        mode = MoveMode::KeepAnchor;
    } else if (e->matches(QKeySequence::MoveToNextWord)) {
        op = Move::WordRight;
    } else if (e->matches(QKeySequence::MoveToPreviousWord)) {
        op = Move::WordLeft;
    } else if (e->matches(QKeySequence::MoveToEndOfBlock)
               || e->matches(QKeySequence::MoveToEndOfLine)) {
        op = Move::EndOfLine;
    } else if (e->matches(QKeySequence::MoveToStartOfBlock)
               || e->matches(QKeySequence::MoveToStartOfLine)) {
        op = Move::StartOfLine;
    } else if (e->matches(QKeySequence::MoveToNextLine)) {
        op = Move::Down;
    } else if (e->matches(QKeySequence::MoveToPreviousLine)) {
        op = Move::Up;
    } else if (e->matches(QKeySequence::MoveToStartOfDocument)) {
        op = Move::Start;
    } else if (e->matches(QKeySequence::MoveToEndOfDocument)) {
        op = Move::End;
    } else {
        return false;
    }
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    movePosition(op, mode);
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor, mode == MoveMode::KeepAnchor);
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
        const Pos oldPosition = m_position;
        const Pos oldAnchor = m_anchor;
        bool handled = true;
        bool notified = false; // the slot that ran has told of the change itself
        try {
            if (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier)) {
                deletePreviousChar();
            } else if (e->matches(QKeySequence::InsertParagraphSeparator)
                       || e->matches(QKeySequence::InsertLineSeparator)) {
                insertLineBreak();
            } else if (e->matches(QKeySequence::Undo)) {
                undo();
                notified = true;
            } else if (isRedo(*e)) {
                redo();
                notified = true;
            } else if (e->matches(QKeySequence::Cut)) {
                cut();
                notified = true;
            } else if (e->matches(QKeySequence::Paste)) {
                QClipboard::Mode mode = QClipboard::Clipboard;
                if (QGuiApplication::clipboard()->supportsSelection()
                    && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)
                    && e->key() == Qt::Key_Insert)
                    mode = QClipboard::Selection;
                if (const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode))
                    insertFromMimeData(data);
            } else if (e->matches(QKeySequence::Delete)) {
                deleteChar();
            } else if (e->matches(QKeySequence::Backspace)) {
                deletePreviousChar();
            } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
                if (!hasSelection())
                    movePosition(Move::NextWord, MoveMode::KeepAnchor);
                removeSelectedText();
            } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
                if (!hasSelection())
                    movePosition(Move::PreviousWord, MoveMode::KeepAnchor);
                removeSelectedText();
            } else if (e->matches(QKeySequence::DeleteEndOfLine)) {
                const Pos line = lineOf(m_position);
                if (m_position + 1 == lineEnd(line))
                    movePosition(Move::Right, MoveMode::KeepAnchor);
                else
                    movePosition(Move::EndOfLine, MoveMode::KeepAnchor);
                removeSelectedText();
            } else if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier) {
                setOverwriteMode(!m_overwrite);
            } else if (isAcceptableInput(*e)) {
                if (m_overwrite && !hasSelection() && m_position != lineEnd(lineOf(m_position)))
                    deleteChar();
                insertPlain(e->text());
            } else {
                handled = false;
            }
        } catch (const std::bad_alloc &) {
            // No room for the edit: the text stays as it was.
        }
        if (!handled) {
            e->ignore();
            return;
        }
        if (!notified)
            cursorChanged(oldPosition, oldAnchor);
    }
    setClipboardSelection();
    e->accept();
    m_cursorOn = true; // shown again at once after a key, as QWidgetTextControl does
    ensureCursorVisible();
}

void TextArea::pageUpDown(bool down, MoveMode mode, bool moveCursor)
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    const qreal h = m_layouts.lineHeight();
    const Pos count = lineCount();
    const auto verticalOffset = [this] { return topLine() == 0 ? -Margin : 0; };
    // The y of the cursor's line relative to the top line's top.
    const auto cursorTop = [&] { return qreal(lineOf(m_position) - topLine()) * h; };
    const auto blockHeight = [&](Pos line) { return h + (line + 1 == count ? Margin : 0); };

    if (moveCursor) {
        ensureCursorVisible();
        if (!m_pageYValid)
            m_pageY = cursorTop() - verticalOffset();
    }
    qreal lastY = m_pageY;
    const qreal visibleTop = verticalOffset();
    const qreal visibleHeight = viewport()->height();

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
        if (moveCursor) {
            lastY += verticalOffset();
            bool moved = false;
            do {
                moved = movePosition(Move::Down, mode);
            } while (moved && cursorTop() < lastY);
        }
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
        if (moveCursor) {
            lastY += verticalOffset();
            bool moved = false;
            do {
                moved = movePosition(Move::Up, mode);
            } while (moved && cursorTop() > lastY);
        }
    }
    if (moveCursor) {
        ensureCursorVisible();
        cursorChanged(oldPosition, oldAnchor);
        if (mode == MoveMode::KeepAnchor)
            setClipboardSelection();
        m_pageYValid = true;
    }
}

// ---- Edits ----

void TextArea::insertPlain(const QString &text)
{
    const std::u16string units = withCrLf(text);
    const bool grouped = hasSelection() || units.find_first_of(u"\r\n") != std::u16string::npos;
    std::optional<Group> group;
    if (grouped)
        group.emplace(*this);
    if (hasSelection()) {
        const Pos from = selectionStart();
        const Pos count = selectionEnd() - from;
        setCursor(from, from);
        m_document.remove(from, count);
    }
    if (!units.empty()) {
        const Pos at = m_position;
        m_document.insert(at, units);
        setCursor(at + Pos(units.size()), at + Pos(units.size()));
    }
    setX();
}

void TextArea::insertText(const QString &text)
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    {
        Group group(*this);
        insertPlain(text);
    }
    finishEdit();
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::insertLineBreak()
{
    Group group(*this);
    insertPlain(QStringLiteral("\r\n"));
}

void TextArea::removeSelectedText()
{
    if (!hasSelection())
        return;
    const Pos from = selectionStart();
    const Pos count = selectionEnd() - from;
    Group group(*this);
    setCursor(from, from);
    m_document.remove(from, count);
    setX();
}

void TextArea::deleteChar()
{
    if (hasSelection()) {
        removeSelectedText();
        return;
    }
    if (m_position >= length()) {
        setX(); // as in QPlainTextEdit, the key takes the column afresh even when nothing goes
        return;
    }
    const Pos end = nextPosition(m_position, QTextLayout::SkipCharacters);
    m_document.remove(m_position, end - m_position);
    setX();
}

void TextArea::deletePreviousChar()
{
    if (hasSelection()) {
        removeSelectedText();
        return;
    }
    if (m_position < 1) {
        setX();
        return;
    }
    // One unit, but both halves of a surrogate pair and both characters of a CR LF.
    Pos from = m_position - 1;
    const char16_t c = buffer().at(from);
    if (from > 0) {
        const char16_t before = buffer().at(from - 1);
        if ((QChar::isLowSurrogate(c) && QChar::isHighSurrogate(before))
            || (c == u'\n' && before == u'\r'))
            --from;
    }
    const Pos count = m_position - from;
    setCursor(from, from);
    m_document.remove(from, count);
    setX();
}

void TextArea::deleteSelection()
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    removeSelectedText();
    finishEdit();
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::finishEdit()
{
    ensureCursorVisible();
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
        EditScope scope(*this);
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
    m_overwrite = overwrite;
    repaintCursor();
}

// ---- The clipboard ----

QMimeData *TextArea::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(clipboardText(selectionStart(), selectionEnd()));
    return data;
}

bool TextArea::canInsertFromMimeData(const QMimeData *source) const
{
    return source && source->hasText() && !source->text().isEmpty();
}

void TextArea::insertFromMimeData(const QMimeData *source)
{
    if (!canInsertFromMimeData(source))
        return;
    const QString text = source->text();
    Group group(*this);
    insertPlain(text);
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
    QMimeData *data = selectionEnd() - selectionStart() > EagerSelectionLimit
            ? new SelectionMimeData(this, selectionStart(), selectionEnd())
            : createMimeDataFromSelection();
    clipboard->setMimeData(data, QClipboard::Selection);
}

void TextArea::copy()
{
    if (!hasSelection())
        return;
    try {
        QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
    } catch (const std::bad_alloc &) {
    }
}

void TextArea::cut()
{
    if (!hasSelection())
        return;
    copy();
    deleteSelection();
}

void TextArea::paste()
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    try {
        insertFromMimeData(QGuiApplication::clipboard()->mimeData());
    } catch (const std::bad_alloc &) {
    }
    finishEdit();
    cursorChanged(oldPosition, oldAnchor);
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

qreal TextArea::topMargin() const
{
    return topLine() == 0 ? Margin : 0;
}

Pos TextArea::topLine() const
{
    return verticalScrollBar()->value();
}

void TextArea::setTopLine(Pos line)
{
    verticalScrollBar()->setValue(int(std::clamp<Pos>(line, 0, verticalScrollBar()->maximum())));
}

qreal TextArea::lineTop(Pos line) const
{
    return qreal(line - topLine()) * m_layouts.lineHeight() + topMargin();
}

int TextArea::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int TextArea::cursorWidth() const
{
    return style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
}

int TextArea::visibleLinesFromBottom() const
{
    // As a QPlainTextEdit counts them: the lines that fit wholly above the bottom margin.
    const qreal visible = viewport()->height() - Margin - 1;
    const qreal h = m_layouts.lineHeight();
    const Pos count = lineCount();
    qreal y = h + Margin;
    int lines = 0;
    while (lines < count && y <= visible) {
        ++lines;
        y += h;
    }
    return lines;
}

void TextArea::updateScrollBars()
{
    m_scrollBarsPending = false;
    QScrollBar *vertical = verticalScrollBar();
    const Pos count = lineCount();
    int maximum = 0;
    int page = 0;
    if (isVisible()) {
        page = visibleLinesFromBottom();
        maximum = int(std::max<Pos>(0, count - page));
    } else {
        maximum = int(std::max<Pos>(0, count - 1));
        page = int(viewport()->height() / std::max<qreal>(1, m_layouts.lineHeight()));
    }
    if (m_editDepth > 0)
        maximum = std::max(maximum, vertical->maximum());
    vertical->setRange(0, maximum);
    vertical->setPageStep(page);
    QScrollBar *horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    int across = std::max(0, int(m_widest + 2 * Margin) - width);
    if (m_editDepth > 0)
        across = std::max(across, horizontal->maximum());
    horizontal->setRange(0, across);
    horizontal->setPageStep(width);
}

void TextArea::findWidest()
{
    const auto [width, line] = m_layouts.widestLaidOut();
    m_widest = width;
    m_widestLine = line;
}

void TextArea::meetLine(Pos line)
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
    if (!m_scrollBarsPending) {
        m_scrollBarsPending = true;
        QMetaObject::invokeMethod(
                this, [this] { updateScrollBars(); }, Qt::QueuedConnection);
    }
}

void TextArea::updateLines(Pos first, Pos last)
{
    const qreal h = m_layouts.lineHeight();
    const Pos top = topLine();
    const Pos bottom = top + Pos(viewport()->height() / std::max<qreal>(1, h)) + 1;
    first = std::max(first, top);
    last = std::min(last, bottom);
    if (first > last)
        return;
    const qreal y0 = lineTop(first);
    const qreal y1 = lineTop(last) + h;
    viewport()->update(
            QRect(0, int(std::floor(y0)) - 1, viewport()->width(), int(std::ceil(y1 - y0)) + 2));
}

QRectF TextArea::positionRect(Pos pos) const
{
    const Pos line = lineOf(pos);
    const Pos start = lineStart(line);
    const Pos offset = pos - start;
    qreal x = 0;
    qreal width = cursorWidth();
    if (isPreediting() && lineOf(m_preeditPos) == line) {
        auto preedit
                = m_layouts.withPreedit(line, m_preeditPos - start, m_preedit, m_preeditFormats);
        const int at = int(m_preeditPos - start - preedit->piece.start);
        int index = int(offset - preedit->piece.start);
        if (index == at)
            index += m_preeditCursor;
        else if (index > at)
            index += int(m_preedit.size());
        x = preedit->piece.line().cursorToX(index);
    } else {
        x = m_layouts.cursorToX(line, offset);
        if (m_overwrite) {
            if (pos < lineEnd(line))
                width += m_layouts.cursorToX(line,
                                             nextPosition(pos, QTextLayout::SkipCharacters) - start)
                        - x;
            else
                width += QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));
        }
    }
    return QRectF(Margin + x - horizontalOffset(), lineTop(line), width, m_layouts.lineHeight());
}

QRect TextArea::cursorRect(qint64 position) const
{
    return positionRect(std::clamp<Pos>(position, 0, length())).toRect();
}

QRect TextArea::cursorRect() const
{
    return cursorRect(m_position);
}

Pos TextArea::hitTest(const QPointF &point) const
{
    // As QPlainTextEdit has it: above the first line is the start of the text, below the last
    // line its end.
    const qreal h = m_layouts.lineHeight();
    const Pos line = topLine() + Pos(std::floor((point.y() - topMargin()) / h));
    if (line < 0)
        return 0;
    if (line >= lineCount())
        return length();
    const qreal x = point.x() - Margin + horizontalOffset();
    const Pos offset = m_layouts.xToCursor(line, x,
                                           m_overwrite ? QTextLine::CursorOnCharacter
                                                       : QTextLine::CursorBetweenCharacters);
    return lineStart(line) + offset;
}

TextArea::Pos TextArea::cursorForPosition(const QPoint &viewportPoint) const
{
    return hitTest(viewportPoint);
}

void TextArea::ensureVisible(Pos pos)
{
    // As QPlainTextEdit scrolls: the cursor's line becomes the last one that is wholly shown,
    // or the first when it lies above.
    const qreal h = m_layouts.lineHeight();
    const Pos line = lineOf(pos);
    const Pos top = topLine();
    const qreal visibleTop = top == 0 ? -Margin : 0;
    const qreal visibleHeight = viewport()->height();
    const qreal lineTopY = qreal(line - top) * h;
    if (lineTopY + h >= visibleTop + visibleHeight) {
        qreal y = h;
        Pos block = line;
        Pos after = line;
        while (y < visibleHeight && block > 0) {
            after = block;
            --block;
            y += h;
        }
        const qreal offset = block == 0 ? -Margin : 0;
        setTopLine(y - offset <= visibleHeight ? block : after);
    } else if (lineTopY < visibleTop) {
        setTopLine(line);
    }
}

void TextArea::ensureCursorVisible()
{
    meetLine(lineOf(m_position));
    if (m_scrollBarsPending)
        updateScrollBars();
    const QRect visible = viewport()->rect();
    const QRect cursor = cursorRect();
    if (cursor.top() < visible.top() || cursor.bottom() > visible.bottom())
        ensureVisible(m_position);
    if (cursor.left() < visible.left() || cursor.right() > visible.right())
        horizontalScrollBar()->setValue(cursor.center().x() + horizontalOffset()
                                        - visible.width() / 2);
}

void TextArea::scrollContentsBy(int, int)
{
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
}

void TextArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    QRect clip = event->rect();
    // The right margin stays clear, as in a QPlainTextEdit.
    const int right = -horizontalOffset()
            + int(std::max<qreal>(viewport()->width(), m_widest + 2 * Margin)) - Margin
            + cursorWidth();
    clip.setRight(std::min(clip.right(), right));
    painter.setClipRect(clip);
    painter.setPen(palette().text().color());

    const qreal h = m_layouts.lineHeight();
    const Pos count = lineCount();
    qreal y = topMargin();
    for (Pos line = topLine(); line < count; ++line) {
        if (y + h >= clip.top() && y <= clip.bottom())
            paintLine(painter, line, clip);
        y += h;
        if (y > viewport()->height())
            break;
    }
}

void TextArea::paintLine(QPainter &painter, Pos line, const QRect &clip)
{
    const Pos start = lineStart(line);
    const Pos end = lineEnd(line);
    const QPointF origin(Margin - horizontalOffset(), lineTop(line));

    std::unique_ptr<LineLayouts::PreeditLayout> preedit;
    LineLayouts::Piece piece;
    int preeditAt = -1;
    if (isPreediting() && lineOf(m_preeditPos) == line) {
        preedit = m_layouts.withPreedit(line, m_preeditPos - start, m_preedit, m_preeditFormats);
        piece = preedit->piece;
        preeditAt = int(m_preeditPos - start - piece.start);
    } else {
        piece = m_layouts.forView(line, clip.left() - origin.x(), clip.right() - origin.x());
    }
    meetLine(line);

    // The layout's index of a position of this line; past its end for the line break.
    const int shift = preeditAt >= 0 ? int(m_preedit.size()) : 0;
    const auto index = [&](Pos pos) -> Pos {
        if (pos > end)
            return piece.length + 1 + shift;
        Pos i = pos - start - piece.start;
        if (preeditAt >= 0 && i > preeditAt)
            i += shift;
        return std::clamp<Pos>(i, -1, piece.length + 1 + shift);
    };

    QList<QTextLayout::FormatRange> selections;
    const QPalette::ColorGroup group = m_hasFocus ? QPalette::Active : QPalette::Inactive;
    const Pos selFrom = selectionStart();
    const Pos selTo = selectionEnd();
    if (hasSelection() && selFrom <= end + (end < length() ? 1 : 0) && selTo > start) {
        QTextLayout::FormatRange range;
        range.start = int(index(selFrom));
        range.length = int(index(selTo) - range.start);
        range.format.setBackground(palette().brush(group, QPalette::Highlight));
        range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
        if (range.length > 0)
            selections.append(range);
    }

    const bool dropCaret = m_dropPosition >= 0;
    const Pos cursorPos = dropCaret ? m_dropPosition : m_position;
    const bool cursorHere = lineOf(cursorPos) == line
            && (dropCaret || (m_cursorOn && !m_hideCursor && isEnabled()));
    bool blockCursor
            = cursorHere && !dropCaret && m_overwrite && !isPreediting() && cursorPos < end;
    if (blockCursor) {
        QTextLayout::FormatRange range;
        range.start = int(index(cursorPos));
        range.length
                = int(index(nextPosition(cursorPos, QTextLayout::SkipCharacters)) - range.start);
        range.format.setForeground(palette().base());
        range.format.setBackground(palette().text());
        selections.append(range);
    }

    piece.layout->draw(&painter, origin, selections, clip);
    if (piece.controls && !piece.controls->empty())
        drawControls(painter, piece, origin, start, index(selFrom),
                     hasSelection() ? index(selTo) : -1, preeditAt, shift);

    if (cursorHere && !blockCursor) {
        int at = int(index(cursorPos));
        if (preeditAt >= 0 && !dropCaret)
            at = preeditAt + m_preeditCursor;
        piece.layout->drawCursor(&painter, origin, at, cursorWidth());
    }
}

void TextArea::drawControls(QPainter &painter, const LineLayouts::Piece &piece, QPointF origin,
                            Pos start, Pos selFrom, Pos selTo, int preeditAt, int shift)
{
    const QTextLine line = piece.line();
    const QPalette::ColorGroup group = m_hasFocus ? QPalette::Active : QPalette::Inactive;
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
                         palette().brush(group, selected ? QPalette::Highlight : QPalette::Base));
        QColor ink = palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        // The character the box stands for (the layout may hold a stand-in).
        const int unit = (preeditAt >= 0 && i >= preeditAt + shift) ? i - shift : i;
        const char16_t c = buffer().at(start + piece.start + unit);
        ink.setAlphaF(0.55f);
        painter.setPen(ink);
        painter.drawRect(cell.adjusted(1.5, 2.5, -1.5, -2.5));
        ink.setAlphaF(1.0f);
        painter.setPen(ink);
        painter.drawText(cell, Qt::AlignCenter, LineLayouts::controlLabel(c));
    }
    painter.restore();
}

void TextArea::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_layouts.setAlignWidth(std::max(0, viewport()->width() - 2 * Margin));
    updateScrollBars();
}

void TextArea::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    m_layouts.setAlignWidth(std::max(0, viewport()->width() - 2 * Margin));
    updateScrollBars();
}

void TextArea::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
        m_layouts.setFont(font());
        m_widest = 0;
        m_widestLine = -1;
        updateScrollBars();
        viewport()->update();
        break;
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
        viewport()->update();
        break;
    case QEvent::ActivationChange:
        if (!isActiveWindow())
            m_autoScrollTimer.stop();
        break;
    default:
        break;
    }
}

// ---- Focus and the blinking caret ----

void TextArea::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    m_hasFocus = true;
    updateCursorBlinking();
    viewport()->update();
}

void TextArea::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_hasFocus = false;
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
    if (m_hasFocus) {
        const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
        if (flashTime >= 2)
            m_blinkTimer.start(flashTime / 2, this);
    }
    m_cursorOn = m_hasFocus;
    repaintCursor();
}

void TextArea::repaintCursor()
{
    const QRect rect = cursorRect().adjusted(-4, 0, 4, 0);
    viewport()->update(rect);
    if (m_dropPosition >= 0)
        viewport()->update(cursorRect(m_dropPosition).adjusted(-4, 0, 4, 0));
}

void TextArea::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_blinkTimer.timerId()) {
        m_cursorOn = !m_cursorOn;
        if (hasSelection())
            m_cursorOn &= style()->styleHint(QStyle::SH_BlinkCursorWhenTextSelected, nullptr, this)
                    != 0;
        repaintCursor();
    } else if (event->timerId() == m_tripleClickTimer.timerId()) {
        m_tripleClickTimer.stop();
    } else if (event->timerId() == m_autoScrollTimer.timerId()) {
        QRect visible = viewport()->rect();
        QPoint pos;
        if (m_inDrag) {
            pos = m_autoScrollDragPos;
            visible.adjust(std::min(visible.width() / 3, 20), std::min(visible.height() / 3, 20),
                           -std::min(visible.width() / 3, 20), -std::min(visible.height() / 3, 20));
        } else {
            const QPoint global = QCursor::pos();
            pos = viewport()->mapFromGlobal(global);
            QMouseEvent move(QEvent::MouseMove, pos, viewport()->mapTo(window(), pos), global,
                             Qt::LeftButton, Qt::LeftButton, QGuiApplication::keyboardModifiers());
            mouseMoveEvent(&move);
        }
        const int deltaY
                = std::max(pos.y() - visible.top(), visible.bottom() - pos.y()) - visible.height();
        const int deltaX
                = std::max(pos.x() - visible.left(), visible.right() - pos.x()) - visible.width();
        int delta = std::max(deltaX, deltaY);
        if (delta >= 0) {
            delta = std::max(delta, 7);
            m_autoScrollTimer.start(4900 / (delta * delta), this);
            if (deltaY > 0)
                verticalScrollBar()->triggerAction(pos.y() < visible.center().y()
                                                           ? QAbstractSlider::SliderSingleStepSub
                                                           : QAbstractSlider::SliderSingleStepAdd);
            if (deltaX > 0)
                horizontalScrollBar()->triggerAction(
                        pos.x() < visible.center().x() ? QAbstractSlider::SliderSingleStepSub
                                                       : QAbstractSlider::SliderSingleStepAdd);
        }
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// ---- The mouse ----

void TextArea::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    m_pressPos = pos.toPoint();
    m_mightStartDrag = false;
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    m_mousePressed = true;
    commitPreedit();

    if (m_tripleClickTimer.isActive()
        && (pos - m_tripleClickPoint).toPoint().manhattanLength()
                < QApplication::startDragDistance()) {
        // A third click selects the line with its line break.
        const Pos line = lineOf(m_position);
        setCursor(lineEnd(line), lineStart(line));
        m_position = nextPosition(m_position, QTextLayout::SkipCharacters);
        m_lineSelStart = m_anchor;
        m_lineSelEnd = m_position;
        m_lineSelPosition = m_position;
        m_tripleClickTimer.stop();
        setX();
    } else {
        const Pos hit = hitTest(pos);
        if (event->modifiers() == Qt::ShiftModifier) {
            if (m_lineSelStart >= 0 && m_lineSelStart != m_lineSelEnd)
                extendLinewiseSelection(hit);
            else if (m_wordAnchor >= 0 && m_wordAnchor != m_wordPosition)
                extendWordwiseSelection(hit, pos.x() + horizontalOffset());
            else
                setCursor(hit, m_anchor);
            setX();
        } else {
            if (hasSelection() && hit >= selectionStart() && hit <= selectionEnd()) {
                m_mightStartDrag = true;
                return;
            }
            setCursor(hit, hit);
            setX();
            m_wordAnchor = m_wordPosition = -1;
            m_lineSelStart = m_lineSelEnd = m_lineSelPosition = -1;
        }
    }
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
}

void TextArea::mouseMoveEvent(QMouseEvent *event)
{
    m_inDrag = false;
    const QPointF pos = event->position();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    if (m_mightStartDrag) {
        if ((pos.toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance())
            startDrag();
        return;
    }
    const Pos hit = hitTest(pos);
    if (m_lineSelStart >= 0 && m_lineSelStart != m_lineSelEnd)
        extendLinewiseSelection(hit);
    else if (m_wordAnchor >= 0 && m_wordAnchor != m_wordPosition)
        extendWordwiseSelection(hit, pos.x() + horizontalOffset());
    else if (m_mousePressed && !isPreediting())
        setCursor(hit, m_anchor);
    setX();
    cursorChanged(oldPosition, oldAnchor, true);

    // Beyond the edge the view scrolls on its own while the button is held.
    if (event->source() == Qt::MouseEventNotSynthesized) {
        if (viewport()->rect().contains(pos.toPoint()))
            m_autoScrollTimer.stop();
        else if (!m_autoScrollTimer.isActive())
            m_autoScrollTimer.start(100, this);
    }
}

void TextArea::mouseReleaseEvent(QMouseEvent *event)
{
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    const QPointF pos = event->position();
    if (m_mightStartDrag && (event->button() & Qt::LeftButton)) {
        m_mousePressed = false;
        const Pos hit = hitTest(pos);
        setCursor(hit, hit);
        setX();
    }
    if (m_mousePressed) {
        m_mousePressed = false;
        setClipboardSelection();
        cursorChanged(oldPosition, oldAnchor, true);
    } else if (event->button() == Qt::MiddleButton
               && QGuiApplication::clipboard()->supportsSelection()) {
        // Middle-click pastes the X11 selection where it is clicked.
        const Pos hit = hitTest(pos);
        setCursor(hit, hit);
        setX();
        try {
            if (const QMimeData *data
                = QGuiApplication::clipboard()->mimeData(QClipboard::Selection))
                insertFromMimeData(data);
        } catch (const std::bad_alloc &) {
        }
        cursorChanged(oldPosition, oldAnchor);
    } else {
        cursorChanged(oldPosition, oldAnchor);
    }
    if (event->source() == Qt::MouseEventNotSynthesized && m_autoScrollTimer.isActive()) {
        m_autoScrollTimer.stop();
        ensureCursorVisible();
    }
}

void TextArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_mightStartDrag = false;
    commitPreedit();
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    const Pos hit = hitTest(event->position());
    setCursor(hit, hit);
    const Pos line = lineOf(hit);
    const bool select = lineEnd(line) > lineStart(line);
    if (select) {
        movePosition(Move::StartOfWord, MoveMode::MoveAnchor);
        movePosition(Move::EndOfWord, MoveMode::KeepAnchor);
    }
    setX();
    m_wordAnchor = m_anchor;
    m_wordPosition = m_position;
    m_tripleClickPoint = event->position();
    m_tripleClickTimer.start(QApplication::doubleClickInterval(), this);
    cursorChanged(oldPosition, oldAnchor);
    if (select)
        setClipboardSelection();
}

void TextArea::extendWordwiseSelection(Pos suggested, qreal mouseX)
{
    const Pos wordStart = std::min(m_wordAnchor, m_wordPosition);
    const Pos wordEnd = std::max(m_wordAnchor, m_wordPosition);
    // Within the word of the double click: that word.
    if (suggested >= wordStart && suggested <= wordEnd) {
        setCursor(m_wordPosition, m_wordAnchor);
        return;
    }
    // The word under the mouse, as QWidgetTextControl finds it: from the suggested position
    // back to its word's start, and on to that word's end.
    const Pos savedPosition = m_position;
    const Pos savedAnchor = m_anchor;
    setCursor(suggested, m_wordAnchor);
    const auto restore = [&] { setCursor(savedPosition, savedAnchor); };
    if (!movePosition(Move::StartOfWord, MoveMode::MoveAnchor)) {
        restore();
        return;
    }
    const Pos startPos = m_position;
    const qreal startX = Margin + lineX(startPos);
    if (!movePosition(Move::EndOfWord, MoveMode::MoveAnchor)) {
        restore();
        return;
    }
    const Pos endPos = m_position;
    if (lineOf(endPos) != lineOf(startPos) || endPos == startPos) {
        restore();
        return;
    }
    const qreal endX = Margin + lineX(endPos);
    if (mouseX < startX || mouseX > endX) {
        restore();
        return;
    }
    // The word of the double click stays selected, on the side away from the mouse.
    const Pos anchor = suggested < m_wordPosition ? wordEnd : wordStart;
    setCursor(mouseX - startX < endX - mouseX ? startPos : endPos, anchor);
    setClipboardSelection();
}

void TextArea::extendLinewiseSelection(Pos suggested)
{
    if (suggested >= m_lineSelStart && suggested <= m_lineSelEnd) {
        setCursor(m_lineSelEnd, m_lineSelStart);
        return;
    }
    const Pos line = lineOf(suggested);
    if (suggested < m_lineSelPosition) {
        setCursor(lineStart(line), m_lineSelEnd);
    } else {
        setCursor(nextPosition(lineEnd(line), QTextLayout::SkipCharacters), m_lineSelStart);
    }
    setClipboardSelection();
}

void TextArea::startDrag()
{
    m_mousePressed = false;
    auto *drag = new QDrag(viewport());
    drag->setMimeData(createMimeDataFromSelection());
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    if (action == Qt::MoveAction && drag->target() != viewport())
        deleteSelection();
}

void TextArea::dragEnterEvent(QDragEnterEvent *event)
{
    m_inDrag = true;
    if (!canInsertFromMimeData(event->mimeData())) {
        event->ignore();
        return;
    }
    m_dropPosition = -1;
    event->acceptProposedAction();
}

void TextArea::dragMoveEvent(QDragMoveEvent *event)
{
    m_autoScrollDragPos = event->position().toPoint();
    if (!m_autoScrollTimer.isActive())
        m_autoScrollTimer.start(100, this);
    if (!canInsertFromMimeData(event->mimeData())) {
        event->ignore();
        return;
    }
    repaintCursor();
    m_dropPosition = hitTest(event->position());
    repaintCursor();
    event->acceptProposedAction();
}

void TextArea::dragLeaveEvent(QDragLeaveEvent *)
{
    m_inDrag = false;
    m_autoScrollTimer.stop();
    repaintCursor();
    m_dropPosition = -1;
}

void TextArea::dropEvent(QDropEvent *event)
{
    m_inDrag = false;
    m_autoScrollTimer.stop();
    repaintCursor();
    m_dropPosition = -1;
    if (!canInsertFromMimeData(event->mimeData())) {
        event->ignore();
        return;
    }
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    Pos at = hitTest(event->position());
    try {
        Group group(*this);
        if (event->dropAction() == Qt::MoveAction && event->source() == viewport()
            && hasSelection()) {
            // Moved within the text area: out of its old place first.
            const Pos from = selectionStart();
            const Pos to = selectionEnd();
            if (at >= to)
                at -= to - from;
            else if (at > from)
                at = from;
            removeSelectedText();
        }
        setCursor(at, at);
        insertFromMimeData(event->mimeData());
    } catch (const std::bad_alloc &) {
    }
    ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
    event->acceptProposedAction();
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
    m_preedit.clear();
    m_preeditFormats.clear();
    m_preeditCursor = 0;
    updateLines(lineOf(m_position), lineOf(m_position));
}

void TextArea::inputMethodEvent(QInputMethodEvent *event)
{
    const bool gettingInput = !event->commitString().isEmpty()
            || event->preeditString() != m_preedit || event->replacementLength() > 0;
    const Pos oldPosition = m_position;
    const Pos oldAnchor = m_anchor;
    const Pos oldLine = lineOf(m_position);
    try {
        Group group(*this);
        if (gettingInput)
            removeSelectedText();
        if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
            const Pos from = std::clamp<Pos>(m_position + event->replacementStart(), 0, length());
            const Pos to = std::clamp<Pos>(from + event->replacementLength(), from, length());
            Pos cursor = m_position;
            if (to > from) {
                m_document.remove(from, to - from);
                if (cursor >= to)
                    cursor -= to - from;
                else if (cursor > from)
                    cursor = from;
            }
            const std::u16string units = withCrLf(event->commitString());
            if (!units.empty()) {
                m_document.insert(from, units);
                if (cursor >= from)
                    cursor += Pos(units.size());
            }
            setCursor(cursor, cursor);
        }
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
        m_preedit = event->preeditString();
        m_preeditPos = m_position;
    }
    m_preeditFormats.clear();
    m_preeditCursor = int(event->preeditString().size());
    m_hideCursor = false;
    QList<QTextLayout::FormatRange> given;
    for (const QInputMethodEvent::Attribute &a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            m_preeditCursor = a.start;
            m_hideCursor = a.length == 0;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
            if (format.isValid())
                given.append({a.start, a.length, format});
        }
    }
    std::sort(given.begin(), given.end(),
              [](const auto &a, const auto &b) { return a.start < b.start; });
    // What the input method leaves without a format of its own is underlined.
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    int at = 0;
    for (const QTextLayout::FormatRange &range : given) {
        if (range.start > at)
            m_preeditFormats.append({at, range.start - at, underline});
        m_preeditFormats.append(range);
        at = std::max(at, range.start + range.length);
    }
    if (at < m_preedit.size())
        m_preeditFormats.append({at, int(m_preedit.size()) - at, underline});

    setX();
    updateLines(std::min(oldLine, lineOf(m_position)), std::max(oldLine, lineOf(m_position)));
    const bool empty = event->preeditString().isEmpty() && event->commitString().isEmpty()
            && event->attributes().isEmpty();
    if (!empty)
        ensureCursorVisible();
    cursorChanged(oldPosition, oldAnchor);
    event->accept();
}

std::pair<TextArea::Pos, TextArea::Pos> TextArea::surroundingRange() const
{
    const Pos line = lineOf(m_position);
    Pos from = lineStart(line);
    Pos to = lineEnd(line);
    if (to - from > 2 * LineLayouts::LongLine) {
        from = std::max(from, m_position - LineLayouts::LongLine);
        to = std::min(to, m_position + LineLayouts::LongLine);
    }
    return {from, to};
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
