#include "savedcontents.h"

#include "codec/encrypteddocument.h"
#include "window.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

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

// The stack of a worker thread: the work is loops over buffers that the caller made.
constexpr std::size_t WorkerStackBytes = 512 * 1024;

// Runs work(0) to work(threads - 1) on as many threads at once, the calling thread among them;
// where a thread cannot be started, the calling thread does the work left, one after another.
// work must not throw, and should not allocate: a thread that calls the allocator, even only to
// free, gets an arena of its own, which reserves 64 MiB of address space.
template<typename Work>
void runOnThreads(int threads, const Work &work)
{
    struct Task
    {
        const Work *work;
        int index;
    };
    std::vector<Task> tasks;
    for (int t = 0; t < threads; ++t)
        tasks.push_back({&work, t});
    const auto run = [](void *argument) -> void * {
        const auto *task = static_cast<const Task *>(argument);
        (*task->work)(task->index);
        return nullptr;
    };
    // POSIX threads, unlike std::thread, start without a state on the heap to free.
    std::vector<pthread_t> started;
    started.reserve(std::size_t(threads));
    pthread_attr_t attributes;
    const bool made = pthread_attr_init(&attributes) == 0;
    const bool sized = made && pthread_attr_setstacksize(&attributes, WorkerStackBytes) == 0;
    int t = 1;
    for (; sized && t < threads; ++t) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, run, &tasks[std::size_t(t)]) != 0)
            break;
        started.push_back(thread);
    }
    if (made)
        pthread_attr_destroy(&attributes);
    for (int left = t; left < threads; ++left)
        run(&tasks[std::size_t(left)]);
    run(&tasks[0]);
    for (const pthread_t thread : started)
        pthread_join(thread, nullptr);
}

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
            return true;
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
        return true;
    });
    writeGathered();
    if (writer) {
        handOver();
        writer->finish();
    }
    if (!m_lineEnd.empty())
        out.write(offset, m_lineEnd);
}

// ---- The encrypted save ----

namespace {

// The turn to write, among threads that each write what they encoded: a thread that waits for it
// keeps its core for a while rather than sleep, since a write takes a fraction of a millisecond
// and waking a sleeping thread can take as long on a busy machine.
class WriteTurn
{
public:
    void lock()
    {
        int spins = 0;
        while (m_busy.exchange(true, std::memory_order_acquire)) {
            while (m_busy.load(std::memory_order_relaxed)) {
                if (++spins < MaxSpins)
                    pause();
                else
                    sched_yield();
            }
        }
    }
    void unlock() { m_busy.store(false, std::memory_order_release); }

private:
    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause(); // lets the core's other work run while this one waits
#endif
    }

    static constexpr int MaxSpins = 20000;
    std::atomic<bool> m_busy = false;
};

} // namespace

// Plaintext segments that threads encode together, in chunks: each thread takes the next chunk,
// encodes it from a copy of the generator moved on to the chunk's first draw and writes its
// groups. Segments of pieces that do not stay valid are copies that the batch holds.
class EncryptedContents::Batch
{
public:
    Batch(const FillerGenerator &start, qint64 body, FileIo::SaveOutput &out)
        : m_start(start)
        , m_body(body)
        , m_out(out)
        , m_copies(new char[std::size_t(CopiedBytes)])
    {
    }

    qint64 bytes() const { return m_end - m_from; }
    qint64 end() const { return m_end; }
    qint64 copied() const { return m_copied; }

    // Adds the plaintext bytes that follow the batch's last ones; a piece that does not stay
    // valid is copied, so it must fit into what is left of the copies.
    void add(std::string_view bytes, bool stable)
    {
        if (bytes.empty())
            return;
        const char *kept = bytes.data();
        if (!stable) {
            Q_ASSERT(m_copied + qint64(bytes.size()) <= CopiedBytes);
            kept = m_copies.get() + m_copied;
            std::memcpy(m_copies.get() + m_copied, bytes.data(), bytes.size());
            m_copied += qint64(bytes.size());
        }
        m_segments.push_back({kept, qint64(bytes.size()), m_end});
        m_end += qint64(bytes.size());
    }

