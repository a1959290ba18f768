#include "platform/inplacewrite.h"

#include "platform/backup.h"

#include <algorithm>
#include <iterator>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>

namespace FileIo::Steps {
namespace {

// Gives 0 when the disk can take total bytes written over the file open at fd, or the error
// that the writing would end in: EFBIG beyond the process's file size limit (a write stops at
// the limit, partway through the new contents), ENOSPC where the file system copies on write
// and has less room free than the new contents. Such a file system writes every changed block
// anew, so the file's own blocks do not hold the new contents; it frees the old ones only
// afterwards. XFS counts as one of them: it copies the blocks that it shares with another file
// (a reflinked copy), and which ones it shares cannot be told cheaply, so a full XFS disk
// refuses an in-place save that would have fitted rather than risk a half-written file.
int inPlaceRoomError(int fd, off_t total)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && rlim_t(total) > limit.rlim_cur)
        return EFBIG;
    struct statfs disk
    {
    };
    if (retry([&] { return ::fstatfs(fd, &disk); }) != 0)
        return errno;
    static constexpr unsigned long CopyOnWrite[] = {
            0x9123683E, // btrfs
            0x2FC12FC1, // ZFS
            0xCA451A4E, // bcachefs
            0x58465342, // XFS
            0x3434, // NILFS, which logs every write
    };
    const auto type = static_cast<unsigned long>(disk.f_type);
    if (std::find(std::begin(CopyOnWrite), std::end(CopyOnWrite), type) == std::end(CopyOnWrite))
        return 0;
    const auto unit = static_cast<unsigned long long>(disk.f_frsize ? disk.f_frsize : disk.f_bsize);
    const auto free = static_cast<unsigned long long>(disk.f_bavail) * unit;
    return free < static_cast<unsigned long long>(total) ? ENOSPC : 0;
}

// Reserves room on disk for total bytes of contents of the file open at fd, whose length is
// size, without changing it; gives 0 or the error. Where the file system cannot reserve room, the
// file's own blocks are taken to hold the new contents up to its length (inPlaceRoomError() has
// refused the file systems where they do not), and the room for the rest is taken by adding
// zeros after the file's end. On a failure the file is cut back to its length, which also gives
// back the blocks that a reservation got before it failed.
int reserveInPlace(int fd, off_t size, off_t total)
{
    const auto giveBack = [&](int error) {
        static_cast<void>(retry([&] { return ::ftruncate(fd, size); }));
        return error;
    };
    if (total == 0 || retry([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, total); }) == 0)
        return 0;
    if (!unsupported(errno))
        return giveBack(errno);
    if (total <= size)
        return 0;
    static const char zeros[64 * 1024] = {};
    for (off_t at = size; at < total;) {
        const auto n = std::size_t(std::min<off_t>(total - at, off_t(sizeof zeros)));
        if (!writeAt(fd, {zeros, n}, at))
            return giveBack(errno);
        at += off_t(n);
    }
    // A file system that writes back later reports a full disk only when it is asked to sync.
    if (retry([&] { return ::fsync(fd); }) != 0)
        return giveBack(errno);
    return 0;
}

// The backup that keeps the former contents of the file open at fd, with status st, while it is
// written over: one that an earlier save cut short left (which holds the true former contents),
// or a new one. An empty file has no contents to lose, and needs none.
std::optional<Failure> keepFormerContents(Backup &backup, const Target &target, int fd,
                                          const struct stat &st, SaveTraces::FileId id)
{
    if (st.st_size == 0 || backup.takeEarlier(target, id))
        return std::nullopt;
    return backup.make(target, id, fd, st.st_size);
}

} // namespace

SaveResult writeInPlace(const Target &target, int fd, const struct stat &st, SaveTraces::FileId id,
                        SaveContents &contents)
{
    const off_t total = off_t(contents.size());
    if (!clearNonBlocking(fd))
        return failed(errno);
    if (const int error = inPlaceRoomError(fd, total))
        return failed(error);
    Backup backup;
    if (const std::optional<Failure> failure = keepFormerContents(backup, target, fd, st, id))
        return failed(*failure);
    if (const int error = reserveInPlace(fd, st.st_size, total)) {
        backup.remove();
        return failed(error);
    }
    int error = writeContents(fd, contents);
    if (error == 0 && retry([&] { return ::ftruncate(fd, total); }) != 0)
        error = errno;
    if (error == 0 && retry([&] { return ::fsync(fd); }) != 0)
        error = errno;
    if (error == 0 || backup.restore(fd)) {
        backup.remove();
        return error == 0 ? succeeded() : failed(error);
    }
    return failed(Failure {Failure::Kind::KeptInBackup, error, backup.path()});
}

} // namespace FileIo::Steps
