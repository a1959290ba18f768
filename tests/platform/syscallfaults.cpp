/*
 * Keeps the armed failures in file-wide variables: the functions of SyscallFaults set them, and
 * the __wrap_ functions read them at the moment of a call. The linker's --wrap option sends calls
 * of pwrite to __wrap_pwrite and lets __real_pwrite name the system's own function, to which the
 * wrapper turns when no failure is due. The settings hold for the whole process until they are
 * changed, so a test that arms one has to have it reset before the next test.
 */
#include "syscallfaults.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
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
    readInterrupted = false;
}

void failReads(int error)
{
    readError = error;
}

void reset()
{
    // writeError and readInterrupted may keep old values: failWriteAfter and shortReads set them
    // again before a wrapper can read them.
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

ssize_t __wrap_pread(int fd, void *data, size_t size, off_t offset)
{
    if (readError != 0) {
        errno = readError;
        return -1;
    }
    if (readLimit > 0) {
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
    if (writeBudget == 0) {
        // Disarmed before returning, so that one call fails and the writes after it, such as those
        // that put old bytes back, go through.
        writeBudget = -1;
        errno = writeError;
        return -1;
    }
    if (writeBudget > 0) {
        // With a budget of 20 and 40 bytes asked for, 20 are written and the budget falls to 0,
        // which makes the next call fail.
        size = std::min<size_t>(size, size_t(writeBudget));
        const ssize_t written = __real_pwrite(fd, data, size, offset);
        if (written > 0)
            writeBudget -= written;
        return written;
    }
    return __real_pwrite(fd, data, size, offset);
}

// A vector write within the budget goes through whole; one that reaches it writes its first
// piece, as a plain write that is cut short.
ssize_t __wrap_pwritev(int fd, const struct iovec *vector, int count, off_t offset)
{
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += vector[i].iov_len;
    // True when the budget is at most size, so a vector of exactly the budget's length is cut to
    // its first piece as well.
    if (writeBudget >= 0 && size_t(writeBudget) < size + 1)
        return count > 0 ? __wrap_pwrite(fd, vector[0].iov_base, vector[0].iov_len, offset) : 0;
    const ssize_t written = __real_pwritev(fd, vector, count, offset);
    if (written > 0 && writeBudget > 0)
        writeBudget -= written;
    return written;
}

int __wrap_linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    // 14 is the length of the prefix, so a path with any descriptor number after it matches.
    if (descriptorLinksFail
        && ((flags & AT_EMPTY_PATH) != 0 || std::strncmp(from, "/proc/self/fd/", 14) == 0)) {
        errno = ENOENT;
        return -1;
    }
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}

int __wrap_renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    if (renameKills)
        ::raise(SIGKILL);
    return __real_renameat(fromFolder, from, toFolder, to);
}

} // extern "C"
