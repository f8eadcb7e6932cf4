#pragma once

// Paths as the file system holds them (bytes) and as Tessel holds them (UTF-16), without Qt:
// the file-manager extension and the host program use this, and the Qt side of the platform
// layer (NativePath and PathFromNative in files.h) is built on it, so that every part of
// Tessel turns the same bytes into the same path and back.

#include <string>
#include <string_view>

namespace platform {

// File names are UTF-8 bytes, but nothing makes them valid UTF-8. A byte that is not part of
// a valid sequence (overlong, an encoded surrogate, past U+10FFFF, cut short) is kept as the
// lone surrogate U+DC80..U+DCFF and written back as the same byte, so that every name the
// file system holds comes back unchanged. A lone surrogate that carries no byte becomes '?'.
// The C library's locale plays no part.
[[nodiscard]] std::u16string Utf16FromNative(std::string_view bytes);
[[nodiscard]] std::string NativeFromUtf16(std::u16string_view path);

// The folder for temporary files: TMP when it names an existing folder, then TMPDIR, then
// /tmp.
[[nodiscard]] std::string NativeTempFolder();

} // namespace platform
