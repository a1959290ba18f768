// The file dialog control, driven through Qt's own file dialog.

#include "modaldriver.h"
#include "platform/qtdialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <QtTest>

namespace {

// Labels and patterns alternate, split by "|". FilterIndex counts the pairs from 1, so 2 is the
// text files.
const QString FileFilter
        = QStringLiteral("All Files (*.*)|*.*|Text Files (*.txt)|*.txt|Batch Files (*.bat)|*.bat");

// The names that the dialog's list shows for its current folder, sorted.
QStringList listed(QFileDialog *dialog)
{
    // The views and fields are found by the object names that Qt gives them inside its own dialog;
    // a native dialog of the platform has no such children.
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names.append(view->model()->index(row, 0, root).data().toString());
    // The sort compares character codes, so capitals come first: README, notes.txt, run.bat.
    // Expected lists must be written in that order.
    names.sort();
    return names;
}

// Types name into the dialog's file name field and presses its Open or Save button.
void choose(QFileDialog *dialog, const QString &name)
{
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    const bool save = dialog->acceptMode() == QFileDialog::AcceptSave;
    // The click handles the whole choice before it returns. If the dialog asks a question first,
    // that box runs its own event loop inside this call, so whatever answers it must be armed
    // beforehand.
    box->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Open)->click();
}

} // namespace

// Each test arms a ModalDriver, then opens a dialog through the control, which blocks until the
// driver has closed it. The driver only stores what it sees in local variables, and the checks
// follow after the call: a failed QVERIFY inside the driver would return from the lambda alone and
// could leave the dialog open. The tests share the files in m_dir and run in the order of their
// declaration.
class TestFileDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void filterShownFirst_data();
    void filterShownFirst();
    void choosingThenCancelling();
    void saveAsNewFile();
    void saveAsAsksBeforeReplacing();
    void nameFilters_data();
    void nameFilters();
    void startsInLastFolder();
    void placedOverWindow_data();
    void placedOverWindow();
    void columnsFitContents();
    void leavesNoTraces_data();
    void leavesNoTraces();

private:
    void useDialogs(bool ours);
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void show(QtCommonDialog &control, bool save)
    {
        save ? control.ShowSave() : control.ShowOpen();
    }
};

void TestFileDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // README has no dot, which sets a pattern that takes every name apart from one that wants a
    // dot. Opening the files for writing is enough to create them, empty.
    for (const char *name : {"README", "notes.txt", "run.bat"}) {
        QFile file(path(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void TestFileDialog::filterShownFirst_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("names");

    const QStringList all {"README", "notes.txt", "run.bat"};
    QTest::newRow("open, all files") << false << 1 << "All Files (*.*)" << all;
    QTest::newRow("save, text files")
            << true << 2 << "Text Files (*.txt)" << QStringList {"notes.txt"};
    QTest::newRow("open, batch files")
            << false << 3 << "Batch Files (*.bat)" << QStringList {"run.bat"};
    QTest::newRow("save, all files") << true << 1 << "All Files (*.*)" << all;
}

// The entry that FilterIndex names is shown first and lists what its pattern matches; "*.*"
// lists names without a dot too. Cancelling leaves no file name.
void TestFileDialog::filterShownFirst()
{
    QFETCH(bool, save);
    QFETCH(int, index);
    QFETCH(QString, label);
    QFETCH(QStringList, names);

    QString shownLabel;
    QStringList shownNames;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    // Directory is neither of the two expected modes, so the check below fails if the driver
    // stores nothing.
    QFileDialog::FileMode fileMode = QFileDialog::Directory;
    ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
        mode = dialog->acceptMode();
        fileMode = dialog->fileMode();
        shownLabel = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))->currentText();
        dialog->setDirectory(m_dir.path());
        // The dialog reads a folder in the background, so the names arrive some time after
        // setDirectory. A time-out is not reported here, since the comparison of the names fails
        // then; ">=" also ends the wait when too many names are listed.
        static_cast<void>(
                QTest::qWaitFor([&] { return listed(dialog).size() >= names.size(); }, 5000));
        shownNames = listed(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });

    QtCommonDialog control(nullptr);
    control.Filter = FileFilter;
    control.FilterIndex = index;
    show(control, save);

    QVERIFY(driver.ran());
    QCOMPARE(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(fileMode, save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QCOMPARE(shownLabel, label);
    QCOMPARE(shownNames, names);
    QCOMPARE(control.FileName(), QString());
}

// A cancelled dialog gives an empty name, also after an earlier dialog chose a file.
void TestFileDialog::choosingThenCancelling()
{
    QtCommonDialog control(nullptr);
    control.Filter = FileFilter;
    control.FilterIndex = 1;
    {
        ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
            dialog->setDirectory(m_dir.path());
            choose(dialog, QStringLiteral("README"));
        });
        control.ShowOpen();
        QVERIFY(driver.ran());
        QCOMPARE(control.FileName(), path("README"));
    }
    {
        // The control is the one that has just given README, so the empty name below shows that
        // cancelling clears the earlier result.
        ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) { dialog->reject(); });
        control.ShowOpen();
        QVERIFY(driver.ran());
        QCOMPARE(control.FileName(), QString());
    }
}

