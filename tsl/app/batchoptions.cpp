/*
 * Turns the argument list of a batch run into checked options, an error text or a request for
 * help. ParseBatchArguments takes the action first and then walks the rest once, handing spans to
 * ParseSpan and time limits to ParseTimeoutSeconds; it stops at the first mistake. What a single
 * argument cannot show, such as a missing path or a set without date and time, is checked after
 * the walk. EffectiveJobs settles the number of workers later, when the options are used.
 */
#include "batchoptions.h"

#include <algorithm>
#include <thread>

#include <QRegularExpression>

#include "tsl/actions/adjustjpegexif.h"

namespace {

std::optional<BatchAction> ActionFromName(const QString& name) {
    if (name == QLatin1String("set"))
        return BatchAction::Set;
    if (name == QLatin1String("copy-to-created"))
        return BatchAction::CopyToCreated;
    if (name == QLatin1String("copy-file-date"))
        return BatchAction::CopyFileDate;
    if (name == QLatin1String("adjust"))
        return BatchAction::Adjust;
    return std::nullopt;
}

// Leaves options unset, by which RunBatch knows that the run must not start.
BatchParse Error(const QString& text) {
    BatchParse p;
    p.error = text;
    return p;
}

} // namespace

// A new action counts as rewriting images unless it is excluded here.
bool WritesIntoImageFiles(BatchAction action) { return action != BatchAction::CopyToCreated; }

// Reads a span in units or in clock form and returns seconds. No value means either bad syntax or
// a sum beyond 64 bits; *tooLong, when given, tells the two apart. The tighter limit of the adjust
// action is left to the caller.
std::optional<qint64> ParseSpan(const QString& text, bool* tooLong) {
    // Units may be left out but not reordered: 90m is 5400 seconds, 1h1d does not match.
    static const QRegularExpression units(
        QStringLiteral("^(?:(\\d+)d)?(?:(\\d+)h)?(?:(\\d+)m)?(?:(\\d+)s)?$"));
    static const QRegularExpression clock(
        QStringLiteral("^(?:(\\d+):)?(\\d+):(\\d{1,2})(?::(\\d{1,2}))?$"));
    if (tooLong)
        *tooLong = false;
    // Adds number * unit to total, all in 64 bits; false when anything overflows (a count
    // of digits too long for 64 bits included).
    const auto add = [](qint64& total, const QString& number, qint64 unit) {
        // A part that was left out captured nothing and adds 0.
        if (number.isEmpty())
            return true;
        bool ok = false;
        // toLongLong reports a number beyond 64 bits through ok, and the builtins return true on
        // overflow, so a wrapped sum is never passed on as a result.
        const qint64 value = number.toLongLong(&ok);
        qint64 part = 0;
        return ok && !__builtin_mul_overflow(value, unit, &part) &&
               !__builtin_add_overflow(total, part, &total);
    };
    const auto sum =
        [&](std::initializer_list<std::pair<QString, qint64>> parts) -> std::optional<qint64> {
        qint64 total = 0;
        for (const auto& [number, unit] : parts) {
            if (!add(total, number, unit)) {
                if (tooLong)
                    *tooLong = true;
                return std::nullopt;
            }
        }
        return total;
    };
    const QString t = text.trimmed().toLower();
    // Needed before the units pattern, whose parts are all optional: it would take an empty text
    // as 0 seconds.
    if (t.isEmpty())
        return std::nullopt;
    // For example, 24855d3h14m7s is 2147472000 + 10800 + 840 + 7 = 2147483647, the longest span
    // that --add takes.
    if (const auto m = units.match(t); m.hasMatch())
        return sum({{m.captured(1), 86400},
                    {m.captured(2), 3600},
                    {m.captured(3), 60},
                    {m.captured(4), 1}});
    if (const auto m = clock.match(t); m.hasMatch()) {
        // D:HH:MM:SS, or HH:MM:SS, or HH:MM.
        const bool hasDays = !m.captured(1).isEmpty();
        // The optional first group is tried first, so three fields land in groups 1 to 3 and group
        // 4 is filled only by a fourth. 1:02:03 is therefore 1 hour, 2 minutes and 3 seconds,
        // 1:02:03:04 is 1 day and 2:03:04, and 1:02 leaves group 1 empty.
        const bool hasSeconds = !m.captured(4).isEmpty();
        QString days, hours, minutes, seconds;
        if (hasDays && hasSeconds) {
            days = m.captured(1);
            hours = m.captured(2);
            minutes = m.captured(3);
            seconds = m.captured(4);
        } else if (hasDays) {
            hours = m.captured(1);
            minutes = m.captured(2);
            seconds = m.captured(3);
        } else if (hasSeconds) {
            return std::nullopt;
        } else {
            hours = m.captured(2);
            minutes = m.captured(3);
        }
        // Minutes and seconds are clock fields here, so 1:90 is refused, while hours may go past
        // 23: 48:00 is 172800 seconds. A field left empty converts to 0.
        if (minutes.toInt() > 59 || seconds.toInt() > 59)
            return std::nullopt;
        return sum({{days, 86400}, {hours, 3600}, {minutes, 60}, {seconds, 1}});
    }
    return std::nullopt;
}

