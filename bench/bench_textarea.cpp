// The text area on large documents, through the real main window with scripted dialogs:
//     bench_textarea [--sizes MB,MB,...] [--reps N] [--dir FOLDER] [--only open,edit,...]
// Documents are made of 80-character lines (the break included: CR LF, LF or CR); sizes are in
// millions of characters (default 10 and 100). Every figure is taken in a child process of its
// own (this program started again with --child), so each starts from a fresh heap with an empty,
// shown window; the parent prints medians over the runs with the goal of each figure and the
// ratio to it.
//
// The parts (--only takes a list of them):
//   open      Open Unencrypted of each size and line break: the command, then the command and
//             the first paint after it; peak memory (growth of the resident set over the command
//             and that paint: VmHWM, reset by writing "5" to /proc/self/clear_refs) and the
//             memory kept at rest once the window has painted, per character. Beside it a
//             yardstick without the window: the file read in pieces straight into a document
//             store, the peak that a streaming fill of the text area would have.
//   edit      After a plain open of the CR LF document of each size: at the end, the start, the
//             middle and the end again reached by Ctrl+End, the first keystroke there and then
//             runs of keystrokes, Enter, Backspace and pastes of one line; then Select All,
//             Delete and Undo of the whole text. Every figure is a real key event sent to the
//             text area, with the processing of events until the text area has painted.
//   longline  A 10 MB line without breaks: its open, the jump to its end (Ctrl+End) and a
//             keystroke there.
//   accessible  A line of 500 MB without breaks, the caret in its middle: line, paragraph, word
//             and character requests at the caret through the text area's accessible text
//             interface, as an assistive technology makes them.
//   sizes     Only when asked for by --only: texts past what 32 bits count, generated on the
//             fly into the text area: a line of 2.2 billion characters, and texts of 2.2 and
//             4.5 billion lines (line feeds, then a few lines of words at the end). Ctrl+End,
//             a keystroke there, Page Up and Page Down, Ctrl+Home and drags of the scroll bars,
//             each checked to show what it reached (the text and caret drawn at the end, clicks
//             landing there, the bars in range) and timed.
//   save      Save Encrypted of the largest size against Save Unencrypted of a document three
//             times as long: both write and sync the same number of bytes. Then the parts of
//             both saves, each timed on its own: reading the text area into bytes, writing and
//             syncing them, encoding, writing and syncing the body.

#include "codec/encrypteddocument.h"
#include "partscontents.h"
#include "platform/bytesource.h"
#include "platform/fileio.h"
#include "processfigures.h"
#include "scripteddialogs.h"
#include "textareaink.h"
#include "text/textdocument.h"
#include "ui/form1.h"
#include "ui/textarea.h"
#include "windowtext.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const QString Password = QStringLiteral("bench pass");

enum class Break { CrLf, Lf, Cr };

const char *breakName(Break kind)
{
    return kind == Break::CrLf ? "CRLF" : kind == Break::Lf ? "LF" : "CR";
}

std::string breakText(Break kind)
{
    return kind == Break::CrLf ? "\r\n" : kind == Break::Lf ? "\n" : "\r";
}

// One line of 80 characters, its break included: printable characters, the same in every run.
std::string makeLine(Break kind, std::uint32_t &x)
{
    const std::string end = breakText(kind);
    std::string line;
    for (std::size_t i = 0; i + end.size() < 80; ++i) {
        x = x * 1664525 + 1013904223;
        line.push_back(static_cast<char>(' ' + (x >> 24) % 95));
    }
    return line + end;
}

// A text of size characters in 80-character lines: a block of 1024 lines over and over.
std::string makeText(Break kind, std::size_t size)
{
    std::uint32_t x = 12345;
    std::string block;
    for (int i = 0; i < 1024; ++i)
        block += makeLine(kind, x);
    std::string text;
    text.reserve(size);
    while (text.size() < size)
        text.append(block, 0, std::min(block.size(), size - text.size()));
    return text;
}

// A line of size printable characters without a break.
std::string makeLongLine(std::size_t size)
{
    std::string text;
    text.reserve(size);
    std::uint32_t x = 999;
    while (text.size() < size) {
        x = x * 1664525 + 1013904223;
        text.push_back(static_cast<char>(' ' + (x >> 24) % 95));
    }
    return text;
}

bool writeFile(const QString &path, const std::string &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
            && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size())
            && file.flush();
}

