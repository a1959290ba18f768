#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

#include <sys/types.h>

// Failures that a file system gives at a moment no test can choose, made by standing in for the
// system calls that the file input and output makes: the test program is linked with
// -Wl,--wrap=pwrite,--wrap=pwritev,--wrap=pread,--wrap=linkat,--wrap=renameat,--wrap=unlinkat,
// --wrap=fsync,--wrap=fdatasync, so that those calls come here and pass on to the real ones. The
// calls that make a save durable can be recorded, so that tests see their order.
namespace SyscallFaults {

// From now, writes go on for bytes more, the last of them cut short as a full disk cuts it; the
// write after them fails once with error, and writes work again after that.
void failWriteAfter(qint64 bytes, int error);

// From now, each read gives at most bytes of what it was asked for, and only after it was first
// interrupted by a signal (EINTR); 0: reads work as they do.
void shortReads(qint64 bytes);

// From now, reads fail with error; 0: they work again.
void failReads(int error);

// While on, a link made through /proc/self/fd or by descriptor (an unnamed file's) fails with
// ENOENT, as it does where /proc is missing and the kernel links by descriptor only for a process
// that may search every folder.
void failDescriptorLinks(bool on);

// While on, the process kills itself (SIGKILL) when it renames a file, as a crash between the
// steps of replacing a file would end it.
void killAtRename(bool on);

// A call that the file input and output made: "write", "fsync" (fdatasync too), "rename" or
// "unlink", the inode it acted on (for a rename or unlink, of the name it names) and whether that
// is a folder.
struct Call
{
    QString what;
    ino_t inode = 0;
    bool folder = false;
};

// While on, the calls are recorded, in their order.
void record(bool on);
std::vector<Call> recorded();

// The next sync of the file with that inode (0: of any regular file) fails once with error.
void failSync(int error, ino_t inode = 0);

// Every call works again, and nothing is recorded.
void reset();

} // namespace SyscallFaults
