#pragma once

#include <optional>
#include <utility>

#include <QDate>
#include <QStringList>
#include <QTime>

// The command line of `tsl --batch`: the action, its options (mirroring the panels), the
// file selection and the output.

enum class BatchAction { Set, CopyToCreated, CopyFileDate, Adjust };
// The dates copy-file-date takes: the file's creation or modified date, the date in its name,
// the moment of its GPS fix, its EXIF digitized date.
enum class FileDateSource { Created, Modified, Name, Gps, Digitized };
// What `tsl --batch` does: an action's run, the list of the runs kept, or taking one back.
enum class BatchCommand { Run, ListRuns, Undo };
// Lines: tab-separated fields, one file per line (or per NUL with --null); Jsonl: one JSON
// object per line; Json: one array of them; Csv: RFC 4180 with a header.
enum class ReportFormat { Lines, Csv, Json, Jsonl };

struct BatchOptions {
    BatchCommand command = BatchCommand::Run;
    BatchAction action = BatchAction::Set;
    // undo: the run to take back (its id, or the start of it); the last run when not given.
    std::optional<QString> runId;
    // The action's name and the arguments as given, for the run's journal.
    QString actionName;
    QStringList arguments;
    // set
    std::optional<QDate> date;
    std::optional<QTime> time;
    // "one step apart": signed whole seconds between one file and the next (--step)
    qint64 stepSeconds = 0;
    // copy-to-created
    bool utc = false;
    bool setModified = false;
    bool setAccessed = false;
    // copy-file-date: the date written (--use)
    FileDateSource use = FileDateSource::Created;
    // set and adjust: each file keeps its modified date (otherwise the moment of writing)
    bool keepModified = false;
    // adjust: signed whole seconds
    std::optional<qint64> spanSeconds;
    // adjust: the span taken from a reference photo, one of the listed files (--reference),
    // and the date and time it should show (--reference-date): that moment minus the capture
    // date it shows.
    std::optional<QString> referencePath;
    std::optional<std::pair<QDate, QTime>> referenceMoment;
    // expansion; folder rows only when asked (--folders): no action changes a folder
    bool files = true;
    bool folders = false;
    bool subfolders = true;
    // Links met inside the listed folders are followed (--follow-links); they are rows that
    // say so otherwise. A path given is always taken where it leads.
    bool followLinks = false;
    // Files found inside the listed folders whose type no action takes are passed over (neither
    // changed nor failed); they have lines only when asked (--all-rows).
    bool allRows = false;
    bool acceptRisk = false;
    bool dryRun = false;
    // As root, write files whose owner is not their folder's owner too.
    bool anyOwner = false;
    ReportFormat report = ReportFormat::Lines;
    // Plain lines end with NUL instead of a line feed (--null).
    bool nullOutput = false;
    // How many files are worked on at once, each worker with an ExifTool of its own; 0
    // means one per processor, at most MaxBatchJobs.
    int jobs = 0;
    // How long each ExifTool request may wait for its answer, in milliseconds; the bridge's
    // own bound when not given.
    std::optional<qint64> requestBoundMs;
    QStringList paths;
    // More paths, read from this file ("-": standard input) before the run: one per line, or
    // NUL-separated with -0; their bytes as they are.
    std::optional<QString> filesFrom;
    bool nullInput = false;
    // set, adjust, copy-file-date: the zone of the new dates, seconds east of UTC (--zone);
    // nullopt: the computer's, with the offsets a file holds kept
    std::optional<qint64> zoneSeconds;
};

struct BatchParse {
    std::optional<BatchOptions> options; // nullopt: error, help or version
    QString error;                       // a usage error (one line), when options is nullopt
    bool help = false;
    bool version = false;
};

inline constexpr int MaxBatchJobs = 4;

// Parses the arguments of `tsl --batch` (a "--batch" among them is passed over): the
// action is the first operand, options may come anywhere, "--" ends them.
[[nodiscard]] BatchParse ParseBatchArguments(const QStringList& arguments);

// A span such as "1d2h3m4s", "90m", "45s", "D:HH:MM:SS" / "HH:MM:SS" / "HH:MM", or an ISO 8601
// duration of weeks, days, hours, minutes and seconds ("PT1H30M", "P2D", "P1DT12H"), with an
// optional sign before it ("-1h", "+PT5M"), in whole seconds, exact; nullopt when the text
// is not a span (years and months, which have no fixed length, included), or when the span
// does not fit a signed 64-bit count of seconds (then *tooLong is set).
[[nodiscard]] std::optional<qint64> ParseSpan(const QString& text, bool* tooLong = nullptr);

// A positive number of seconds such as "60" or "0.5", in whole milliseconds (at least 1, at
// most a day); nullopt for anything else.
[[nodiscard]] std::optional<qint64> ParseTimeoutSeconds(const QString& text);

// The number of workers for a run: the asked number, or one per processor (at most
// MaxBatchJobs) when none was asked.
[[nodiscard]] int EffectiveJobs(const BatchOptions& options);

// The paths of a --files-from list: one per line feed, or per NUL with nulSeparated; their
// bytes as they are (a name that is not UTF-8 keeps its bytes); empty entries are skipped.
[[nodiscard]] QStringList PathsFromList(const QByteArray& bytes, bool nulSeparated);

[[nodiscard]] QString BatchUsage();
