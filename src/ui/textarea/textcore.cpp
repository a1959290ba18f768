#include "ui/textarea/textcore.h"

#include "text/codepagetable.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QGuiApplication>
#include <QInputMethod>
#include <QScrollBar>

#include <algorithm>
#include <new>
#include <optional>

namespace {

using Pos = TextBuffer::Pos;

// Accessibility events carry the changed text up to this many units.
constexpr Pos AccessibleTextLimit = 1 << 16;

// Copies the characters of a stretch of the store, dropping the CR of each CR LF; cr carries a
// CR not yet written from one stretch to the next.
template<typename Unit, typename Widen>
char16_t *copyWithoutCrBeforeLf(const Unit *in, Pos n, char16_t *out, bool &cr, Widen widen)
{
    for (Pos i = 0; i < n; ++i) {
        const char16_t c = widen(in[i]);
        if (cr && c != u'\n')
            *out++ = u'\r';
        cr = c == u'\r';
        if (!cr)
            *out++ = c;
    }
    return out;
}

} // namespace

TextCore::TextCore(QAbstractScrollArea &area)
    : m_area(area)
    , m_layouts(m_document.buffer())
    , m_moves(m_document.buffer(), m_layouts)
    , m_edits(m_document, m_model.cursor, m_moves)
    , m_view(area, m_document.buffer(), m_layouts, m_moves, m_model)
{
    m_document.setObserver(&m_hooks);
}

TextCore::~TextCore()
{
    m_document.setObserver(nullptr);
}

// ---- The text ----

QString TextCore::text(Pos pos, Pos count) const
{
    pos = std::clamp<Pos>(pos, 0, length());
    count = std::clamp<Pos>(count, 0, length() - pos);
    QString out(qsizetype(count), Qt::Uninitialized);
    buffer().copy(pos, count, reinterpret_cast<char16_t *>(out.data()));
    return out;
}