// ---- The child ----

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The window and what the child measures it with.
class Bench
{
public:
    Bench()
        : m_files(new ScriptedFileDialog)
        , m_boxes(new ScriptedDialogs(Password))
        , m_form(std::unique_ptr<CommonDialog>(m_files), std::unique_ptr<Dialogs>(m_boxes))
        , m_paints(m_form.Text1()->viewport())
    {
        m_form.show();
        m_form.activateWindow();
        m_form.Text1()->setFocus();
        QElapsedTimer wait;
        wait.start();
        while (!(m_form.windowHandle() && m_form.windowHandle()->isExposed())
               && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        settle();
    }

    Form1 &form() { return m_form; }
    TextArea &text() { return *m_form.Text1(); }
    ScriptedFileDialog &files() { return *m_files; }
    ScriptedDialogs &boxes() { return *m_boxes; }

    // Handles every pending event.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Processes events until the text area has painted since `before` paints (at most a few
    // seconds), then the events that are left; false when it never painted.
    bool waitForPaint(int before)
    {
        QElapsedTimer wait;
        wait.start();
        while (m_paints.paints == before && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents();
        return m_paints.paints != before;
    }
    int paints() const { return m_paints.paints; }

    // Sends one key press and release to the text area, as typed, and gives the time until the
    // text area has painted what it changed.
    double key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               const QString &typed = QString())
    {
        const int before = m_paints.paints;
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, typed);
        QApplication::sendEvent(&text(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, typed);
        QApplication::sendEvent(&text(), &release);
        if (!waitForPaint(before))
            m_unpainted = true;
        return double(timer.nsecsElapsed()) / 1e6;
    }
    double type(char c) { return key(Qt::Key(QChar(c).toUpper().unicode()), {}, QString(c)); }

    // The menu item's command, timed; then its first paint, with the time of both.
    bool run(const QString &name, double &commandMs, double *paintedMs = nullptr)
    {
        QAction *item = m_form.findChild<QAction *>(name);
        if (!item) {
            std::fprintf(stderr, "no menu item %s\n", qPrintable(name));
            return false;
        }
        const int before = m_paints.paints;
        QElapsedTimer timer;
        timer.start();
        item->trigger();
        commandMs = double(timer.nsecsElapsed()) / 1e6;
        if (paintedMs) {
            if (!waitForPaint(before))
                m_unpainted = true;
            *paintedMs = double(timer.nsecsElapsed()) / 1e6;
        }
        return true;
    }

    bool unpainted() const { return m_unpainted; }

private:
    ScriptedFileDialog *m_files;
    ScriptedDialogs *m_boxes;
    Form1 m_form;
    PaintCounter m_paints;
    bool m_unpainted = false;
};

// What a child reports: named figures.
using Figures = std::map<std::string, double>;

void print(const Figures &figures)
{
    for (const auto &[name, value] : figures)
        std::printf("%s %.6f\n", name.c_str(), value);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Opens path (of size characters) with Open Unencrypted and checks that the text area holds
// expected, the file less its final line end.
bool openFile(Bench &bench, const QString &path, Figures &figures, const std::string *expected)
{
    bench.files().next = path;
    ::sync();
    const std::int64_t before = statusBytes("VmRSS");
    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak through /proc/self/clear_refs\n");
        return false;
    }
    double commandMs = 0;
    double paintedMs = 0;
    if (!bench.run(QStringLiteral("OpenUn"), commandMs, &paintedMs))
        return false;
    const std::int64_t peak = statusBytes("VmHWM") - before;
    Bench::settle();
    const std::int64_t kept = statusBytes("VmRSS") - before;
    if (!bench.boxes().messages.isEmpty()) {
        std::fprintf(stderr, "the open showed: %s\n",
                     qPrintable(bench.boxes().messages.join(QStringLiteral(" | "))));
        return false;
    }
    const double size = double(bench.text().length());
    figures["open_ms"] = commandMs;
    figures["open_painted_ms"] = paintedMs;
    figures["peak_per_char"] = double(peak) / size;
    figures["kept_per_char"] = double(kept) / size;
    if (expected && readAllText(bench.form()).bytes != *expected) {
        std::fprintf(stderr, "the open did not give back the document\n");
        return false;
    }
    return true;
}

// A plain open takes off the file's final line end, whatever it is (CR LF, LF or CR).
std::string withoutFinalLineEnd(std::string text)
{
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with('\n') || text.ends_with('\r'))
        text.pop_back();
    return text;
}

int childOpen(const QString &path, Break kind, std::size_t size)
{
    Bench bench;
    Figures figures;
    // The check comes after the figures, but its text is made before, outside them.
    const std::string expected = withoutFinalLineEnd(makeText(kind, size));
    if (!openFile(bench, path, figures, &expected) || bench.unpainted())
        return 1;
    print(figures);
    return 0;
}

// Times `count` runs of one key; adds the median and the highest to the figures.
template<typename Press>
void timeRun(Figures &figures, const std::string &name, int count, Press press)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back(press());
    figures[name + "_median"] = median(times);
    figures[name + "_max"] = *std::max_element(times.begin(), times.end());
}

