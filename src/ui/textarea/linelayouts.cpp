/*
 * Lays out and measures the lines of a text buffer, and keeps the results in a cache by line
 * number. A short line gets one layout; a long one gets an index of x positions at chunk
 * boundaries, and layouts only of windows placed by that index. Queries go through entry(), which
 * finds or builds the line's record. setFont supplies the font, advances and baseline that
 * measuring uses, and drops the cache. Each edit must be framed by textAboutToChange before the
 * buffer changes and textChanged after it, or cached lines no longer fit the text.
 */
#include "ui/textarea/linelayouts.h"

#include <QFontMetricsF>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

// Lines kept laid out; beyond this the half used longest ago goes.
constexpr std::size_t MaxEntries = 256;
// A window of a long line never holds more than this many units, whatever their width.
constexpr TextBuffer::Pos MaxWindow = 1 << 15;
// The line width given to windows of long lines: they never wrap or align.
constexpr qreal Unbounded = 1e7;

} // namespace

LineLayouts::LineLayouts(const TextBuffer &buffer)
    : m_buffer(buffer)
{
}

LineLayouts::~LineLayouts() = default;

bool LineLayouts::isControl(char16_t c)
{
    // Tab is left out because its width depends on where it stands, while control characters get
    // boxes of one width.
    return (c < 0x20 && c != u'\t') || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

QString LineLayouts::controlLabel(char16_t c)
{
    if (c == 0x2028)
        return QStringLiteral("LS");
    if (c == 0x2029)
        return QStringLiteral("PS");
    // Two hex digits are enough, as the controls other than the separators lie below 0x100: 0x1B
    // gives 1B and 7 gives 07.
    return QStringLiteral("%1").arg(unsigned(c), 2, 16, QLatin1Char('0')).toUpper();
}

QFont LineLayouts::controlFontFor(const QFont &font)
{
    // Three fifths of the text's size, but never shorter in its digits than the text's
    // lower-case letters: a few pixels of digits at 96 DPI cannot be read.
    const auto inkHeight = [](const QFont &f, const QString &sample) {
        return QFontMetricsF(f).tightBoundingRect(sample).height();
    };
    const qreal letters = inkHeight(font, QStringLiteral("xuvw"));
    QFont control = font;
    // A font sized in pixels reports a point size of -1, so the search runs in the unit the font
    // was given in.
    const bool points = font.pointSizeF() > 0;
    qreal size = points ? font.pointSizeF() * 0.6 : std::max(1, font.pixelSize() * 3 / 5);
    const qreal full = points ? font.pointSizeF() : font.pixelSize();
    const qreal step = points ? 0.25 : 1;
    for (;;) {
        if (points)
            control.setPointSizeF(size);
        else
            control.setPixelSize(int(size));
        // The first test ends the loop even for a font whose digits never grow as tall as its
        // letters. At 10 points the search starts from 6 and goes up by quarters, to 10 at most.
        if (size >= full || inkHeight(control, QStringLiteral("0123456789ABCDEF")) >= letters)
            return control;
        size += step;
    }
}

void LineLayouts::setFont(const QFont &font)
{
    m_font = font;
    // Windows of long lines are placed by summed advances, which know no kerning.
    m_longFont = font;
    m_longFont.setKerning(false);
    m_controlFont = controlFontFor(font);
    // Room for two letters D and an edge on either side, rounded up to a whole number.
    m_controlWidth = std::ceil(QFontMetricsF(m_controlFont).horizontalAdvance(QStringLiteral("DD")))
            + 2 * ControlEdge;

    // Height and ascent come from a real line with leading included, as layOut makes them, so that
    // they agree with the lines laid out later.
    QTextLayout sample(QStringLiteral("x"), m_font);
    sample.beginLayout();
    QTextLine line = sample.createLine();
    line.setLeadingIncluded(true);
    line.setLineWidth(Unbounded);
    sample.endLayout();
    m_lineHeight = line.height();
    m_ascent = line.ascent();

    const QFontMetricsF metrics(m_longFont);
    // Filled for the units below 256, so that measuring most Western text needs no font call.
    // Control characters count as their box and not as the font's glyph.
    for (int c = 0; c < 256; ++c)
        m_advances[std::size_t(c)] = isControl(char16_t(c))
                ? m_controlWidth
                : metrics.horizontalAdvance(QChar(char16_t(c)));
    m_otherAdvances.clear();
    // Cached layouts, indexes and box widths were made with the old font.
    clear();
}

void LineLayouts::setAlignWidth(qreal width)
{
    if (width == m_alignWidth)
        return;
    m_alignWidth = width;
    // Only right-to-left lines depend on it; their layouts are made again.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.rtl)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void LineLayouts::clear()
{
    m_entries.clear();
}

qreal LineLayouts::tabStop() const
{
    // A QTextOption leaves the distance unset (-1), and QTextLayout then puts a stop every 80
    // pixels, as QPlainTextEdit's document sets it.
    return 80;
}

// Units from 256 up are measured once and remembered until the next setFont.
qreal LineLayouts::advance(char16_t c) const
{
    if (c < 256)
        return m_advances[c];
    if (isControl(c))
        return m_controlWidth;
    const auto it = m_otherAdvances.constFind(c);
    if (it != m_otherAdvances.cend())
        return *it;
    const qreal width = QFontMetricsF(m_longFont).horizontalAdvance(QChar(c));
    m_otherAdvances.insert(c, width);
    return width;
}

// Returns the width of the stretch when it begins at x on its line. The start matters only for
// tabs: with a stop of 80, a tab at 100 ends at 160 and adds 60, and one exactly at 80 also ends
// at 160. A pending high surrogate is kept outside the loops, so a pair split between two pieces
// of the store is still measured as one character.
qreal LineLayouts::advanceOf(Pos start, Pos length, qreal x) const
{
    const qreal x0 = x;
    const qreal stop = tabStop();
    char16_t high = 0; // a high surrogate whose pair may follow
    // A unit of the store: a byte of the code page or a UTF-16 unit.
    const auto unit = [](auto c) -> char16_t {
        if constexpr (sizeof(c) == 1)
            return CodePageTable::characterOf(c);
        else
            return c;
    };
    const auto sum = [&](const auto *p, const auto *end) {
        while (p < end) {
            // With a high surrogate pending, the next unit must first be tested as its partner, so
            // the fast run is skipped.
            if (!high) {
                // Runs of characters below 256 but tab: four sums at a time.
                qreal s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                while (end - p >= 4) {
                    const char16_t c0 = unit(p[0]), c1 = unit(p[1]), c2 = unit(p[2]),
                                   c3 = unit(p[3]);
                    // The OR reaches 256 exactly when at least one of the four units does, so one
                    // comparison covers them.
                    if ((c0 | c1 | c2 | c3) >= 256 || c0 == u'\t' || c1 == u'\t' || c2 == u'\t'
                        || c3 == u'\t')
                        break;
                    s0 += m_advances[c0];
                    s1 += m_advances[c1];
                    s2 += m_advances[c2];
                    s3 += m_advances[c3];
                    p += 4;
                }
                x += (s0 + s1) + (s2 + s3);
                // The run may have used up the piece; reading on would pass its end.
                if (p == end)
                    break;
            }
            const char16_t c = unit(*p++);
            if (high) {
                const char16_t pending = high;
                high = 0;
                if (QChar::isLowSurrogate(c)) {
                    const QChar pair[2] = {QChar(pending), QChar(c)};
                    x += QFontMetricsF(m_longFont).horizontalAdvance(QString(pair, 2));
                    continue;
                }
                // A high surrogate without a partner counts by itself, and the present unit is
                // then handled as usual.
                x += advance(pending);
            }
            // The next stop lies strictly after x, so a tab always has some width.
            if (c == u'\t')
                x = (std::floor(x / stop) + 1) * stop;
            else if (QChar::isHighSurrogate(c))
                high = c;
            else
                x += advance(c);
        }
    };
    // Straight from the store's pieces, as they are stored.
    for (Pos pos = start, end = start + length; pos < end;) {
        const TextBuffer::Span span = m_buffer.span(pos);
        // A piece of the store may reach beyond the stretch asked for.
        const Pos n = std::min(span.length, end - pos);
        if (span.bytes)
            sum(span.bytes, span.bytes + n);
        else
            sum(span.units, span.units + n);
        pos += n;
    }
    // The stretch ended on a high surrogate, which is still owed its width.
    if (high)
        x += advance(high);
    return x - x0;
}

// Fetches a stretch of the buffer ready for QTextLayout and returns whether it holds a tab. The
// offsets in controls and formats count from start, not from the line or the buffer.
bool LineLayouts::layoutText(Pos start, Pos length, QString &text, std::vector<int> &controls,
                             QList<QTextLayout::FormatRange> &formats) const
{
    text = QString(qsizetype(length), Qt::Uninitialized);
    m_buffer.copy(start, length, reinterpret_cast<char16_t *>(text.data()));
    controls.clear();
    formats.clear();
    bool tabs = false;
    const QFontMetricsF metrics(m_font);
    QChar *units = text.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = units[i].unicode();
        if (c == u'\t') {
            tabs = true;
        } else if (isControl(c)) {
            // The separators would end the QTextLine and a form feed takes no room in it; a
            // plain stand-in takes their place. Each box gets the same width whatever the font
            // draws for the character.
            if (c == 0x2028 || c == 0x2029 || c == 0x0C)
                units[i] = QChar(0xFFFD);
            controls.push_back(int(i));
            QTextLayout::FormatRange range;
            range.start = int(i);
            range.length = 1;
            range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            // Letter spacing is added to the character's own advance: 7 pixels in a box of 20 get
            // 13 more. It is measured after the replacement above, because the replacement is what
            // gets laid out.
            range.format.setFontLetterSpacing(m_controlWidth - metrics.horizontalAdvance(units[i]));
            formats.append(range);
        }
    }
    return tabs;
}

// With whole set, the text is a full line in the normal font, as wide as the view. Otherwise it is
// a window that begins at x on its line and must agree with the summed advances, hence no kerning
// and a fixed direction. A preeditAt below 0 means no pre-edit text.
void LineLayouts::layOut(QTextLayout &layout, const QString &text,
                         QList<QTextLayout::FormatRange> formats, bool tabs, qreal x, bool whole,
                         int preeditAt, const QString &preedit) const
{
    layout.setText(text);
    layout.setFont(whole ? m_font : m_longFont);
    if (preeditAt >= 0)
        layout.setPreeditArea(preeditAt, preedit);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    if (!whole) {
        // The index adds widths from left to right, so a window keeps that direction whatever its
        // text.
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        option.setTextDirection(Qt::LeftToRight);
        if (tabs && x != 0) {
            // QTextLayout measures tab stops from its own start: the window gets the line's.
            const qreal stop = tabStop();
            // For a window at 200 with stops every 80, the line's next stop is 240, which is 40
            // from the window's start.
            const qreal first = (std::floor(x / stop) + 1) * stop - x;
            // An upper estimate, as a tab takes one stop at most; the stops listed then reach past
            // the window's last tab.
            qreal width = 0;
            for (const QChar ch : text)
                width += ch == u'\t' ? stop : advance(ch.unicode());
            QList<QTextOption::Tab> stops;
            for (qreal at = first; at <= width + stop; at += stop)
                stops.append(QTextOption::Tab(at, QTextOption::LeftTab));
            option.setTabs(stops);
        }
    }
    layout.setTextOption(option);
    layout.setFormats(formats);
    // Without this, QTextLayout drops most of its shaping data after endLayout and has to work it
    // out again for drawing and cursor queries.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLeadingIncluded(true);
    // As in a QPlainTextEdit without wrapping: the line is as wide as the view, which only
    // right-to-left lines notice (they align to its right).
    line.setLineWidth(whole && m_alignWidth > 0 ? m_alignWidth : Unbounded);
    layout.endLayout();
    // Every line's baseline sits at the same height, whatever fonts its characters take. The
    // layout starts at 0 whatever its place on the line (x only shifts its tab stops).
    line.setPosition(QPointF(0, m_ascent - line.ascent()));
}

// Here start counts from the line's start, and x is the position of start on the line.
void LineLayouts::layOut(Window &window, Pos lineStart, Pos start, Pos length, qreal x, bool whole)
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
    const bool tabs = layoutText(lineStart + start, length, text, window.controls, formats);
    // The layout object is kept and filled anew, so a pointer taken to it earlier then shows the
    // new stretch.
    if (!window.layout)
        window.layout = std::make_unique<QTextLayout>();
    layOut(*window.layout, text, std::move(formats), tabs, x, whole);
    window.start = start;
    window.length = length;
    window.x = x;
}

