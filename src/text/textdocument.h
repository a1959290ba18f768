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
        // The whole text is another one (adopt(), and its undo and redo).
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

    // A new text of size bytes of the code page for this document, which read(offset, out, n)
    // writes a block at a time (see TextBuffer::fromBytes()). Touches nothing of the document,
    // so it may run on any thread while the document is read; throws std::bad_alloc or the
    // exception of a read.
    TextBuffer newText(Pos size, const TextBuffer::ReadBytes &read) const
    {
        return TextBuffer::fromBytes(size, read, m_buffer.pieceSize());
    }
    // Makes text the whole text, as one step of the history that keeps the old text as it is.
    // before is the cursor that undoing the step brings back; finalLineEnd is the line end that
    // a plain save appends to the new text. When the step cannot be kept, the history goes
    // instead. Throws std::bad_alloc with nothing changed (text is then left as it was).
    void adopt(TextBuffer &&text, Cursor before, std::string finalLineEnd);
    // newText() and adopt() with "\r\n" as the final line end. When the new text does not fit
    // beside the history, the history goes and read is called again from the start; on failure
    // the text stays as it was and the exception passes on.
    void replaceAllBytes(Pos size, const TextBuffer::ReadBytes &read, Cursor before);

    // The line end that a plain save appends to this text: the one that came with the text that
    // adopt() made the whole text ("\r\n" for a new or typed text). Edits keep it; undo and redo
    // of a whole-text replacement bring back the one that went with the text they restore.
    const std::string &finalLineEnd() const { return m_finalLineEnd; }
    // Whether the text is secret (it came from or was saved in the encrypted form). Like the
    // final line end it goes with the whole text: adopt() makes the new text an ordinary one, and
    // undo and redo of a whole-text replacement bring back the mark of the text they restore, so
    // that undoing New or a plain open never leaves a secret text unmarked.
    bool isSecret() const { return m_secret; }
    void setSecret(bool secret) { m_secret = secret; }

    bool canUndo() const { return m_undoState > 0; }
    bool canRedo() const { return m_undoState < m_steps.size(); }
    // Undo or redo one step; the cursor it leaves, or nothing when there was no step. Putting
    // text back can throw std::bad_alloc: the text and the history then stay in step (a group
    // may be undone or redone in part).
    std::optional<Cursor> undo();
    std::optional<Cursor> redo();
    void clearHistory();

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
        std::string finalLineEnd; // Replace: the final line end that goes with saved
        bool secret = false; // Replace: whether saved is secret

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

    TextBuffer m_buffer;
    Origins m_origins;
    Pos m_nextOrigin = 0;
    Observer *m_observer = nullptr;
    std::string m_finalLineEnd = "\r\n";
    bool m_secret = false;

    std::deque<Step> m_steps;
    std::size_t m_undoState = 0; // steps before this index are done, the others undone
    std::size_t m_historyBytes = 0;
    int m_groupDepth = 0;
};
