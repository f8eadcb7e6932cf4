// The date in a file name: a date found names a day of the calendar and a time of day in the
// years 1900 to 2099, whose year stands in the name; the folders before the name change
// nothing; and the same moment written in a camera's own form reads back as it is.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzzcheck.h"
#include "tsl/metadata/filenamedate.h"

namespace {

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool Possible(const FileNameDate& d) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 1900 || d.year > 2099 || d.month < 1 || d.month > 12)
        return false;
    const int last = d.month == 2 && IsLeap(d.year) ? 29 : days[d.month - 1];
    return d.day >= 1 && d.day <= last && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
           d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::optional<FileNameDate> date = DateFromFileName(name);
    if (name.find('/') == std::string_view::npos)
        FUZZ_CHECK(DateFromFileName("/some/folder 20150102_083000/" + std::string(name)) == date);
    if (!date)
        return 0;
    FUZZ_CHECK(Possible(*date));
    FUZZ_CHECK(!date->dateOnly || (date->hour == 0 && date->minute == 0 && date->second == 0));
    FUZZ_CHECK(!(date->dateOnly && date->utc));
    char year[8];
    std::snprintf(year, sizeof year, "%04d", date->year);
    const std::size_t slash = name.rfind('/');
    FUZZ_CHECK(name.substr(slash == std::string_view::npos ? 0 : slash + 1).find(year) !=
               std::string_view::npos);

    char camera[64];
    std::snprintf(camera, sizeof camera, "IMG_%04d%02d%02d_%02d%02d%02d.jpg", date->year,
                  date->month, date->day, date->hour, date->minute, date->second);
    FileNameDate local = *date;
    local.utc = false;
    local.dateOnly = false;
    FUZZ_CHECK(DateFromFileName(camera) == local);
    return 0;
}
