/*
 * Runs one date action from the command line and returns its exit status. RunBatch parses the
 * arguments, builds the file list, makes the matching executor and either previews each row on its
 * own thread or lets the executor's workers write while it polls them. Both ways fill a vector of
 * Outcome rows, which Report prints to stdout; progress, refusals and the summary go to stderr.
 * The signal handler sets one atomic flag that both loops read. ExifTool is started before the
 * rows are read and stopped only after the last dates have been read back.
 */
#include "batch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>

#include "batchoptions.h"
#include "platform/files.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/actions/copyfilecreationdate.h"
#include "tsl/actions/copyraworjpeg.h"
#include "tsl/actions/setexifjpegtimestamp.h"
#include "tsl/main/filecollection.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/photowrite.h"

namespace {

std::atomic<bool> g_interrupted{false};

// The status of a folder row.
constexpr const char* NotChangedStatus = "not changed";

// Only stores the flag: printing, allocating or locking is not allowed in a signal handler, so
// RunBatch does the rest when it next looks.
extern "C" void OnInterrupt(int) { g_interrupted = true; }

// Ctrl+C stops after the file in progress, as Cancel does in the window.
class InterruptGuard {
public:
    // Clears the flag first, or a signal from an earlier run in the same process would stop this
    // one at once. The old handlers go into m_old, from which the destructor puts them back.
    InterruptGuard() {
        g_interrupted = false;
        struct sigaction sa{};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &sa, &m_old[i]);
    }
    ~InterruptGuard() {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &m_old[i], nullptr);
    }

private:
    // Ctrl+C, a closed terminal, Ctrl+\ and the end of a session all stop after the files in
    // progress: a photo is never left half written.
    static constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction m_old[std::size(kStopSignals)]{};
};

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

// Refusals of the start checks, in the window's own words, without a window.
class BatchStartPrompt final : public IStartPrompt {
public:
    explicit BatchStartPrompt(bool acceptRisk) : m_acceptRisk(acceptRisk) {}
    void ShowError(const QString& text) override { m_refusal = text; }
    // Consent comes from the action's own options or from --accept-risk. With neither, the refusal
    // text is kept for RunBatch to print and the answer is false.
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
    // The bound is set before Start, and the thread is bound only when Start succeeds: a binding
    // to a bridge that did not start would keep the worker from sharing the library's one.
    WorkerBridge(const std::string& program, std::chrono::milliseconds bound) {
        m_bridge.SetRequestBound(bound);
        if (m_bridge.Start(program))
            m_binding.emplace(m_bridge);
    }
    // Unbinds before stopping. The members are destroyed in that order anyway, but only after this
    // body, when Stop would already have run under a live binding.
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

// One row of the report. RunBatch also counts by the status text, so a new wording in StatusText
// or Preview has to be carried over to those comparisons.
struct Outcome {
    QString path;
    bool folder = false; // a folder row (--folders): never counted as a success or a failure
    // "ok", "partly done", "failed", "not processed"; in a preview "would write", "would
    // partly do", "would fail"; "not changed" for a folder
    QString status;
    QString takenOn;  // the capture date shown in the window's "Taken on" column
    QString created;
    QString modified;
    // Filled in a preview only; a real run leaves it empty.
    QString newDate;  // the date that is or would be written
    QString message;
};

// files and prompt are borrowed: the caller keeps both alive as long as the executor. There is no
// default label, so the compiler can warn when a new action lacks a case.
std::unique_ptr<CExecute> MakeExecutor(const BatchOptions& o, const CFileCollection::DisplayList* files,
                                       IStartPrompt* prompt) {
    switch (o.action) {
    case BatchAction::Set: {
        CSetJPEGExifExecute::Options opt;
        // A part that was not given gets a filler, and the flags below say which part counts:
        // --time 14:30 alone makes chosen today at 14:30:00, with changeTime true and changeDate
        // false.
        const QDate date = o.date.value_or(QDate::currentDate());
        const QTime time = o.time.value_or(QTime(0, 0));
        opt.chosen = COleDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), 0);
        opt.changeDate = o.date.has_value();
        opt.changeTime = o.time.has_value();
        // Consent is not claimed here; --accept-risk reaches the action only through the prompt.
        opt.agreed = false;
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
        opt.source = o.useModified ? CCopyFileCreationDateExecute::DateSource::Modified
                                   : CCopyFileCreationDateExecute::DateSource::Created;
        auto e = std::make_unique<CCopyFileCreationDateExecute>(files, opt);
        e->SetStartPrompt(prompt);
        return e;
    }
    case BatchAction::Adjust: {
        CAdjustJpegExifExecute::Options opt;
        // Signed seconds: --remove 1h arrives as -3600.
        opt.spanSeconds = static_cast<double>(o.spanSeconds.value_or(0));
        auto e = std::make_unique<CAdjustJpegExifExecute>(files, opt);
        e->SetStartPrompt(prompt);
        return e;
    }
    }
    return nullptr;
}

