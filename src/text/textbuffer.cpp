#include "textbuffer.h"

#include "lineindex.h"

#include <cassert>
#include <stdexcept>

using namespace TextStore;

namespace {

// The smallest step by which the text's block grows: 64 KiB.
constexpr Pos MinTextGrowth = Pos(1) << 15;

// The gap that a whole new text starts with: room to type and paste for a while before the
// block must grow, at a sixty-fourth of the text's size.
Pos initialGap(Pos size)
{
    return std::max(MinTextGrowth, size / 64);
}

} // namespace

namespace TextStore {

struct BufferState
{
    GapArray<char16_t> text {MinTextGrowth};
    LineIndex lines;

    // The block of a new text while replaceAll() fills it.
    std::unique_ptr<char16_t[]> pending;
    Pos pendingSize = 0;
    Pos pendingCapacity = 0;

    // Whether a line starts at q (0 < q <= size): after an LF, or after a CR that no LF follows.
    bool startsLine(Pos q) const
    {
        const char16_t c = text.at(q - 1);
        if (c == Lf)
            return true;
        return c == Cr && (q == text.size() || text.at(q) != Lf);
    }
};

// A buffer that was moved from reads as empty and comes back to life on its next change.
const BufferState &state(const BufferState *impl)
{
    static const BufferState empty;
    return impl ? *impl : empty;
}

} // namespace TextStore

struct TextBuffer::Impl : BufferState
{
};

TextBuffer::TextBuffer()
    : m_impl(new Impl)
{
}

TextBuffer::TextBuffer(TextBuffer &&other) noexcept
    : m_impl(other.m_impl)
{
    other.m_impl = nullptr;
}

TextBuffer &TextBuffer::operator=(TextBuffer &&other) noexcept
{
    std::swap(m_impl, other.m_impl);
    return *this;
}

TextBuffer::~TextBuffer()
{
    delete m_impl;
}

TextBuffer::Pos TextBuffer::size() const
{
    return state(m_impl).text.size();
}

char16_t TextBuffer::at(Pos pos) const
{
    assert(pos >= 0 && pos < size());
    return state(m_impl).text.at(pos);
}

void TextBuffer::insert(Pos pos, std::u16string_view text)
{
    assert(pos >= 0 && pos <= size());
    if (text.empty())
        return;
    if (!m_impl)
        m_impl = new Impl;
    Impl &d = *m_impl;
    // A piece of this very text is copied first: moving the gap would move it.
    std::u16string own;
    if (d.text.holds(text.data())) {
        own.assign(text);
        text = own;
    }
    const Pos length = Pos(text.size());

    // Everything that can fail comes first: room in the text and room for every start that
    // the insertion can add (one after each break in it, and at both of its ends).
    Pos newStarts = 2;
    forEachBreak(text.data(), length, [&](Pos) { ++newStarts; });
    d.text.reserve(length);
    d.lines.reserve(newStarts);

    // A start at pos depends on the unit after it, which changes: it is taken out and, if it
    // still holds, put back below.
    Pos line = d.lines.lineOf(pos);
    if (pos > 0 && d.lines.start(line) == pos) {
        d.lines.remove(line, 1);
        --line;
    }
    d.text.insertReserved(pos, text.data(), length);
    d.lines.shiftAfter(line, length);

    Pos next = line + 1;
    if (pos > 0 && d.startsLine(pos))
        d.lines.insertReserved(next++, pos);
    forEachBreak(text.data(), length, [&](Pos i) { d.lines.insertReserved(next++, pos + i + 1); });
    if (d.startsLine(pos + length))
        d.lines.insertReserved(next++, pos + length);
}

