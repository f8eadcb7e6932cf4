#pragma once

#include <optional>

#include <QDate>
#include <QStringList>
#include <QTime>

// The command line of `tsl --batch`: the action, its options (mirroring the panels), the
// file selection and the output.

enum class BatchAction { Set, CopyToCreated, CopyFileDate, Adjust };
enum class ReportFormat { Lines, Csv, Json };

struct BatchOptions {
    BatchAction action = BatchAction::Set;
    // set
    std::optional<QDate> date;
    std::optional<QTime> time;
    // copy-to-created
    bool utc = false;
    bool setModified = false;
    bool setAccessed = false;
    // copy-file-date
    bool useModified = false;
    // adjust: signed whole seconds
    std::optional<qint64> spanSeconds;
    // expansion; folder rows only when asked (--folders): no action changes a folder
    bool files = true;
    bool folders = false;
    bool subfolders = true;
    bool acceptRisk = false;
    bool dryRun = false;
    ReportFormat report = ReportFormat::Lines;
    // How many files are worked on at once, each worker with an ExifTool of its own; 0
    // means one per processor, at most MaxBatchJobs.
    int jobs = 0;
    // How long each ExifTool request may wait for its answer, in milliseconds; the bridge's
    // own bound when not given.
    std::optional<qint64> requestBoundMs;
    QStringList paths;
};

struct BatchParse {
    std::optional<BatchOptions> options; // nullopt: error or help
    QString error;                       // a usage error, when options is nullopt
    bool help = false;
};

inline constexpr int MaxBatchJobs = 4;

// Parses the arguments that follow "--batch".
[[nodiscard]] BatchParse ParseBatchArguments(const QStringList& arguments);

// A span such as "1d2h3m4s", "90m", "45s" or "D:HH:MM:SS" / "HH:MM:SS" / "HH:MM", in whole
// seconds, exact; nullopt when the text is not a span, or when the span does not fit a
// signed 64-bit count of seconds (then *tooLong is set).
[[nodiscard]] std::optional<qint64> ParseSpan(const QString& text, bool* tooLong = nullptr);

// A positive number of seconds such as "60" or "0.5", in whole milliseconds (at least 1, at
// most a day); nullopt for anything else.
[[nodiscard]] std::optional<qint64> ParseTimeoutSeconds(const QString& text);

// True for the actions that rewrite image files and so need --accept-risk.
[[nodiscard]] bool WritesIntoImageFiles(BatchAction action);

// The number of workers for a run: the asked number, or one per processor (at most
// MaxBatchJobs) when none was asked.
[[nodiscard]] int EffectiveJobs(const BatchOptions& options);

[[nodiscard]] QString BatchUsage();
