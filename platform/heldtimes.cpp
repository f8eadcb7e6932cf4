#include "heldtimes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include <QFile>

#include "oledatetime.h"

namespace platform {

namespace {

constexpr FileTime Day = 86'400 * TicksPerSecond;

// The farthest times asked for when a range is measured: 9999-12-31 23:59:59 and
// 0001-01-01 00:00:00 UTC. A file system that clamps keeps its own limits instead.
constexpr std::int64_t FarthestUnixSeconds = 253'402'300'799;
constexpr std::int64_t EarliestUnixSeconds = -62'135'596'800;

struct Range {
    FileTime earliest = 0;
    FileTime latest = 0;
};

std::optional<FileTime> TimeOf(const FileTimes& times, TimeKind kind) {
    switch (kind) {
    case TimeKind::Created:
        return times.creation;
    case TimeKind::Modified:
        return FileTimeFromUnix(times.lastWriteExact.tv_sec, times.lastWriteExact.tv_nsec);
    case TimeKind::Accessed:
        return FileTimeFromUnix(times.lastAccessExact.tv_sec, times.lastAccessExact.tv_nsec);
    }
    return std::nullopt;
}

std::optional<FileTime> WrittenTime(const TimesToWrite& written, TimeKind kind) {
    const auto of = [](const std::optional<timespec>& t) -> std::optional<FileTime> {
        if (!t)
            return std::nullopt;
        return FileTimeFromUnix(t->tv_sec, t->tv_nsec);
    };
    switch (kind) {
    case TimeKind::Created:
        if (!written.creation || written.exactCreation)
            return written.creation;
        // Written in whole seconds (OpenedFile::WriteTimes).
        return *written.creation -
               (*written.creation % TicksPerSecond + TicksPerSecond) % TicksPerSecond;
    case TimeKind::Modified:
        return of(written.lastWrite);
    case TimeKind::Accessed:
        return of(written.lastAccess);
    }
    return std::nullopt;
}

// The type of the file system that holds an open file, as /proc/self/mountinfo names it
// ("ext4", "vfat", "fuse.fusefat"); empty when it can't be told.
QString MountType(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {};
    const QByteArray device =
        QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    // "36 35 98:0 /root /mnt rw,noatime master:1 - ext4 /dev/sda1 rw": the third field is the
    // device, the first one after the separator the type.
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields[2] != device)
            continue;
        const qsizetype separator = fields.indexOf("-");
        if (separator > 0 && separator + 1 < fields.size())
            return QString::fromLatin1(fields[separator + 1]);
    }
    return {};
}

// The FAT family (the kernel's drivers and those in user space) keeps dates from 1980-01-01
// to 2107-12-31 in local time.
std::optional<Range> KnownRange(const QString& type) {
    static const QStringList fat{QStringLiteral("vfat"), QStringLiteral("msdos"),
                                 QStringLiteral("exfat"), QStringLiteral("fuse.fusefat"),
                                 QStringLiteral("fuse.exfat")};
    if (!fat.contains(type))
        return std::nullopt;
    const auto earliest = LocalDateToFileTime(COleDateTime(1980, 1, 1, 0, 0, 0));
    const auto latest = LocalDateToFileTime(COleDateTime(2107, 12, 31, 23, 59, 58));
    if (!earliest || !latest)
        return std::nullopt;
    return Range{*earliest, *latest};
}

// Writes one time of the file and reads back what the file system made of it.
std::optional<FileTime> WriteAndReadBack(const OpenedFile& file, TimeKind kind,
                                         std::int64_t unixSeconds) {
    TimesToWrite probe;
    const timespec t{static_cast<time_t>(unixSeconds), 0};
    if (kind == TimeKind::Modified)
        probe.lastWrite = t;
    else
        probe.lastAccess = t;
    QString ignored;
    FileTimes times;
    int error = 0;
    if (!file.WriteTimes(probe, ignored) || !file.ReadTimes(times, error))
        return std::nullopt;
    return TimeOf(times, kind);
}