void LineLayouts::evict()
{
    std::vector<std::uint64_t> ages;
    ages.reserve(m_entries.size());
    for (const auto &[line, e] : m_entries)
        ages.push_back(e.used);
    // The clock gives each use its own number, so about half the entries are older than the
    // median: of 256, 128 go. The cache must not be empty here, which the caller's size test
    // ensures.
    std::nth_element(ages.begin(), ages.begin() + std::ptrdiff_t(ages.size() / 2), ages.end());
    const std::uint64_t median = ages[ages.size() / 2];
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.used < median)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

// Finds or builds the record of a line and marks it as just used. The reference holds until the
// entry is erased, which a call for another line may do through evict.
LineLayouts::Entry &LineLayouts::entry(Pos line)
{
    const Pos start = m_buffer.lineStart(line);
    const Pos length = m_buffer.lineEnd(line) - start;
    auto it = m_entries.find(line);
    // The length catches only some stale entries; a change that keeps it is dealt with by
    // textChanged.
    if (it != m_entries.end() && it->second.length == length) {
        it->second.used = ++m_clock;
        return it->second;
    }
    // Only a new line needs room; a stale entry is rebuilt in its own place.
    if (it == m_entries.end() && m_entries.size() >= MaxEntries)
        evict();
    Entry &e = m_entries[line];
    e = Entry();
    e.length = length;
    e.used = ++m_clock;
    if (length > LongLine) {
        e.isLong = true;
        // valid counts the leading elements of xs that are known, and the first is always 0.
        e.xs.assign(1, 0.0);
        e.valid = 1;
        // The line is measured to its end once, which makes its total width known from the start.
        extendIndex(e, start, chunkCount(e));
    } else {
        layOut(e.whole, start, 0, length, 0, true);
        e.rtl = e.whole.layout->text().isRightToLeft();
    }
    return e;
}

