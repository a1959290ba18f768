// The about panel over a plain parent that holds a text area.

#include "ui/aboutpanel.h"
#include "ui/twips.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// Runs the press action of a widget's accessible interface, as assistive technology does.
void press(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface && iface->actionInterface());
    QVERIFY(iface->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Receives the URLs that the panel hands to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList urls;
public slots:
    void open(const QUrl &url) { urls.append(url.toString()); }
};

class TestAboutPanel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void toggling_data();
    void toggling();
    void geometryInTwips_data();
    void geometryInTwips();
    void edgeLines();
    void accessibleNamesAndRoles_data();
    void accessibleNamesAndRoles();
    void look();
    void textsFitTheirLabels();
    void showingKeepsTheFocus();
    void enterOnFocusedOkHides();
    void links_data();
    void links();
    void otherClicksDoNothing_data();
    void otherClicksDoNothing();
    void pressesOnOkKeepTheKeyboard_data();
    void pressesOnOkKeepTheKeyboard();

private:
    template<typename T = QWidget>
    T *child(const char *name) const
    {
        return m_panel->findChild<T *>(QString::fromLatin1(name));
    }
    void showWindow();

    QWidget *m_window = nullptr;
    QPlainTextEdit *m_text = nullptr;
    AboutPanel *m_panel = nullptr;
    UrlRecorder m_recorder;
};

void TestAboutPanel::init()
{
    m_window = new QWidget;
    m_window->resize(449, 281);
    m_text = new QPlainTextEdit(m_window);
    m_text->setGeometry(m_window->rect());
    m_panel = new AboutPanel(m_window);
    m_recorder.urls.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &m_recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_recorder, "open");
}

void TestAboutPanel::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    delete m_window;
}

void TestAboutPanel::showWindow()
{
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_text->setFocus();
    QTRY_VERIFY(m_text->hasFocus());
}

// T is the About item, O a click on OK, P the press action of OK's accessible interface; shown
// lists the visibility after each step.
void TestAboutPanel::toggling_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("shown");
    QTest::newRow("About three times") << QStringLiteral("TTT") << QStringLiteral("101");
    QTest::newRow("About, OK, About") << QStringLiteral("TOT") << QStringLiteral("101");
    QTest::newRow("About, OK pressed by assistive technology, About")
            << QStringLiteral("TPT") << QStringLiteral("101");
}

void TestAboutPanel::toggling()
{
    QFETCH(QString, steps);
    QFETCH(QString, shown);
    showWindow();
    QVERIFY(m_panel->isHidden());
    QString seen;
    for (const QChar step : steps) {
        if (step == QLatin1Char('T'))
            m_panel->toggle();
        else if (step == QLatin1Char('O'))
            QTest::mouseClick(child("Command1"), Qt::LeftButton);
        else {
            // The button answers with an animated click, which ends a moment later.
            press(child("Command1"));
            QTRY_VERIFY(m_panel->isHidden());
        }
        seen += m_panel->isVisible() ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(seen, shown);
}

void TestAboutPanel::geometryInTwips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("Picture1") << "Picture1" << QRect(30, 30, 3495, 2055);
    QTest::newRow("Command1") << "Command1" << QRect(120, 1080, 3135, 840);
    QTest::newRow("Label1") << "Label1" << QRect(0, 0, 3375, 495);
    QTest::newRow("Label2") << "Label2" << QRect(0, 480, 1455, 255);
    QTest::newRow("Label3") << "Label3" << QRect(0, 720, 3375, 255);
}

void TestAboutPanel::geometryInTwips()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QWidget *widget = name == m_panel->objectName() ? m_panel : child(qPrintable(name));
    QCOMPARE(widget->geometry(),
             QRect(Twips::toPixels(twips.topLeft(), *m_panel),
                   Twips::toPixels(twips.size(), *m_panel)));
}

// The edge lines run from end point to end point, in twips of the panel.
void TestAboutPanel::edgeLines()
{
    const auto line = [this](QPoint from, QPoint to) {
        return QRect(Twips::toPixels(from, *m_panel), Twips::toPixels(to, *m_panel)).normalized();
    };
    QCOMPARE(child("Line2")->geometry(), line({3480, 0}, {3480, 2040}));
    QCOMPARE(child("Line1")->geometry(), line({3480, 2040}, {0, 2040}));
}

