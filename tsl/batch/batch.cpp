#include "batch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include "batchoptions.h"
#include "batchundo.h"
#include "platform/commandline.h"
#include "platform/fileaccess.h"
#include "platform/files.h"
#include "platform/product.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/actions/copyfilecreationdate.h"
#include "tsl/actions/copyraworjpeg.h"
#include "tsl/actions/setexifjpegtimestamp.h"
#include "tsl/main/filecollection.h"
#include "tsl/main/filelistgrid.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/photowrite.h"
#include "tsl/metadata/runjournal.h"
#include "tsl/metadata/threading.h"

namespace {

// The stop signal that came (0 for none).
std::atomic<int> g_stopSignal{0};

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
}

// The signal that the process ends by once its exit handlers have run (0: none, it exits).
std::atomic<int> g_endBySignal{0};

// Ends the process by the signal g_endBySignal names, with its default action, as a program
// that has no handler of its own would have ended: a shell then sees that its child was
// stopped by Ctrl+C (and leaves its loop) or by a closed pipe. Runs as the last of the exit
// handlers that a run registers, after those that clean up (the empty private folder).
extern "C" void EndBySignal() {
    const int signal = g_endBySignal.load();
    if (signal == 0)
        return;
    std::fflush(nullptr);
    // Ctrl+\ asks for a core dump; the run has ended in order, so there is nothing to dump.
    if (signal == SIGQUIT) {
        const struct rlimit none {};
        setrlimit(RLIMIT_CORE, &none);
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Not reached; the exit status (128 + signal) stands where it is.
}

// Registers EndBySignal before anything of the run registers its own exit handlers, so that
// it runs after them (they run in the reverse order).
void RegisterEndBySignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(EndBySignal); });
}

