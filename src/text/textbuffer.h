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
// costs little more than reading an array. Only the thread that made, changed or moved the
// buffer last uses that memory; other threads search the tree each time. So the const members
// may run on several threads at once, while no thread changes the buffer.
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
    // for each, until it returns false. Pieces of bytes are given as they are stored (stable:
    // valid until the text changes); pieces of units are narrowed through a small buffer (valid
    // during the call). Only for a text in which findUnencodable() finds nothing. An exception
    // from take passes on. False when take stopped the reading.
    bool readBytes(const std::function<bool(std::string_view piece, bool stable)> &take) const;

    // Writes the n bytes of a new text that start at offset to out. It may be called from
    // several threads at once, for ranges of their own, in any order.
    using ReadBytes = std::function<void(Pos offset, char *out, Pos n)>;
    // A whole new text of size bytes of the code page, read about a MiB a call and put into
    // pieces by as many threads as help. Runs on any thread and touches nothing else; throws
    // std::bad_alloc, or the exception of a read (the reads still running are waited for first,
    // and nothing is kept).
    static TextBuffer fromBytes(Pos size, const ReadBytes &read, Pos pieceSize = DefaultPieceSize);

    // The bytes that the pieces and the tree take.
    std::size_t memoryBytes() const;

private:
    struct Impl;
    Impl &impl();

    Impl *m_impl = nullptr;
};