void TestAboutPanel::accessibleNamesAndRoles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("accessibleName");
    QTest::newRow("panel") << "Picture1" << int(QAccessible::Grouping) << "About Veilnote";
    QTest::newRow("OK") << "Command1" << int(QAccessible::Button) << "OK";
    QTest::newRow("e-mail") << "Label2" << int(QAccessible::Link) << "Write to mail@veilnote.test";
    QTest::newRow("home page") << "Label3" << int(QAccessible::Link) << "Open www.veilnote.test";
}

// What assistive technology is told about the panel; a link offers a press action and no focus
// action, since it never takes the focus.
void TestAboutPanel::accessibleNamesAndRoles()
{
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QString, accessibleName);
    m_panel->show();
    QWidget *widget = name == m_panel->objectName() ? m_panel : child(qPrintable(name));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), accessibleName);
    if (role == QAccessible::Link) {
        QVERIFY(iface->actionInterface());
        QCOMPARE(iface->actionInterface()->actionNames(),
                 QStringList {QAccessibleActionInterface::pressAction()});
        QVERIFY(!iface->state().focusable);
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
    }
}

void TestAboutPanel::look()
{
    m_panel->show();
    const QColor grey(0xC0, 0xC0, 0xC0);
    const QColor blue(0x00, 0x00, 0xFF);

    // Grey background over the text area, with a dark edge line on the right and at the bottom,
    // as painted in the window.
    const QImage image = m_window->grab(m_panel->geometry()).toImage();
    const QPoint line2 = child("Line2")->geometry().center();
    const QPoint line1 = child("Line1")->geometry().center();
    const QPoint background = Twips::toPixels(QPoint(3400, 1000), *m_panel);
    QCOMPARE(image.pixelColor(background), grey);
    QCOMPARE(image.pixelColor(line2), m_panel->palette().color(QPalette::WindowText));
    QCOMPARE(image.pixelColor(line1), m_panel->palette().color(QPalette::WindowText));

    auto *ok = child<QPushButton>("Command1");
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(ok->font().family(), QStringLiteral("Arial"));
    QCOMPARE(ok->font().pointSize(), 36);
    QCOMPARE(ok->font().weight(), QFont::Bold);
    QVERIFY(ok->font().italic());
    QVERIFY(ok->isDefault());

    auto *credit = child<QLabel>("Label1");
    QVERIFY(credit->wordWrap());
    QVERIFY(!credit->text().isEmpty());
    for (const char *name : {"Label2", "Label3"}) {
        auto *link = child<QLabel>(name);
        QCOMPARE(link->palette().color(QPalette::WindowText), blue);
        QCOMPARE(link->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(link->font().pointSizeF(), 8.25);
        QCOMPARE(link->font().weight(), QFont::Normal);
        QVERIFY(link->font().underline());
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    }
    auto *home = child<QLabel>("Label3");
    QVERIFY(home->autoFillBackground());
    QCOMPARE(home->palette().color(QPalette::Window), grey);
    QVERIFY(!child<QLabel>("Label2")->autoFillBackground());
}

// The labels keep their stored size, so each text has to fit in it: an address on one line, the
// credit within the two lines of its label.
void TestAboutPanel::textsFitTheirLabels()
{
    for (const char *name : {"Label1", "Label2", "Label3"}) {
        auto *label = child<QLabel>(name);
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needed = label->fontMetrics().boundingRect(label->rect(), flags, label->text());
        QVERIFY2(label->rect().contains(needed), name);
    }
}

// Typing goes on in the text area under the panel; Enter there starts a new line.
void TestAboutPanel::showingKeepsTheFocus()
{
    showWindow();
    m_panel->toggle();
    QVERIFY(m_panel->isVisible());
    QCOMPARE(QApplication::focusWidget(), m_text);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("c"));
    QCOMPARE(m_text->toPlainText(), QStringLiteral("ab\nc"));
    QVERIFY(m_panel->isVisible());
    m_panel->toggle();
    QCOMPARE(QApplication::focusWidget(), m_text);
}

