// The reader of a run's journal. Whatever the text, a journal read back and written again
// (its first line, then one line per write: "done" for a write recorded as done, "before"
// otherwise) reads back as the same run, and that run writes the very same text again.

#include <cstdint>

#include <QByteArray>

#include "fuzz/fuzzcheck.h"
#include "tsl/metadata/runjournal.h"

namespace {

QByteArray Written(const JournalRun& run) {
    QByteArray text = JournalRunLine(run.started, run.action, run.options) + '\n';
    for (const JournalChange& change : run.changes)
        text += JournalChangeLine(change.done ? "done" : "before", change) + '\n';
    return text;
}

bool SameChange(const JournalChange& a, const JournalChange& b) {
    return a.path == b.path && a.identity.device == b.identity.device &&
           a.identity.inode == b.identity.inode && a.datesBefore == b.datesBefore &&
           a.datesAfter == b.datesAfter && a.changesDates == b.changesDates &&
           a.timesBefore == b.timesBefore && a.timesAfter == b.timesAfter &&
           a.changesTimes == b.changesTimes && a.done == b.done;
}

bool SameRun(const JournalRun& a, const JournalRun& b) {
    if (a.started.isValid() != b.started.isValid() ||
        (a.started.isValid() &&
         (a.started != b.started || a.started.offsetFromUtc() != b.started.offsetFromUtc())) ||
        a.action != b.action || a.options != b.options || a.changes.size() != b.changes.size())
        return false;
    for (std::size_t i = 0; i < a.changes.size(); ++i)
        if (!SameChange(a.changes[i], b.changes[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<JournalRun> run = ParseJournal(text);
    if (!run)
        return 0;
    const QByteArray written = Written(*run);
    const std::optional<JournalRun> again = ParseJournal(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(SameRun(*run, *again));
    FUZZ_CHECK(Written(*again) == written);
    return 0;
}
