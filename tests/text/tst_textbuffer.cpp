// The text buffer against a plain string: random edits, undos and redos with every kind of line
// break and characters outside the code page, in pieces small enough that every edit crosses
// piece boundaries, each checked against the text and the line starts worked out from scratch;
// the line-break cases one by one; the text as bytes, and a large new text filled on several
// threads; reads on two threads at once; the all-or-nothing replacement and insertion when
// memory or the reader fails, and the undo history's edits, undos and redos when memory fails;
// the final line end across replacements, undo and redo; and the memory that a whole new text
// takes.

#include "text/codepagetable.h"
#include "text/textbuffer.h"
#include "text/textdocument.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <malloc.h>

// Allocation failures on demand: while allocationsLeft is not negative, that many allocations
// succeed and the next one throws std::bad_alloc. The bytes that new holds are counted, with the
// most it held at once since peakBytes was last set.
namespace {
std::atomic<long> allocationsLeft {-1};
std::atomic<long long> liveBytes {0};
std::atomic<long long> peakBytes {0};

void release(void *p) noexcept
{
    if (p)
        liveBytes -= (long long)malloc_usable_size(p);
    std::free(p);
}
} // namespace

void *operator new(std::size_t size)
{
    long left = allocationsLeft.load(std::memory_order_relaxed);
    if (left == 0)
        throw std::bad_alloc();
    if (left > 0)
        allocationsLeft.store(left - 1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) {
        const long long live = liveBytes += (long long)malloc_usable_size(p);
        long long peak = peakBytes.load(std::memory_order_relaxed);
        while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) { }
        return p;
    }
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void *p) noexcept
{
    release(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    release(p);
}

void operator delete[](void *p) noexcept
{
    release(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    release(p);
}

namespace {

using Pos = TextBuffer::Pos;

constexpr qint64 WholeTextSize = 4 * 1024 * 1024;

// Makes the allocation after the next `succeed` ones fail, for the life of the object.
class AllocationFailure
{
public:
    explicit AllocationFailure(long succeed) { allocationsLeft = succeed; }
    ~AllocationFailure() { allocationsLeft = -1; }
};

// The line starts of a text by the rule itself: after every LF, and after every CR that is not
// followed by an LF.
std::vector<Pos> startsOf(const std::u16string &text)
{
    std::vector<Pos> starts {0};
    const Pos n = Pos(text.size());
    for (Pos i = 0; i < n; ++i) {
        if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == n || text[i + 1] != u'\n')))
            starts.push_back(i + 1);
    }
    return starts;
}

// Reads a new text from bytes in memory.
TextBuffer::ReadBytes readFrom(const std::string &bytes)
{
    return [&bytes](Pos offset, char *out, Pos n) { std::copy_n(bytes.data() + offset, n, out); };
}

std::string bytesOf(const std::u16string &text)
{
    std::string bytes(text.size(), '\0');
    if (CodePageTable::narrow(text.data(), text.size(), bytes.data()) >= 0)
        return {};
    return bytes;
}

std::u16string charactersOf(const std::string &bytes)
{
    std::u16string text(bytes.size(), u'\0');
    CodePageTable::widen(bytes.data(), bytes.size(), text.data());
    return text;
}

// Makes text the buffer's whole text: from bytes as an open reads it, or typed in one go when
// it holds characters outside the code page.
void fill(TextBuffer &buffer, const std::u16string &text)
{
    const std::string bytes = bytesOf(text);
    if (bytes.size() == text.size()) {
        buffer = TextBuffer::fromBytes(Pos(bytes.size()), readFrom(bytes), buffer.pieceSize());
    } else {
        buffer = TextBuffer(buffer.pieceSize());
        buffer.insert(0, text);
    }
}

// The text as the buffer's spans give it.
std::u16string spansOf(const TextBuffer &buffer)
{
    std::u16string out;
    for (Pos pos = 0; pos < buffer.size();) {
        const TextBuffer::Span span = buffer.span(pos);
        for (Pos i = 0; i < span.length; ++i)
            out += span.bytes ? CodePageTable::characterOf(span.bytes[i]) : span.units[i];
        pos += span.length;
    }
    return out;
}

std::string describe(const std::u16string &text)
{
    std::string out;
    for (char16_t c : text.substr(0, 200)) {
        if (c == u'\r')
            out += "\\r";
        else if (c == u'\n')
            out += "\\n";
        else
            out += c < 128 ? char(c) : '?';
    }
    return out;
}

