#include "savedcontents.h"

#include "codec/encrypteddocument.h"
#include "window.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view CrLf = "\r\n";

// The pieces that can be gathered into one vector write: at most this many, of at most so many
// bytes in all.
constexpr std::size_t MaxGathered = 1024;
constexpr std::size_t MaxGatheredBytes = 8 * 1024 * 1024;
// The buffers into which pieces that do not stay valid are copied for the worker to write.
constexpr std::size_t CopyBytes = PlainContents::CopyBytes;
constexpr int CopyBuffers = PlainContents::CopyBuffers;

// Writes filled buffers on a worker thread while the caller fills the next. The caller takes a
// free buffer, fills part of it and hands that part over with its offset; a write that failed
// passes on to the caller at its next step. Where no thread can be started, each part is
// written at once.
class BackgroundWriter
{
public:
    BackgroundWriter(FileIo::SaveOutput &out, std::size_t bufferBytes, int buffers)
        : m_out(out)
    {
        for (int i = 0; i < buffers; ++i) {
            m_buffers.emplace_back(new unsigned char[bufferBytes]);
            m_free.push_back(m_buffers.back().get());
        }
        try {
            m_worker = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // written in the caller's thread
        }
    }

    ~BackgroundWriter()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable())
            m_worker.join();
    }

    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;

    // A buffer to fill, once one is free.
    unsigned char *take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_free.empty() || m_failure; });
        rethrowFailure();
        unsigned char *buffer = m_free.front();
        m_free.pop_front();
        return buffer;
    }

    // Hands over part of the buffer, to be written at offset; the buffer is free again after.
    void write(unsigned char *buffer, std::string_view part, qint64 offset)
    {
        if (!m_worker.joinable()) {
            m_out.write(offset, part);
            m_free.push_back(buffer);
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back({buffer, part, offset});
        }
        m_changed.notify_all();
    }

    // Waits until every part handed over is written.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return (m_jobs.empty() && !m_busy) || m_failure; });
        rethrowFailure();
    }

private:
    struct Job
    {
        unsigned char *buffer;
        std::string_view part;
        qint64 offset;
    };

    void rethrowFailure()
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
            if (m_jobs.empty())
                return;
            const Job job = m_jobs.front();
            m_jobs.pop_front();
            m_busy = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                m_out.write(job.offset, job.part);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            m_busy = false;
            m_free.push_back(job.buffer);
            if (failure) {
                m_failure = failure;
                m_jobs.clear();
            }
            m_changed.notify_all();
        }
    }

    FileIo::SaveOutput &m_out;
    std::vector<std::unique_ptr<unsigned char[]>> m_buffers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<unsigned char *> m_free;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::exception_ptr m_failure;
    std::thread m_worker;
};

} // namespace

PlainContents::PlainContents(const Window &window)
    : m_window(window)
    , m_lineEnd(window.finalLineEnd())
{
}

qint64 PlainContents::size() const
{
    return m_window.textLength() + qint64(m_lineEnd.size());
}

void PlainContents::writeTo(FileIo::SaveOutput &out)
{
    const qint64 total = m_window.textLength();
    qint64 offset = 0;

    // Stable pieces are gathered into vector writes, made before readBytes() returns.
    std::vector<std::string_view> gathered;
    gathered.reserve(MaxGathered);
    qint64 gatheredFrom = 0;
    std::size_t gatheredBytes = 0;
    const auto writeGathered = [&] {
        if (!gathered.empty())
            out.write(gatheredFrom, gathered);
        gathered.clear();
        gatheredBytes = 0;
    };

    // Other pieces are copied into buffers that a worker writes while the next are read.
    std::optional<BackgroundWriter> writer;
    unsigned char *buffer = nullptr;
    std::size_t copied = 0;
    qint64 copiedFrom = 0;
    const auto handOver = [&] {
        if (buffer)
            writer->write(buffer, {reinterpret_cast<const char *>(buffer), copied}, copiedFrom);
        buffer = nullptr;
        copied = 0;
    };

    m_window.readBytes([&](std::string_view piece, bool stable) {
        if (stable) {
            if (writer) {
                handOver();
                writer->finish(); // one thread at a time writes
            }
            if (gathered.empty())
                gatheredFrom = offset;
            gathered.push_back(piece);
            gatheredBytes += piece.size();
            offset += qint64(piece.size());
            if (offset == total || gathered.size() == MaxGathered
                || gatheredBytes >= MaxGatheredBytes)
                writeGathered();
            return;
        }
        writeGathered();
        if (!writer)
            writer.emplace(out, CopyBytes, CopyBuffers);
        while (!piece.empty()) {
            if (!buffer) {
                buffer = writer->take();
                copiedFrom = offset;
            }
            const std::size_t n = std::min(piece.size(), CopyBytes - copied);
            std::memcpy(buffer + copied, piece.data(), n);
            copied += n;
            offset += qint64(n);
            piece.remove_prefix(n);
            if (copied == CopyBytes)
                handOver();
        }
    });
    writeGathered();
    if (writer) {
        handOver();
        writer->finish();
    }
    if (!m_lineEnd.empty())
        out.write(offset, m_lineEnd);
}

EncryptedContents::EncryptedContents(const Window &window, std::string_view password,
                                     FillerGenerator &generator)
    : m_window(window)
    , m_field(PasswordField(password))
    , m_generator(generator)
    , m_start(generator)
{
}

qint64 EncryptedContents::size() const
{
    return 3 * (qint64(m_field.size()) + m_window.textLength()) + qint64(CrLf.size());
}

void EncryptedContents::writeTo(FileIo::SaveOutput &out)
{
    const qint64 body = size() - qint64(CrLf.size());
    FillerGenerator generator = m_start;
    BackgroundWriter writer(out, std::size_t(3 * PieceBytes), Buffers);

    // The buffer holds the groups of plaintext bytes done to done + filled, the first byte's
    // group at its end: their place in the body ends 3 * done bytes before the body's end.
    unsigned char *buffer = nullptr;
    qint64 done = 0;
    qint64 filled = 0;
    const auto handOver = [&] {
        const qint64 bytes = 3 * filled;
        writer.write(buffer,
                     {reinterpret_cast<const char *>(buffer) + 3 * PieceBytes - bytes,
                      std::size_t(bytes)},
                     body - 3 * done - bytes);
        buffer = nullptr;
        done += filled;
        filled = 0;
    };
    const auto encode = [&](std::string_view plain) {
        while (!plain.empty()) {
            if (!buffer)
                buffer = writer.take();
            const auto n = std::size_t(std::min<qint64>(qint64(plain.size()), PieceBytes - filled));
            const bool encoded = EncodeGroups(plain.substr(0, n),
                                              buffer + 3 * (PieceBytes - filled), generator);
            Q_ASSERT(encoded); // the command refuses such a text before it saves
            static_cast<void>(encoded);
            filled += qint64(n);
            plain.remove_prefix(n);
            if (filled == PieceBytes)
                handOver();
        }
    };
    encode(m_field);
    m_window.readBytes([&](std::string_view piece, bool) { encode(piece); });
    if (filled > 0)
        handOver();
    writer.finish();
    out.write(body, CrLf);
    m_generator = generator;
}
