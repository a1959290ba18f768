/*
 * Stands between a test program's file input and output and the kernel. The functions of the
 * namespace only set or give out shared variables; the linker sends the wrapped system calls to
 * the __wrap_ functions, which look at those variables and then fail, cut the call short, kill the
 * process or pass on to the __real_ call. While recording is on, successful writes, syncs, renames
 * and unlinks are noted by inode. The variables belong to the whole process and outlive a test, so
 * reset has to run between tests.
 */
#include "syscallfaults.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

qint64 writeBudget = -1; // bytes that may still be written before the failure; -1: no failure
int writeError = 0;
bool descriptorLinksFail = false;
bool renameKills = false;
qint64 readLimit = 0;
bool readInterrupted = false; // the next read that is cut short goes through
int readError = 0;
bool recording = false;
std::vector<SyscallFaults::Call> calls;
int syncError = 0;
ino_t syncFailsFor = 0;

void recordCall(const char *what, int result, const struct stat &st, bool known)
{
    // Failed calls are left out, and so are calls whose file status could not be read, as there is
    // no inode to note for them.
    if (recording && result >= 0 && known)
        calls.push_back({QString::fromLatin1(what), st.st_ino, S_ISDIR(st.st_mode)});
}

void recordFd(const char *what, int result, int fd)
{
    struct stat st
    {
    };
    // The fstat fills st while the arguments are evaluated; recordCall sees the filled status
    // because it takes st by reference.
    if (recording)
        recordCall(what, result, st, ::fstat(fd, &st) == 0);
}

