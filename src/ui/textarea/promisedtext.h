#pragma once

#include <QMimeData>

#include <functional>
#include <optional>

// Plain text on a clipboard as a promise: made only when another program asks for it, so that
// a large selection costs nothing until then. make gives nothing once the text it would make
// is gone (the text area was edited since).
class PromisedText : public QMimeData
{
public:
    using Make = std::function<std::optional<QString>()>;

    explicit PromisedText(Make make);
    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    Make m_make;
};
