#include "textdocument.h"

#include <algorithm>
#include <cassert>

namespace {

// Beyond this many runs the origin numbers start afresh: one run for the whole text. That only
// stops some later Backspace or Delete steps from merging with earlier ones; it keeps every edit
// cheap however many places were edited.
constexpr std::size_t MaxRuns = std::size_t(1) << 16;

// Removing more than this of a text that holds nothing else moves the whole buffer into the
// history rather than copying it.
constexpr TextDocument::Pos WholeRemoveThreshold = 1 << 20;

bool isBreak(char16_t c)
{
    return c == u'\r' || c == u'\n';
}

bool containsBreak(std::u16string_view text)
{
    return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

} // namespace

// ---- Origins ----

void TextDocument::Origins::reset(Pos size, Pos origin)
{
    m_runs.clear();
    if (size > 0)
        m_runs.push_back({size, origin});
}

void TextDocument::Origins::reserveForEdit(std::size_t runs)
{
    m_runs.reserve(m_runs.size() + runs + 2);
}

std::pair<std::size_t, TextDocument::Pos> TextDocument::Origins::find(Pos pos) const
{
    // Edits come near the end of a short list or anywhere in a long one; a linear walk from the
    // nearer end keeps the common cases cheap.
    Pos start = 0;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        if (pos < start + m_runs[i].length || i + 1 == m_runs.size())
            return {i, start};
        start += m_runs[i].length;
    }
    return {0, 0};
}

std::size_t TextDocument::Origins::splitAt(Pos pos)
{
    Pos start = 0;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        if (pos == start)
            return i;
        const Run run = m_runs[i];
        if (pos < start + run.length) {
            const Pos head = pos - start;
            m_runs[i].length = head;
            m_runs.insert(m_runs.begin() + std::ptrdiff_t(i) + 1,
                          Run {run.length - head, run.origin + head});
            return i + 1;
        }
        start += run.length;
    }
    return m_runs.size();
}

void TextDocument::Origins::mergeAround(std::size_t index)
{
    // Joins the runs at index - 1, index and index + 1 where their numbers follow on.
    const auto joinsNext = [this](std::size_t i) {
        return i + 1 < m_runs.size() && m_runs[i].origin + m_runs[i].length == m_runs[i + 1].origin;
    };
    std::size_t i = index > 0 ? index - 1 : 0;
    const std::size_t end = std::min(index + 2, m_runs.size());
    while (i + 1 < end && i + 1 < m_runs.size()) {
        if (joinsNext(i)) {
            m_runs[i].length += m_runs[i + 1].length;
            m_runs.erase(m_runs.begin() + std::ptrdiff_t(i) + 1);
        } else {
            ++i;
        }
    }
}

void TextDocument::Origins::insert(Pos pos, const Runs &runs)
{
    const std::size_t at = splitAt(pos);
    m_runs.insert(m_runs.begin() + std::ptrdiff_t(at), runs.begin(), runs.end());
    mergeAround(at + runs.size());
    mergeAround(at);
}

TextDocument::Runs TextDocument::Origins::slice(Pos pos, Pos length) const
{
    Runs out;
    if (length <= 0 || m_runs.empty())
        return out;
    auto [i, start] = find(pos);
    Pos offset = pos - start;
    while (length > 0 && i < m_runs.size()) {
        const Pos take = std::min(length, m_runs[i].length - offset);
        out.push_back({take, m_runs[i].origin + offset});
        length -= take;
        offset = 0;
        ++i;
    }
    return out;
}

void TextDocument::Origins::remove(Pos pos, Pos length)
{
    if (length <= 0)
        return;
    const std::size_t first = splitAt(pos);
    const std::size_t last = splitAt(pos + length);
    m_runs.erase(m_runs.begin() + std::ptrdiff_t(first), m_runs.begin() + std::ptrdiff_t(last));
    mergeAround(first);
}

// ---- Steps ----

std::size_t TextDocument::Step::bytes() const
{
    std::size_t n
            = sizeof(Step) + text.capacity() * sizeof(char16_t) + origins.capacity() * sizeof(Run);
    if (saved)
        n += saved->memoryBytes();
    return n;
}

bool TextDocument::Step::endsInLineBreak() const
{
    return !text.empty() && isBreak(text.back());
}