// Whether a write to a pipe without a reader would end this process, as it would any program
// that does not ask otherwise: SIGPIPE has its default action. A caller that ignores SIGPIPE
// wants the error instead. Asked before the run ignores SIGPIPE for ExifTool's pipes.
bool BrokenPipeEnds() {
    struct sigaction current {};
    return sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

// Ctrl+C stops after the file in progress, as Cancel does in the window. A closed pipe on
// standard output is a write error that stops the run the same way (SIGPIPE is ignored
// meanwhile, to see it as one). A stop signal that the caller ignores (nohup, a background
// job of a script) stays ignored.
class InterruptGuard {
public:
    InterruptGuard() {
        g_stopSignal = 0;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(StopSignals); ++i) {
            sigaction(StopSignals[i], nullptr, &m_old[i]);
            if (m_old[i].sa_handler != SIG_IGN)
                sigaction(StopSignals[i], &sa, nullptr);
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_oldPipe);
    }
    ~InterruptGuard() {
        for (std::size_t i = 0; i < std::size(StopSignals); ++i)
            sigaction(StopSignals[i], &m_old[i], nullptr);
        sigaction(SIGPIPE, &m_oldPipe, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    // Ctrl+C, a closed terminal, Ctrl+\ and the end of a session all stop after the files in
    // progress: a photo is never left half written.
    static constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction m_old[std::size(StopSignals)]{};
    struct sigaction m_oldPipe {};
};

// Text as the terminal and the file system take it: a name that is not UTF-8 gets its own
// bytes back.
QByteArray Bytes(const QString& text) {
    return platform::NativePath(text);
}

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = Bytes(text);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

// Refusals of the start checks, in the window's own words, without a window.
class BatchStartPrompt final : public IStartPrompt {
public:
    explicit BatchStartPrompt(bool acceptRisk) : m_acceptRisk(acceptRisk) {}
    void ShowError(const QString& text) override { m_refusal = text; }
    bool ConfirmRisk(bool agreed) override {
        if (!agreed && !m_acceptRisk)
            m_refusal = QStringLiteral(
                "This action rewrites the image files themselves and could damage them. "
                "Run it on copies of your originals and add --accept-risk to confirm that "
                "you accept the risk.");
        return agreed || m_acceptRisk;
    }
    [[nodiscard]] const QString& Refusal() const { return m_refusal; }

private:
    bool m_acceptRisk;
    QString m_refusal;
};

// An ExifTool of a worker's own, bound to the worker's thread for the run. When it can't be
// started, the worker shares the library's bridge (and its rows say why if that one fails).
class WorkerBridge {
public:
    WorkerBridge(const std::string& program, std::chrono::milliseconds bound) {
        m_bridge.SetRequestBound(bound);
        if (m_bridge.Start(program, ExifToolBridge::StartWhen::FirstRequest))
            m_binding.emplace(m_bridge);
    }
    ~WorkerBridge() {
        m_binding.reset();
        m_bridge.Stop();
    }
    WorkerBridge(const WorkerBridge&) = delete;
    WorkerBridge& operator=(const WorkerBridge&) = delete;

private:
    ExifToolBridge m_bridge;
    std::optional<ExifToolBridge::ThreadBinding> m_binding;
};

// What came of a row, or in a preview what would come of it.
enum class RowStatus {
    Ok,
    PartlyDone,
    Failed,
    NotProcessed, // a stopped run never reached it
    NotChanged,   // a folder, a link not followed, a file changed through an earlier row
    WouldWrite,
    WouldPartlyDo,
    WouldFail,
};

// The status as the records write it.
QString StatusText(RowStatus status) {
    switch (status) {
    case RowStatus::Ok:
        return QStringLiteral("ok");
    case RowStatus::PartlyDone:
        return QStringLiteral("partly done");
    case RowStatus::Failed:
        break;
    case RowStatus::NotProcessed:
        return QStringLiteral("not processed");
    case RowStatus::NotChanged:
        return QStringLiteral("not changed");
    case RowStatus::WouldWrite:
        return QStringLiteral("would write");
    case RowStatus::WouldPartlyDo:
        return QStringLiteral("would partly do");
    case RowStatus::WouldFail:
        return QStringLiteral("would fail");
    }
    return QStringLiteral("failed");
}

// The status of a row that a run processed.
RowStatus StatusOf(FileOutcome outcome) {
    switch (outcome) {
    case FileOutcome::Succeeded:
        return RowStatus::Ok;
    case FileOutcome::Partly:
        return RowStatus::PartlyDone;
    case FileOutcome::NotChanged:
        return RowStatus::NotChanged;
    case FileOutcome::Failed:
        break;
    }
    return RowStatus::Failed;
}

struct Outcome {
    QString path;
    bool folder = false; // a folder row (--folders): never counted as a success or a failure
    RowStatus status = RowStatus::Failed;
    // ISO 8601 dates: the capture date as the file holds it (no offset), the file's times
    // with the local offset; empty where there is none.
    QString takenOn;
    QString created;
    QString modified;
    QString newDate; // the date that is or would be written, in the same form as the old one
    QString message;
};

std::unique_ptr<CExecute> MakeExecutor(const BatchOptions& o,
                                       const CFileCollection::DisplayList* files,
                                       IStartPrompt* prompt) {
    switch (o.action) {
    case BatchAction::Set: {
        CSetJPEGExifExecute::Options opt;
        const QDate date = o.date.value_or(QDate::currentDate());
        const QTime time = o.time.value_or(QTime(0, 0));
        opt.chosen =
            COleDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), 0);
        opt.changeDate = o.date.has_value();
        opt.changeTime = o.time.has_value();
        opt.stepSeconds = o.stepSeconds;
        opt.agreed = false;
        opt.keepModified = o.keepModified;
        opt.zoneSeconds = o.zoneSeconds;
        auto e = std::make_unique<CSetJPEGExifExecute>(files, opt);
        e->SetStartPrompt(prompt);
        return e;
    }
    case BatchAction::CopyToCreated: {
        CCopyRawOrJPEGExecute::Options opt;
        opt.utcToLocal = o.utc;
        opt.setModified = o.setModified;
        opt.setAccessed = o.setAccessed;
        return std::make_unique<CCopyRawOrJPEGExecute>(files, opt);
    }
    case BatchAction::CopyFileDate: {
        CCopyFileCreationDateExecute::Options opt;
        // The two lists name the same sources in the same order.
        opt.source = static_cast<CCopyFileCreationDateExecute::DateSource>(o.use);
        opt.zoneSeconds = o.zoneSeconds;
        auto e = std::make_unique<CCopyFileCreationDateExecute>(files, opt);
        e->SetStartPrompt(prompt);
        return e;
    }
    case BatchAction::Adjust: {
        CAdjustJpegExifExecute::Options opt;
        opt.spanSeconds = static_cast<double>(o.spanSeconds.value_or(0));
        opt.keepModified = o.keepModified;
        opt.zoneSeconds = o.zoneSeconds;
        auto e = std::make_unique<CAdjustJpegExifExecute>(files, opt);
        e->SetStartPrompt(prompt);
        return e;
    }
    }
    return nullptr;
}

// The date's calendar fields; nullopt for an unset or invalid date.
std::optional<std::pair<QDate, QTime>> DateFields(const COleDateTime& date) {
    COleDateTime::Fields f;
    if (IsUnsetDate(date) || date.GetStatus() != COleDateTime::valid || !date.GetFields(f))
        return std::nullopt;
    return std::pair{QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second)};
}

// "2014-07-04T10:00:00", the date as it is, in no zone; empty for an unset or invalid date.
QString IsoDate(const COleDateTime& date) {
    const auto fields = DateFields(date);
    if (!fields)
        return {};
    return fields->first.toString(Qt::ISODate) + QLatin1Char('T') +
           fields->second.toString(Qt::ISODate);
}

// A local date of a file time, with the offset from UTC that the system's zone had then:
// "2014-07-04T10:00:00+02:00".
QString IsoDateWithOffset(const COleDateTime& local) {
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    const auto fields = DateFields(local);
    if (!fields)
        return {};
    return QDateTime(fields->first, fields->second, zone).toString(Qt::ISODate);
}

// ExifTool's "2014:07:04 10:00:00" (with sub-seconds or an offset after it) in ISO 8601.
QString IsoFromExifText(const QByteArray& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}:\\d{2}:\\d{2}.*)$"));
    const QString t = QString::fromUtf8(text);
    const auto m = form.match(t);
    if (!m.hasMatch())
        return t;
    return QStringLiteral("%1-%2-%3T%4")
        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
}

