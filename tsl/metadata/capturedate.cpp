#include "capturedate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <cstring>

#include <QRegularExpression>

#include "platform/codepage.h"
#include "platform/filetime.h"
#include "platform/files.h"
#include "platform/privatefolder.h"
#include "platform/tempfiles.h"
#include "tsl/metadata/photowrite.h"
#include "tsl/metadata/runjournal.h"

namespace {

constexpr char TempPrefix[] = "exif";
constexpr char DateTimeOriginalTag[] = "DateTimeOriginal";
constexpr char DateTimeOriginalOption[] = "-DateTimeOriginal";
// Every copy of the tag with its group, composite tags left out: a composite DateTimeOriginal
// is made only for a file that holds no real one, or never outranks a real one.
constexpr const char* AllCopiesOptions[] = {"-e", "-a", "-G1", DateTimeOriginalOption};
constexpr char QuickTimeGroup[] = "QuickTime";
constexpr char MediaCreateDate[] = "Media Create Date";
constexpr char TrackCreateDate[] = "Track Create Date";
// How ExifTool shows a QuickTime date that holds zero: no date.
constexpr char ZeroQuickTimeDate[] = "0000:00:00 00:00:00";
constexpr char ExifDatePattern[] = "%d:%d:%d %d:%d:%d";
constexpr int SystemTimeFieldMax = 0xFFFF;
constexpr char CopyBackFailedText[] = "The changed temporary copy could not be copied back: ";
constexpr char FileAsItWasText[] = "; the file was left as it was";
constexpr char CopyBackBrokenText[] = "Copying the changed temporary copy back failed midway: ";
constexpr char CopyKeptText[] = "; the file may be damaged, its changed version was kept at ";

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int Get() const { return m_fd; }

private:
    int m_fd;
};

// How a copy ended: error is 0 on success, otherwise the errno of the failing step;
// touched tells whether the target's bytes may have changed.
struct CopyResult {
    int error = 0;
    bool touched = false;
};