std::size_t LineLayouts::chunkCount(const Entry &e) const
{
    // Rounded up: a line of Chunk + 1 units has two chunks.
    return std::size_t((e.length + Chunk - 1) / Chunk);
}

// Offset of the k-th chunk's start in the line. It moves one unit on when it would split a
// surrogate pair, as the halves could then be neither measured nor drawn as one character.
LineLayouts::Pos LineLayouts::boundary(const Entry &e, Pos lineStart, std::size_t k) const
{
    Pos b = std::min(Pos(k) * Chunk, e.length);
    if (b > 0 && b < e.length && QChar::isLowSurrogate(m_buffer.at(lineStart + b))
        && QChar::isHighSurrogate(m_buffer.at(lineStart + b - 1)))
        ++b;
    return b;
}

// Makes xs known up to element k, at most to the line's end. Chunks are measured in order because
// each begins where the one before ended, and tabs depend on that position.
void LineLayouts::extendIndex(Entry &e, Pos lineStart, std::size_t k)
{
    const std::size_t count = chunkCount(e);
    k = std::min(k, count);
    if (e.xs.size() < count + 1)
        e.xs.resize(count + 1);
    while (e.valid <= k) {
        const std::size_t i = e.valid;
        const Pos from = boundary(e, lineStart, i - 1);
        const Pos to = boundary(e, lineStart, i);
        e.xs[i] = e.xs[i - 1] + advanceOf(lineStart + from, to - from, e.xs[i - 1]);
        ++e.valid;
    }
    // The exact sum replaces the width that textChanged may only have estimated.
    if (e.valid == count + 1)
        e.total = e.xs[count];
}

