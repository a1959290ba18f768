#pragma once

#include "platform/filestamp.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

class ByteSource;
class Window;
class Dialogs;
class FillerGenerator;
namespace FileIo {
class InputFile;
class SaveContents;
struct SaveResult;
} // namespace FileIo

// What the closing prompt decided about a close request.
enum class CloseDecision {
    Close, // let the window close (the program may already have been ended at once)
    Stay, // refuse the close; the window keeps its text
};

// The form of file that a save writes, as its messages name it.
enum class FileForm { Plain, Encrypted };

// The file commands of the main window, each a straight sequence of steps over the window and
// the dialog services. The generator lives for the whole run.
class FileCommands
{
public:
    FileCommands(Window &window, Dialogs &dialogs, FillerGenerator &generator);

    void New();
    void Exit();
    // The save commands report whether they wrote the file.
    bool SaveEnc();
    bool SaveUn();
    void OpenEnc();
    void OpenUn();
    // The closing prompt, run on every close request.
    CloseDecision Unload();

private:
    enum class FileDialog { Save, Open };

    // Why a save wrote nothing: the message, and the character of the text to select for it.
    struct Refusal
    {
        QString message;
        qsizetype badIndex = -1;
    };

    QString choosePath(FileDialog kind);
    std::optional<QString> askNewPassword();
    std::optional<Refusal> unstorable(FileForm form, std::string_view password = {}) const;
    std::optional<Refusal> encodeAndWrite(const QString &path, const QString &password);
    void refuse(const Refusal &refusal);
    void tellOfBackups(const QString &path);
    std::optional<QString> openEncrypted(const QString &path);
    FileIo::SaveResult writeFile(const QString &path, FileIo::SaveContents &contents);
    bool keepsChangedFile(const QString &path);
    void remember(const QString &path);
    std::optional<QString> openPlain(const QString &path);
    std::optional<QString> openUnsized(FileIo::InputFile &file);
    bool showText(ByteSource &source, std::string_view finalLineEnd);

    Window &m_window;
    Dialogs &m_dialogs;
    FillerGenerator &m_generator;
    // The file that the last open or save used, as it was then; kept in memory only.
    QString m_knownPath;
    std::optional<FileStamp> m_knownStamp;
};