    // Encodes and writes the batch with at most `threads` threads and starts an empty one after
    // it. Gives the plaintext index of the first byte that cannot be stored, or -1; a failed
    // write passes on.
    qint64 encode(int threads)
    {
        // The batch's chunks are taken from its last, so that the writes go forward through the
        // file; each chunk has a generator of its own, which the thread that takes the chunk moves
        // on to its first draw. What the threads need is made here, so that they allocate
        // nothing.
        const qint64 chunks = (bytes() + ChunkBytes - 1) / ChunkBytes;
        threads = int(std::clamp<qint64>(chunks, 1, threads));
        m_generators.assign(std::size_t(chunks), m_start);
        for (int t = 0; t < threads; ++t) {
            if (!m_buffers[t])
                m_buffers[t].reset(new unsigned char[std::size_t(3 * ChunkBytes)]);
        }
        m_nextChunk = 0;
        runOnThreads(threads, [&](int t) { encodeChunks(m_buffers[t].get()); });
        if (m_failure)
            std::rethrow_exception(m_failure);
        m_segments.clear();
        m_copied = 0;
        m_from = m_end;
        return m_refusedAt;
    }

private:
    // Chunk k of the batch, counted from its end.
    qint64 chunkStart(qint64 k) const { return std::max(m_from, m_end - (k + 1) * ChunkBytes); }
    qint64 chunkEnd(qint64 k) const { return m_end - k * ChunkBytes; }

    // Encodes chunks into buffer and writes them, until none is left.
    void encodeChunks(unsigned char *buffer)
    {
        try {
            for (qint64 k; (k = m_nextChunk++) < qint64(m_generators.size());) {
                if (stopped(chunkStart(k)))
                    continue;
                FillerGenerator &generator = m_generators[std::size_t(k)];
                generator.discard(2 * std::uint64_t(chunkStart(k)));
                encodeChunk(generator, buffer, chunkStart(k), chunkEnd(k));
            }
        } catch (...) {
            const std::lock_guard lock(m_state);
            if (!m_failure)
                m_failure = std::current_exception();
        }
    }

    // Encodes the plaintext bytes from to end into buffer, from the generator at the draws of
    // byte from, and writes their groups.
    void encodeChunk(FillerGenerator &generator, unsigned char *buffer, qint64 from, qint64 end)
    {
        auto segment = std::upper_bound(m_segments.begin(), m_segments.end(), from,
                                        [](qint64 at, const Segment &s) { return at < s.start; });
        --segment;
        unsigned char *groupsEnd = buffer + 3 * ChunkBytes;
        for (qint64 done = from; done < end;) {
            while (done == segment->start + segment->size)
                ++segment;
            const qint64 n = std::min(end, segment->start + segment->size) - done;
            const std::string_view plain(segment->bytes + (done - segment->start), std::size_t(n));
            const std::size_t encoded
                    = EncodeGroups(plain, groupsEnd - 3 * (done - from), generator);
            if (encoded < plain.size()) {
                refuse(done + qint64(encoded));
                return;
            }
            done += n;
        }
        const qint64 bytes = 3 * (end - from);
        const std::lock_guard lock(m_writing);
        m_out.write(m_body - 3 * end,
                    {reinterpret_cast<const char *>(groupsEnd) - bytes, std::size_t(bytes)});
    }

    // True when nothing from plaintext index `at` on matters any more: a write failed, or a byte
    // before it cannot be stored.
    bool stopped(qint64 at)
    {
        const std::lock_guard lock(m_state);
        return m_failure || (m_refusedAt >= 0 && m_refusedAt < at);
    }

    void refuse(qint64 at)
    {
        const std::lock_guard lock(m_state);
        if (m_refusedAt < 0 || at < m_refusedAt)
            m_refusedAt = at;
    }

    const FillerGenerator &m_start;
    const qint64 m_body;
    FileIo::SaveOutput &m_out;
    std::unique_ptr<char[]> m_copies;
    qint64 m_copied = 0;
    std::unique_ptr<unsigned char[]> m_buffers[MaxThreads]; // one for each range
    std::vector<Segment> m_segments;
    std::vector<FillerGenerator> m_generators; // one for each chunk
    std::atomic<qint64> m_nextChunk = 0;
    qint64 m_from = 0;
    qint64 m_end = 0;
    WriteTurn m_writing; // one thread at a time writes
    std::mutex m_state;
    qint64 m_refusedAt = -1;
    std::exception_ptr m_failure;
};

