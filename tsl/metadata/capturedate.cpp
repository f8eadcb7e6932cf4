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
#include "tsl/metadata/nativedates.h"
#include "tsl/metadata/photowrite.h"
#include "tsl/metadata/runjournal.h"
#include "tsl/metadata/sidecars.h"

namespace {

constexpr char TempPrefix[] = "exif";
constexpr char DateTimeOriginalOption[] = "-DateTimeOriginal";
constexpr char QuickTimeGroup[] = "QuickTime";
constexpr char MediaCreateDate[] = "Media Create Date";
constexpr char TrackCreateDate[] = "Track Create Date";
// Each number is read up to six characters: a longer one would overflow an int (and come back
// as some other number), and no field of a date reaches six digits anyway.
constexpr char ExifDatePattern[] = "%6d:%6d:%6d %6d:%6d:%6d";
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
    if (ansi == path.toUtf8() && !lineBreak) {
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

// The copies of a file's dates, read in one request.
ExifToolResult ReadCopies(const QString& path) {
    ExifToolFileName name(path, false);
    std::vector<std::string> toolPaths{name.ToolPath()};
    ExifToolResult result = ExifToolBridge::Instance().ReadTagOfFiles(DateCopyReadOptions(),
                                                                      {name.TypePath()}, toolPaths);
    name.Finish();
    return result;
}

} // namespace

std::optional<std::vector<DateCopy>> ReadDateCopies(const QString& path, std::string& error) {
    if (std::optional<std::vector<DateCopy>> copies = nativedates::ReadCopies(path))
        return copies;
    const ExifToolResult result = ReadCopies(path);
    if (!result.Succeeded()) {
        error = result.text;
        return std::nullopt;
    }
    return ExifToolProtocol::ParseDateCopies(result.reply);
}

std::optional<std::vector<DateCopy>> ReadDateCopies(const PhotoLock& photo, std::string& error) {
    if (std::optional<std::vector<DateCopy>> copies =
            nativedates::ReadCopies(photo.Descriptor(), photo.Path()))
        return copies;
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
        DateCopyReadOptions(), {platform::WideToAnsi(photo.Path()).toStdString()}, toolPaths);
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

COleDateTime CaptureDateOf(const std::vector<DateCopy>& copies, bool utcToLocal) {
    const std::vector<StoredDate> dates = StoredDates(copies);
    const std::optional<std::size_t> shown = ShownDate(dates);
    if (!shown)
        return COleDateTime();
    const StoredDate& stored = dates[*shown];
    // A DateTimeOriginal in another form (a date alone, a zero or impossible date) is read as
    // the EXIF form reads.
    if (!stored.date)
        return ParseExifDateTime(copies[stored.copy].text, utcToLocal);
    return LocalDateOf(*stored.date, utcToLocal);
}

namespace {

// The change in one file: the photo itself or one of its sidecars.
bool WriteChangeInto(const CaptureDateChange& change, const PhotoLock& photo, QByteArray& message,
                     std::string* unusualCopies, const WriteFileTimes& times) {
    // The file's times before this write reads it, for the journal.
    std::optional<JournalTimes> timesBefore = ModifiedAndAccessedTimes(photo.Descriptor());
    // The accessed time before the action's own earlier reading moved it.
    if (timesBefore && times.accessedBefore && times.accessedBeforeOf &&
        times.accessedBeforeOf->device == photo.Stamp().device &&
        times.accessedBeforeOf->inode == photo.Stamp().inode)
        timesBefore->accessed = times.accessedBefore;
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
        // The modified and accessed times too, so that an undo gives them back as they were.
        if (timesBefore) {
            entry.changesTimes = true;
            entry.timesBefore = *timesBefore;
            entry.timesAfter = *timesBefore;
        }
        QString why;
        if (!journal->RecordBefore(entry, why)) {
            message = why.toUtf8();
            return false;
        }
    }
    const ExifToolResult written =
        WriteCopyAssignments(ExifToolBridge::Instance(), photo, *assignments, times.keepModified);
    const bool ok = written.Succeeded();
    message = QByteArray::fromStdString(written.text);
    if (ok && journal) {
        std::string ignored;
        if (const auto now = ReadDateCopies(photo, ignored))
            entry.datesAfter = *now;
        if (const auto after = ModifiedAndAccessedTimes(photo.Descriptor()); after && timesBefore)
            entry.timesAfter = *after;
        journal->RecordDone(entry);
    } else if (journal && platform::GetFileStamp(photo.Descriptor()) == photo.Stamp()) {
        // Refused before anything reached the file (such as a file that is no photo).
        journal->RecordUnchanged(entry);
    }
    if (ok && unusualCopies)
        *unusualCopies = UnusualCopiesChanged(*assignments);
    return ok;
}

// The file name of a path, for a message.
QString FileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

ExifToolResult WriteCopyAssignments(ExifToolBridge& bridge, const PhotoLock& photo,
                                    const std::vector<CopyAssignment>& assignments,
                                    bool keepModified) {
    std::string error;
    switch (nativedates::Patch(photo, assignments, keepModified, error)) {
    case nativedates::PatchResult::Written:
        bridge.ForgetTagListing(ListingKey(photo.Path()));
        return {};
    case nativedates::PatchResult::Failed:
        return {ExifToolFailure::NotWritten, {}, error};
    case nativedates::PatchResult::NotNative:
        break;
    }
    return WriteNewVersion(bridge, ExifToolProtocol::AssignmentArguments(assignments), photo,
                           keepModified);
}

bool WriteCaptureDateChange(const CaptureDateChange& change, const PhotoLock& photo,
                            QByteArray& message, std::string* unusualCopies,
                            const WriteFileTimes& times, std::vector<QString>* sidecarsChanged) {
    message.clear();
    if (unusualCopies)
        unusualCopies->clear();
    if (sidecarsChanged)
        sidecarsChanged->clear();
    // A type ExifTool is not given fails the same way as the write itself would.
    if (!ExifToolBridge::Instance().IsToolType(platform::WideToAnsi(photo.Path()).toStdString()))
        return false;
    if (!WriteChangeInto(change, photo, message, unusualCopies, times))
        return false;
    // The photo's sidecars get the same change, each under its own lock, after the photo: a
    // sidecar never tells of a change its photo did not get. One without any copy of the date
    // has nothing to change and is left as it is.
    for (const QString& path : SidecarsOf(photo.Path())) {
        int error = 0;
        std::optional<PhotoLock> sidecar = PhotoLock::Acquire(path, true, error);
        QByteArray why;
        // The name must still lead to the file opened, and not through a link swapped in
        // since it was found: otherwise the sidecar is another file by now and is left.
        struct stat named {};
        if (sidecar && (lstat(platform::NativePath(path).constData(), &named) != 0 ||
                        !S_ISREG(named.st_mode) || named.st_dev != sidecar->Stamp().device ||
                        named.st_ino != sidecar->Stamp().inode))
            continue;
        if (sidecar) {
            std::string readError;
            const std::optional<std::vector<DateCopy>> copies = ReadDateCopies(*sidecar, readError);
            if (copies && !ShownDate(StoredDates(*copies)))
                continue;
            if (WriteChangeInto(change, *sidecar, why, nullptr, {times.keepModified, {}, {}})) {
                if (sidecarsChanged)
                    sidecarsChanged->push_back(path);
                continue;
            }
        } else {
            why = PhotoLock::ErrorText(error).toUtf8();
        }
        message = QStringLiteral("The file was written, but not its sidecar %1: %2")
                      .arg(FileNameOf(path), QString::fromUtf8(why))
                      .toUtf8();
        return false;
    }
    return true;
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

bool ReadTagValues(const QString& path, const std::vector<std::string>& tagOptions,
                   std::map<std::string, std::string>& values, std::string& error,
                   bool* bridgeFailure) {
    values.clear();
    ExifToolFileName name(path, false);
    std::vector<std::string> options{"-s"};
    options.insert(options.end(), tagOptions.begin(), tagOptions.end());
    std::vector<std::string> toolPaths{name.ToolPath()};
    const ExifToolResult result =
        ExifToolBridge::Instance().ReadTagOfFiles(options, {name.TypePath()}, toolPaths);
    name.Finish();
    if (bridgeFailure)
        *bridgeFailure = result.BridgeFailure();
    if (!result.Succeeded()) {
        error = result.text;
        return false;
    }
    // "GPSDateStamp                    : 2015:01:02"
    for (const std::string_view line : ExifToolProtocol::Lines(result.reply)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string tag = ExifToolProtocol::Trimmed(line.substr(0, colon));
        if (!tag.empty() && !values.count(tag))
            values[tag] = ExifToolProtocol::Trimmed(line.substr(colon + 1));
    }
    return true;
}

std::vector<std::optional<std::vector<DateCopy>>>
ReadDateCopiesOfFiles(const std::vector<QString>& paths, std::vector<bool>* readInPlace,
                      bool inPlaceOnly) {
    std::vector<std::optional<std::vector<DateCopy>>> values(paths.size());
    if (readInPlace)
        readInPlace->assign(paths.size(), false);
    std::vector<std::size_t> asked; // index into paths of each file sent
    std::vector<std::string> typePaths;
    std::vector<std::string> toolPaths;
    ExifToolBridge& bridge = ExifToolBridge::Instance();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if ((values[i] = nativedates::ReadCopies(paths[i]))) {
            if (readInPlace)
                (*readInPlace)[i] = true;
            continue;
        }
        if (inPlaceOnly)
            continue;
        const QByteArray ansi = platform::WideToAnsi(paths[i]);
        if (ansi != paths[i].toUtf8() || !bridge.IsToolType(ansi.toStdString()))
            continue;
        asked.push_back(i);
        typePaths.push_back(ansi.toStdString());
        toolPaths.push_back(platform::NativePath(paths[i]).toStdString());
    }
    // ExifTool heads the parts of its answer only when it is given more than one file.
    if (asked.size() < 2)
        return values;
    const ExifToolResult result =
        bridge.ReadTagOfFiles(DateCopyReadOptions(), typePaths, toolPaths);
    if (!result.Succeeded())
        return values;
    const std::optional<std::vector<std::vector<DateCopy>>> found =
        ExifToolProtocol::DateCopiesOfFiles(result.reply, toolPaths);
    if (!found)
        return values;
    for (std::size_t k = 0; k < asked.size(); ++k)
        values[asked[k]] = (*found)[k];
    return values;
}

bool IsPlainExifDateText(const QByteArray& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}:\\d{2}:\\d{2} \\d{2}:\\d{2}:\\d{2}\\z"));
    // ExifTool shifts the dates of all but the first file of a request as seconds since
    // 1970, and leaves earlier dates unshifted.
    return form.match(QString::fromLatin1(text)).hasMatch() && text.left(4).toInt() >= 1970;
}

