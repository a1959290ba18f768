// The layout rule over a simulated window on several desktops: sizes in twips, margins as the
// window reports them, the platform's refusals left to the rule, and a window resize that runs
// the rule again at once, as the toolkit's Resize does.

#include "ui/layoutrule.h"
#include "ui/twips.h"

#include <QTest>

namespace {

enum class Change { Resize, Minimise, Maximise };

// A window whose frame, caption bar and menu bar take the given margins, which the window
// manager may change later.
class SimulatedWindow : public LayoutSurface
{
public:
    SimulatedWindow(QSize outer, QSize margins)
        : m_normal(outer)
        , m_margins(margins)
    {
    }

    QSize windowSize() const override
    {
        switch (m_state) {
        case Change::Minimise:
        case Change::Maximise:
            return m_reported;
        case Change::Resize:
            break;
        }
        return m_normal;
    }
    QSize margins() const override { return m_margins; }
    bool windowSizeLocked() const override { return m_state != Change::Resize; }
    void resizeWindow(QSize outer) override
    {
        QVERIFY2(!windowSizeLocked(), "the rule resized a minimised or maximised window");
        // As in the toolkit, only a real change raises Resize.
        if (outer == m_normal)
            return;
        ++windowResizes;
        setNormal(outer);
    }
    QSize textSize() const override { return m_text; }
    void resizeText(QSize size) override
    {
        QVERIFY2(size.width() >= 0 && size.height() >= 0,
                 "the text area was given a negative size");
        m_text = size;
    }

    // What the user or the window manager does; each change runs the rule.
    void setNormal(QSize outer)
    {
        m_normal = outer;
        LayoutRule::apply(*this);
    }
    void enterState(Change state, QSize reported)
    {
        m_state = state;
        m_reported = reported;
        LayoutRule::apply(*this);
    }
    void restore()
    {
        m_state = Change::Resize;
        LayoutRule::apply(*this);
    }
    // The window manager changes its frame after the window has taken its size.
    void setMargins(QSize margins)
    {
        m_margins = margins;
        LayoutRule::apply(*this);
    }

    // The changes of the window's size that the rule made.
    int windowResizes = 0;

private:
    QSize m_normal;
    QSize m_margins;
    QSize m_text {6735, 4215};
    Change m_state = Change::Resize;
    QSize m_reported;
};

// The client area at start, which the text area covers.
constexpr QSize StartText(6735, 4215);
constexpr QSize Fallback(5000, 5000);

// Margins in twips from a frame given in pixels at a DPI: a border on the left and the right,
// the frame above (caption bar included) and below, and the menu bar.
QSize marginsOf(int side, int top, int bottom, int menuBar, double dpi)
{
    return {Twips::fromPixels(2 * side, dpi), Twips::fromPixels(top + bottom + menuBar, dpi)};
}

// Desktops that the rule has to fit: the margins that the older platform had, openbox's default
// theme at 96 DPI, and a theme with a 32-pixel caption bar at 192 DPI.
struct Desktop
{
    const char *name;
    QSize margins;
};
const Desktop Desktops[] = {
        {"8 x 46 pixels at 96 DPI", {120, 690}},
        {"openbox at 96 DPI", marginsOf(1, 20, 5, 19, 96)},
        {"32-pixel caption bar at 192 DPI", marginsOf(1, 34, 6, 38, 192)},
};

} // namespace

class TestLayoutRule : public QObject
{
    Q_OBJECT
private slots:
    void startLayoutIsAFixedPoint_data();
    void startLayoutIsAFixedPoint();
    void change_data();
    void change();
    void frameChangedAfterMaximising();
};

void TestLayoutRule::startLayoutIsAFixedPoint_data()
{
    QTest::addColumn<QSize>("margins");
    for (const Desktop &desktop : Desktops)
        QTest::newRow(desktop.name) << desktop.margins;
}

// At start the window's outer size is the client area plus the margins.
void TestLayoutRule::startLayoutIsAFixedPoint()
{
    QFETCH(QSize, margins);
    SimulatedWindow window(StartText + margins, margins);
    LayoutRule::apply(window);
    QCOMPARE(window.textSize(), StartText);
    QCOMPARE(window.windowResizes, 0);
}

