/*
 * Converts between Qt strings and bytes in one character set that the whole process shares. Both
 * public converters first fetch a copy of the set's name under a mutex, then leave UTF-8 to Qt and
 * give other sets to iconv, with UTF-8 as the form in between. The lock is not held during the
 * conversion itself, so a change of set affects later calls, not one already under way.
 */
#include "codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>

#include <mutex>

namespace platform {

namespace {

std::mutex g_charsetLock;
QByteArray g_charset; // empty: the locale's

bool IsUtf8(const QByteArray& charset) {
    const QByteArray lower = charset.toLower();
    return lower == "utf-8" || lower == "utf8";
}

// Converts one code point at a time, so that a character the set lacks becomes '?'.
QByteArray Convert(const QString& text, const QByteArray& charset) {
    iconv_t cd = iconv_open(charset.constData(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // iconv doesn't know this set, so only ASCII survives. The loop runs over UTF-16 units, so
        // a character past U+FFFF gives two '?'.
        QByteArray ascii;
        for (QChar c : text)
            ascii += c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?';
        return ascii;
    }
    QByteArray out;
    const QList<uint> codePoints = text.toUcs4();
    for (uint cp : codePoints) {
        QByteArray in = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1).toUtf8();
        char buffer[16];
        char* inPtr = in.data();
        size_t inLeft = static_cast<size_t>(in.size());
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft) {
            // Returns the descriptor to its initial state, so that a failed character doesn't
            // affect the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
        } else {
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - outLeft));
        }
    }
    iconv_close(cd);
    return out;
}

QString ConvertBack(const QByteArray& text, const QByteArray& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString::fromLatin1(text);
    QByteArray out;
    char* inPtr = const_cast<char*>(text.constData());
    size_t inLeft = static_cast<size_t>(text.size());
    while (inLeft > 0) {
        char buffer[256];
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<qsizetype>(sizeof buffer - outLeft));
        // E2BIG only means the 256 bytes are full, and the next pass goes on from inPtr with an
        // empty buffer. Other errors cost one input byte, which guarantees progress: in US-ASCII,
        // 'A' 0xFF 'B' becomes "A?B".
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out += "?";
            ++inPtr;
            --inLeft;
        }
    }
    iconv_close(cd);
    return QString::fromUtf8(out);
}

} // namespace

QByteArray AnsiCodePage() {
    std::lock_guard lock(g_charsetLock);
    if (!g_charset.isEmpty())
        return g_charset;
    // Copied while locked, since a later nl_langinfo or setlocale call may overwrite the C
    // library's string.
    return QByteArray(nl_langinfo(CODESET));
}

void SetAnsiCodePage(const QByteArray& charset) {
    std::lock_guard lock(g_charsetLock);
    g_charset = charset;
}

QByteArray WideToAnsi(const QString& text) {
    const QByteArray charset = AnsiCodePage();
    if (IsUtf8(charset))
        return text.toUtf8();
    return Convert(text, charset);
}

QString AnsiToWide(const QByteArray& text) {
    const QByteArray charset = AnsiCodePage();
    if (IsUtf8(charset))
        return QString::fromUtf8(text);
    return ConvertBack(text, charset);
}

} // namespace platform