// Copies the bytes of one regular file into another existing file, in place (the target
// keeps its inode, owner and creation time). Nothing is written unless the source is a
// regular file that could be opened and the space for all of its bytes could be reserved
// in the target first, so that a full file system refuses the copy before the target's
// first byte changes. The target is cut to length only after every byte is written.
CopyResult CopyContents(const QString& from, const QString& to) {
    CopyResult result;
    const auto fail = [&result](int error) {
        result.error = error != 0 ? error : EIO;
        return result;
    };
    const Descriptor source(
        open(platform::NativePath(from).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (source.Get() < 0)
        return fail(errno);
    struct stat st {};
    if (fstat(source.Get(), &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL);
    const Descriptor target(
        open(platform::NativePath(to).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (target.Get() < 0)
        return fail(errno);
    struct stat before {};
    if (fstat(target.Get(), &before) != 0)
        return fail(errno);
    if (st.st_size > 0) {
        // Where the file system cannot reserve space the C library writes zeros only into
        // the blocks that hold none yet, so the target's bytes stay as they were.
        const int reserved = posix_fallocate(target.Get(), 0, st.st_size);
        if (reserved != 0 && reserved != EOPNOTSUPP) {
            struct stat after {};
            if (fstat(target.Get(), &after) == 0 && after.st_size != before.st_size)
                if (ftruncate(target.Get(), before.st_size) != 0) {
                    // Best effort: the failed reservation is what is reported.
                }
            return fail(reserved);
        }
    }
    char buffer[65536];
    off_t total = 0;
    for (;;) {
        const ssize_t n = read(source.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = write(target.Get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return fail(errno);
            result.touched = true;
            done += w;
        }
        total += n;
    }
    result.touched = true;
    if (ftruncate(target.Get(), total) != 0)
        return fail(errno);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ExifToolFileName::ExifToolFileName(const QString& path, bool copyBack)
    : m_copyBack(copyBack), m_path(path) {
    const QByteArray ansi = platform::WideToAnsi(path);
    m_typePath = ansi.toStdString();
    // ExifTool takes its arguments one per line: a name with a line break goes by a copy too.
    const bool lineBreak = path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'));
    if (ansi == platform::WideToUtf8(path) && !lineBreak) {
        // The file-system bytes: the same text, but for bytes of a name that are not UTF-8.
        m_toolPath = platform::NativePath(path).toStdString();
        return;
    }
    // Copying a pipe or device could wait forever; the bridge refuses such a path itself.
    const std::optional<platform::FileAttributes> attributes = platform::GetFileAttributes(path);
    if (attributes && !attributes->regular) {
        m_toolPath = platform::NativePath(path).toStdString();
        return;
    }
    // The copy lies in this process's private folder, where nobody else can read it or choose
    // the names ExifTool uses; a copy left by a kill goes with the folder at the next start.
    QString reason;
    const std::optional<QString> work = platform::PrivateWorkFolder(reason);
    if (!work)
        return;
    const std::optional<QString> temp =
        platform::CreateUniqueTempFile(*work, QString::fromLatin1(TempPrefix));
    if (!temp)
        return;
    if (CopyContents(path, *temp).error != 0) {
        unlink(platform::NativePath(*temp).constData());
        return;
    }
    m_tempPath = *temp;
    m_toolPath = platform::NativePath(*temp).toStdString();
    m_usesCopy = true;
}

ExifToolFileName::~ExifToolFileName() {
    Finish();
}

bool ExifToolFileName::Finish() {
    if (m_finished)
        return m_finishError.empty();
    m_finished = true;
    if (!m_usesCopy)
        return true;
    const QByteArray temp = platform::NativePath(m_tempPath);
    struct stat st {};
    // An empty copy means something went wrong with it; it never replaces the file.
    if (m_copyBack && stat(temp.constData(), &st) == 0 && st.st_size > 0) {
        const CopyResult back = CopyContents(m_tempPath, m_path);
        if (back.error != 0 && back.touched) {
            // The file is partly rewritten: the changed copy is the only whole version left.
            m_finishError = std::string(CopyBackBrokenText) + std::strerror(back.error) +
                            CopyKeptText + temp.toStdString();
            return false;
        }
        if (back.error != 0)
            m_finishError =
                std::string(CopyBackFailedText) + std::strerror(back.error) + FileAsItWasText;
    }
    unlink(temp.constData());
    return m_finishError.empty();
}

// ---------------------------------------------------------------------------------------------

bool WriteDateTimeOriginal(const QByteArray& dateText, const QString& path, QByteArray& message) {
    int error = 0;
    const std::optional<PhotoLock> photo = PhotoLock::Acquire(path, true, error);
    if (!photo) {
        message = PhotoLock::ErrorText(error).toUtf8();
        return false;
    }
    return WriteDateTimeOriginal(dateText, *photo, message);
}

bool WriteDateTimeOriginal(const QByteArray& dateText, const PhotoLock& photo,
                           QByteArray& message) {
    return WriteCaptureDateChange({dateText, std::nullopt}, photo, message);
}

namespace {

constexpr const char* QuickTimeDateOptions[] = {
    "-QuickTime:CreateDate", "-QuickTime:MediaCreateDate", "-QuickTime:TrackCreateDate"};

bool IsQuickTimeMovie(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".mov")) || lower.endsWith(QLatin1String(".mp4"));
}

bool IsQuickTimeDate(const DateCopy& copy) {
    return copy.tag != DateTimeOriginalTag;
}

// A copy's date: the fields, and the text after the minutes or seconds that is kept as it is
// (sub-seconds, time-zone offset).
struct CopyDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool hasSeconds = true;
    std::string fraction; // ".123" or empty
    std::string zone;     // "Z", "+05:30" or empty
};

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// The date of a count of days since 1970-01-01 (DaysFromCivil backwards).
void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// The date a copy names; nullopt for text that names no moment (zero dates, other forms).
std::optional<CopyDate> ParseCopyDate(const std::string& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) "
                       "(\\d{2}):(\\d{2})(?::(\\d{2}))?(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})?$"));
    const QRegularExpressionMatch match = form.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    CopyDate date;
    date.year = match.captured(1).toInt();
    date.month = match.captured(2).toInt();
    date.day = match.captured(3).toInt();
    date.hour = match.captured(4).toInt();
    date.minute = match.captured(5).toInt();
    date.hasSeconds = match.hasCaptured(6);
    date.second = date.hasSeconds ? match.captured(6).toInt() : 0;
    date.fraction = match.captured(7).toStdString();
    date.zone = match.captured(8).toStdString();
    if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > DaysInMonth(date.year, date.month) || date.hour > 23 || date.minute > 59 ||
        date.second > 59)
        return std::nullopt;
    return date;
}

std::string FormatCopyDate(const CopyDate& date) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d", date.year, date.month, date.day,
                  date.hour, date.minute);
    std::string result = text;
    if (date.hasSeconds || date.second != 0 || !date.fraction.empty()) {
        std::snprintf(text, sizeof text, ":%02d", date.second);
        result += text;
    }
    return result + date.fraction + date.zone;
}