// Compares the buffer with the model: its text, its pieces and the whole line index. With
// every position false, lineOf() is checked at the line starts and ends and at a sample of
// other positions. Gives what differs first, or nothing.
std::optional<std::string> differences(const TextBuffer &buffer, const std::u16string &model,
                                       std::mt19937 *sample = nullptr)
{
    const Pos n = Pos(model.size());
    if (buffer.size() != n)
        return "size " + std::to_string(buffer.size()) + ", expected " + std::to_string(n);
    if (spansOf(buffer) != model)
        return "the stored pieces differ from the text";
    if (buffer.text(0, buffer.size()) != model)
        return "the text differs";

    const std::vector<Pos> starts = startsOf(model);
    const Pos lines = Pos(starts.size());
    if (buffer.lineCount() != lines)
        return "lineCount " + std::to_string(buffer.lineCount()) + ", expected "
                + std::to_string(lines);
    for (Pos line = 0; line < lines; ++line) {
        const Pos start = starts[line];
        const Pos next = line + 1 < lines ? starts[line + 1] : n;
        Pos end = next;
        if (line + 1 < lines)
            end = model[next - 1] == u'\n' && next - 2 >= start && model[next - 2] == u'\r'
                    ? next - 2
                    : next - 1;
        const std::string at = " of line " + std::to_string(line);
        if (buffer.lineStart(line) != start)
            return "lineStart" + at + ": " + std::to_string(buffer.lineStart(line)) + ", expected "
                    + std::to_string(start);
        if (buffer.lineEnd(line) != end)
            return "lineEnd" + at + ": " + std::to_string(buffer.lineEnd(line)) + ", expected "
                    + std::to_string(end);
        if (buffer.lineEndWithBreak(line) != next)
            return "lineEndWithBreak" + at + ": " + std::to_string(buffer.lineEndWithBreak(line))
                    + ", expected " + std::to_string(next);
    }
    const auto lineOf = [&](Pos pos) {
        return Pos(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
    };
    const auto checkPos = [&](Pos pos) -> std::optional<std::string> {
        if (buffer.lineOf(pos) != lineOf(pos))
            return "lineOf(" + std::to_string(pos) + "): " + std::to_string(buffer.lineOf(pos))
                    + ", expected " + std::to_string(lineOf(pos));
        if (pos < n && buffer.at(pos) != model[pos])
            return "at(" + std::to_string(pos) + ") differs";
        return std::nullopt;
    };
    if (!sample) {
        for (Pos pos = 0; pos <= n; ++pos) {
            if (auto error = checkPos(pos))
                return error;
        }
    } else {
        for (int i = 0; i < 2000; ++i) {
            if (auto error = checkPos(Pos((*sample)() % std::uint64_t(n + 1))))
                return error;
        }
    }
    return std::nullopt;
}

#define CHECK_MODEL(buffer, model, ...)                                                            \
    do {                                                                                           \
        if (const auto error = differences(buffer, model __VA_OPT__(, ) __VA_ARGS__))              \
            QFAIL(("after " + step + ": " + *error + " in \"" + describe(model) + "\"").c_str());  \
    } while (false)

// Random texts made mostly of line breaks and the places between them.
class TextMaker
{
public:
    explicit TextMaker(std::uint32_t seed)
        : m_random(seed)
    {
    }

    // With characters outside the code page unless inCodePage.
    std::u16string make(Pos length, bool inCodePage = false)
    {
        static const char16_t *const pieces[]
                = {u"\r", u"\n", u"\r\n", u"\n\r", u"\r\r\n", u"a", u"b", u"xyz", u"\t", u"\u00e9",
                   u"\u20ac",
                   // outside the code page: its pieces are kept in 16 bits
                   u"\u03a9", u"\u0080", u"\U0001F600"};
        const std::size_t kinds = std::size(pieces) - (inCodePage ? 3 : 0);
        std::u16string text;
        while (Pos(text.size()) < length)
            text += pieces[m_random() % kinds];
        text.resize(std::size_t(length));
        return text;
    }

    Pos below(Pos n) { return n <= 0 ? 0 : Pos(m_random() % std::uint64_t(n)); }
    std::mt19937 &random() { return m_random; }

private:
    std::mt19937 m_random;
};

} // namespace

class TestTextBuffer : public QObject
{
    Q_OBJECT

private slots:
    void lineBreaks_data();
    void lineBreaks();
    void randomEdits_data();
    void randomEdits();
    void randomEditsWithHistory_data();
    void randomEditsWithHistory();
    void bytes_data();
    void bytes();
    void largeTextOnSeveralThreads();
    void readsOnTwoThreads();
    void finalLineEnd();
    void randomEditsOnALongText();
    void failingReadKeepsText_data();
    void failingReadKeepsText();
    void hugeSizeKeepsText();
    void failedAllocationsKeepText();
    void historyWithFailingAllocations_data();
    void historyWithFailingAllocations();
    void insertsItsOwnText();
    void movedFromIsEmpty();
    void wholeTextMemory_data();
    void wholeTextMemory();
    void memoryAfterScatteredEdits();

private:
    void checkLineBreaks(const std::u16string &model, Pos pieceSize, const QList<qint64> &starts,
                         const QList<qint64> &ends, const std::string &size);
};

void TestTextBuffer::lineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qint64>>("starts");
    QTest::addColumn<QList<qint64>>("ends");

    QTest::newRow("empty") << QString() << QList<qint64> {0} << QList<qint64> {0};
    QTest::newRow("one letter") << "a" << QList<qint64> {0} << QList<qint64> {1};
    QTest::newRow("CR LF") << "\r\n" << QList<qint64> {0, 2} << QList<qint64> {0, 2};
    QTest::newRow("LF CR") << "\n\r" << QList<qint64> {0, 1, 2} << QList<qint64> {0, 1, 2};
    QTest::newRow("CR CR LF") << "\r\r\n" << QList<qint64> {0, 1, 3} << QList<qint64> {0, 1, 3};
    QTest::newRow("CR, LF, CR LF")
            << "a\rb\nc\r\nd" << QList<qint64> {0, 2, 4, 7} << QList<qint64> {1, 3, 5, 8};
    QTest::newRow("trailing CR LF") << "ab\r\n" << QList<qint64> {0, 4} << QList<qint64> {2, 4};
    QTest::newRow("trailing CR") << "ab\r" << QList<qint64> {0, 3} << QList<qint64> {2, 3};
    QTest::newRow("trailing LF") << "ab\n" << QList<qint64> {0, 3} << QList<qint64> {2, 3};
    QTest::newRow("LF LF") << "\n\n" << QList<qint64> {0, 1, 2} << QList<qint64> {0, 1, 2};
    QTest::newRow("CR CR") << "\r\r" << QList<qint64> {0, 1, 2} << QList<qint64> {0, 1, 2};
    QTest::newRow("CR LF LF CR") << "\r\n\n\r" << QList<qint64> {0, 2, 3, 4}
                                 << QList<qint64> {0, 2, 3, 4};
    QTest::newRow("break chars in a line")
            << "a\u2028b\u240dc" << QList<qint64> {0} << QList<qint64> {5};
}

