#pragma once

#include "codec/fillergenerator.h"
#include "platform/fileio.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Window;

// The document text followed by its final line end (Window::finalLineEnd()), as the plain save
// writes it: the window's pieces that stay
// valid go straight into the file, gathered into vector writes; others are copied into buffers
// that a worker thread writes while the next pieces are read.
class PlainContents : public FileIo::SaveContents
{
public:
    explicit PlainContents(const Window &window);

    // The buffers for pieces that do not stay valid, and how many.
    static constexpr std::size_t CopyBytes = 2 * 1024 * 1024;
    static constexpr int CopyBuffers = 3;
    // The memory that writing takes besides what the window takes to give its pieces.
    static constexpr qint64 MemoryNeeds = CopyBuffers * qint64(CopyBytes) + 256 * 1024;

    qint64 size() const override;
    void writeTo(FileIo::SaveOutput &out) override;

private:
    const Window &m_window;
    std::string m_lineEnd;
};

// The encrypted document of the text under a password: the body, then CR LF. The plaintext is
// read from the window in its own order, in batches, and each batch is encoded in chunks by
// several threads at once, each chunk from a copy of the generator moved on to its first draw
// (a jump ahead that costs a few microseconds), so that the body is byte for byte what
// EncodeDocument gives; each chunk's groups go straight to their place counted from the end of
// the body, one thread writing at a time. The encoding also looks for the byte that the form
// cannot hold (above MaxEncodableCode): it stops there, and writeTo() throws Refused. The
// window's text must hold no character outside the code page.
//
// Every writeTo() starts from the generator's state that this was given, which it leaves as it
// was: the caller moves its generator on by the draws that the save spent (draws()).
class EncryptedContents : public FileIo::SaveContents
{
public:
    // Thrown by writeTo() at a byte that the form cannot hold.
    struct Refused
    {
        qint64 at; // its index in the plaintext (the password field, then the text)
    };

    EncryptedContents(const Window &window, std::string_view password, const FillerGenerator &start,
                      int threads = defaultThreads());

    // The threads that encode, at most.
    static constexpr int MaxThreads = 8;
    static int defaultThreads();
    // The plaintext bytes of a chunk, which a thread encodes into its buffer and then writes.
    static constexpr qint64 ChunkBytes = 256 * 1024;
    // The plaintext bytes handed to the threads at once, and at most how many of them are copies
    // of pieces that do not stay valid.
    static constexpr qint64 BatchBytes = 256 * 1024 * 1024;
    static constexpr qint64 CopiedBytes = 3 * 1024 * 1024;
    // The memory that writing takes besides what the window takes to give its pieces.
    static constexpr qint64 MemoryNeeds = MaxThreads * 3 * ChunkBytes + CopiedBytes + 256 * 1024;

    qint64 size() const override;
    void writeTo(FileIo::SaveOutput &out) override;

    // How many bytes the plaintext has: the password field and the text.
    qint64 plaintextSize() const;
    // The plaintext index of the byte at which the last writeTo() was refused, or -1.
    qint64 refusedAt() const { return m_refusedAt; }
    // For a save that ended before its encoding did (the file could not be written, or was kept
    // as it is): finds the first byte of the text that the form cannot hold, as the encoding
    // would have, so that refusedAt() and draws() count as for an encoding that ran first.
    void findRefusal();
    // The draws that the save of these contents spends, as EncodeDocument spends them: two for
    // every plaintext byte, or, after writeTo() was refused, two for every byte up to and
    // including the refused one.
    qint64 draws() const;

private:
    struct Segment
    {
        const char *bytes;
        qint64 size;
        qint64 start; // its index in the plaintext
    };
    class Batch;

    const Window &m_window;
    std::string m_field;
    FillerGenerator m_start;
    int m_threads;
    qint64 m_refusedAt = -1;
};

// The text of a file that may be an encrypted document, read a part at a time from the file,
// which is never held whole: the body's groups decoded straight into what the reader gives.
// checkEnd() and checkGroups() first look through the whole file, so that nothing is read into the
// text area (and no password asked) for a file that cannot be an encrypted document; each read
// looks at its groups again, and fails with Changed for a file written meanwhile (while the
// password was asked, say). Reads may come from several threads at once, as the file's own reads
// may.
class EncryptedText : public ByteSource
{
public:
    explicit EncryptedText(ByteSource &file);

    // True when the file's length and the line ends after its body (the final CR LF, or none, an
    // LF or two in its place) can be those of an encrypted document; then size() is known. Reads
    // only the file's last bytes. A ReadFailure of the file passes on.
    bool checkEnd();
    // Once checkEnd() has accepted the file: true when every group of the body can be one that the
    // encoder wrote. Finds the stored password. A ReadFailure of the file passes on. Once stop is
    // set (Esc during the check), the threads stop looking and it gives false.
    bool checkGroups(const std::atomic<bool> &stop = std::atomic<bool>(false));
    // The stored password, without its trailing spaces, once checkGroups() has accepted the file.
    const std::string &password() const { return m_password; }

    // The text's bytes, once checkGroups() has accepted the file.
    qint64 size() const override;
    void read(qint64 offset, char *out, qint64 n) override;

    // The groups decoded by one read of the file.
    static constexpr qint64 ChunkGroups = 32 * 1024;

private:
    // The groups of one read: mapped memory of their own, given back to the system when freed,
    // whichever thread made them.
    struct Unmap
    {
        void operator()(unsigned char *buffer) const;
    };
    using GroupBuffer = std::unique_ptr<unsigned char[], Unmap>;

    // A buffer for the groups of one read: one that an earlier read gave back, or a new one.
    GroupBuffer takeBuffer();
    void giveBack(GroupBuffer buffer);
    // The length of the body that the file's end, as it is now, stands for; nothing when the
    // file cannot be an encrypted document.
    std::optional<std::uint64_t> bodyLength();

    ByteSource &m_file;
    qint64 m_groups = 0; // of the body
    std::string m_password;
    // The buffers of reads that ended, kept for the next ones: fresh memory for every read costs
    // more than the read.
    std::mutex m_buffersMutex;
    std::vector<GroupBuffer> m_buffers;
};