void FileDates(CFileDescriptor& record, bool utc, Outcome& out) {
    if (record.IsCaptureDateType())
        out.takenOn = IsoDate(record.GetCaptureDate(utc));
    out.created = IsoDateWithOffset(record.GetCreatedDate());
    out.modified = IsoDateWithOffset(record.GetModifiedDate());
}

// What the action would write, computed by the same code that writes it; a file the run would
// refuse, or could not write now, would fail, with the reason the run would give.
void Preview(CExecute& executor, CFileDescriptor& record, Outcome& out) {
    if (std::optional<QString> refusal = FileRefusal(record)) {
        out.status = RowStatus::WouldFail;
        out.message = *refusal;
        return;
    }
    ChangePreview preview = executor.PreviewChange(record);
    if ((preview.outcome == FileOutcome::Succeeded || preview.outcome == FileOutcome::Partly) &&
        executor.WritesContents()) {
        if (std::optional<QString> refusal = WriteRefusal(record)) {
            preview.outcome = FileOutcome::Failed;
            preview.newDate = std::monostate();
            preview.message = *refusal;
        }
    }
    switch (preview.outcome) {
    case FileOutcome::Succeeded:
        out.status = RowStatus::WouldWrite;
        break;
    case FileOutcome::Partly:
        out.status = RowStatus::WouldPartlyDo;
        break;
    case FileOutcome::Failed:
    case FileOutcome::NotChanged:
        out.status = RowStatus::WouldFail;
        break;
    }
    // A capture date in the form the file holds it; the file's times with their offset.
    if (const auto* text = std::get_if<QByteArray>(&preview.newDate))
        out.newDate = IsoFromExifText(*text);
    else if (const auto* date = std::get_if<COleDateTime>(&preview.newDate))
        out.newDate = IsoDateWithOffset(*date);
    out.message = preview.message;
}

// A message on one line, without tabs: ExifTool's answers may span lines, and a record of
// the line formats must not.
QString OneLine(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n]+"));
    return QString(text).replace(breaks, QStringLiteral(" ")).trimmed();
}

QByteArray CsvField(const QString& s) {
    const QByteArray bytes = Bytes(s);
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    QByteArray q = bytes;
    q.replace("\"", "\"\"");
    return '"' + q + '"';
}

// A JSON string, as Qt's JSON writer escapes it. A name that is not UTF-8 carries each of
// its stray bytes 0xXY as the lone surrogate U+DCXY, which the writer gives as the escape
// "\udcXY": the form Python reads back with os.fsencode (its "surrogateescape"), so the
// bytes of every name can be had again.
QByteArray JsonString(const QString& s) {
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // without the array's brackets
}