int childEdit(const QString &path)
{
    Bench bench;
    Figures figures;
    if (!openFile(bench, path, figures, nullptr))
        return 1;
    TextArea &text = bench.text();
    Bench::settle();
    std::uint32_t x = 777;
    QGuiApplication::clipboard()->setText(QString::fromLatin1(makeLine(Break::CrLf, x)));
    const int runs = 25;

    // Each place is far from the one before, so its first keystroke finds a new piece.
    const char *const places[] = {"end", "start", "middle", "ctrlend"};
    for (const std::string place : places) {
        if (place == "end") {
            text.setCursorPosition(text.length());
        } else if (place == "start") {
            figures["move_ctrlhome_ms"] = bench.key(Qt::Key_Home, Qt::ControlModifier);
        } else if (place == "middle") {
            const TextArea::Pos line = text.lineCount() / 2;
            text.setCursorPosition(text.document().buffer().lineStart(line) + 40);
        } else {
            figures["move_ctrlend_ms"] = bench.key(Qt::Key_End, Qt::ControlModifier);
        }
        Bench::settle();
        const TextArea::Pos before = text.length();
        figures[place + "_first_key_ms"] = bench.type('q');
        timeRun(figures, place + "_key", runs, [&] { return bench.type('z'); });
        timeRun(figures, place + "_enter", runs,
                [&] { return bench.key(Qt::Key_Return, {}, "\r"); });
        timeRun(figures, place + "_backspace", runs,
                [&] { return bench.key(Qt::Key_Backspace, {}, "\b"); });
        timeRun(figures, place + "_paste", runs,
                [&] { return bench.key(Qt::Key_V, Qt::ControlModifier, "\x16"); });
        if (text.length() != before + 1 + runs + 80 * runs) {
            std::fprintf(stderr, "the keys at the %s did not edit the text as typed\n",
                         place.c_str());
            return 1;
        }
    }

    const TextArea::Pos size = text.length();
    figures["select_all_ms"] = bench.key(Qt::Key_A, Qt::ControlModifier, "\x01");
    figures["delete_all_ms"] = bench.key(Qt::Key_Delete, {}, "\x7f");
    if (text.length() != 0) {
        std::fprintf(stderr, "Delete after Select All left %lld characters\n",
                     static_cast<long long>(text.length()));
        return 1;
    }
    figures["undo_delete_ms"] = bench.key(Qt::Key_Z, Qt::ControlModifier, "\x1a");
    if (text.length() != size) {
        std::fprintf(stderr, "Undo did not bring the text back\n");
        return 1;
    }
    figures["redo_delete_ms"] = bench.key(Qt::Key_Y, Qt::ControlModifier, "\x19");
    if (bench.unpainted()) {
        std::fprintf(stderr, "an edit was never painted\n");
        return 1;
    }
    print(figures);
    return 0;
}

int childLongLine(const QString &path, std::size_t size)
{
    Bench bench;
    Figures figures;
    const std::string expected = makeLongLine(size);
    if (!openFile(bench, path, figures, &expected))
        return 1;
    TextArea &text = bench.text();
    Bench::settle();
    figures["first_ctrlend_ms"] = bench.key(Qt::Key_End, Qt::ControlModifier);
    if (text.cursorPosition() != text.length()) {
        std::fprintf(stderr, "Ctrl+End did not reach the end of the line\n");
        return 1;
    }
    figures["first_key_ms"] = bench.type('q');
    timeRun(figures, "key", 25, [&] { return bench.type('z'); });
    figures["ctrlhome_ms"] = bench.key(Qt::Key_Home, Qt::ControlModifier);
    figures["second_ctrlend_ms"] = bench.key(Qt::Key_End, Qt::ControlModifier);
    figures["key_after_second_ctrlend_ms"] = bench.type('z');
    // Not a goal, but a place where the line's x index is invalidated wholly: the start.
    figures["ctrlhome_again_ms"] = bench.key(Qt::Key_Home, Qt::ControlModifier);
    figures["first_key_at_start_ms"] = bench.type('a');
    timeRun(figures, "key_at_start", 5, [&] { return bench.type('a'); });
    bench.key(Qt::Key_End, Qt::ControlModifier);
    // The document is the one line.
    if (text.text(text.length() - 26, 26) != QString(26, QLatin1Char('z'))
        || text.text(0, 6) != QString(6, QLatin1Char('a')) || bench.unpainted()) {
        std::fprintf(stderr, "the keys at the end of the line did not edit it\n");
        return 1;
    }
    print(figures);
    return 0;
}

int childAccessible(std::size_t size)
{
    Bench bench;
    Figures figures;
    TextArea &text = bench.text();
    text.setBytes(std::string(size, 'a'));
    text.setCursorPosition(qint64(size / 2));
    Bench::settle();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&text);
    QAccessibleTextInterface *access = accessible ? accessible->textInterface() : nullptr;
    if (!access)
        return 1;
    const int caret = access->cursorPosition();
    const std::pair<const char *, QAccessible::TextBoundaryType> units[] = {
            {"line", QAccessible::LineBoundary},
            {"paragraph", QAccessible::ParagraphBoundary},
            {"word", QAccessible::WordBoundary},
            {"character", QAccessible::CharBoundary},
    };
    for (const auto &[name, unit] : units) {
        int start = 0;
        int end = 0;
        QElapsedTimer timer;
        timer.start();
        const QString got = access->textAtOffset(caret, unit, &start, &end);
        figures[std::string(name) + "_ms"] = double(timer.nsecsElapsed()) / 1e6;
        if (got.isEmpty() || start > caret || end < caret) {
            std::fprintf(stderr, "the %s request did not give the text at the caret\n", name);
            return 1;
        }
    }
    print(figures);
    return 0;
}

int childSave(const QString &command, const QString &dir, std::size_t size)
{
    Bench bench;
    Figures figures;
    const bool encrypted = command == QLatin1String("SaveEnc");
    bench.files().next = QDir(dir).filePath(encrypted ? QStringLiteral("save.enc")
                                                      : QStringLiteral("save.txt"));
    // Every save writes a new file, so that no run pays for dropping an older one.
    QFile::remove(bench.files().next);
    bench.form().writeText(makeText(Break::CrLf, size));
    Bench::settle();
    ::sync();
    double commandMs = 0;
    if (!bench.run(command, commandMs))
        return 1;
    const QStringList expected
            = encrypted ? QStringList {QStringLiteral("All done!")} : QStringList {};
    if (bench.boxes().messages != expected) {
        std::fprintf(stderr, "%s showed: %s\n", qPrintable(command),
                     qPrintable(bench.boxes().messages.join(QStringLiteral(" | "))));
        return 1;
    }
    figures["save_ms"] = commandMs;
    figures["file_bytes"] = double(QFileInfo(bench.files().next).size());
    print(figures);
    return 0;
}

