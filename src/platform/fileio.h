#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <string_view>

// Whole-file input and atomic output for the file commands.
namespace FileIo {

// The contents of a file, or why it could not be opened or read.
struct ReadResult
{
    bool ok = false;
    QByteArray bytes; // the whole file when ok
    QString reason; // a readable cause when not ok, e.g. "No such file or directory"
};

// Reads the whole file at path in one go into one buffer. A file too big for the memory left
// fails with "Not enough memory to read the file" as its reason.
ReadResult readFile(const QString &path);

struct SaveResult
{
    enum class Status {
        Written, // the file holds exactly the new bytes
        FolderMissing, // the folder of the path does not exist; nothing was touched
        Failed, // any other failure; an existing file is as it was
    };
    Status status = Status::Failed;
    QString reason; // a readable cause when not written

    bool written() const { return status == Status::Written; }
};

// Writes the parts one after another as the new contents of the file at path. The bytes go to a
// temporary file in the same folder that replaces the target only once every byte is on disk, so
// a failure at any step leaves an existing file unchanged and no temporary file behind.
SaveResult saveFile(const QString &path, std::initializer_list<std::string_view> parts);

} // namespace FileIo