// The date moved by seconds, calendar arithmetic exact to the second; nullopt outside the
// years 1 to 9999.
std::optional<CopyDate> ShiftCopyDate(CopyDate date, std::int64_t seconds) {
    const std::int64_t at = DaysFromCivil(date.year, date.month, date.day) * 86400 +
                            date.hour * 3600 + date.minute * 60 + date.second + seconds;
    const std::int64_t days = at >= 0 ? at / 86400 : (at - 86399) / 86400;
    const std::int64_t rest = at - days * 86400;
    std::int64_t year = 0;
    CivilFromDays(days, year, date.month, date.day);
    if (year < 1 || year > 9999)
        return std::nullopt;
    date.year = static_cast<int>(year);
    date.hour = static_cast<int>(rest / 3600);
    date.minute = static_cast<int>(rest % 3600 / 60);
    date.second = static_cast<int>(rest % 60);
    return date;
}

// A local moment as UTC, by the offset in force at that local date: the UTC text QuickTime
// keeps, and the offset ("+02:00").
struct UtcMoment {
    std::string text;
    std::string offset;
};

std::optional<UtcMoment> UtcMomentOf(const CopyDate& local) {
    const COleDateTime date(local.year, local.month, local.day, local.hour, local.minute,
                            local.second);
    if (date.GetStatus() != COleDateTime::valid)
        return std::nullopt;
    const std::optional<std::int64_t> offset = platform::UtcOffsetAt(date);
    if (!offset)
        return std::nullopt;
    const std::int64_t seconds = DaysFromCivil(local.year, local.month, local.day) * 86400 +
                                 local.hour * 3600 + local.minute * 60 + local.second - *offset;
    CopyDate epoch;
    epoch.year = 1970;
    epoch.month = epoch.day = 1;
    const std::optional<CopyDate> utc = ShiftCopyDate(epoch, seconds);
    if (!utc)
        return std::nullopt;
    return UtcMoment{FormatCopyDate(*utc), platform::UtcOffsetText(*offset)};
}

// The assignment that gives a copy the text value.
CopyAssignment Assignment(const DateCopy& copy, const std::string& value) {
    return {copy.group, copy.tag, value};
}

// The copies a file holds after the assignments, as far as they tell: each group-qualified
// assignment sets its copy; an assignment without a group (a new DateTimeOriginal, whose
// groups ExifTool chooses) is known only once the file is read again.
std::vector<DateCopy> IntendedCopies(const std::vector<DateCopy>& copies,
                                     const std::vector<CopyAssignment>& assignments) {
    std::vector<DateCopy> after = copies;
    for (const CopyAssignment& a : assignments) {
        if (a.group.empty())
            continue;
        for (DateCopy& copy : after)
            if (copy.group == a.group && copy.tag == a.tag)
                copy.text = a.text;
    }
    return after;
}

} // namespace

