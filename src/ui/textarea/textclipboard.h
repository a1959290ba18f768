#pragma once

#include "ui/textarea/textcore.h"

#include <QClipboard>
#include <QPointer>
#include <QString>

class PromisedText;
class QMimeData;

// The text area and the clipboards: copies of the selection (each CR LF as LF) to the
// clipboard, the X11 selection and drags, and the text that a paste or a drop puts in. A
// selection larger than 1 MiB goes to the X11 selection as a promise, made when another program
// asks for it; before the text changes the promise takes the text it stands for, so that it
// stays what was selected, as a QPlainTextEdit's copy does (where the memory has room for it).
// While the text is secret (TextDocument::isSecret()), every copy also carries the hint that
// keeps clipboard managers from storing it.
class TextClipboard
{
public:
    explicit TextClipboard(TextCore &core);
    ~TextClipboard();
    TextClipboard(const TextClipboard &) = delete;
    TextClipboard &operator=(const TextClipboard &) = delete;

    // The selection as data for the clipboard or a drag.
    QMimeData *selectionData() const;
    // The selection onto the clipboard; false when there was none or no room for its text.
    bool copy();
    // The selection onto the X11 selection, where there is one.
    void updateSelection();

    // The text that a paste or a drop of source puts in, converted once: empty for none.
    static QString insertableText(const QMimeData *source);
    static bool canInsert(const QMimeData *source) { return !insertableText(source).isEmpty(); }
    bool canPaste() const;
    // Within an edit: source in place of the selection, whole or not at all.
    static void insert(EditCommands &edits, const QMimeData *source);

private:
    QMimeData *promiseSelection();
    void markSecret(QMimeData &data) const;
    // The promise takes its text now: the text is about to change.
    void settlePromise() noexcept;

    TextCore &m_core;
    QPointer<PromisedText> m_promise;
    TextBuffer::Pos m_promisedUnits = 0;
};