// OK answers Enter when it has the focus; the focus then goes back to the text area.
void TestAboutPanel::enterOnFocusedOkHides()
{
    showWindow();
    m_panel->toggle();
    auto *ok = child<QPushButton>("Command1");
    ok->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(ok->hasFocus());
    QTest::keyClick(ok, Qt::Key_Return);
    QVERIFY(m_panel->isHidden());
    QCOMPARE(QApplication::focusWidget(), m_text);
    QCOMPARE(m_text->toPlainText(), QString());
}

void TestAboutPanel::links_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("pressed"); // through the accessible interface instead of the mouse
    QTest::newRow("e-mail") << QStringLiteral("Label2") << QStringLiteral("mailto:") << false;
    QTest::newRow("home page") << QStringLiteral("Label3") << QStringLiteral("http://") << false;
    QTest::newRow("e-mail, press action")
            << QStringLiteral("Label2") << QStringLiteral("mailto:") << true;
    QTest::newRow("home page, press action")
            << QStringLiteral("Label3") << QStringLiteral("http://") << true;
}

// Each link hands its scheme and the address its label shows; the panel stays and the focus
// stays in the text area.
void TestAboutPanel::links()
{
    QFETCH(QString, label);
    QFETCH(QString, scheme);
    QFETCH(bool, pressed);
    showWindow();
    m_text->setPlainText(QStringLiteral("text"));
    m_panel->toggle();
    auto *link = child<QLabel>(qPrintable(label));
    QVERIFY(!link->text().isEmpty());

    if (pressed)
        press(link);
    else
        QTest::mouseClick(link, Qt::LeftButton);

    QCOMPARE(m_recorder.urls, QStringList {scheme + link->text()});
    QVERIFY(m_panel->isVisible());
    QCOMPARE(QApplication::focusWidget(), m_text);
    QCOMPARE(m_text->toPlainText(), QStringLiteral("text"));
}

void TestAboutPanel::otherClicksDoNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("twips"); // where to click, in the panel
    QTest::newRow("credit") << "Label1" << QPoint(300, 200);
    QTest::newRow("background") << "Picture1" << QPoint(3400, 1000);
    QTest::newRow("right line") << "Line2" << QPoint(3480, 1000);
    QTest::newRow("bottom line") << "Line1" << QPoint(1000, 2040);
}

void TestAboutPanel::otherClicksDoNothing()
{
    QFETCH(QString, name);
    QFETCH(QPoint, twips);
    showWindow();
    m_panel->toggle();
    const QPoint at = Twips::toPixels(twips, *m_panel);
    QWidget *target = m_panel->childAt(at);
    QCOMPARE(target ? target->objectName() : m_panel->objectName(), name);

    QTest::mouseClick(target ? target : m_panel, Qt::LeftButton, {},
                      target ? target->mapFrom(m_panel, at) : at);

    QVERIFY(m_recorder.urls.isEmpty());
    QVERIFY(m_panel->isVisible());
    QCOMPARE(QApplication::focusWidget(), m_text);
}

void TestAboutPanel::pressesOnOkKeepTheKeyboard_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("dragged"); // released outside the button
    QTest::newRow("right click") << Qt::RightButton << false;
    QTest::newRow("middle click") << Qt::MiddleButton << false;
    QTest::newRow("left press dragged off") << Qt::LeftButton << true;
    QTest::newRow("right press dragged off") << Qt::RightButton << true;
}

// A press on OK that is not a click leaves the panel up and the keyboard in the text area:
// what is typed next goes there.
void TestAboutPanel::pressesOnOkKeepTheKeyboard()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, dragged);
    showWindow();
    m_panel->toggle();
    auto *ok = child<QPushButton>("Command1");
    const QPoint off = ok->mapFrom(m_window, m_panel->geometry().bottomRight() + QPoint(20, 20));

    QTest::mousePress(ok, button, {}, ok->rect().center());
    QTest::mouseMove(ok, dragged ? off : ok->rect().center());
    QTest::mouseRelease(ok, button, {}, dragged ? off : ok->rect().center());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("on"));

    QVERIFY(m_panel->isVisible());
    QCOMPARE(QApplication::focusWidget(), m_text);
    QCOMPARE(m_text->toPlainText(), QStringLiteral("on"));
}

QTEST_MAIN(TestAboutPanel)
#include "tst_aboutpanel.moc"