// Each text built four ways (replaced whole, typed forwards, typed backwards, typed between
// the letters already there), then each of its units removed in turn.
void TestTextBuffer::lineBreaks()
{
    QFETCH(QString, text);
    QFETCH(QList<qint64>, starts);
    QFETCH(QList<qint64>, ends);
    const std::u16string model(reinterpret_cast<const char16_t *>(text.utf16()),
                               std::size_t(text.size()));
    // Pieces of one unit split every CR LF; pieces of two and three split some.
    for (const Pos pieceSize : {Pos(1), Pos(2), Pos(3), TextBuffer::DefaultPieceSize}) {
        const std::string size = " in pieces of " + std::to_string(pieceSize);
        checkLineBreaks(model, pieceSize, starts, ends, size);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestTextBuffer::checkLineBreaks(const std::u16string &model, Pos pieceSize,
                                     const QList<qint64> &starts, const QList<qint64> &ends,
                                     const std::string &size)
{
    const Pos n = Pos(model.size());
    TextBuffer whole(pieceSize);
    fill(whole, model);
    QCOMPARE(whole.lineCount(), starts.size());
    for (qsizetype line = 0; line < starts.size(); ++line) {
        QCOMPARE(whole.lineStart(line), starts[line]);
        QCOMPARE(whole.lineEnd(line), ends[line]);
        QCOMPARE(whole.lineEndWithBreak(line), line + 1 < starts.size() ? starts[line + 1] : n);
        for (Pos pos = starts[line]; pos < (line + 1 < starts.size() ? starts[line + 1] : n + 1);
             ++pos)
            QCOMPARE(whole.lineOf(pos), line);
    }
    std::string step = "replaceAll" + size;
    CHECK_MODEL(whole, model);

    TextBuffer forwards(pieceSize);
    TextBuffer backwards(pieceSize);
    TextBuffer between(pieceSize);
    std::vector<bool> placed(model.size());
    std::vector<Pos> order;
    for (Pos i = 0; i < n; i += 2)
        order.push_back(i);
    for (Pos i = 1; i < n; i += 2)
        order.push_back(i);
    for (Pos i = 0; i < n; ++i) {
        forwards.insert(i, model.substr(i, 1));
        backwards.insert(0, model.substr(n - 1 - i, 1));
        const Pos k = order[i];
        between.insert(Pos(std::count(placed.begin(), placed.begin() + k, true)),
                       model.substr(k, 1));
        placed[k] = true;
    }
    step = "typing forwards" + size;
    CHECK_MODEL(forwards, model);
    step = "typing backwards" + size;
    CHECK_MODEL(backwards, model);
    step = "typing between" + size;
    CHECK_MODEL(between, model);

    for (Pos i = 0; i < n; ++i) {
        TextBuffer buffer(pieceSize);
        fill(buffer, model);
        buffer.remove(i, 1);
        step = "removing unit " + std::to_string(i) + size;
        CHECK_MODEL(buffer, std::u16string(model).erase(i, 1));
    }
}

void TestTextBuffer::randomEdits_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<qint64>("pieceSize");
    for (quint32 seed : {1u, 2u, 3u, 20240601u, 99u}) {
        for (qint64 pieceSize :
             {qint64(3), qint64(8), qint64(61), qint64(TextBuffer::DefaultPieceSize)})
            QTest::addRow("seed %u, pieces of %lld", seed, pieceSize) << seed << pieceSize;
    }
}

// Thousands of insertions, removals and replacements at random places of a short text full of
// line breaks, now and then a whole new text; after every step the buffer must equal the
// model.
void TestTextBuffer::randomEdits()
{
    QFETCH(quint32, seed);
    QFETCH(qint64, pieceSize);
    TextMaker maker(seed);
    std::u16string model = maker.make(maker.below(300));
    TextBuffer buffer(pieceSize);
    fill(buffer, model);
    std::string step = "the first text";
    CHECK_MODEL(buffer, model);

    for (int i = 0; i < 4000; ++i) {
        const Pos n = Pos(model.size());
        const unsigned kind = maker.random()() % 100;
        const Pos pos = maker.below(n + 1);
        // Long texts shrink, short ones grow.
        const Pos removeLength = std::min(n - pos, maker.below(n > 400 ? 40 : 8));
        const std::u16string inserted = maker.make(maker.below(kind % 10 == 0 ? 60 : 6));
        if (kind < 2) {
            model = maker.make(maker.below(300));
            fill(buffer, model);
            step = "replaceAll";
        } else if (kind < 45) {
            buffer.insert(pos, inserted);
            model.insert(std::size_t(pos), inserted);
            step = "insert at " + std::to_string(pos) + " of \"" + describe(inserted) + "\"";
        } else if (kind < 80) {
            buffer.remove(pos, removeLength);
            model.erase(std::size_t(pos), std::size_t(removeLength));
            step = "remove " + std::to_string(removeLength) + " at " + std::to_string(pos);
        } else {
            buffer.remove(pos, removeLength);
            buffer.insert(pos, inserted);
            model.replace(std::size_t(pos), std::size_t(removeLength), inserted);
            step = "replace " + std::to_string(removeLength) + " at " + std::to_string(pos)
                    + " by \"" + describe(inserted) + "\"";
        }
        step = "step " + std::to_string(i) + ", " + step;
        CHECK_MODEL(buffer, model);
        const Pos from = maker.below(Pos(model.size()) + 1);
        const Pos length = maker.below(Pos(model.size()) - from + 1);
        QVERIFY(buffer.text(from, length) == model.substr(std::size_t(from), std::size_t(length)));
    }
}

void TestTextBuffer::randomEditsWithHistory_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<qint64>("pieceSize");
    for (quint32 seed : {5u, 6u, 7u}) {
        for (qint64 pieceSize : {qint64(2), qint64(5), qint64(32)})
            QTest::addRow("seed %u, pieces of %lld", seed, pieceSize) << seed << pieceSize;
    }
}

