#pragma once

#include "platform/bytesource.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

// Bytes in memory as a ByteSource, standing in for a file: it counts how often reading starts
// over from the front, and can fail as a disk that loses a block does.
class MemorySource : public ByteSource
{
public:
    explicit MemorySource(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }

    // A read that reaches this offset fails with "Input/output error"; -1: none fails.
    qint64 failAt = -1;
    // The reads that began at the front.
    int starts = 0;

    qint64 size() const override { return qint64(m_bytes.size()); }
    void read(qint64 offset, char *out, qint64 n) override
    {
        if (failAt >= 0 && offset + n > failAt)
            throw ReadFailure(FileIo::Failure::system(EIO));
        if (offset == 0)
            ++starts;
        std::memcpy(out, m_bytes.data() + offset, std::size_t(n));
    }

private:
    std::string m_bytes;
};
