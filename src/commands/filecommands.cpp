#include "filecommands.h"

#include "codec/encrypteddocument.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/fileio.h"
#include "platform/memory.h"
#include "savedcontents.h"
#include "window.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

const QString FileFilter
        = QStringLiteral("All Files (*.*)|*.*|Text Files (*.txt)|*.txt|Batch Files (*.bat)|*.bat");
constexpr int TextFilesEntry = 2;
constexpr int AllFilesEntry = 1;

constexpr qsizetype MaxPasswordLength = 10;
constexpr std::string_view CrLf = "\r\n";

const QString NewPasswordPrompt = QStringLiteral("Please enter a password.");
const QString RepeatPasswordPrompt = QStringLiteral("Please enter the password again.");
const QString PasswordMismatch = QStringLiteral("The passwords do not match.");
// The character is not named: it belongs to a password typed out of sight.
const QString PasswordCannotStore = QStringLiteral(
        "The password holds a character that cannot be stored in an encrypted file.");
const QString PasswordPrompt = QStringLiteral("Please enter your password.");
const QString WaitCaption = QStringLiteral("Please wait... I have not crashed.");
const QString TooLong = QStringLiteral("10 character max.");
const QString TrailingSpace = QStringLiteral("No spaces at the end of passwords.");
const QString AllDone = QStringLiteral("All done!");
const QString EncryptError = QStringLiteral("Error encrypting text. You may have tried to encrypt "
                                            "it more than once, or had invalid characters.");
const QString WrongPassword = QStringLiteral("Wrong Password.");
const QString SaveQuestion = QStringLiteral("Do you want to save your document?");
const QString EncryptQuestion = QStringLiteral("Do you want to encrypt your document?");
const QString NoMemory = QStringLiteral("Not enough memory.");
const QString NoMemoryToDecrypt = QStringLiteral("Not enough memory to decrypt the file.");
const QString NoMemoryToShow = QStringLiteral("Not enough memory to show the text.");

QString changedOnDisk(const QString &path)
{
    return QStringLiteral("%1 has changed on disk since Veilnote opened it. Replace it anyway?")
            .arg(QDir::toNativeSeparators(path));
}

// What the encrypted open needs besides what the program holds already, for each byte of the
// file, before it reads it: it holds the file, then the decoded text (a third of the file), then
// the text area's store (1.25 bytes a character, well within the rest). Once the text is known,
// the store's need is checked again (textAreaNeeds()). The plain open reads the file straight
// into the text area and needs only what the text area takes.
constexpr qint64 EncryptedOpenNeeds = 2;
constexpr qint64 MiB = 1024 * 1024;

// What the window takes to give the text in pieces, or to look through it: a piece and its
// characters, a few MiB at most (Window::readBytes()).
constexpr qint64 ReadingNeeds = 4 * MiB;
// What each save needs besides what the program holds: the text is streamed from the store.
constexpr qint64 PlainSaveNeeds = ReadingNeeds + PlainContents::MemoryNeeds;
constexpr qint64 EncryptedSaveNeeds = ReadingNeeds + EncryptedContents::MemoryNeeds;

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A reason from the file services as the end of a sentence.
QString sentenceEnd(const QString &reason)
{
    return reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.');
}

QString cannotOpen(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot open %1: %2").arg(shownPath(path), sentenceEnd(reason));
}

QString cannotSave(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot save %1: %2").arg(shownPath(path), sentenceEnd(reason));
}

// Names a character of the text area that has no byte in the code page, by its code point.
QString cannotStore(char32_t character, FileForm form)
{
    const QString code
            = QStringLiteral("%1").arg(uint(character), 4, 16, QLatin1Char('0')).toUpper();
    const QString file = form == FileForm::Plain ? QStringLiteral("a plain text file")
                                                 : QStringLiteral("an encrypted file");
    return QStringLiteral("The character \u201C%1\u201D (U+%2) cannot be stored in %3.")
            .arg(QString::fromUcs4(&character, 1), code, file);
}

// Tells of the backups that saves of path which were cut short have left: where the former
// contents of the file are.
QString backupsNotice(const QString &path, const QStringList &backups)
{
    QStringList shown;
    for (const QString &backup : backups)
        shown << shownPath(backup);
    return QStringLiteral(
                   "An earlier save of %1 was cut short. Its former contents are kept in %2.")
            .arg(shownPath(path), shown.join(QStringLiteral(", ")));
}

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

