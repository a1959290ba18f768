#include "filecommands.h"

#include "codec/encrypteddocument.h"
#include "commands/filefailures.h"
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
const QString NotEncrypted
        = QStringLiteral("It is not an encrypted document (open it with Open Unencrypted).");
const QString NoMemoryToShow = QStringLiteral("Not enough memory to show the text.");

QString changedOnDisk(const QString &path)
{
    return QStringLiteral("%1 has changed on disk since Veilnote opened it. Replace it anyway?")
            .arg(QDir::toNativeSeparators(path));
}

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

// Names the first character of the text area that has no byte in the code page, by its code
// point, and says how many such characters the text holds.
QString cannotStore(char32_t character, qint64 count)
{
    const QString code
            = QStringLiteral("%1").arg(uint(character), 4, 16, QLatin1Char('0')).toUpper();
    const QString first = QStringLiteral("The character \u201C%1\u201D (U+%2) cannot be stored in "
                                         "Windows-1252, the character set of Veilnote's files.")
                                  .arg(QString::fromUcs4(&character, 1), code);
    if (count == 1)
        return first + QStringLiteral(" It is selected in the text.");
    return first
            + QStringLiteral(" The text holds %1 characters that cannot be stored; the first is "
                             "selected.")
                      .arg(count);
}

// How many characters of the window's text have no byte in the code page, the first of them at
// index first; a pair of surrogates is one character. The text is read a part at a time.
qint64 countUnencodable(const Window &window, qint64 first)
{
    constexpr qint64 PartUnits = 64 * 1024;
    std::u16string units(std::size_t(PartUnits), u'\0');
    std::string bytes(std::size_t(PartUnits), '\0');
    const qint64 length = window.textLength();
    qint64 count = 0;
    for (qint64 at = first; at < length;) {
        qint64 n = std::min(PartUnits, length - at);
        window.readCharacters(at, n, units.data());
        // A pair is never split between two parts.
        if (at + n < length && QChar::isHighSurrogate(units[std::size_t(n - 1)]))
            --n;
        std::u16string_view part(units.data(), std::size_t(n));
        while (!part.empty()) {
            const qsizetype bad = CodePage::narrow(part, bytes.data());
            if (bad < 0)
                break;
            ++count;
            const bool pair = std::size_t(bad) + 1 < part.size()
                    && QChar::isHighSurrogate(part[std::size_t(bad)])
                    && QChar::isLowSurrogate(part[std::size_t(bad) + 1]);
            part.remove_prefix(std::size_t(bad) + (pair ? 2 : 1));
        }
        at += n;
    }
    return count;
}

// The plaintext of the encrypted form is the password field (ten bytes), then the text.
constexpr auto FieldBytes = qint64(EncryptedForm::FieldGroups);

// The index of the first byte that the encrypted form cannot hold, or -1.
qint64 unencodableAt(std::string_view bytes)
{
    const auto at = std::find_if(bytes.begin(), bytes.end(), [](char c) {
        return static_cast<unsigned char>(c) > MaxEncodableCode;
    });
    return at == bytes.end() ? -1 : qint64(at - bytes.begin());
}

