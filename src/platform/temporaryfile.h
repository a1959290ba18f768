#pragma once

#include "platform/savesteps.h"
#include "platform/savetraces.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace FileIo::Steps {

// A hidden name in the folder for a temporary file for key (the target's).
inline QByteArray temporaryName(const QByteArray &key)
{
    return SaveTraces::temporaryName(key, QRandomGenerator::global()->generate64());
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
    int create(const QByteArray &key, mode_t mode, Naming naming, int access = O_WRONLY)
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
            const QByteArray name = temporaryName(key);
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
    int nameHidden(const QByteArray &key)
    {
        if (!m_name.isEmpty())
            return 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = temporaryName(key);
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
    int publishNew(const QByteArray &target, const QByteArray &key)
    {
        if (m_name.isEmpty()) {
            const int error = linkUnnamed(target);
            if (error == 0)
                m_fd.reset();
            if (error != EEXIST)
                return error;
            if (const int named = nameHidden(key))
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

} // namespace FileIo::Steps