QString FormatDuration(qint64 seconds) {
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString FilesText(int count) {
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

class ProgressBar {
public:
    explicit ProgressBar(int total)
        : m_total(total), m_enabled(isatty(STDERR_FILENO) == 1 && total > 0) {}
    void Show(int done) {
        if (!m_enabled)
            return;
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const int percent = done * 100 / m_total;
        const int width = 30;
        const int filled = done * width / m_total;
        QString eta = QStringLiteral("--:--:--");
        if (done > 0)
            eta = FormatDuration(static_cast<qint64>(seconds / done * (m_total - done) + 0.5));
        Print(stderr,
              QStringLiteral("\r[%1%2] %3/%4 %5% left %6")
                  .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                  .arg(done)
                  .arg(m_total)
                  .arg(percent, 3)
                  .arg(eta));
        std::fflush(stderr);
        m_shown = true;
    }
    // Takes the bar off its line, so that a record printed on the same terminal starts clean.
    void Clear() {
        if (m_enabled && m_shown) {
            Print(stderr, QStringLiteral("\r\x1b[K"));
            std::fflush(stderr);
            m_shown = false;
        }
    }
    void Finish() {
        if (m_enabled && m_shown)
            Print(stderr, QStringLiteral("\n"));
        m_shown = false;
    }

private:
    int m_total;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Prints each file's record as soon as it is known, in the chosen format, and notices when
// standard output can't be written (a full disk, a closed pipe). A reader that went away
// is no error to tell when the process is to end by SIGPIPE for it (readerGoneEnds), as any
// program writing into that pipe would.
class RecordWriter {
public:
    RecordWriter(const BatchOptions& o, bool readerGoneEnds)
        : m_format(o.report), m_dryRun(o.dryRun), m_null(o.nullOutput),
          m_readerGoneEnds(readerGoneEnds) {}

    bool Begin() {
        switch (m_format) {
        case ReportFormat::Csv:
            // Records end in CR LF, as RFC 4180 has them.
            return Emit("path,status,taken_on,created,modified,new_date,message\r\n");
        case ReportFormat::Json:
            return Emit("[");
        case ReportFormat::Lines:
        case ReportFormat::Jsonl:
            return true;
        }
        return true;
    }

    bool Write(const Outcome& o) {
        const QString status = StatusText(o.status);
        const QString message = OneLine(o.message);
        switch (m_format) {
        case ReportFormat::Lines: {
            QByteArray line = Bytes(status) + '\t' + Bytes(o.path);
            if (m_dryRun)
                for (const QString* date : {&o.takenOn, &o.created, &o.modified, &o.newDate})
                    line += '\t' + Bytes(*date);
            if (!message.isEmpty())
                line += '\t' + Bytes(message);
            return Emit(line + (m_null ? '\0' : '\n'));
        }
        case ReportFormat::Csv: {
            QByteArray line;
            for (const QString* field :
                 {&o.path, &status, &o.takenOn, &o.created, &o.modified, &o.newDate, &message}) {
                if (!line.isEmpty() || field != &o.path)
                    line += ',';
                line += CsvField(*field);
            }
            return Emit(line + "\r\n");
        }
        case ReportFormat::Json:
        case ReportFormat::Jsonl: {
            QByteArray object = "{";
            const std::pair<const char*, const QString*> fields[] = {
                {"path", &o.path},       {"status", &status},       {"taken_on", &o.takenOn},
                {"created", &o.created}, {"modified", &o.modified}, {"new_date", &o.newDate},
                {"message", &o.message}};
            for (const auto& [key, value] : fields) {
                if (object.size() > 1)
                    object += ", ";
                object += '"' + QByteArray(key) + "\": " + JsonString(*value);
            }
            object += '}';
            if (m_format == ReportFormat::Jsonl)
                return Emit(object + '\n');
            const bool first = m_records++ == 0;
            return Emit((first ? "\n  " : ",\n  ") + object);
        }
        }
        return true;
    }

    bool End() { return m_format == ReportFormat::Json ? Emit(m_records ? "\n]\n" : "]\n") : true; }

    // Why standard output could not be written; empty while it could.
    [[nodiscard]] const QString& Error() const { return m_error; }
    // Whether standard output is a pipe whose reader has gone, and the process is to end by
    // SIGPIPE for it.
    [[nodiscard]] bool ReaderGone() const { return m_readerGone; }

private:
    bool Emit(const QByteArray& bytes) {
        if (!m_error.isEmpty())
            return false;
        if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) !=
                static_cast<size_t>(bytes.size()) ||
            std::fflush(stdout) != 0) {
            const int error = errno;
            m_error = QString::fromLocal8Bit(std::strerror(error));
            m_readerGone = error == EPIPE && m_readerGoneEnds;
            if (!m_readerGone)
                Print(stderr,
                      QStringLiteral("tsl: cannot write to standard output: %1\n").arg(m_error));
            return false;
        }
        return true;
    }

    ReportFormat m_format;
    bool m_dryRun;
    bool m_null;
    bool m_readerGoneEnds;
    int m_records = 0;
    QString m_error;
    bool m_readerGone = false;
};

// Wakes the batch's thread when a worker has finished a row, so that its record is printed
// at once.
class RowsDone final : public IRowRefresh {
public:
    void RefreshRow(int) override {
        {
            std::lock_guard lock(m_mutex);
            m_changed = true;
        }
        m_wake.notify_one();
    }
    // Waits until a row is done or the time is up.
    void Wait(std::chrono::milliseconds bound) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, bound, [this] { return m_changed; });
        m_changed = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_changed = false;
};

