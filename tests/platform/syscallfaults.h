#pragma once

#include <QtGlobal>

// Failures that a file system gives at a moment no test can choose, made by standing in for the
// system calls that the file input and output makes: the test program is linked with
// -Wl,--wrap=pwrite,--wrap=pwritev,--wrap=pread,--wrap=linkat,
// --wrap=renameat, so that those calls come here and
// pass on to the real ones.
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

// Every call works again.
void reset();

} // namespace SyscallFaults
