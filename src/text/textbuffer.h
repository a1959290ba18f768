#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The document text as UTF-16 code units in a gap buffer, with an index of line starts. CR, LF
// and CR LF each end a line (CR LF is one break, LF CR two, CR CR LF two); the break characters
// are stored as they are and belong to the line they end. Plain C++, no Qt.
//
// Positions are code-unit offsets from 0. A local edit costs time in proportion to its own size
// and its distance from the previous edit (the gap moves), and updates the line index in
// amortised constant time per line added or removed.
class TextBuffer
{
public:
    using Pos = std::int64_t;

    TextBuffer();
    TextBuffer(TextBuffer &&) noexcept;
    TextBuffer &operator=(TextBuffer &&) noexcept;
    ~TextBuffer();

    // Number of code units.
    Pos size() const;
    bool empty() const { return size() == 0; }
    char16_t at(Pos pos) const;

    // Inserts text before pos (0 <= pos <= size()). Throws std::bad_alloc with the buffer
    // unchanged when the memory cannot be had.
    void insert(Pos pos, std::u16string_view text);
    // Removes length code units from pos (the range must lie within the text).
    void remove(Pos pos, Pos length);

    // A copy of the range [pos, pos + length).
    std::u16string text(Pos pos, Pos length) const;
    // Copies the range to out, which has room for length code units.
    void copy(Pos pos, Pos length, char16_t *out) const;
    // The text as at most two contiguous pieces, in order (the parts before and after the gap).
    std::pair<std::u16string_view, std::u16string_view> pieces() const;

    // Lines: always at least one (an empty text has one empty line; a text that ends in a break
    // has an empty last line after it).
    Pos lineCount() const;
    // First code unit of a line.
    Pos lineStart(Pos line) const;
    // One past the last code unit of a line before its break (the break's first unit, or the
    // text's end on the last line).
    Pos lineEnd(Pos line) const;
    // Start of the next line, i.e. lineEnd() plus the length of the break (0, 1 or 2).
    Pos lineEndWithBreak(Pos line) const;
    // The line that holds pos; pos == size() belongs to the last line, and a position between
    // the CR and the LF of a CR LF belongs to the line that the pair ends.
    Pos lineOf(Pos pos) const;

    // Builds a whole new text beside this one and swaps it in. fill is called with a buffer of
    // exactly size code units to write the new text into; the line index is then built from it.
    // When anything fails on the way (std::bad_alloc, or an exception from fill), this buffer is
    // left exactly as it was and the exception passes on.
    template<typename Fill>
    void replaceAll(Pos size, Fill &&fill);

private:
    struct Impl;
    // Gives a buffer of size units for a new text; commitNew() swaps it in after it is filled,
    // dropNew() discards it.
    char16_t *prepareNew(Pos size);
    void commitNew();
    void dropNew() noexcept;

    Impl *m_impl = nullptr;
};

template<typename Fill>
void TextBuffer::replaceAll(Pos size, Fill &&fill)
{
    char16_t *out = prepareNew(size);
    try {
        fill(out);
        commitNew();
    } catch (...) {
        dropNew();
        throw;
    }
}
