#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// Faults that a test cannot make inside its own process: a full disk, a folder that the process
// may not write, memory that runs out, and limits that would end or bind the test process. The test
// re-runs itself, for the current test function and data row only, in a child process set up for
// the fault; the child finds out from currentSandbox() that it is the one to do the work.
namespace FaultSandbox {

enum class Kind {
    SmallDisk, // a 64 KiB tmpfs in a private mount namespace (unshare -rm)
    NoPrivileges, // every capability dropped (setpriv), so file and folder permissions bind root
                  // too; the process is also a member of group 65534 (nogroup)
    LowMemory, // a plain child that limits its own address space with limitMemory()
    Child, // a plain child, for limits that the test sets itself (a lower file size limit)
    BtrfsDisk, // a 128 MiB btrfs image, loop-mounted in a private mount namespace (needs root)
    Ext4Disk, // a 4 MiB ext4 image, loop-mounted in a private mount namespace (needs root)
};

// The sandbox this process runs in, when it is such a child.
std::optional<Kind> currentSandbox();

// In a SmallDisk, BtrfsDisk or Ext4Disk child: the folder on which the disk is mounted.
QString smallDiskFolder();

// In a child: the folder that the parent prepared for it (see rerunIn), or an empty text.
QString preparedFolder();

// In a LowMemory child: limits the address space to what the process maps now and headroom
// bytes more, so that a larger allocation fails as it does when memory runs out. The limit lasts
// until the child ends.
bool limitMemory(qint64 headroom);

// Whether folder permissions stop this process: a folder without write permission refuses a
// new file. False for root with its capabilities.
bool folderPermissionsApply();

struct Rerun
{
    enum class Outcome { Passed, Failed, Skipped, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    QString output; // the child's output, or why no child could run
};

// Runs the current test function and data row again in a child inside the sandbox. A parent
// that can do what the child cannot (give a file to another owner) prepares a folder first and
// names it here; the child finds it with preparedFolder().
Rerun rerunIn(Kind kind, const QString &prepared = {});

// Every file under root, by relative path, with its contents; folders appear with a trailing '/',
// symbolic links as "-> target", and other files that are not regular by their kind ("<fifo>",
// "<socket>", "<device>"), which are not opened.
QMap<QString, QByteArray> snapshot(const QString &root);

// Fills the disk that holds folder with a file of that name until no byte more fits.
bool fillDisk(const QString &folder, const QString &name);

// The bytes free on the disk that holds folder, as an unprivileged process may use them.
qint64 freeSpace(const QString &folder);

} // namespace FaultSandbox

// Runs the rest of the current test row inside the sandbox: the parent re-runs itself there and
// returns with the child's verdict; the child goes on.
#define RUN_IN_SANDBOX(kind)                                                                       \
    do {                                                                                           \
        if (FaultSandbox::currentSandbox() != (kind)) {                                            \
            const FaultSandbox::Rerun run = FaultSandbox::rerunIn(kind);                           \
            using Outcome = FaultSandbox::Rerun::Outcome;                                          \
            if (run.outcome == Outcome::Unavailable || run.outcome == Outcome::Skipped)            \
                QSKIP(qPrintable(run.output));                                                     \
            QVERIFY2(run.outcome == Outcome::Passed, qPrintable(run.output));                      \
            return;                                                                                \
        }                                                                                          \
    } while (false)
