#pragma once

#include <QString>

#include <sys/types.h>

// A memory control group that a test makes as a child of its own group, with a memory limit, so
// that a process it starts runs under that limit as it would under a desktop's or a container's.
// Version 1 of the memory controller, or version 2 where the test's group hands the controller
// on. The group is removed when this is destroyed; its processes must have ended by then.
class MemoryGroup
{
public:
    explicit MemoryGroup(qint64 limit);
    ~MemoryGroup();
    MemoryGroup(const MemoryGroup &) = delete;
    MemoryGroup &operator=(const MemoryGroup &) = delete;

    // Whether the group was made, and why not.
    bool isValid() const { return !m_folder.isEmpty(); }
    QString whyNot() const { return m_whyNot; }

    // Moves the calling process into the group; false when it cannot.
    bool join() const;

    // The group's folder, and the names of its usage and statistics files.
    QString folder() const { return m_folder; }
    QString usageFile() const { return m_folder + m_usage; }
    QString statFile() const { return m_folder + QStringLiteral("/memory.stat"); }

private:
    QString m_folder;
    QString m_usage;
    QString m_whyNot;
};
