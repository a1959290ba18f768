#pragma once

#include "platform/filefailure.h"

#include <QtGlobal>

#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

// Bytes that are read a piece at a time, of a size known before the first piece: a file that
// goes into the text area without ever being held whole.
class ByteSource
{
public:
    // Why a source could not give its bytes.
    class ReadFailure : public std::exception
    {
    public:
        explicit ReadFailure(FileIo::Failure failure)
            : m_failure(std::move(failure))
        {
        }
        const FileIo::Failure &failure() const { return m_failure; }
        const char *what() const noexcept override { return "read failure"; }

    private:
        FileIo::Failure m_failure;
    };

    virtual ~ByteSource() = default;

    // How many bytes the source gives.
    virtual qint64 size() const = 0;

    // Copies the n bytes that start at offset to out (0 <= offset, 0 <= n, offset + n <= size()),
    // or throws ReadFailure. Reads may come in any order and again, from several threads at once:
    // a reader that must start over reads the same bytes once more.
    virtual void read(qint64 offset, char *out, qint64 n) = 0;
};

// Bytes held whole in memory, as a source; they must outlive it.
class HeldBytes : public ByteSource
{
public:
    explicit HeldBytes(std::string_view bytes)
        : m_bytes(bytes)
    {
    }

    qint64 size() const override { return qint64(m_bytes.size()); }
    void read(qint64 offset, char *out, qint64 n) override
    {
        std::memcpy(out, m_bytes.data() + offset, std::size_t(n));
    }

private:
    std::string_view m_bytes;
};
