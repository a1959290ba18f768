/*
 * Offers plain text without holding it: each request runs the stored callable afresh, and settling
 * swaps that callable for one that returns a fixed result.
 */
#include "ui/textarea/promisedtext.h"

namespace {

const QString PlainText = QStringLiteral("text/plain");

} // namespace

PromisedText::PromisedText(Make make)
    : m_make(std::move(make))
{
}

QStringList PromisedText::formats() const
{
    return QStringList {PlainText} + QMimeData::formats();
}

bool PromisedText::hasFormat(const QString &mimeType) const
{
    return mimeType == PlainText || QMimeData::hasFormat(mimeType);
}

void PromisedText::settle(std::optional<QString> text)
{
    m_make = [text = std::move(text)] { return text; };
}

QVariant PromisedText::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != PlainText)
        return QMimeData::retrieveData(mimeType, type);
    const std::optional<QString> text = m_make();
    // An empty optional becomes an invalid QVariant, which QMimeData takes as no data.
    return text ? QVariant(*text) : QVariant();
}
