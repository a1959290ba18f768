// The text buffer against a plain string: random edits with every kind of line break, each
// checked against the text and a line index worked out from scratch; the line-break cases one
// by one; the all-or-nothing replacement and insertion when memory or the filler fails, and the
// undo history's edits, undos and redos when memory fails; and the memory that a whole new text
// takes.

#include "text/textbuffer.h"
#include "text/textdocument.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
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

void fill(TextBuffer &buffer, const std::u16string &text)
{
    buffer.replaceAll(Pos(text.size()),
                      [&](char16_t *out) { std::copy(text.begin(), text.end(), out); });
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
    const auto [front, back] = buffer.pieces();
    if (std::u16string(front) + std::u16string(back) != model)
        return "the pieces differ from the text";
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

    std::u16string make(Pos length)
    {
        static const char16_t *const pieces[]
                = {u"\r", u"\n", u"\r\n", u"\n\r", u"\r\r\n", u"a", u"b", u"xyz", u"\t", u"\u00e9"};
        std::u16string text;
        while (Pos(text.size()) < length)
            text += pieces[m_random() % std::size(pieces)];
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
    void randomEditsOnALongText();
    void failingFillKeepsText();
    void hugeSizeKeepsText();
    void failedAllocationsKeepText();
    void historyWithFailingAllocations_data();
    void historyWithFailingAllocations();
    void insertsItsOwnText();
    void movedFromIsEmpty();
    void wholeTextMemory_data();
    void wholeTextMemory();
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
    const Pos n = Pos(model.size());

    TextBuffer whole;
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
    std::string step = "replaceAll";
    CHECK_MODEL(whole, model);

    TextBuffer forwards;
    TextBuffer backwards;
    TextBuffer between;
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
    step = "typing forwards";
    CHECK_MODEL(forwards, model);
    step = "typing backwards";
    CHECK_MODEL(backwards, model);
    step = "typing between";
    CHECK_MODEL(between, model);

    for (Pos i = 0; i < n; ++i) {
        TextBuffer buffer;
        fill(buffer, model);
        buffer.remove(i, 1);
        step = "removing unit " + std::to_string(i);
        CHECK_MODEL(buffer, std::u16string(model).erase(i, 1));
    }
}

void TestTextBuffer::randomEdits_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 20240601u, 99u})
        QTest::addRow("seed %u", seed) << seed;
}

// Thousands of insertions, removals and replacements at random places of a short text full of
// line breaks, now and then a whole new text; after every step the buffer must equal the
// model.
void TestTextBuffer::randomEdits()
{
    QFETCH(quint32, seed);
    TextMaker maker(seed);
    std::u16string model = maker.make(maker.below(300));
    TextBuffer buffer;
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
    TextBuffer buffer;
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

void TestTextBuffer::failingFillKeepsText()
{
    const std::u16string model = u"one\r\ntwo\rthree\nfour";
    TextBuffer buffer;
    fill(buffer, model);
    buffer.insert(3, u"\r");
    buffer.remove(3, 1);

    bool filled = false;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, buffer.replaceAll(1000, [&](char16_t *out) {
        std::fill(out, out + 1000, u'\n');
        filled = true;
        throw std::runtime_error("the file cannot be read");
    }));
    QVERIFY(filled);
    std::string step = "a failed fill";
    CHECK_MODEL(buffer, model);

    // The buffer still edits and takes a new text.
    buffer.insert(0, u"\n");
    step = "an insertion after a failed fill";
    CHECK_MODEL(buffer, u"\n" + model);
    fill(buffer, u"x\ry");
    step = "a replacement after a failed fill";
    CHECK_MODEL(buffer, u"x\ry");
}

void TestTextBuffer::hugeSizeKeepsText()
{
    const std::u16string model = u"a\rb\nc\r\nd";
    TextBuffer buffer;
    fill(buffer, model);
    bool called = false;
    for (Pos size : {Pos(1) << 62, std::numeric_limits<Pos>::max()}) {
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc,
                                 buffer.replaceAll(size, [&](char16_t *) { called = true; }));
    }
    QVERIFY(!called);
    std::string step = "a replacement too large for memory";
    CHECK_MODEL(buffer, model);
}

