#pragma once

#include "textbuffer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The document of the text area: its text (a TextBuffer) and the undo history. Plain C++, no Qt.
//
// Steps of the history merge the way QTextDocument merges them, so that undo takes back what it
// takes back in a QPlainTextEdit: a run of typed characters is one step, as is a run of
// Backspace or Delete presses over characters that were typed (or loaded) together; a group
// (beginGroup() to endGroup(): a replaced selection, Enter, a paste, a drop) is one step, and
// characters typed right after a paste join the paste's step. Line breaks never merge. To tell
// which characters came in together, every character carries an origin number: one counter
// numbers the characters in the order they were put in, the way QTextDocument's append-only
// text buffer does.
//
// The history keeps its oldest steps only while it holds no more than max(256 MiB, the present
// text's size) of text (a removed stretch in UTF-16, two bytes a unit; a whole text kept as its
// store holds it, about a byte a character); the newest step is always kept, so a large
// text that was replaced or deleted can be had back once. Replacing the whole text keeps the old
// text in the history as it is, without a copy.
class TextDocument
{
public:
    using Pos = TextBuffer::Pos;

    // Told about every change of the text, so that a view can follow it.
    class Observer
    {
    public:
        virtual ~Observer() = default;
        // Before [pos, pos + removed) is removed or text is inserted at pos (removed == 0).
        virtual void textAboutToChange(Pos pos, Pos removed) = 0;
        virtual void textChanged(Pos pos, Pos removed, Pos added) = 0;
        // The whole text is another one (replaceAll(), and its undo and redo).
        virtual void textReplaced() = 0;
    };

    // The cursor that an undo or redo leaves.
    struct Cursor
    {
        Pos anchor = 0;
        Pos position = 0;
    };

    // The history's limit is this or the present text's size, whichever is larger.
    static constexpr std::size_t MinHistoryBytes = std::size_t(256) << 20;

    // pieceSize: the most units of a piece of the store (see TextBuffer).
    explicit TextDocument(Pos pieceSize = TextBuffer::DefaultPieceSize);
    ~TextDocument();
    TextDocument(const TextDocument &) = delete;
    TextDocument &operator=(const TextDocument &) = delete;

    void setObserver(Observer *observer) { m_observer = observer; }

    const TextBuffer &buffer() const { return m_buffer; }
    Pos size() const { return m_buffer.size(); }

    // Edits. Each is a step of its own, merged with the step before where typing would merge,
    // unless it lies in a group. insert() throws std::bad_alloc with nothing changed; remove()
    // does not fail (when the removed text cannot be kept for undo, the history is dropped).
    void insert(Pos pos, std::u16string_view text);
    void remove(Pos pos, Pos length);

    // The edits between these form one step. Groups nest; the outermost one counts.
    void beginGroup();
    void endGroup();

    // Replaces the whole text, as one step of the history that keeps the old text. fill gets a
    // buffer of size units to write the new text into; it may be called a second time when the
    // first try runs out of memory (the history is then dropped to make room). On failure
    // (std::bad_alloc, or an exception from fill) the text stays as it was and the exception
    // passes on. before is the cursor that undoing the step brings back.
    template<typename Fill>
    void replaceAll(Pos size, Fill &&fill, Cursor before);
    // The same with size bytes of the code page, which read(offset, out, n) writes a piece at a
    // time straight into the store (see TextBuffer::replaceAllBytes()); read may be called again
    // from the start after a first try that ran out of memory.
    void replaceAllBytes(Pos size, const std::function<void(Pos offset, char *out, Pos n)> &read,
                         Cursor before);
    // Makes text, built beside this document (on any thread), the whole text, as one step of
    // the history that keeps the old text with its final line end. When the old text cannot be
    // kept, the history goes instead; on std::bad_alloc the document stays as it was.
    void adopt(TextBuffer &&text, Cursor before, std::string finalLineEnd);
    // The line end that the text's file ended in, which a plain save appends again: what adopt()
    // was given, CR LF for a text that replaceAll() or replaceAllBytes() made. Undo and redo of
    // a whole text bring back its own.
    const std::string &finalLineEnd() const { return m_finalLineEnd; }

    bool canUndo() const { return m_undoState > 0; }
    bool canRedo() const { return m_undoState < m_steps.size(); }
    // Undo or redo one step; the cursor it leaves, or nothing when there was no step. Putting
    // text back can throw std::bad_alloc: the text and the history then stay in step (a group
    // may be undone or redone in part).
    std::optional<Cursor> undo();
    std::optional<Cursor> redo();
    void clearHistory();

