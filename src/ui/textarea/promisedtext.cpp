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
    return {PlainText};
}

bool PromisedText::hasFormat(const QString &mimeType) const
{
    return mimeType == PlainText;
}

QVariant PromisedText::retrieveData(const QString &mimeType, QMetaType) const
{
    if (mimeType != PlainText)
        return QVariant();
    const std::optional<QString> text = m_make();
    return text ? QVariant(*text) : QVariant();
}