qsizetype codePoints(const QString &text)
{
    return text.size()
            - std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
}

// The first refusal that a new password meets: a character outside the code page, more than ten
// characters, or a space at its end.
std::optional<QString> passwordRefusal(const QString &password)
{
    if (!CodePage::fromString(password).ok())
        return PasswordCannotStore;
    if (codePoints(password) > MaxPasswordLength)
        return TooLong;
    if (password.endsWith(QLatin1Char(' ')))
        return TrailingSpace;
    return std::nullopt;
}

// Why an open that needs needed bytes more will not fit in the memory that the program can still
// get, or nothing when it fits (or nobody can tell).
std::optional<QString> memoryShortfall(qint64 needed,
                                       std::optional<qint64> available = Memory::availableMemory())
{
    if (!available || needed <= *available)
        return std::nullopt;
    return QStringLiteral("Not enough memory (needs about %1 MB, %2 MB free)")
            .arg(needed / MiB + (needed % MiB != 0))
            .arg(*available / MiB);
}

// Reads the whole file at path for an open that needs perByte bytes of memory for each of its
// bytes; refuses, before reading, a file that is not regular or that would not fit.
FileIo::ReadResult readForOpen(const QString &path, qint64 perByte)
{
    FileIo::InputFile file(path);
    if (!file.isOpen())
        return {false, {}, file.reason()};
    const qint64 needed = file.size() > std::numeric_limits<qint64>::max() / perByte
            ? std::numeric_limits<qint64>::max()
            : file.size() * perByte;
    if (const std::optional<QString> shortfall = memoryShortfall(needed))
        return {false, {}, *shortfall};
    return file.readAll();
}

// What the text area takes for a text of size characters that the code page holds, as
// Window::writeText() says: at most 1.25 bytes a character and 1 MiB more, whatever its lines.
// Sizes beyond any memory give the largest number.
qint64 textAreaNeeds(qint64 size)
{
    constexpr qint64 Beyond = std::numeric_limits<qint64>::max() / 2;
    if (size > Beyond)
        return std::numeric_limits<qint64>::max();
    return size + size / 4 + MiB;
}

// The line end that a text ends in: CR LF, LF, CR, or none.
std::string_view finalLineEndOf(std::string_view text)
{
    if (text.ends_with(CrLf))
        return CrLf;
    if (text.ends_with('\n'))
        return "\n";
    if (text.ends_with('\r'))
        return "\r";
    return {};
}

// The text of a plain open: the bytes of the file but its final line end, whatever it is (CR LF,
// LF, CR or none), which the plain save appends again, so that every file comes back byte for
// byte. The file's last two bytes are read when this is made; the rest is read through it.
class PlainText : public ByteSource
{
public:
    explicit PlainText(FileIo::InputFile &file)
        : m_file(file)
        , m_size(file.size())
    {
        char last[2];
        const qint64 n = std::min<qint64>(m_size, 2);
        m_file.read(m_size - n, last, n);
        m_lineEnd = finalLineEndOf(std::string_view(last, std::size_t(n)));
        m_size -= qint64(m_lineEnd.size());
    }

    qint64 size() const override { return m_size; }
    void read(qint64 offset, char *out, qint64 n) override { m_file.read(offset, out, n); }
    // The line end that was taken off.
    std::string_view lineEnd() const { return m_lineEnd; }

private:
    FileIo::InputFile &m_file;
    qint64 m_size;
    std::string_view m_lineEnd;
};

// Bytes held whole, as a source.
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