// The status of a name, taken before a call removes or renames it.
bool statOf(int folder, const char *name, struct stat &st)
{
    // Without recording, no extra system call is made. A link is not followed, because unlink and
    // rename act on the link itself.
    return recording && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

namespace SyscallFaults {

void failWriteAfter(qint64 bytes, int error)
{
    writeBudget = bytes;
    writeError = error;
}

void failDescriptorLinks(bool on)
{
    descriptorLinksFail = on;
}

void killAtRename(bool on)
{
    renameKills = on;
}

void shortReads(qint64 bytes)
{
    readLimit = bytes;
    // The first read from now on is the interrupted one, whatever earlier reads left here.
    readInterrupted = false;
}

void failReads(int error)
{
    readError = error;
}

void record(bool on)
{
    recording = on;
    // Switching on starts a new list; switching off keeps the old one, so that recorded() can
    // still give it.
    if (on)
        calls.clear();
}

std::vector<Call> recorded()
{
    return calls;
}

void failSync(int error, ino_t inode)
{
    syncError = error;
    syncFailsFor = inode;
}

void reset()
{
    recording = false;
    calls.clear();
    syncError = 0;
    writeBudget = -1;
    descriptorLinksFail = false;
    renameKills = false;
    readLimit = 0;
    readError = 0;
}

} // namespace SyscallFaults

extern "C" {

ssize_t __real_pwrite(int fd, const void *data, size_t size, off_t offset);
int __real_linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags);
int __real_renameat(int fromFolder, const char *from, int toFolder, const char *to);
ssize_t __real_pread(int fd, void *data, size_t size, off_t offset);
ssize_t __real_pwritev(int fd, const struct iovec *vector, int count, off_t offset);
// Weak: a test program linked without these wraps (the commands' tests) never calls them.
int __real_unlinkat(int folder, const char *name, int flags) __attribute__((weak));
int __real_fsync(int fd) __attribute__((weak));
int __real_fdatasync(int fd) __attribute__((weak));

// A sync that fails on cue, once; others pass on to call.
static int syncOnCue(int fd, int (*call)(int))
{
    struct stat st
    {
    };
    // With no inode given, the sync of a folder goes through and leaves the failure waiting for a
    // regular file.
    if (syncError != 0 && ::fstat(fd, &st) == 0
        && (syncFailsFor == 0 ? S_ISREG(st.st_mode) : st.st_ino == syncFailsFor)) {
        // The exchange clears the error as it hands it out, so the next sync works. The failed
        // sync neither reaches the kernel nor is recorded.
        errno = std::exchange(syncError, 0);
        return -1;
    }
    const int result = call(fd);
    recordFd("fsync", result, fd);
    return result;
}

int __wrap_fsync(int fd)
{
    return syncOnCue(fd, __real_fsync);
}

int __wrap_fdatasync(int fd)
{
    return syncOnCue(fd, __real_fdatasync);
}

int __wrap_unlinkat(int folder, const char *name, int flags)
{
    struct stat st
    {
    };
    const bool known = statOf(folder, name, st);
    const int result = __real_unlinkat(folder, name, flags);
    recordCall("unlink", result, st, known);
    return result;
}

ssize_t __wrap_pread(int fd, void *data, size_t size, off_t offset)
{
    if (readError != 0) {
        errno = readError;
        return -1;
    }
    if (readLimit > 0) {
        // With a limit of 1000, a read of 4096 bytes first gets EINTR, its repeat gets at most
        // 1000 bytes, and the read after that is interrupted again.
        readInterrupted = !readInterrupted;
        if (readInterrupted) {
            errno = EINTR;
            return -1;
        }
        size = std::min<size_t>(size, size_t(readLimit));
    }
    return __real_pread(fd, data, size, offset);
}

ssize_t __wrap_pwrite(int fd, const void *data, size_t size, off_t offset)
{
    // The budget is used up: this write fails, and -1 switches the failure off for the writes
    // after it.
    if (writeBudget == 0) {
        writeBudget = -1;
        errno = writeError;
        return -1;
    }
    if (writeBudget > 0) {
        // With 20 bytes left, a write of 40 becomes one of 20. That brings the budget to 0, so the
        // write of the remaining 20 fails.
        size = std::min<size_t>(size, size_t(writeBudget));
        const ssize_t written = __real_pwrite(fd, data, size, offset);
        if (written > 0)
            writeBudget -= written;
        recordFd("write", int(written), fd);
        return written;
    }
    const ssize_t written = __real_pwrite(fd, data, size, offset);
    recordFd("write", int(written), fd);
    return written;
}

// A vector write within the budget goes through whole; one that reaches it writes its first
// piece, as a plain write that is cut short.
ssize_t __wrap_pwritev(int fd, const struct iovec *vector, int count, off_t offset)
{
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += vector[i].iov_len;
    // True when the budget is no larger than the whole vector. With 10 bytes left and pieces of 6
    // and 8, only the 6 are written and 4 remain for the next call. The plain write does its own
    // counting and recording.
    if (writeBudget >= 0 && size_t(writeBudget) < size + 1)
        return count > 0 ? __wrap_pwrite(fd, vector[0].iov_base, vector[0].iov_len, offset) : 0;
    const ssize_t written = __real_pwritev(fd, vector, count, offset);
    if (written > 0 && writeBudget > 0)
        writeBudget -= written;
    recordFd("write", int(written), fd);
    return written;
}

int __wrap_linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    // 14 is the length of the /proc prefix, so a path with any descriptor number after it matches.
    if (descriptorLinksFail
        && ((flags & AT_EMPTY_PATH) != 0 || std::strncmp(from, "/proc/self/fd/", 14) == 0)) {
        errno = ENOENT;
        return -1;
    }
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}

int __wrap_renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    // SIGKILL cannot be caught, so the process ends here with both names still as they were.
    if (renameKills)
        ::raise(SIGKILL);
    struct stat st
    {
    };
    // The inode noted is that of the file being moved, not of a file it replaces under the new
    // name.
    const bool known = statOf(fromFolder, from, st);
    const int result = __real_renameat(fromFolder, from, toFolder, to);
    recordCall("rename", result, st, known);
    return result;
}

} // extern "C"