namespace {

// The options that ask for every copy of the capture date of the file at path.
std::vector<std::string> DateCopyOptions(const QString& path) {
    std::vector<std::string> options(std::begin(AllCopiesOptions), std::end(AllCopiesOptions));
    options.insert(options.begin(), "-s");
    if (IsQuickTimeMovie(path))
        options.insert(options.end(), std::begin(QuickTimeDateOptions),
                       std::end(QuickTimeDateOptions));
    return options;
}

} // namespace

std::optional<std::vector<DateCopy>> ReadDateCopies(const QString& path, std::string& error) {
    ExifToolFileName name(path, false);
    std::vector<std::string> toolPaths{name.ToolPath()};
    const ExifToolResult result = ExifToolBridge::Instance().ReadTagOfFiles(
        DateCopyOptions(path), {name.TypePath()}, toolPaths);
    name.Finish();
    if (!result.Succeeded()) {
        error = result.text;
        return std::nullopt;
    }
    return ExifToolProtocol::ParseDateCopies(result.reply);
}

std::optional<std::vector<DateCopy>> ReadDateCopies(const PhotoLock& photo, std::string& error) {
    std::optional<NewVersionFolder> folder = NewVersionFolder::Make(error);
    if (!folder)
        return std::nullopt;
    // Read through the descriptor of the lock: the file that will be written, whatever its
    // name leads to by now.
    const std::string link = folder->LinkTo(photo, "in." + PathExtension(photo.Path()));
    if (link.empty()) {
        error = std::string("No link to the file in the private folder: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::string> toolPaths{link};
    const ExifToolResult result = ExifToolBridge::Instance().ReadTagOfFiles(
        DateCopyOptions(photo.Path()), {platform::WideToAnsi(photo.Path()).toStdString()},
        toolPaths);
    if (!result.Succeeded()) {
        error = result.text;
        const std::string shown = platform::NativePath(photo.Path()).toStdString();
        for (std::size_t at = error.find(link); at != std::string::npos;
             at = error.find(link, at + shown.size()))
            error.replace(at, link.size(), shown);
        return std::nullopt;
    }
    return ExifToolProtocol::ParseDateCopies(result.reply);
}

std::optional<std::vector<CopyAssignment>>
CaptureDateAssignments(const std::vector<DateCopy>& copies, const CaptureDateChange& change,
                       std::string& error) {
    std::vector<CopyAssignment> assignments;
    if (change.shiftSeconds) {
        for (const DateCopy& copy : copies) {
            const std::optional<CopyDate> date = ParseCopyDate(copy.text);
            if (!date)
                continue;
            const std::optional<CopyDate> moved = ShiftCopyDate(*date, *change.shiftSeconds);
            if (!moved) {
                error = "The new date of the copy in " + copy.group +
                        " lies outside the supported range.";
                return std::nullopt;
            }
            assignments.push_back(Assignment(copy, FormatCopyDate(*moved)));
        }
        if (assignments.empty()) {
            error = "The file holds no capture date that could be shifted.";
            return std::nullopt;
        }
        return assignments;
    }

    const std::optional<CopyDate> moment = ParseCopyDate(change.moment.toStdString());
    if (!moment || !moment->zone.empty() || !moment->fraction.empty()) {
        error = "Not a date: " + change.moment.toStdString();
        return std::nullopt;
    }
    bool dateTimeOriginal = false;
    bool quickTime = false;
    const std::optional<UtcMoment> utc = UtcMomentOf(*moment);
    for (const DateCopy& copy : copies) {
        if (!IsQuickTimeDate(copy)) {
            dateTimeOriginal = true;
            CopyDate value = *moment;
            if (const std::optional<CopyDate> old = ParseCopyDate(copy.text))
                value.zone = old->zone;
            assignments.push_back(Assignment(copy, FormatCopyDate(value)));
            continue;
        }
        if (!utc) {
            error = "The date has no UTC moment for the QuickTime dates.";
            return std::nullopt;
        }
        quickTime = true;
        assignments.push_back(Assignment(copy, utc->text));
    }
    // A movie's new DateTimeOriginal names its offset, as its QuickTime dates are UTC.
    // (The moment is checked above, so the assignment never is an empty one, which would
    // delete the tag.)
    if (!dateTimeOriginal)
        assignments.insert(assignments.begin(),
                           {{},
                            DateTimeOriginalTag,
                            change.moment.toStdString() + (quickTime ? utc->offset : "")});
    return assignments;
}

std::vector<CopyAssignment> RestoringAssignments(const std::vector<DateCopy>& now,
                                                 const std::vector<DateCopy>& wanted) {
    std::vector<CopyAssignment> assignments;
    for (const DateCopy& copy : wanted)
        assignments.push_back(
            Assignment(copy, IsQuickTimeDate(copy) && copy.text == ZeroQuickTimeDate ? std::string()
                                                                                     : copy.text));
    for (const DateCopy& copy : now) {
        const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const DateCopy& w) {
            return w.group == copy.group && w.tag == copy.tag;
        });
        if (!kept)
            assignments.push_back(Assignment(copy, {}));
    }
    return assignments;
}

