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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The paths of a list file's bytes (after the byte-order mark, which is not looked at): one
// per line feed, taken as they are; empty lines are skipped. A last unit cut in half is
// passed over.
[[nodiscard]] inline std::vector<std::u16string> ListedPaths(std::string_view bytes) {
    std::vector<std::u16string> paths;
    std::u16string line;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit == u'\n') {
            if (!line.empty())
                paths.push_back(std::move(line));
            line.clear();
        } else {
            line.push_back(unit);
        }
    }
    if (!line.empty())
        paths.push_back(std::move(line));
    return paths;
}

} // namespace tslext