// A yardstick for the open, without the window: the same file read straight into a fresh
// document store, as the store reads a new text, so that the file's bytes are never held whole.
// Its peak is what an open through a streaming fill of the text area would reach.
int childStreamedFill(const QString &path)
{
    QApplication::processEvents();
    TextDocument document;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const qint64 size = file.size();
    ::sync();
    const std::int64_t before = statusBytes("VmRSS");
    if (!resetPeak())
        return 1;
    QElapsedTimer timer;
    timer.start();
    const int fd = file.handle();
    document.replaceAllBytes(
            size,
            [fd](TextBuffer::Pos offset, char *out, TextBuffer::Pos n) {
                if (::pread(fd, out, std::size_t(n), off_t(offset)) != n)
                    throw std::runtime_error("short read");
            },
            TextDocument::Cursor {});
    Figures figures;
    figures["fill_ms"] = double(timer.nsecsElapsed()) / 1e6;
    figures["peak_per_char"] = double(statusBytes("VmHWM") - before) / double(size);
    figures["kept_per_char"] = double(statusBytes("VmRSS") - before) / double(size);
    print(figures);
    return 0;
}

// The parts of the two saves, each timed on its own: reading the text area into bytes, the
// encoding, and writing and syncing the file.
int childSaveParts(const QString &dir, std::size_t size)
{
    Bench bench;
    Figures figures;
    bench.form().writeText(makeText(Break::CrLf, size));
    Bench::settle();
    const QString path = QDir(dir).filePath(QStringLiteral("parts.out"));
    QFile::remove(path);
    ::sync();
    QElapsedTimer timer;
    timer.start();
    CodePage::Encoded text = readAllText(bench.form());
    figures["read_text_ms"] = double(timer.nsecsElapsed()) / 1e6;
    ::sync();
    timer.restart();
    const FileIo::SaveResult plainSaved = saveParts(path, {text.bytes, "\r\n"});
    figures["write_plain_ms"] = double(timer.nsecsElapsed()) / 1e6;
    QFile::remove(path);
    if (!plainSaved.written)
        return 1;
    FillerGenerator generator;
    ::sync();
    timer.restart();
    std::optional<std::string> body = EncodeDocument("pass", text.bytes, generator);
    figures["encode_ms"] = double(timer.nsecsElapsed()) / 1e6;
    if (!body)
        return 1;
    std::string().swap(text.bytes);
    ::sync();
    timer.restart();
    const FileIo::SaveResult saved = saveParts(path, {*body, "\r\n"});
    figures["write_ms"] = double(timer.nsecsElapsed()) / 1e6;
    QFile::remove(path);
    if (!saved.written)
        return 1;
    print(figures);
    return 0;
}

// A text made as it is read, so that billions of characters cost only the store's bytes: a line
// of printable characters (a block of them over and over), or line feeds followed by a few
// lines of words.
class GeneratedText : public ByteSource
{
public:
    GeneratedText(bool lines, qint64 size)
        : m_lines(lines)
        , m_size(size)
        , m_block(makeLongLine(4096))
    {
        if (lines) {
            for (int i = 0; i < 20; ++i)
                m_tail += "\nthe last lines, number " + std::to_string(i);
            m_tail += "\nthe end";
        }
    }
    qint64 size() const override { return m_size; }
    qint64 tailStart() const { return m_size - qint64(m_tail.size()); }
    void read(qint64 offset, char *out, qint64 n) override
    {
        const qint64 block = qint64(m_block.size());
        while (n > 0) {
            qint64 count = 0;
            if (!m_lines) {
                count = std::min(n, block - offset % block);
                std::memcpy(out, m_block.data() + offset % block, std::size_t(count));
            } else if (offset < tailStart()) {
                count = std::min(n, tailStart() - offset);
                std::memset(out, '\n', std::size_t(count));
            } else {
                count = n;
                std::memcpy(out, m_tail.data() + (offset - tailStart()), std::size_t(count));
            }
            offset += count;
            out += count;
            n -= count;
        }
    }

private:
    bool m_lines;
    qint64 m_size;
    std::string m_block;
    std::string m_tail;
};

// The end of the text shows, or a note says after which step it did not.
bool endShows(TextArea &text, const char *after)
{
    if (endShows(text, 3))
        return true;
    std::fprintf(stderr, "after %s the end of the text does not show\n", after);
    return false;
}

// Drags a scroll bar's slider to value, as the mouse does.
double drag(QScrollBar *bar, int value)
{
    QElapsedTimer timer;
    timer.start();
    bar->setSliderDown(true);
    bar->setSliderPosition(value);
    bar->setSliderDown(false);
    Bench::settle();
    return double(timer.nsecsElapsed()) / 1e6;
}