void TestLayoutRule::change_data()
{
    QTest::addColumn<QSize>("margins");
    QTest::addColumn<int>("change");
    // The new outer size for Resize; what the window reports while minimised or maximised.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("outerAfter");
    QTest::addColumn<QSize>("textAfter");
    QTest::addColumn<int>("windowResizes");

    const int resize = int(Change::Resize);
    const int minimise = int(Change::Minimise);
    const int maximise = int(Change::Maximise);

    for (const Desktop &desktop : Desktops) {
        const QSize m = desktop.margins;
        const QSize start = StartText + m;
        const QSize fallbackText = Fallback - m;
        const auto row = [&desktop](const char *what) -> QTestData & {
            return QTest::addRow("%s: %s", desktop.name, what);
        };
        row("wider by 300, taller by 150")
                << m << resize << start + QSize(300, 150) << start + QSize(300, 150)
                << StartText + QSize(300, 150) << 0;
        row("exactly the margins: zero is not refused")
                << m << resize << m << m << QSize(0, 0) << 0;
        row("lower than the margins") << m << resize << QSize(start.width(), m.height() - 90)
                                      << Fallback << fallbackText << 2;
        row("narrower than the margins") << m << resize << QSize(m.width() - 1, start.height())
                                         << Fallback << fallbackText << 2;
        row("both refused") << m << resize << m - QSize(1, 1) << Fallback << fallbackText << 2;
        row("already 5000 wide: only the height changes")
                << m << resize << QSize(5000, m.height() - 1) << Fallback << fallbackText << 1;
        // Minimised windows report all sorts of sizes; the window must stay as it is.
        row("minimised, normal size reported") << m << minimise << start << start << StartText << 0;
        row("minimised, a tiny size reported")
                << m << minimise << QSize(2400, m.height() - 1) << QSize(2400, m.height() - 1)
                << QSize(2400 - m.width(), 4215) << 0;
        row("maximised") << m << maximise << QSize(19200, 14400) << QSize(19200, 14400)
                         << QSize(19200, 14400) - m << 0;
        row("maximised on a screen lower than the margins")
                << m << maximise << QSize(19200, m.height() - 1) << QSize(19200, m.height() - 1)
                << QSize(19200 - m.width(), 4215) << 0;
    }
}

// Each change is followed by a restore, which must give back the start layout.
void TestLayoutRule::change()
{
    QFETCH(QSize, margins);
    QFETCH(int, change);
    QFETCH(QSize, size);
    QFETCH(QSize, outerAfter);
    QFETCH(QSize, textAfter);
    QFETCH(int, windowResizes);

    const QSize start = StartText + margins;
    SimulatedWindow window(start, margins);
    if (Change(change) == Change::Resize)
        window.setNormal(size);
    else
        window.enterState(Change(change), size);
    QCOMPARE(window.windowSize(), outerAfter);
    QCOMPARE(window.textSize(), textAfter);
    QCOMPARE(window.windowResizes, windowResizes);

    if (Change(change) == Change::Resize)
        return;
    window.restore();
    QCOMPARE(window.windowSize(), start);
    QCOMPARE(window.textSize(), StartText);
    QCOMPARE(window.windowResizes, 0);
}

// A window manager that drops the borders of a maximised window after it has taken its size,
// and puts them back after the restore: each change of the frame fits the text area again.
void TestLayoutRule::frameChangedAfterMaximising()
{
    const QSize framed = marginsOf(1, 34, 6, 38, 192);
    const QSize borderless = marginsOf(0, 33, 0, 38, 192);
    const QSize screen(19200, 14400);
    SimulatedWindow window(StartText + framed, framed);

    window.enterState(Change::Maximise, screen);
    QCOMPARE(window.textSize(), screen - framed);
    window.setMargins(borderless);
    QCOMPARE(window.textSize(), screen - borderless);

    window.restore();
    window.setMargins(framed);
    QCOMPARE(window.windowSize(), StartText + framed);
    QCOMPARE(window.textSize(), StartText);
    QCOMPARE(window.windowResizes, 0);
}

QTEST_APPLESS_MAIN(TestLayoutRule)
#include "tst_layoutrule.moc"