void TextBuffer::remove(Pos pos, Pos length)
{
    assert(pos >= 0 && length >= 0 && pos + length <= size());
    if (length <= 0)
        return;
    Impl &d = *m_impl;

    // The starts at pos and inside the range go; those after it move back. Whether a line then
    // starts at pos is decided anew. No memory is needed: a start is only added at pos when
    // one was taken out (a CR or LF before pos ended a line at pos, or the LF of a CR LF that
    // went ended it at pos + 1).
    const Pos line = d.lines.lineOf(pos);
    const Pos first = pos > 0 && d.lines.start(line) == pos ? line : line + 1;
    const Pos last = d.lines.lineOf(pos + length);
    d.lines.remove(first, last - first + 1);
    d.text.remove(pos, length);
    d.lines.shiftAfter(first - 1, -length);
    if (pos > 0 && d.startsLine(pos))
        d.lines.insertReserved(first, pos);

    d.text.trim();
    d.lines.trim();
}

std::u16string TextBuffer::text(Pos pos, Pos length) const
{
    std::u16string out(std::size_t(length), u'\0');
    copy(pos, length, out.data());
    return out;
}

void TextBuffer::copy(Pos pos, Pos length, char16_t *out) const
{
    assert(pos >= 0 && length >= 0 && pos + length <= size());
    const auto [front, frontLength] = state(m_impl).text.front();
    const auto [back, backLength] = state(m_impl).text.back();
    (void)backLength;
    if (pos < frontLength) {
        const Pos n = std::min(length, frontLength - pos);
        std::memcpy(out, front + pos, sizeof(char16_t) * n);
        out += n;
        pos += n;
        length -= n;
    }
    if (length > 0)
        std::memcpy(out, back + (pos - frontLength), sizeof(char16_t) * length);
}

std::pair<std::u16string_view, std::u16string_view> TextBuffer::pieces() const
{
    const auto [front, frontLength] = state(m_impl).text.front();
    const auto [back, backLength] = state(m_impl).text.back();
    return {std::u16string_view(front, std::size_t(frontLength)),
            std::u16string_view(back, std::size_t(backLength))};
}

TextBuffer::Pos TextBuffer::lineCount() const
{
    return state(m_impl).lines.count();
}

TextBuffer::Pos TextBuffer::lineStart(Pos line) const
{
    assert(line >= 0 && line < lineCount());
    return state(m_impl).lines.start(line);
}

TextBuffer::Pos TextBuffer::lineEndWithBreak(Pos line) const
{
    assert(line >= 0 && line < lineCount());
    return line + 1 < state(m_impl).lines.count() ? state(m_impl).lines.start(line + 1) : size();
}

TextBuffer::Pos TextBuffer::lineEnd(Pos line) const
{
    const Pos next = lineEndWithBreak(line);
    if (line + 1 == lineCount())
        return next;
    // The line ends in a break: an LF (maybe after a CR) or a lone CR.
    const BufferState &d = state(m_impl);
    if (d.text.at(next - 1) == Lf && next - 2 >= d.lines.start(line) && d.text.at(next - 2) == Cr)
        return next - 2;
    return next - 1;
}

TextBuffer::Pos TextBuffer::lineOf(Pos pos) const
{
    assert(pos >= 0 && pos <= size());
    return state(m_impl).lines.lineOf(pos);
}

char16_t *TextBuffer::prepareNew(Pos size)
{
    if (size < 0)
        throw std::invalid_argument("TextBuffer::replaceAll: negative size");
    if (!m_impl)
        m_impl = new Impl;
    Impl &d = *m_impl;
    d.pending.reset();
    const Pos gap = initialGap(size);
    if (size > std::numeric_limits<Pos>::max() / 2 - gap)
        throw std::bad_alloc();
    d.pending = allocateArray<char16_t>(size + gap);
    d.pendingSize = size;
    d.pendingCapacity = size + gap;
    return d.pending.get();
}

void TextBuffer::commitNew()
{
    Impl &d = *m_impl;
    LineIndex lines = LineIndex::build(d.pending.get(), d.pendingSize);
    d.lines.swap(lines);
    d.text.adopt(std::move(d.pending), d.pendingSize, d.pendingCapacity);
}

void TextBuffer::dropNew() noexcept
{
    if (m_impl)
        m_impl->pending.reset();
}