// Edits of the document, each a group of its own so that each is one step of the history, and
// undos and redos among them, now and then a whole new text with a final line end of its own:
// after every step the text and the final line end equal the model's of that step.
void TestTextBuffer::randomEditsWithHistory()
{
    QFETCH(quint32, seed);
    QFETCH(qint64, pieceSize);
    TextMaker maker(seed);
    TextDocument document(pieceSize);
    static const std::array<std::string, 4> endings {"\r\n", "\n", "\r", ""};
    std::vector<std::u16string> states {u""};
    std::vector<std::string> stateEndings {"\r\n"};
    std::size_t state = 0;
    std::string step;
    for (int i = 0; i < 3000; ++i) {
        const std::u16string &model = states[state];
        std::string ending = stateEndings[state];
        const Pos n = Pos(model.size());
        const unsigned kind = maker.random()() % 100;
        const Pos pos = maker.below(n + 1);
        const Pos removeLength = std::min(n - pos, maker.below(n > 300 ? 40 : 8));
        const std::u16string inserted = maker.make(maker.below(kind % 10 == 0 ? 50 : 5));
        std::u16string next = model;
        if (kind < 15) {
            step = "undo";
            if (document.undo())
                --state;
        } else if (kind < 27) {
            step = "redo";
            if (document.redo())
                ++state;
        } else {
            if (kind < 29) {
                next = maker.make(maker.below(200), true);
                const std::string bytes = bytesOf(next);
                if (kind == 27) {
                    document.replaceAllBytes(Pos(bytes.size()), readFrom(bytes), {});
                    ending = "\r\n";
                    step = "replaceAllBytes";
                } else {
                    ending = endings[maker.below(Pos(endings.size()))];
                    document.adopt(document.newText(Pos(bytes.size()), readFrom(bytes)), {},
                                   ending);
                    step = "adopt with a final \"" + describe(charactersOf(ending)) + "\"";
                }
            } else {
                document.beginGroup();
                if (kind < 70) {
                    document.insert(pos, inserted);
                    next.insert(std::size_t(pos), inserted);
                    step = "insert at " + std::to_string(pos) + " of \"" + describe(inserted)
                            + "\"";
                } else {
                    document.remove(pos, removeLength);
                    document.insert(pos, inserted);
                    next.replace(std::size_t(pos), std::size_t(removeLength), inserted);
                    step = "replace " + std::to_string(removeLength) + " at " + std::to_string(pos)
                            + " by \"" + describe(inserted) + "\"";
                }
                document.endGroup();
            }
            // Every replacement is a step, and every edit that inserts or removes something.
            if (kind < 29 || !inserted.empty() || (kind >= 70 && removeLength > 0)) {
                states.resize(state + 1);
                stateEndings.resize(state + 1);
                states.push_back(next);
                stateEndings.push_back(ending);
                ++state;
            }
        }
        step = "step " + std::to_string(i) + ", " + step;
        QCOMPARE(document.canUndo(), state > 0);
        CHECK_MODEL(document.buffer(), states[state]);
        QVERIFY2(document.finalLineEnd() == stateEndings[state],
                 ("final line end after " + step).c_str());
    }
}

// A text of a few hundred thousand units with long pastes and cuts, so that the text and the
// index grow and give memory back, and edits far apart, so that the pending shift of the line
// starts moves both ways and is settled in full.
void TestTextBuffer::randomEditsOnALongText()
{
    TextMaker maker(7);
    std::u16string line = u"The quick brown fox jumps over the lazy dog, 0123456789";
    std::u16string model;
    const char16_t *const breaks[] = {u"\r\n", u"\n", u"\r"};
    for (int i = 0; model.size() < 300000; ++i)
        model += line.substr(0, std::size_t(i % 50)) + breaks[i % 7 % 3];
    TextBuffer buffer(997);
    fill(buffer, model);
    std::string step = "the first text";
    CHECK_MODEL(buffer, model, &maker.random());

    for (int i = 0; i < 300; ++i) {
        const Pos n = Pos(model.size());
        const unsigned kind = maker.random()() % 10;
        const Pos pos = kind % 2 ? maker.below(n + 1) : std::min(n, maker.below(200) + n / 2);
        if (kind < 5) {
            const std::u16string inserted = maker.make(kind == 0 ? 150000 : maker.below(20));
            buffer.insert(pos, inserted);
            model.insert(std::size_t(pos), inserted);
            step = "insert of " + std::to_string(inserted.size()) + " at " + std::to_string(pos);
        } else {
            const Pos length = std::min(n - pos, kind == 5 ? n : maker.below(30));
            buffer.remove(pos, length);
            model.erase(std::size_t(pos), std::size_t(length));
            step = "remove of " + std::to_string(length) + " at " + std::to_string(pos);
        }
        step = "step " + std::to_string(i) + ", " + step;
        CHECK_MODEL(buffer, model, &maker.random());
    }
}

