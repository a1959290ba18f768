#pragma once

#include "text/textbuffer.h"

#include <QFont>
#include <QHash>
#include <QString>
#include <QTextLayout>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// The laid-out lines of the text area, made when first needed and kept while they are in use:
// each line is a QTextLayout of one QTextLine, so bidi text, combining marks, tabs and fonts come
// out as Qt lays them out, and cursor positions come from QTextLayout's cursor functions.
//
// A line longer than LongLine units is never laid out whole. An index of x positions every Chunk
// units (summed from per-character advances of the font, extended lazily and invalidated from
// an edit onwards) places a window of a few chunks around what is asked for; only the window is
// laid out, with its tab stops shifted to the line's own. Such a line scrolls and edits as fast
// as a short one; its windows are laid out left to right. Each window is laid out at x = 0 and
// keeps its origin beside it: QTextLine holds positions in 32-bit fixed point, which cannot
// reach the end of a line wider than 2^25 pixels.
//
// Lines are numbered as in the TextBuffer; x is measured from the start of a line's text.
// Offsets are counted from the line's start.
class LineLayouts
{
public:
    using Pos = TextBuffer::Pos;

    static constexpr Pos LongLine = 4096;
    static constexpr Pos Chunk = 512;

    explicit LineLayouts(const TextBuffer &buffer);
    ~LineLayouts();

    void setFont(const QFont &font);
    const QFont &font() const { return m_font; }
    // The width that right-to-left lines are aligned to (as a QPlainTextEdit aligns them).
    void setAlignWidth(qreal width);
    qreal lineHeight() const { return m_lineHeight; }
    qreal ascent() const { return m_ascent; }

    void clear();
    // Follow an edit of the buffer (called before and after it).
    void textAboutToChange(Pos pos, Pos removed);
    void textChanged(Pos pos, Pos removed, Pos added);

    // A laid-out stretch of a line: the whole line, or a window of a long one. The layout stays
    // valid until the next call into LineLayouts that lays out something else of this line, or
    // until the text changes. Its x positions count from x, the line x of its first unit.
    struct Piece
    {
        const QTextLayout *layout = nullptr;
        Pos start = 0; // the line offset of the layout's first unit
        Pos length = 0; // the units laid out
        const std::vector<int> *controls = nullptr; // layout indices shown as boxes
        qreal x = 0; // where the layout's x = 0 lies on the line
        QTextLine line() const { return layout->lineAt(0); }
        bool holds(Pos offset) const { return offset >= start && offset <= start + length; }
    };
    // The piece that covers the x range [x0, x1] of a line, for painting it.
    Piece forView(Pos line, qreal x0, qreal x1);
    // A piece that holds offset with some context around it.
    Piece around(Pos line, Pos offset);

    qreal cursorToX(Pos line, Pos offset);
    Pos xToCursor(Pos line, qreal x, QTextLine::CursorPosition mode);
    // QTextLayout's cursor steps within a line (offset stays within [0, line length]).
    Pos nextCursorPosition(Pos line, Pos offset, QTextLayout::CursorMode mode);
    Pos previousCursorPosition(Pos line, Pos offset, QTextLayout::CursorMode mode);
    // The line's natural width (for a long line, as its index has it).
    qreal width(Pos line);
    // The widest of the lines laid out now, and its number (-1 when there is none).
    std::pair<qreal, Pos> widestLaidOut() const;
    bool isRightToLeft(Pos line);

    // A layout of the part of a line around offset with text put in at offset (an input
    // method's pre-edit), not kept. Its piece's start and length count the line's own units.
    struct PreeditLayout
    {
        QTextLayout layout;
        std::vector<int> controls;
        Piece piece;
    };
    std::unique_ptr<PreeditLayout> withPreedit(Pos line, Pos offset, const QString &text,
                                               const QList<QTextLayout::FormatRange> &formats);

    // Characters that the text area shows as a small box with their code: C0 controls but tab
    // (form feed included), DEL, C1 controls, and the line and paragraph separators (which would
    // break a QTextLine).
    static bool isControl(char16_t c);
    // What the box shows: the code in hex, or LS and PS for the separators.
    static QString controlLabel(char16_t c);
    const QFont &controlFont() const { return m_controlFont; }
    // The font of the boxes' codes for a text in font.
    static QFont controlFontFor(const QFont &font);
    // A box is as wide as two of the widest digits of its code ("DD") in that font, and this on
    // either side: a pixel of room and the frame's line of a pixel.
    static constexpr int ControlEdge = 2;
    qreal controlWidth() const { return m_controlWidth; }

private:
    struct Window
    {
        std::unique_ptr<QTextLayout> layout;
        Pos start = 0;
        Pos length = 0;
        qreal x = 0;
        std::vector<int> controls;
        Piece piece() const { return {layout.get(), start, length, &controls, x}; }
        bool holds(Pos from, Pos to) const
        {
            return layout && start <= from && to <= start + length;
        }
    };
    struct Entry
    {
        Pos length = 0; // the line's length when it was laid out
        bool isLong = false;
        bool rtl = false;
        std::uint64_t used = 0;
        Window whole; // a short line
        // A long line: x at each chunk boundary, valid for the first `valid` boundaries.
        std::vector<qreal> xs;
        std::size_t valid = 0;
        qreal total = 0; // the line's width, exact or kept up to date from edits
        Window view; // the window last painted
        Window near; // the window last used for a cursor operation
    };

    Entry &entry(Pos line);
    // The text of [start, start + length) as the layout shows it, the controls in it and the
    // formats that give their boxes room; whether it holds a tab.
    bool layoutText(Pos start, Pos length, QString &text, std::vector<int> &controls,
                    QList<QTextLayout::FormatRange> &formats) const;
    void layOut(QTextLayout &layout, const QString &text, QList<QTextLayout::FormatRange> formats,
                bool tabs, qreal x, bool whole, int preeditAt = -1,
                const QString &preedit = QString()) const;
    void layOut(Window &window, Pos lineStart, Pos start, Pos length, qreal x, bool whole);
    // The boundary of chunk k of a long line, never inside a surrogate pair.
    Pos boundary(const Entry &e, Pos lineStart, std::size_t k) const;
    std::size_t chunkCount(const Entry &e) const;
    // Extends the index of a long line to boundary k (or its end).
    void extendIndex(Entry &e, Pos lineStart, std::size_t k);
    std::size_t chunkAtX(Entry &e, Pos lineStart, qreal x);
    std::size_t chunkOf(const Entry &e, Pos lineStart, Pos offset) const;
    const Window &windowAround(Entry &e, Pos lineStart, Pos offset);
    qreal advance(char16_t c) const;
    qreal advanceOf(Pos start, Pos length, qreal x) const;
    qreal tabStop() const;
    void evict();

    const TextBuffer &m_buffer;
    QFont m_font;
    QFont m_longFont;
    QFont m_controlFont;
    qreal m_lineHeight = 0;
    qreal m_ascent = 0;
    qreal m_alignWidth = 0;
    qreal m_controlWidth = 0;
    std::array<qreal, 256> m_advances {};
    mutable QHash<char16_t, qreal> m_otherAdvances;
    std::unordered_map<Pos, Entry> m_entries;
    std::uint64_t m_clock = 0;

    // The edit in progress: its lines before it (textAboutToChange).
    Pos m_editFirstLine = -1;
    Pos m_editLastLine = -1;
    Pos m_editLineCount = 0;
    Pos m_editOffset = 0;
    qreal m_editRemovedWidth = 0;
};