// The range a file system keeps of a modified or access time, measured on the file itself:
// the kernel clamps a time to the limits of the file system, so the farthest times come back
// as those limits. Trusted only where it explains what the file system made of the time
// wanted; a driver that wraps times around shows no range so. The caller puts the file's own
// time back afterwards.
std::optional<Range> MeasuredRange(const OpenedFile& file, TimeKind kind, FileTime wanted,
                                   FileTime stored) {
    if (kind == TimeKind::Created)
        return std::nullopt;
    const auto latest = WriteAndReadBack(file, kind, FarthestUnixSeconds);
    const auto earliest = WriteAndReadBack(file, kind, EarliestUnixSeconds);
    if (!latest || !earliest || *earliest >= *latest)
        return std::nullopt;
    if (!TimeHeld(kind, std::clamp(wanted, *earliest, *latest), stored))
        return std::nullopt;
    return Range{*earliest, *latest};
}

} // namespace

bool TimeHeld(TimeKind kind, FileTime wanted, FileTime stored) {
    const FileTime tolerance = kind == TimeKind::Accessed ? Day : 2 * TicksPerSecond;
    const FileTime difference = wanted > stored ? wanted - stored : stored - wanted;
    return difference < tolerance;
}

std::vector<TimeNotHeld> CheckWrittenTimes(const OpenedFile& file, const TimesToWrite& written,
                                           const FileTimes& previous) {
    const auto notHeldNow = [&] {
        std::vector<TimeNotHeld> notHeld;
        FileTimes now;
        int error = 0;
        if (!file.ReadTimes(now, error))
            return std::pair(notHeld, now);
        for (const TimeKind kind : {TimeKind::Created, TimeKind::Modified, TimeKind::Accessed}) {
            const std::optional<FileTime> wanted = WrittenTime(written, kind);
            const std::optional<FileTime> stored = TimeOf(now, kind);
            if (!wanted || !stored || TimeHeld(kind, *wanted, *stored))
                continue;
            TimeNotHeld entry;
            entry.kind = kind;
            entry.wanted = *wanted;
            entry.stored = *stored;
            notHeld.push_back(entry);
        }
        return std::pair(notHeld, now);
    };
    auto [notHeld, now] = notHeldNow();
    if (notHeld.empty())
        return notHeld;
    // Some drivers (fusefat) drop a change of the modified or access time that leaves the other
    // one as it is (UTIME_OMIT), without an error: both are given, the other one as it is now.
    if (static_cast<bool>(written.lastWrite) != static_cast<bool>(written.lastAccess)) {
        TimesToWrite both;
        both.lastWrite = written.lastWrite.value_or(now.lastWriteExact);
        both.lastAccess = written.lastAccess.value_or(now.lastAccessExact);
        QString ignored;
        if (file.WriteTimes(both, ignored)) {
            std::tie(notHeld, now) = notHeldNow();
            if (notHeld.empty())
                return notHeld;
        }
    }
    const QString type = MountType(file.Descriptor());
    TimesToWrite putBack;
    putBack.exactCreation = true;
    for (TimeNotHeld& entry : notHeld) {
        std::optional<Range> range = MeasuredRange(file, entry.kind, entry.wanted, entry.stored);
        if (!range)
            range = KnownRange(type);
        // A time inside the range that was not kept all the same (a driver that keeps no
        // access time, say) is no matter of the range.
        if (range && (entry.wanted < range->earliest || entry.wanted > range->latest)) {
            entry.earliest = range->earliest;
            entry.latest = range->latest;
        }
        switch (entry.kind) {
        case TimeKind::Created:
            putBack.creation = previous.creation;
            break;
        case TimeKind::Modified:
            putBack.lastWrite = previous.lastWriteExact;
            break;
        case TimeKind::Accessed:
            putBack.lastAccess = previous.lastAccessExact;
            break;
        }
    }
    // Both times, for the drivers that drop a change of one alone; the other as it is.
    if (putBack.lastWrite || putBack.lastAccess) {
        putBack.lastWrite = putBack.lastWrite.value_or(now.lastWriteExact);
        putBack.lastAccess = putBack.lastAccess.value_or(now.lastAccessExact);
    }
    QString ignored;
    if (!file.WriteTimes(putBack, ignored))
        for (TimeNotHeld& entry : notHeld)
            entry.putBackFailed = true;
    return notHeld;
}

} // namespace platform