int childSizes(bool lines, qint64 size)
{
    Bench bench;
    Figures figures;
    TextArea &text = bench.text();
    const TextBuffer &buffer = text.document().buffer();
    GeneratedText source(lines, size);
    QElapsedTimer timer;
    timer.start();
    text.setBytes(source);
    figures["fill_ms"] = double(timer.nsecsElapsed()) / 1e6;
    Bench::settle();
    if (text.length() != size) {
        std::fprintf(stderr, "the text did not go in\n");
        return 1;
    }
    const qint64 count = buffer.lineCount();
    QScrollBar *bar = lines ? text.verticalScrollBar() : text.horizontalScrollBar();
    figures["ctrlend_ms"] = bench.key(Qt::Key_End, Qt::ControlModifier);
    if (!endShows(text, "Ctrl+End") || bar->maximum() != std::numeric_limits<int>::max()
        || bar->value() != bar->maximum())
        return 1;
    figures["key_at_end_ms"] = bench.type('z');
    if (text.text(text.length() - 1, 1) != QStringLiteral("z") || !endShows(text, "a keystroke"))
        return 1;

    if (lines) {
        // A page up and back down, a page at a time, from the last line.
        const qint64 last = count - 1;
        timeRun(figures, "pageup", 3, [&] { return bench.key(Qt::Key_PageUp); });
        const qint64 up = last - buffer.lineOf(text.cursorPosition());
        if (up < 3 || up > 3 * 100 || !text.viewport()->rect().contains(text.cursorRect())) {
            std::fprintf(stderr, "Page Up went %lld lines\n", static_cast<long long>(up));
            return 1;
        }
        timeRun(figures, "pagedown", 3, [&] { return bench.key(Qt::Key_PageDown); });
        if (buffer.lineOf(text.cursorPosition()) != last) {
            std::fprintf(stderr, "Page Down did not come back to the last line\n");
            return 1;
        }
    }

    // Dragging: the middle of the bar is the middle of the text, its end the end.
    figures["drag_middle_ms"] = drag(bar, bar->maximum() / 2);
    const QRect view = text.viewport()->rect();
    // The top line's start, or the middle of the one line's row.
    const qint64 middle = text.cursorForPosition(
            lines ? QPoint(8, 8) : QPoint(view.center().x(), text.cursorRect().center().y()));
    const qint64 reached = lines ? buffer.lineOf(middle) : middle;
    const qint64 whole = lines ? count : size;
    if (std::abs(double(reached) / double(whole) - 0.5) > 0.01) {
        std::fprintf(stderr, "a drag to the middle reached %lld of %lld\n",
                     static_cast<long long>(reached), static_cast<long long>(whole));
        return 1;
    }
    if (lines) {
        // A step of the bar's arrow is a line, whatever its units.
        const qint64 top = buffer.lineOf(text.cursorForPosition(QPoint(8, 8)));
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        Bench::settle();
        if (buffer.lineOf(text.cursorForPosition(QPoint(8, 8))) != top + 1) {
            std::fprintf(stderr, "a step of the scroll bar did not move a line\n");
            return 1;
        }
    }
    figures["drag_end_ms"] = drag(bar, bar->maximum());
    const QRect caret = text.cursorRect();
    if (!view.contains(caret)
        || inkIn(text, QRect(caret.left() - 60, caret.top(), 60, caret.height())) < 20) {
        std::fprintf(stderr, "a drag to the end does not show the end\n");
        return 1;
    }
    figures["ctrlhome_ms"] = bench.key(Qt::Key_Home, Qt::ControlModifier);
    if (text.cursorPosition() != 0 || bar->value() != 0 || bench.unpainted()) {
        std::fprintf(stderr, "Ctrl+Home did not go back to the start\n");
        return 1;
    }
    print(figures);
    return 0;
}

// Keeps the output readable: the platform's notes on the offscreen platform are dropped.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// ---- The parent ----

std::optional<Figures> runChild(const std::vector<std::string> &arguments)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::nullopt;
    self[n] = '\0';
    std::string line = std::string("QT_QPA_PLATFORM=offscreen '") + self + "' --child";
    for (const std::string &argument : arguments)
        line += " '" + argument + "'";
    FILE *child = popen(line.c_str(), "r");
    if (!child)
        return std::nullopt;
    Figures figures;
    char name[128];
    double value = 0;
    while (std::fscanf(child, "%127s %lf", name, &value) == 2)
        figures[name] = value;
    if (pclose(child) != 0 || figures.empty()) {
        std::fprintf(stderr, "failed: %s\n", line.c_str());
        return std::nullopt;
    }
    return figures;
}

// The figures of several runs of one child.
struct Runs
{
    std::vector<Figures> runs;
    double median(const std::string &name) const
    {
        std::vector<double> values;
        for (const Figures &f : runs)
            values.push_back(f.at(name));
        return ::median(values);
    }
    // Every run's figure, for the spread.
    std::string all(const std::string &name) const
    {
        std::string out;
        for (const Figures &f : runs) {
            char value[32];
            std::snprintf(value, sizeof value, "%s%.0f", out.empty() ? "" : " ", f.at(name));
            out += value;
        }
        return out;
    }
    double lowest(const std::string &name) const
    {
        double low = runs.empty() ? 0 : runs.front().at(name);
        for (const Figures &f : runs)
            low = std::min(low, f.at(name));
        return low;
    }
    double highest(const std::string &name) const
    {
        double top = 0;
        for (const Figures &f : runs)
            top = std::max(top, f.at(name));
        return top;
    }
};

