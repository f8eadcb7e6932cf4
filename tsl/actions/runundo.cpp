#include "runundo.h"

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>
#include <variant>

#include "platform/filetime.h"
#include "platform/files.h"
#include "platform/syserror.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/nativedates.h"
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

namespace {

// The old dates of one file of the run, on their way back: the file locked, what goes back, and
// the journal's entry of the write.
struct DatesBack {
    const JournalChange* change;
    PhotoLock photo;
    std::vector<CopyAssignment> restoring;
    JournalChange entry;
    bool timesBack = false; // the modified and accessed times go back too
};

// The write that gives the locked file of change back its old dates, with the copies it holds
// now.
DatesBack PlanDatesBack(const JournalChange& change, PhotoLock photo,
                        const std::vector<DateCopy>& now) {
    DatesBack back{&change, std::move(photo), RestoringAssignments(now, change.datesBefore), {}};
    JournalChange& entry = back.entry;
    entry.path = change.path;
    entry.identity = change.identity;
    entry.changesDates = true;
    entry.datesBefore = now;
    entry.datesAfter = change.datesBefore;
    // The modified and accessed times go back too, unless the file was written since the run
    // (its modified time is no longer the one the run left).
    const std::optional<JournalTimes> timesNow = ModifiedAndAccessedTimes(back.photo.Descriptor());
    back.timesBack = change.changesTimes && timesNow && change.timesBefore.modified &&
                     timesNow->modified == change.timesAfter.modified;
    if (back.timesBack) {
        entry.changesTimes = true;
        entry.timesBefore = *timesNow;
        entry.timesAfter = change.timesBefore;
        entry.timesAfter.created.reset();
    }
    return back;
}

// Once the old dates are written: the times go back, the journal records the write as done,
// and the line says whether the file holds what it held before the run. held is what the file
// holds now where that is known (bytes written in place and read back), or else read.
UndoOutcome AfterDatesBack(DatesBack& back, RunJournal& journal,
                           const std::optional<std::vector<DateCopy>>& held = std::nullopt) {
    const JournalChange& change = *back.change;
    JournalChange& entry = back.entry;
    std::string ignored;
    if (const auto now = held ? held : ReadDateCopies(change.path, ignored))
        entry.datesAfter = KnownCopies(*now, change);
    // After the reading, which moves the accessed time.
    const int timesError =
        back.timesBack ? SetModifiedAndAccessedTimes(back.photo.Descriptor(), entry.timesAfter) : 0;
    if (const auto after = ModifiedAndAccessedTimes(back.photo.Descriptor());
        after && back.timesBack)
        entry.timesAfter = *after;
    journal.RecordDone(entry);
    if (!SameCopies(entry.datesAfter, change.datesBefore))
        return {QStringLiteral("failed"),
                QStringLiteral("The old dates were written, but the file does not hold them as "
                               "they were.")};
    if (timesError != 0)
        return {QStringLiteral("failed"),
                QStringLiteral("The old dates were written, but the modified and accessed dates "
                               "could not be given back: ") +
                    platform::SystemErrorText(timesError)};
    if (change.changesTimes && !back.timesBack)
        return {QStringLiteral("ok"),
                QStringLiteral("The old dates were written; the modified date was left as it "
                               "is: the file was written since the run.")};
    return {QStringLiteral("ok"), QString()};
}

// Writes the old dates of one file, the usual way (in place where they can be, otherwise
// through ExifTool).
UndoOutcome WriteDatesBack(DatesBack& back, RunJournal& journal, ExifToolBridge& bridge) {
    QString error;
    if (!journal.RecordBefore(back.entry, error))
        return {QStringLiteral("failed"), error};
    const ExifToolResult written = WriteCopyAssignments(bridge, back.photo, back.restoring);
    if (!written.Succeeded()) {
        if (platform::GetFileStamp(back.photo.Descriptor()) == back.photo.Stamp())
            journal.RecordUnchanged(back.entry);
        return {QStringLiteral("failed"), QString::fromStdString(written.text)};
    }
    return AfterDatesBack(back, journal);
}

// Writes the old dates of several files in place together, as the run wrote them: the journal
// records them all with one wait for the disk, and their bytes are made durable with one wait
// per file system. Each one's line, in order.
std::vector<UndoOutcome> WriteDatesBackTogether(std::vector<DatesBack>& group,
                                                std::vector<nativedates::PatchBytes>& patches,
                                                RunJournal& journal) {
    std::vector<UndoOutcome> outcomes(group.size());
    std::vector<JournalChange> entries;
    for (const DatesBack& back : group)
        entries.push_back(back.entry);
    QString error;
    if (!journal.RecordBefore(entries, error)) {
        for (UndoOutcome& outcome : outcomes)
            outcome = {QStringLiteral("failed"), error};
        return outcomes;
    }
    std::vector<const PhotoLock*> written;
    std::vector<std::size_t> writtenAt;
    for (std::size_t i = 0; i < group.size(); ++i) {
        std::string why;
        if (nativedates::WritePatch(group[i].photo, patches[i], why)) {
            written.push_back(&group[i].photo);
            writtenAt.push_back(i);
            continue;
        }
        if (platform::GetFileStamp(group[i].photo.Descriptor()) == group[i].photo.Stamp())
            journal.RecordUnchanged(group[i].entry);
        outcomes[i] = {QStringLiteral("failed"), QString::fromStdString(why)};
    }
    const std::vector<std::string> durable = nativedates::MakeDurable(written);
    for (std::size_t k = 0; k < writtenAt.size(); ++k) {
        DatesBack& back = group[writtenAt[k]];
        std::string why = durable[k];
        if (why.empty() && nativedates::ConfirmPatch(back.photo, patches[writtenAt[k]], false, why))
            outcomes[writtenAt[k]] = AfterDatesBack(
                back, journal, IntendedCopies(back.entry.datesBefore, back.restoring));
        else
            outcomes[writtenAt[k]] = {QStringLiteral("failed"), QString::fromStdString(why)};
    }
    return outcomes;
}

// How many files are written back together at most.
constexpr std::size_t GroupSize = 16;

} // namespace

