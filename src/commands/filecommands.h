#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

class Window;
class Dialogs;
class FillerGenerator;

// What the closing prompt decided about a close request.
enum class CloseDecision {
    Close, // let the window close
    Stay, // refuse the close; the window keeps its text
    EndNow, // the program has been ended at once
};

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
    enum class EncryptedSave { Written, SilentFailure, Failure };

    QString choosePath(FileDialog kind);
    std::optional<std::string> encode(const QString &password) const;
    EncryptedSave encodeAndWrite(const QString &path, const QString &password);
    bool showText(std::string_view bytes);

    Window &m_window;
    Dialogs &m_dialogs;
    FillerGenerator &m_generator;
};
