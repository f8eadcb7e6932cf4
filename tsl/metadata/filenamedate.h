#pragma once

// Dates that phones, messengers and screen-capture tools put into file names. A pure function
// of the name: no files, no ExifTool, no time zone.

#include <optional>
#include <string_view>

// The moment a file name holds, as written in it.
struct FileNameDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool utc = false;      // the name gives the moment in UTC (Pixel phones' "PXL_" names)
    bool dateOnly = false; // the name gives a day and no time of day (the time is 00:00:00)
    bool operator==(const FileNameDate&) const = default;
};

// The date in a file name (UTF-8, with or without its extension; a path's folders are not
// looked at), in one of these forms, anywhere in the name but never inside a longer run of
// digits:
//   YYYYMMDD_HHMMSS and YYYYMMDD-HHMMSS   IMG_20150102_083000.jpg, Screenshot_20190312-214501.png
//   PXL_YYYYMMDD_HHMMSSmmm (UTC)           PXL_20230102_083000123.jpg
//   YYYY-MM-DD HH.MM.SS (or -, _, T between; ., : or - in the time)   2015-01-02 08.30.00.jpg
//   YYYY-MM-DD at HH.MM.SS                 Screenshot 2019-03-12 at 21.45.01.png
//   YYYYMMDD-WA<counter> (a day only)      IMG-20150102-WA0001.jpg
// nullopt when none of them is there, or the one found names no moment (a month 13, a
// 30 February, an hour 24) or lies outside the years 1900 to 2099: digits that only look like
// a date (a counter, a year alone, eight digits without a time) never count.
[[nodiscard]] std::optional<FileNameDate> DateFromFileName(std::string_view name);
