// Time and peak memory of the four file commands on large documents, run through the real main
// window with scripted dialogs:
//     bench_documents [--sizes MB,MB,...] [--reps N] [--dir FOLDER]
// The document is made of 80-byte lines (78 printable characters and CR LF); sizes are in
// millions of bytes (default 10 and 100).
//
// Each run of a command is a child process of its own (this program started again with
// --child), so every run starts from a fresh heap: a save starts with the document already in
// the text area, an open with an empty window and the file written by an earlier save. Peak
// memory is the growth of the resident set during the command alone: the child resets the
// peak (VmHWM) to the present resident set by writing "5" to /proc/self/clear_refs, notes the
// resident set (VmRSS), runs the command and reads VmHWM again. "kept" is what stays resident
// once the command and the repaint after it are done (an encrypted save empties EncryptedPass
// once the file is written). "total" is the command's peak above the empty window, so it
// counts the document's own storage too. Before the command the child flushes every file to
// disk, so that no earlier run's write-back competes with it.
//
// Each open checks that the text area holds the document byte for byte. Then, to show that the
// window stays usable, each run types a key at the end of the document (timed; it must edit
// it) and widens the window by 40 pixels, which the layout rule passes on to the text area
// (timed, with the growth of the resident set that the toolkit's relayout causes).
//
//     bench_documents --save-goals MB [--reps N] [--dir FOLDER]
// times the saves against their goals instead, round by round: dd writing and syncing MB
// million bytes into the same folder (dd if=/dev/zero bs=1000000 conv=fsync), the plain save of
// MB and of three times MB, and the encrypted save of MB, with the peak growth of each save.

#include "linestext.h"
#include "processfigures.h"
#include "scripteddialogs.h"
#include "ui/form1.h"
#include "ui/textarea.h"
#include "windowtext.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const QString Password = QStringLiteral("bench pass");

// ---- One run, in a child process ----

struct RunFigures
{
    double commandMs = 0;
    double settleMs = 0;
    double keyMs = 0;
    double resizeMs = 0;
    std::int64_t resizeGrowth = 0;
    std::int64_t peakGrowth = 0;
    std::int64_t kept = 0;
    std::int64_t totalPeak = 0;
};