std::optional<qint64> ParseTimeoutSeconds(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^\\d+(?:\\.\\d+)?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = t.toDouble(&ok);
    constexpr double MaxSeconds = 86400.0;
    if (!ok || seconds <= 0.0 || seconds > MaxSeconds)
        return std::nullopt;
    const auto ms = static_cast<qint64>(seconds * 1000.0 + 0.5);
    // A tiny value passes the range test but rounds to nothing: 0.0004 seconds is 0.4 ms, which
    // becomes 0 and is refused.
    return ms > 0 ? std::optional<qint64>(ms) : std::nullopt;
}

// A later option overrides an earlier one, except for --add and --remove. An option that belongs
// to another action ends in "unknown option", since its branch tests the action as well as the
// name.
BatchParse ParseBatchArguments(const QStringList& arguments) {
    BatchOptions o;
    if (arguments.isEmpty())
        return Error(QStringLiteral("no action given"));
    if (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")) {
        BatchParse p;
        p.help = true;
        return p;
    }
    const auto action = ActionFromName(arguments.first());
    if (!action)
        return Error(QStringLiteral("unknown action \"%1\"").arg(arguments.first()));
    o.action = *action;
    bool onlyPaths = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Only a double dash marks an option, so -x.jpg is a path; after a bare -- even --x.jpg is
        // one.
        if (onlyPaths || !a.startsWith(QLatin1String("--"))) {
            o.paths << a;
            continue;
        }
        // Takes the next argument and moves i past it, whatever it looks like: in --date --time,
        // the second word is read as the date and refused. False at the end of the list.
        const auto value = [&](QString& out) {
            if (i + 1 >= arguments.size())
                return false;
            out = arguments[++i];
            return true;
        };
        const auto forAction = [&](BatchAction wanted) { return o.action == wanted; };
        QString v;
        if (a == QLatin1String("--")) {
            onlyPaths = true;
        } else if (a == QLatin1String("--help")) {
            BatchParse p;
            p.help = true;
            return p;
        } else if (a == QLatin1String("--date") && forAction(BatchAction::Set)) {
            if (!value(v))
                return Error(QStringLiteral("--date needs a date YYYY-MM-DD"));
            // The year test is stricter than QDate: 0099-12-31 is a valid date but is refused.
            const QDate d = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
            if (!d.isValid() || d.year() < 100)
                return Error(QStringLiteral("\"%1\" is not a date YYYY-MM-DD").arg(v));
            o.date = d;
        } else if (a == QLatin1String("--time") && forAction(BatchAction::Set)) {
            if (!value(v))
                return Error(QStringLiteral("--time needs a time HH:MM"));
            const QTime t = QTime::fromString(v, QStringLiteral("H:mm"));
            if (!t.isValid())
                return Error(QStringLiteral("\"%1\" is not a time HH:MM").arg(v));
            o.time = t;
        } else if (a == QLatin1String("--utc") && forAction(BatchAction::CopyToCreated)) {
            o.utc = true;
        } else if (a == QLatin1String("--modified") && forAction(BatchAction::CopyToCreated)) {
            o.setModified = true;
        } else if (a == QLatin1String("--accessed") && forAction(BatchAction::CopyToCreated)) {
            o.setAccessed = true;
        } else if (a == QLatin1String("--use") && forAction(BatchAction::CopyFileDate)) {
            if (!value(v) || (v != QLatin1String("created") && v != QLatin1String("modified")))
                return Error(QStringLiteral("--use takes created or modified"));
            o.useModified = v == QLatin1String("modified");
        } else if ((a == QLatin1String("--add") || a == QLatin1String("--remove")) &&
                   forAction(BatchAction::Adjust)) {
            // Also catches a repeated --add, so two spans are neither summed nor replaced.
            if (o.spanSeconds)
                return Error(QStringLiteral("give one of --add and --remove"));
            if (!value(v))
                return Error(QStringLiteral("%1 needs a span such as 1d2h3m4s or D:HH:MM:SS").arg(a));
            bool tooLong = false;
            const auto span = ParseSpan(v, &tooLong);
            const bool add = a == QLatin1String("--add");
            // tooLong covers a sum beyond 64 bits, for which span is empty; the other test applies
            // the limit of the chosen direction. This has to precede the !span check, which would
            // call such a span malformed.
            if (tooLong || (span && *span > (add ? MaxSpanSeconds : -MinSpanSeconds)))
                return Error(QStringLiteral("the span \"%1\" is too long: at most 24855d3h14m7s "
                                            "(%2 seconds) can be added, and one second more "
                                            "removed")
                                 .arg(v)
                                 .arg(MaxSpanSeconds));
            if (!span)
                return Error(QStringLiteral("\"%1\" is not a span such as 1d2h3m4s or D:HH:MM:SS").arg(v));
            // The direction is kept only as the sign: --remove 1h stores -3600.
            o.spanSeconds = add ? *span : -*span;
        } else if (a == QLatin1String("--no-files")) {
            o.files = false;
        } else if (a == QLatin1String("--folders")) {
            o.folders = true;
        } else if (a == QLatin1String("--no-folders")) {
            o.folders = false;
        } else if (a == QLatin1String("--no-subfolders")) {
            o.subfolders = false;
        } else if (a == QLatin1String("--accept-risk")) {
            o.acceptRisk = true;
        } else if (a == QLatin1String("--dry-run")) {
            o.dryRun = true;
        } else if (a == QLatin1String("--jobs")) {
            bool ok = false;
            // A missing value leaves ok false and so gives the same error as a bad number.
            const int jobs = value(v) ? v.toInt(&ok) : 0;
            if (!ok || jobs < 1 || jobs > 64)
                return Error(QStringLiteral("--jobs takes a number of files to work on at once, 1 to 64"));
            o.jobs = jobs;
        } else if (a == QLatin1String("--timeout")) {
            if (!value(v))
                return Error(QStringLiteral("--timeout needs a number of seconds"));
            const auto bound = ParseTimeoutSeconds(v);
            if (!bound)
                return Error(
                    QStringLiteral("\"%1\" is not a number of seconds above 0 and up to 86400")
                        .arg(v));
            o.requestBoundMs = *bound;
        } else if (a == QLatin1String("--report")) {
            if (!value(v) || (v != QLatin1String("csv") && v != QLatin1String("json")))
                return Error(QStringLiteral("--report takes csv or json"));
            o.report = v == QLatin1String("csv") ? ReportFormat::Csv : ReportFormat::Json;
        } else {
            return Error(QStringLiteral("unknown option %1 for %2").arg(a, arguments.first()));
        }
    }
    // Checked after the loop, because options and paths may come in any order.
    if (o.paths.isEmpty())
        return Error(QStringLiteral("no files or folders given"));
    if (o.action == BatchAction::Set && !o.date && !o.time)
        return Error(QStringLiteral("set needs --date, --time or both"));
    if (o.action == BatchAction::Adjust && !o.spanSeconds)
        return Error(QStringLiteral("adjust needs --add SPAN or --remove SPAN"));
    BatchParse p;
    p.options = o;
    return p;
}

