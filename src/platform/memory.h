#pragma once

#include <QString>

#include <optional>

namespace Memory {

// Where the figures are read: the process and control-group file systems, as the system mounts
// them. The proc folder holds meminfo and self/ (cgroup, limits, status).
struct Sources
{
    QString proc = QStringLiteral("/proc");
    QString cgroups = QStringLiteral("/sys/fs/cgroup");
};

// About how many bytes this process can still allocate and use: the least of the memory that the
// system has available, the room left under the memory limit of the process's control group and
// of each group above it (version 2, or version 1 where that is in use; a group's file pages,
// active and inactive, count as room, since the kernel reclaims them before the group runs out),
// and the room left in its address-space limit. Nothing when none of these can be read.
std::optional<qint64> availableMemory(const Sources &sources = {});

} // namespace Memory
