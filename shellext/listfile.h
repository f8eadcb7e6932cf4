#pragma once

// The list file through which the extension hands paths to the host program: how the
// extension names it and which paths it can carry. Shared by both sides; no dependencies.
//
// A list file is created in the temporary folder, by its user, mode 0600, under the name
// "tsl" followed by 16 lower-case hexadecimal digits drawn at random (64 bits, so that nobody
// can guess or use up the names in a shared folder). The host program reads and deletes only
// a file that has all these properties; anything else given to it is a path to open.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tslext {

inline constexpr char ListFilePrefix[] = "tsl";
inline constexpr std::size_t ListFileRandomDigits = 16;
inline constexpr unsigned ListFileMode = 0600;

[[nodiscard]] constexpr bool IsListFileName(std::string_view name) {
    const std::string_view prefix(ListFilePrefix);
    if (name.size() != prefix.size() + ListFileRandomDigits || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One line per path, ended by a line feed: a path with a line feed in it can't be listed
// (it would come out as two paths).
[[nodiscard]] constexpr bool CanBeListed(std::u16string_view path) {
    return !path.empty() && path.find(u'\n') == std::u16string_view::npos;
}

} // namespace tslext
