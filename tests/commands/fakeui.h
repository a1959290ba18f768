#pragma once

#include "commands/window.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A scripted stand-in for the main window and the dialog services. Every call the commands make
// is appended to one log, in order, so a test sees the sequence of steps; answers come from
// queues that the test fills.
class FakeUi : public Window, public Dialogs
{
public:
    class FileDialog : public CommonDialog
    {
    public:
        explicit FileDialog(FakeUi &ui)
            : m_ui(ui)
        {
        }
        // What the next dialog gives as FileName; empty is a cancelled dialog.
        QString nextFileName;

        void ShowSave() override { show(QStringLiteral("ShowSave")); }
        void ShowOpen() override { show(QStringLiteral("ShowOpen")); }

    private:
        void show(const QString &what)
        {
            m_ui.log << QStringLiteral("%1 %2").arg(what).arg(FilterIndex);
            m_ui.shownFilters << Filter;
            m_fileName = nextFileName;
        }
        FakeUi &m_ui;
    };

    mutable QStringList log;
    QStringList shownFilters; // Filter at each ShowSave or ShowOpen
    // The text area's characters, held as the text area is given them.
    QString textArea;
    std::string encryptedPass;
    QString caption = ApplicationTitle;
    bool secret = false; // as setSecret() last set it
    std::deque<int> msgAnswers; // an empty queue answers OK (1)
    std::deque<std::optional<QString>> inputs; // an empty queue is a test error
    FileDialog dialog {*this};
    // writeText of a text of this many bytes or more runs out of memory, as a text area without
    // room for it would (0: even the empty text, whose new store takes room too).
    std::size_t writableBytes = std::numeric_limits<std::size_t>::max();
    // Runs when writeText is given a source, before it reads it.
    std::function<void()> beforeRead;
    // The text's final line end, as the window keeps it with the text.
    std::string lineEnd = "\r\n";
    // Whether each long step, in order, could be cancelled.
    std::vector<bool> longSteps;
    // The user presses Esc as soon as a cancellable step starts.
    bool cancelSteps = false;

    void setDocument(std::string_view bytes) { textArea = CodePage::toString(bytes); }
    std::string document() const { return CodePage::fromString(textArea).bytes; }