// The paths of --files-from, or a reason why they can't be read.
std::optional<QStringList> ReadFilesFrom(const BatchOptions& o, QString& error) {
    QFile in;
    bool opened = false;
    if (*o.filesFrom == QLatin1String("-")) {
        opened = in.open(stdin, QIODevice::ReadOnly);
    } else {
        // Opened by the name's own bytes: QFile would encode a name that is not UTF-8 anew
        // (each stray byte as U+FFFD) and open another file.
        const int fd = open(Bytes(*o.filesFrom).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
        opened = in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        if (!opened)
            close(fd);
    }
    const QByteArray bytes = opened ? in.readAll() : QByteArray();
    if (!opened || in.error() != QFileDevice::NoError) {
        error = in.errorString();
        return std::nullopt;
    }
    return PathsFromList(bytes, o.nullInput);
}

// Why a path given to the run names nothing, from the error of the look at its attributes;
// nullopt when the error is another (its row then tells).
std::optional<QString> MissingPathMessage(const QString& path, int error) {
    if (error != ENOENT && error != ENOTDIR)
        return std::nullopt;
    static const QRegularExpression wildcard(QStringLiteral("[*?\\[]"));
    if (wildcard.match(path.section(QLatin1Char('/'), -1)).hasMatch())
        return QStringLiteral("No such file or directory (the pattern was not expanded by the "
                              "shell: it was quoted, or no file matched it)");
    return QStringLiteral("No such file or directory");
}

// Finishes the writes that an earlier run was stopped in the middle of, saying what became of
// each photo.
void RecoverWrites() {
    for (const QString& line : RecoverInterruptedWrites())
        Print(stderr, QStringLiteral("tsl: %1\n").arg(line));
}

// Says, without touching anything, that interrupted writes wait for a run that writes.
void SayWritesWait() {
    if (const std::size_t waiting = CountInterruptedWrites())
        Print(stderr, QStringLiteral("tsl: %1 interrupted by an earlier run %2 to be finished; "
                                     "the next run that changes files finishes %3.\n")
                          .arg(waiting == 1 ? QStringLiteral("1 write")
                                            : QStringLiteral("%1 writes").arg(waiting),
                               waiting == 1 ? QStringLiteral("waits") : QStringLiteral("wait"),
                               waiting == 1 ? QStringLiteral("it") : QStringLiteral("them")));
}

// The display list without the files passed over, and where those lay in it.
struct SkippedFiles {
    // The rows kept, when any was passed over (null: the list is kept whole).
    std::unique_ptr<CFileCollection::DisplayList> kept;
    // Each file passed over, in list order, with the index of the kept row it came before.
    std::vector<std::pair<int, QString>> before;
};

// Passes over the files found inside listed folders whose type no action takes; a file
// named directly (in named) stays, whatever its type, as do folders and links not followed.
SkippedFiles PassOverOtherTypes(const CFileCollection::DisplayList* list,
                                const std::set<QString>& named) {
    SkippedFiles skipped;
    if (!list)
        return skipped;
    const auto passedOver = [&named](const CFileDescriptor& row) {
        return !row.IsLeftAlone() && !row.IsCaptureDateType() && !named.contains(row.GetPath());
    };
    if (std::none_of(list->begin(), list->end(),
                     [&](const std::unique_ptr<CFileDescriptor>& row) { return passedOver(*row); }))
        return skipped;
    skipped.kept = std::make_unique<CFileCollection::DisplayList>();
    for (const std::unique_ptr<CFileDescriptor>& row : *list) {
        if (passedOver(*row))
            skipped.before.emplace_back(static_cast<int>(skipped.kept->size()), row->GetPath());
        else
            skipped.kept->push_back(std::make_unique<CFileDescriptor>(*row));
    }
    return skipped;
}

// The message of the line of a file passed over (--all-rows).
QString SkippedMessage() {
    return QStringLiteral("Skipped: no action changes this type of file.");
}

// A span as --add takes it, with its sign: "+1d2h3m4s", "-30m".
QString SpanText(qint64 seconds) {
    QString text = seconds < 0 ? QStringLiteral("-") : QStringLiteral("+");
    qint64 rest = seconds < 0 ? -seconds : seconds;
    const std::pair<qint64, char> units[] = {
        {rest / 86400, 'd'}, {rest / 3600 % 24, 'h'}, {rest / 60 % 60, 'm'}, {rest % 60, 's'}};
    for (const auto& [count, unit] : units)
        if (count > 0)
            text += QString::number(count) + QLatin1Char(unit);
    if (rest == 0)
        text += QStringLiteral("0s");
    return text;
}

// The span of adjust --reference: the moment the reference photo should show minus the capture
// date it shows, said on the error output. The photo must be one of the listed files (the same
// file, by whatever path); nullopt with the reason when it is not, or has no capture date, or
// already shows that moment.
std::optional<qint64> SpanFromReference(const BatchOptions& o,
                                        const CFileCollection::DisplayList* files, QString& error) {
    const QString& given = *o.referencePath;
    const std::optional<platform::FileIdentity> identity =
        platform::GetFileIdentity(platform::AbsoluteCleanPath(given));
    if (!identity) {
        error = QStringLiteral("the reference photo %1 can't be found: %2")
                    .arg(given, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    const CFileDescriptor* reference = nullptr;
    for (std::size_t i = 0; files && i < files->size(); ++i) {
        const std::unique_ptr<CFileDescriptor>& row = (*files)[i];
        if (row->IsLeftAlone())
            continue;
        if (const auto rowIdentity = platform::GetFileIdentity(row->GetPath());
            rowIdentity && *rowIdentity == *identity) {
            reference = row.get();
            break;
        }
    }
    if (!reference) {
        error = QStringLiteral("the reference photo %1 is not one of the files listed: list it "
                               "(or its folder) too; nothing was changed")
                    .arg(given);
        return std::nullopt;
    }
    const auto& [day, time] = *o.referenceMoment;
    const COleDateTime::Fields right{day.year(),  day.month(),   day.day(),
                                     time.hour(), time.minute(), time.second()};
    CFileDescriptor copy(*reference);
    // As every read of a preview, this one leaves the photo's access time as it was.
    const platform::AccessTimeKeeper keepAccessTime(copy.GetPath());
    COleDateTime::Fields shown;
    QString why;
    const std::optional<std::int64_t> span = ReferenceSpanSeconds(copy, right, why, &shown);
    if (!span) {
        error = QStringLiteral("the reference photo %1 has no capture date to compare: %2; "
                               "nothing was changed")
                    .arg(given, why);
        return std::nullopt;
    }
    const auto iso = [](const COleDateTime::Fields& f) {
        return QDate(f.year, f.month, f.day).toString(Qt::ISODate) + QLatin1Char('T') +
               QTime(f.hour, f.minute, f.second).toString(Qt::ISODate);
    };
    if (*span == 0) {
        error = QStringLiteral("the reference photo %1 already shows %2: there is nothing to "
                               "shift")
                    .arg(given, iso(shown));
        return std::nullopt;
    }
    Print(stderr, QStringLiteral("tsl: the reference photo %1 shows %2 and should show %3: "
                                 "every file is shifted by %4 (%5 seconds)\n")
                      .arg(given, iso(shown), iso(right), SpanText(*span))
                      .arg(*span));
    return *span;
}

} // namespace

int RunBatch(const QStringList& arguments) {
    // Asked first, before anything ignores SIGPIPE or registers exit handlers.
    const bool brokenPipeEnds = BrokenPipeEnds();
    RegisterEndBySignal();
    const BatchParse parse = ParseBatchArguments(arguments);
    if (parse.help) {
        Print(stdout, BatchUsage());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (parse.version) {
        Print(
            stdout,
            QStringLiteral("tsl (" TSL_PRODUCT_NAME ") %1\n").arg(QLatin1String(TSL_VERSION_TEXT)));
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!parse.options) {
        Print(stderr, QStringLiteral("tsl: %1\n%2\n")
                          .arg(parse.error,
                               QString::fromStdString(platform::UsageHint("tsl --batch --help"))));
        return 2;
    }
    BatchOptions o = *parse.options;
    if (o.command == BatchCommand::ListRuns)
        return ListRuns(o);
    PhotoLock::AllowAnyOwner(o.anyOwner);
    if (o.command == BatchCommand::Undo) {
        // Only a run that may write finishes interrupted writes; a refused one leaves them.
        if (o.acceptRisk)
            RecoverWrites();
        else
            SayWritesWait();
        return UndoRun(o);
    }
    if (o.filesFrom) {
        QString error;
        const std::optional<QStringList> listed = ReadFilesFrom(o, error);
        if (!listed) {
            Print(stderr,
                  QStringLiteral("tsl: cannot read the list %1: %2\n").arg(*o.filesFrom, error));
            return 2;
        }
        o.paths += *listed;
    }

    // Made absolute without QFileInfo, which would turn the bytes of a name that are not
    // UTF-8 into replacement characters. A path that names nothing has its record at once.
    // Each missing path has one record, in the order given; looked up in a set, so that a
    // long list of missing paths takes no longer than a short one per path.
    std::vector<Outcome> missing;
    std::set<QString> missingPaths;
    std::set<QString> named; // the paths given that name something
    CFileCollection collection;
    collection.SetFollowLinks(o.followLinks);
    for (const QString& given : o.paths) {
        const QString path = platform::AbsoluteCleanPath(given);
        const std::optional<platform::FileAttributes> attributes =
            platform::GetFileAttributes(path);
        if (const auto why = attributes ? std::nullopt : MissingPathMessage(path, errno)) {
            if (missingPaths.insert(path).second)
                missing.push_back(Outcome{path, false, RowStatus::Failed, {}, {}, {}, {}, *why});
            continue;
        }
        named.insert(path);
        // The attributes just read tell a folder, as AddPath would look them up again.
        auto record = std::make_unique<CFileDescriptor>(path);
        record->SetIsFolder(attributes && attributes->directory);
        collection.AddDescriptor(std::move(record));
    }
    collection.Rebuild(o.files, o.folders, o.subfolders, nullptr);
    // The files found inside the listed folders whose type no action takes (notes, a
    // .DS_Store) are passed over, as ExifTool passes over such files in a folder: they are not
    // the run's to change or to fail, and have lines only with --all-rows. A file named
    // directly is the run's, and its line says that its type is not supported.
    const SkippedFiles otherTypes = PassOverOtherTypes(collection.GetDisplayList(), named);
    const CFileCollection::DisplayList* files =
        otherTypes.kept ? otherTypes.kept.get() : collection.GetDisplayList();

    BatchStartPrompt prompt(o.acceptRisk);
    ExifToolBridge& bridge = ExifToolBridge::Instance();
    const std::string program = QFile::encodeName(DefaultExifToolPath()).toStdString();
    bridge.SetRequestBound(std::chrono::milliseconds(
        o.requestBoundMs.value_or(ExifToolBridge::DefaultRequestBound.count())));
    bool recovered = false;
    if (o.referencePath) {
        // A run reads the reference only once it may write, and after finishing what an
        // interrupted write left: the span comes from the date the photo holds now.
        if (!o.dryRun) {
            if (!prompt.ConfirmRisk(false)) {
                Print(stderr, QStringLiteral("tsl: %1\n").arg(prompt.Refusal()));
                SayWritesWait();
                return 2;
            }
            RecoverWrites();
            recovered = true;
        }
        bridge.Start(program, ExifToolBridge::StartWhen::FirstRequest);
        QString error;
        const std::optional<qint64> span = SpanFromReference(o, files, error);
        if (!span) {
            Print(stderr, QStringLiteral("tsl: %1\n").arg(error));
            bridge.Stop();
            return 2;
        }
        o.spanSeconds = *span;
    }
    std::unique_ptr<CExecute> executor = MakeExecutor(o, files, &prompt);
    if (!o.dryRun && !executor->CanStart()) {
        Print(stderr, QStringLiteral("tsl: %1\n").arg(prompt.Refusal()));
        SayWritesWait();
        return 2;
    }
    if (o.dryRun) {
        // Only the action's own refusal stops a preview; it writes nothing, so no risk.
        if (const std::optional<QString> refusal = executor->StartRefusal()) {
            Print(stderr, QStringLiteral("tsl: %1\n").arg(*refusal));
            return 2;
        }
    }
    // A preview writes nothing, not even what an interrupted write left to finish.
    if (o.dryRun)
        SayWritesWait();
    else if (!recovered)
        RecoverWrites();

    // ExifTool starts with the first file that needs it: dates read and written in place
    // need none.
    if (!bridge.IsRunning())
        bridge.Start(program, ExifToolBridge::StartWhen::FirstRequest);

    InterruptGuard interrupts;
    std::unique_ptr<RunJournal> journal;
    RecordWriter writer(o, brokenPipeEnds);
    const int count = executor->GetCount();
    ProgressBar progress(count);
    // The outcomes counted for the summary; a folder row is neither a success nor a failure.
    int fileRows = 0, folderRows = 0;
    // A file row not changed (a link not followed, a file changed through an earlier row) is
    // neither either.
    int succeeded = 0, partly = 0, failed = 0, skipped = 0, unchanged = 0;
    const auto print = [&](const Outcome& out) {
        if (out.folder)
            ++folderRows;
        else {
            ++fileRows;
            switch (out.status) {
            case RowStatus::Ok:
            case RowStatus::WouldWrite:
                ++succeeded;
                break;
            case RowStatus::PartlyDone:
            case RowStatus::WouldPartlyDo:
                ++partly;
                break;
            case RowStatus::NotProcessed:
                ++skipped;
                break;
            case RowStatus::NotChanged:
                ++unchanged;
                break;
            case RowStatus::Failed:
            case RowStatus::WouldFail:
                ++failed;
                break;
            }
        }
        progress.Clear();
        (void)writer.Write(out);
    };
    // The files passed over that came before the row of the run, in list order: counted, and
    // printed with --all-rows. Every one of them once row is count.
    int passedOver = 0;
    std::size_t nextPassedOver = 0;
    const auto printPassedOver = [&](int row) {
        for (; nextPassedOver < otherTypes.before.size() &&
               otherTypes.before[nextPassedOver].first <= row;
             ++nextPassedOver) {
            ++passedOver;
            if (!o.allRows)
                continue;
            progress.Clear();
            (void)writer.Write(Outcome{otherTypes.before[nextPassedOver].second,
                                       false,
                                       RowStatus::NotChanged,
                                       {},
                                       {},
                                       {},
                                       {},
                                       SkippedMessage()});
        }
    };
    // A stop signal or a lost report stops the run, or the preview, after the rows in
    // progress, as Cancel answered Yes does in the window: through the run's control, at
    // once, also while records are being printed (reading a report's dates back takes
    // ExifTool's time). True when it stops the run now.
    Generics::Threading::RunControl& control = executor->Control();
    const auto stopIfAsked = [&] {
        if (control.StopRequested() || (g_stopSignal.load() == 0 && writer.Error().isEmpty()))
            return false;
        control.RequestStop();
        return true;
    };
    if (writer.Begin()) {
        for (const Outcome& out : missing)
            print(out);
    }
    if (o.dryRun) {
        // As in a run, only the first row of a file would change it.
        std::map<platform::FileIdentity, QString> firstRowOfFile;
        int i = 0;
        for (; i < count; ++i) {
            stopIfAsked();
            if (!control.Proceed())
                break;
            CFileDescriptor copy(*executor->GetDescriptor(i));
            Outcome out;
            out.path = copy.GetPath();
            if (copy.IsFolder()) {
                // As in a run: no action changes a folder.
                out.folder = true;
                out.status = RowStatus::NotChanged;
                out.message = FolderNotChangedMessage();
            } else if (copy.IsLinkNotFollowed()) {
                out.status = RowStatus::NotChanged;
                out.message = LinkNotFollowedMessage(copy.LinkTarget());
            } else {
                // A preview leaves no trace: the reads of the file (its dates, ExifTool's
                // reading) leave its access time as it was.
                const platform::AccessTimeKeeper keepAccessTime(out.path);
                FileDates(copy, o.action == BatchAction::CopyToCreated && o.utc, out);
                const auto identity = platform::GetFileIdentity(out.path);
                if (const auto first = identity ? firstRowOfFile.emplace(*identity, out.path).first
                                                : firstRowOfFile.end();
                    first != firstRowOfFile.end() && first->second != out.path) {
                    // As in a run: changed through its first row, which is no failure here.
                    out.status = RowStatus::NotChanged;
                    out.message = SameFileMessage(first->second);
                } else {
                    Preview(*executor, copy, out);
                }
            }
            printPassedOver(i);
            print(out);
            progress.Show(i + 1);
        }
        // The rows an interrupted preview never reached.
        for (; i < count; ++i) {
            const CFileDescriptor* listed = executor->GetDescriptor(i);
            printPassedOver(i);
            print(Outcome{listed->GetPath(),
                          listed->IsFolder(),
                          listed->IsFolder() ? RowStatus::NotChanged : RowStatus::NotProcessed,
                          {},
                          {},
                          {},
                          {},
                          {}});
        }
        progress.Finish();
    } else if (count > 0) {
        // Worker 0 uses the library's bridge; every other worker starts an ExifTool of its own.
        const int jobs = std::min(EffectiveJobs(o), count);
        if (jobs > 1 && bridge.IsRunning()) {
            const std::chrono::milliseconds bound = bridge.RequestBound();
            executor->SetWorkers(jobs, [program, bound](int worker) -> std::shared_ptr<void> {
                if (worker == 0)
                    return nullptr;
                return std::make_shared<WorkerBridge>(program, bound);
            });
        }
        // What each write replaces is kept, so that the run can be taken back.
        QString journalError;
        journal = RunJournal::Begin(o.actionName, o.arguments, journalError);
        if (!journal) {
            Print(stderr, QStringLiteral("tsl: %1\n").arg(journalError));
            bridge.Stop();
            return 2;
        }
        PruneJournals();
        RunJournal::SetActive(journal.get());
        RowsDone rowsDone;
        executor->SetGrid(&rowsDone);
        if (!executor->Start()) {
            RunJournal::SetActive(nullptr);
            executor->SetGrid(nullptr);
            Print(stderr, QStringLiteral("tsl: the run could not be started\n"));
            bridge.Stop();
            return 1;
        }
        // The workers see a stop before their next records; a stop by a signal is also told.
        const auto stopAndTell = [&] {
            if (stopIfAsked() && g_stopSignal.load() != 0) {
                progress.Clear();
                Print(stderr, QStringLiteral("tsl: stopping after the files in progress\n"));
            }
        };
        // Prints the records of the rows done, in list order, up to the first row still to
        // come (every row once the run has ended).
        int next = 0;
        const auto printDone = [&](bool ended) {
            for (; next < count; ++next) {
                stopAndTell();
                const CFileDescriptor* listed = executor->GetDescriptor(next);
                Outcome out;
                out.path = listed->GetPath();
                out.folder = listed->IsFolder();
                CFileDescriptor* result = executor->FindResult(out.path);
                if (result && result->IsProcessed()) {
                    out.status = StatusOf(result->Outcome());
                    out.message = result->GetMessage();
                    // Reading the new dates back costs ExifTool requests: only reports show them.
                    if (!out.folder && o.report != ReportFormat::Lines)
                        FileDates(*result, o.action == BatchAction::CopyToCreated && o.utc, out);
                } else if (ended) {
                    out.status = RowStatus::NotProcessed;
                } else {
                    break;
                }
                printPassedOver(next);
                print(out);
            }
        };
        while (executor->IsRunning()) {
            stopAndTell();
            rowsDone.Wait(std::chrono::milliseconds(50));
            printDone(false);
            progress.Show(executor->GetProcessedCount());
        }
        executor->WaitForWorker();
        RunJournal::SetActive(nullptr);
        executor->SetGrid(nullptr);
        printDone(true);
        progress.Show(executor->GetProcessedCount());
        progress.Finish();
    }
    printPassedOver(count);
    bridge.Stop();
    (void)writer.End();

    // The summary stays the last line: the run's id, for taking it back, comes first. A run
    // that wrote nothing keeps no journal and has nothing to take back.
    if (journal && journal->End())
        Print(stderr, QStringLiteral("Run %1: tsl --batch undo %1 --accept-risk takes it back.\n")
                          .arg(journal->Id()));
    const QString partlyText = !partly    ? QString()
                               : o.dryRun ? QStringLiteral(", %1 would partly change").arg(partly)
                                          : QStringLiteral(", %1 partly done").arg(partly);
    const int signal = g_stopSignal.load();
    Print(
        stderr,
        QStringLiteral("%1 %2: %3 %4%5, %6 failed%7%8%9\n")
            .arg(o.dryRun ? QStringLiteral("Preview of") : QStringLiteral("Processed"))
            .arg(FilesText(fileRows))
            .arg(succeeded)
            .arg(o.dryRun ? QStringLiteral("would change") : QStringLiteral("succeeded"))
            .arg(partlyText)
            .arg(failed)
            .arg((unchanged ? QStringLiteral(", %1 not changed").arg(unchanged) : QString()) +
                 (skipped ? QStringLiteral(", %1 not processed").arg(skipped) : QString()))
            .arg((folderRows == 0   ? QString()
                  : folderRows == 1 ? QStringLiteral("; 1 folder not changed")
                                    : QStringLiteral("; %1 folders not changed").arg(folderRows)) +
                 (passedOver
                      ? QStringLiteral("; %1 of other types skipped").arg(FilesText(passedOver))
                      : QString()))
            .arg(signal                ? QStringLiteral(" (interrupted)")
                 : writer.ReaderGone() ? QStringLiteral(" (stopped: standard output was closed)")
                 : !writer.Error().isEmpty()
                     ? QStringLiteral(" (stopped: standard output could not be written)")
                     : QString()));
    // Stopped by a signal, or by the reader of standard output going away: after the exit
    // handlers the process ends by that signal, as the caller expects of it (128 + N is the
    // status only where that fails).
    if (const int endSignal = signal ? signal : writer.ReaderGone() ? SIGPIPE : 0) {
        g_endBySignal = endSignal;
        return 128 + endSignal;
    }
    // A file partly done is not everything that was asked; nor is a report that was lost.
    return failed == 0 && partly == 0 && skipped == 0 && writer.Error().isEmpty() ? 0 : 1;
}
