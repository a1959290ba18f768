#include "ui/form1.h"

#include "platform/qtdialogs.h"
#include "ui/aboutpanel.h"
#include "ui/layoutrule.h"
#include "ui/longwork.h"
#include "ui/textarea.h"
#include "ui/twips.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMenuBar>
#include <QWindow>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// The stored layout, in twips: the client area (below the menu bar) and its place on the screen.
constexpr QSize ClientSize(6735, 4215);
constexpr QPoint ClientPlace(1335, 1770);

// The outer size of a window: its frame as the window system reports it now. The widget's own
// frameGeometry() keeps the frame of the last move or resize, while the window manager may
// change the frame later (it drops the borders of a maximised window after the new size).
QSize outerSize(const QWidget &window)
{
    const QWindow *handle = window.windowHandle();
    return handle ? handle->frameGeometry().size() : window.frameGeometry().size();
}

// The layout rule's view of the window: outer size from the frame geometry, the margins as what
// the frame, caption bar and menu bar leave of it for the client area (the central widget, which
// the window's layout has already fitted when Resize arrives), the text area's size, and the
// window's state.
class Form1Surface : public LayoutSurface
{
public:
    Form1Surface(QMainWindow &window, QWidget &text)
        : m_window(window)
        , m_text(text)
    {
    }

    QSize windowSize() const override { return Twips::fromPixels(outerSize(m_window), m_window); }

    // Both sizes are converted on their own, so that the outer size less the margins is the
    // client area's size in twips exactly, whatever the rounding.
    QSize margins() const override
    {
        return windowSize() - Twips::fromPixels(m_window.centralWidget()->size(), m_window);
    }

    bool windowSizeLocked() const override
    {
        return m_window.isMinimized() || m_window.isMaximized();
    }

    void resizeWindow(QSize outer) override
    {
        // The frame's share is whatever the toolkit reports now (nothing under a platform
        // without frames); the rest goes to the window's own geometry.
        const QSize frame = outerSize(m_window) - m_window.geometry().size();
        m_window.resize(Twips::toPixels(outer, m_window) - frame);
    }

    QSize textSize() const override { return Twips::fromPixels(m_text.size(), m_text); }
    void resizeText(QSize size) override { m_text.resize(Twips::toPixels(size, m_text)); }

private:
    QMainWindow &m_window;
    QWidget &m_text;
};

// A source that stops with LongStepCancelled, before its next piece, once the user has asked
// the step that reads it to stop.
class CancellableSource : public ByteSource
{
public:
    CancellableSource(ByteSource &source, const std::atomic<bool> &cancelled)
        : m_source(source)
        , m_cancelled(cancelled)
    {
    }

    qint64 size() const override { return m_source.size(); }
    void read(qint64 offset, char *out, qint64 n) override
    {
        if (m_cancelled)
            throw LongStepCancelled();
        m_source.read(offset, out, n);
    }

private:
    ByteSource &m_source;
    const std::atomic<bool> &m_cancelled;
};

// Replaces the text of form's text area by the bytes of source, with that final line end. The
// new text is built on a worker while the window waits, and Esc cancels it; only taking it in,
// which costs no more than a few pointers, happens on this thread. All or nothing, as
// Window::writeText() says.
void replaceText(Form1 &form, ByteSource &source, std::string_view finalLineEnd)
{
    TextArea &area = *form.Text1();
    std::optional<TextBuffer> text;
    const auto build = [&] {
        form.runLongStep(
                [&](const std::atomic<bool> &cancelled) {
                    CancellableSource cancellable(source, cancelled);
                    text.emplace(TextArea::buildText(cancellable));
                },
                true);
    };
    try {
        build();
    } catch (const std::bad_alloc &) {
        // The undo history may be what takes the room; the text itself must still fit.
        if (!area.isUndoAvailable() && !area.isRedoAvailable())
            throw;
        area.dropHistory();
        build();
    }
    area.adoptText(std::move(*text), std::string(finalLineEnd));
}

} // namespace

Form1::Form1(QWidget *parent)
    : QMainWindow(parent)
    , m_cmDialog1(std::make_unique<QtCommonDialog>(this))
    , m_dialogs(std::make_unique<QtDialogs>(this))
    , m_commands(*this, *m_dialogs, m_generator)
{
    build();
}

