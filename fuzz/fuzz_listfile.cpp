// The list files a run reads its paths from: the extension's list file that the host program
// reads (UTF-16 little-endian after a byte-order mark, one path per line feed) and the
// --files-from list of `tsl --batch` (one path per line feed or per NUL, bytes as they are).
// Every path read is one that the list can carry, listing the paths again reads them back,
// and a --files-from path keeps the very bytes of its entry.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QList>

#include "fuzz/fuzzcheck.h"
#include "platform/files.h"
#include "shellext/listfile.h"
#include "tsl/batch/batchoptions.h"

namespace {

void AppendUnit(std::string& bytes, char16_t unit) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::vector<std::u16string> listed = tslext::ListedPaths(bytes);
    std::string again;
    AppendUnit(again, 0xFEFF);
    std::size_t units = 0;
    for (const std::u16string& path : listed) {
        FUZZ_CHECK(tslext::CanBeListed(path));
        for (const char16_t unit : path)
            AppendUnit(again, unit);
        AppendUnit(again, u'\n');
        units += path.size() + 1;
    }
    FUZZ_CHECK(units <= (size < 2 ? 0 : (size - 2) / 2) + 1);
    FUZZ_CHECK(tslext::ListedPaths(again) == listed);

    const QByteArray list(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (const bool nul : {false, true}) {
        const char separator = nul ? '\0' : '\n';
        QList<QByteArray> entries;
        for (const QByteArray& entry : list.split(separator))
            if (!entry.isEmpty())
                entries << entry;
        const QStringList paths = PathsFromList(list, nul);
        FUZZ_CHECK(paths.size() == entries.size());
        for (qsizetype i = 0; i < paths.size(); ++i)
            FUZZ_CHECK(platform::NativePath(paths[i]) == entries[i]);
    }
    return 0;
}