bool TextDocument::Step::holdsLineBreak() const
{
    return saved || containsBreak(text);
}

// ---- The document ----

TextDocument::TextDocument(Pos pieceSize)
    : m_buffer(pieceSize)
{
}
TextDocument::~TextDocument() = default;

void TextDocument::notifyReplaced()
{
    if (m_observer)
        m_observer->textReplaced();
}

void TextDocument::applyInsert(Pos pos, std::u16string_view text, const Runs &origins)
{
    m_origins.reserveForEdit(origins.size());
    if (m_observer)
        m_observer->textAboutToChange(pos, 0);
    m_buffer.insert(pos, text);
    if (m_origins.runCount() > MaxRuns) {
        m_origins.reset(m_buffer.size(), m_nextOrigin);
        m_nextOrigin += m_buffer.size();
    } else {
        m_origins.insert(pos, origins);
    }
    if (m_observer)
        m_observer->textChanged(pos, 0, Pos(text.size()));
}

void TextDocument::applyRemove(Pos pos, Pos length)
{
    // Splitting the runs at both ends may add two; with no room for them the runs start afresh,
    // which needs none, so that nothing can fail once the text has changed.
    bool roomForRuns = true;
    try {
        m_origins.reserveForEdit(0);
    } catch (const std::bad_alloc &) {
        roomForRuns = false;
    }
    if (m_observer)
        m_observer->textAboutToChange(pos, length);
    m_buffer.remove(pos, length);
    if (roomForRuns) {
        m_origins.remove(pos, length);
    } else {
        m_origins.reset(m_buffer.size(), m_nextOrigin);
        m_nextOrigin += m_buffer.size();
    }
    if (m_observer)
        m_observer->textChanged(pos, length, 0);
}

void TextDocument::swapText(Step &step)
{
    const std::size_t before = step.bytes();
    std::swap(m_buffer, *step.saved);
    m_origins.swap(step.savedOrigins);
    m_historyBytes = m_historyBytes - before + step.bytes();
}

void TextDocument::insert(Pos pos, std::u16string_view text)
{
    if (text.empty())
        return;
    const Pos length = Pos(text.size());
    Step step;
    step.kind = Step::Kind::Insert;
    step.grouped = m_groupDepth > 0;
    step.pos = pos;
    step.length = length;
    try {
        step.text.assign(text);
        step.origins = {Run {length, m_nextOrigin}};
    } catch (const std::bad_alloc &) {
        // No room to keep the text for undo: try once more without the history.
        clearHistory();
        step.text.assign(text);
        step.origins = {Run {length, m_nextOrigin}};
    }
    applyInsert(pos, text, step.origins); // throws with nothing changed
    m_nextOrigin += length;
    push(std::move(step));
}

void TextDocument::remove(Pos pos, Pos length)
{
    if (length <= 0)
        return;
    Step step;
    step.kind = Step::Kind::Remove;
    step.grouped = m_groupDepth > 0;
    step.pos = pos;
    step.length = length;

    if (pos == 0 && length == m_buffer.size() && length >= WholeRemoveThreshold) {
        // Everything goes: the buffer moves into the history as it is.
        bool kept = true;
        try {
            step.saved = std::make_unique<TextBuffer>(m_buffer.pieceSize());
        } catch (const std::bad_alloc &) {
            kept = false;
        }
        if (m_observer)
            m_observer->textAboutToChange(0, length);
        if (kept) {
            std::swap(m_buffer, *step.saved);
            m_origins.swap(step.savedOrigins);
        } else {
            m_buffer.remove(0, length);
            m_origins.reset(0, 0);
        }
        if (m_observer)
            m_observer->textChanged(0, length, 0);
        if (kept)
            push(std::move(step));
        else
            clearHistory();
        return;
    }

    bool kept = true;
    try {
        step.text = m_buffer.text(pos, length);
        step.origins = m_origins.slice(pos, length);
    } catch (const std::bad_alloc &) {
        clearHistory();
        try {
            step.text = m_buffer.text(pos, length);
            step.origins = m_origins.slice(pos, length);
        } catch (const std::bad_alloc &) {
            kept = false;
        }
    }
    applyRemove(pos, length);
    if (kept)
        push(std::move(step));
    else
        clearHistory();
}