void settle()
{
    // Twice: the repaint after a command may post further events.
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Types one character at the end of the document and checks that it landed there.
bool typeAtEnd(Form1 &form, double &ms)
{
    TextArea *text = form.Text1();
    text->setCursorPosition(text->length());
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    QApplication::sendEvent(text, &press);
    settle();
    ms = timer.nsecsElapsed() / 1e6;
    return text->text(text->length() - 1, 1) == QLatin1String("z");
}

// Widens the window and times the relayout that follows, with the growth of the resident set
// that it causes; false when the text area did not follow.
bool widen(Form1 &form, RunFigures &figures)
{
    const std::int64_t before = statusBytes("VmRSS");
    const int width = form.Text1()->width();
    QElapsedTimer timer;
    timer.start();
    form.resize(form.width() + 40, form.height());
    settle();
    figures.resizeMs = timer.nsecsElapsed() / 1e6;
    figures.resizeGrowth = statusBytes("VmRSS") - before;
    return form.Text1()->width() == width + 40;
}

// Keeps the table readable: the platform's notes on the offscreen platform are dropped.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

int runChild(const QString &command, std::size_t size, const QString &dir)
{
    auto fileDialog = std::make_unique<ScriptedFileDialog>();
    auto dialogs = std::make_unique<ScriptedDialogs>(Password);
    ScriptedFileDialog &files = *fileDialog;
    ScriptedDialogs &boxes = *dialogs;
    Form1 form(std::move(fileDialog), std::move(dialogs));
    form.show();
    settle();
    const std::int64_t emptyRss = statusBytes("VmRSS");

    const bool encrypted = command.endsWith(QLatin1String("Enc"));
    const bool save = command.startsWith(QLatin1String("Save"));
    files.next
            = QDir(dir).filePath(encrypted ? QStringLiteral("doc.enc") : QStringLiteral("doc.txt"));
    if (save) {
        // Every save writes a new file, so that no run pays for dropping an older one.
        QFile::remove(files.next);
        form.writeText(makeLinesText(size));
        settle();
    }

    QAction *item = form.findChild<QAction *>(command);
    if (!item) {
        std::fprintf(stderr, "no menu item %s\n", qPrintable(command));
        return 1;
    }
    RunFigures figures;
    ::sync();
    const std::int64_t before = statusBytes("VmRSS");
    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak through /proc/self/clear_refs\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    item->trigger();
    figures.commandMs = timer.nsecsElapsed() / 1e6;
    figures.peakGrowth = statusBytes("VmHWM") - before;
    timer.restart();
    settle();
    figures.settleMs = timer.nsecsElapsed() / 1e6;
    figures.kept = statusBytes("VmRSS") - before;
    figures.totalPeak = figures.peakGrowth + before - emptyRss;

    const QStringList expectedMessages
            = (save && encrypted) ? QStringList {QStringLiteral("All done!")} : QStringList {};
    if (boxes.messages != expectedMessages) {
        std::fprintf(stderr, "%s showed: %s\n", qPrintable(command),
                     qPrintable(boxes.messages.join(QStringLiteral(" | "))));
        return 1;
    }
    if (!save && readAllText(form).bytes != makeLinesText(size)) {
        std::fprintf(stderr, "%s did not give back the document\n", qPrintable(command));
        return 1;
    }
    if (!typeAtEnd(form, figures.keyMs)) {
        std::fprintf(stderr, "typing after %s did not edit the document\n", qPrintable(command));
        return 1;
    }
    if (!widen(form, figures)) {
        std::fprintf(stderr, "the text area did not follow the window after %s\n",
                     qPrintable(command));
        return 1;
    }
    std::printf("%.3f %.3f %.3f %.3f %lld %lld %lld %lld\n", figures.commandMs, figures.settleMs,
                figures.keyMs, figures.resizeMs, static_cast<long long>(figures.resizeGrowth),
                static_cast<long long>(figures.peakGrowth), static_cast<long long>(figures.kept),
                static_cast<long long>(figures.totalPeak));
    return 0;
}

// ---- The table, in the parent ----

std::optional<RunFigures> runInChild(const QString &command, std::size_t size, const QString &dir)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::nullopt;
    self[n] = '\0';
    const std::string line = std::string("QT_QPA_PLATFORM=offscreen '") + self + "' --child "
            + command.toStdString() + " " + std::to_string(size) + " '" + dir.toStdString() + "'";
    FILE *child = popen(line.c_str(), "r");
    if (!child)
        return std::nullopt;
    RunFigures f;
    long long resize = 0, peak = 0, kept = 0, total = 0;
    const int got = std::fscanf(child, "%lf %lf %lf %lf %lld %lld %lld %lld", &f.commandMs,
                                &f.settleMs, &f.keyMs, &f.resizeMs, &resize, &peak, &kept, &total);
    if (pclose(child) != 0 || got != 8)
        return std::nullopt;
    f.resizeGrowth = resize;
    f.peakGrowth = peak;
    f.kept = kept;
    f.totalPeak = total;
    return f;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Summary
{
    double commandMs;
    double settleMs;
    double keyMs;
    double resizeMs;
    double resizePerChar;
    double peakPerChar; // the highest of the runs
    double keptPerChar;
    double totalPerChar;
};

Summary summarize(const std::vector<RunFigures> &runs, std::size_t size)
{
    std::vector<double> command, settle, key, resize;
    Summary s {};
    const auto perChar = [size](std::int64_t bytes) { return double(bytes) / double(size); };
    for (const RunFigures &f : runs) {
        command.push_back(f.commandMs);
        settle.push_back(f.settleMs);
        key.push_back(f.keyMs);
        resize.push_back(f.resizeMs);
        s.peakPerChar = std::max(s.peakPerChar, perChar(f.peakGrowth));
        s.keptPerChar = std::max(s.keptPerChar, perChar(f.kept));
        s.totalPerChar = std::max(s.totalPerChar, perChar(f.totalPeak));
        s.resizePerChar = std::max(s.resizePerChar, perChar(f.resizeGrowth));
    }
    s.commandMs = median(command);
    s.settleMs = median(settle);
    s.keyMs = median(key);
    s.resizeMs = median(resize);
    return s;
}

// The median over the rounds of the time of one command over that of another.
double medianRatio(const std::vector<RunFigures> &over, const std::vector<RunFigures> &under)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < over.size() && i < under.size(); ++i)
        ratios.push_back(over[i].commandMs / under[i].commandMs);
    return median(ratios);
}

int runTable(const std::vector<int> &sizesMb, int reps, const QString &dir)
{
    // In this order: each open reads the file of the save before it.
    const QStringList commands = {QStringLiteral("SaveUn"), QStringLiteral("OpenUn"),
                                  QStringLiteral("SaveEnc"), QStringLiteral("OpenEnc")};
    std::printf("%d rounds of the four commands; times are medians, memory the highest of the "
                "rounds, in bytes per document character.\n",
                reps);
    std::printf("%-4s %-8s %11s %10s %9s %9s %9s %7s %9s %10s\n", "MB", "command", "command ms",
                "peak B/c", "kept B/c", "total B/c", "repaint ms", "key ms", "resize ms",
                "resize B/c");
    for (const int mb : sizesMb) {
        const std::size_t size = std::size_t(mb) * 1000 * 1000;
        // Whole rounds, so that a slow or fast spell of the machine falls on every command
        // alike and the ratios stay fair.
        std::map<QString, std::vector<RunFigures>> runs;
        for (int round = 0; round < reps; ++round) {
            for (const QString &command : commands) {
                const std::optional<RunFigures> f = runInChild(command, size, dir);
                if (!f) {
                    std::printf("%-4d %-8s failed\n", mb, qPrintable(command));
                    return 1;
                }
                runs[command].push_back(*f);
            }
        }
        for (const QString &command : commands) {
            const Summary s = summarize(runs[command], size);
            std::printf("%-4d %-8s %11.1f %10.2f %9.2f %9.2f %9.1f %7.2f %9.1f %10.2f\n", mb,
                        qPrintable(command), s.commandMs, s.peakPerChar, s.keptPerChar,
                        s.totalPerChar, s.settleMs, s.keyMs, s.resizeMs, s.resizePerChar);
        }
        std::printf("%-4d ratio    save enc/plain %.2f (goal 1.5), open enc/plain %.2f "
                    "(goal 1.5); medians of the rounds' ratios\n",
                    mb, medianRatio(runs["SaveEnc"], runs["SaveUn"]),
                    medianRatio(runs["OpenEnc"], runs["OpenUn"]));
        std::fflush(stdout);
        QDir(dir).remove(QStringLiteral("doc.txt"));
        QDir(dir).remove(QStringLiteral("doc.enc"));
    }
    return 0;
}