UndoCounts
TakeRunBack(const JournalRun& run, RunJournal& journal, ExifToolBridge& bridge,
            const std::function<void(const QString& path, const UndoOutcome& outcome)>& onFile,
            Generics::Threading::RunControl* control) {
    UndoCounts counts;
    const auto report = [&](const QString& path, const UndoOutcome& outcome) {
        const QString& status = outcome.status;
        ++(status == QLatin1String("ok")            ? counts.restored
           : status == QLatin1String("failed")      ? counts.failed
           : status == QLatin1String("not changed") ? counts.unchanged
                                                    : counts.left);
        onFile(path, outcome);
    };
    // The files whose old dates are written in place together, and the lines waiting for them
    // (each its outcome, or its place in the group), so that lines keep the order of the files.
    std::vector<DatesBack> group;
    std::vector<nativedates::PatchBytes> patches;
    std::vector<std::pair<QString, std::variant<UndoOutcome, std::size_t>>> waiting;
    const auto flush = [&] {
        const std::vector<UndoOutcome> written =
            group.empty() ? std::vector<UndoOutcome>{}
                          : WriteDatesBackTogether(group, patches, journal);
        for (const auto& [path, line] : waiting)
            report(path, std::holds_alternative<UndoOutcome>(line)
                             ? std::get<UndoOutcome>(line)
                             : written[std::get<std::size_t>(line)]);
        group.clear();
        patches.clear();
        waiting.clear();
    };
    // The last write first, so that a file written twice gets its first old values.
    for (auto change = run.changes.rbegin(); change != run.changes.rend(); ++change) {
        if (!change->changesDates && !change->changesTimes)
            continue;
        if (control && !control->Proceed())
            break;
        if (!change->changesDates) {
            flush();
            const auto [status, message] = UndoTimes(*change, journal);
            report(change->path, {status, message});
            continue;
        }
        // A file written twice goes back one write at a time; so does a group that is full.
        if (group.size() == GroupSize ||
            std::any_of(group.begin(), group.end(), [&](const DatesBack& back) {
                return back.change->identity.device == change->identity.device &&
                       back.change->identity.inode == change->identity.inode;
            }))
            flush();
        // The files of a group are locked without waiting (a process that waits while holding
        // locks could wait for another that does the same); one that is busy is waited for
        // alone.
        int lockError = 0;
        std::optional<PhotoLock> photo = PhotoLock::Acquire(change->path, false, lockError);
        if (!photo && lockError == EWOULDBLOCK) {
            flush();
            photo = PhotoLock::Acquire(change->path, true, lockError);
        }
        std::vector<DateCopy> now;
        if (!photo) {
            waiting.push_back(
                {change->path,
                 UndoOutcome{QStringLiteral("left alone"),
                             lockError == ENOENT ? QStringLiteral("Left alone: the file is gone.")
                                                 : PhotoLock::ErrorText(lockError)}});
            continue;
        }
        if (const auto why = WhyLeftAlone(*change, *photo, now)) {
            // A write that a kill cut off before it began left the file as it was.
            waiting.push_back(
                {change->path, UndoOutcome{why->startsWith(QLatin1String("Not changed"))
                                               ? QStringLiteral("not changed")
                                               : QStringLiteral("left alone"),
                                           *why}});
            continue;
        }
        DatesBack back = PlanDatesBack(*change, std::move(*photo), now);
        std::string error;
        std::optional<nativedates::PatchBytes> patch =
            nativedates::PreparePatch(back.photo, back.restoring, error);
        if (patch) {
            waiting.push_back({change->path, group.size()});
            group.push_back(std::move(back));
            patches.push_back(std::move(*patch));
        } else if (!error.empty()) {
            waiting.push_back({change->path, UndoOutcome{QStringLiteral("failed"),
                                                         QString::fromStdString(error)}});
        } else {
            // Not in place: through ExifTool, alone.
            flush();
            report(change->path, WriteDatesBack(back, journal, bridge));
        }
    }
    flush();
    return counts;
}