void TestTextBuffer::failingReadKeepsText_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("failAt"); // the read that reaches this byte fails
    QTest::newRow("the first read of a short text") << qint64(100000) << qint64(0);
    QTest::newRow("the last read of a short text") << qint64(100000) << qint64(99999);
    // Large enough to be read on several threads.
    QTest::newRow("the first read of a long text") << qint64(40 << 20) << qint64(0);
    QTest::newRow("a read in the middle of a long text") << qint64(40 << 20) << qint64(23 << 20);
    QTest::newRow("the last read of a long text") << qint64(40 << 20) << qint64((40 << 20) - 1);
}

// A read that fails passes its exception on, on whichever thread it ran: the document keeps its
// text, its final line end and its history, and still edits and takes a new text.
void TestTextBuffer::failingReadKeepsText()
{
    QFETCH(qint64, size);
    QFETCH(qint64, failAt);
    const std::u16string model = u"one\r\ntwo\rthree\nfour";
    TextDocument document(1024);
    const std::string bytes = bytesOf(model);
    document.adopt(document.newText(Pos(bytes.size()), readFrom(bytes)), {}, "\n");
    document.insert(3, u"\r");
    document.remove(3, 1);

    std::atomic<int> reads {0};
    const auto failing = [&](Pos offset, char *out, Pos n) {
        ++reads;
        std::fill_n(out, n, '\r');
        if (offset <= failAt && failAt < offset + n)
            throw std::runtime_error("the file cannot be read");
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, document.newText(size, failing));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, document.replaceAllBytes(size, failing, {}));
    QVERIFY(reads >= 2);
    std::string step = "a failed read";
    CHECK_MODEL(document.buffer(), model);
    QCOMPARE(document.finalLineEnd(), std::string("\n"));
    QVERIFY(document.canUndo());

    // The document still edits and takes a new text.
    document.insert(0, u"\n");
    step = "an insertion after a failed read";
    CHECK_MODEL(document.buffer(), u"\n" + model);
    document.replaceAllBytes(3, readFrom(std::string("x\ry")), {});
    step = "a replacement after a failed read";
    CHECK_MODEL(document.buffer(), u"x\ry");
    QVERIFY(document.undo());
    step = "undoing the replacement";
    CHECK_MODEL(document.buffer(), u"\n" + model);
}

void TestTextBuffer::hugeSizeKeepsText()
{
    const std::u16string model = u"a\rb\nc\r\nd";
    TextDocument document;
    document.insert(0, model);
    bool called = false;
    const auto read = [&](Pos, char *, Pos) { called = true; };
    for (Pos size : {Pos(1) << 62, std::numeric_limits<Pos>::max()}) {
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, document.newText(size, read));
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, document.replaceAllBytes(size, read, {}));
    }
    QVERIFY(!called);
    std::string step = "a replacement too large for memory";
    CHECK_MODEL(document.buffer(), model);
}

// Each allocation that an insertion or a replacement makes fails in turn: the text stays as
// it was each time, until the operation succeeds.
void TestTextBuffer::failedAllocationsKeepText()
{
    TextMaker maker(11);
    const std::u16string model = maker.make(50000);
    // Enough units for many pieces.
    const std::u16string inserted = maker.make(200000);
    const std::string newBytes = bytesOf(maker.make(200000, true));
    std::string step;
    for (int operation = 0; operation < 2; ++operation) {
        bool succeeded = false;
        long failures = 0;
        for (long succeed = 0; !succeeded; ++succeed) {
            TextBuffer buffer;
            fill(buffer, model);
            buffer.insert(100, u"\r"); // a piece cut in two
            try {
                AllocationFailure failure(succeed);
                if (operation == 0)
                    buffer.insert(1000, inserted);
                else
                    buffer = TextBuffer::fromBytes(Pos(newBytes.size()), readFrom(newBytes));
                succeeded = true;
            } catch (const std::bad_alloc &) {
                ++failures;
            }
            step = (operation == 0 ? "insert" : "a new text") + std::string(" with allocation ")
                    + std::to_string(succeed) + " failing";
            if (succeeded) {
                const std::u16string expected = operation == 0
                        ? std::u16string(model).insert(100, u"\r").insert(1000, inserted)
                        : charactersOf(newBytes);
                CHECK_MODEL(buffer, expected, &maker.random());
            } else {
                CHECK_MODEL(buffer, std::u16string(model).insert(100, u"\r"), &maker.random());
            }
        }
        // At least the pieces of the new text are allocated.
        QVERIFY(failures >= 2);
    }
}

namespace {

enum class HistoryAction { RemoveMiddle, UndoRemove, UndoInsert, RedoInsert };

std::u16string documentText(const TextDocument &document)
{
    return document.buffer().text(0, document.size());
}

} // namespace

Q_DECLARE_METATYPE(HistoryAction)

void TestTextBuffer::historyWithFailingAllocations_data()
{
    QTest::addColumn<HistoryAction>("action");
    QTest::newRow("removal in the middle of a loaded text") << HistoryAction::RemoveMiddle;
    QTest::newRow("undo of a removal of almost everything") << HistoryAction::UndoRemove;
    QTest::newRow("undo of an insert") << HistoryAction::UndoInsert;
    QTest::newRow("redo of an insert") << HistoryAction::RedoInsert;
}