// A number from --jobs is taken as it is, up to the parser's 64; only the default is held to
// MaxBatchJobs.
int EffectiveJobs(const BatchOptions& options) {
    if (options.jobs > 0)
        return options.jobs;
    // This may be 0 when the count is unknown; the clamp turns that into 1.
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(processors), 1, MaxBatchJobs);
}

// The figures in this text are typed in, so a change to MaxSpanSeconds, MaxBatchJobs, the parser's
// limits or ExifToolBridge::DefaultRequestBound needs one here too.
QString BatchUsage() {
    return QStringLiteral(
        "usage: tsl --batch ACTION [OPTIONS] PATH...\n"
        "\n"
        "Changes the dates of the listed files and of the files in the listed folders\n"
        "without opening a window, and prints one line per file.\n"
        "\n"
        "Actions and their options:\n"
        "  set              write a date, a time or both into the capture date\n"
        "    --date YYYY-MM-DD   the date to write (keeps each file's time when alone)\n"
        "    --time HH:MM        the time to write (keeps each file's date when alone)\n"
        "  copy-to-created  set the creation date to the capture date\n"
        "    --utc               the capture date is stored in UTC\n"
        "    --modified          also set the modified date\n"
        "    --accessed          also set the accessed date\n"
        "  copy-file-date   write the file's creation or modified date into the capture date\n"
        "    --use created|modified   which date to use (created by default)\n"
        "  adjust           shift the capture date\n"
        "    --add SPAN | --remove SPAN   a span such as 1d2h3m4s, 90m or D:HH:MM:SS,\n"
        "                        at most 24855d3h14m7s (2147483647 seconds) forwards,\n"
        "                        one second more backwards\n"
        "\n"
        "Common options:\n"
        "  --no-files --no-subfolders   leave out the files given directly, or the\n"
        "                   contents of the listed folders\n"
        "  --folders        also list a line for each folder (\"not changed\": no action\n"
        "                   changes a folder)\n"
        "  --accept-risk    needed by the actions that rewrite image files\n"
        "  --dry-run        show each file's dates and the date that would be written;\n"
        "                   nothing is written\n"
        "  --report csv|json   print a report instead of lines\n"
        "  --jobs N         work on N files at once, each with an ExifTool of its own\n"
        "                   (default: one per processor, at most 4; 1 keeps list order)\n"
        "  --timeout SECONDS   how long to wait for ExifTool's answer about one file\n"
        "                   before giving up on that file (60 by default)\n"
        "\n"
        "Exit status: 0 when every file succeeded, 1 when some failed or were only partly\n"
        "done or the run was interrupted, 2 for a usage error or a refusal. Folders never\n"
        "count.\n");
}
