#include "batchundo.h"

#include <algorithm>
#include <cstdio>

#include <QFile>

#include "platform/files.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/actions/runundo.h"
#include "tsl/metadata/runjournal.h"

namespace {

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = platform::NativePath(text);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

} // namespace

int ListRuns(const BatchOptions& options) {
    for (const JournalRun& run : ReadJournals()) {
        const auto done = std::count_if(run.changes.begin(), run.changes.end(),
                                        [](const JournalChange& c) { return c.done; });
        QStringList shown = run.options;
        shown.removeAll(QStringLiteral("--batch"));
        Print(stdout,
              QStringLiteral("%1\t%2\t%3\t%4 written\t%5 recorded as done\n")
                  .arg(run.id, run.started.toString(Qt::ISODate), shown.join(QLatin1Char(' ')))
                  .arg(run.changes.size())
                  .arg(done));
        (void)options;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int UndoRun(const BatchOptions& options) {
    const std::vector<JournalRun> runs = ReadJournals();
    const JournalRun* run = nullptr;
    for (const JournalRun& candidate : runs)
        if (!options.runId || candidate.id.startsWith(*options.runId))
            run = &candidate; // the last one that matches
    if (!run) {
        Print(stderr, options.runId
                          ? QStringLiteral("tsl: no run %1 (tsl --batch runs lists them)\n")
                                .arg(*options.runId)
                          : QStringLiteral("tsl: no run to take back\n"));
        return 2;
    }
    if (!options.acceptRisk) {
        Print(
            stderr,
            QStringLiteral(
                "tsl: Taking a run back rewrites the image files themselves and could damage them. "
                "Add --accept-risk to confirm that you accept the risk.\n"));
        return 2;
    }
    QString error;
    const std::unique_ptr<RunJournal> journal =
        RunJournal::Begin(QStringLiteral("undo"), options.arguments + QStringList{run->id}, error);
    if (!journal) {
        Print(stderr, QStringLiteral("tsl: %1\n").arg(error));
        return 2;
    }
    ExifToolBridge& bridge = ExifToolBridge::Instance();
    bridge.Start(QFile::encodeName(DefaultExifToolPath()).toStdString());
    const UndoCounts counts =
        TakeRunBack(*run, *journal, bridge, [&](const QString& path, const UndoOutcome& outcome) {
            QString line = outcome.status + QLatin1Char('\t') + path;
            if (!outcome.message.isEmpty())
                line += QLatin1Char('\t') + outcome.message;
            Print(stdout, line + (options.nullOutput ? QChar(0) : QLatin1Char('\n')));
            std::fflush(stdout);
        });
    bridge.Stop();
    Print(stderr,
          QStringLiteral("Took back run %1: %2 restored, %3 not changed, %4 left alone, %5 failed "
                         "(tsl --batch undo %6 --accept-risk takes the undo back)\n")
              .arg(run->id)
              .arg(counts.restored)
              .arg(counts.unchanged)
              .arg(counts.left)
              .arg(counts.failed)
              .arg(journal->Id()));
    return counts.failed == 0 && counts.left == 0 ? 0 : 1;
}
