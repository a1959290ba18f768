#include "filecommands.h"

#include "codec/encrypteddocument.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/fileio.h"
#include "window.h"

#include <QDir>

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

// Names a character of the text area that has no byte in the code page.
QString cannotStore(QChar ch)
{
    if (ch.isSurrogate()) {
        return QStringLiteral("The document holds a character beyond U+FFFF, which cannot be "
                              "stored in a plain text file.");
    }
    const QString code = QStringLiteral("%1").arg(ch.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("The character \u201C%1\u201D (U+%2) cannot be stored in a plain text "
                          "file.")
            .arg(QString(ch), code);
}

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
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
    m_window.writeText({});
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
    const std::optional<QString> password = m_dialogs.InputBox(NewPasswordPrompt);
    if (!password)
        return false;
    if (password->size() > MaxPasswordLength) {
        m_dialogs.MsgBox(TooLong, MsgStyle::Ok);
        return false;
    }
    if (password->endsWith(QLatin1Char(' '))) {
        m_dialogs.MsgBox(TrailingSpace, MsgStyle::Ok);
        return false;
    }

    m_window.setCaption(WaitCaption);
    const EncryptedSave outcome = encodeAndWrite(path, *password);
    m_window.setCaption(ApplicationTitle);

    switch (outcome) {
    case EncryptedSave::Written:
        m_dialogs.MsgBox(AllDone, MsgStyle::Information, QString());
        return true;
    case EncryptedSave::Failure:
        m_dialogs.MsgBox(EncryptError, MsgStyle::Ok);
        return false;
    case EncryptedSave::SilentFailure:
        return false;
    }
    return false;
}

// The body for the password and the whole document text, or nothing when either holds a code
// that cannot be encoded. The plain bytes are freed when this returns.
std::optional<std::string> FileCommands::encode(const QString &password) const
{
    const CodePage::Encoded passwordBytes = CodePage::fromString(password);
    if (!passwordBytes.ok())
        return std::nullopt;
    const CodePage::Encoded text = m_window.readText();
    if (!text.ok())
        return std::nullopt;
    return EncodeDocument(passwordBytes.bytes, text.bytes, m_generator);
}

// Builds the whole body in EncryptedPass before the file is touched, then writes it with its
// line end. A failed encoding, for want of memory too, leaves EncryptedPass empty.
FileCommands::EncryptedSave FileCommands::encodeAndWrite(const QString &path,
                                                         const QString &password)
{
    std::string &body = m_window.EncryptedPass();
    release(body);

    std::optional<std::string> encoded;
    if (!fitsInMemory([&] { encoded = encode(password); }) || !encoded)
        return EncryptedSave::Failure;
    body = std::move(*encoded);

    const FileIo::SaveResult saved = FileIo::saveFile(path, {body, CrLf});
    switch (saved.status) {
    case FileIo::SaveResult::Status::Written:
        return EncryptedSave::Written;
    case FileIo::SaveResult::Status::FolderMissing:
        return EncryptedSave::SilentFailure;
    case FileIo::SaveResult::Status::Failed:
        return EncryptedSave::Failure;
    }
    return EncryptedSave::Failure;
}

bool FileCommands::SaveUn()
{
    const QString path = choosePath(FileDialog::Save);
    if (path.isEmpty())
        return false;
    CodePage::Encoded text;
    if (!fitsInMemory([&] { text = m_window.readText(); })) {
        m_dialogs.MsgBox(cannotSave(path, NoMemory), MsgStyle::Ok);
        return false;
    }
    if (!text.ok()) {
        m_dialogs.MsgBox(cannotStore(text.badChar), MsgStyle::Ok);
        return false;
    }
    const FileIo::SaveResult saved = FileIo::saveFile(path, {text.bytes, CrLf});
    release(text.bytes);
    if (!saved.written()) {
        m_dialogs.MsgBox(cannotSave(path, saved.reason), MsgStyle::Ok);
        return false;
    }
    return true;
}

void FileCommands::OpenEnc()
{
    const QString path = choosePath(FileDialog::Open);
    if (path.isEmpty())
        return;
    DecodedDocument document;
    QString failure;
    {
        const FileIo::ReadResult file = FileIo::readFile(path);
        if (!file.ok)
            failure = file.reason;
        else if (!fitsInMemory([&] { document = DecodeDocument(view(file.bytes)); }))
            failure = NoMemoryToDecrypt;
    } // the file's bytes are freed before the text is shown, or the message
    if (!failure.isEmpty()) {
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
    }
}

// A missing or unreadable file is passed over: the text area keeps its text. One final CR LF,
// the line end that the plain save adds, is taken off, so a save and open cycle adds nothing.
// An empty file empties the text area, and so does a text too big to show.
void FileCommands::OpenUn()
{
    const QString path = choosePath(FileDialog::Open);
    if (path.isEmpty())
        return;
    const FileIo::ReadResult file = FileIo::readFile(path);
    if (!file.ok)
        return;
    std::string_view text = view(file.bytes);
    if (text.ends_with(CrLf))
        text.remove_suffix(CrLf.size());
    showText(text);
}

// Puts the text into the text area. When it runs out of memory on the way, the text area is
// emptied rather than left with part of the text, which could pass for the whole file.
bool FileCommands::showText(std::string_view bytes)
{
    if (fitsInMemory([&] { m_window.writeText(bytes); }))
        return true;
    fitsInMemory([&] { m_window.writeText({}); });
    return false;
}

// After Yes the window closes only when the chosen save wrote the file; a cancelled or failed
// save keeps it open with its text.
CloseDecision FileCommands::Unload()
{
    const int answer = m_dialogs.MsgBox(SaveQuestion, MsgStyle::YesNoCancel | MsgStyle::Question);
    if (answer == MsgAnswer::Yes) {
        const bool encrypt = m_dialogs.MsgBox(EncryptQuestion, MsgStyle::YesNo | MsgStyle::Question)
                == MsgAnswer::Yes;
        const bool written = encrypt ? SaveEnc() : SaveUn();
        return written ? CloseDecision::Close : CloseDecision::Stay;
    }
    if (answer == MsgAnswer::No) {
        m_window.endNow();
        return CloseDecision::EndNow;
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