bool WriteCaptureDateChange(const CaptureDateChange& change, const PhotoLock& photo,
                            QByteArray& message) {
    message.clear();
    ExifToolBridge& bridge = ExifToolBridge::Instance();
    // A type ExifTool is not given fails the same way as the write itself would.
    if (!bridge.IsToolType(platform::WideToAnsi(photo.Path()).toStdString()))
        return false;
    std::string error;
    const std::optional<std::vector<DateCopy>> copies = ReadDateCopies(photo, error);
    if (!copies) {
        message = QByteArray::fromStdString(error);
        return false;
    }
    const std::optional<std::vector<CopyAssignment>> assignments =
        CaptureDateAssignments(*copies, change, error);
    if (!assignments) {
        message = QByteArray::fromStdString(error);
        return false;
    }
    // A run that keeps a journal records what the write replaces before it begins, and what
    // the file holds after it.
    RunJournal* journal = RunJournal::Active();
    JournalChange entry;
    if (journal) {
        entry.path = photo.Path();
        entry.identity = {photo.Stamp().device, photo.Stamp().inode};
        entry.changesDates = true;
        entry.datesBefore = *copies;
        entry.datesAfter = IntendedCopies(*copies, *assignments);
        QString why;
        if (!journal->RecordBefore(entry, why)) {
            message = why.toUtf8();
            return false;
        }
    }
    const ExifToolResult written =
        WriteNewVersion(bridge, ExifToolProtocol::AssignmentArguments(*assignments), photo);
    const bool ok = written.Succeeded();
    message = QByteArray::fromStdString(written.text);
    if (ok && journal) {
        std::string ignored;
        if (const auto now = ReadDateCopies(photo, ignored))
            entry.datesAfter = *now;
        journal->RecordDone(entry);
    } else if (journal && platform::GetFileStamp(photo.Descriptor()) == photo.Stamp()) {
        // Refused before anything reached the file (such as a file that is no photo).
        journal->RecordUnchanged(entry);
    }
    return ok;
}

bool ReadDateTimeOriginal(QByteArray& value, const QString& path, QByteArray& error,
                          bool* bridgeFailure) {
    ExifToolFileName name(path, false);
    std::string reply;
    std::string errorText;
    const bool ok = ExifToolBridge::Instance().ReadTag(
        DateTimeOriginalOption, reply, name.TypePath(), name.ToolPath(), errorText, bridgeFailure);
    name.Finish();
    error = QByteArray::fromStdString(errorText);
    if (!ok)
        return false;
    value = QByteArray::fromStdString(ExifToolProtocol::DateTimeOriginalIn(reply));
    return !value.isEmpty();
}