Form1::Form1(std::unique_ptr<CommonDialog> fileDialog, std::unique_ptr<Dialogs> dialogs,
             QWidget *parent)
    : QMainWindow(parent)
    , m_cmDialog1(std::move(fileDialog))
    , m_dialogs(std::move(dialogs))
    , m_commands(*this, *m_dialogs, m_generator)
{
    build();
}

void Form1::build()
{
    setWindowTitle(ApplicationTitle);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/veilnote-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/veilnote-16.png"), QSize(16, 16));
    setWindowIcon(icon);

    // No layout manager: the text area sits at 0, 0 and only the layout rule sizes it; the
    // about panel keeps its own place above it. Text1 is created first, so it comes first in
    // the tab order.
    auto *client = new QWidget(this);
    setCentralWidget(client);
    m_text1 = new TextArea(client);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(QRect(QPoint(0, 0), Twips::toPixels(ClientSize, *this)));
    m_picture1 = new AboutPanel(client);
    m_picture1->setObjectName(QStringLiteral("Picture1"));
    m_picture1->raise();

    createMenus();
    placeAtStart();
    m_text1->setFocus();
}

Form1::~Form1() = default;

void Form1::createMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File"));
    const auto addItem = [&](const char *name, const QString &caption, QKeySequence shortcut,
                             std::function<void()> click) {
        QAction *item = file->addAction(caption);
        item->setObjectName(QLatin1String(name));
        item->setShortcut(shortcut);
        connect(item, &QAction::triggered, this, [this, click = std::move(click)] {
            if (m_commandRunning)
                return;
            m_commandRunning = true;
            const std::unique_ptr<bool, void (*)(bool *)> done(
                    &m_commandRunning, [](bool *running) { *running = false; });
            click();
            // The keyboard goes back to the text area, also where the command was chosen in
            // the menu, whose bar would otherwise keep the focus after the command's dialogs.
            m_text1->setFocus(Qt::OtherFocusReason);
        });
    };
    addItem("New", QStringLiteral("New"), QKeySequence(KeyMap::MenuKeys::New),
            [this] { m_commands.New(); });
    addItem("SaveEnc", QStringLiteral("Save Encrypted"),
            QKeySequence(KeyMap::MenuKeys::SaveEncrypted), [this] { m_commands.SaveEnc(); });
    addItem("SaveUn", QStringLiteral("Save Unencrypted"), {}, [this] { m_commands.SaveUn(); });
    addItem("OpenEnc", QStringLiteral("Open Encrypted"),
            QKeySequence(KeyMap::MenuKeys::OpenEncrypted), [this] { m_commands.OpenEnc(); });
    addItem("OpenUn", QStringLiteral("Open Unencrypted"), {}, [this] { m_commands.OpenUn(); });
    addItem("Exit", QStringLiteral("Exit"), QKeySequence(KeyMap::MenuKeys::Exit),
            [this] { m_commands.Exit(); });
    // The menu's keys (KeyMap::MenuKeys) win over the text area's own: it lets them pass.

    // A command on the bar itself, with no drop-down list.
    QAction *about = menuBar()->addAction(QStringLiteral("&About"));
    about->setObjectName(QStringLiteral("About"));
    connect(about, &QAction::triggered, this, &Form1::About_Click);

    menuBar()->installEventFilter(this);
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    // Qt's menu bar keeps the keyboard focus when its keyboard mode is entered a second time
    // and then left (Alt+F, Esc, Alt+F, Esc, Esc), and after any dialog run from there: keys
    // would go nowhere. A key that reaches the bar while none of its items is active belongs
    // to the text area.
    if (watched == menuBar() && event->type() == QEvent::KeyPress && !menuBar()->activeAction()) {
        m_text1->setFocus(Qt::OtherFocusReason);
        QCoreApplication::sendEvent(m_text1, event);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Form1::placeAtStart()
{
    // The stored place and size are those of the client area, below the menu bar.
    const QSize client = Twips::toPixels(ClientSize, *this);
    const int menuHeight = menuBar()->heightForWidth(client.width());
    const QPoint place = Twips::toPixels(ClientPlace, *this);
    setGeometry(QRect(place - QPoint(0, menuHeight), client + QSize(0, menuHeight)));
}

void Form1::About_Click()
{
    m_picture1->toggle();
}

std::optional<CodePage::Unencodable> Form1::findUnencodable() const
{
    return m_text1->findUnencodable();
}

qint64 Form1::textLength() const
{
    return m_text1->length();
}

void Form1::readBytes(const std::function<bool(std::string_view, bool)> &take) const
{
    m_text1->readBytes(take);
}

void Form1::readCharacters(qint64 from, qint64 n, char16_t *out) const
{
    m_text1->document().buffer().copy(from, n, out);
}

void Form1::setSecret(bool secret)
{
    m_text1->setSecret(secret);
}

void Form1::writeText(std::string_view bytes)
{
    // Only New gives a whole text held in memory, and an empty one; the opens give sources.
    m_text1->setBytes(bytes);
}

void Form1::writeText(ByteSource &source, std::string_view finalLineEnd)
{
    replaceText(*this, source, finalLineEnd);
}

std::string Form1::finalLineEnd() const
{
    return m_text1->document().finalLineEnd();
}

void Form1::runLongStep(const std::function<void(const std::atomic<bool> &)> &work,
                        bool cancellable)
{
    // Esc may come in as the step ends: a cancelled step never counts as done.
    std::atomic<bool> stopped = false;
    // The worker reads the text (or builds a new one): nothing changes it meanwhile.
    m_text1->setBusy(true);
    const std::unique_ptr<TextArea, void (*)(TextArea *)> idle(
            m_text1, [](TextArea *area) { area->setBusy(false); });
    LongWork::run(
            *this,
            [&](const std::atomic<bool> &cancelled) {
                work(cancelled);
                stopped = cancelled.load();
            },
            cancellable ? LongWork::Cancel::ByEsc : LongWork::Cancel::No);
    if (stopped)
        throw LongStepCancelled();
}

void Form1::selectCharacter(qsizetype index)
{
    m_text1->selectCharacter(index);
}

void Form1::setCaption(const QString &caption)
{
    // The platform hands the title to the window system before this returns (on X11 the
    // property is written and the connection flushed), so the window manager shows it while
    // the caller goes on working without returning to the event loop. Processing events here
    // would let other handlers run in the middle of a command.
    setWindowTitle(caption);
}

void Form1::requestClose()
{
    close();
}

void Form1::endNow()
{
    // exit() leaves every running event loop, nested ones too, without asking the windows to
    // close (quit() would ask, and so run the closing prompt again); the window is hidden at
    // once and any close request that still arrives is let through without a prompt.
    m_ended = true;
    hide();
    QCoreApplication::exit(0);
}

void Form1::closeEvent(QCloseEvent *event)
{
    if (m_ended) {
        event->accept();
        return;
    }
    // The closing prompt and its save are a command too (see m_commandRunning).
    const bool running = std::exchange(m_commandRunning, true);
    const CloseDecision decision = m_commands.Unload();
    m_commandRunning = running;
    switch (decision) {
    case CloseDecision::Close:
        event->accept();
        break;
    case CloseDecision::Stay:
        event->ignore();
        break;
    }
}

void Form1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    runLayoutRule();
}

void Form1::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Minimising and restoring need not change the size, so the state change runs the rule
    // too: a restored window is fitted again.
    if (event->type() == QEvent::WindowStateChange)
        runLayoutRule();
}

bool Form1::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    // The window manager puts its frame round the window, and changes it when the window is
    // maximised or restored, after the size has been reported; on X11 it tells only through a
    // property of the window. So every property change runs the rule again once Qt has taken
    // the change in (the rule keeps no state, so a run with nothing new changes nothing).
    constexpr std::uint8_t XcbPropertyNotify = 28; // the X protocol's PropertyNotify event
    if (eventType == "xcb_generic_event_t"
        && (*static_cast<const std::uint8_t *>(message) & 0x7F) == XcbPropertyNotify)
        QMetaObject::invokeMethod(this, &Form1::runLayoutRule, Qt::QueuedConnection);
    return QMainWindow::nativeEvent(eventType, message, result);
}

void Form1::runLayoutRule()
{
    if (!m_text1)
        return;
    Form1Surface surface(*this, *m_text1);
    LayoutRule::apply(surface);
}