    std::optional<CodePage::Unencodable> findUnencodable() const override
    {
        log << QStringLiteral("findUnencodable");
        // A small piece at a time: a save beyond memory must not fail here.
        const auto *const units = reinterpret_cast<const char16_t *>(textArea.utf16());
        char scratch[4096];
        for (qsizetype done = 0, n = 0; done < textArea.size(); done += n) {
            n = std::min(qsizetype(sizeof scratch), textArea.size() - done);
            const qsizetype bad
                    = CodePage::narrow(std::u16string_view(units + done, std::size_t(n)), scratch);
            if (bad >= 0) {
                const qsizetype i = done + bad;
                const char16_t next = i + 1 < textArea.size() ? units[i + 1] : u'\0';
                return CodePage::Unencodable {i, CodePage::codePoint(units[i], next)};
            }
        }
        return std::nullopt;
    }
    qint64 textLength() const override { return textArea.size(); }
    // Gives the text in pieces of an odd size, never whole: every fourth piece is stable (it
    // stays valid until the end, as the store's own pieces do), the others are not (their
    // bytes are overwritten after the call).
    void readBytes(const std::function<bool(std::string_view, bool)> &take) const override
    {
        log << QStringLiteral("readBytes");
        constexpr qsizetype Piece = 300007;
        std::deque<std::string> stable;
        std::string scratch;
        for (qsizetype done = 0, n = 0; done < textArea.size(); done += n) {
            n = std::min(Piece, textArea.size() - done);
            const bool keep = (done / Piece) % 4 == 3;
            std::string &bytes = keep ? stable.emplace_back() : scratch;
            bytes = CodePage::fromString(QStringView(textArea).mid(done, n)).bytes;
            if (!take(bytes, keep))
                return;
            if (!keep)
                std::fill(bytes.begin(), bytes.end(), '#');
        }
    }
    void writeText(std::string_view bytes) override
    {
        log << QStringLiteral("writeText");
        if (bytes.size() >= writableBytes)
            throw std::bad_alloc();
        setDocument(bytes);
        lineEnd = "\r\n";
    }
    // Reads the source as the text area does, a piece at a time straight into the new
    // characters, all or nothing; but in small pieces of an odd size, and twice: the first try
    // stops half-way and the second starts again from the start, as the text area's second try
    // does after the first ran out of memory. The reading is a cancellable long step, which
    // stops before its next piece once the user has pressed Esc.
    void writeText(ByteSource &source, std::string_view end) override
    {
        log << QStringLiteral("writeText");
        if (beforeRead)
            beforeRead();
        const qint64 size = source.size();
        if (std::size_t(size) >= writableBytes)
            throw std::bad_alloc();
        QString text(size, Qt::Uninitialized);
        auto *out = reinterpret_cast<char16_t *>(text.data());
        runLongStep(
                [&](const std::atomic<bool> &cancelled) {
                    readInto(source, size / 2, out, cancelled);
                    readInto(source, size, out, cancelled);
                },
                true);
        textArea = std::move(text);
        lineEnd = end;
    }
    std::string finalLineEnd() const override { return lineEnd; }
    // Runs the step at once, on this thread.
    void runLongStep(const std::function<void(const std::atomic<bool> &)> &work,
                     bool cancellable) override
    {
        longSteps.push_back(cancellable);
        const std::atomic<bool> cancelled = cancellable && cancelSteps;
        work(cancelled);
        if (cancelled)
            throw LongStepCancelled();
    }
    void readCharacters(qint64 from, qint64 n, char16_t *out) const override
    {
        std::copy_n(reinterpret_cast<const char16_t *>(textArea.constData()) + from, n, out);
    }
    void setSecret(bool value) override { secret = value; }
    void selectCharacter(qsizetype index) override
    {
        log << QStringLiteral("select %1").arg(index);
    }
    void setCaption(const QString &text) override
    {
        log << QStringLiteral("caption ") + text;
        caption = text;
    }
    void requestClose() override { log << QStringLiteral("requestClose"); }
    void endNow() override { log << QStringLiteral("endNow"); }
    CommonDialog &CMDialog1() override { return dialog; }
    std::string &EncryptedPass() override { return encryptedPass; }

    // Logged as "msg(style) text" with the default title, "msg(style, "title") text" with one.
    int MsgBox(const QString &text, int style, const std::optional<QString> &title) override
    {
        log << (title ? QStringLiteral("msg(%1, \"%2\") %3").arg(style).arg(*title, text)
                      : QStringLiteral("msg(%1) %2").arg(style).arg(text));
        return take(msgAnswers, 1);
    }
    std::optional<QString> InputBox(const QString &prompt) override
    {
        if (inputs.empty()) {
            log << QStringLiteral("unscripted input ") + prompt;
            return std::nullopt;
        }
        log << QStringLiteral("input ") + prompt;
        return take(inputs, std::optional<QString>());
    }

private:
    static void readInto(ByteSource &source, qint64 size, char16_t *out,
                         const std::atomic<bool> &cancelled)
    {
        char piece[4099];
        for (qint64 done = 0; done < size;) {
            if (cancelled)
                throw LongStepCancelled();
            const qint64 n = std::min<qint64>(sizeof piece, size - done);
            source.read(done, piece, n);
            CodePage::widen({piece, std::size_t(n)}, out + done);
            done += n;
        }
    }

    template<typename T>
    static T take(std::deque<T> &queue, T fallback)
    {
        if (queue.empty())
            return fallback;
        T front = std::move(queue.front());
        queue.pop_front();
        return front;
    }
};
