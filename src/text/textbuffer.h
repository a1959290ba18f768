#pragma once

#include "codepagetable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

// The document text in pieces of bounded size, held in order by a balanced tree (a treap with
// fixed-seed priorities). A piece keeps its characters as bytes of the code page, one a
// character, unless it holds one that the code page lacks; then it keeps UTF-16 units. Every
// node knows the length and line breaks of its subtree, so that finding a position or a line,
// an insertion and a removal cost O(log n) plus a piece, whatever the document's size, and a
// document costs what its bytes cost and no more for its lines. Plain C++, no Qt.
//
// CR, LF and CR LF each end a line (CR LF is one break, LF CR two, CR CR LF two), also when a CR
// LF pair is split across two pieces; the break characters are stored as they are and belong to
// the line they end. Positions are UTF-16 units from 0 (every code-page character is one unit).
//
// The last piece found is remembered, so that reading character by character or line by line
// costs little more than reading an array. The const members share that memory: a buffer is
// read from one thread at a time.
class TextBuffer
{
public:
    using Pos = std::int64_t;

    // The most units a piece holds.
    static constexpr Pos DefaultPieceSize = Pos(1) << 14;

    explicit TextBuffer(Pos pieceSize = DefaultPieceSize);
    TextBuffer(TextBuffer &&) noexcept;
    TextBuffer &operator=(TextBuffer &&) noexcept;
    ~TextBuffer();

    Pos pieceSize() const;

    // Number of code units.
    Pos size() const;
    bool empty() const { return size() == 0; }
    char16_t at(Pos pos) const;

    // Inserts text before pos (0 <= pos <= size()). Throws std::bad_alloc with the buffer
    // unchanged when the memory cannot be had.
    void insert(Pos pos, std::u16string_view text);
    // Removes length code units from pos (the range must lie within the text). Does not fail.
    void remove(Pos pos, Pos length);

    // A copy of the range [pos, pos + length).
    std::u16string text(Pos pos, Pos length) const;
    // Copies the range to out, which has room for length code units.
    void copy(Pos pos, Pos length, char16_t *out) const;

    // A stretch of the text as it is stored, in bytes of the code page or in UTF-16 units
    // (exactly one of the two is set). It stays valid until the text changes.
    struct Span
    {
        const char *bytes = nullptr;
        const char16_t *units = nullptr;
        Pos length = 0;
    };
    // The stretch from pos (0 <= pos < size()) to the end of the piece that holds it.
    Span span(Pos pos) const;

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

    // The first unit whose character the code page lacks, or -1. Pieces of bytes are skipped.
    Pos findUnencodable() const;
    // Gives the text as bytes of the code page, in order, a piece at a time: take(piece, stable)
    // for each. Pieces of bytes are given as they are stored (stable: valid until the text
    // changes); pieces of units are narrowed through a small buffer (valid during the call).
    // Only for a text in which findUnencodable() finds nothing. An exception from take passes on.
    void readBytes(const std::function<void(std::string_view piece, bool stable)> &take) const;

    // Builds a whole new text of size bytes of the code page beside this one and swaps it in:
    // read(offset, out, n) is called for each piece in order to write its n bytes. When anything
    // fails on the way (std::bad_alloc, or an exception from read), this buffer is left exactly
    // as it was and the exception passes on.
    void replaceAllBytes(Pos size, const std::function<void(Pos offset, char *out, Pos n)> &read);
    // The same from UTF-16: fill is called with a block of exactly size code units to write the
    // new text into, which is then taken into pieces (the block is held beside them meanwhile).
    template<typename Fill>
    void replaceAll(Pos size, Fill &&fill);

    // The bytes that the pieces and the tree take.
    std::size_t memoryBytes() const;

private:
    struct Impl;
    static std::unique_ptr<char16_t[]> allocateUnits(Pos size);
    void replaceAllUnits(const char16_t *units, Pos size);
    Impl &impl();

    Impl *m_impl = nullptr;
};

template<typename Fill>
void TextBuffer::replaceAll(Pos size, Fill &&fill)
{
    const std::unique_ptr<char16_t[]> units = allocateUnits(size);
    fill(units.get());
    replaceAllUnits(units.get(), size);
}
