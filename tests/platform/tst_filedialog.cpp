// The file dialog control, driven through Qt's own file dialog.

#include "modaldriver.h"
#include "platform/qtdialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString FileFilter
        = QStringLiteral("All Files (*.*)|*.*|Text Files (*.txt)|*.txt|Batch Files (*.bat)|*.bat");

// The names that the dialog's list shows for its current folder, sorted.
QStringList listed(QFileDialog *dialog)
{
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names.append(view->model()->index(row, 0, root).data().toString());
    names.sort();
    return names;
}

// Types name into the dialog's file name field and presses its Open or Save button.
void choose(QFileDialog *dialog, const QString &name)
{
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    const bool save = dialog->acceptMode() == QFileDialog::AcceptSave;
    box->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Open)->click();
}

} // namespace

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
    QFileDialog::FileMode fileMode = QFileDialog::Directory;
    ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
        mode = dialog->acceptMode();
        fileMode = dialog->fileMode();
        shownLabel = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))->currentText();
        dialog->setDirectory(m_dir.path());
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
        ModalDriver<QMessageBox> confirm(
                [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        choose(dialog, QStringLiteral("notes.txt"));
        asked = confirm.ran();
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

    QTest::newRow("the commands' filter")
            << FileFilter
            << QStringList {"All Files (*.*) (*)", "Text Files (*.txt) (*.txt)",
                            "Batch Files (*.bat) (*.bat)"};
    QTest::newRow("several patterns") << "Documents|*.txt;*.doc|Any|*.*"
                                      << QStringList {"Documents (*.txt *.doc)", "Any (*)"};
    QTest::newRow("label without pattern") << "Text|*.txt|Lost" << QStringList {"Text (*.txt)"};
    QTest::newRow("empty") << "" << QStringList {};
}

void TestFileDialog::nameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(QtCommonDialog::nameFilters(filter), expected);
}

// Each dialog of a run starts in the folder where the one before ended, chosen or cancelled.
void TestFileDialog::startsInLastFolder()
{
    QtCommonDialog control(nullptr);
    control.Filter = FileFilter;
    control.FilterIndex = 1;
    QVERIFY(QDir(m_dir.path()).mkpath("inner"));
    QStringList started;
    const auto run = [&](const QString &folder, bool accept) {
        ModalDriver<QFileDialog> driver([&](QFileDialog *dialog) {
            started << dialog->directory().absolutePath();
            dialog->setDirectory(folder);
            accept ? choose(dialog, QStringLiteral("README")) : dialog->reject();
        });
        control.ShowOpen();
        QVERIFY(driver.ran());
    };
    QFile(path("inner/README")).open(QIODevice::WriteOnly);
    run(m_dir.path(), true);
    run(path("inner"), false);
    run(m_dir.path(), false);
    QCOMPARE(started.mid(1), (QStringList {m_dir.path(), path("inner")}));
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
    if (qEnvironmentVariableIsSet(qPrintable(childVariable))) {
        useDialogs(ours);
        return;
    }

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childVariable, QStringLiteral("1"));
    for (const char *name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QVERIFY(QDir().mkpath(folder));
        environment.insert(QString::fromLatin1(name), folder);
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("leavesNoTraces:") + QString::fromUtf8(QTest::currentDataTag())});
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitCode() == 0
                     && output.contains(QLatin1String("PASS   : TestFileDialog::leavesNoTraces")),
             qPrintable(output));

    QStringList files;
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(home.path()).relativeFilePath(it.next());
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
            QCOMPARE(control.FileName(), path(name));
        } else {
            QFileDialog dialog(nullptr);
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        }
        QVERIFY(driver.ran());
    }
}

QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"
