#include "fileio.h"

#include "memory/hugepages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstddef>
#include <new>

namespace FileIo {
namespace {

ReadResult readFailed(const QFile &file)
{
    return {false, {}, file.errorString()};
}

// Reads up to size bytes into the front of bytes; gives how many came, or -1 on an error.
qint64 readInto(QFile &file, QByteArray &bytes, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(bytes.data() + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break; // the file got shorter since its size was taken
        done += n;
    }
    return done;
}

// Writes every byte of data; a short write counts as a failure.
bool writeAll(QSaveFile &file, std::string_view data)
{
    qint64 done = 0;
    const auto size = qint64(data.size());
    while (done < size) {
        const qint64 n = file.write(data.data() + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads the open file whole: one buffer of the file's size, filled in place, with no zero fill
// and no second copy.
ReadResult readOpenFile(QFile &file)
{
    const qint64 size = file.size();
    QByteArray bytes(size, Qt::Uninitialized);
    adviseHugePages(bytes.data(), std::size_t(size));
    const qint64 got = readInto(file, bytes, size);
    if (got < 0)
        return readFailed(file);
    bytes.truncate(got);

    // Files that grew, or that report no size, give the rest in pieces.
    char chunk[64 * 1024];
    qint64 n;
    while ((n = file.read(chunk, sizeof chunk)) > 0)
        bytes.append(chunk, n);
    if (n < 0)
        return readFailed(file);
    return {true, std::move(bytes), {}};
}

bool folderExists(const QString &path)
{
    return QFileInfo(path).absoluteDir().exists();
}

} // namespace

ReadResult readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return readFailed(file);
    // A file larger than the memory left fails like any other read; the buffer is gone by then.
    try {
        return readOpenFile(file);
    } catch (const std::bad_alloc &) {
        return {false, {}, QStringLiteral("Not enough memory to read the file")};
    }
}

SaveResult saveFile(const QString &path, std::initializer_list<std::string_view> parts)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        const auto status = folderExists(path) ? SaveResult::Status::Failed
                                               : SaveResult::Status::FolderMissing;
        return {status, file.errorString()};
    }

    bool complete = true;
    for (const std::string_view part : parts) {
        complete = writeAll(file, part);
        if (!complete)
            break;
    }
    // commit() alone may report success after a failed flush, so every step is checked first.
    complete = complete && file.flush() && file.error() == QFileDevice::NoError;
    if (!complete) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit(); // discards the temporary file
        return {SaveResult::Status::Failed, reason};
    }
    if (!file.commit())
        return {SaveResult::Status::Failed, file.errorString()};
    return {SaveResult::Status::Written, {}};
}

} // namespace FileIo
