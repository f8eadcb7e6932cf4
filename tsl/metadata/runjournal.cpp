#include "runjournal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/privatefolder.h"

namespace {

constexpr char FolderName[] = "journal";
constexpr char JournalExtension[] = ".jsonl";
// A journal's name while its first line is written.
constexpr char PartialSuffix[] = ".partial";

QString Key(const char* name) {
    return QString::fromLatin1(name);
}

QString Hex(const QString& path) {
    return QString::fromLatin1(platform::NativePath(path).toHex());
}

QString PathFromHex(const QString& hex) {
    return platform::PathFromNative(QByteArray::fromHex(hex.toLatin1()));
}

QJsonArray DatesJson(const std::vector<DateCopy>& copies) {
    QJsonArray out;
    for (const DateCopy& c : copies)
        out.append(QJsonArray{QString::fromStdString(c.group), QString::fromStdString(c.tag),
                              QString::fromStdString(c.text)});
    return out;
}

std::vector<DateCopy> DatesFromJson(const QJsonArray& in) {
    std::vector<DateCopy> copies;
    for (const QJsonValue& v : in) {
        const QJsonArray c = v.toArray();
        copies.push_back({c[0].toString().toStdString(), c[1].toString().toStdString(),
                          c[2].toString().toStdString()});
    }
    return copies;
}

// Times as decimal strings: a JSON number would round 64-bit counts.
QJsonObject TimesJson(const JournalTimes& t) {
    QJsonObject out;
    const auto put = [&](const char* name, const std::optional<std::int64_t>& value) {
        if (value)
            out.insert(Key(name), QString::number(*value));
    };
    put("created", t.created);
    put("modified", t.modified);
    put("accessed", t.accessed);
    return out;
}

JournalTimes TimesFromJson(const QJsonObject& in) {
    JournalTimes t;
    const auto get = [&](const char* name, std::optional<std::int64_t>& value) {
        bool ok = false;
        const qint64 v = in.value(Key(name)).toString().toLongLong(&ok);
        if (ok)
            value = v;
    };
    get("created", t.created);
    get("modified", t.modified);
    get("accessed", t.accessed);
    return t;
}

QJsonObject ChangeJson(const char* kind, const JournalChange& c) {
    QJsonObject o{{Key("kind"), Key(kind)},
                  {Key("path"), Hex(c.path)},
                  {Key("device"), QString::number(static_cast<qulonglong>(c.identity.device))},
                  {Key("inode"), QString::number(static_cast<qulonglong>(c.identity.inode))}};
    if (c.changesDates) {
        o.insert(Key("dates_before"), DatesJson(c.datesBefore));
        o.insert(Key("dates_after"), DatesJson(c.datesAfter));
    }
    if (c.changesTimes) {
        o.insert(Key("times_before"), TimesJson(c.timesBefore));
        o.insert(Key("times_after"), TimesJson(c.timesAfter));
    }
    return o;
}

// A link on the way from the state folder down is refused, never followed nor changed.
bool MakeFolders(const QByteArray& path) {
    return platform::MakePrivateStateFolder(path);
}

std::atomic<RunJournal*> g_active{nullptr};

} // namespace

namespace {

std::int64_t NanosecondsOf(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec TimespecOfNanoseconds(std::int64_t ns) {
    timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        --t.tv_sec;
    }
    return t;
}

JournalTimes TimesOfStat(const struct stat& st) {
    JournalTimes times;
    times.modified = NanosecondsOf(st.st_mtim);
    times.accessed = NanosecondsOf(st.st_atim);
    return times;
}

} // namespace

std::optional<JournalTimes> ModifiedAndAccessedTimes(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return TimesOfStat(st);
}

std::optional<JournalTimes> ModifiedAndAccessedTimes(const QString& path) {
    struct stat st {};
    if (stat(platform::NativePath(path).constData(), &st) != 0)
        return std::nullopt;
    return TimesOfStat(st);
}

int SetModifiedAndAccessedTimes(int fd, const JournalTimes& times) {
    if (!times.modified && !times.accessed)
        return 0;
    const timespec omit{0, UTIME_OMIT};
    const timespec set[2] = {times.accessed ? TimespecOfNanoseconds(*times.accessed) : omit,
                             times.modified ? TimespecOfNanoseconds(*times.modified) : omit};
    return futimens(fd, set) == 0 ? 0 : errno;
}

