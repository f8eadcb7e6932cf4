#include "runundo.h"

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "platform/filetime.h"
#include "platform/files.h"
#include "platform/syserror.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/photowrite.h"

namespace {

// Copies compared without regard to their order.
bool SameCopies(std::vector<DateCopy> a, std::vector<DateCopy> b) {
    const auto less = [](const DateCopy& x, const DateCopy& y) {
        return std::tie(x.group, x.tag, x.text) < std::tie(y.group, y.tag, y.text);
    };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    return a == b;
}

// The copies among copies that the run knew of: a journal of an older version of Tessel names
// fewer of them, and a date added since by another program is none of the run's business.
std::vector<DateCopy> KnownCopies(const std::vector<DateCopy>& copies,
                                  const JournalChange& change) {
    std::vector<DateCopy> known;
    for (const DateCopy& copy : copies) {
        const auto same = [&copy](const DateCopy& k) {
            return k.group == copy.group && k.tag == copy.tag;
        };
        if (std::any_of(change.datesBefore.begin(), change.datesBefore.end(), same) ||
            std::any_of(change.datesAfter.begin(), change.datesAfter.end(), same))
            known.push_back(copy);
    }
    return known;
}

// Why a file of the run is left alone, or nullopt when its old dates can go back; reads the
// copies it holds into now.
std::optional<QString> WhyLeftAlone(const JournalChange& change, const PhotoLock& photo,
                                    std::vector<DateCopy>& now) {
    if (photo.Stamp().device != change.identity.device ||
        photo.Stamp().inode != change.identity.inode)
        return QStringLiteral("Left alone: another file has this name since the run (it was "
                              "moved or replaced).");
    std::string error;
    const std::optional<std::vector<DateCopy>> copies = ReadDateCopies(photo, error);
    if (!copies)
        return QString::fromStdString(error);
    now = KnownCopies(*copies, change);
    if (SameCopies(now, change.datesBefore))
        return QStringLiteral("Not changed: the file holds the dates it had before the run.");
    if (!SameCopies(now, change.datesAfter))
        return QStringLiteral("Left alone: the file's dates changed since the run.");
    return std::nullopt;
}

timespec TimespecOf(std::int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        --t.tv_sec;
    }
    return t;
}

// Puts back the file times of a change; the line's status and message.
std::pair<QString, QString> UndoTimes(const JournalChange& change, RunJournal& journal) {
    int error = 0;
    const auto file =
        platform::OpenedFile::Open(change.path, platform::OpenedFile::Purpose::WriteTimes, error);
    platform::FileTimes times;
    if (!file || !file->ReadTimes(times, error))
        return {QStringLiteral("left alone"), error == ENOENT
                                                  ? QStringLiteral("Left alone: the file is gone.")
                                                  : platform::SystemErrorText(error)};
    if (times.identity.device != change.identity.device ||
        times.identity.inode != change.identity.inode)
        return {QStringLiteral("left alone"),
                QStringLiteral("Left alone: another file has this name since the run (it was moved "
                               "or replaced).")};
    const JournalTimes now = JournalTimesOf(times, change.timesAfter);
    // The last-access time moves whenever the file is read: only the times the user sees
    // decide whether the file changed since.
    if (now.created != change.timesAfter.created || now.modified != change.timesAfter.modified) {
        if (JournalTimesOf(times, change.timesBefore).modified == change.timesBefore.modified &&
            JournalTimesOf(times, change.timesBefore).created == change.timesBefore.created)
            return {QStringLiteral("not changed"),
                    QStringLiteral("Not changed: the file has the times it had before the run.")};
        return {QStringLiteral("left alone"),
                QStringLiteral("Left alone: the file's times changed since the run.")};
    }
    platform::TimesToWrite write;
    write.exactCreation = true;
    if (change.timesBefore.created)
        write.creation = platform::FileTimeFromUnix(0, 0) + *change.timesBefore.created / 100;
    if (change.timesBefore.modified)
        write.lastWrite = TimespecOf(*change.timesBefore.modified);
    if (change.timesBefore.accessed)
        write.lastAccess = TimespecOf(*change.timesBefore.accessed);
    JournalChange entry = change;
    entry.timesBefore = now;
    entry.timesAfter = change.timesBefore;
    entry.changesDates = false;
    QString why;
    if (!journal.RecordBefore(entry, why))
        return {QStringLiteral("failed"), why};
    const std::optional<platform::FileStamp> untouched = platform::GetFileStamp(file->Descriptor());
    if (!file->WriteTimes(write, why)) {
        if (untouched && platform::GetFileStamp(file->Descriptor()) == untouched)
            journal.RecordUnchanged(entry);
        return {QStringLiteral("failed"), why};
    }
    journal.RecordDone(entry);
    return {QStringLiteral("ok"), QString()};
}

} // namespace

