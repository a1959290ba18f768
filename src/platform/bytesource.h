#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>
#include <utility>

// Bytes that are read a piece at a time, of a size known before the first piece: a file that
// goes into the text area without ever being held whole.
class ByteSource
{
public:
    // Why a source could not give its bytes, as a readable cause without a final full stop,
    // such as "Input/output error".
    class ReadFailure : public std::exception
    {
    public:
        explicit ReadFailure(QString reason)
            : m_reason(std::move(reason))
        {
        }
        const QString &reason() const { return m_reason; }
        const char *what() const noexcept override { return "read failure"; }

    private:
        QString m_reason;
    };

    virtual ~ByteSource() = default;

    // How many bytes the source gives.
    virtual qint64 size() const = 0;

    // Copies the n bytes that start at offset to out (0 <= offset, 0 <= n, offset + n <= size()),
    // or throws ReadFailure. Reads may come in any order and again: a reader that must start
    // over reads the same bytes once more.
    virtual void read(qint64 offset, char *out, qint64 n) = 0;
};