RunJournal* RunJournal::Active() {
    return g_active.load();
}

void RunJournal::SetActive(RunJournal* journal) {
    g_active.store(journal);
}

QString JournalFolder() {
    const QString state = platform::StateFolder();
    return state.isEmpty() ? QString() : state + QLatin1Char('/') + QLatin1String(FolderName);
}

namespace {

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes a file's name durable in its folder.
void SyncFolder(const QByteArray& folder) {
    const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// Gives from the name to, unless to exists; errno EEXIST when it does.
bool RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second name, then the first one taken away.
    if (link(from.constData(), to.constData()) != 0)
        return false;
    unlink(from.constData());
    return true;
}

} // namespace

std::unique_ptr<RunJournal> RunJournal::Begin(const QString& action, const QStringList& options,
                                              QString& error) {
    const QString folder = JournalFolder();
    if (folder.isEmpty()) {
        error = QStringLiteral(
            "No folder for the run's journal: neither XDG_STATE_HOME nor HOME is set.");
        return nullptr;
    }
    if (!MakeFolders(platform::NativePath(folder))) {
        error = QStringLiteral("The folder of the run's journals can't be used: %1: %2")
                    .arg(folder, ErrnoText(errno));
        return nullptr;
    }
    const QByteArray nativeFolder = platform::NativePath(folder);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Names sort as the runs started (to the millisecond).
        const QString id = now.toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'")) +
                           QStringLiteral("-%1").arg(random() & 0xffffff, 6, 16, QLatin1Char('0'));
        const QString path = folder + QLatin1Char('/') + id + QLatin1String(JournalExtension);
        const QByteArray file = platform::NativePath(path);
        // Written under a name no listing takes for a journal until its first line is
        // durable: a full disk or a kill leaves no empty journal behind.
        const QByteArray partial = file + PartialSuffix;
        const int fd = open(partial.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            error = QStringLiteral("The run's journal can't be made: %1").arg(ErrnoText(errno));
            return nullptr;
        }
        // Held while the run lives: pruning leaves a locked journal alone.
        (void)flock(fd, LOCK_SH);
        std::unique_ptr<RunJournal> journal(new RunJournal(id, path, fd));
        if (!journal->Append(JournalRunLine(now, action, options) + '\n', error, true)) {
            journal->m_kept = false;
            unlink(partial.constData());
            return nullptr;
        }
        if (!RenameNoReplace(partial, file)) {
            const int renameError = errno;
            journal->m_kept = false;
            unlink(partial.constData());
            // Taken by another run, or pruned by one in the instant before it was locked.
            if (renameError == EEXIST || renameError == ENOENT)
                continue;
            error =
                QStringLiteral("The run's journal can't be made: %1").arg(ErrnoText(renameError));
            return nullptr;
        }
        // The journal's name is durable in its folder before the first write.
        SyncFolder(nativeFolder);
        return journal;
    }
    error = QStringLiteral("The run's journal can't be made: no free name.");
    return nullptr;
}

RunJournal::~RunJournal() {
    End();
}

bool RunJournal::End() {
    std::lock_guard lock(m_lock);
    if (m_fd < 0)
        return m_kept;
    if (m_kept && !m_done && m_open == 0) {
        // Nothing was written: there is nothing to take back.
        unlink(platform::NativePath(m_file).constData());
        m_kept = false;
    } else {
        // The lines of writes done, which are not made durable one by one.
        (void)fdatasync(m_fd);
    }
    close(m_fd);
    m_fd = -1;
    return m_kept;
}

bool RunJournal::Append(const QByteArray& lines, QString& error, bool durable) {
    std::lock_guard lock(m_lock);
    if (m_fd < 0) {
        error = QStringLiteral("The run's journal is closed.");
        return false;
    }
    const QByteArray& bytes = lines;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            write(m_fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int writeError = n < 0 ? errno : ENOSPC;
            // A line cut short would spoil the line written after it: it is taken out.
            if (written > 0 && ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
                // Reading passes over a line it can't read; nothing more can be done here.
            }
            error =
                QStringLiteral("The run's journal can't be written: %1").arg(ErrnoText(writeError));
            return false;
        }
        written += n;
    }
    if (durable && fdatasync(m_fd) != 0) {
        error = QStringLiteral("The run's journal can't be made durable: %1").arg(ErrnoText(errno));
        if (ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
            // As above: reading passes over what it can't read.
        }
        return false;
    }
    m_size += bytes.size();
    return true;
}

