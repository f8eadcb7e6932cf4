#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

// The "ANSI code page": the C library's locale character set (nl_langinfo(CODESET)).
// Characters it can't hold become '?'.
[[nodiscard]] QByteArray AnsiCodePage();
// Lets tests choose another character set (an iconv name such as "ISO-8859-1"); an empty
// name goes back to the locale's. Affects every thread.
void SetAnsiCodePage(const QByteArray& charset);

[[nodiscard]] QByteArray WideToAnsi(const QString& text);
[[nodiscard]] QString AnsiToWide(const QByteArray& text);

} // namespace platform