// Tells of the backup that saves of a file which were cut short have left: the file, by its real
// name, and where its former contents are.
QString backupsNotice(const FileIo::LeftoverBackup &left)
{
    return QStringLiteral(
                   "An earlier save of %1 was cut short. Its former contents are kept in %2.")
            .arg(shownPath(left.file), shownPath(left.backup));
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
    // The read that reaches the text's end also reads the line end after it, so that a file
    // that changed there, or grew, is found (ByteSource::ReadFailure) as when it got shorter.
    void read(qint64 offset, char *out, qint64 n) override
    {
        m_file.read(offset, out, n);
        if (offset + n < m_size || m_lineEnd.empty())
            return;
        char end[2];
        m_file.read(m_size, end, qint64(m_lineEnd.size()));
        if (std::string_view(end, m_lineEnd.size()) != m_lineEnd)
            throw ReadFailure(FileIo::Failure::of(FileIo::Failure::Kind::Changed));
    }
    // The line end that was taken off.
    std::string_view lineEnd() const { return m_lineEnd; }

private:
    FileIo::InputFile &m_file;
    qint64 m_size;
    std::string_view m_lineEnd;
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
    else
        m_window.setSecret(false);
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
    if (keepsChangedFile(path))
        return false;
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
// or, for the encrypted form, a byte of the password that the form cannot hold. The text is looked
// through without a copy (the encrypted save finds a byte of the text that the form cannot hold
// as it encodes).
std::optional<FileCommands::Refusal> FileCommands::unstorable(FileForm form,
                                                              std::string_view password) const
{
    if (const std::optional<CodePage::Unencodable> bad = m_window.findUnencodable()) {
        const qint64 count = countUnencodable(m_window, bad->index);
        return Refusal {cannotStore(bad->codePoint, count), qsizetype(bad->index)};
    }
    if (form == FileForm::Encrypted && unencodableAt(password) >= 0)
        return Refusal {EncryptError}; // not selected: the password is typed out of sight
    return std::nullopt;
}

// Encodes the text under the password a piece at a time straight into the file, once nothing
// in the password or the code page can stop the encoding: the body is never held whole.
// EncryptedPass, the window's member for the body, is emptied first (a body that an earlier save
// left would only take memory) and stays empty.
//
// Whatever the outcome, the file kept as it is after the changed-on-disk question included, the
// generator moves on by the draws that EncodeDocument takes for the same password and text (two a
// plaintext byte, up to and including the one that cannot be stored), so that later saves of the
// run give the same bytes as after a plain run of the encoder; a byte that cannot be stored is
// refused as such even where the file could not be written.
std::optional<FileCommands::Refusal> FileCommands::encodeAndWrite(const QString &path,
                                                                  const QString &password)
{
    release(m_window.EncryptedPass());
    const std::string field = CodePage::fromString(password).bytes;
    const qint64 plaintext = FieldBytes + m_window.textLength();
    const auto spend = [&](qint64 bytes) { m_generator.discard(2 * std::uint64_t(bytes)); };

    if (const std::optional<QString> shortfall = memoryShortfall(EncryptedSaveNeeds)) {
        spend(plaintext);
        return Refusal {cannotSave(path, *shortfall)};
    }
    std::optional<Refusal> refusal;
    if (!fitsInMemory([&] { refusal = unstorable(FileForm::Encrypted, field); })) {
        spend(plaintext);
        return Refusal {cannotSave(path, NoMemory)};
    }
    if (refusal) {
        spend(refusal->badIndex >= 0 ? FieldBytes + refusal->badIndex + 1
                                     : unencodableAt(field) + 1);
        return refusal;
    }

    EncryptedContents contents(m_window, field, m_generator);
    const FileIo::SaveResult saved = writeFile(path, contents);
    // The file form's encoder encodes before it writes: a save that ended before its encoding
    // did spends the draws, and meets the refusal, of an encoding that ran first.
    if (!saved.written && contents.refusedAt() < 0)
        contents.findRefusal();
    m_generator.discard(std::uint64_t(contents.draws()));
    if (contents.refusedAt() >= FieldBytes)
        return Refusal {EncryptError, qsizetype(contents.refusedAt() - FieldBytes)};
    if (contents.refusedAt() >= 0)
        return Refusal {EncryptError};
    if (!saved.written)
        return Refusal {cannotSave(path, failureText(saved.failure))};
    m_window.setSecret(true);
    return std::nullopt;
}

// Writes contents as the file at path, as a long step that the user cannot cancel (a save cut
// short is safe, but not what the user asked for), and remembers the file once written.
FileIo::SaveResult FileCommands::writeFile(const QString &path, FileIo::SaveContents &contents)
{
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
    if (!m_knownStamp)
        return false;
    const std::optional<FileStamp> now = FileStamp::of(path);
    // The same name (the file may have been replaced under it), or the same file under another.
    if (!now || *now == *m_knownStamp
        || !(samePath(path, m_knownPath) || now->sameFile(*m_knownStamp)))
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
    if (const std::optional<FileIo::LeftoverBackup> left = FileIo::leftoverBackup(path))
        m_dialogs.MsgBox(backupsNotice(*left), MsgStyle::Ok);
}

// Shows why a save wrote nothing, with the character that it could not store selected.
void FileCommands::refuse(const Refusal &refusal)
{
    if (refusal.badIndex >= 0)
        m_window.selectCharacter(refusal.badIndex);
    m_dialogs.MsgBox(refusal.message, MsgStyle::Ok);
}

// The text goes from the store straight into the file, a piece at a time.
bool FileCommands::SaveUn()
{
    const QString path = choosePath(FileDialog::Save);
    if (path.isEmpty())
        return false;
    tellOfBackups(path);
    if (keepsChangedFile(path))
        return false;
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
    const FileIo::SaveResult saved = writeFile(path, contents);
    if (!saved.written) {
        m_dialogs.MsgBox(cannotSave(path, failureText(saved.failure)), MsgStyle::Ok);
        return false;
    }
    return true;
}

// The file is decoded a part at a time straight into the text area, from its end, so that it is
// never held whole. A file that cannot be an encrypted document is named so, with no password
// asked; a document whose final CR LF was taken off, turned into LF or doubled opens as it was
// saved.
void FileCommands::OpenEnc()
{
    const QString path = choosePath(FileDialog::Open);
    if (path.isEmpty())
        return;
    tellOfBackups(path);
    try {
        if (const std::optional<QString> failure = openEncrypted(path))
            m_dialogs.MsgBox(cannotOpen(path, *failure), MsgStyle::Ok);
    } catch (const LongStepCancelled &) {
        // the user stopped it: nothing to say, and the text is as it was
    }
}

// Checks the file at path, asks for its password and, when it matches, shows its text; gives why
// it could not, with the text area as it was. "Wrong Password." and Cancel are no failure.
std::optional<QString> FileCommands::openEncrypted(const QString &path)
{
    FileIo::InputFile file(path);
    if (!file.isOpen())
        return failureText(file.failure());
    try {
        // The memory is checked before the groups are read, which a file too big would make long.
        EncryptedText text(file);
        if (!text.checkEnd())
            return NotEncrypted;
        if (const std::optional<QString> shortfall = memoryShortfall(textAreaNeeds(text.size())))
            return shortfall;
        // Looking through every group of a large file takes a while: Esc may stop it.
        bool valid = false;
        m_window.runLongStep(
                [&](const std::atomic<bool> &cancelled) { valid = text.checkGroups(cancelled); },
                true);
        if (!valid)
            return NotEncrypted;
        const std::optional<QString> typed = m_dialogs.InputBox(PasswordPrompt);
        if (!typed)
            return std::nullopt;
        if (*typed != CodePage::toString(text.password())) {
            m_dialogs.MsgBox(WrongPassword, MsgStyle::Ok);
            return std::nullopt;
        }
        if (!showText(text, CrLf))
            return NoMemoryToShow;
    } catch (const ByteSource::ReadFailure &failure) {
        return failureText(failure.failure()); // the window replaces its text all or nothing
    } catch (const std::bad_alloc &) {
        return NoMemory; // for the buffers that look through the file
    }
    m_window.setSecret(true);
    remember(path);
    return std::nullopt;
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
    m_window.setSecret(false);
    remember(path);
}

// Reads the file at path a piece at a time straight into the text area, so that its bytes are
// never held whole; gives why it could not, with the text area as it was. The file is closed by
// the time this returns. LongStepCancelled passes on.
std::optional<QString> FileCommands::openPlain(const QString &path)
{
    FileIo::InputFile file(path);
    if (!file.isOpen())
        return failureText(file.failure());
    if (file.size() == 0)
        return openUnsized(file);
    try {
        PlainText text(file);
        if (const std::optional<QString> shortfall = memoryShortfall(textAreaNeeds(text.size())))
            return shortfall;
        if (!showText(text, text.lineEnd()))
            return NoMemoryToShow;
    } catch (const ByteSource::ReadFailure &failure) {
        return failureText(failure.failure()); // the window replaces its text all or nothing
    }
    return std::nullopt;
}

// A file that reports no length, or a guess (files of the kernel's, under /proc and /sys), may
// still have contents: it is read to its end in one piece, as far as the memory left holds it.
std::optional<QString> FileCommands::openUnsized(FileIo::InputFile &file)
{
    constexpr qint64 UnsizedOpenNeeds = 3; // the bytes, and the text area's store of them
    FileIo::ReadResult whole = file.readAll(UnsizedOpenNeeds);
    if (!whole.ok)
        return failureText(whole.failure);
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
