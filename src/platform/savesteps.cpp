#include "platform/savesteps.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

namespace FileIo::Steps {
namespace {

using Steps::writeAt;

// Each write system call takes at most this many bytes. The kernel fills the page cache in folios
// as large as one write allows, and large ones (2 MiB and more) can cost many times as much to get
// as small ones: on the virtual machines we measure on, 100 MB written and synced in 8 MiB calls
// took 0.45 s, in 1 MiB calls 0.06 s.
constexpr std::size_t MaxWriteBytes = 1024 * 1024;

// Writes a vector of pieces at offset, in calls of at most MaxWriteBytes that go on where the one
// before stopped; false with errno set when a write fails.
bool writeAt(int fd, std::span<const std::string_view> pieces, off_t offset)
{
    constexpr std::size_t MaxVector = 1024; // IOV_MAX
    iovec vector[MaxVector];
    std::size_t skip = 0; // the bytes of the first piece that are written
    for (;;) {
        std::size_t count = 0;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < pieces.size() && count < MaxVector && bytes < MaxWriteBytes;
             ++i) {
            const std::string_view piece
                    = pieces[i].substr(i == 0 ? skip : 0).substr(0, MaxWriteBytes - bytes);
            if (!piece.empty())
                vector[count++] = {const_cast<char *>(piece.data()), piece.size()};
            bytes += piece.size();
        }
        if (count == 0)
            return true;
        const ssize_t n = retry([&] { return ::pwritev(fd, vector, int(count), offset); });
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        offset += n;
        skip += std::size_t(n);
        while (!pieces.empty() && skip >= pieces.front().size()) {
            skip -= pieces.front().size();
            pieces = pieces.subspan(1);
        }
    }
}

// The file that a save fills, as its contents see it. Every so many bytes it has the system
// start writing them to disk, so that the sync at the end waits for less.
class FileOutput : public SaveOutput
{
public:
    explicit FileOutput(int fd)
        : m_fd(fd)
    {
    }

    void write(qint64 offset, std::string_view data) override
    {
        if (!writeAt(m_fd, data, off_t(offset)))
            throw WriteFailure(errno);
        written(data.size());
    }
    void write(qint64 offset, std::span<const std::string_view> pieces) override
    {
        if (!writeAt(m_fd, pieces, off_t(offset)))
            throw WriteFailure(errno);
        for (const std::string_view piece : pieces)
            written(piece.size());
    }

private:
    static constexpr std::size_t WritebackBytes = 16 * 1024 * 1024;

    void written(std::size_t bytes)
    {
        m_unflushed += bytes;
        if (m_unflushed < WritebackBytes)
            return;
        m_unflushed = 0;
        // Only a start: the sync at the end is what counts.
        static_cast<void>(::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE));
    }

    int m_fd;
    std::size_t m_unflushed = 0;
};

} // namespace

bool clearNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool writeAt(int fd, std::string_view data, off_t offset)
{
    while (!data.empty()) {
        const std::size_t size = std::min(data.size(), MaxWriteBytes);
        const ssize_t n = retry([&] { return ::pwrite(fd, data.data(), size, offset); });
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(std::size_t(n));
        offset += n;
    }
    return true;
}

bool lockForSave(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    return errno != EAGAIN && errno != EACCES;
}

int writeContents(int fd, SaveContents &contents)
{
    try {
        FileOutput out(fd);
        contents.writeTo(out);
        return 0;
    } catch (const SaveOutput::WriteFailure &failure) {
        return failure.error();
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    } catch (...) {
        // Anything else (a thread's lock that failed, say) still fails the save in order, so
        // that an in-place save puts the old contents back.
        return EIO;
    }
}

bool unsupported(int error)
{
    return error == EOPNOTSUPP || error == ENOSYS;
}

int fill(int fd, SaveContents &contents)
{
    const off_t total = off_t(contents.size());
    if (total > 0 && retry([&] { return ::fallocate(fd, 0, 0, total); }) != 0
        && !unsupported(errno))
        return errno;
    if (const int error = writeContents(fd, contents))
        return error;
    return retry([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

std::optional<Folder> openFolder(const QByteArray &path, int &error)
{
    Folder folder {Descriptor(retry([&] {
                       return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                   })),
                   true};
    if (!folder.fd.valid() && errno == EACCES) {
        // A folder that may be searched but not read can still take a file; it cannot be synced.
        folder = {Descriptor(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)), false};
    }
    if (!folder.fd.valid()) {
        error = errno;
        return std::nullopt;
    }
    return folder;
}

SaveResult syncFolder(const Folder &folder)
{
    // EINVAL: a file system that cannot sync a folder.
    if (folder.syncable && retry([&] { return ::fsync(folder.fd.get()); }) != 0 && errno != EINVAL)
        return failed(errno);
    return succeeded();
}

bool folderRefuses(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

bool diskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

int makeFolders(const QByteArray &path, std::vector<QByteArray> &made)
{
    for (qsizetype slash = path.indexOf('/', 1); slash != -1;
         slash = path.indexOf('/', slash + 1)) {
        if (::mkdir(path.left(slash).constData(), 0700) == 0)
            made.insert(made.begin(), path.left(slash));
    }
    if (::mkdir(path.constData(), 0700) == 0)
        made.insert(made.begin(), path);
    else if (errno != EEXIST)
        return errno;
    return 0;
}

void removeFolders(const std::vector<QByteArray> &made)
{
    for (const QByteArray &folder : made)
        ::rmdir(folder.constData());
}

int copyFile(int from, int to, off_t length)
{
    off_t done = 0;
    while (done < length) {
        loff_t in = done;
        loff_t out = done;
        const ssize_t n = retry([&] {
            return ::copy_file_range(from, &in, to, &out, std::size_t(length - done), 0);
        });
        if (n <= 0) {
            if (n == 0 || errno == EXDEV || errno == EINVAL || errno == EBADF || unsupported(errno))
                break; // copied through a buffer below
            return errno;
        }
        done += n;
    }
    constexpr std::size_t Piece = 1024 * 1024;
    std::unique_ptr<char[]> buffer;
    while (done < length) {
        if (!buffer)
            buffer.reset(new char[Piece]);
        const auto want = std::size_t(std::min<off_t>(length - done, off_t(Piece)));
        const ssize_t n = retry([&] { return ::pread(from, buffer.get(), want, done); });
        if (n <= 0) // EBADF: a file that may be written but not read; EIO: it got shorter
            return n == 0 ? EIO : errno == EBADF ? EACCES : errno;
        if (!writeAt(to, {buffer.get(), std::size_t(n)}, done))
            return errno;
        done += n;
    }
    return 0;
}

} // namespace FileIo::Steps