// The same file, however the path was written.
bool samePath(const QString &a, const QString &b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// Runs one step of a command; false when it ran out of memory. What the step allocated is freed
// by then, and whatever it was to fill is left as it was before the step.
template<typename Step>
bool fitsInMemory(Step &&step)
{
    try {
        step();
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Frees the memory of a big buffer, which clear() would keep.
void release(std::string &bytes)
{
    std::string().swap(bytes);
}

} // namespace

FileCommands::FileCommands(Window &window, Dialogs &dialogs, FillerGenerator &generator)
    : m_window(window)
    , m_dialogs(dialogs)
    , m_generator(generator)
{
}

void FileCommands::New()
{
    // Even an empty text needs a new store; without room for it the text stays.
    if (!fitsInMemory([&] { m_window.writeText({}); }))
        m_dialogs.MsgBox(NoMemory, MsgStyle::Ok);
}

void FileCommands::Exit()
{
    m_window.requestClose();
}

bool FileCommands::SaveEnc()
{
    const QString path = choosePath(FileDialog::Save);
    if (path.isEmpty())
        return false;
    tellOfBackups(path);
    const std::optional<QString> password = askNewPassword();
    if (!password)
        return false;

    m_window.setCaption(WaitCaption);
    const std::optional<Refusal> refusal = encodeAndWrite(path, *password);
    m_window.setCaption(ApplicationTitle);

    if (refusal) {
        refuse(*refusal);
        return false;
    }
    m_dialogs.MsgBox(AllDone, MsgStyle::Information, QString());
    return true;
}

// Asks for the new password and then for it again. Gives it when it can be stored and both
// entries agree; nothing after Cancel in either box, or after a refusal, which has been shown.
std::optional<QString> FileCommands::askNewPassword()
{
    const std::optional<QString> password = m_dialogs.InputBox(NewPasswordPrompt);
    if (!password)
        return std::nullopt;
    if (const std::optional<QString> refusal = passwordRefusal(*password)) {
        m_dialogs.MsgBox(*refusal, MsgStyle::Ok);
        return std::nullopt;
    }
    const std::optional<QString> again = m_dialogs.InputBox(RepeatPasswordPrompt);
    if (!again)
        return std::nullopt;
    if (*again != *password) {
        m_dialogs.MsgBox(PasswordMismatch, MsgStyle::Ok);
        return std::nullopt;
    }
    return password;
}

// Why the text of the window cannot be written in the form: a character outside the code page,
// or, for the encrypted form, a byte that the form cannot hold in the password or the text. The
// text is looked through without a copy.
std::optional<FileCommands::Refusal> FileCommands::unstorable(FileForm form,
                                                              std::string_view password) const
{
    if (const std::optional<CodePage::Unencodable> bad = m_window.findUnencodable())
        return Refusal {cannotStore(bad->codePoint, form), qsizetype(bad->index)};
    if (form == FileForm::Plain)
        return std::nullopt;
    const auto unencodable
            = [](char c) { return static_cast<unsigned char>(c) > MaxEncodableCode; };
    if (std::any_of(password.begin(), password.end(), unencodable))
        return Refusal {EncryptError}; // not selected: the password is typed out of sight
    // The form holds no code above MaxEncodableCode: the text area shows the first such byte.
    struct Found
    {
        qint64 at;
    };
    qint64 offset = 0;
    try {
        m_window.readBytes([&](std::string_view piece, bool) {
            // With a shift of 1 the one byte that cannot be stored is 255.
            static_assert(MaxEncodableCode == 254);
            if (const void *bad = std::memchr(piece.data(), 255, piece.size()))
                throw Found {offset + (static_cast<const char *>(bad) - piece.data())};
            offset += qint64(piece.size());
        });
    } catch (const Found &found) {
        return Refusal {EncryptError, qsizetype(found.at)};
    }
    return std::nullopt;
}

// Encodes the text under the password a piece at a time straight into the file, once nothing
// in either can stop the encoding: the body is never held whole. EncryptedPass, the window's
// member for the body, is emptied first (a body that an earlier save left would only take
// memory) and stays empty.
std::optional<FileCommands::Refusal> FileCommands::encodeAndWrite(const QString &path,
                                                                  const QString &password)
{
    release(m_window.EncryptedPass());
    if (const std::optional<QString> shortfall = memoryShortfall(EncryptedSaveNeeds))
        return Refusal {cannotSave(path, *shortfall)};

    std::optional<Refusal> refusal;
    const std::string field = CodePage::fromString(password).bytes;
    if (!fitsInMemory([&] { refusal = unstorable(FileForm::Encrypted, field); }))
        return Refusal {cannotSave(path, NoMemory)};
    if (refusal)
        return refusal;

    EncryptedContents contents(m_window, field, m_generator);
    const std::optional<FileIo::SaveResult> saved = writeFile(path, contents);
    if (!saved)
        return Refusal {}; // the user kept the file as it is: nothing more to say
    if (!saved->written)
        return Refusal {cannotSave(path, saved->reason)};
    return std::nullopt;
}

// Writes contents as the file at path, as a long step that the user cannot cancel (a save cut
// short is safe, but not what the user asked for). A file that changed on disk since the last
// open or save used it is replaced only when the user says so: nothing when it is kept.
std::optional<FileIo::SaveResult> FileCommands::writeFile(const QString &path,
                                                          FileIo::SaveContents &contents)
{
    if (keepsChangedFile(path))
        return std::nullopt;
    FileIo::SaveResult saved;
    m_window.runLongStep(
            [&](const std::atomic<bool> &) { saved = FileIo::saveFile(path, contents); }, false);
    if (saved.written)
        remember(path);
    return saved;
}

// Asks before a save replaces the file that the last open or save used when it has changed on
// disk since; true when the user keeps it (No, the default).
bool FileCommands::keepsChangedFile(const QString &path)
{
    if (!m_knownStamp || !samePath(path, m_knownPath))
        return false;
    const std::optional<FileStamp> now = FileStamp::of(path);
    if (!now || *now == *m_knownStamp)
        return false;
    const int answer = m_dialogs.MsgBox(
            changedOnDisk(path), MsgStyle::YesNo | MsgStyle::Question | MsgStyle::DefaultButton2);
    return answer != MsgAnswer::Yes;
}

// Keeps what the file at path is now, as the last open or save left it.
void FileCommands::remember(const QString &path)
{
    m_knownPath = path;
    m_knownStamp = FileStamp::of(path);
}

// Tells where the former contents of the file at path are when earlier saves of it were cut
// short; the backups stay for the user.
void FileCommands::tellOfBackups(const QString &path)
{
    const QStringList backups = FileIo::leftoverBackups(path);
    if (!backups.isEmpty())
        m_dialogs.MsgBox(backupsNotice(path, backups), MsgStyle::Ok);
}

// Shows why a save wrote nothing, with the character that it could not store selected.
void FileCommands::refuse(const Refusal &refusal)
{
    if (refusal.badIndex >= 0)
        m_window.selectCharacter(refusal.badIndex);
    if (!refusal.message.isEmpty())
        m_dialogs.MsgBox(refusal.message, MsgStyle::Ok);
}

// The text goes from the store straight into the file, a piece at a time.
bool FileCommands::SaveUn()
{
    const QString path = choosePath(FileDialog::Save);
    if (path.isEmpty())
        return false;
    tellOfBackups(path);
    if (const std::optional<QString> shortfall = memoryShortfall(PlainSaveNeeds)) {
        m_dialogs.MsgBox(cannotSave(path, *shortfall), MsgStyle::Ok);
        return false;
    }
    std::optional<Refusal> refusal;
    if (!fitsInMemory([&] { refusal = unstorable(FileForm::Plain); }))
        refusal = Refusal {cannotSave(path, NoMemory)};
    if (refusal) {
        refuse(*refusal);
        return false;
    }
    PlainContents contents(m_window);
    const std::optional<FileIo::SaveResult> saved = writeFile(path, contents);
    if (!saved)
        return false; // the user kept the file as it is
    if (!saved->written) {
        m_dialogs.MsgBox(cannotSave(path, saved->reason), MsgStyle::Ok);
        return false;
    }
    return true;
}

void FileCommands::OpenEnc()
{
    const QString path = choosePath(FileDialog::Open);
    if (path.isEmpty())
        return;
    tellOfBackups(path);
    DecodedDocument document;
    QString failure;
    {
        const FileIo::ReadResult file = readForOpen(path, EncryptedOpenNeeds);
        if (!file.ok)
            failure = file.reason;
        else if (!fitsInMemory([&] { document = DecodeDocument(view(file.bytes)); }))
            failure = NoMemoryToDecrypt;
    } // the file's bytes are freed before the text is shown, or the message
    if (failure.isEmpty()) {
        if (const std::optional<QString> shortfall
            = memoryShortfall(textAreaNeeds(qint64(document.text.size()))))
            failure = *shortfall;
    }
    if (!failure.isEmpty()) {
        release(document.text); // memory for the message box
        m_dialogs.MsgBox(cannotOpen(path, failure), MsgStyle::Ok);
        return;
    }

    const std::optional<QString> typed = m_dialogs.InputBox(PasswordPrompt);
    if (!typed)
        return;
    if (*typed != CodePage::toString(document.password)) {
        m_dialogs.MsgBox(WrongPassword, MsgStyle::Ok);
        return;
    }
    if (!showText(document.text)) {
        release(document.text); // memory for the message box
        m_dialogs.MsgBox(cannotOpen(path, NoMemoryToShow), MsgStyle::Ok);
        return;
    }
    remember(path);
}

// The file's final line end is taken off, and the plain save appends it again, so that the file
// comes back byte for byte. An empty file empties the text area. Esc cancels a long open, which
// leaves the text as it was.
void FileCommands::OpenUn()
{
    const QString path = choosePath(FileDialog::Open);
    if (path.isEmpty())
        return;
    tellOfBackups(path);
    try {
        if (const std::optional<QString> failure = openPlain(path)) {
            m_dialogs.MsgBox(cannotOpen(path, *failure), MsgStyle::Ok);
            return;
        }
    } catch (const LongStepCancelled &) {
        return; // the user stopped it: nothing to say
    }
    remember(path);
}

// Reads the file at path a piece at a time straight into the text area, so that its bytes are
// never held whole; gives why it could not, with the text area as it was. The file is closed by
// the time this returns. LongStepCancelled passes on.
std::optional<QString> FileCommands::openPlain(const QString &path)
{
    FileIo::InputFile file(path);
    if (!file.isOpen())
        return file.reason();
    if (file.size() == 0)
        return openUnsized(file);
    try {
        PlainText text(file);
        if (const std::optional<QString> shortfall = memoryShortfall(textAreaNeeds(text.size())))
            return shortfall;
        if (!showText(text, text.lineEnd()))
            return NoMemoryToShow;
    } catch (const ByteSource::ReadFailure &failure) {
        return failure.reason(); // the window replaces its text all or nothing
    }
    return std::nullopt;
}

// A file that reports no length (some files of the kernel's, such as those under /proc) may
// still have contents: it is read to its end in one piece.
std::optional<QString> FileCommands::openUnsized(FileIo::InputFile &file)
{
    FileIo::ReadResult whole = file.readAll();
    if (!whole.ok)
        return whole.reason;
    std::string_view text = view(whole.bytes);
    const std::string_view lineEnd = finalLineEndOf(text);
    text.remove_suffix(lineEnd.size());
    HeldBytes held(text);
    if (!showText(held, lineEnd))
        return NoMemoryToShow;
    return std::nullopt;
}

// Puts the text into the text area; false when it ran out of memory on the way, which leaves
// the text area as it was (the window replaces its text all or nothing).
bool FileCommands::showText(std::string_view bytes)
{
    return fitsInMemory([&] { m_window.writeText(bytes); });
}

bool FileCommands::showText(ByteSource &source, std::string_view finalLineEnd)
{
    return fitsInMemory([&] { m_window.writeText(source, finalLineEnd); });
}

// After Yes the window closes only when the chosen save wrote the file; a cancelled or failed
// save keeps it open with its text.
CloseDecision FileCommands::Unload()
{
    const int answer = m_dialogs.MsgBox(SaveQuestion, MsgStyle::YesNoCancel | MsgStyle::Question);
    if (answer == MsgAnswer::Yes) {
        // Only No starts the plain save: any other answer keeps a private text from being
        // written out plain by accident.
        const int encrypt = m_dialogs.MsgBox(EncryptQuestion, MsgStyle::YesNo | MsgStyle::Question);
        if (encrypt != MsgAnswer::Yes && encrypt != MsgAnswer::No)
            return CloseDecision::Stay;
        const bool written = encrypt == MsgAnswer::Yes ? SaveEnc() : SaveUn();
        return written ? CloseDecision::Close : CloseDecision::Stay;
    }
    if (answer == MsgAnswer::No) {
        m_window.endNow();
        return CloseDecision::Close;
    }
    return CloseDecision::Stay;
}

QString FileCommands::choosePath(FileDialog kind)
{
    CommonDialog &dialog = m_window.CMDialog1();
    dialog.Filter = FileFilter;
    if (kind == FileDialog::Save) {
        dialog.FilterIndex = TextFilesEntry;
        dialog.ShowSave();
    } else {
        dialog.FilterIndex = AllFilesEntry;
        dialog.ShowOpen();
    }
    return dialog.FileName();
}
