#include "ui/aboutpanel.h"

#include "platform/application.h"
#include "platform/shellopen.h"
#include "ui/twips.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <functional>
#include <mutex>
#include <utility>

namespace {

// The two addresses: each is the text of its label and, after its scheme, the link target.
const QString MailAddress = QStringLiteral("mail@veilnote.test");
const QString WebAddress = QStringLiteral("www.veilnote.test");
const QString MailTarget = QStringLiteral("mailto:") + MailAddress;
const QString WebTarget = QStringLiteral("http://") + WebAddress;

// A colour as the stored layout gives it: 0x00BBGGRR, red in the lowest byte.
QColor layoutColor(unsigned bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

const QColor LightGrey = layoutColor(0x00C0C0C0);
const QColor Blue = layoutColor(0x00FF0000);

// Places a widget at a rectangle given in twips of its parent.
void placeAt(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(QRect(Twips::toPixels(QPoint(left, top), *widget),
                              Twips::toPixels(QSize(width, height), *widget)));
}

void fillWith(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

// A line of the panel from one point to another, in twips, one pixel wide, drawn in the
// panel's text colour. It takes no mouse clicks and no focus.
void addLine(QWidget *panel, const QString &name, QPoint from, QPoint to)
{
    auto *line = new QWidget(panel);
    line->setObjectName(name);
    line->setGeometry(QRect(Twips::toPixels(from, *line), Twips::toPixels(to, *line)).normalized());
    line->setAutoFillBackground(true);
    fillWith(line, QPalette::Window, panel->palette().color(QPalette::WindowText));
}

// A label that runs its handler when it is clicked: pressed and released with the left button
// inside it, or pressed through the accessibility interface. Its accessible name says where it
// leads.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    LinkLabel(const QString &text, const QString &accessibleName, std::function<void()> onClick,
              QWidget *parent)
        : QLabel(text, parent)
        , m_onClick(std::move(onClick))
    {
        setAccessibleName(accessibleName);
        setCursor(Qt::PointingHandCursor);
        // Where the old face is missing, Liberation Sans stands in: its letters are about as
        // wide, so the address fits the label's stored width.
        QFont font;
        font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
        font.setPointSizeF(8.25);
        font.setWeight(QFont::Normal);
        font.setUnderline(true);
        setFont(font);
        fillWith(this, QPalette::WindowText, Blue);
    }

    void click() { m_onClick(); }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        m_pressed = event->button() == Qt::LeftButton;
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const bool clicked = m_pressed && event->button() == Qt::LeftButton
                && rect().contains(event->position().toPoint());
        m_pressed = false;
        if (clicked)
            click();
    }

private:
    std::function<void()> m_onClick;
    bool m_pressed = false;
};

// A link for assistive technology: the role Link, and a press action that clicks it. The label
// never takes the focus, so it offers no focus action.
class LinkAccessible : public QAccessibleWidget
{
public:
    explicit LinkAccessible(LinkLabel *label)
        : QAccessibleWidget(label, QAccessible::Link)
    {
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            static_cast<LinkLabel *>(widget())->click();
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

// The panel is a grouping and its links are links; every other widget keeps the toolkit's own
// interface. The toolkit asks with the most derived class name first.
QAccessibleInterface *aboutAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(LinkLabel::staticMetaObject.className()))
        return new LinkAccessible(static_cast<LinkLabel *>(object));
    if (className == QLatin1String(AboutPanel::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<AboutPanel *>(object), QAccessible::Grouping);
    return nullptr;
}

QLabel *addLabel(QLabel *label, const QString &name)
{
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

} // namespace

AboutPanel::AboutPanel(QWidget *parent)
    : QWidget(parent)
{
    // Once, before any interface of a panel or its children is asked for.
    static std::once_flag accessibleInstalled;
    std::call_once(accessibleInstalled, [] { QAccessible::installFactory(aboutAccessible); });

    setObjectName(QStringLiteral("Picture1"));
    setAccessibleName(QStringLiteral("About Veilnote"));
    hide();
    setAutoFillBackground(true);
    fillWith(this, QPalette::Window, LightGrey);
    // A click on the background or a line ends here and does nothing.
    setAttribute(Qt::WA_NoMousePropagation);
    placeAt(this, 30, 30, 3495, 2055);
    createChildren();
}

void AboutPanel::toggle()
{
    setVisible(isHidden());
}

void AboutPanel::createChildren()
{
    auto *command1 = new QPushButton(QStringLiteral("OK"), this);
    command1->setObjectName(QStringLiteral("Command1"));
    command1->setFont(QFont(QStringLiteral("Arial"), 36, QFont::Bold, true));
    command1->setDefault(true);
    // A press of any button on OK, a right or middle one or one dragged off before its release,
    // would give it the keyboard while the panel stays, and what is typed next would go nowhere:
    // OK takes the keyboard only by Tab, and typing goes on in the text area whatever is clicked.
    command1->setFocusPolicy(Qt::TabFocus);
    placeAt(command1, 120, 1080, 3135, 840);
    connect(command1, &QPushButton::clicked, this, &AboutPanel::Command1_Click);

    addLine(this, QStringLiteral("Line2"), QPoint(3480, 0), QPoint(3480, 2040));
    addLine(this, QStringLiteral("Line1"), QPoint(3480, 2040), QPoint(0, 2040));

    auto *label3 = new LinkLabel(
            WebAddress, QStringLiteral("Open ") + WebAddress, [this] { Label3_Click(); }, this);
    addLabel(label3, QStringLiteral("Label3"));
    label3->setAutoFillBackground(true);
    fillWith(label3, QPalette::Window, LightGrey);
    placeAt(label3, 0, 720, 3375, 255);

    auto *label2 = new LinkLabel(
            MailAddress, QStringLiteral("Write to ") + MailAddress, [this] { Label2_Click(); },
            this);
    addLabel(label2, QStringLiteral("Label2"));
    placeAt(label2, 0, 480, 1455, 255);

    QLabel *label1 = addLabel(
            new QLabel(QStringLiteral("%1 %2, written and published by the Veilnote team.")
                               .arg(ApplicationTitle, applicationVersion()),
                       this),
            QStringLiteral("Label1"));
    label1->setWordWrap(true);
    placeAt(label1, 0, 0, 3375, 495);
}

void AboutPanel::Command1_Click()
{
    hide();
}

void AboutPanel::Label2_Click()
{
    ShellOpen(MailTarget);
}

void AboutPanel::Label3_Click()
{
    ShellOpen(WebTarget);
}

#include "aboutpanel.moc"