std::vector<std::optional<DateTimeOriginalAhead>>
ReadDateTimeOriginals(const std::vector<QString>& paths) {
    std::vector<std::optional<DateTimeOriginalAhead>> values(paths.size());
    std::vector<std::size_t> asked; // index into paths of each file sent
    std::vector<std::string> typePaths;
    std::vector<std::string> toolPaths;
    ExifToolBridge& bridge = ExifToolBridge::Instance();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const QByteArray ansi = platform::WideToAnsi(paths[i]);
        if (ansi != platform::WideToUtf8(paths[i]) || !bridge.IsToolType(ansi.toStdString()))
            continue;
        asked.push_back(i);
        typePaths.push_back(ansi.toStdString());
        toolPaths.push_back(platform::NativePath(paths[i]).toStdString());
    }
    // ExifTool heads the parts of its answer only when it is given more than one file.
    if (asked.size() < 2)
        return values;
    const std::vector<std::string> options(std::begin(AllCopiesOptions),
                                           std::end(AllCopiesOptions));
    const ExifToolResult result = bridge.ReadTagOfFiles(options, typePaths, toolPaths);
    if (!result.Succeeded())
        return values;
    const std::optional<std::vector<std::vector<DateCopy>>> found =
        ExifToolProtocol::DateTimeOriginalsOfFiles(result.reply, toolPaths);
    if (!found)
        return values;
    // With several copies, which one a plain reading gives is ExifTool's choice: such a file
    // is read alone.
    for (std::size_t k = 0; k < asked.size(); ++k)
        if ((*found)[k].size() == 1 && !(*found)[k].front().text.empty())
            values[asked[k]] =
                DateTimeOriginalAhead{QByteArray::fromStdString((*found)[k].front().text),
                                      QByteArray::fromStdString((*found)[k].front().group)};
    return values;
}

bool IsPlainExifDateText(const QByteArray& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}:\\d{2}:\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    // ExifTool shifts the dates of all but the first file of a request as seconds since
    // 1970, and leaves earlier dates unshifted.
    return form.match(QString::fromLatin1(text)).hasMatch() && text.left(4).toInt() >= 1970;
}

std::vector<ShiftResult> ShiftDateTimeOriginals(const std::vector<ShiftJob>& jobs,
                                                std::int32_t seconds) {
    std::vector<ShiftResult> results(jobs.size());
    for (ShiftResult& result : results)
        result.state = WriteState::Untouched;
    std::string folderError;
    std::optional<NewVersionFolder> folder = NewVersionFolder::Make(folderError);
    if (!folder || mkdir((folder->Path() + "/in").c_str(), 0700) != 0)
        return results;
    // Each file is locked, without waiting: one that another Tessel holds, or that changed
    // since its date was read, is left to the usual write, which waits and reads it again.
    std::vector<PhotoLock> locks;
    std::vector<std::size_t> sent; // index into jobs of each file sent
    std::vector<std::string> typePaths;
    std::vector<std::string> toolPaths;
    std::vector<std::string> newVersions;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        int error = 0;
        std::optional<PhotoLock> photo = PhotoLock::Acquire(jobs[i].path, false, error);
        if (!photo || photo->Stamp() != jobs[i].stamp)
            continue;
        // ExifTool reads each file through a link of ours named by its number, and writes its
        // new version under the same name one folder up.
        const std::string name = std::to_string(sent.size()) + "." + PathExtension(jobs[i].path);
        const std::string link = folder->LinkTo(*photo, "in/" + name);
        if (link.empty())
            continue;
        sent.push_back(i);
        locks.push_back(std::move(*photo));
        typePaths.push_back(platform::WideToAnsi(jobs[i].path).toStdString());
        toolPaths.push_back(link);
        newVersions.push_back(folder->Path() + "/" + name);
    }
    if (sent.size() < 2)
        return results;
    const std::int64_t span = seconds;
    const std::int64_t whole = span < 0 ? -span : span;
    char shift[96];
    std::snprintf(shift, sizeof shift, "%s%s=0:0:%lld %lld:%lld:%lld", DateTimeOriginalOption,
                  span < 0 ? "-" : "+", static_cast<long long>(whole / 86400),
                  static_cast<long long>(whole % 86400 / 3600),
                  static_cast<long long>(whole % 3600 / 60), static_cast<long long>(whole % 60));
    const ExifToolResult answer = ExifToolBridge::Instance().WriteTagOfFiles(
        {"-o", folder->Path() + "/%f.%e", shift}, typePaths, toolPaths);
    // No file was touched by ExifTool. Unless it made every new version without an error, the
    // files are left to the usual write, one by one, which tells each file's own reason.
    if (!answer.Succeeded() || !ExifToolProtocol::ReportsFilesCreated(answer.reply, sent.size()))
        return results;
    // ExifTool's messages about one file end in " - <path>"; the others concern all files.
    const std::optional<std::vector<std::string>> messages =
        ExifToolProtocol::MessagesPerFile(answer.text, toolPaths);
    if (!messages)
        return results;
    std::vector<NewVersionInstall> installs;
    for (std::size_t k = 0; k < sent.size(); ++k)
        installs.push_back({&locks[k], newVersions[k], false, {}});
    InstallNewVersions(installs);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        ShiftResult& result = results[sent[k]];
        result.state = installs[k].done ? WriteState::Written : WriteState::Failed;
        result.message =
            QByteArray::fromStdString(installs[k].done ? (*messages)[k] : installs[k].error);
    }
    return results;
}