void TextDocument::beginGroup()
{
    ++m_groupDepth;
}

void TextDocument::endGroup()
{
    assert(m_groupDepth > 0);
    if (--m_groupDepth > 0)
        return;
    if (m_undoState > 0 && m_steps[m_undoState - 1].grouped)
        m_steps[m_undoState - 1].groupEnd = true;
}

void TextDocument::dropRedo()
{
    while (m_steps.size() > m_undoState) {
        m_historyBytes -= m_steps.back().bytes();
        m_steps.pop_back();
    }
}

bool TextDocument::tryMerge(Step &last, const Step &next) const
{
    using Kind = Step::Kind;
    if (last.kind != next.kind || last.kind == Kind::Replace || last.saved || next.saved)
        return false;
    if (next.holdsLineBreak())
        return false;
    if (last.kind == Kind::Insert) {
        // Typing on at the end of the last insertion, with nothing put in between.
        return !last.endsInLineBreak() && last.pos + last.length == next.pos
                && last.originEnd() == next.originStart();
    }
    if (last.holdsLineBreak())
        return false;
    // Delete pressed again at the same place, over characters that came in together.
    if (last.pos == next.pos && last.originEnd() == next.originStart())
        return true;
    // Backspace pressed again, just before what it removed last.
    return next.pos + next.length == last.pos && next.originEnd() == last.originStart();
}

void TextDocument::push(Step step)
{
    dropRedo();
    if (m_undoState > 0) {
        Step &last = m_steps[m_undoState - 1];
        const bool mayMerge = (last.grouped && step.grouped && !last.groupEnd)
                || (!step.grouped && !last.grouped)
                || (step.kind == Step::Kind::Insert && last.kind == Step::Kind::Insert
                    && last.grouped && !step.grouped);
        if (mayMerge && tryMerge(last, step)) {
            const std::size_t before = last.bytes();
            try {
                if (last.kind == Step::Kind::Remove && step.pos < last.pos) {
                    // Backspace: the new text comes first.
                    last.text.insert(0, step.text);
                    step.origins.insert(step.origins.end(), last.origins.begin(),
                                        last.origins.end());
                    last.origins = std::move(step.origins);
                    last.pos = step.pos;
                } else {
                    last.text += step.text;
                    last.origins.insert(last.origins.end(), step.origins.begin(),
                                        step.origins.end());
                }
                last.length += step.length;
            } catch (const std::bad_alloc &) {
                clearHistory();
                return;
            }
            m_historyBytes += last.bytes() - before;
            trimHistory();
            return;
        }
    }
    const std::size_t bytes = step.bytes();
    try {
        m_steps.push_back(std::move(step));
    } catch (const std::bad_alloc &) {
        clearHistory();
        return;
    }
    ++m_undoState;
    m_historyBytes += bytes;
    trimHistory();
}

void TextDocument::trimHistory()
{
    const std::size_t limit
            = std::max(MinHistoryBytes, std::size_t(m_buffer.size()) * sizeof(char16_t));
    // The oldest whole steps go (a step may be a group of several), never the newest one.
    while (m_historyBytes > limit && m_undoState > 0) {
        std::size_t end = 0;
        while (end < m_undoState && m_steps[end].grouped && !m_steps[end].groupEnd)
            ++end;
        ++end; // the step that ends the first group, or a single step
        if (end >= m_undoState)
            break;
        for (std::size_t i = 0; i < end; ++i) {
            m_historyBytes -= m_steps.front().bytes();
            m_steps.pop_front();
        }
        m_undoState -= end;
    }
}

void TextDocument::clearHistory()
{
    m_steps.clear();
    m_undoState = 0;
    m_historyBytes = 0;
}