// Each allocation that an insertion or a replacement makes fails in turn: the text stays as
// it was each time, until the operation succeeds.
void TestTextBuffer::failedAllocationsKeepText()
{
    TextMaker maker(11);
    const std::u16string model = maker.make(50000);
    // Enough units and breaks that both the text and its line index must grow.
    const std::u16string inserted = maker.make(200000);
    std::string step;
    for (int operation = 0; operation < 2; ++operation) {
        bool succeeded = false;
        long failures = 0;
        for (long succeed = 0; !succeeded; ++succeed) {
            TextBuffer buffer;
            fill(buffer, model);
            buffer.insert(100, u"\r"); // the gap away from the end
            buffer.remove(100, 1);
            try {
                AllocationFailure failure(succeed);
                if (operation == 0)
                    buffer.insert(1000, inserted);
                else
                    fill(buffer, inserted);
                succeeded = true;
            } catch (const std::bad_alloc &) {
                ++failures;
            }
            step = (operation == 0 ? "insert" : "replaceAll") + std::string(" with allocation ")
                    + std::to_string(succeed) + " failing";
            if (succeeded) {
                const std::u16string expected
                        = operation == 0 ? std::u16string(model).insert(1000, inserted) : inserted;
                CHECK_MODEL(buffer, expected, &maker.random());
            } else {
                CHECK_MODEL(buffer, model, &maker.random());
            }
        }
        // At least the text's block and the index's grow.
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
        document.replaceAll(Pos(loaded.size()),
                            [&](char16_t *out) { std::copy(loaded.begin(), loaded.end(), out); },
                            {});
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

// Text taken from the buffer itself, as duplicating a line does, on both sides of the gap.
void TestTextBuffer::insertsItsOwnText()
{
    std::u16string model = u"one\r\ntwo\rthree\n";
    TextMaker maker(3);
    TextBuffer buffer;
    fill(buffer, model);
    buffer.insert(5, u"\n");
    buffer.remove(5, 1); // the gap after "one\r\n"
    std::string step = "inserting its own text";
    for (auto [from, length, to] : {std::tuple {0, 5, 9}, {5, 4, 0}, {9, 6, 2}, {0, 19, 19}}) {
        // The range, cut short at the gap.
        const auto [front, back] = buffer.pieces();
        const Pos frontLength = Pos(front.size());
        const std::u16string_view piece = from < frontLength
                ? front.substr(std::size_t(from), std::size_t(length))
                : back.substr(std::size_t(from - frontLength), std::size_t(length));
        model.insert(std::size_t(to), model.substr(std::size_t(from), piece.size()));
        buffer.insert(to, piece);
        CHECK_MODEL(buffer, model);
    }

    // A long text with its gap at the start: its first units moved farther than the gap is
    // long, and then the whole text after itself, which makes the block grow and move.
    model = TextMaker(5).make(300000);
    fill(buffer, model);
    buffer.insert(0, u"x");
    buffer.remove(0, 1);
    buffer.insert(200000, buffer.pieces().second.substr(0, 10));
    model.insert(200000, model.substr(0, 10));
    step = "copying the start of a long text far on";
    CHECK_MODEL(buffer, model, &maker.random());
    buffer.insert(buffer.size(), u"x");
    buffer.remove(buffer.size() - 1, 1);
    buffer.insert(buffer.size(), buffer.pieces().first);
    step = "doubling a long text";
    CHECK_MODEL(buffer, model + model, &maker.random());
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
    QTest::newRow("empty lines, LF") << "\n" << WholeTextSize + 1;
    QTest::newRow("empty lines, CR") << "\r" << WholeTextSize + 1;
    QTest::newRow("short lines, CR LF") << "ab\r\n" << WholeTextSize / 4 + 1;
    QTest::newRow("one long line") << "abcdefgh" << qint64(1);
}

// A whole new text takes two bytes a unit with a sixty-fourth more (at least 64 KiB) for room to
// type, and eight bytes a line with room for 1024 more, at no moment more: the open checks for
// that much memory before it replaces the text, and a text of short lines would otherwise need
// half its index again while the index grows.
void TestTextBuffer::wholeTextMemory()
{
    QFETCH(QString, line);
    QFETCH(qint64, lines);
    const Pos size = WholeTextSize;
    const std::u16string unit(reinterpret_cast<const char16_t *>(line.utf16()),
                              std::size_t(line.size()));
    TextBuffer buffer;
    const long long before = liveBytes;
    peakBytes = before;
    buffer.replaceAll(size, [&](char16_t *out) {
        for (Pos i = 0; i < size; ++i)
            out[i] = unit[std::size_t(i) % unit.size()];
    });
    QCOMPARE(buffer.lineCount(), lines);
    const long long allowed
            = 2 * (size + std::max<Pos>(32768, size / 64)) + 8 * (lines + 1024) + 64 * 1024;
    QVERIFY2(peakBytes - before <= allowed,
             qPrintable(QStringLiteral("%1 bytes at most, %2 allowed")
                                .arg(peakBytes - before)
                                .arg(allowed)));
}

QTEST_APPLESS_MAIN(TestTextBuffer)
#include "tst_textbuffer.moc"