// "figure (goal G, ratio R)": the ratio of the figure to its goal, below 1 when it is met.
std::string against(double figure, double goal, const char *format = "%.1f")
{
    char text[128];
    char value[32];
    std::snprintf(value, sizeof value, format, figure);
    std::snprintf(text, sizeof text, "%s (goal %g, ratio %.2f%s)", value, goal, figure / goal,
                  figure <= goal ? "" : ", NOT MET");
    return text;
}

struct Options
{
    std::vector<int> sizesMb = {10, 100};
    int reps = 3;
    QString dir;
    std::vector<std::string> only;
    bool wants(const std::string &part) const
    {
        return only.empty() || std::find(only.begin(), only.end(), part) != only.end();
    }
};

std::size_t bytesOf(int mb)
{
    return std::size_t(mb) * 1000 * 1000;
}

bool benchOpen(const Options &options, const QString &dir)
{
    std::printf("\n== Plain open (Open Unencrypted), %d runs each; times are medians, memory the "
                "highest of the runs, per character ==\n",
                options.reps);
    std::printf("%-5s %-5s %10s %38s %34s %34s  %s\n", "MB", "break", "command ms",
                "command + first paint ms", "peak B/char", "at rest B/char", "runs ms");
    const Break kinds[] = {Break::CrLf, Break::Lf, Break::Cr};
    for (const int mb : options.sizesMb) {
        std::map<Break, Runs> runs;
        std::map<Break, QString> paths;
        for (const Break kind : kinds) {
            paths[kind] = QDir(dir).filePath(QStringLiteral("open-%1.txt").arg(breakName(kind)));
            if (!writeFile(paths[kind], makeText(kind, bytesOf(mb))))
                return false;
        }
        // Whole rounds, so that a slow spell of the machine falls on every kind alike.
        for (int round = 0; round < options.reps; ++round) {
            for (const Break kind : kinds) {
                const std::optional<Figures> f
                        = runChild({"open", paths[kind].toStdString(), breakName(kind),
                                    std::to_string(bytesOf(mb))});
                if (!f)
                    return false;
                runs[kind].runs.push_back(*f);
            }
        }
        for (const Break kind : kinds) {
            const Runs &r = runs[kind];
            const double goal = 500; // 0.5 s for 100 MB, and so for less
            std::printf("%-5d %-5s %10.1f %38s %34s %34s  %s\n", mb, breakName(kind),
                        r.median("open_ms"), against(r.median("open_painted_ms"), goal).c_str(),
                        against(r.highest("peak_per_char"), 3.0, "%.2f").c_str(),
                        against(r.highest("kept_per_char"), 2.2, "%.2f").c_str(),
                        r.all("open_painted_ms").c_str());
        }
        for (const Break kind : {Break::Lf, Break::Cr}) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < runs[kind].runs.size(); ++i)
                ratios.push_back(runs[kind].runs[i].at("open_painted_ms")
                                 / runs[Break::CrLf].runs[i].at("open_painted_ms"));
            // The fastest runs show the work itself: a slow run is the machine's (page faults
            // that wait for the kernel to gather huge pages, other work on the host).
            const double fastest = runs[kind].lowest("open_painted_ms")
                    / runs[Break::CrLf].lowest("open_painted_ms");
            std::printf("%-5d %-5s against CRLF: %s (median of the rounds' ratios); fastest "
                        "against fastest %.2f\n",
                        mb, breakName(kind), against(median(ratios), 1.1, "%.2f").c_str(), fastest);
        }
        Runs streamed;
        for (int round = 0; round < options.reps; ++round) {
            const std::optional<Figures> f
                    = runChild({"streamedfill", paths[Break::CrLf].toStdString()});
            if (!f)
                return false;
            streamed.runs.push_back(*f);
        }
        std::printf("%-5d yardstick: the CRLF file read in 1 MiB pieces straight into a document "
                    "store, no window: %.1f ms, peak %.2f B/char, at rest %.2f B/char\n",
                    mb, streamed.median("fill_ms"), streamed.highest("peak_per_char"),
                    streamed.highest("kept_per_char"));
        for (const Break kind : kinds)
            QFile::remove(paths[kind]);
        std::fflush(stdout);
    }
    return true;
}

bool benchEdit(const Options &options, const QString &dir)
{
    std::printf("\n== Edits after a plain open of the CR LF document, %d runs; each key is sent "
                "to the text area and timed until it has painted ==\n",
                options.reps);
    for (const int mb : options.sizesMb) {
        const QString path = QDir(dir).filePath(QStringLiteral("edit.txt"));
        if (!writeFile(path, makeText(Break::CrLf, bytesOf(mb))))
            return false;
        Runs r;
        for (int round = 0; round < options.reps; ++round) {
            const std::optional<Figures> f = runChild({"edit", path.toStdString()});
            if (!f)
                return false;
            r.runs.push_back(*f);
        }
        QFile::remove(path);
        std::printf("%d MB: Ctrl+Home %.2f ms, Ctrl+End %.2f ms (medians)\n", mb,
                    r.median("move_ctrlhome_ms"), r.median("move_ctrlend_ms"));
        std::printf("%-5s %-9s %-10s %12s %40s %12s\n", "MB", "place", "key", "first ms",
                    "median ms", "highest ms");
        for (const char *place : {"start", "middle", "end", "ctrlend"}) {
            const std::string p = place;
            for (const char *op : {"key", "enter", "backspace", "paste"}) {
                const std::string name = p + "_" + op;
                const std::string first = std::string(op) == "key"
                        ? std::to_string(r.median(p + "_first_key_ms"))
                        : std::string("");
                std::printf("%-5d %-9s %-10s %12.12s %40s %12.2f\n", mb, place, op, first.c_str(),
                            against(r.median(name + "_median"), 2.0, "%.2f").c_str(),
                            r.highest(name + "_max"));
            }
        }
        const double goal = 500;
        std::printf("%-5d Select All  %s ms\n", mb,
                    against(r.median("select_all_ms"), goal, "%.2f").c_str());
        std::printf("%-5d Delete all  %s ms\n", mb,
                    against(r.median("delete_all_ms"), goal, "%.2f").c_str());
        std::printf("%-5d Undo        %s ms\n", mb,
                    against(r.median("undo_delete_ms"), goal, "%.2f").c_str());
        std::printf("%-5d Redo        %.2f ms\n", mb, r.median("redo_delete_ms"));
        std::fflush(stdout);
    }
    return true;
}