COleDateTime ExtractCaptureDate(const QString& path, bool utcToLocal, std::string* failure) {
    if (failure)
        failure->clear();
    QByteArray value;
    QByteArray error;
    bool bridgeFailure = false;
    if (ReadDateTimeOriginal(value, path, error, &bridgeFailure))
        return ParseExifDateTime(value, utcToLocal);
    // Without an answer nothing is known about the file: the listing would come from a fresh
    // ExifTool and could not tell a missing date from a lost one.
    if (bridgeFailure) {
        if (failure)
            *failure = error.toStdString();
        return COleDateTime();
    }

    ExifToolFileName name(path, false);
    std::string listingError;
    const std::shared_ptr<const TagList> listing =
        ExifToolBridge::Instance().ReadTagListing(ListingKey(path), name.ToolPath(), &listingError);
    name.Finish();
    if (!listing) {
        if (failure)
            *failure = listingError;
        return COleDateTime();
    }
    const std::map<std::string, std::string> tags = GroupTags(*listing, QuickTimeGroup);
    for (const char* description : {MediaCreateDate, TrackCreateDate}) {
        const auto found = tags.find(description);
        if (found != tags.end())
            return ParseExifDateTime(found->second, utcToLocal);
    }
    return COleDateTime();
}

COleDateTime ParseExifDateTime(std::string_view text, bool utcToLocal) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const std::string zeroTerminated(text);
    std::sscanf(zeroTerminated.c_str(), ExifDatePattern, &year, &month, &day, &hour, &minute,
                &second);
    if (year <= 0)
        return COleDateTime();
    COleDateTime date;
    for (int field : {year, month, day, hour, minute, second}) {
        // The fields of a system time hold 0 to 65535; nothing else names a moment.
        if (field < 0 || field > SystemTimeFieldMax)
            return COleDateTime(0.0, COleDateTime::invalid);
    }
    date.SetDateTime(year, month, day, hour, minute, second);
    COleDateTime::Fields back;
    if (date.GetStatus() != COleDateTime::valid || !date.GetFields(back) || back.year != year ||
        back.month != month || back.day != day || back.hour != hour || back.minute != minute ||
        back.second != second) {
        date.SetStatus(COleDateTime::invalid);
        return date;
    }
    return utcToLocal ? UtcToLocalTime(date) : date;
}

COleDateTime UtcToLocalTime(const COleDateTime& date) {
    if (date.GetStatus() != COleDateTime::valid)
        return date;
    const std::optional<COleDateTime> local = platform::UtcDateToLocalDate(date);
    return local ? *local : date;
}

std::map<std::string, std::string> GroupTags(const TagList& listing, const std::string& group) {
    std::map<std::string, std::string> tags;
    for (const TagRecord& record : listing)
        if (record.group == group)
            tags.emplace(record.description, record.value); // keeps the first
    return tags;
}

std::string ListingKey(const QString& path) {
    return platform::NativePath(path).toStdString();
}

QByteArray WideToUtf8(const QString& wide) {
    return platform::WideToUtf8(wide);
}
QString Utf8ToWide(const QByteArray& narrow) {
    return platform::Utf8ToWide(narrow);
}
