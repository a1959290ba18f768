#include "ui/textarea/textclipboard.h"

#include "platform/memory.h"
#include "ui/textarea/promisedtext.h"

#include <QGuiApplication>
#include <QMimeData>

#include <memory>
#include <new>

namespace {

using Pos = TextBuffer::Pos;

// Selections larger than this go to the X11 selection as a promise instead of a copy.
constexpr Pos EagerSelectionLimit = 1 << 20;

} // namespace

TextClipboard::TextClipboard(TextCore &core)
    : m_core(core)
{
    m_core.setBeforeChange([this] { settlePromise(); });
}

TextClipboard::~TextClipboard()
{
    m_core.setBeforeChange({});
    // The text is going: a promise not yet kept gives nothing from now on.
    if (m_promise)
        m_promise->settle(std::nullopt);
}

void TextClipboard::markSecret(QMimeData &data) const
{
    if (m_core.document().isSecret())
        data.setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
}

QMimeData *TextClipboard::selectionData() const
{
    auto data = std::make_unique<QMimeData>();
    data->setText(m_core.clipboardText(m_core.selectionStart(), m_core.selectionEnd()));
    markSecret(*data);
    return data.release();
}

bool TextClipboard::copy()
{
    if (!m_core.hasSelection())
        return false;
    try {
        QMimeData *data = selectionData();
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setMimeData(data);
        return clipboard->mimeData() == data;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void TextClipboard::updateSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!m_core.hasSelection() || !clipboard->supportsSelection())
        return;
    try {
        QMimeData *data = m_core.selectionEnd() - m_core.selectionStart() > EagerSelectionLimit
                ? promiseSelection()
                : selectionData();
        clipboard->setMimeData(data, QClipboard::Selection);
    } catch (const std::bad_alloc &) {
        // The selection clipboard keeps what it had.
    }
}

QMimeData *TextClipboard::promiseSelection()
{
    const TextCore *core = &m_core;
    const Pos from = m_core.selectionStart();
    const Pos to = m_core.selectionEnd();
    auto *promise = new PromisedText(
            [core, from, to]() -> std::optional<QString> { return core->clipboardText(from, to); });
    markSecret(*promise);
    m_promise = promise; // one that came before goes when the clipboard takes this one
    m_promisedUnits = to - from;
    return promise;
}

void TextClipboard::settlePromise() noexcept
{
    if (!m_promise)
        return;
    PromisedText *promise = m_promise;
    m_promise = nullptr;
    // The text in UTF-16 takes two bytes a unit; where that would leave less than as much again
    // for the edit and what follows, the selection is given up rather than the program.
    const qint64 needed = 2 * qint64(sizeof(char16_t)) * m_promisedUnits;
    const std::optional<qint64> available = Memory::availableMemory();
    if (available && *available < needed) {
        promise->settle(std::nullopt);
        return;
    }
    try {
        promise->settle(promise->make());
    } catch (const std::bad_alloc &) {
        promise->settle(std::nullopt);
    }
}

QString TextClipboard::insertableText(const QMimeData *source)
{
    if (!source || !source->hasText())
        return QString();
    return source->text();
}

bool TextClipboard::canPaste() const
{
    return canInsert(QGuiApplication::clipboard()->mimeData());
}

void TextClipboard::insert(EditCommands &edits, const QMimeData *source)
{
    const QString text = insertableText(source);
    if (!text.isEmpty())
        edits.replaceSelection(text);
}
