#include "platform/inputfile.h"

#include "platform/links.h"
#include "platform/memory.h"
#include "platform/savesteps.h"

#include <QFile>

#include <algorithm>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace FileIo {
namespace {

using Steps::retry;

// Whether the open file is one of the kernel's, whose reported size is a guess: procfs reports
// 0, sysfs a page, whatever a read gives.
bool sizeIsAGuess(int fd)
{
    struct statfs disk
    {
    };
    if (::fstatfs(fd, &disk) != 0)
        return false;
    static constexpr unsigned long Guessing[] = {
            0x9FA0, // proc
            0x62656572, // sysfs
            0x64626720, // debugfs
            0x74726163, // tracefs
            0x63677270, // cgroup2
            0x0027E0EB, // cgroup
            0x62656570, // configfs
            0x73636673, // securityfs
    };
    const auto type = static_cast<unsigned long>(disk.f_type);
    return std::find(std::begin(Guessing), std::end(Guessing), type) != std::end(Guessing);
}

ReadResult readFailed(Failure failure)
{
    return {false, {}, std::move(failure)};
}

// Reads exactly size bytes from the start of the file into one buffer filled in place; a file
// that has more or fewer bytes by now changed while it was read.
ReadResult readSized(int fd, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = retry([&] {
            return ::pread(fd, bytes.data() + done, std::size_t(size - done), off_t(done));
        });
        if (n < 0)
            return readFailed(Failure::system(errno));
        if (n == 0)
            return readFailed(Failure::of(Failure::Kind::Changed));
        done += n;
    }
    char more;
    const ssize_t n = retry([&] { return ::pread(fd, &more, 1, off_t(size)); });
    if (n < 0)
        return readFailed(Failure::system(errno));
    if (n > 0)
        return readFailed(Failure::of(Failure::Kind::Changed));
    return {true, std::move(bytes), {}};
}

// Reads a file without a size to its end, but no more than limit bytes.
ReadResult readUnsized(int fd, qint64 limit)
{
    QByteArray bytes;
    constexpr qint64 Chunk = 64 * 1024;
    for (;;) {
        if (bytes.size() >= limit)
            return readFailed(Failure::of(Failure::Kind::NoMemoryToRead));
        const qint64 want = std::min(Chunk, limit - bytes.size());
        const qsizetype at = bytes.size();
        bytes.resize(at + want);
        const ssize_t n = retry(
                [&] { return ::pread(fd, bytes.data() + at, std::size_t(want), off_t(at)); });
        if (n < 0)
            return readFailed(Failure::system(errno));
        bytes.truncate(at + n);
        if (n == 0)
            return {true, std::move(bytes), {}};
    }
}

} // namespace

InputFile::InputFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // The chain of links is checked against the rule for shared folders; the kernel then follows
    // it (the proc file system's links among them). A link that passed the check cannot be
    // swapped meanwhile: in a sticky folder only its owner or the folder's may replace it.
    if (!Links::follow(name, m_failure))
        return;
    // The path is looked at before it is opened: opening a FIFO could wait for a writer, and
    // opening a device could act on it.
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0) {
        m_failure = Failure::system(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        m_failure = Failure::of(Failure::Kind::NotRegular);
        return;
    }
    Steps::Descriptor fd(retry([&] {
        return ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }));
    // The path may name something else by now; the open file itself decides.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        m_failure = Failure::system(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        m_failure = Failure::of(Failure::Kind::NotRegular);
        return;
    }
    if (!Steps::clearNonBlocking(fd.get())) {
        m_failure = Failure::system(errno);
        return;
    }
    m_size = sizeIsAGuess(fd.get()) ? 0 : st.st_size;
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
        throw ReadFailure(m_failure);
    Q_ASSERT(offset >= 0 && n >= 0 && offset + n <= m_size);
    while (n > 0) {
        const ssize_t got
                = retry([&] { return ::pread(m_fd, out, std::size_t(n), off_t(offset)); });
        if (got < 0)
            throw ReadFailure(Failure::system(errno));
        if (got == 0) // it ends before the size it had when opened
            throw ReadFailure(Failure::of(Failure::Kind::Changed));
        out += got;
        offset += got;
        n -= got;
    }
    // A read that reaches the end finds out whether the file grew: then it changed as well.
    if (offset == m_size) {
        char more;
        const ssize_t got = retry([&] { return ::pread(m_fd, &more, 1, off_t(offset)); });
        if (got < 0)
            throw ReadFailure(Failure::system(errno));
        if (got > 0)
            throw ReadFailure(Failure::of(Failure::Kind::Changed));
    }
}

ReadResult InputFile::readAll(qint64 memoryPerByte)
{
    if (m_fd < 0)
        return readFailed(m_failure);
    // A file larger than the memory left fails like any other read; the buffer is gone by then.
    try {
        if (m_size > 0)
            return readSized(m_fd, m_size);
        const std::optional<qint64> available = Memory::availableMemory();
        return readUnsized(m_fd,
                           available ? *available / std::max<qint64>(1, memoryPerByte)
                                     : std::numeric_limits<qint64>::max());
    } catch (const std::bad_alloc &) {
        return readFailed(Failure::of(Failure::Kind::NoMemoryToRead));
    }
}

} // namespace FileIo