bool RunJournal::RecordBefore(const JournalChange& change, QString& error) {
    return RecordBefore(std::span(&change, 1), error);
}

bool RunJournal::RecordBefore(std::span<const JournalChange> changes, QString& error) {
    QByteArray lines;
    for (const JournalChange& change : changes)
        lines += JournalChangeLine("before", change) + '\n';
    if (!Append(lines, error, true))
        return false;
    std::lock_guard lock(m_lock);
    m_open += static_cast<int>(changes.size());
    return true;
}

void RunJournal::RecordDone(const JournalChange& change) {
    // Not made durable by itself: a write whose line is lost is read back as one a killed run
    // may have done, which the file itself then tells. The next write's line, or the end of
    // the journal, makes it durable with the lines before it.
    QString ignored;
    (void)Append(JournalChangeLine("done", change) + '\n', ignored, false);
    std::lock_guard lock(m_lock);
    m_done = true;
}

void RunJournal::RecordUnchanged(const JournalChange& change) {
    QString ignored;
    if (!Append(JournalChangeLine("unchanged", change) + '\n', ignored, true))
        return;
    std::lock_guard lock(m_lock);
    --m_open;
}

QByteArray JournalRunLine(const QDateTime& started, const QString& action,
                          const QStringList& options) {
    const QJsonObject head{{Key("kind"), Key("run")},
                           {Key("started"), started.toString(Qt::ISODateWithMs)},
                           {Key("action"), action},
                           {Key("options"), QJsonArray::fromStringList(options)}};
    return QJsonDocument(head).toJson(QJsonDocument::Compact);
}

QByteArray JournalChangeLine(const char* kind, const JournalChange& change) {
    return QJsonDocument(ChangeJson(kind, change)).toJson(QJsonDocument::Compact);
}

std::optional<JournalRun> ParseJournal(const QByteArray& text) {
    JournalRun run;
    bool head = false;
    std::map<QString, std::size_t> byPath;
    std::vector<std::size_t> dropped; // changes that ended unchanged
    for (const QByteArray& line : text.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString kind = o.value(Key("kind")).toString();
        if (kind == QLatin1String("run")) {
            head = true;
            run.started =
                QDateTime::fromString(o.value(Key("started")).toString(), Qt::ISODateWithMs);
            run.action = o.value(Key("action")).toString();
            for (const QJsonValue& v : o.value(Key("options")).toArray())
                run.options << v.toString();
            continue;
        }
        if (kind == QLatin1String("unchanged")) {
            // The write begun last on this path never reached the file.
            const auto begun = byPath.find(PathFromHex(o.value(Key("path")).toString()));
            if (begun != byPath.end()) {
                dropped.push_back(begun->second);
                byPath.erase(begun);
            }
            continue;
        }
        if (kind != QLatin1String("before") && kind != QLatin1String("done"))
            continue; // a line cut short by a kill, or of a later kind
        JournalChange c;
        c.path = PathFromHex(o.value(Key("path")).toString());
        c.identity.device = static_cast<dev_t>(o.value(Key("device")).toString().toULongLong());
        c.identity.inode = static_cast<ino_t>(o.value(Key("inode")).toString().toULongLong());
        // The values of a kind count only with the key that says the write changes them, as
        // the lines are written: a damaged line's stray half is not read as a change.
        c.changesDates = o.contains(Key("dates_before"));
        if (c.changesDates) {
            c.datesBefore = DatesFromJson(o.value(Key("dates_before")).toArray());
            c.datesAfter = DatesFromJson(o.value(Key("dates_after")).toArray());
        }
        c.changesTimes = o.contains(Key("times_before"));
        if (c.changesTimes) {
            c.timesBefore = TimesFromJson(o.value(Key("times_before")).toObject());
            c.timesAfter = TimesFromJson(o.value(Key("times_after")).toObject());
        }
        c.done = kind == QLatin1String("done");
        if (const auto known = byPath.find(c.path); known != byPath.end()) {
            // The done line of a write begun earlier: what the file holds now.
            run.changes[known->second] = c;
            continue;
        }
        byPath.emplace(c.path, run.changes.size());
        run.changes.push_back(c);
    }
    std::sort(dropped.begin(), dropped.end());
    for (auto index = dropped.rbegin(); index != dropped.rend(); ++index)
        run.changes.erase(run.changes.begin() + static_cast<std::ptrdiff_t>(*index));
    if (!head)
        return std::nullopt;
    return run;
}