int FilesToTakeBack(const JournalRun& run) {
    return static_cast<int>(
        std::count_if(run.changes.begin(), run.changes.end(), [](const JournalChange& change) {
            return change.changesDates || change.changesTimes;
        }));
}

UndoCounts
TakeRunBack(const JournalRun& run, RunJournal& journal, ExifToolBridge& bridge,
            const std::function<void(const QString& path, const UndoOutcome& outcome)>& onFile,
            Generics::Threading::RunControl* control) {
    UndoCounts counts;
    QString error;
    // The last write first, so that a file written twice gets its first old values.
    for (auto change = run.changes.rbegin(); change != run.changes.rend(); ++change) {
        if (!change->changesDates && !change->changesTimes)
            continue;
        if (control && !control->Proceed())
            break;
        QString status = QStringLiteral("ok");
        QString message;
        if (!change->changesDates) {
            std::tie(status, message) = UndoTimes(*change, journal);
        } else {
            int lockError = 0;
            const std::optional<PhotoLock> photo =
                PhotoLock::Acquire(change->path, true, lockError);
            std::vector<DateCopy> now;
            if (!photo) {
                status = QStringLiteral("left alone");
                message = lockError == ENOENT ? QStringLiteral("Left alone: the file is gone.")
                                              : PhotoLock::ErrorText(lockError);
            } else if (const auto why = WhyLeftAlone(*change, *photo, now)) {
                // A write that a kill cut off before it began left the file as it was.
                status = why->startsWith(QLatin1String("Not changed"))
                             ? QStringLiteral("not changed")
                             : QStringLiteral("left alone");
                message = *why;
            } else {
                JournalChange entry;
                entry.path = change->path;
                entry.identity = change->identity;
                entry.changesDates = true;
                entry.datesBefore = now;
                entry.datesAfter = change->datesBefore;
                // The modified and accessed times go back too, unless the file was written
                // since the run (its modified time is no longer the one the run left).
                const std::optional<JournalTimes> timesNow =
                    ModifiedAndAccessedTimes(photo->Descriptor());
                const bool timesBack = change->changesTimes && timesNow &&
                                       change->timesBefore.modified &&
                                       timesNow->modified == change->timesAfter.modified;
                if (timesBack) {
                    entry.changesTimes = true;
                    entry.timesBefore = *timesNow;
                    entry.timesAfter = change->timesBefore;
                    entry.timesAfter.created.reset();
                }
                const std::vector<CopyAssignment> restoring =
                    RestoringAssignments(now, change->datesBefore);
                ExifToolResult written;
                if (!journal.RecordBefore(entry, error)) {
                    status = QStringLiteral("failed");
                    message = error;
                } else if (written = WriteCopyAssignments(bridge, *photo, restoring);
                           !written.Succeeded()) {
                    status = QStringLiteral("failed");
                    message = QString::fromStdString(written.text);
                    if (platform::GetFileStamp(photo->Descriptor()) == photo->Stamp())
                        journal.RecordUnchanged(entry);
                } else {
                    std::string ignored;
                    if (const auto back = ReadDateCopies(change->path, ignored))
                        entry.datesAfter = KnownCopies(*back, *change);
                    // After the reading, which moves the accessed time.
                    const int timesError =
                        timesBack
                            ? SetModifiedAndAccessedTimes(photo->Descriptor(), entry.timesAfter)
                            : 0;
                    if (const auto after = ModifiedAndAccessedTimes(photo->Descriptor());
                        after && timesBack)
                        entry.timesAfter = *after;
                    journal.RecordDone(entry);
                    if (!SameCopies(entry.datesAfter, change->datesBefore)) {
                        status = QStringLiteral("failed");
                        message = QStringLiteral("The old dates were written, but the file does "
                                                 "not hold them as they were.");
                    } else if (timesError != 0) {
                        status = QStringLiteral("failed");
                        message = QStringLiteral("The old dates were written, but the modified "
                                                 "and accessed dates could not be given back: ") +
                                  platform::SystemErrorText(timesError);
                    } else if (change->changesTimes && !timesBack) {
                        message = QStringLiteral("The old dates were written; the modified date "
                                                 "was left as it is: the file was written since "
                                                 "the run.");
                    }
                }
            }
        }
        ++(status == QLatin1String("ok")            ? counts.restored
           : status == QLatin1String("failed")      ? counts.failed
           : status == QLatin1String("not changed") ? counts.unchanged
                                                    : counts.left);
        onFile(change->path, UndoOutcome{status, message});
    }
    return counts;
}