void TestFileDialog::saveAsNewFile()
{
    QtCommonDialog control(nullptr);
    control.Filter = FileFilter;
    // With the text filter chosen, a dialog that adds extensions would turn "letter" into
    // "letter.txt".
    control.FilterIndex = 2;
    ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
        dialog->setDirectory(m_dir.path());
        choose(dialog, QStringLiteral("letter"));
    });
    control.ShowSave();
    QVERIFY(driver.ran());
    // No default extension is added.
    QCOMPARE(control.FileName(), path("letter"));
}

void TestFileDialog::saveAsAsksBeforeReplacing()
{
    QtCommonDialog control(nullptr);
    control.Filter = FileFilter;
    control.FilterIndex = 2;
    bool asked = false;
    ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
        dialog->setDirectory(m_dir.path());
        // Armed before choose(), which does not return until the question is answered. The outer
        // driver has stopped its timer by now, and this one passes over the file dialog because
        // the cast to QMessageBox gives null for it.
        ModalDriver<QMessageBox> confirm(
                [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        choose(dialog, QStringLiteral("notes.txt"));
        asked = confirm.ran();
        // Closes a dialog that did not accept the name, so that ShowSave() returns and the test
        // fails instead of hanging.
        if (dialog->isVisible())
            dialog->reject();
    });
    control.ShowSave();
    QVERIFY(driver.ran());
    QVERIFY(asked);
    QCOMPARE(control.FileName(), path("notes.txt"));
}

void TestFileDialog::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");

    // The label stays whole and the patterns follow in parentheses of their own, where Qt looks
    // for them. "*.*" becomes "*", as the former would leave out names without a dot.
    QTest::newRow("the commands' filter")
            << FileFilter
            << QStringList {"All Files (*.*) (*)", "Text Files (*.txt) (*.txt)",
                            "Batch Files (*.bat) (*.bat)"};
    // Qt separates patterns by spaces, so "*.txt;*.doc" becomes "*.txt *.doc".
    QTest::newRow("several patterns") << "Documents|*.txt;*.doc|Any|*.*"
                                      << QStringList {"Documents (*.txt *.doc)", "Any (*)"};
    // A label at the end without its pattern is dropped, and the complete pairs before it stay.
    QTest::newRow("label without pattern") << "Text|*.txt|Lost" << QStringList {"Text (*.txt)"};
    QTest::newRow("empty") << "" << QStringList {};
}

void TestFileDialog::nameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(QtCommonDialog::nameFilters(filter), expected);
}

// Each dialog of a run starts in the folder of the file chosen last, whether its name was
// chosen in the folder shown or typed as a path to another folder; a cancelled dialog changes
// nothing, wherever it went.
void TestFileDialog::startsInLastFolder()
{
    QtCommonDialog control(nullptr);
    control.Filter = FileFilter;
    control.FilterIndex = 1;
    // The folder stays in m_dir for the rest of the run. filterShownFirst expects just the three
    // files there, so it has to run before this test.
    QVERIFY(QDir(m_dir.path()).mkpath("inner"));
    QFile(path("inner/README")).open(QIODevice::WriteOnly);
    QStringList started;
    const auto run = [&](bool save, const QString &shown, const QString &name) {
        ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
            // Read before setDirectory() moves the dialog, as it is the starting folder that
            // counts.
            started << dialog->directory().absolutePath();
            dialog->setDirectory(shown);
            // An empty name stands for cancelling.
            name.isEmpty() ? dialog->reject() : choose(dialog, name);
        });
        show(control, save);
        QVERIFY(driver.ran());
    };
    run(false, m_dir.path(), QStringLiteral("README"));
    run(false, path("inner"), QString());
    // The dialog shows m_dir while the typed path leads into "inner": the folder of the chosen
    // file counts, not the one shown.
    run(true, m_dir.path(), path("inner/letter"));
    run(false, m_dir.path(), QString());
    QCOMPARE(control.FileName(), QString());
    run(false, m_dir.path(), QStringLiteral("README"));
    // The first start depends on what ran before this test and is left out. The second and third
    // dialogs start in m_dir, where README was chosen, although the second was cancelled in
    // "inner". The fourth and fifth start in "inner", where "letter" was chosen, although the
    // fourth was cancelled in m_dir.
    QCOMPARE(started.mid(1),
             (QStringList {m_dir.path(), m_dir.path(), path("inner"), path("inner")}));
}

