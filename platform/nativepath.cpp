/*
 * Converts file names between raw bytes and UTF-16, and picks a folder for temporary files.
 * Reading tries a strict UTF-8 decode at each position and falls back to escaping a single byte as
 * a lone low surrogate; writing undoes both, so any bytes survive the trip to UTF-16 and back. No
 * state is kept between calls, and malformed input is not reported as an error.
 */
#include "nativepath.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform {

namespace {

constexpr char16_t EscapeBase = 0xdc00; // U+DC80..U+DCFF carry the bytes 0x80..0xFF
constexpr char NoByte = '?';
constexpr char DefaultTempFolder[] = "/tmp";

bool IsContinuation(unsigned char b) {
    return (b & 0xc0) == 0x80;
}

bool IsHighSurrogate(char16_t u) {
    return u >= 0xd800 && u <= 0xdbff;
}
bool IsLowSurrogate(char16_t u) {
    return u >= 0xdc00 && u <= 0xdfff;
}

// Decodes one strict UTF-8 sequence at bytes[i]; returns its length, or 0 when it is invalid.
std::size_t DecodeOne(std::string_view bytes, std::size_t i, char32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    const unsigned char b0 = at(0);
    const std::size_t left = bytes.size() - i;
    std::size_t length = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // 0xc0 and 0xc1 are left out because they could only start an overlong form of a character
    // below 0x80.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
        cp = b0 & 0x1f;
        min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        cp = b0 & 0x0f;
        min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Has to come before the loop: at() checks no bounds, so a sequence cut short would be read
    // past the end of the view.
    if (left < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (!IsContinuation(at(k)))
            return 0;
        cp = (cp << 6) | (at(k) & 0x3f);
    }
    // min catches the overlong forms that the lead byte lets through: e0 80 af adds up to 0x2f,
    // below 0x800. f4 90 80 80 gives 0x110000 and fails the upper limit.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

bool IsFolder(const char* path) {
    struct stat st {};
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::u16string Utf16FromNative(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = DecodeOne(bytes, i, cp);
        if (n == 0) {
            // ASCII always decodes, so only bytes from 0x80 up get here: 0xe9 becomes U+DCE9.
            // Moving on by one byte gives the next its own try: e2 82 41 yields U+DCE2, U+DC82 and
            // 'A'.
            out += static_cast<char16_t>(EscapeBase + static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (cp >> 10));
            out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string NativeFromUtf16(std::u16string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t u = path[i];
        // The low half of a pair may lie in the escape range, so it is consumed here: d83d dc80 is
        // U+1F480, and dc80 must not be written again as the byte 0x80.
        if (IsHighSurrogate(u) && i + 1 < path.size() && IsLowSurrogate(path[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xd800) << 10) + (path[i + 1] - 0xdc00));
            ++i;
        } else if (u >= EscapeBase + 0x80 && u <= EscapeBase + 0xff) {
            out += static_cast<char>(u - EscapeBase);
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            out += NoByte;
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string NativeTempFolder() {
    for (const char* name : {"TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        // An unset or empty variable, or one that names no folder, passes the turn to the next;
        // the default is returned unchecked.
        if (IsFolder(value))
            return value;
    }
    return DefaultTempFolder;
}

} // namespace platform
