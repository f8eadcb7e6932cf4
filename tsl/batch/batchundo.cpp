/*
 * Lists the journaled runs of batch mode and takes one of them back. Both entry points start from
 * a fresh ReadJournals and return the process exit status. UndoRun settles on a single run,
 * insists on the risk being accepted, opens a journal of its own and only then lets TakeRunBack
 * work through the ExifTool bridge. Results go to stdout, refusals and the closing summary to
 * stderr, so the per-file lines can be piped on their own.
 */
#include "batchundo.h"

#include <algorithm>
#include <cstdio>

#include <QFile>

#include "platform/files.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/actions/runundo.h"
#include "tsl/metadata/runjournal.h"

namespace {
namespace undo {

// The length is passed explicitly because the text may end in a NUL, which UndoRun appends under
// nullOutput and a C-string call would drop.
void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = platform::NativePath(text);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

} // namespace undo
} // namespace

int ListRuns(const BatchOptions& options) {
    for (const JournalRun& run : ReadJournals()) {
        // A change without its done mark counts as begun only: 5 changes with 3 done print "3
        // written" and "2 begun, not finished".
        const auto done = std::count_if(run.changes.begin(), run.changes.end(),
                                        [](const JournalChange& c) { return c.done; });
        QStringList shown = run.options;
        shown.removeAll(QStringLiteral("--batch"));
        undo::Print(stdout, QStringLiteral("%1\t%2\t%3\t%4 written\t%5 begun, not finished\n")
                                .arg(run.id, run.started.toString(Qt::ISODate),
                                     shown.join(QLatin1Char(' ')))
                                .arg(done)
                                .arg(static_cast<qsizetype>(run.changes.size()) - done));
        (void)options;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int UndoRun(const BatchOptions& options) {
    // The pointers in matching, and later run, point into this vector, so it must stay alive and
    // unmodified until the end. It is also read before the undo's own journal begins, so that
    // journal can't be picked as the last run.
    const std::vector<JournalRun> runs = ReadJournals();
    // The run named in full, or the only one whose id starts so; the last run by default.
    std::vector<const JournalRun*> matching;
    // A full id beats the prefixes gathered so far: with runs "ab1" and "ab", asking for "ab"
    // selects just the second.
    for (const JournalRun& candidate : runs) {
        if (options.runId && candidate.id == *options.runId) {
            matching = {&candidate};
            break;
        }
        if (!options.runId || candidate.id.startsWith(*options.runId))
            matching.push_back(&candidate);
    }
    if (matching.empty()) {
        undo::Print(stderr, options.runId
                                ? QStringLiteral("tsl: no run %1 (tsl --batch runs lists them)\n")
                                      .arg(*options.runId)
                                : QStringLiteral("tsl: no run to take back\n"));
        return 2;
    }
    // Without an id several matches are normal, since every run was collected and the last one is
    // taken.
    if (options.runId && matching.size() > 1) {
        // With 23 matches, 20 are listed, followed by "and 3 more".
        constexpr std::size_t Shown = 20;
        QString list;
        for (std::size_t i = 0; i < matching.size() && i < Shown; ++i)
            list += QStringLiteral("  %1\t%2\n")
                        .arg(matching[i]->id, matching[i]->options.join(QLatin1Char(' ')));
        if (matching.size() > Shown)
            list += QStringLiteral("  and %1 more\n").arg(matching.size() - Shown);
        undo::Print(stderr,
                    QStringLiteral("tsl: run %1 is ambiguous: it matches %2 runs; give more of "
                                   "the id:\n%3")
                        .arg(*options.runId)
                        .arg(matching.size())
                        .arg(list));
        return 2;
    }
    const JournalRun* run = matching.back();
    // Checked before the journal is begun, so a refusal leaves no trace on disk.
    if (!options.acceptRisk) {
        undo::Print(
            stderr,
            QStringLiteral(
                "tsl: Taking a run back rewrites the image files themselves and could damage them. "
                "Add --accept-risk to confirm that you accept the risk.\n"));
        return 2;
    }
    QString error;
    // The resolved id is added to the arguments, so the journal names the run even when it was
    // chosen by default or by a prefix.
    const std::unique_ptr<RunJournal> journal =
        RunJournal::Begin(QStringLiteral("undo"), options.arguments + QStringList{run->id}, error);
    if (!journal) {
        undo::Print(stderr, QStringLiteral("tsl: %1\n").arg(error));
        return 2;
    }
    ExifToolBridge& bridge = ExifToolBridge::Instance();
    bridge.Start(QFile::encodeName(DefaultExifToolPath()).toStdString(),
                 ExifToolBridge::StartWhen::FirstRequest);
    const UndoCounts counts =
        TakeRunBack(*run, *journal, bridge, [&](const QString& path, const UndoOutcome& outcome) {
            QString line = outcome.status + QLatin1Char('\t') + path;
            if (!outcome.message.isEmpty())
                line += QLatin1Char('\t') + outcome.message;
            undo::Print(stdout, line + (options.nullOutput ? QChar(0) : QLatin1Char('\n')));
            // Flushed per file, so a reader on a pipe sees each outcome as it happens.
            std::fflush(stdout);
        });
    bridge.Stop();
    // An undo that wrote nothing keeps no journal: there is nothing to take back.
    const QString undoOfUndo =
        journal->End() ? QStringLiteral(" (tsl --batch undo %1 --accept-risk takes the undo back)")
                             .arg(journal->Id())
                       : QString();
    undo::Print(
        stderr,
        QStringLiteral("Took back run %1: %2 restored, %3 not changed, %4 left alone, %5 failed"
                       "%6\n")
            .arg(run->id)
            .arg(counts.restored)
            .arg(counts.unchanged)
            .arg(counts.left)
            .arg(counts.failed)
            .arg(undoOfUndo));
    // Files left alone also give 1, while unchanged ones don't: 5 restored and 1 left returns 1.
    return counts.failed == 0 && counts.left == 0 ? 0 : 1;
}