EncryptedContents::EncryptedContents(const Window &window, std::string_view password,
                                     const FillerGenerator &start, int threads)
    : m_window(window)
    , m_field(PasswordField(password))
    , m_start(start)
    , m_threads(std::clamp(threads, 1, MaxThreads))
{
}

// As many threads as the cores that this process may run on: more would only take turns.
int EncryptedContents::defaultThreads()
{
    cpu_set_t cores;
    const int allowed = sched_getaffinity(0, sizeof cores, &cores) == 0
            ? CPU_COUNT(&cores)
            : int(std::thread::hardware_concurrency());
    return std::clamp(allowed, 1, MaxThreads);
}

qint64 EncryptedContents::size() const
{
    return 3 * plaintextSize() + qint64(CrLf.size());
}

qint64 EncryptedContents::plaintextSize() const
{
    return qint64(m_field.size()) + m_window.textLength();
}

qint64 EncryptedContents::draws() const
{
    return 2 * (m_refusedAt >= 0 ? m_refusedAt + 1 : plaintextSize());
}

void EncryptedContents::findRefusal()
{
    m_refusedAt = -1;
    qint64 offset = qint64(m_field.size());
    const auto refused = [](std::string_view bytes) {
        return std::find_if(bytes.begin(), bytes.end(), [](char c) {
            return static_cast<unsigned char>(c) > MaxEncodableCode;
        });
    };
    const std::string_view field = m_field;
    if (const auto at = refused(field); at != field.end()) {
        m_refusedAt = qint64(at - field.begin());
        return;
    }
    m_window.readBytes([&](std::string_view piece, bool) {
        const auto at = refused(piece);
        if (at != piece.end()) {
            m_refusedAt = offset + qint64(at - piece.begin());
            return false;
        }
        offset += qint64(piece.size());
        return true;
    });
}

void EncryptedContents::writeTo(FileIo::SaveOutput &out)
{
    const qint64 body = size() - qint64(CrLf.size());
    m_refusedAt = -1;
    const qint64 plaintext = plaintextSize();
    Batch batch(m_start, body, out);
    batch.add(m_field, true);
    // Stable pieces are valid only until readBytes() returns, so the last batch is encoded as
    // soon as its last byte is in; only an empty text leaves it (the field alone) for after.
    m_window.readBytes([&](std::string_view piece, bool stable) {
        if (m_refusedAt >= 0)
            return false;
        while (!piece.empty()) {
            // A piece that is copied goes in parts as large as the copies have room for.
            const qint64 room = stable ? qint64(piece.size()) : CopiedBytes - batch.copied();
            const auto n = std::size_t(std::min<qint64>(qint64(piece.size()), room));
            batch.add(piece.substr(0, n), stable);
            piece.remove_prefix(n);
            if (batch.bytes() >= BatchBytes || batch.copied() == CopiedBytes
                || batch.end() == plaintext) {
                m_refusedAt = batch.encode(m_threads);
                if (m_refusedAt >= 0)
                    return false;
            }
        }
        return true;
    });
    if (m_refusedAt < 0 && batch.bytes() > 0)
        m_refusedAt = batch.encode(m_threads);
    if (m_refusedAt >= 0)
        throw Refused {m_refusedAt};
    out.write(body, CrLf);
}

// ---- The encrypted open ----

EncryptedText::EncryptedText(ByteSource &file)
    : m_file(file)
{
}

std::optional<std::uint64_t> EncryptedText::bodyLength()
{
    const qint64 fileSize = m_file.size();
    char last[EncryptedForm::TailBytes];
    const qint64 tail = std::min<qint64>(fileSize, qint64(sizeof last));
    m_file.read(fileSize - tail, last, tail);
    return EncryptedForm::BodyLength(std::uint64_t(fileSize), {last, std::size_t(tail)});
}

bool EncryptedText::checkEnd()
{
    const std::optional<std::uint64_t> body = bodyLength();
    if (!body)
        return false;
    m_groups = qint64(*body / EncryptedForm::GroupBytes);
    return true;
}