bool benchAccessible(const Options &options)
{
    std::printf("\n== Accessible requests at the caret of a 500 MB line, %d runs, medians ==\n",
                options.reps);
    Runs r;
    for (int round = 0; round < options.reps; ++round) {
        const std::optional<Figures> f
                = runChild({"accessible", "-", std::to_string(bytesOf(500))});
        if (!f)
            return false;
        r.runs.push_back(*f);
    }
    for (const char *unit : {"line", "paragraph", "word", "character"})
        std::printf("%-10s %s ms\n", unit,
                    against(r.median(std::string(unit) + "_ms"), 50, "%.3f").c_str());
    return true;
}

bool benchLongLine(const Options &options, const QString &dir)
{
    std::printf("\n== A line of 10 MB without breaks, %d runs, medians ==\n", options.reps);
    const std::size_t size = bytesOf(10);
    const QString path = QDir(dir).filePath(QStringLiteral("longline.txt"));
    if (!writeFile(path, makeLongLine(size)))
        return false;
    Runs r;
    for (int round = 0; round < options.reps; ++round) {
        const std::optional<Figures> f
                = runChild({"longline", path.toStdString(), std::to_string(size)});
        if (!f)
            return false;
        r.runs.push_back(*f);
    }
    QFile::remove(path);
    std::printf("open, with its first paint    %s ms (command alone %.1f ms)\n",
                against(r.median("open_painted_ms"), 1000).c_str(), r.median("open_ms"));
    std::printf("first Ctrl+End                %s ms\n",
                against(r.median("first_ctrlend_ms"), 20, "%.2f").c_str());
    std::printf("first keystroke at the end    %s ms\n",
                against(r.median("first_key_ms"), 20, "%.2f").c_str());
    std::printf("keystrokes at the end         %s ms, highest %.2f ms\n",
                against(r.median("key_median"), 20, "%.2f").c_str(), r.highest("key_max"));
    std::printf("Ctrl+Home                     %.2f ms\n", r.median("ctrlhome_ms"));
    std::printf("Ctrl+End again                %s ms\n",
                against(r.median("second_ctrlend_ms"), 20, "%.2f").c_str());
    std::printf("keystroke after it            %s ms\n",
                against(r.median("key_after_second_ctrlend_ms"), 20, "%.2f").c_str());
    std::printf("keystroke at the start         %.2f ms, then %.2f ms (median), no goal\n",
                r.median("first_key_at_start_ms"), r.median("key_at_start_median"));
    std::printf("peak memory %.2f B/char, at rest %.2f B/char\n", r.highest("peak_per_char"),
                r.highest("kept_per_char"));
    std::fflush(stdout);
    return true;
}

bool benchSizes(const Options &options)
{
    std::printf("\n== Past 32 bits: texts generated into the text area, %d runs, medians ==\n",
                options.reps);
    const struct
    {
        const char *name;
        bool lines;
        qint64 size;
    } texts[] = {
            {"a line of 2.2 billion characters", false, qint64(2200) * 1000 * 1000},
            {"2.2 billion lines", true, qint64(2200) * 1000 * 1000},
            {"4.5 billion lines", true, qint64(4500) * 1000 * 1000},
    };
    for (const auto &t : texts) {
        Runs r;
        for (int round = 0; round < options.reps; ++round) {
            const std::optional<Figures> f
                    = runChild({"sizes", "-", t.lines ? "lines" : "line", std::to_string(t.size)});
            if (!f)
                return false;
            r.runs.push_back(*f);
        }
        std::printf("%s: its end shows after Ctrl+End, a keystroke and a drag\n", t.name);
        std::printf("  filled in %.0f ms; Ctrl+End %.2f ms, a keystroke there %.2f ms, "
                    "Ctrl+Home %.2f ms\n",
                    r.median("fill_ms"), r.median("ctrlend_ms"), r.median("key_at_end_ms"),
                    r.median("ctrlhome_ms"));
        if (t.lines)
            std::printf("  Page Up %.2f ms, Page Down %.2f ms\n", r.median("pageup_median"),
                        r.median("pagedown_median"));
        std::printf("  a drag to the middle %.2f ms, to the end %.2f ms\n",
                    r.median("drag_middle_ms"), r.median("drag_end_ms"));
        std::fflush(stdout);
    }
    return true;
}