void TestFileDialog::placedOverWindow_data()
{
    QTest::addColumn<QRect>("window"); // as fractions of the screen's free area, in percent
    QTest::newRow("small, near the screen's corner") << QRect(5, 5, 40, 35);
    QTest::newRow("small, at the far corner") << QRect(70, 75, 28, 22);
    QTest::newRow("larger than the dialog") << QRect(4, 4, 94, 94);
}

// The dialog shows over the window it belongs to, inside the screen: centred on a window that
// is larger, and from a smaller window's corner so that it covers the window, pushed back only
// as far as the screen's edge needs.
void TestFileDialog::placedOverWindow()
{
    QFETCH(QRect, window);
    QWidget parent;
    parent.show();
    // The frame that the window system puts around the window is not known until the window shows.
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    const QRect room = parent.screen()->availableGeometry();
    // On a free area of 1920 x 1080 the first row gives a window of 768 x 378, placed 96 to the
    // right of and 54 below the area's corner. Fractions of a pixel are dropped.
    const auto share = [](int length, int percent) { return length * percent / 100; };
    parent.setGeometry(room.x() + share(room.width(), window.x()),
                       room.y() + share(room.height(), window.y()),
                       share(room.width(), window.width()), share(room.height(), window.height()));
    // A window system may apply the new geometry later, so the test waits until the native window
    // and the widget agree on the width before it takes the frame to compare with.
    QTRY_COMPARE(parent.windowHandle()->frameGeometry().width(), parent.frameGeometry().width());
    const QRect frame = parent.frameGeometry();

    QRect placed;
    ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
        // The driver runs once the dialog is visible, so this is the place where it is shown and
        // not one set before.
        placed = dialog->frameGeometry();
        dialog->reject();
    });
    QtCommonDialog control(&parent);
    control.Filter = FileFilter;
    control.ShowOpen();
    QVERIFY(driver.ran());

    QVERIFY2(room.contains(placed),
             qPrintable(QStringLiteral("%1, %2 %3 x %4")
                                .arg(placed.x())
                                .arg(placed.y())
                                .arg(placed.width())
                                .arg(placed.height())));
    // Within the few pixels by which a window's frame, unknown before it shows, can differ.
    const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 4; };
    // The actual widths choose the case, not the row's name, because the dialog's size does not
    // follow the screen's.
    if (placed.width() < frame.width()) {
        QVERIFY(frame.contains(placed));
        QVERIFY(near(placed.center(), frame.center()));
    } else {
        QVERIFY(placed.contains(frame));
        // right() is the last column inside the area, hence the + 1. On an area from 0 to 1919, a
        // dialog 800 wide can start at 1120 at most: a window at 1344 pushes it back to 1120,
        // while one at 96 leaves it at 96.
        const QPoint corner(std::min(frame.x(), room.right() - placed.width() + 1),
                            std::min(frame.y(), room.bottom() - placed.height() + 1));
        QVERIFY(near(placed.topLeft(), corner));
    }
}

