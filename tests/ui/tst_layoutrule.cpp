// The layout rule over a simulated window: sizes in twips, the platform's refusals left to the
// rule, and a window resize that runs the rule again at once, as the toolkit's Resize does.

#include "ui/layoutrule.h"

#include <QTest>

namespace {

enum class Change { Resize, Minimise, Maximise };

class SimulatedWindow : public LayoutSurface
{
public:
    explicit SimulatedWindow(QSize outer)
        : m_normal(outer)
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

    // What the user or the window manager does; each change raises Resize.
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

    // The changes of the window's size that the rule made.
    int windowResizes = 0;

private:
    QSize m_normal;
    QSize m_text {6735, 4215};
    Change m_state = Change::Resize;
    QSize m_reported;
};

// The window at start: its outer size is the client area plus exactly the two margins.
constexpr QSize StartOuter(6735 + 120, 4215 + 690);
constexpr QSize StartText(6735, 4215);
constexpr QSize Fallback(5000, 5000);
constexpr QSize FallbackText(5000 - 120, 5000 - 690);

} // namespace

class TestLayoutRule : public QObject
{
    Q_OBJECT
private slots:
    void startLayoutIsAFixedPoint();
    void change_data();
    void change();
};

void TestLayoutRule::startLayoutIsAFixedPoint()
{
    SimulatedWindow window(StartOuter);
    LayoutRule::apply(window);
    QCOMPARE(window.textSize(), StartText);
    QCOMPARE(window.windowResizes, 0);
}

void TestLayoutRule::change_data()
{
    QTest::addColumn<int>("change");
    // The new outer size for Resize; what the window reports while minimised or maximised.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("outerAfter");
    QTest::addColumn<QSize>("textAfter");
    QTest::addColumn<int>("windowResizes");

    const int resize = int(Change::Resize);
    const int minimise = int(Change::Minimise);
    const int maximise = int(Change::Maximise);

    QTest::newRow("wider by 300, taller by 150")
            << resize << QSize(7155, 5055) << QSize(7155, 5055) << QSize(7035, 4365) << 0;
    QTest::newRow("exactly the margins: zero is not refused")
            << resize << QSize(120, 690) << QSize(120, 690) << QSize(0, 0) << 0;
    QTest::newRow("lower than 690") << resize << QSize(6855, 600) << Fallback << FallbackText << 2;
    QTest::newRow("narrower than 120")
            << resize << QSize(100, 4905) << Fallback << FallbackText << 2;
    QTest::newRow("both refused") << resize << QSize(60, 300) << Fallback << FallbackText << 2;
    QTest::newRow("already 5000 wide: only the height changes")
            << resize << QSize(5000, 300) << Fallback << FallbackText << 1;
    // Minimised windows report all sorts of sizes; the window must stay as it is.
    QTest::newRow("minimised, normal size reported")
            << minimise << StartOuter << StartOuter << StartText << 0;
    QTest::newRow("minimised, a tiny size reported")
            << minimise << QSize(2400, 450) << QSize(2400, 450) << QSize(2280, 4215) << 0;
    QTest::newRow("maximised") << maximise << QSize(19200, 14400) << QSize(19200, 14400)
                               << QSize(19080, 13710) << 0;
    QTest::newRow("maximised on a screen lower than 690")
            << maximise << QSize(19200, 600) << QSize(19200, 600) << QSize(19080, 4215) << 0;
}

// Each change is followed by a restore, which must give back the start layout.
void TestLayoutRule::change()
{
    QFETCH(int, change);
    QFETCH(QSize, size);
    QFETCH(QSize, outerAfter);
    QFETCH(QSize, textAfter);
    QFETCH(int, windowResizes);

    SimulatedWindow window(StartOuter);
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
    QCOMPARE(window.windowSize(), StartOuter);
    QCOMPARE(window.textSize(), StartText);
    QCOMPARE(window.windowResizes, 0);
}

QTEST_APPLESS_MAIN(TestLayoutRule)
#include "tst_layoutrule.moc"
