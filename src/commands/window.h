#pragma once

#include "platform/bytesource.h"
#include "platform/codepage.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class CommonDialog;

// Thrown by a long step that stopped because the user asked it to (Window::runLongStep()).
class LongStepCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "long step cancelled"; }
};

// What the main window offers the file commands.
class Window
{
public:
    virtual ~Window() = default;

    // The first character of the text area that has no byte in the code page, or nothing when
    // every character has one. Reads the store without copying it.
    virtual std::optional<CodePage::Unencodable> findUnencodable() const = 0;
    // The number of characters of the text area, which is the number of bytes readBytes() gives
    // when findUnencodable() finds nothing.
    virtual qint64 textLength() const = 0;
    // Gives the document text as bytes of the code page, in order, a piece at a time (at most
    // a few MiB each), straight from the store: take(piece, stable) is called for each until it
    // gives false, which ends the reading. A stable piece points into the store and stays valid
    // until readBytes() returns (a vector write may gather such pieces); any other is valid only
    // during its call. Only for a text in which findUnencodable() finds nothing. An exception
    // from take passes on.
    virtual void
    readBytes(const std::function<bool(std::string_view piece, bool stable)> &take) const = 0;
    // Copies the n UTF-16 units of the text area's characters that start at index from (0 <=
    // from, 0 <= n, from + n <= textLength()) to out, whatever they are.
    virtual void readCharacters(qint64 from, qint64 n, char16_t *out) const = 0;

    // Replaces the whole document text; an empty text empties the text area, and the text's
    // final line end is CR LF. All or nothing: when it runs out of memory (std::bad_alloc) the
    // text area keeps its text. The new text
    // takes at most 1.25 bytes a character and 1 MiB more, whatever its lines (a piece that holds
    // a character outside the code page takes 2.5 bytes a character, which these bytes never
    // make); the old one is kept for undo.
    virtual void writeText(std::string_view bytes) = 0;
    // The same with the bytes that source gives, read a piece at a time straight into the text
    // area, so that they are never held whole beside it. All or nothing as well: when it runs
    // out of memory or the source fails to read (ByteSource::ReadFailure), the text area keeps
    // its text and the exception passes on. The source may be read again from its start: a
    // first try that runs out of memory drops the undo history and tries once more.
    // finalLineEnd is the line end that the file of the text ended in, which a plain save
    // appends again; undo brings back the text before with its own. The source is read as a
    // long step that Esc cancels: then LongStepCancelled passes on and the text stays as it was.
    virtual void writeText(ByteSource &source, std::string_view finalLineEnd) = 0;
    // The line end that a plain save appends to the text: the one that its plain file ended in
    // (possibly none), or CR LF for any other text (typed, after New, from an encrypted file).
    virtual std::string finalLineEnd() const = 0;

    // Runs work, the long step of a command, on a worker thread and returns when it has ended;
    // an exception from it passes on. Meanwhile the window keeps painting and answering the
    // window manager, shows that it is busy, and drops what the user types or clicks. When
    // cancellable, Esc sets cancelled, which the work reads: it then ends by throwing
    // LongStepCancelled.
    virtual void runLongStep(const std::function<void(const std::atomic<bool> &cancelled)> &work,
                             bool cancellable)
            = 0;

    // Marks the text as secret (it came from or was saved in the encrypted form), so that what is
    // copied from it is kept out of clipboard histories; false marks it as an ordinary text. The
    // mark goes with the text: a whole new text comes in ordinary, and undo of its coming brings
    // back the mark of the text that it restores.
    virtual void setSecret(bool secret) = 0;

    // Selects the character of the text area that starts at index, counted in UTF-16 units from
    // the start of the text as findUnencodable() counts them, so that the user sees it. In a text
    // that the code page holds, that is the index of its byte.
    virtual void selectCharacter(qsizetype index) = 0;

    // Sets the caption; it is painted before this returns, so it shows during long work that
    // does not return to the event loop.
    virtual void setCaption(const QString &caption) = 0;

    // The same request as the close box: the closing prompt runs first and may refuse.
    virtual void requestClose() = 0;

    // Ends the program at once: nothing more is asked and no further handler runs.
    virtual void endNow() = 0;

    // The file dialog control of the window.
    virtual CommonDialog &CMDialog1() = 0;

    // The text member that keeps the body of the last encrypted save.
    virtual std::string &EncryptedPass() = 0;
};
