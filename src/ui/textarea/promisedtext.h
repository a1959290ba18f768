#pragma once

#include <QMimeData>

#include <functional>
#include <optional>

// Plain text on a clipboard as a promise: made only when another program asks for it, so that
// a large selection costs nothing until then. Once settled, it gives the text it was settled
// with (nothing for a text that is gone). Other formats are kept as a QMimeData keeps them.
class PromisedText : public QMimeData
{
public:
    using Make = std::function<std::optional<QString>()>;

    explicit PromisedText(Make make);
    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

    // The text now, as the promise would make it.
    std::optional<QString> make() const { return m_make(); }
    // From now on the promise gives text.
    void settle(std::optional<QString> text);

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    Make m_make;
};