// Each allocation of an edit, an undo or a redo fails in turn: the action happens whole or
// leaves the text as it was (a removal always happens), and the history stays in step with the
// text, so that undoing and redoing everything afterwards passes through known texts only and
// ends where it started.
void TestTextBuffer::historyWithFailingAllocations()
{
    QFETCH(HistoryAction, action);
    std::u16string loaded;
    for (int i = 0; i < 40000; ++i)
        loaded += i % 3 == 0 ? u"line\r\n" : i % 3 == 1 ? u"lf\n" : u"cr\r";
    const std::u16string inserted(50000, u'x');
    std::u16string withInsert = loaded;
    withInsert.insert(1000, inserted);
    const std::u16string almostNothing = loaded.substr(0, 10) + loaded.substr(loaded.size() - 10);
    const std::u16string middleRemoved = std::u16string(loaded).erase(1000, 50);

    bool succeeded = false;
    for (long succeed = 0; !succeeded; ++succeed) {
        TextDocument document;
        const std::string loadedBytes = bytesOf(loaded);
        document.replaceAllBytes(Pos(loadedBytes.size()), readFrom(loadedBytes), {});
        std::vector<std::u16string> known {u"", loaded};
        std::u16string after;
        if (action == HistoryAction::UndoRemove) {
            document.remove(10, Pos(loaded.size()) - 20);
            known.push_back(almostNothing);
            after = loaded;
        } else if (action == HistoryAction::UndoInsert || action == HistoryAction::RedoInsert) {
            document.insert(1000, inserted);
            known.push_back(withInsert);
            after = loaded;
            if (action == HistoryAction::RedoInsert) {
                document.undo();
                after = withInsert;
            }
        } else {
            known.push_back(middleRemoved);
            after = middleRemoved;
        }
        const std::u16string before = documentText(document);
        const bool couldUndo = document.canUndo();
        const bool couldRedo = document.canRedo();

        const std::string step = "allocation " + std::to_string(succeed) + " failing";
        try {
            AllocationFailure failure(succeed);
            if (action == HistoryAction::RemoveMiddle)
                document.remove(1000, 50);
            else if (action == HistoryAction::RedoInsert)
                document.redo();
            else
                document.undo();
            succeeded = true;
        } catch (const std::bad_alloc &) {
            QVERIFY2(action != HistoryAction::RemoveMiddle, ("removal threw, " + step).c_str());
        }
        const std::u16string now = documentText(document);
        QVERIFY2(now == (succeeded ? after : before), ("wrong text, " + step).c_str());
        if (!succeeded) {
            QVERIFY2(document.canUndo() == couldUndo && document.canRedo() == couldRedo,
                     ("history moved, " + step).c_str());
        }

        // Forwards to the end of the history, back to its start and forwards again.
        const auto walk = [&](bool forwards) {
            while (forwards ? document.canRedo() : document.canUndo()) {
                forwards ? document.redo() : document.undo();
                if (std::find(known.begin(), known.end(), documentText(document)) == known.end())
                    return false;
            }
            return true;
        };
        QVERIFY2(walk(true), ("redo reached an unknown text, " + step).c_str());
        const std::u16string end = documentText(document);
        QVERIFY2(walk(false), ("undo reached an unknown text, " + step).c_str());
        QVERIFY2(walk(true) && documentText(document) == end,
                 ("redo did not come back to the end, " + step).c_str());
    }
}

// Text taken from the buffer itself, as duplicating a line does: only pieces of 16-bit units
// can be given back as UTF-16, and an insertion into the same piece moves them.
void TestTextBuffer::insertsItsOwnText()
{
    TextMaker maker(3);
    for (const Pos pieceSize : {Pos(8), TextBuffer::DefaultPieceSize}) {
        std::u16string model = u"\u03a9\u03a9\u03a9\r\n\u03a9\u03a9\r\u03a9\u03a9\u03a9\n\u03a9";
        int copies = 0;
        TextBuffer buffer(pieceSize);
        fill(buffer, model);
        std::string step = "inserting its own text in pieces of " + std::to_string(pieceSize);
        for (auto [from, length, to] : {std::tuple {0, 5, 9}, {5, 4, 0}, {9, 6, 2}, {0, 19, 19}}) {
            const TextBuffer::Span span = buffer.span(from);
            if (!span.units)
                continue; // a piece of line breaks alone, kept in bytes
            ++copies;
            const std::u16string_view piece(span.units,
                                            std::size_t(std::min<Pos>(length, span.length)));
            model.insert(std::size_t(to), model.substr(std::size_t(from), piece.size()));
            buffer.insert(to, piece);
            CHECK_MODEL(buffer, model);
        }
        QVERIFY(copies >= 3);
    }
}

// The text as bytes of the code page: every byte value and every kind of line break, in texts
// larger than a piece, given back byte for byte and in stable pieces; a character outside the
// code page is found, and once it is gone the bytes come back as they were.
void TestTextBuffer::bytes_data()
{
    QTest::addColumn<QByteArray>("unit"); // repeated to a text of more than a few pieces
    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every += char(b);
    QTest::newRow("every byte value") << every;
    QTest::newRow("lone CR") << QByteArray("ab\rc");
    QTest::newRow("lone LF") << QByteArray("ab\nc");
    QTest::newRow("LF CR") << QByteArray("a\n\rb");
    QTest::newRow("CR CR LF") << QByteArray("\r\r\nxy");
    QTest::newRow("CR LF") << QByteArray("\r\n");
}