void TextDocument::apply(Step &step, bool undo, Pos &editPos, Pos &editLength)
{
    using Kind = Step::Kind;
    if (step.kind == Kind::Replace) {
        swapText(step);
        m_finalLineEnd.swap(step.finalLineEnd);
        std::swap(m_secret, step.secret);
        notifyReplaced();
        editPos = -1;
        return;
    }
    const bool inserting = (step.kind == Kind::Insert) != undo;
    if (step.saved) {
        // The whole text moved into the history: it moves back, or out again.
        if (m_observer)
            m_observer->textAboutToChange(0, inserting ? 0 : step.length);
        swapText(step);
        if (m_observer)
            m_observer->textChanged(0, inserting ? 0 : step.length, inserting ? step.length : 0);
    } else if (inserting) {
        applyInsert(step.pos, step.text, step.origins);
    } else {
        applyRemove(step.pos, step.length);
    }
    // Where QTextDocument leaves the cursor: after the text that the run of steps put back, or
    // where it took text out.
    if (inserting) {
        if (editPos != step.pos)
            editLength = 0;
        editPos = step.pos;
        editLength += step.length;
    } else {
        editPos = step.pos;
        editLength = 0;
    }
}

void TextDocument::replaceAllBytes(Pos size, const TextBuffer::ReadBytes &read, Cursor before)
{
    std::optional<TextBuffer> fresh;
    try {
        fresh.emplace(newText(size, read));
    } catch (const std::bad_alloc &) {
        // The history may be what takes the room; the text itself must still fit.
        if (m_steps.empty())
            throw;
        clearHistory();
        fresh.emplace(newText(size, read));
    }
    adopt(std::move(*fresh), before, "\r\n");
}

void TextDocument::adopt(TextBuffer &&text, Cursor before, std::string finalLineEnd)
{
    const Pos size = text.size();
    Origins origins;
    origins.reset(size, m_nextOrigin); // the only step that may fail

    // The step that keeps the old text; without room for it the history goes instead.
    std::unique_ptr<TextBuffer> saved;
    try {
        saved = std::make_unique<TextBuffer>(m_buffer.pieceSize());
        dropRedo();
        m_steps.emplace_back();
    } catch (const std::bad_alloc &) {
        saved.reset();
        clearHistory();
    }
    const bool kept = bool(saved);
    if (kept) {
        Step &step = m_steps.back();
        step.kind = Step::Kind::Replace;
        step.before = before;
        step.length = size;
        *saved = std::move(m_buffer);
        step.saved = std::move(saved);
        step.savedOrigins.swap(m_origins);
        step.finalLineEnd.swap(m_finalLineEnd);
        step.secret = m_secret;
        ++m_undoState;
        m_historyBytes += step.bytes();
    }
    m_buffer = std::move(text);
    m_origins.swap(origins);
    m_finalLineEnd = std::move(finalLineEnd);
    m_secret = false;
    m_nextOrigin += size;
    if (kept)
        trimHistory();
    notifyReplaced();
}

std::optional<TextDocument::Cursor> TextDocument::undo()
{
    if (m_undoState == 0)
        return std::nullopt;
    Pos editPos = -1;
    Pos editLength = -1;
    std::optional<Cursor> replaced;
    while (true) {
        // The step counts as undone only once it is: a failure leaves text and history in step.
        Step &step = m_steps[m_undoState - 1];
        apply(step, true, editPos, editLength);
        --m_undoState;
        if (step.kind == Step::Kind::Replace)
            replaced = step.before;
        const bool inGroup = m_undoState > 0 && m_steps[m_undoState].grouped
                && m_steps[m_undoState - 1].grouped && !m_steps[m_undoState - 1].groupEnd;
        if (!inGroup)
            break;
    }
    if (editPos >= 0)
        return Cursor {editPos + editLength, editPos + editLength};
    if (replaced) {
        const Pos size = m_buffer.size();
        return Cursor {std::min(replaced->anchor, size), std::min(replaced->position, size)};
    }
    return Cursor {};
}

std::optional<TextDocument::Cursor> TextDocument::redo()
{
    if (m_undoState == m_steps.size())
        return std::nullopt;
    Pos editPos = -1;
    Pos editLength = -1;
    while (true) {
        apply(m_steps[m_undoState], false, editPos, editLength);
        ++m_undoState;
        const bool inGroup = m_undoState < m_steps.size() && m_steps[m_undoState].grouped
                && m_steps[m_undoState - 1].grouped && !m_steps[m_undoState - 1].groupEnd;
        if (!inGroup)
            break;
    }
    if (editPos >= 0)
        return Cursor {editPos + editLength, editPos + editLength};
    return Cursor {};
}
