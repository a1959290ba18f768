#include "fileio.h"

#include "savetraces.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FileIo {
namespace {

const QString NotRegular = QStringLiteral("Not a regular file");
const QString NoMemoryToRead = QStringLiteral("Not enough memory to read the file");
const QString NoMemoryToSave = QStringLiteral("Not enough memory");
const QString FileChanged = QStringLiteral("The file changed while it was read");

// How many symbolic links a save follows before it gives up, as the kernel does.
constexpr int MaxLinks = 40;

QString reasonOf(int error)
{
    return qt_error_string(error);
}

SaveResult failed(int error)
{
    return {false, error == ENOMEM ? NoMemoryToSave : reasonOf(error)};
}

SaveResult failed(const QString &reason)
{
    return {false, reason};
}

// Runs a system call again for as long as a signal interrupts it.
template<typename Call>
auto retry(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// A file descriptor that closes itself.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

bool clearNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// ---- Reading ----

ReadResult readFailed(int error)
{
    return {false, {}, reasonOf(error)};
}

// Reads the file from where it stands: one buffer of the size it had when opened, filled in place,
// then whatever a file that grew, or one that reports no size, gives after that.
ReadResult readWhole(int fd, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n
                = retry([&] { return ::read(fd, bytes.data() + done, std::size_t(size - done)); });
        if (n < 0)
            return readFailed(errno);
        if (n == 0)
            break; // the file got shorter since it was opened
        done += n;
    }
    bytes.truncate(done);

    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = retry([&] { return ::read(fd, chunk, sizeof chunk); });
        if (n < 0)
            return readFailed(errno);
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    return {true, std::move(bytes), {}};
}

// ---- Writing ----

// Each write system call takes at most this many bytes. The kernel fills the page cache in folios
// as large as one write allows, and large ones (2 MiB and more) can cost many times as much to get
// as small ones: on the virtual machines we measure on, 100 MB written and synced in 8 MiB calls
// took 0.45 s, in 1 MiB calls 0.06 s.
constexpr std::size_t MaxWriteBytes = 1024 * 1024;

// Writes every byte of data at offset; false with errno set when a write fails.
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

// Has contents write themselves into the file open at fd; 0 or the error (ENOMEM when memory ran
// out).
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

// Fills a new, empty file with the contents and syncs it; gives 0 or the error. Room for the
// whole contents is reserved first, so that a full disk fails before anything is written.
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

// The names of the extended attributes of the file open at fd, or nothing on an error. A file
// system without them gives none.
std::optional<std::vector<QByteArray>> attributeNames(int fd)
{
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
        return unsupported(errno) ? std::optional(std::vector<QByteArray>()) : std::nullopt;
    std::vector<char> list(std::size_t(size) + 1);
    size = ::flistxattr(fd, list.data(), list.size());
    if (size < 0)
        return std::nullopt;
    std::vector<QByteArray> names;
    for (const char *name = list.data(); name < list.data() + size; name += qstrlen(name) + 1)
        names.emplace_back(name);
    return names;
}

// Gives the file open at to exactly the extended attributes (access lists among them) of the one
// open at from; false when it cannot.
bool copyAttributes(int from, int to)
{
    const std::optional<std::vector<QByteArray>> names = attributeNames(from);
    const std::optional<std::vector<QByteArray>> present = attributeNames(to);
    if (!names || !present)
        return false;
    for (const QByteArray &name : *present) {
        if (std::find(names->begin(), names->end(), name) == names->end()
            && ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    for (const QByteArray &name : *names) {
        const ssize_t size = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        std::vector<char> value(std::size_t(size) + 1);
        const ssize_t got = ::fgetxattr(from, name.constData(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name.constData(), value.data(), std::size_t(got), 0) != 0)
            return false;
    }
    return true;
}

// Gives the new file open at fd the owner, group, permissions and extended attributes of the old
// one (open at old, with status st); false when it cannot have all of them.
bool takeOver(int old, const struct stat &st, int fd)
{
    struct stat now
    {
    };
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid)
        && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-user and set-group bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0 || !copyAttributes(old, fd))
        return false;
    // The system may drop a bit that the process may not set (set-group for a foreign group).
    return ::fstat(fd, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid
            && (now.st_mode & 07777) == (st.st_mode & 07777);
}

// A hidden name in the folder for a temporary file for key (the target's name, or a backup's key).
QByteArray temporaryName(const QByteArray &key)
{
    return SaveTraces::fileName(key, SaveTraces::Kind::Temporary,
                                QRandomGenerator::global()->generate64());
}

// How a temporary file is made: without a name where the file system allows it, so that nothing
// is left behind whatever happens to the program, or with a hidden name in the same folder.
enum class Naming { Unnamed, Hidden };

// The file that becomes the new contents until it takes the target's name. A hidden name is
// removed again on every failure.
class TemporaryFile
{
public:
    explicit TemporaryFile(int folder)
        : m_folder(folder)
    {
    }
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return m_fd.get(); }

    // Creates the empty file with mode (less the umask, as any new file), open for access (O_WRONLY
    // or O_RDWR); gives 0 or the error. A file system without unnamed files gives it a hidden
    // name. The file is locked for as long as it is open, which tells a later save that it is
    // in use (SaveTraces).
    int create(const QByteArray &target, mode_t mode, Naming naming, int access = O_WRONLY)
    {
        if (naming == Naming::Unnamed) {
            m_fd = Descriptor(retry(
                    [&] { return ::openat(m_folder, ".", O_TMPFILE | access | O_CLOEXEC, mode); }));
            if (m_fd.valid())
                return lock();
            // EISDIR from a kernel that does not know unnamed files.
            if (!unsupported(errno) && errno != EISDIR)
                return errno;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = temporaryName(target);
            m_fd = Descriptor(retry([&] {
                return ::openat(m_folder, name.constData(),
                                access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            }));
            if (m_fd.valid()) {
                m_name = name;
                return lock();
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    // Gives an unnamed file a hidden name, the first step of replacing the target with it (only
    // a rename replaces a file in one step); 0 or the error. A named file keeps its name.
    int nameHidden(const QByteArray &target)
    {
        if (!m_name.isEmpty())
            return 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = temporaryName(target);
            const int error = linkUnnamed(name);
            if (error == 0)
                m_name = name;
            if (error != EEXIST)
                return error;
        }
        return EEXIST;
    }

    // Gives the file the name target in one step, replacing the file there; 0 or the error. An
    // unnamed file must have been given a hidden name first.
    int publish(const QByteArray &target)
    {
        if (::renameat(m_folder, m_name.constData(), m_folder, target.constData()) != 0)
            return errno;
        m_name.clear();
        m_fd.reset();
        return 0;
    }

    // Gives the file the name target, where no file was a moment ago; 0 or the error. An unnamed
    // file is linked there at once, with no hidden name in between, unless a file of that name
    // has come meanwhile: that one is replaced, as by publish().
    int publishNew(const QByteArray &target)
    {
        if (m_name.isEmpty()) {
            const int error = linkUnnamed(target);
            if (error == 0)
                m_fd.reset();
            if (error != EEXIST)
                return error;
            if (const int named = nameHidden(target))
                return named;
        }
        return publish(target);
    }

    // Gives the file a name of its own that no file has, made by nameFor from a random tag, and
    // keeps it open (and locked); gives 0 or the error. Afterwards the file is no longer
    // temporary: discard() leaves it.
    template<typename NameFor>
    int publishUnique(NameFor nameFor, QByteArray &published)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = nameFor(QRandomGenerator::global()->generate64());
            const int error = m_name.isEmpty() ? linkUnnamed(name)
                    : ::linkat(m_folder, m_name.constData(), m_folder, name.constData(), 0) == 0
                    ? 0
                    : errno;
            if (error == EEXIST)
                continue;
            if (error != 0)
                return error;
            if (!m_name.isEmpty())
                ::unlinkat(m_folder, m_name.constData(), 0);
            m_name.clear();
            published = name;
            return 0;
        }
        return EEXIST;
    }

    // Hands over the open file; it is no longer this one's to close.
    Descriptor takeFd() { return std::move(m_fd); }

    bool isUnnamed() const { return m_fd.valid() && m_name.isEmpty(); }

    // Closes the file and removes its name, if it has one.
    void discard()
    {
        m_fd.reset();
        if (!m_name.isEmpty())
            ::unlinkat(m_folder, m_name.constData(), 0);
        m_name.clear();
    }

private:
    // A file system without locks still takes the file: only the removal of leftovers needs it,
    // and there a file that cannot be locked is never taken for one.
    int lock()
    {
        static_cast<void>(retry([&] { return ::flock(m_fd.get(), LOCK_EX | LOCK_NB); }));
        return 0;
    }

    // Links the unnamed file to name in the folder: through its entry in /proc, or by its
    // descriptor, which older kernels allow only to a process that may search every folder.
    // Gives 0 or the error.
    int linkUnnamed(const QByteArray &name)
    {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
        if (::linkat(AT_FDCWD, self.constData(), m_folder, name.constData(), AT_SYMLINK_FOLLOW) == 0
            || ::linkat(m_fd.get(), "", m_folder, name.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        return errno;
    }

    int m_folder;
    Descriptor m_fd;
    QByteArray m_name; // the hidden name, while the file has one
};

// A folder open for the calls relative to it, and for syncing it where it may be read.
struct Folder
{
    Descriptor fd;
    bool syncable = true;
};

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

// Syncs the folder after a new name, so that the name is on disk too.
SaveResult syncFolder(const Folder &folder)
{
    // EINVAL: a file system that cannot sync a folder.
    if (folder.syncable && retry([&] { return ::fsync(folder.fd.get()); }) != 0 && errno != EINVAL)
        return failed(errno);
    return {true, {}};
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The file that a save to path writes: path itself, or the end of its chain of symbolic links,
// which need not exist yet. Nothing, with the error, when the chain cannot be followed.
std::optional<QByteArray> followLinks(QByteArray path, int &error)
{
    for (int links = 0; links <= MaxLinks; ++links) {
        struct stat st
        {
        };
        if (::lstat(path.constData(), &st) != 0) {
            if (errno == ENOENT)
                return path; // a new file, or a missing folder that creating it will report
            error = errno;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(path.constData(), target.data(), std::size_t(PATH_MAX));
        if (size < 0 || size >= PATH_MAX) {
            error = size < 0 ? errno : ENAMETOOLONG;
            return std::nullopt;
        }
        target.truncate(size);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    error = ELOOP;
    return std::nullopt;
}

// Creates the file name in the folder with the contents. An unnamed file that cannot be linked
// into the folder (where /proc is missing, older kernels link by descriptor only for a process
// that may search every folder) is made once more, with a hidden name.
SaveResult createFile(const Folder &folder, const QByteArray &name, SaveContents &contents,
                      Naming naming = Naming::Unnamed)
{
    TemporaryFile file(folder.fd.get());
    if (const int error = file.create(name, 0666, naming))
        return failed(error);
    if (const int error = fill(file.fd(), contents))
        return failed(error);
    const bool unnamed = file.isUnnamed();
    if (const int error = file.publishNew(name)) {
        if (!unnamed)
            return failed(error);
        file.discard();
        return createFile(folder, name, contents, Naming::Hidden);
    }
    return syncFolder(folder);
}

bool folderRefuses(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

bool diskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// Makes every missing folder of path, for the user alone, and notes the ones it made, deepest
// first; false when it cannot.
bool makeFolders(const QByteArray &path, std::vector<QByteArray> &made)
{
    for (qsizetype slash = path.indexOf('/', 1); slash != -1;
         slash = path.indexOf('/', slash + 1)) {
        if (::mkdir(path.left(slash).constData(), 0700) == 0)
            made.insert(made.begin(), path.left(slash));
    }
    if (::mkdir(path.constData(), 0700) == 0)
        made.insert(made.begin(), path);
    else if (errno != EEXIST)
        return false;
    return true;
}

// Removes the folders that makeFolders() made, where they hold nothing.
void removeFolders(const std::vector<QByteArray> &made)
{
    for (const QByteArray &folder : made)
        ::rmdir(folder.constData());
}

// The path of a folder with its symbolic links resolved, so that every save of a file names it
// the same way; the path as given where it cannot be resolved.
QByteArray absoluteFolder(const QByteArray &folder)
{
    char resolved[PATH_MAX];
    return ::realpath(folder.constData(), resolved) ? QByteArray(resolved) : folder;
}

// Copies length bytes of the file open at from over the start of the one open at to, in the
// kernel where it can; gives 0 or the error.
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

// The file that a save writes: its name in its folder, and the folder's path with its symbolic
// links resolved.
struct Target
{
    const Folder &folder;
    QByteArray folderPath;
    QByteArray name;

    QByteArray path() const { return folderPath + '/' + name; }
};

// A synced copy of the former contents of a file that a save writes in place, under a name that
// a later save or open finds (SaveTraces). It is locked while the save runs, and stays on disk
// unless it is removed.
class Backup
{
public:
    // Copies the length bytes of the file of target open at old: beside it, or in the state
    // folder where its folder refuses new files or has no room. Gives 0 or the error.
    int make(const Target &target, int old, off_t length)
    {
        const int error = makeIn(target.folder, target.folderPath, target.name, old, length);
        if (error == 0 || !(folderRefuses(error) || diskFull(error)))
            return error;
        const QByteArray state = SaveTraces::stateFolder();
        int stateError = 0;
        if (state.isEmpty() || !makeFolders(state, m_madeFolders)
            || !(m_stateFolder = openFolder(state, stateError))) {
            removeFolders(m_madeFolders);
            return error;
        }
        const int second
                = makeIn(*m_stateFolder, state, SaveTraces::stateKey(target.path()), old, length);
        if (second == 0)
            return 0;
        m_stateFolder.reset();
        removeFolders(m_madeFolders);
        return diskFull(error) ? error : second;
    }

    // Puts the former contents back into the file open at old, with their length, and syncs
    // it; false when it cannot.
    bool restore(int old, off_t length) const
    {
        return (length == 0 || copyFile(m_fd.get(), old, length) == 0)
                && retry([&] { return ::ftruncate(old, length); }) == 0
                && retry([&] { return ::fsync(old); }) == 0;
    }

    void remove()
    {
        if (m_name.isEmpty())
            return; // none was made
        ::unlinkat(m_folder, m_name.constData(), 0);
        m_fd.reset();
        // The state folder goes with its last backup, and any folder made for it: the program
        // leaves no traces.
        if (m_stateFolder) {
            ::rmdir(m_folderPath.constData());
            removeFolders(m_madeFolders);
        }
    }

    QString path() const { return QFile::decodeName(m_folderPath + '/' + m_name); }

private:
    int makeIn(const Folder &folder, const QByteArray &folderPath, const QByteArray &key, int old,
               off_t length, Naming naming = Naming::Unnamed)
    {
        TemporaryFile file(folder.fd.get());
        if (const int error = file.create(key, 0600, naming, O_RDWR))
            return error;
        if (length > 0 && retry([&] { return ::fallocate(file.fd(), 0, 0, length); }) != 0
            && !unsupported(errno))
            return errno;
        if (const int error = copyFile(old, file.fd(), length))
            return error;
        if (retry([&] { return ::fsync(file.fd()); }) != 0)
            return errno;
        const bool unnamed = file.isUnnamed();
        const auto nameFor = [&key](quint64 tag) {
            return SaveTraces::fileName(key, SaveTraces::Kind::Backup, tag);
        };
        if (const int error = file.publishUnique(nameFor, m_name)) {
            if (!unnamed)
                return error;
            file.discard();
            return makeIn(folder, folderPath, key, old, length, Naming::Hidden);
        }
        m_fd = file.takeFd();
        m_folder = folder.fd.get();
        m_folderPath = folderPath;
        // Only a backup whose name is on disk keeps the former contents through a power cut.
        if (!syncFolder(folder).written) {
            const int error = errno;
            remove();
            return error;
        }
        return 0;
    }

    std::optional<Folder> m_stateFolder;
    std::vector<QByteArray> m_madeFolders; // for the state folder, deepest first
    int m_folder = -1;
    QByteArray m_folderPath;
    QByteArray m_name;
    Descriptor m_fd;
};

// Writes the contents over the file of target open at fd, whose status is st. Nothing is written
// before the former contents are in a synced backup and the disk has reserved room for the new
// ones. Should a write fail all the same, the former contents are put back from the backup.
SaveResult writeInPlace(const Target &target, int fd, const struct stat &st, SaveContents &contents)
{
    const off_t total = off_t(contents.size());
    if (!clearNonBlocking(fd))
        return failed(errno);
    if (const int error = inPlaceRoomError(fd, total))
        return failed(error);
    // An empty file has no contents to lose, and needs no backup.
    Backup backup;
    if (st.st_size > 0) {
        if (const int error = backup.make(target, fd, st.st_size))
            return failed(QStringLiteral("No backup of its former contents could be made (%1)")
                                  .arg(reasonOf(error)));
    }
    if (const int error = reserveInPlace(fd, st.st_size, total)) {
        backup.remove();
        return failed(error);
    }
    int error = writeContents(fd, contents);
    if (error == 0 && retry([&] { return ::ftruncate(fd, total); }) != 0)
        error = errno;
    if (error == 0 && retry([&] { return ::fsync(fd); }) != 0)
        error = errno;
    if (error == 0 || backup.restore(fd, st.st_size)) {
        backup.remove();
        return error == 0 ? SaveResult {true, {}} : failed(error);
    }
    return failed(QStringLiteral("%1. Its former contents are kept in %2")
                          .arg(failed(error).reason, backup.path()));
}

// Replaces the regular file of target, open for writing at old with status st. As in
// createFile(), an unnamed file that cannot be linked is made once more with a hidden name.
SaveResult replaceFile(const Target &target, int old, const struct stat &st, SaveContents &contents,
                       Naming naming = Naming::Unnamed)
{
    // A new file would leave the other links with the old contents.
    if (st.st_nlink > 1)
        return writeInPlace(target, old, st, contents);

    TemporaryFile file(target.folder.fd.get());
    if (const int error = file.create(target.name, 0600, naming)) {
        // ENOENT: a folder that holds no names but its own, such as /proc; the file itself then
        // tells whether it takes the contents.
        if (folderRefuses(error) || error == ENOENT)
            return writeInPlace(target, old, st, contents);
        return failed(error);
    }
    if (!takeOver(old, st, file.fd())) {
        file.discard();
        return writeInPlace(target, old, st, contents);
    }
    if (const int error = fill(file.fd(), contents))
        return failed(error);
    if (file.isUnnamed() && file.nameHidden(target.name) != 0) {
        file.discard();
        return replaceFile(target, old, st, contents, Naming::Hidden);
    }
    if (const int error = file.publish(target.name)) {
        // A folder that lets the process add a name but not replace that one (a sticky folder,
        // a name in use): the file is written in place, once the copy is gone.
        if (!folderRefuses(error) && error != EBUSY)
            return failed(error);
        file.discard();
        return writeInPlace(target, old, st, contents);
    }
    return syncFolder(target.folder);
}

// The contents of a save given whole, as parts one after another.
class PartsContents : public SaveContents
{
public:
    explicit PartsContents(std::initializer_list<std::string_view> parts)
        : m_parts(parts)
    {
    }
    qint64 size() const override
    {
        qint64 total = 0;
        for (const std::string_view part : m_parts)
            total += qint64(part.size());
        return total;
    }
    void writeTo(SaveOutput &out) override
    {
        out.write(0, std::span(m_parts.begin(), m_parts.size()));
    }

private:
    std::initializer_list<std::string_view> m_parts;
};

} // namespace

InputFile::InputFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // The path is looked at before it is opened: opening a FIFO could wait for a writer, and
    // opening a device could act on it.
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0) {
        m_reason = reasonOf(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        m_reason = NotRegular;
        return;
    }
    Descriptor fd(retry([&] {
        return ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }));
    // The path may name something else by now; the open file itself decides.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        m_reason = reasonOf(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        m_reason = NotRegular;
        return;
    }
    if (!clearNonBlocking(fd.get())) {
        m_reason = reasonOf(errno);
        return;
    }
    m_size = st.st_size;
    m_fd = fd.release();
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void InputFile::read(qint64 offset, char *out, qint64 n)
{
    if (m_fd < 0)
        throw ReadFailure(m_reason);
    Q_ASSERT(offset >= 0 && n >= 0 && offset + n <= m_size);
    while (n > 0) {
        const ssize_t got
                = retry([&] { return ::pread(m_fd, out, std::size_t(n), off_t(offset)); });
        if (got < 0)
            throw ReadFailure(reasonOf(errno));
        if (got == 0)
            throw ReadFailure(FileChanged); // it ends before the size it had when opened
        out += got;
        offset += got;
        n -= got;
    }
}

ReadResult InputFile::readAll()
{
    if (m_fd < 0)
        return {false, {}, m_reason};
    // A file larger than the memory left fails like any other read; the buffer is gone by then.
    try {
        return readWhole(m_fd, m_size);
    } catch (const std::bad_alloc &) {
        return {false, {}, NoMemoryToRead};
    }
}

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// The file that a save to path writes, found as save() finds it: the end of the chain of
// symbolic links, its name and its folder. Nothing, with the error, where it cannot be.
struct Found
{
    Folder folder;
    QByteArray folderPath;
    QByteArray name;
};

std::optional<Found> findTarget(const QString &path, int &error, QString &reason)
{
    const std::optional<QByteArray> target = followLinks(QFile::encodeName(path), error);
    if (!target)
        return std::nullopt;
    const QByteArray name = nameOf(*target);
    if (name.isEmpty() || name == "." || name == "..") {
        reason = NotRegular; // a folder
        return std::nullopt;
    }
    std::optional<Folder> folder = openFolder(folderOf(*target), error);
    if (!folder)
        return std::nullopt;
    return Found {std::move(*folder), absoluteFolder(folderOf(*target)), name};
}

// Removes what saves of the file that were cut short left behind, but for backups, which only
// the user removes.
void removeLeftovers(const Target &target)
{
    SaveTraces::removeLeftoverTemporaries(target.folder.fd.get(),
                                          SaveTraces::besideKey(target.name));
    int error = 0;
    if (const std::optional<Folder> state = openFolder(SaveTraces::stateFolder(), error))
        SaveTraces::removeLeftoverTemporaries(state->fd.get(), SaveTraces::stateKey(target.path()));
}

SaveResult save(const QString &path, SaveContents &contents)
{
    int error = 0;
    QString reason;
    const std::optional<Found> found = findTarget(path, error, reason);
    if (!found)
        return reason.isEmpty() ? failed(error) : failed(reason);
    const Target target {found->folder, found->folderPath, found->name};
    const QByteArray &name = target.name;
    const Folder *folder = &found->folder;
    removeLeftovers(target);

    struct stat st
    {
    };
    if (::fstatat(folder->fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return failed(errno);
        return createFile(*folder, name, contents);
    }
    // Never opened for writing unless it is a regular file: a FIFO would wait for a reader.
    if (!S_ISREG(st.st_mode))
        return failed(NotRegular);
    // Open for reading too where the file allows it: a save in place copies the bytes that it
    // writes over to a backup first.
    const auto openOld = [&](int access) {
        return Descriptor(retry([&] {
            return ::openat(folder->fd.get(), name.constData(),
                            access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        }));
    };
    Descriptor old = openOld(O_RDWR);
    if (!old.valid() && errno == EACCES)
        old = openOld(O_WRONLY);
    if (!old.valid())
        return failed(errno);
    if (::fstat(old.get(), &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return failed(NotRegular);
    return replaceFile(target, old.get(), st, contents);
}

} // namespace

SaveResult saveFile(const QString &path, SaveContents &contents)
{
    // The save's own allocations (names, attribute lists, messages) come before it writes, or
    // after it has put the old contents back; a temporary file removes itself on the way out.
    try {
        return save(path, contents);
    } catch (const std::bad_alloc &) {
        return failed(NoMemoryToSave);
    } catch (...) {
        return failed(EIO);
    }
}

SaveResult saveFile(const QString &path, std::initializer_list<std::string_view> parts)
{
    PartsContents contents(parts);
    return saveFile(path, contents);
}

QStringList leftoverBackups(const QString &path)
{
    int error = 0;
    QString reason;
    const std::optional<Found> found = findTarget(path, error, reason);
    if (!found)
        return {};
    const Target target {found->folder, found->folderPath, found->name};
    QStringList backups;
    const auto add = [&backups](const QByteArray &folder, const std::vector<QByteArray> &names) {
        for (const QByteArray &name : names)
            backups << QFile::decodeName(folder + '/' + name);
    };
    add(target.folderPath,
        SaveTraces::leftovers(target.folder.fd.get(), SaveTraces::besideKey(target.name),
                              SaveTraces::Kind::Backup));
    const QByteArray stateFolder = SaveTraces::stateFolder();
    if (const std::optional<Folder> state = openFolder(stateFolder, error)) {
        add(stateFolder,
            SaveTraces::leftovers(state->fd.get(), SaveTraces::stateKey(target.path()),
                                  SaveTraces::Kind::Backup));
    }
    backups.sort();
    return backups;
}

} // namespace FileIo