std::vector<ShiftResult> ShiftDateCopies(const std::vector<ShiftJob>& jobs,
                                         const std::vector<CopyAssignment>& targets,
                                         std::int32_t seconds, bool keepModified) {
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
    if (sent.size() < 2 || targets.empty())
        return results;
    const std::int64_t span = seconds;
    const std::int64_t whole = span < 0 ? -span : span;
    char amount[96];
    std::snprintf(amount, sizeof amount, "%s=0:0:%lld %lld:%lld:%lld", span < 0 ? "-" : "+",
                  static_cast<long long>(whole / 86400),
                  static_cast<long long>(whole % 86400 / 3600),
                  static_cast<long long>(whole % 3600 / 60), static_cast<long long>(whole % 60));
    std::vector<std::string> options{"-o", folder->Path() + "/%f.%e"};
    for (const CopyAssignment& target : targets)
        options.push_back("-" + target.group + ":" + target.tag + amount);
    const ExifToolResult answer =
        ExifToolBridge::Instance().WriteTagOfFiles(options, typePaths, toolPaths);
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
        installs.push_back({&locks[k], newVersions[k], false, {}, keepModified});
    InstallNewVersions(installs);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        ShiftResult& result = results[sent[k]];
        result.state = installs[k].done ? WriteState::Written : WriteState::Failed;
        if (installs[k].done)
            result.timesAfter = ModifiedAndAccessedTimes(locks[k].Descriptor());
        result.message =
            QByteArray::fromStdString(installs[k].done ? (*messages)[k] : installs[k].error);
    }
    return results;
}