std::size_t LineLayouts::chunkAtX(Entry &e, Pos lineStart, qreal x)
{
    const std::size_t count = chunkCount(e);
    // Measures just far enough to pass x, so a look near the line's start stays cheap after an
    // edit.
    while (e.valid <= count && e.xs[e.valid - 1] <= x)
        extendIndex(e, lineStart, e.valid);
    const auto end = e.xs.begin() + std::ptrdiff_t(e.valid);
    const auto after = std::upper_bound(e.xs.begin(), end, x);
    // With xs of 0, 500 and 900, an x of 600 finds 900 as the first larger one and gives chunk 1.
    // An x before the line gives 0, and one beyond it the last chunk.
    const std::size_t k = after == e.xs.begin() ? 0 : std::size_t(after - e.xs.begin()) - 1;
    return std::min(k, count > 0 ? count - 1 : 0);
}

std::size_t LineLayouts::chunkOf(const Entry &e, Pos lineStart, Pos offset) const
{
    const std::size_t count = chunkCount(e);
    std::size_t k = std::size_t(offset / Chunk);
    // The boundary may have moved past a surrogate pair, and an offset inside that pair belongs to
    // the chunk before.
    if (k > 0 && boundary(e, lineStart, k) > offset)
        --k;
    // The offset at the line's end may divide to one past the last chunk.
    return std::min(k, count > 0 ? count - 1 : 0);
}

