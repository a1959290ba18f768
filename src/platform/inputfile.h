#pragma once

#include "platform/bytesource.h"
#include "platform/filefailure.h"

#include <QByteArray>
#include <QString>

namespace FileIo {

// The contents of a file, or why they could not be read.
struct ReadResult
{
    bool ok = false;
    QByteArray bytes; // the whole file when ok
    Failure failure; // why not, when not ok
};

// A regular file opened for reading. Opening never blocks: the path is checked before it is
// opened, and opened without waiting for a writer. A FIFO, a device, a socket or a folder fails
// with NotRegular; a symbolic link is followed only where a save would follow it (saveFile()).
// The file is closed when this is destroyed.
//
// As a ByteSource it gives the bytes that the file held when it was opened, a piece at a time,
// from any number of threads at once (each read names its offset; none moves a shared one):
// bytes that it gained since are not read, and one that got shorter fails with Changed, as does a
// read that reaches the size it had when opened and finds more bytes after it (it grew). A file
// that is not open fails every read with its failure.
//
// A file of the kernel's (procfs, sysfs and the like) reports a size that is only a guess (0, or a
// page): it counts as one of size 0, and only readAll() reads it, to its end.
class InputFile : public ByteSource
{
public:
    explicit InputFile(const QString &path);
    ~InputFile() override;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Why the file could not be opened.
    const Failure &failure() const { return m_failure; }
    // The length of the file in bytes when it was opened.
    qint64 size() const override { return m_size; }

    // Reads exactly n bytes at offset, wherever the file stands (readAll() is not moved).
    void read(qint64 offset, char *out, qint64 n) override;

    // Reads the whole file into one buffer, with no zero fill and no second copy: exactly the
    // size it had when opened (one that is longer or shorter by now fails with Changed), or, for
    // a file of size 0, to its end, but no further than the memory still available holds at
    // memoryPerByte bytes for each byte read (NoMemoryToRead beyond it, as for a file too big
    // for the memory left).
    ReadResult readAll(qint64 memoryPerByte = 1);

private:
    int m_fd = -1;
    qint64 m_size = 0;
    Failure m_failure;
};

} // namespace FileIo