QString TextCore::clipboardText(Pos from, Pos to) const
{
    from = std::clamp<Pos>(from, 0, length());
    to = std::clamp<Pos>(to, from, length());
    QString out(qsizetype(to - from), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *end = begin;
    bool cr = false;
    for (Pos pos = from; pos < to;) {
        const TextBuffer::Span span = buffer().span(pos);
        const Pos n = std::min(span.length, to - pos);
        if (span.bytes)
            end = copyWithoutCrBeforeLf(span.bytes, n, end, cr, CodePageTable::characterOf);
        else
            end = copyWithoutCrBeforeLf(span.units, n, end, cr, [](char16_t c) { return c; });
        pos += n;
    }
    if (cr)
        *end++ = u'\r';
    out.truncate(end - begin);
    return out;
}

// ---- Following the document ----

void TextCore::DocumentHooks::textAboutToChange(Pos pos, Pos removed)
{
    m_core.documentAboutToChange(pos, removed);
}

void TextCore::DocumentHooks::textChanged(Pos pos, Pos removed, Pos added)
{
    m_core.documentChanged(pos, removed, added);
}

void TextCore::DocumentHooks::textReplaced()
{
    m_core.documentReplaced();
}

void TextCore::beforeChange() noexcept
{
    if (!m_beforeChange)
        return;
    try {
        m_beforeChange();
    } catch (const std::bad_alloc &) {
    }
}

void TextCore::documentAboutToChange(Pos pos, Pos removed) noexcept
{
    beforeChange();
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

void TextCore::documentChanged(Pos pos, Pos removed, Pos added) noexcept
{
    // Positions that belong to the old text are forgotten. The height that Page Up and Page
    // Down keep goes only with a move of the cursor, as in QPlainTextEdit (cursorChanged).
    m_clickSelection.forget();
    m_model.dropPosition = -1;
    try {
        m_layouts.textChanged(pos, removed, added);
        m_view.textChanged();
        tellAccessibleEdit(pos, removed, added);
    } catch (const std::bad_alloc &) {
        // No room to follow the edit line by line: everything is laid out and drawn afresh.
        m_layouts.clear();
        try {
            m_area.viewport()->update();
        } catch (const std::bad_alloc &) {
        }
    }
}

void TextCore::tellAccessibleEdit(Pos pos, Pos removed, Pos added)
{
    // Assistive technologies hear of every change, with at most AccessibleTextLimit units of
    // its text (made only when one listens).
    if (!QAccessible::isActive())
        return;
    const QString inserted = text(pos, std::min(added, AccessibleTextLimit));
    if (removed == 0) {
        QAccessibleTextInsertEvent event(&m_area, int(pos), inserted);
        QAccessible::updateAccessibility(&event);
    } else if (added == 0) {
        QAccessibleTextRemoveEvent event(&m_area, int(pos), m_editRemovedText);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(&m_area, int(pos), m_editRemovedText, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void TextCore::keepReplacedText() noexcept
{
    m_replacedText.clear();
    try {
        if (QAccessible::isActive())
            m_replacedText = text(0, std::min(length(), AccessibleTextLimit));
    } catch (const std::bad_alloc &) {
    }
}

void TextCore::documentReplaced() noexcept
{
    m_layouts.clear();
    m_view.forgetWidest();
    m_model.cursor = TextCursor();
    m_clickSelection.forget();
    m_model.dropPosition = -1;
    m_pageYValid = false;
    const QString removed = std::move(m_replacedText);
    m_replacedText.clear();
    try {
        m_view.updateScrollBars();
        m_view.setTopLine(0);
        m_view.setHorizontalOffset(0);
        m_area.viewport()->update();
        if (!QAccessible::isActive())
            return;
        // As QPlainTextEdit tells a new text: the old one out, the new one in.
        const QString inserted = text(0, std::min(length(), AccessibleTextLimit));
        if (removed.isEmpty() && !inserted.isEmpty()) {
            QAccessibleTextInsertEvent event(&m_area, 0, inserted);
            QAccessible::updateAccessibility(&event);
        } else if (!removed.isEmpty() && inserted.isEmpty()) {
            QAccessibleTextRemoveEvent event(&m_area, 0, removed);
            QAccessible::updateAccessibility(&event);
        } else if (!removed.isEmpty()) {
            QAccessibleTextUpdateEvent event(&m_area, 0, removed, inserted);
            QAccessible::updateAccessibility(&event);
        }
    } catch (const std::bad_alloc &) {
    }
}

// ---- The cursor ----

void TextCore::setCursor(Pos position, Pos anchor, Why why)
{
    const TextCursor old = m_model.cursor;
    m_model.cursor.set(position, anchor);
    m_model.cursor.x = -1;
    if (why == Why::Shown || why == Why::SelectingShown)
        ensureCursorVisible();
    cursorChanged(old, why);
}

void TextCore::move(Move move, MoveMode mode, Why why)
{
    const TextCursor old = m_model.cursor;
    m_moves.move(m_model.cursor, move, mode);
    if (why == Why::Shown || why == Why::SelectingShown)
        ensureCursorVisible();
    cursorChanged(old, why);
}

void TextCore::page(bool down, MoveMode mode, bool moveCursor)
{
    const TextCursor old = m_model.cursor;
    if (moveCursor) {
        ensureCursorVisible();
        if (!m_pageYValid)
            m_pageY = m_view.lineY(lineOf(position())) - m_view.verticalOffset();
    }
    const qreal y = m_view.scrollPage(down, m_pageY);
    if (!moveCursor)
        return;
    const Pos from = lineOf(position());
    m_moves.moveLines(m_model.cursor, m_view.lineTowards(from, down, y) - from, mode);
    ensureCursorVisible();
    cursorChanged(old, Why::Placed);
    m_pageYValid = true;
}

void TextCore::cursorChanged(const TextCursor &old, Why why)
{
    const Pos position = m_model.cursor.position;
    const Pos anchor = m_model.cursor.anchor;
    const bool forceSelectionEvent = why == Why::Selecting || why == Why::SelectingShown;
    if (position != old.position) {
        m_pageYValid = false;
        QAccessibleTextCursorEvent event(&m_area, int(position));
        QAccessible::updateAccessibility(&event);
    }
    // As QWidgetTextControl reports selection changes.
    bool selectionEvent = forceSelectionEvent;
    if (position != m_lastSelectionPosition || anchor != m_lastSelectionAnchor) {
        const bool had = m_lastSelectionPosition != m_lastSelectionAnchor;
        const bool stateChange = hasSelection() != had;
        if (!forceSelectionEvent && (stateChange || hasSelection()))
            selectionEvent = true;
        m_lastSelectionPosition = position;
        m_lastSelectionAnchor = anchor;
    }
    if (selectionEvent) {
        QAccessibleTextSelectionEvent event(&m_area, int(anchor), int(position));
        QAccessible::updateAccessibility(&event);
    }
    if (m_model.preedit.active() && m_model.preedit.pos != position)
        m_model.preedit.pos = position;
    // What QWidget::updateMicroFocus() does.
    if (&m_area == QGuiApplication::focusObject())
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
    const Pos from = std::min({position, anchor, old.position, old.anchor});
    const Pos to = std::max({position, anchor, old.position, old.anchor});
    m_view.updateLines(lineOf(std::min<Pos>(from, length())), lineOf(std::min<Pos>(to, length())));
}

QRect TextCore::cursorRect(Pos position) const
{
    return m_view.positionRect(std::clamp<Pos>(position, 0, length())).toRect();
}

void TextCore::ensureCursorVisible()
{
    // The ranges now, in the same frame as the edit or move (a queued update would draw the
    // scroll bars once more after it).
    m_view.meetLine(lineOf(position()));
    m_view.updateScrollBars();
    m_view.ensureCaretVisible(position());
}

// ---- Edits ----

bool TextCore::edit(const std::function<void(EditCommands &)> &change, Why why, Step step)
{
    const TextCursor old = m_model.cursor;
    bool done = true;
    try {
        TextView::EditScope scope(m_view);
        std::optional<EditCommands::Group> group;
        if (step == Step::One)
            group.emplace(m_document);
        change(m_edits);
    } catch (const std::bad_alloc &) {
        done = false;
    }
    try {
        if (why == Why::Shown || why == Why::SelectingShown)
            ensureCursorVisible();
        cursorChanged(old, why);
    } catch (const std::bad_alloc &) {
        return false; // the text and the cursor are as the edit left them
    }
    return done;
}

void TextCore::undo()
{
    stepHistory(&TextDocument::undo);
}

void TextCore::redo()
{
    stepHistory(&TextDocument::redo);
}

// Undoes or redoes one step and puts the cursor where the step leaves it; when the history runs
// out of memory on the way, the cursor stays, within the text.
void TextCore::stepHistory(std::optional<TextDocument::Cursor> (TextDocument::*step)())
{
    const TextCursor old = m_model.cursor;
    commitPreedit();
    beforeChange();
    keepReplacedText();
    std::optional<TextDocument::Cursor> cursor;
    try {
        TextView::EditScope scope(m_view);
        cursor = (m_document.*step)();
    } catch (const std::bad_alloc &) {
        cursor = TextDocument::Cursor {std::min<Pos>(anchor(), length()),
                                       std::min<Pos>(position(), length())};
    }
    m_replacedText.clear();
    if (cursor) {
        m_model.cursor.set(cursor->position, cursor->anchor);
        m_model.cursor.x = -1; // nothing to undo or redo keeps the column that Up and Down go to
        ensureCursorVisible();
    }
    cursorChanged(old, Why::Placed);
}

void TextCore::replaceAllBytes(Pos size, const std::function<void(Pos, char *, Pos)> &read)
{
    replaceText([&](const TextDocument::Cursor &before) {
        m_document.replaceAllBytes(size, read, before);
    });
}

void TextCore::adopt(TextBuffer &&text, std::string finalLineEnd)
{
    replaceText([&](const TextDocument::Cursor &before) {
        m_document.adopt(std::move(text), before, std::move(finalLineEnd));
    });
}

void TextCore::replaceText(const std::function<void(const TextDocument::Cursor &before)> &replace)
{
    commitPreedit();
    const TextCursor old = m_model.cursor;
    beforeChange();
    keepReplacedText();
    replace(TextDocument::Cursor {old.anchor, old.position});
    m_replacedText.clear();
    m_model.cursor = TextCursor();
    try {
        cursorChanged(old, Why::Placed);
    } catch (const std::bad_alloc &) {
        // The text is in; only the view may lag behind, and a failure would read as none.
    }
}

// ---- What the model shows beside the text ----

void TextCore::commitPreedit()
{
    if (!m_model.preedit.active())
        return;
    QGuiApplication::inputMethod()->commit();
    if (!m_model.preedit.active())
        return;
    // The input method kept its text: it goes.
    m_model.preedit = Preedit();
    m_view.updateLines(lineOf(position()), lineOf(position()));
}

void TextCore::setOverwrite(bool overwrite)
{
    m_model.overwrite = overwrite;
    repaintCursor();
}

void TextCore::setDropPosition(Pos position)
{
    repaintCursor();
    m_model.dropPosition = position;
    repaintCursor();
}

void TextCore::repaintCursor()
{
    m_area.viewport()->update(cursorRect(position()).adjusted(-4, 0, 4, 0));
    if (m_model.dropPosition >= 0)
        m_area.viewport()->update(cursorRect(m_model.dropPosition).adjusted(-4, 0, 4, 0));
}
