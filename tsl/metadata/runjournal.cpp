#include "runjournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/privatefolder.h"

namespace {

constexpr char FolderName[] = "journal";
constexpr char Extension[] = ".jsonl";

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
                    .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Names sort as the runs started (to the millisecond).
        const QString id = now.toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'")) +
                           QStringLiteral("-%1").arg(random() & 0xffffff, 6, 16, QLatin1Char('0'));
        const QByteArray file =
            platform::NativePath(folder + QLatin1Char('/') + id + QLatin1String(Extension));
        const int fd = open(file.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            error = QStringLiteral("The run's journal can't be made: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
        std::unique_ptr<RunJournal> journal(new RunJournal(id, fd));
        const QJsonObject head{{Key("kind"), Key("run")},
                               {Key("started"), now.toString(Qt::ISODateWithMs)},
                               {Key("action"), action},
                               {Key("options"), QJsonArray::fromStringList(options)}};
        if (!journal->Append(QJsonDocument(head).toJson(QJsonDocument::Compact), error))
            return nullptr;
        // The journal's name is durable in its folder before the first write.
        const int dir =
            open(platform::NativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        return journal;
    }
    error = QStringLiteral("The run's journal can't be made: no free name.");
    return nullptr;
}

RunJournal::~RunJournal() {
    if (m_fd >= 0)
        close(m_fd);
}

bool RunJournal::Append(const QByteArray& line, QString& error) {
    std::lock_guard lock(m_lock);
    const QByteArray bytes = line + '\n';
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            write(m_fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = QStringLiteral("The run's journal can't be written: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        written += n;
    }
    if (fdatasync(m_fd) != 0) {
        error = QStringLiteral("The run's journal can't be made durable: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool RunJournal::RecordBefore(const JournalChange& change, QString& error) {
    return Append(QJsonDocument(ChangeJson("before", change)).toJson(QJsonDocument::Compact),
                  error);
}

void RunJournal::RecordDone(const JournalChange& change) {
    QString ignored;
    (void)Append(QJsonDocument(ChangeJson("done", change)).toJson(QJsonDocument::Compact), ignored);
}

std::vector<JournalRun> ReadJournals() {
    std::vector<JournalRun> runs;
    const QString folder = JournalFolder();
    if (folder.isEmpty() || !platform::IsOwnStateFolder(platform::NativePath(folder)))
        return runs;
    const QStringList names = QDir(folder).entryList(
        {QStringLiteral("*") + QLatin1String(Extension)}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        JournalRun run;
        run.id = name.chopped(static_cast<qsizetype>(std::strlen(Extension)));
        run.file = file.fileName();
        std::map<QString, std::size_t> byPath;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString kind = o.value(Key("kind")).toString();
            if (kind == QLatin1String("run")) {
                run.started =
                    QDateTime::fromString(o.value(Key("started")).toString(), Qt::ISODateWithMs);
                run.action = o.value(Key("action")).toString();
                for (const QJsonValue& v : o.value(Key("options")).toArray())
                    run.options << v.toString();
                continue;
            }
            if (kind != QLatin1String("before") && kind != QLatin1String("done"))
                continue; // a line cut short by a kill, or of a later kind
            JournalChange c;
            c.path = PathFromHex(o.value(Key("path")).toString());
            c.identity.device = static_cast<dev_t>(o.value(Key("device")).toString().toULongLong());
            c.identity.inode = static_cast<ino_t>(o.value(Key("inode")).toString().toULongLong());
            c.changesDates = o.contains(Key("dates_before"));
            c.datesBefore = DatesFromJson(o.value(Key("dates_before")).toArray());
            c.datesAfter = DatesFromJson(o.value(Key("dates_after")).toArray());
            c.changesTimes = o.contains(Key("times_before"));
            c.timesBefore = TimesFromJson(o.value(Key("times_before")).toObject());
            c.timesAfter = TimesFromJson(o.value(Key("times_after")).toObject());
            c.done = kind == QLatin1String("done");
            if (const auto known = byPath.find(c.path); known != byPath.end()) {
                // The done line of a write begun earlier: what the file holds now.
                run.changes[known->second] = c;
                continue;
            }
            byPath.emplace(c.path, run.changes.size());
            run.changes.push_back(c);
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

void PruneJournals(int maxAgeDays, int maxCount) {
    const QString folder = JournalFolder();
    if (folder.isEmpty() || !platform::IsOwnStateFolder(platform::NativePath(folder)))
        return;
    QDir dir(folder);
    QStringList names =
        dir.entryList({QStringLiteral("*") + QLatin1String(Extension)}, QDir::Files, QDir::Name);
    const QString oldest = QDateTime::currentDateTimeUtc()
                               .addDays(-maxAgeDays)
                               .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    while (!names.isEmpty() && (names.size() > maxCount || names.first() < oldest)) {
        dir.remove(names.takeFirst());
    }
}
