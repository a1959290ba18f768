#pragma once

#include "codec/fillergenerator.h"
#include "platform/fileio.h"

#include <string>
#include <string_view>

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
// encoded a piece at a time in its own order, with the draws in that order, and each piece's
// groups go straight to their place counted from the end of the body; a worker thread writes
// one piece while the next is encoded. The window's text and the password must hold no byte
// above MaxEncodableCode.
//
// Every writeTo() starts from the generator's state when this was made, so that a save that
// writes again gives the same bytes; once it has written everything, the generator goes on from
// there, as after EncodeDocument.
class EncryptedContents : public FileIo::SaveContents
{
public:
    EncryptedContents(const Window &window, std::string_view password, FillerGenerator &generator);

    // The plaintext bytes encoded into one buffer before it is written.
    static constexpr qint64 PieceBytes = 1024 * 1024;
    // The buffers that the encoding fills while the worker writes the others.
    static constexpr int Buffers = 3;
    // The memory that writing takes besides what the window takes to give its pieces.
    static constexpr qint64 MemoryNeeds = Buffers * 3 * PieceBytes + 256 * 1024;

    qint64 size() const override;
    void writeTo(FileIo::SaveOutput &out) override;

private:
    const Window &m_window;
    std::string m_field;
    FillerGenerator &m_generator;
    FillerGenerator m_start;
};