// Returns a window with at least half a chunk of text on either side of offset, unless the line
// ends there, so that cursor steps see the characters around it. The view's window serves if it
// fits but is not laid out again here; only near is.
const LineLayouts::Window &LineLayouts::windowAround(Entry &e, Pos lineStart, Pos offset)
{
    const Pos margin = Chunk / 2;
    const auto fits = [&](const Window &w) {
        return w.holds(offset, offset) && (w.start == 0 || offset - w.start >= margin)
                && (w.start + w.length == e.length || w.start + w.length - offset >= margin);
    };
    if (fits(e.view))
        return e.view;
    if (fits(e.near))
        return e.near;
    const std::size_t k = chunkOf(e, lineStart, offset);
    // One chunk before and one after the offset's own, which gives more than the margin asked for.
    const std::size_t k0 = k > 0 ? k - 1 : 0;
    const std::size_t k1 = std::min(chunkCount(e), k + 2);
    extendIndex(e, lineStart, k0);
    const Pos from = boundary(e, lineStart, k0);
    const Pos to = boundary(e, lineStart, k1);
    layOut(e.near, lineStart, from, to - from, e.xs[k0], false);
    return e.near;
}

LineLayouts::Piece LineLayouts::forView(Pos line, qreal x0, qreal x1)
{
    Entry &e = entry(line);
    if (!e.isLong)
        return e.whole.piece();
    const Pos lineStart = m_buffer.lineStart(line);
    const std::size_t count = chunkCount(e);
    const std::size_t ka = chunkAtX(e, lineStart, x0);
    // Keeps the range in order even when x1 lies left of x0.
    const std::size_t kb = std::max(ka, chunkAtX(e, lineStart, x1));
    const Pos needFrom = boundary(e, lineStart, ka);
    const Pos needTo = boundary(e, lineStart, std::min(count, kb + 1));
    if (!e.view.holds(needFrom, needTo)) {
        // One more chunk on either side than is visible, so that small scrolls find the window
        // already laid out.
        const std::size_t k0 = ka > 0 ? ka - 1 : 0;
        std::size_t k1 = std::min(count, kb + 2);
        // Caps the units in a layout when narrow characters would put very many into the view.
        k1 = std::min(k1, k0 + std::size_t(MaxWindow / Chunk));
        extendIndex(e, lineStart, k1);
        const Pos from = boundary(e, lineStart, k0);
        const Pos to = boundary(e, lineStart, k1);
        layOut(e.view, lineStart, from, to - from, e.xs[k0], false);
    }
    return e.view.piece();
}

