#pragma once
// Explicit conversions between the records' UTF-8 strings and the widgets' QString. Every crossing
// goes through these, so no text is converted by accident (the library builds with
// QT_NO_CAST_FROM_ASCII).

#include <QString>
#include <string>
#include <string_view>

namespace lumisk::ui {

inline QString qs(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A shortcut as this platform writes it inside a text ("Ctrl+Z").
QString shortcutText(const char* portableSequence);

// Empty, or white space only.
inline bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

}  // namespace lumisk::ui