void TestTextBuffer::bytes()
{
    QFETCH(QByteArray, unit);
    std::string bytes;
    while (bytes.size() < 5000)
        bytes += unit.toStdString();
    std::u16string model(bytes.size(), u'\0');
    CodePageTable::widen(bytes.data(), bytes.size(), model.data());
    for (const Pos pieceSize : {Pos(1), Pos(7), Pos(1024)}) {
        TextBuffer buffer = TextBuffer::fromBytes(Pos(bytes.size()), readFrom(bytes), pieceSize);
        std::string step = "the bytes in pieces of " + std::to_string(pieceSize);
        CHECK_MODEL(buffer, model);
        const auto read = [&buffer](bool *allStable) {
            std::string out;
            const bool whole = buffer.readBytes([&](std::string_view piece, bool stable) {
                out += piece;
                *allStable = *allStable && stable;
                return true;
            });
            return whole ? out : std::string("(stopped)");
        };
        bool stable = true;
        QCOMPARE(buffer.findUnencodable(), Pos(-1));
        QVERIFY(read(&stable) == bytes);
        QVERIFY(stable);
        // The reader stops where take says so.
        std::string head;
        QVERIFY(!buffer.readBytes([&head](std::string_view piece, bool) {
            head += piece;
            return head.size() < 3000;
        }));
        QVERIFY(head.size() >= 3000 && head.size() < 3000 + std::size_t(pieceSize));
        QVERIFY(bytes.compare(0, head.size(), head) == 0);

        // A character outside the code page, and one inside it that a byte piece cannot take
        // in its place.
        const Pos at = Pos(bytes.size()) / 3;
        buffer.insert(at, u"\u20ac\u03a9");
        QCOMPARE(buffer.findUnencodable(), at + 1);
        buffer.remove(at + 1, 1);
        QCOMPARE(buffer.findUnencodable(), Pos(-1));
        std::string withEuro = bytes;
        withEuro.insert(std::size_t(at), 1, char(0x80));
        QVERIFY(read(&stable) == withEuro);
        buffer.remove(at, 1);
        stable = true;
        QVERIFY(read(&stable) == bytes);
        QVERIFY2(stable, "a piece stayed in 16 bits");
    }
}

// A new text large enough to be read on several threads, in pieces that do not divide the
// blocks it is read in, with line breaks of every kind, CR LF pairs across the ends of pieces and
// of blocks among them: every read is of a range of its own, and the text, its pieces and its
// lines come out as one thread would make them.
void TestTextBuffer::largeTextOnSeveralThreads()
{
    TextMaker maker(17);
    std::string bytes;
    static const char *const parts[] = {"\r\n", "\r", "\n", "a line of words ", "x", "\xe9\x80 "};
    while (bytes.size() < std::size_t(12 << 20))
        bytes += parts[maker.below(std::size(parts))];
    // A CR LF across every MiB, whatever the blocks are.
    for (std::size_t at = 1 << 20; at + 1 < bytes.size(); at += 1 << 20)
        bytes.replace(at - 1, 2, "\r\n");
    const std::u16string model = charactersOf(bytes);

    std::mutex lock;
    std::vector<std::pair<Pos, Pos>> ranges;
    std::set<std::thread::id> threads;
    const auto read = [&](Pos offset, char *out, Pos n) {
        std::copy_n(bytes.data() + offset, n, out);
        const std::lock_guard<std::mutex> hold(lock);
        ranges.emplace_back(offset, n);
        threads.insert(std::this_thread::get_id());
    };
    const TextBuffer buffer = TextBuffer::fromBytes(Pos(bytes.size()), read, 1000);
    std::string step = "a text read on " + std::to_string(threads.size()) + " threads";
    CHECK_MODEL(buffer, model, &maker.random());
    std::sort(ranges.begin(), ranges.end());
    Pos next = 0;
    for (const auto &[offset, n] : ranges) {
        QCOMPARE(offset, next);
        next += n;
    }
    QCOMPARE(next, Pos(bytes.size()));
    QVERIFY2(ranges.size() <= bytes.size() / (1 << 19), "reads of less than half a MiB");
    if (std::thread::hardware_concurrency() > 1)
        QVERIFY(threads.size() > 1);
}

// Lines and characters read on two threads at once, one of them the buffer's own: each gets
// what the text holds (a memory of the last piece found that the two shared would give one of
// them the other's piece).
void TestTextBuffer::readsOnTwoThreads()
{
    TextMaker maker(19);
    const std::u16string model = maker.make(400000, true);
    TextBuffer buffer(64);
    fill(buffer, model);
    const std::vector<Pos> starts = startsOf(model);
    const auto readLines = [&](std::uint32_t seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 200000; ++i) {
            const std::size_t line = random() % starts.size();
            const Pos start = starts[line];
            if (buffer.lineStart(Pos(line)) != start || buffer.lineOf(start) != Pos(line))
                return false;
            // Neighbouring characters and lines, as a view reads them.
            if (start < Pos(model.size()) && buffer.at(start) != model[std::size_t(start)])
                return false;
            if (line + 1 < starts.size() && buffer.lineStart(Pos(line) + 1) != starts[line + 1])
                return false;
        }
        return true;
    };
    bool otherRight = false;
    std::thread other([&] { otherRight = readLines(1); });
    const bool ownRight = readLines(2);
    other.join();
    QVERIFY(ownRight);
    QVERIFY(otherRight);
}