LineLayouts::Piece LineLayouts::around(Pos line, Pos offset)
{
    Entry &e = entry(line);
    if (!e.isLong)
        return e.whole.piece();
    return windowAround(e, m_buffer.lineStart(line), offset).piece();
}

qreal LineLayouts::cursorToX(Pos line, Pos offset)
{
    Entry &e = entry(line);
    if (!e.isLong)
        return e.whole.layout->lineAt(0).cursorToX(int(offset));
    // A window that already holds the offset gives the exact x; otherwise the index and the
    // advances from the chunk's start do, without a new layout.
    for (const Window *w : {&e.view, &e.near}) {
        if (w->holds(offset, offset))
            return w->x + w->layout->lineAt(0).cursorToX(int(offset - w->start));
    }
    const Pos lineStart = m_buffer.lineStart(line);
    const std::size_t k = chunkOf(e, lineStart, offset);
    extendIndex(e, lineStart, k);
    const Pos b = boundary(e, lineStart, k);
    return e.xs[k] + advanceOf(lineStart + b, offset - b, e.xs[k]);
}

LineLayouts::Pos LineLayouts::xToCursor(Pos line, qreal x, QTextLine::CursorPosition mode)
{
    Entry &e = entry(line);
    if (!e.isLong)
        return e.whole.layout->lineAt(0).xToCursor(x, mode);
    const Pos lineStart = m_buffer.lineStart(line);
    const std::size_t k = chunkAtX(e, lineStart, x);
    const Window *w = &e.view;
    const Pos from = boundary(e, lineStart, k > 0 ? k - 1 : 0);
    const Pos to = boundary(e, lineStart, std::min(chunkCount(e), k + 2));
    // The view's window serves only if it holds the chunk of x and both its neighbours; otherwise
    // one is laid out around the chunk's start.
    if (!w->holds(from, to))
        w = &windowAround(e, lineStart, boundary(e, lineStart, k));
    return w->start + w->layout->lineAt(0).xToCursor(x - w->x, mode);
}

LineLayouts::Pos LineLayouts::nextCursorPosition(Pos line, Pos offset, QTextLayout::CursorMode mode)
{
    // The layout knows which units form one character, and its offsets count from the piece's
    // start.
    const Piece piece = around(line, offset);
    return piece.start + piece.layout->nextCursorPosition(int(offset - piece.start), mode);
}

LineLayouts::Pos LineLayouts::previousCursorPosition(Pos line, Pos offset,
                                                     QTextLayout::CursorMode mode)
{
    const Piece piece = around(line, offset);
    return piece.start + piece.layout->previousCursorPosition(int(offset - piece.start), mode);
}

qreal LineLayouts::width(Pos line)
{
    Entry &e = entry(line);
    return e.isLong ? e.total : e.whole.layout->lineAt(0).naturalTextWidth();
}

// Looks only at lines in the cache and does not mark them as used. Gives 0 and -1 when none has a
// width.
std::pair<qreal, LineLayouts::Pos> LineLayouts::widestLaidOut() const
{
    std::pair<qreal, Pos> widest {0, -1};
    for (const auto &[line, e] : m_entries) {
        const qreal width = e.isLong ? e.total : e.whole.layout->lineAt(0).naturalTextWidth();
        if (width > widest.first)
            widest = {width, line};
    }
    return widest;
}

bool LineLayouts::isRightToLeft(Pos line)
{
    return entry(line).rtl;
}