// The time that dd takes to write and sync mb million bytes to a new file in dir, in ms.
std::optional<double> ddMs(int mb, const QString &dir)
{
    const QString file = QDir(dir).filePath(QStringLiteral("dd.bin"));
    QFile::remove(file);
    ::sync();
    QProcess dd;
    QElapsedTimer timer;
    timer.start();
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + file,
              QStringLiteral("bs=1000000"), QStringLiteral("count=%1").arg(mb),
              QStringLiteral("conv=fsync"), QStringLiteral("status=none")});
    if (!dd.waitForFinished(120000) || dd.exitCode() != 0)
        return std::nullopt;
    const double ms = timer.nsecsElapsed() / 1e6;
    QFile::remove(file);
    return ms;
}

int runSaveGoals(int mb, int reps, const QString &dir)
{
    const std::size_t size = std::size_t(mb) * 1000 * 1000;
    std::vector<double> dd, plain, plainTriple, encrypted, plainRatio, encryptedRatio;
    std::int64_t plainPeak = 0;
    std::int64_t encryptedPeak = 0;
    for (int round = 0; round < reps; ++round) {
        const std::optional<double> d = ddMs(mb, dir);
        const std::optional<RunFigures> p = runInChild(QStringLiteral("SaveUn"), size, dir);
        const std::optional<RunFigures> t = runInChild(QStringLiteral("SaveUn"), 3 * size, dir);
        const std::optional<RunFigures> e = runInChild(QStringLiteral("SaveEnc"), size, dir);
        if (!d || !p || !t || !e) {
            std::printf("round %d failed\n", round);
            return 1;
        }
        dd.push_back(*d);
        plain.push_back(p->commandMs);
        plainTriple.push_back(t->commandMs);
        encrypted.push_back(e->commandMs);
        plainRatio.push_back(p->commandMs / *d);
        encryptedRatio.push_back(e->commandMs / t->commandMs);
        plainPeak = std::max({plainPeak, p->peakGrowth, t->peakGrowth});
        encryptedPeak = std::max(encryptedPeak, e->peakGrowth);
        QDir(dir).remove(QStringLiteral("doc.txt"));
        QDir(dir).remove(QStringLiteral("doc.enc"));
    }
    constexpr double MiB = 1024.0 * 1024.0;
    std::printf("%d rounds, medians in ms\n", reps);
    std::printf("dd %d MB %.1f, plain save %d MB %.1f, plain save %d MB %.1f, encrypted save %d MB "
                "%.1f\n",
                mb, median(dd), mb, median(plain), 3 * mb, median(plainTriple), mb,
                median(encrypted));
    std::printf("plain / dd %.2f (goal 1.5), encrypted / plain of 3x %.2f (goal 1.1); medians of "
                "the rounds' ratios\n",
                median(plainRatio), median(encryptedRatio));
    std::printf("peak growth: plain %.1f MiB, encrypted %.1f MiB (goal 32)\n",
                double(plainPeak) / MiB, double(encryptedPeak) / MiB);
    return 0;
}

std::vector<int> parseSizes(const QString &list)
{
    std::vector<int> sizes;
    for (const QString &part : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        sizes.push_back(part.toInt());
    return sizes;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && std::string(argv[1]) == "--child") {
        qInstallMessageHandler(quietMessages);
        QApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), std::stoull(argv[3]),
                        QString::fromLocal8Bit(argv[4]));
    }

    std::vector<int> sizes = {10, 100};
    int reps = 3;
    int saveGoals = 0;
    QString dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sizes")
            sizes = parseSizes(QString::fromLocal8Bit(argv[i + 1]));
        else if (option == "--reps")
            reps = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--dir")
            dir = QString::fromLocal8Bit(argv[i + 1]);
        else if (option == "--save-goals")
            saveGoals = std::atoi(argv[i + 1]);
    }
    QTemporaryDir temporary(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench-XXXXXX")
                                          : dir + QStringLiteral("/bench-XXXXXX"));
    if (!temporary.isValid())
        return 1;
    if (saveGoals > 0)
        return runSaveGoals(saveGoals, reps, temporary.path());
    return runTable(sizes, reps, temporary.path());
}
