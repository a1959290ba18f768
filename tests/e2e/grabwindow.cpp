// Takes a picture of an X window, given by id (0 for the whole screen), and saves it or reads
// pixels from it:
//     e2e_grabwindow WINDOW-ID OUT.png                  saves the picture as PNG
//     e2e_grabwindow --pixel WINDOW-ID X Y               prints the colour at X, Y as #rrggbb
//     e2e_grabwindow --count WINDOW-ID #rrggbb X Y W H   prints how many pixels of the rectangle
//                                                        have exactly that colour
//     e2e_grabwindow --text-spot WINDOW-ID               prints "X Y", a pixel of the text of
//                                                        a message box (see textSpot)
//     e2e_grabwindow --reach WINDOW-ID #rrggbb X Y across|down
//                                                        prints where a control ends over a
//                                                        background of that colour (see reach)
// Positions are in pixels of the window, from its top-left corner. Runs on the xcb platform
// whatever QT_QPA_PLATFORM says, since the window lives on the X server of DISPLAY.

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <cstdio>
#include <optional>

namespace {

int usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s WINDOW-ID OUT.png\n"
                 "       %s --pixel WINDOW-ID X Y\n"
                 "       %s --count WINDOW-ID #rrggbb X Y W H\n"
                 "       %s --text-spot WINDOW-ID\n"
                 "       %s --reach WINDOW-ID #rrggbb X Y across|down\n",
                 program, program, program, program, program);
    return 2;
}

std::optional<long long> number(const char *text)
{
    bool ok = false;
    const long long value = QByteArray(text).toLongLong(&ok, 0);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<QImage> grab(const char *windowId)
{
    const std::optional<long long> id = number(windowId);
    if (!id || *id < 0) {
        std::fprintf(stderr, "not a window id: %s\n", windowId);
        return std::nullopt;
    }
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(WId(*id));
    if (shot.isNull()) {
        std::fprintf(stderr, "could not grab window %s\n", windowId);
        return std::nullopt;
    }
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

// Text of the toolkit's default colours: black or a dark grey, smoothed edges included.
bool isTextPixel(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return qMax(r, qMax(g, b)) < 90 && qMax(r, qMax(g, b)) - qMin(r, qMin(g, b)) < 25;
}

// A pixel of a message box's text. The text lies to the right of the icon, and the buttons
// take the lower part of the box, so the rightmost text-coloured pixel of the upper 60% is on
// the text. Nothing when there is none.
std::optional<QPoint> textSpot(const QImage &box)
{
    std::optional<QPoint> spot;
    const int rows = box.height() * 6 / 10;
    for (int y = 0; y < rows; ++y) {
        for (int x = box.width() - 1; x > (spot ? spot->x() : -1); --x) {
            if (isTextPixel(box.pixel(x, y))) {
                spot = QPoint(x, y);
                break;
            }
        }
    }
    return spot;
}

int savePicture(char *argv[])
{
    const std::optional<QImage> shot = grab(argv[1]);
    if (!shot)
        return 1;
    if (!shot->save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "could not save %s\n", argv[2]);
        return 1;
    }
    return 0;
}

int printPixel(char *argv[])
{
    const std::optional<long long> x = number(argv[3]), y = number(argv[4]);
    if (!x || !y)
        return usage(argv[0]);
    const std::optional<QImage> shot = grab(argv[2]);
    if (!shot)
        return 1;
    if (!shot->rect().contains(int(*x), int(*y))) {
        std::fprintf(stderr, "%lld, %lld lies outside the %dx%d picture\n", *x, *y, shot->width(),
                     shot->height());
        return 1;
    }
    std::printf("%s\n", qPrintable(QColor(shot->pixel(int(*x), int(*y))).name()));
    return 0;
}

int countColour(char *argv[])
{
    const QColor colour = QColor::fromString(QLatin1String(argv[3]));
    const std::optional<long long> x = number(argv[4]), y = number(argv[5]), w = number(argv[6]),
                                   h = number(argv[7]);
    if (!colour.isValid() || !x || !y || !w || !h)
        return usage(argv[0]);
    const std::optional<QImage> shot = grab(argv[2]);
    if (!shot)
        return 1;
    const QRect area = QRect(int(*x), int(*y), int(*w), int(*h)) & shot->rect();
    int count = 0;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        for (int column = area.left(); column <= area.right(); ++column)
            count += shot->pixel(column, row) == colour.rgb();
    }
    std::printf("%d\n", count);
    return 0;
}

int printTextSpot(char *argv[])
{
    const std::optional<QImage> shot = grab(argv[2]);
    if (!shot)
        return 1;
    const std::optional<QPoint> spot = textSpot(*shot);
    if (!spot) {
        std::fprintf(stderr, "no text in window %s\n", argv[2]);
        return 1;
    }
    std::printf("%d %d\n", spot->x(), spot->y());
    return 0;
}

// Where a control ends over the background: along row y from x to the right edge (across), or
// along column x from y to the bottom edge (down), the position of the last pixel that is not
// of the background colour; -1 when every pixel of the run is. A control that reaches the
// window's edge, or runs past it, gives the last pixel of the picture.
int reach(const QImage &shot, QRgb background, QPoint from, bool across)
{
    const QPoint step = across ? QPoint(1, 0) : QPoint(0, 1);
    int last = -1;
    for (QPoint at = from; shot.rect().contains(at); at += step) {
        if (shot.pixel(at) != background)
            last = across ? at.x() : at.y();
    }
    return last;
}

int printReach(char *argv[])
{
    const QColor colour = QColor::fromString(QLatin1String(argv[3]));
    const std::optional<long long> x = number(argv[4]), y = number(argv[5]);
    const QByteArray direction(argv[6]);
    if (!colour.isValid() || !x || !y || (direction != "across" && direction != "down"))
        return usage(argv[0]);
    const std::optional<QImage> shot = grab(argv[2]);
    if (!shot)
        return 1;
    const QPoint from {int(*x), int(*y)};
    if (!shot->rect().contains(from)) {
        std::fprintf(stderr, "%lld, %lld lies outside the %dx%d picture\n", *x, *y, shot->width(),
                     shot->height());
        return 1;
    }
    std::printf("%d\n", reach(*shot, colour.rgb(), from, direction == "across"));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--pixel")
        return argc == 5 ? printPixel(argv) : usage(argv[0]);
    if (mode == "--count")
        return argc == 8 ? countColour(argv) : usage(argv[0]);
    if (mode == "--text-spot")
        return argc == 3 ? printTextSpot(argv) : usage(argv[0]);
    if (mode == "--reach")
        return argc == 7 ? printReach(argv) : usage(argv[0]);
    return argc == 3 ? savePicture(argv) : usage(argv[0]);
}