QString StatusText(FileOutcome outcome) {
    switch (outcome) {
    case FileOutcome::Succeeded:
        return QStringLiteral("ok");
    case FileOutcome::Partly:
        return QStringLiteral("partly done");
    case FileOutcome::NotChanged:
        return QString::fromLatin1(NotChangedStatus);
    case FileOutcome::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// Fills the three current dates of a row; utc concerns the capture date alone. An unset file date
// is cleared, so a report shows an empty field instead of whatever FormatCellDate makes of it.
QString FileDates(CFileDescriptor& record, bool utc, Outcome& out) {
    out.takenOn = CaptureDateCellText(record, utc);
    out.created = FormatCellDate(record.GetCreatedDate());
    out.modified = FormatCellDate(record.GetModifiedDate());
    if (IsUnsetDate(record.GetCreatedDate()))
        out.created.clear();
    if (IsUnsetDate(record.GetModifiedDate()))
        out.modified.clear();
    return out.takenOn;
}

// What the action would write, computed by the same code that writes it.
void Preview(CExecute& executor, const BatchOptions& o, CFileDescriptor& record, Outcome& out) {
    QString message;
    std::optional<QString> text;
    // The executor's concrete type decides which compute method is asked. Without a date, text
    // stays empty and the row ends as "would fail", with message as its explanation.
    if (auto* set = dynamic_cast<CSetJPEGExifExecute*>(&executor)) {
        if (const auto t = set->ComputeNewDateText(record, message))
            text = QString::fromUtf8(*t);
    } else if (auto* copy = dynamic_cast<CCopyRawOrJPEGExecute*>(&executor)) {
        if (const auto d = copy->ComputeNewDate(record, message)) {
            text = FormatCellDate(*d);
            // Whether the file system would take all of it.
            switch (copy->PreviewTimes(record, message)) {
            case FileOutcome::Succeeded:
                break;
            // Returns at once, since the code at the end knows only "would write" and "would
            // fail".
            case FileOutcome::Partly:
                out.status = QStringLiteral("would partly do");
                out.newDate = *text;
                out.message = message;
                return;
            case FileOutcome::Failed:
            case FileOutcome::NotChanged:
                // Dropping the date turns the row into "would fail" with an empty new date.
                text.reset();
                break;
            }
        }
    } else if (auto* file = dynamic_cast<CCopyFileCreationDateExecute*>(&executor)) {
        if (const auto t = file->ComputeNewDateText(record, message))
            text = QString::fromUtf8(*t);
    } else if (auto* adjust = dynamic_cast<CAdjustJpegExifExecute*>(&executor)) {
        if (const auto t = adjust->ComputeNewDateText(record, message))
            text = QString::fromUtf8(*t);
    }
    (void)o;
    out.status = text ? QStringLiteral("would write") : QStringLiteral("would fail");
    out.newDate = text.value_or(QString());
    out.message = message;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: 5" lens, old becomes "5"" lens, old".
QString CsvField(const QString& s) {
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) &&
        !s.contains(QLatin1Char('\r')))
        return s;
    QString q = s;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Pads each part to two digits and lets the hours grow: 3725 gives 01:02:05, 360000 gives
// 100:00:00.
QString FormatDuration(qint64 seconds) {
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

class ProgressBar {
public:
    // Stays silent when stderr is not a terminal, so a log file gets no redrawn bars, and for an
    // empty list, where Show would divide by zero.
    explicit ProgressBar(int total) : m_total(total), m_enabled(isatty(STDERR_FILENO) == 1 && total > 0) {}
    // Redraws the same line after a carriage return. With 2 of 8 rows done after 10 seconds it
    // shows 25%, 2 * 30 / 8 = 7 of 30 marks, and 10 / 2 * 6 = 30 seconds left as 00:00:30.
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
        Print(stderr, QStringLiteral("\r[%1%2] %3/%4 %5% left %6")
                          .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                          .arg(done)
                          .arg(m_total)
                          .arg(percent, 3)
                          .arg(eta));
        std::fflush(stderr);
    }
    void Finish() {
        if (m_enabled)
            Print(stderr, QStringLiteral("\n"));
    }

private:
    int m_total;
    bool m_enabled;
    // Time runs from construction, so the bar has to be made right before the work it measures.
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

void Report(const std::vector<Outcome>& outcomes, ReportFormat format, bool dryRun) {
    switch (format) {
    case ReportFormat::Lines:
        for (const Outcome& o : outcomes) {
            QString line = o.status + QLatin1Char('\t') + o.path;
            // The four texts go into one arg call, which keeps a % inside one of them from being
            // taken for a placeholder.
            if (dryRun)
                line += QStringLiteral("\ttaken on: %1\tcreated: %2\tmodified: %3\tnew: %4")
                            .arg(o.takenOn, o.created, o.modified, o.newDate);
            if (!o.message.isEmpty())
                line += QLatin1Char('\t') + o.message;
            Print(stdout, line + QLatin1Char('\n'));
        }
        break;
    case ReportFormat::Csv:
        // These names must stay in the order of the fields written below.
        Print(stdout, QStringLiteral("path,status,taken_on,created,modified,new_date,message\n"));
        for (const Outcome& o : outcomes)
            Print(stdout, QStringList{CsvField(o.path), CsvField(o.status), CsvField(o.takenOn),
                                      CsvField(o.created), CsvField(o.modified), CsvField(o.newDate),
                                      CsvField(o.message)}
                                  .join(QLatin1Char(',')) +
                              QLatin1Char('\n'));
        break;
    case ReportFormat::Json: {
        // QJsonObject sorts its keys, so they come out alphabetically and not in the order written
        // here. A date that is not known is an empty string, not null.
        QJsonArray rows;
        for (const Outcome& o : outcomes)
            rows.append(QJsonObject{{QStringLiteral("path"), o.path},
                                    {QStringLiteral("status"), o.status},
                                    {QStringLiteral("taken_on"), o.takenOn},
                                    {QStringLiteral("created"), o.created},
                                    {QStringLiteral("modified"), o.modified},
                                    {QStringLiteral("new_date"), o.newDate},
                                    {QStringLiteral("message"), o.message}});
        Print(stdout, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)));
        break;
    }
    }
    // Empties the buffer before RunBatch writes its summary to stderr, so the two keep their order
    // when both go to one terminal.
    std::fflush(stdout);
}

} // namespace

