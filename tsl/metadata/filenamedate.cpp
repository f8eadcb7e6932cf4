// GCC 12 with AddressSanitizer warns of a member maybe used uninitialised inside std::regex's
// own compiler (regex_automaton.h), a false warning of the library's code, not of this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "filenamedate.h"

#include <array>
#include <regex>
#include <string>

namespace {

constexpr int FirstYear = 1900;
constexpr int LastYear = 2099;

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int year, int month) {
    constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

bool Possible(const FileNameDate& d) {
    return d.year >= FirstYear && d.year <= LastYear && d.month >= 1 && d.month <= 12 &&
           d.day >= 1 && d.day <= DaysIn(d.year, d.month) && d.hour >= 0 && d.hour <= 23 &&
           d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

int Number(const std::smatch& m, std::size_t i) {
    return std::stoi(m.str(i));
}

// One form: the pattern (groups year, month, day and, unless dateOnly, hour, minute,
// second), and what its moment is.
struct Form {
    std::regex pattern;
    bool utc = false;
    bool dateOnly = false;
};

const std::array<Form, 4>& Forms() {
    // (^|\D) and (?=\D|$) keep a form from starting or ending inside a longer run of digits.
    static const std::array<Form, 4> forms{{
        {std::regex(
             R"((?:^|[^0-9A-Za-z])PXL_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})\d{3}(?=\D|$))"),
         true, false},
        {std::regex(R"((?:^|\D)(\d{4})(\d{2})(\d{2})[_-](\d{2})(\d{2})(\d{2})(?=\D|$))"), false,
         false},
        {std::regex(
             R"((?:^|\D)(\d{4})-(\d{2})-(\d{2})(?:[ _T-]| at )(\d{2})[.:-](\d{2})[.:-](\d{2})(?=\D|$))"),
         false, false},
        {std::regex(R"((?:^|\D)(\d{4})(\d{2})(\d{2})-WA\d+(?=\D|$))"), false, true},
    }};
    return forms;
}

} // namespace

std::optional<FileNameDate> DateFromFileName(std::string_view name) {
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const std::string text(name);
    for (const Form& form : Forms()) {
        std::smatch m;
        if (!std::regex_search(text, m, form.pattern))
            continue;
        FileNameDate date;
        date.utc = form.utc;
        date.dateOnly = form.dateOnly;
        date.year = Number(m, 1);
        date.month = Number(m, 2);
        date.day = Number(m, 3);
        if (!form.dateOnly) {
            date.hour = Number(m, 4);
            date.minute = Number(m, 5);
            date.second = Number(m, 6);
        }
        // A form found but naming no moment: the name holds no date, whatever else it holds.
        return Possible(date) ? std::optional<FileNameDate>(date) : std::nullopt;
    }
    return std::nullopt;
}
