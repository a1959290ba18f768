/*
 * Turns a file failure into words for the user: its kind picks the phrase, and its error number
 * and path fill that in for the kinds that use them.
 */
#include "commands/filefailures.h"

#include <QDir>

#include <cerrno>

namespace {

// The system's words for an error, but for memory that ran out during a save.
QString errorText(int error)
{
    // Gives the same words as Kind::NoMemory, which the system's text for ENOMEM need not match.
    return error == ENOMEM ? QStringLiteral("Not enough memory") : qt_error_string(error);
}

QString noBackupText(const FileIo::Failure &failure)
{
    // One arg() call puts in both values, so a path that contains "%2" is not taken for a
    // placeholder.
    const QString cause = failure.path.isEmpty()
            ? qt_error_string(failure.error)
            : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(failure.path),
                                           qt_error_string(failure.error));
    return QStringLiteral("No backup of its former contents could be made (%1)").arg(cause);
}

} // namespace

QString failureText(const FileIo::Failure &failure)
{
    using Kind = FileIo::Failure::Kind;
    switch (failure.kind) {
    case Kind::System:
        return qt_error_string(failure.error);
    case Kind::NotRegular:
        return QStringLiteral("Not a regular file");
    case Kind::NoMemoryToRead:
        return QStringLiteral("Not enough memory to read the file");
    case Kind::NoMemory:
        return QStringLiteral("Not enough memory");
    case Kind::Changed:
        return QStringLiteral("The file changed while it was read");
    case Kind::NoBackup:
        return noBackupText(failure);
    case Kind::KeptInBackup:
        return QStringLiteral("%1. Its former contents are kept in %2")
                .arg(errorText(failure.error), QDir::toNativeSeparators(failure.path));
    case Kind::ForeignLink:
        return QStringLiteral("It is a link that another user made in a shared folder");
    case Kind::Busy:
        return QStringLiteral("Another program is saving it now");
    }
    // The switch has no default label, so a compiler can warn of a kind without a case; such a
    // value ends here.
    return qt_error_string(failure.error);
}