// Each return of 2 comes before ExifTool is started, so there is nothing to stop on those paths.
int RunBatch(const QStringList& arguments) {
    const BatchParse parse = ParseBatchArguments(arguments);
    if (parse.help) {
        Print(stdout, BatchUsage());
        return 0;
    }
    if (!parse.options) {
        Print(stderr, QStringLiteral("tsl: %1\n\n").arg(parse.error) + BatchUsage());
        return 2;
    }
    const BatchOptions& o = *parse.options;
    // Runs before a file is listed or read, so the rows start from the state it leaves behind.
    for (const QString& line : RecoverInterruptedWrites())
        Print(stderr, QStringLiteral("tsl: %1\n").arg(line));

    CFileCollection collection;
    // Made absolute without QFileInfo, which would turn the bytes of a name that are not
    // UTF-8 into replacement characters.
    for (const QString& path : o.paths)
        collection.AddPath(platform::AbsoluteCleanPath(path));
    collection.Rebuild(o.files, o.folders, o.subfolders, nullptr);
    // Borrowed from collection, which is declared before the executor and therefore destroyed
    // after it; the same order protects prompt.
    const CFileCollection::DisplayList* files = collection.GetDisplayList();

    BatchStartPrompt prompt(o.acceptRisk);
    std::unique_ptr<CExecute> executor = MakeExecutor(o, files, &prompt);
    if (!o.dryRun && !executor->CanStart()) {
        Print(stderr, QStringLiteral("tsl: %1\n").arg(prompt.Refusal()));
        return 2;
    }
    if (o.dryRun) {
        // Only the action's own refusal stops a preview; it writes nothing, so no risk.
        std::optional<QString> refusal;
        // A preview does not call CanStart, so the refusal is asked for directly, by type.
        if (auto* set = dynamic_cast<CSetJPEGExifExecute*>(executor.get()))
            refusal = set->StartRefusal();
        else if (auto* adjust = dynamic_cast<CAdjustJpegExifExecute*>(executor.get()))
            refusal = adjust->StartRefusal();
        if (refusal) {
            Print(stderr, QStringLiteral("tsl: %1\n").arg(*refusal));
            return 2;
        }
    }

    ExifToolBridge& bridge = ExifToolBridge::Instance();
    const std::string program = QFile::encodeName(DefaultExifToolPath()).toStdString();
    bridge.SetRequestBound(std::chrono::milliseconds(
        o.requestBoundMs.value_or(ExifToolBridge::DefaultRequestBound.count())));
    // The result is not tested: if ExifTool does not start, the run still goes on, but without
    // extra workers.
    bridge.Start(program);

    // Lives until RunBatch returns, so a signal during the report only sets the flag and does not
    // cut the output short.
    InterruptGuard interrupts;
    const int count = executor->GetCount();
    std::vector<Outcome> outcomes;
    outcomes.reserve(static_cast<size_t>(count));
    bool interrupted = false;
    if (o.dryRun) {
        ProgressBar progress(count);
        // As in a run, only the first row of a file would change it.
        std::map<platform::FileIdentity, QString> firstRowOfFile;
        // The flag is read only while rows remain, so a signal after the last row does not mark
        // the preview as interrupted. Rows not reached get no Outcome and are counted as skipped
        // below.
        for (int i = 0; i < count && !(interrupted = g_interrupted.load()); ++i) {
            CFileDescriptor copy(*executor->GetDescriptor(i));
            Outcome out;
            out.path = copy.GetPath();
            if (copy.IsFolder()) {
                // As in a run: no action changes a folder.
                out.folder = true;
                out.status = QString::fromLatin1(NotChangedStatus);
                out.message = FolderNotChangedMessage();
                outcomes.push_back(out);
                progress.Show(i + 1);
                continue;
            }
            FileDates(copy, o.action == BatchAction::CopyToCreated && o.utc, out);
            // emplace keeps an entry that is already there, so first->second is the path of the
            // first row with this identity. If b.jpg is a hard link to a.jpg and listed after it,
            // a.jpg is previewed and b.jpg gets "would fail". A file without an identity gets
            // end() and is previewed like a first row.
            const auto identity = platform::GetFileIdentity(out.path);
            if (const auto first = identity ? firstRowOfFile.emplace(*identity, out.path).first
                                            : firstRowOfFile.end();
                first != firstRowOfFile.end() && first->second != out.path) {
                out.status = QStringLiteral("would fail");
                out.message = SameFileMessage(first->second);
            } else {
                Preview(*executor, o, copy, out);
            }
            outcomes.push_back(out);
            progress.Show(i + 1);
        }
        progress.Finish();
    } else if (count > 0) {
        ProgressBar progress(count);
        // Worker 0 uses the library's bridge; every other worker starts an ExifTool of its own.
        const int jobs = std::min(EffectiveJobs(o), count);
        // jobs is capped by the row count: --jobs 8 for 3 rows gives 3. Extra workers need the
        // shared bridge running, as a worker whose own ExifTool fails falls back to it.
        if (jobs > 1 && bridge.IsRunning()) {
            const std::chrono::milliseconds bound = bridge.RequestBound();
            // program and bound are captured by value, because bound ends with this block while
            // the executor starts after it. The shared_ptr<void> still runs WorkerBridge's
            // destructor, so releasing it unbinds and stops that ExifTool.
            executor->SetWorkers(jobs, [program, bound](int worker) -> std::shared_ptr<void> {
                if (worker == 0)
                    return nullptr;
                return std::make_shared<WorkerBridge>(program, bound);
            });
        }
        if (!executor->Start()) {
            Print(stderr, QStringLiteral("tsl: the run could not be started\n"));
            bridge.Stop();
            return 1;
        }
        // The signal handler cannot stop the executor itself, so this loop looks at the flag about
        // every 50 ms. The stop is requested once; further signals change nothing.
        while (executor->IsRunning()) {
            if (g_interrupted && !interrupted) {
                interrupted = true;
                executor->RequestStop();
                Print(stderr, QStringLiteral("\ntsl: stopping after the files in progress\n"));
            }
            progress.Show(executor->GetProcessedCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Results are read only after this wait, when the workers are done with them.
        executor->WaitForWorker();
        progress.Show(executor->GetProcessedCount());
        progress.Finish();
        // Walks the list and not the results, so the report keeps list order however the workers
        // took turns, and a row without a processed result becomes "not processed".
        for (int i = 0; i < count; ++i) {
            const CFileDescriptor* listed = executor->GetDescriptor(i);
            Outcome out;
            out.path = listed->GetPath();
            out.folder = listed->IsFolder();
            if (CFileDescriptor* result = executor->FindResult(out.path); result && result->IsProcessed()) {
                out.status = StatusText(result->Outcome());
                out.message = result->GetMessage();
                // Reading the new dates back costs ExifTool requests: only reports show them.
                if (!out.folder && o.report != ReportFormat::Lines)
                    FileDates(*result, o.action == BatchAction::CopyToCreated && o.utc, out);
            } else {
                out.status = QStringLiteral("not processed");
            }
            outcomes.push_back(out);
        }
    }
    // Not earlier, as FileDates above may still need ExifTool.
    bridge.Stop();

    Report(outcomes, o.report, o.dryRun);
    // Files only: a folder row is neither a success nor a failure, whatever became of it.
    int fileRows = 0, folderRows = 0;
    // Counted from the executor's list and not from outcomes, which is shorter after an
    // interrupted preview. The conditional yields the counter itself, so ++ raises the chosen one.
    for (int i = 0; i < count; ++i)
        ++(executor->GetDescriptor(i)->IsFolder() ? folderRows : fileRows);
    int succeeded = 0, partly = 0, failed = 0;
    for (const Outcome& out : outcomes) {
        if (out.folder)
            continue;
        if (out.status == QLatin1String("ok") || out.status == QLatin1String("would write"))
            ++succeeded;
        else if (out.status == QLatin1String("partly done") ||
                 out.status == QLatin1String("would partly do"))
            ++partly;
        else if (out.status != QLatin1String("not processed"))
            ++failed;
    }
    // Not processed, or not reached by an interrupted preview.
    const int skipped = fileRows - succeeded - partly - failed;
    // For example, 10 file rows with 6 succeeded, 1 partly done and 1 failed leave skipped at 2.
    const QString partlyText = !partly    ? QString()
                               : o.dryRun ? QStringLiteral(", %1 would partly change").arg(partly)
                                          : QStringLiteral(", %1 partly done").arg(partly);
    // Each arg fills the lowest placeholder left, so the calls must follow %1 to %9, and parts
    // that do not apply are empty. The numbers above print "Processed 10 files: 6 succeeded, 1
    // partly done, 1 failed, 2 not processed".
    Print(stderr,
          QStringLiteral("%1 %2 files: %3 %4%5, %6 failed%7%8%9\n")
              .arg(o.dryRun ? QStringLiteral("Preview of") : QStringLiteral("Processed"))
              .arg(fileRows)
              .arg(succeeded)
              .arg(o.dryRun ? QStringLiteral("would change") : QStringLiteral("succeeded"))
              .arg(partlyText)
              .arg(failed)
              .arg(skipped ? QStringLiteral(", %1 not processed").arg(skipped) : QString())
              .arg(folderRows == 0   ? QString()
                   : folderRows == 1 ? QStringLiteral("; 1 folder not changed")
                                     : QStringLiteral("; %1 folders not changed").arg(folderRows))
              .arg(interrupted ? QStringLiteral(" (interrupted)") : QString()));
    // A file partly done is not everything that was asked.
    return failed == 0 && partly == 0 && skipped == 0 && !interrupted ? 0 : 1;
}