std::vector<ShiftResult> WriteInPlaceTogether(const std::vector<InPlaceJob>& jobs,
                                              bool keepModified, RunJournal* journal) {
    std::vector<ShiftResult> results(jobs.size());
    for (ShiftResult& result : results)
        result.state = WriteState::Untouched;
    // The files that qualify, each locked, with the bytes of its change and its journal entry.
    struct Ready {
        std::size_t job;
        PhotoLock photo;
        nativedates::PatchBytes patch;
        JournalChange entry;
    };
    std::vector<Ready> ready;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const InPlaceJob& job = jobs[i];
        int lockError = 0;
        std::optional<PhotoLock> photo = PhotoLock::Acquire(job.path, false, lockError);
        if (!photo || photo->Stamp() != job.stamp)
            continue;
        std::string error;
        std::optional<nativedates::PatchBytes> patch =
            nativedates::PreparePatch(*photo, job.assignments, error);
        // A refusal is left to the usual write as well, which reads the file again and says why.
        if (!patch)
            continue;
        JournalChange entry;
        entry.path = job.path;
        entry.identity = {job.stamp.device, job.stamp.inode};
        entry.changesDates = true;
        entry.datesBefore = job.before;
        entry.datesAfter = IntendedCopies(job.before, job.assignments);
        if (job.timesBefore) {
            entry.changesTimes = true;
            entry.timesBefore = *job.timesBefore;
            entry.timesAfter = *job.timesBefore;
        }
        ready.push_back({i, std::move(*photo), std::move(*patch), std::move(entry)});
    }
    if (ready.empty())
        return results;
    if (journal) {
        std::vector<JournalChange> entries;
        for (const Ready& r : ready)
            entries.push_back(r.entry);
        QString why;
        // A run that can't record its writes leaves them to the usual write, which says why.
        if (!journal->RecordBefore(entries, why))
            return results;
    }
    std::vector<const PhotoLock*> written;
    std::vector<Ready*> writtenReady;
    for (Ready& r : ready) {
        std::string error;
        if (nativedates::WritePatch(r.photo, r.patch, error)) {
            written.push_back(&r.photo);
            writtenReady.push_back(&r);
            continue;
        }
        ShiftResult& result = results[r.job];
        result.state = WriteState::Failed;
        result.message = QByteArray::fromStdString(error);
        if (journal && platform::GetFileStamp(r.photo.Descriptor()) == r.photo.Stamp())
            journal->RecordUnchanged(r.entry);
    }
    const std::vector<std::string> durable = nativedates::MakeDurable(written);
    for (std::size_t k = 0; k < writtenReady.size(); ++k) {
        Ready& r = *writtenReady[k];
        ShiftResult& result = results[r.job];
        std::string error = durable[k];
        if (error.empty() && nativedates::ConfirmPatch(r.photo, r.patch, keepModified, error)) {
            result.state = WriteState::Written;
            result.timesAfter = ModifiedAndAccessedTimes(r.photo.Descriptor());
            if (journal) {
                if (result.timesAfter && r.entry.changesTimes)
                    r.entry.timesAfter = *result.timesAfter;
                journal->RecordDone(r.entry);
            }
            ExifToolBridge::Instance().ForgetTagListing(ListingKey(r.photo.Path()));
            continue;
        }
        result.state = WriteState::Failed;
        result.message = QByteArray::fromStdString(error);
    }
    return results;
}

COleDateTime ExtractCaptureDate(const QString& path, bool utcToLocal, std::string* failure) {
    if (failure)
        failure->clear();
    if (const std::optional<std::vector<DateCopy>> copies = nativedates::ReadCopies(path))
        return CaptureDateOf(*copies, utcToLocal);
    const ExifToolResult result = ReadCopies(path);
    if (result.Succeeded())
        return CaptureDateOf(ExifToolProtocol::ParseDateCopies(result.reply), utcToLocal);
    // Without an answer nothing is known about the file: the listing would come from a fresh
    // ExifTool and could not tell a missing date from a lost one.
    if (result.BridgeFailure() || result.failure != ExifToolFailure::ErrorOutput) {
        if (failure)
            *failure = result.text;
        return COleDateTime();
    }
    // ExifTool had words about the file: its listing, which passes over minor errors, may
    // still hold a movie's dates (QuickTime's, in UTC).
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
        if (found == tags.end())
            continue;
        std::optional<CopyDate> date = ParseCopyDate(found->second);
        if (!date)
            return ParseExifDateTime(found->second, utcToLocal);
        date->offset = 0;
        return LocalDateOf(*date, utcToLocal);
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
