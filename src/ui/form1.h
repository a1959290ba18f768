#pragma once

#include "codec/fillergenerator.h"
#include "commands/filecommands.h"
#include "commands/window.h"
#include "platform/dialogs.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <string_view>

class AboutPanel;
class QAction;
class TextArea;

// The one top-level window: the text area Text1 (the document), the about panel Picture1 above
// it, the File and About menus, and the file dialog control CMDialog1. It owns the filler
// generator for the whole run and the file commands that work on it.
class Form1 : public QMainWindow, public Window
{
    Q_OBJECT
public:
    // The window with the Qt file dialog, message box and input box.
    explicit Form1(QWidget *parent = nullptr);
    // The window with the dialog services it is given.
    Form1(std::unique_ptr<CommonDialog> fileDialog, std::unique_ptr<Dialogs> dialogs,
          QWidget *parent = nullptr);
    ~Form1() override;

    TextArea *Text1() const { return m_text1; }
    AboutPanel *Picture1() const { return m_picture1; }

    // Window
    std::optional<CodePage::Unencodable> findUnencodable() const override;
    qint64 textLength() const override;
    void readBytes(const std::function<bool(std::string_view, bool)> &take) const override;
    void readCharacters(qint64 from, qint64 n, char16_t *out) const override;
    void writeText(std::string_view bytes) override;
    void writeText(ByteSource &source, std::string_view finalLineEnd) override;
    std::string finalLineEnd() const override;
    void runLongStep(const std::function<void(const std::atomic<bool> &cancelled)> &work,
                     bool cancellable) override;
    void setSecret(bool secret) override;
    void selectCharacter(qsizetype index) override;
    void setCaption(const QString &caption) override;
    void requestClose() override;
    void endNow() override;
    CommonDialog &CMDialog1() override { return *m_cmDialog1; }
    std::string &EncryptedPass() override { return m_encryptedPass; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void placeAtStart();
    void createMenus();
    void runLayoutRule();
    // The Click handler of the About item.
    void About_Click();

    FillerGenerator m_generator;
    std::unique_ptr<CommonDialog> m_cmDialog1;
    std::unique_ptr<Dialogs> m_dialogs;
    FileCommands m_commands;
    std::string m_encryptedPass;
    TextArea *m_text1 = nullptr;
    AboutPanel *m_picture1 = nullptr;
    // Set once the program has been ended at once: no close request is handled after that.
    bool m_ended = false;
    // Set while a command of the File menu runs: another one that reaches the window meanwhile
    // (an assistive technology's action on a menu item, which no dialog or long step blocks)
    // is not started inside it.
    bool m_commandRunning = false;
};