// Lays out the line, or a window of a long one, with the pre-edit text put in at offset. The
// result belongs to the caller and stays out of the cache. Its piece points into the result
// itself, so it must not outlive it.
std::unique_ptr<LineLayouts::PreeditLayout>
LineLayouts::withPreedit(Pos line, Pos offset, const QString &text,
                         const QList<QTextLayout::FormatRange> &formats)
{
    Entry &e = entry(line);
    const Pos lineStart = m_buffer.lineStart(line);
    Pos from = 0;
    Pos to = e.length;
    qreal x = 0;
    if (e.isLong) {
        const Window &w = windowAround(e, lineStart, offset);
        from = w.start;
        to = w.start + w.length;
        x = w.x;
    }
    auto result = std::make_unique<PreeditLayout>();
    QString lineText;
    QList<QTextLayout::FormatRange> all;
    const bool tabs = layoutText(lineStart + from, to - from, lineText, result->controls, all);
    // The layout's own string has the pre-edit text put in at offset: what lies after it moves.
    const int at = int(offset - from);
    const int shift = int(text.size());
    // With three units put in at 5, a control character at 7 moves to 10 and one at 4 stays.
    for (int &c : result->controls) {
        if (c >= at)
            c += shift;
    }
    for (QTextLayout::FormatRange &range : all) {
        if (range.start >= at)
            range.start += shift;
    }
    // The input method's formats count from the start of the pre-edit text.
    for (QTextLayout::FormatRange range : formats) {
        range.start += at;
        all.append(range);
    }
    std::sort(all.begin(), all.end(),
              [](const auto &a, const auto &b) { return a.start < b.start; });
    layOut(result->layout, lineText, all, tabs || text.contains(u'\t'), x, !e.isLong, at, text);
    // The length counts the buffer's units only, without the pre-edit text.
    result->piece = {&result->layout, from, to - from, &result->controls, x};
    return result;
}

// Notes what can no longer be read once the buffer has changed: the lines touched, the line count,
// and the width about to go from a long line.
void LineLayouts::textAboutToChange(Pos pos, Pos removed)
{
    m_editFirstLine = m_buffer.lineOf(pos);
    m_editLastLine = m_buffer.lineOf(pos + removed);
    m_editLineCount = m_buffer.lineCount();
    m_editOffset = pos - m_buffer.lineStart(m_editFirstLine);
    m_editRemovedWidth = 0;
    if (m_editFirstLine == m_editLastLine) {
        const auto it = m_entries.find(m_editFirstLine);
        if (it != m_entries.end() && it->second.isLong)
            m_editRemovedWidth = advanceOf(pos, removed, 0);
    }
}

void LineLayouts::textChanged(Pos pos, Pos removed, Pos added)
{
    Q_UNUSED(removed);
    const Pos first = m_editFirstLine;
    const Pos last = m_editLastLine;
    const Pos delta = m_buffer.lineCount() - m_editLineCount;
    m_editFirstLine = m_editLastLine = -1;
    // Without notes from textAboutToChange it is unknown which lines changed, so the whole cache
    // goes. The notes are reset above so that they serve one edit only.
    if (first < 0) {
        clear();
        return;
    }
    if (delta == 0 && first == last) {
        const auto it = m_entries.find(first);
        if (it == m_entries.end())
            return;
        Entry &e = it->second;
        const Pos length = m_buffer.lineEnd(first) - m_buffer.lineStart(first);
        if (e.isLong && length > LongLine) {
            // The index stays valid up to the edit; the width follows the edit's advances.
            e.length = length;
            // An edit in the middle of chunk 2 leaves the starts of chunks 0, 1 and 2 known, so
            // valid is at most 3.
            e.valid = std::min(e.valid, std::size_t(m_editOffset / Chunk) + 1);
            // Both widths are measured as if at x = 0, so with tabs the total is an estimate until
            // extendIndex reaches the line's end again.
            e.total = std::max<qreal>(0, e.total + advanceOf(pos, added, 0) - m_editRemovedWidth);
            e.view = Window();
            e.near = Window();
            return;
        }
        // A short line, or one that was or becomes short, is built again when next asked for.
        m_entries.erase(it);
        return;
    }
    // Lines first to last were changed; the lines after them move by delta.
    std::unordered_map<Pos, Entry> kept;
    kept.reserve(m_entries.size());
    for (auto &[line, e] : m_entries) {
        if (line < first)
            kept.emplace(line, std::move(e));
        else if (line > last)
            kept.emplace(line + delta, std::move(e));
    }
    m_entries.swap(kept);
}