bool EncryptedText::checkGroups(const std::atomic<bool> &stop)
{
    // Ranges of the body are looked through by several threads at once, as the file's reads
    // allow; the first group that fails stops them all.
    const qint64 groups = m_groups;
    const int threads
            = int(std::clamp<qint64>(groups / ChunkGroups, 1, EncryptedContents::MaxThreads));
    std::atomic<bool> valid = true;
    std::exception_ptr failure;
    std::mutex failureMutex;
    // The buffers are made here, so that the threads allocate nothing of their own.
    std::vector<std::unique_ptr<char[]>> buffers;
    for (int t = 0; t < threads; ++t)
        buffers.emplace_back(new char[std::size_t(3 * ChunkGroups)]);
    const auto checkRange = [&](int range) {
        try {
            char *buffer = buffers[std::size_t(range)].get();
            const qint64 from = groups * range / threads;
            const qint64 end = groups * (range + 1) / threads;
            for (qint64 at = from; at < end && valid && !stop; at += ChunkGroups) {
                const qint64 n = std::min(ChunkGroups, end - at);
                m_file.read(3 * at, buffer, 3 * n);
                if (!EncryptedForm::ValidGroups(reinterpret_cast<const unsigned char *>(buffer),
                                                std::size_t(n)))
                    valid = false;
            }
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            valid = false;
        }
    };
    runOnThreads(threads, checkRange);
    if (failure)
        std::rethrow_exception(failure);
    if (!valid || stop)
        return false;

    // The field's groups end the body.
    constexpr auto FieldBytes = qint64(EncryptedForm::GroupBytes * EncryptedForm::FieldGroups);
    char field[FieldBytes];
    m_file.read(3 * groups - FieldBytes, field, FieldBytes);
    m_password = EncryptedForm::StoredPassword(reinterpret_cast<const unsigned char *>(field));
    return true;
}

qint64 EncryptedText::size() const
{
    return m_groups - qint64(EncryptedForm::FieldGroups);
}

// Text byte j is the plaintext byte after the field's ten, whose group starts 3 * (size() - 1 -
// j) bytes into the body: the text's start is at the body's end.
void EncryptedText::read(qint64 offset, char *out, qint64 n)
{
    GroupBuffer buffer = takeBuffer();
    const qint64 textSize = size();
    for (qint64 done = 0; done < n;) {
        const qint64 count = std::min(ChunkGroups, n - done);
        // The groups of text bytes offset + done to offset + done + count - 1, the last first.
        const qint64 first = textSize - (offset + done + count);
        m_file.read(3 * first, reinterpret_cast<char *>(buffer.get()), 3 * count);
        // The groups were looked through before the password was asked; a file that was written
        // meanwhile is not decoded into a text that it never held. The check and the decoding
        // are one pass.
        if (!EncryptedForm::DecodeValidGroups(buffer.get(), std::size_t(count), out + done))
            throw ReadFailure(FileIo::Failure::of(FileIo::Failure::Kind::Changed));
        done += count;
    }
    giveBack(std::move(buffer));
    // The read of the text's start, whose groups end the body, also reads the file's end again:
    // a file that grew or lost its line ends since checkEnd() changed.
    if (offset == 0) {
        const std::optional<std::uint64_t> body = bodyLength();
        if (!body || qint64(*body) != 3 * m_groups)
            throw ReadFailure(FileIo::Failure::of(FileIo::Failure::Kind::Changed));
    }
}

void EncryptedText::Unmap::operator()(unsigned char *buffer) const
{
    ::munmap(buffer, std::size_t(3 * ChunkGroups));
}

EncryptedText::GroupBuffer EncryptedText::takeBuffer()
{
    {
        const std::lock_guard lock(m_buffersMutex);
        if (!m_buffers.empty()) {
            GroupBuffer buffer = std::move(m_buffers.back());
            m_buffers.pop_back();
            return buffer;
        }
    }
    void *mapped = ::mmap(nullptr, std::size_t(3 * ChunkGroups), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    return GroupBuffer(static_cast<unsigned char *>(mapped));
}

void EncryptedText::giveBack(GroupBuffer buffer)
{
    const std::lock_guard lock(m_buffersMutex);
    m_buffers.push_back(std::move(buffer));
}