    // What the history holds, in bytes (text and bookkeeping).
    std::size_t historyBytes() const { return m_historyBytes; }

private:
    // A stretch of characters whose origin numbers follow one another.
    struct Run
    {
        Pos length;
        Pos origin;
    };
    using Runs = std::vector<Run>;

    // The origin numbers of the whole text, as runs in text order.
    class Origins
    {
    public:
        void reset(Pos size, Pos origin);
        // Makes room for an insert of that many runs, so that insert() cannot fail after the
        // text has changed.
        void reserveForEdit(std::size_t runs);
        void insert(Pos pos, const Runs &runs);
        Runs slice(Pos pos, Pos length) const;
        void remove(Pos pos, Pos length);
        std::size_t runCount() const { return m_runs.size(); }
        void swap(Origins &other) noexcept { m_runs.swap(other.m_runs); }

    private:
        // The index of the run that holds pos (the last run for pos == size) and its start.
        std::pair<std::size_t, Pos> find(Pos pos) const;
        // Splits the runs so that one starts at pos; gives its index.
        std::size_t splitAt(Pos pos);
        void mergeAround(std::size_t index);

        std::vector<Run> m_runs;
    };

    struct Step
    {
        enum class Kind : std::uint8_t { Insert, Remove, Replace };
        Kind kind = Kind::Insert; // what the step did (undo does the opposite)
        bool grouped = false; // made inside a group
        bool groupEnd = false; // the last step of its group
        Pos pos = 0;
        Pos length = 0; // units inserted or removed
        std::u16string text; // the text inserted or removed, unless saved holds it
        Runs origins; // the origin numbers of that text
        // The whole text, kept without a copy: the old text of a Replace while it is done (the
        // new text while it is undone), or the text of a Remove of everything.
        std::unique_ptr<TextBuffer> saved;
        Origins savedOrigins;
        Cursor before; // Replace: the cursor that undo brings back
        std::string finalLineEnd; // Replace: the final line end of the text in saved

        std::size_t bytes() const;
        bool endsInLineBreak() const;
        bool holdsLineBreak() const;
        Pos originStart() const { return origins.empty() ? -1 : origins.front().origin; }
        Pos originEnd() const
        {
            return origins.empty() ? -1 : origins.back().origin + origins.back().length;
        }
    };

    void push(Step step);
    bool tryMerge(Step &last, const Step &next) const;
    void dropRedo();
    void trimHistory();
    void applyInsert(Pos pos, std::u16string_view text, const Runs &origins);
    void applyRemove(Pos pos, Pos length);
    // Does or undoes one step; updates the cursor that the run of steps leaves.
    void apply(Step &step, bool undo, Pos &editPos, Pos &editLength);
    void swapText(Step &step);
    void notifyReplaced();
    // Replaces the text by what build(fresh) puts into an empty buffer (see replaceAll()).
    template<typename Build>
    void replaceWith(Build &&build, Cursor before, std::string finalLineEnd = CrLf);

    static constexpr const char *CrLf = "\r\n";

    TextBuffer m_buffer;
    Origins m_origins;
    Pos m_nextOrigin = 0;
    Observer *m_observer = nullptr;
    std::string m_finalLineEnd = CrLf;

    std::deque<Step> m_steps;
    std::size_t m_undoState = 0; // steps before this index are done, the others undone
    std::size_t m_historyBytes = 0;
    int m_groupDepth = 0;
};

template<typename Fill>
void TextDocument::replaceAll(Pos size, Fill &&fill, Cursor before)
{
    replaceWith([&](TextBuffer &fresh) { fresh.replaceAll(size, fill); }, before);
}

template<typename Build>
void TextDocument::replaceWith(Build &&build, Cursor before, std::string finalLineEnd)
{
    TextBuffer fresh(m_buffer.pieceSize());
    try {
        build(fresh);
    } catch (const std::bad_alloc &) {
        // The history may be what takes the room; the text itself must still fit.
        if (m_steps.empty())
            throw;
        clearHistory();
        build(fresh);
    }
    const Pos size = fresh.size();
    Origins origins;
    origins.reset(size, m_nextOrigin);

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
        ++m_undoState;
        m_historyBytes += step.bytes();
    }
    m_buffer = std::move(fresh);
    m_finalLineEnd.swap(finalLineEnd);
    m_origins.swap(origins);
    m_nextOrigin += size;
    if (kept)
        trimHistory();
    notifyReplaced();
}