// The Size, Type and Date columns are as wide as what they show, in the folder's rows and in
// their headers, and the names keep room enough that the list needs no sideways scrolling.
void TestFileDialog::columnsFitContents()
{
    // A folder of its own, so that it holds exactly the two entries waited for below, whatever
    // other tests leave in m_dir.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(975, 'x'));
    // Closing writes out what QFile still buffers, so that the dialog finds the file at its full
    // size.
    file.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    QList<int> widths, needed;
    // No scroll bar has this as its maximum, so a range that was not measured fails the check for
    // 0.
    int scrollRange = -1;
    ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
        // QTreeView keeps sizeHintForColumn() protected; it is public in the base.
        QAbstractItemView *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QHeaderView *header = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))->header();
        dialog->setDirectory(dir.path());
        // The names are counted in the list view and the widths measured in the tree view; both
        // show the same model.
        static_cast<void>(QTest::qWaitFor([&] { return listed(dialog).size() == 2; }, 5000));
        // The sizes and dates come in after the names.
        static_cast<void>(QTest::qWaitFor(
                [&] {
                    // Column 3 is the date. Once the first row has one, its details have been read
                    // and the widths can be measured.
                    return !view->model()
                                    ->index(0, 3, view->rootIndex())
                                    .data()
                                    .toString()
                                    .isEmpty();
                },
                5000));
        // Lets the views handle the events that the new data has queued, such as a change of
        // column widths, before they are measured.
        QCoreApplication::processEvents();
        for (int column = 1; column <= 3; ++column) {
            widths << header->sectionSize(column);
            // A column has to hold the wider of its contents and its header, so a short size under
            // a long title counts as the title.
            needed << std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
        }
        scrollRange = view->horizontalScrollBar()->maximum();
        dialog->reject();
    });
    QtCommonDialog control(nullptr);
    control.Filter = FileFilter;
    control.FilterIndex = 1;
    control.ShowOpen();
    QVERIFY(driver.ran());
    for (qsizetype i = 0; i < needed.size(); ++i)
        QVERIFY2(widths[i] >= needed[i],
                 qPrintable(QStringLiteral("column %1: %2 < %3")
                                    .arg(i + 1)
                                    .arg(widths[i])
                                    .arg(needed[i])));
    // A maximum of 0 means that all the columns together, names included, fit into the view.
    QCOMPARE(scrollRange, 0);
}

void TestFileDialog::leavesNoTraces_data()
{
    QTest::addColumn<bool>("ours");
    QTest::newRow("the file dialog control") << true;
    // Shows that the check sees what Qt's dialog would keep.
    QTest::newRow("Qt's dialog alone") << false;
}

// Dialogs that chose files, run in a child with a home and configuration folders of its own,
// leave no file in them: no history, no last folder.
void TestFileDialog::leavesNoTraces()
{
    QFETCH(bool, ours);
    const QString childVariable = QStringLiteral("VEILNOTE_TRACES_CHILD");
    // The child runs this same function, so the variable must be looked at first: otherwise each
    // child would start another one.
    if (qEnvironmentVariableIsSet(qPrintable(childVariable))) {
        useDialogs(ours);
        return;
    }

    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Starts from the present environment, so that the child still finds its display and
    // libraries; only the folders below are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childVariable, QStringLiteral("1"));
    // Each folder is named after its variable, so the path of a file left behind tells which
    // variable led there.
    for (const char *name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QVERIFY(QDir().mkpath(folder));
        environment.insert(QString::fromLatin1(name), folder);
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this program again for the current function and data row only. The row's name contains
    // spaces, which is fine because the arguments go as a list and through no shell.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("leavesNoTraces:") + QString::fromUtf8(QTest::currentDataTag())});
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    // The exit code alone would not do: it is also 0 when the test was skipped, so the output must
    // name it as passed.
    QVERIFY2(child.exitCode() == 0
                     && output.contains(QLatin1String("PASS   : TestFileDialog::leavesNoTraces")),
             qPrintable(output));

    QStringList files;
    // Hidden files are included, since a history might well be kept in one. Empty folders do not
    // count as traces.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(home.path()).relativeFilePath(it.next());
    // The row without the control must find Qt's settings file. If it did not, an empty list in
    // the other row would prove nothing.
    if (ours)
        QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char(' '))));
    else
        QVERIFY2(files.contains(QStringLiteral("XDG_CONFIG_HOME/QtProject.conf")),
                 qPrintable(files.join(QLatin1Char(' '))));
}

// In the child: an Open dialog and a Save As dialog that choose files.
void TestFileDialog::useDialogs(bool ours)
{
    for (const bool save : {false, true}) {
        const QString name = save ? QStringLiteral("letter") : QStringLiteral("README");
        ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
            dialog->setDirectory(m_dir.path());
            choose(dialog, name);
        });
        if (ours) {
            QtCommonDialog control(nullptr);
            control.Filter = FileFilter;
            control.FilterIndex = 1;
            show(control, save);
            // On failure this leaves only useDialogs(), but the test is marked as failed all the
            // same, and the parent sees that in the child's exit code.
            QCOMPARE(control.FileName(), path(name));
        } else {
            QFileDialog dialog(nullptr);
            // The driver needs the widgets of Qt's own dialog, which a native one would not offer.
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        }
        QVERIFY(driver.ran());
    }
}

// Makes a QApplication, which widgets need, rather than the plain core application of a test
// without windows.
QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"