bool benchSave(const Options &options, const QString &dir)
{
    const int mb = *std::max_element(options.sizesMb.begin(), options.sizesMb.end());
    std::printf("\n== Save Encrypted of %d MB against Save Unencrypted of %d MB (the same bytes "
                "written and synced), %d rounds, medians ==\n",
                mb, 3 * mb, options.reps);
    Runs encrypted;
    Runs plain;
    std::vector<double> ratios;
    for (int round = 0; round < options.reps; ++round) {
        const std::optional<Figures> e
                = runChild({"save", "SaveEnc", dir.toStdString(), std::to_string(bytesOf(mb))});
        const std::optional<Figures> p
                = runChild({"save", "SaveUn", dir.toStdString(), std::to_string(bytesOf(3 * mb))});
        if (!e || !p)
            return false;
        encrypted.runs.push_back(*e);
        plain.runs.push_back(*p);
        ratios.push_back(e->at("save_ms") / p->at("save_ms"));
    }
    QDir(dir).remove(QStringLiteral("save.enc"));
    QDir(dir).remove(QStringLiteral("save.txt"));
    std::printf("Save Encrypted, %d MB     %.1f ms (file %.0f bytes)\n", mb,
                encrypted.median("save_ms"), encrypted.median("file_bytes"));
    std::printf("Save Unencrypted, %d MB  %.1f ms (file %.0f bytes)\n", 3 * mb,
                plain.median("save_ms"), plain.median("file_bytes"));
    std::printf("encrypted against plain: %s (median of the rounds' ratios); fastest against "
                "fastest %.2f; runs ms: %s against %s\n",
                against(median(ratios), 1.1, "%.2f").c_str(),
                encrypted.lowest("save_ms") / plain.lowest("save_ms"),
                encrypted.all("save_ms").c_str(), plain.all("save_ms").c_str());
    // Where the time goes: the parts of a save, each on its own, for both sizes.
    for (const int size : {mb, 3 * mb}) {
        Runs parts;
        for (int round = 0; round < options.reps; ++round) {
            const std::optional<Figures> f
                    = runChild({"saveparts", dir.toStdString(), std::to_string(bytesOf(size))});
            if (!f)
                return false;
            parts.runs.push_back(*f);
        }
        std::printf("parts at %d MB: reading the text area %.1f ms, writing and syncing it (%d MB) "
                    "%.1f ms, encoding %.1f ms, writing and syncing the encrypted body (%d MB) "
                    "%.1f ms\n",
                    size, parts.median("read_text_ms"), size, parts.median("write_plain_ms"),
                    parts.median("encode_ms"), 3 * size, parts.median("write_ms"));
    }
    std::fflush(stdout);
    return true;
}

std::vector<std::string> splitList(const std::string &list)
{
    std::vector<std::string> parts;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

int childMain(int argc, char *argv[])
{
    qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    const std::string part = argv[2];
    const auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
    const QString path = QString::fromStdString(arg(3));
    if (part == "open") {
        const std::string kind = arg(4);
        const Break b = kind == "LF" ? Break::Lf : kind == "CR" ? Break::Cr : Break::CrLf;
        return childOpen(path, b, std::stoull(arg(5)));
    }
    if (part == "edit")
        return childEdit(path);
    if (part == "longline")
        return childLongLine(path, std::stoull(arg(4)));
    if (part == "save")
        return childSave(QString::fromStdString(arg(3)), QString::fromStdString(arg(4)),
                         std::stoull(arg(5)));
    if (part == "accessible")
        return childAccessible(std::stoull(arg(4)));
    if (part == "sizes")
        return childSizes(arg(4) == "lines", std::stoll(arg(5)));
    if (part == "streamedfill")
        return childStreamedFill(path);
    if (part == "saveparts")
        return childSaveParts(QString::fromStdString(arg(3)), std::stoull(arg(4)));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && std::string(argv[1]) == "--child")
        return childMain(argc, argv);

    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sizes") {
            options.sizesMb.clear();
            for (const std::string &size : splitList(argv[i + 1]))
                options.sizesMb.push_back(std::stoi(size));
        } else if (option == "--reps") {
            options.reps = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--dir") {
            options.dir = QString::fromLocal8Bit(argv[i + 1]);
        } else if (option == "--only") {
            options.only = splitList(argv[i + 1]);
        }
    }
    if (options.sizesMb.empty())
        return 1;
    QTemporaryDir temporary((options.dir.isEmpty() ? QDir::tempPath() : options.dir)
                            + QStringLiteral("/bench-XXXXXX"));
    if (!temporary.isValid())
        return 1;
    const QString dir = temporary.path();
    bool ok = true;
    if (ok && options.wants("open"))
        ok = benchOpen(options, dir);
    if (ok && options.wants("edit"))
        ok = benchEdit(options, dir);
    if (ok && options.wants("longline"))
        ok = benchLongLine(options, dir);
    if (ok && options.wants("accessible"))
        ok = benchAccessible(options);
    if (ok && options.wants("save"))
        ok = benchSave(options, dir);
    // Gigabytes of memory: only when asked for.
    if (ok && std::find(options.only.begin(), options.only.end(), "sizes") != options.only.end())
        ok = benchSizes(options);
    return ok ? 0 : 1;
}