std::vector<JournalRun> ReadJournals() {
    std::vector<JournalRun> runs;
    const QString folder = JournalFolder();
    if (folder.isEmpty() || !platform::IsOwnStateFolder(platform::NativePath(folder)))
        return runs;
    const QStringList names = QDir(folder).entryList(
        {QStringLiteral("*") + QLatin1String(JournalExtension)}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        std::optional<JournalRun> run = ParseJournal(file.readAll());
        if (!run)
            continue;
        run->id = name.chopped(static_cast<qsizetype>(std::strlen(JournalExtension)));
        run->file = file.fileName();
        runs.push_back(std::move(*run));
    }
    return runs;
}

namespace {

// A journal file opened for pruning, locked exclusively while the object lives; invalid when
// the file can't be opened or its run is under way (it holds the lock shared).
class PrunedJournal {
public:
    explicit PrunedJournal(const QByteArray& path)
        : m_fd(open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {
        if (m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~PrunedJournal() {
        if (m_fd >= 0)
            close(m_fd);
    }
    PrunedJournal(const PrunedJournal&) = delete;
    PrunedJournal& operator=(const PrunedJournal&) = delete;
    [[nodiscard]] bool Valid() const { return m_fd >= 0; }
    // Whether the run may have changed files: a write recorded as done, or begun without
    // ending unchanged, or a line that can't be read (cut short by a kill) after the first.
    [[nodiscard]] bool MayHaveChanged() const {
        QFile file;
        if (!file.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return true; // unreadable: kept, as it may tell of writes
        std::set<QString> begun;
        bool first = true;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (std::exchange(first, false) || line.isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString kind = o.value(Key("kind")).toString();
            const QString path = o.value(Key("path")).toString();
            if (kind == QLatin1String("before"))
                begun.insert(path);
            else if (kind == QLatin1String("unchanged"))
                begun.erase(path);
            else
                return true; // done, or unreadable
        }
        return !begun.empty();
    }

private:
    int m_fd = -1;
};

} // namespace

void PruneJournals(const JournalKeeping& keeping) {
    const QString folder = JournalFolder();
    if (folder.isEmpty() || !platform::IsOwnStateFolder(platform::NativePath(folder)))
        return;
    QDir dir(folder);
    const auto native = [&](const QString& name) {
        return platform::NativePath(folder + QLatin1Char('/') + name);
    };
    // Journals whose first line a killed start never finished.
    for (const QString& name : dir.entryList(
             {QStringLiteral("*") + QLatin1String(JournalExtension) + QLatin1String(PartialSuffix)},
             QDir::Files | QDir::Hidden | QDir::System)) {
        const QByteArray path = native(name);
        const PrunedJournal journal(path);
        if (journal.Valid())
            unlink(path.constData());
    }
    const QStringList names = dir.entryList({QStringLiteral("*") + QLatin1String(JournalExtension)},
                                            QDir::Files, QDir::Name);
    const auto before = [](int days) {
        return QDateTime::currentDateTimeUtc().addDays(-days).toString(
            QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    };
    const QString recent = before(keeping.keepDays);
    const QString tooOld = before(keeping.maxAgeDays);
    // Newest first: the runs that changed something are counted as they come.
    int changing = 0;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const QByteArray path = native(*name);
        const PrunedJournal journal(path);
        if (!journal.Valid())
            continue; // under way, or not ours to read
        if (!journal.MayHaveChanged()) {
            unlink(path.constData());
            continue;
        }
        ++changing;
        if (*name >= recent)
            continue;
        if (*name < tooOld || changing > keeping.maxCount)
            unlink(path.constData());
    }
}