// The line end that a plain save appends: "\r\n" for a new or typed text, the one given with a
// text that replaces the whole text, kept by edits (a removal of everything included), and
// brought back by undo and redo with the text it went with.
void TestTextBuffer::finalLineEnd()
{
    TextDocument document;
    QCOMPARE(document.finalLineEnd(), std::string("\r\n"));
    document.insert(0, u"typed");
    QCOMPARE(document.finalLineEnd(), std::string("\r\n"));

    const std::string script(2 << 20, '\n');
    document.adopt(document.newText(Pos(script.size()), readFrom(script)), {0, 5}, "\n");
    QCOMPARE(document.finalLineEnd(), std::string("\n"));
    document.insert(0, u"#");
    document.remove(0, document.size()); // the whole text moves into the history
    QCOMPARE(document.finalLineEnd(), std::string("\n"));

    const std::string none = "no line end";
    document.adopt(document.newText(Pos(none.size()), readFrom(none)), {}, "");
    QCOMPARE(document.finalLineEnd(), std::string());
    document.replaceAllBytes(2, readFrom(std::string("ab")), {});
    QCOMPARE(document.finalLineEnd(), std::string("\r\n"));

    const std::vector<std::pair<std::u16string, std::string>> back {
            {charactersOf(none), ""},     {u"", "\n"},        {u"#" + charactersOf(script), "\n"},
            {charactersOf(script), "\n"}, {u"typed", "\r\n"}, {u"", "\r\n"}};
    for (const auto &[text, ending] : back) {
        QVERIFY(document.undo());
        QVERIFY(documentText(document) == text);
        QCOMPARE(document.finalLineEnd(), ending);
    }
    QVERIFY(!document.canUndo());
    for (auto it = back.rbegin() + 1; it != back.rend(); ++it) {
        QVERIFY(document.redo());
        QVERIFY(documentText(document) == it->first);
        QCOMPARE(document.finalLineEnd(), it->second);
    }
    QVERIFY(document.redo());
    QVERIFY(documentText(document) == u"ab");
    QCOMPARE(document.finalLineEnd(), std::string("\r\n"));
}

void TestTextBuffer::movedFromIsEmpty()
{
    TextBuffer buffer;
    fill(buffer, u"a\r\nb");
    TextBuffer other(std::move(buffer));
    std::string step = "a move";
    CHECK_MODEL(other, u"a\r\nb");
    CHECK_MODEL(buffer, u"");
    buffer.insert(0, u"\rc");
    CHECK_MODEL(buffer, u"\rc");
    other = std::move(buffer);
    CHECK_MODEL(other, u"\rc");
}

void TestTextBuffer::wholeTextMemory_data()
{
    QTest::addColumn<QString>("line"); // repeated to fill a text of WholeTextSize units
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<bool>("wide");
    QTest::newRow("empty lines, LF") << "\n" << WholeTextSize + 1 << false;
    QTest::newRow("empty lines, CR") << "\r" << WholeTextSize + 1 << false;
    QTest::newRow("short lines, CR LF") << "ab\r\n" << WholeTextSize / 4 + 1 << false;
    QTest::newRow("one long line") << "abcdefgh" << qint64(1) << false;
    QTest::newRow("lines outside the code page") << "\u03a9\u03b2\r\n"
                                                 << WholeTextSize / 4 + 1 << true;
}

// A whole new text of code-page characters takes at most 1.25 bytes a character and 1 MiB, and
// one outside the code page 2.5 bytes a unit, whatever its lines, at no moment more: the open
// checks for that much memory before it replaces the text.
void TestTextBuffer::wholeTextMemory()
{
    QFETCH(QString, line);
    QFETCH(qint64, lines);
    QFETCH(bool, wide);
    const Pos size = WholeTextSize;
    std::u16string text(std::size_t(size), u'\0');
    for (Pos i = 0; i < size; ++i)
        text[std::size_t(i)] = char16_t(line[i % line.size()].unicode());
    std::string bytes(std::size_t(size), '\0');
    if (!wide)
        CodePageTable::narrow(text.data(), text.size(), bytes.data());

    TextBuffer buffer;
    const long long before = liveBytes;
    peakBytes = before;
    if (wide)
        buffer.insert(0, text);
    else
        buffer = TextBuffer::fromBytes(size, readFrom(bytes));
    QCOMPARE(buffer.lineCount(), lines);
    const double perUnit = wide ? 2.5 : 1.25;
    const auto allowed = (long long)(perUnit * double(size)) + (1 << 20);
    QVERIFY2(peakBytes - before <= allowed,
             qPrintable(QStringLiteral("%1 bytes at most, %2 allowed")
                                .arg(peakBytes - before)
                                .arg(allowed)));
    QVERIFY(std::size_t(liveBytes - before) >= buffer.memoryBytes());
}

// Edits all over a text, a few characters outside the code page among them, leave neither crumbs
// nor idle room: neighbouring pieces that fit in one are joined, a piece gives back room it no
// longer needs, and a character outside the code page keeps a small piece of its own, so that
// the text still takes about 1.2 bytes a character.
void TestTextBuffer::memoryAfterScatteredEdits()
{
    TextMaker maker(13);
    std::string bytes;
    while (bytes.size() < 2000000)
        bytes += "a line of text in the code page\r\n";
    TextBuffer buffer = TextBuffer::fromBytes(Pos(bytes.size()), readFrom(bytes));
    for (int i = 0; i < 100000; ++i) {
        const Pos pos = maker.below(buffer.size() + 1);
        if (i % 2)
            buffer.insert(pos, i % 1000 == 1 ? u"\u03a9" : u"xy");
        else
            buffer.remove(pos, std::min(buffer.size() - pos, maker.below(60)));
    }
    const double perUnit = double(buffer.memoryBytes()) / double(buffer.size());
    QVERIFY2(perUnit <= 1.3, qPrintable(QString::number(perUnit)));
}

QTEST_APPLESS_MAIN(TestTextBuffer)
#include "tst_textbuffer.moc"
