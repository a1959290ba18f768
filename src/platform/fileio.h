#pragma once

#include "bytesource.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <string_view>

// Whole-file input and output for the file commands. Only regular files are read or written (a
// symbolic link counts as the file it names); a FIFO, a device, a socket or a folder is refused
// with "Not a regular file" at once, without waiting on it. Reasons are readable causes without
// a final full stop, such as "No such file or directory".
namespace FileIo {

// The contents of a file, or why they could not be read.
struct ReadResult
{
    bool ok = false;
    QByteArray bytes; // the whole file when ok
    QString reason; // a readable cause when not ok
};

// A regular file opened for reading. Opening never blocks: the path is checked before it is
// opened, and opened without waiting for a writer. The file is closed when this is destroyed.
//
// As a ByteSource it gives the bytes that the file held when it was opened, a piece at a time:
// bytes that it gained since are not read, and one that got shorter fails with "The file
// changed while it was read". A file that is not open fails every read with its reason.
class InputFile : public ByteSource
{
public:
    explicit InputFile(const QString &path);
    ~InputFile() override;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Why the file could not be opened.
    QString reason() const { return m_reason; }
    // The length of the file in bytes when it was opened.
    qint64 size() const override { return m_size; }

    // Reads exactly n bytes at offset, wherever the file stands (readAll() is not moved).
    void read(qint64 offset, char *out, qint64 n) override;

    // Reads the whole file from where it stands into one buffer of its size, with no zero fill
    // and no second copy, and whatever it gained since it was opened. A file too big for the
    // memory left fails with "Not enough memory to read the file".
    ReadResult readAll();

private:
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_reason;
};

struct SaveResult
{
    bool written = false; // the file holds exactly the new bytes, and they are on disk
    QString reason; // a readable cause when not written
};

// Writes the parts one after another as the new contents of the file at path, and returns once
// they are on disk. An existing file keeps its permissions, owner, group, extended attributes
// and hard links, and a symbolic link stays a link (the file it names is written).
//
// Where the folder allows it, the bytes go to a temporary file in the same folder that takes the
// place of the target only when every byte is on disk. A file that this cannot keep whole (one
// with other hard links, or an owner or group that a new file cannot get), or one in a folder
// that refuses new files, is written in place once the disk has reserved room for the new
// contents; where the file system copies on write, only when it has that much room free, and
// only within the file size limit. Either way a failure before the new contents are complete, a
// full disk included, leaves an existing file byte for byte as it was (in place, the bytes
// written over are put back, where the memory left could keep a copy of them), and no temporary
// file is left behind.
SaveResult saveFile(const QString &path, std::initializer_list<std::string_view> parts);

// Makes a write beyond the process's file size limit (ulimit -f) fail with "File too large", as
// any other failed write, instead of ending the program. The program calls this once at start.
void ignoreFileSizeSignal();

} // namespace FileIo
