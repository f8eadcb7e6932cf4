/*
 * Turns the arguments of a batch run into checked options, or into one error line.
 * ParseBatchArguments drives the work: the platform parser splits the words by OptionTable, the
 * first operand picks the command, a loop converts each option's value, and checks across options
 * come last. The small Parse functions return an empty optional for text they refuse, and the
 * caller words the message, so they know nothing of option names. Paths stay plain text here;
 * whether they name anything is not looked at. PathsFromList and EffectiveJobs work on what
 * parsing leaves open: the contents of a path list and the number of jobs.
 */
#include "batchoptions.h"

#include <algorithm>
#include <thread>

#include <QRegularExpression>

#include "platform/commandline.h"
#include "platform/files.h"
#include "platform/nativepath.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/metadata/datecopies.h"

namespace {

// Names match exactly, so "Set" is refused. "runs" and "undo" are not in this list because
// ParseBatchArguments handles them before it calls here; a new command that writes no capture or
// file dates of its own belongs there, not here.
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

// A usage error is one line: the control characters and line separators of the arguments it
// quotes (an action or a value given with a line break in it) are shown escaped.
BatchParse Error(const QString& text) {
    // Only the error field is filled in; the options stay unset, which is how a caller tells a
    // refusal from a result.
    BatchParse p;
    // The loop goes over UTF-16 units, not whole characters. Surrogate halves match none of the
    // escaped ranges and are copied one after the other, so a character outside the basic plane
    // comes out whole.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            p.error += QStringLiteral("\\x%1").arg(unsigned{u}, 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            p.error += QStringLiteral("\\u%1").arg(unsigned{u}, 4, 16, QLatin1Char('0'));
        else
            p.error += c;
    }
    return p;
}

} // namespace

// Reads a signed span and returns it in seconds. The text is trimmed and lowercased, one sign is
// taken off, then three forms are tried in turn: units (1d2h3m4s), ISO 8601 (PT1H30M) and clock
// (1:02:03:04). An empty result means either text of no known form or a number too big for 64
// bits; tooLong, which may be null, tells the two apart. The limits on spans are not applied here
// but by the caller, as they differ between options.
std::optional<qint64> ParseSpan(const QString& text, bool* tooLong) {
    // The units must come in the order d, h, m, s, each at most once, and a bare number without a
    // unit does not match. Every part is optional, so this pattern also matches empty text.
    static const QRegularExpression units(
        QStringLiteral("^(?:(\\d+)d)?(?:(\\d+)h)?(?:(\\d+)m)?(?:(\\d+)s)?$"));
    // The last field and, in the full form, the one before it take one or two digits, while the
    // leading fields may be longer: 100:30 is a hundred hours and a half.
    static const QRegularExpression clock(
        QStringLiteral("^(?:(\\d+):)?(\\d+):(\\d{1,2})(?::(\\d{1,2}))?$"));
    // Cleared before any return, so the caller never reads a value left from an earlier call.
    if (tooLong)
        *tooLong = false;
    // Adds number * unit to total, all in 64 bits; false when anything overflows (a count
    // of digits too long for 64 bits included).
    const auto add = [](qint64& total, const QString& number, qint64 unit) {
        // A unit left out is captured as empty text and counts as zero; toLongLong would report it
        // as a failure, which would then pass for an overflow.
        if (number.isEmpty())
            return true;
        bool ok = false;
        const qint64 value = number.toLongLong(&ok);
        qint64 part = 0;
        return ok && !__builtin_mul_overflow(value, unit, &part) &&
               !__builtin_add_overflow(total, part, &total);
    };
    // Adds up the captured parts, each with its unit in seconds. For 1d2h3m4s that is 86400 + 7200
    // + 180 + 4 = 93784. One part that overflows drops the whole sum, so no partial total gets
    // out.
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
    // Written in lower case because the text is lowercased before matching. Weeks and days come
    // before the t, the clock parts after it, so an m without a t (P1M, a month in ISO 8601) does
    // not match and is not mistaken for a minute.
    static const QRegularExpression iso(
        QStringLiteral("^p(?:(\\d+)w)?(?:(\\d+)d)?(?:t(?:(\\d+)h)?(?:(\\d+)m)?(?:(\\d+)s)?)?$"));
    QString t = text.trimmed().toLower();
    // A sign before any of the forms.
    const bool negative = t.startsWith(QLatin1Char('-'));
    // Only one sign is taken off. A second one, as in --1h, stays in the text, and none of the
    // patterns allows it.
    if (negative || t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    // Empty text, or a sign alone, has to stop here: the units pattern matches it and would give a
    // span of zero.
    if (t.isEmpty())
        return std::nullopt;
    // The sum is zero or more, so changing its sign cannot overflow. An empty optional passes
    // through as it is, which keeps a refusal a refusal.
    const auto sign = [negative](std::optional<qint64> magnitude) {
        return magnitude && negative ? std::optional<qint64>(-*magnitude) : magnitude;
    };
    if (const auto m = units.match(t); m.hasMatch())
        return sign(sum({{m.captured(1), 86400},
                         {m.captured(2), 3600},
                         {m.captured(3), 60},
                         {m.captured(4), 1}}));
    // Every part of this pattern is optional too, so a bare designator would pass as zero seconds.
    // The check on the last letter also refuses P1DT, where a t is followed by nothing.
    if (const auto m = iso.match(t); m.hasMatch()) {
        // "P" and "PT" alone name no span.
        if (t == QLatin1String("p") || t.endsWith(QLatin1Char('t')))
            return std::nullopt;
        return sign(sum({{m.captured(1), 7 * 86400},
                         {m.captured(2), 86400},
                         {m.captured(3), 3600},
                         {m.captured(4), 60},
                         {m.captured(5), 1}}));
    }
    // The optional first group is tried first, so three fields fill groups 1 to 3 and group 1 then
    // holds hours, not days. 1:02:03 is 1 hour, 2 minutes and 3 seconds, or 3723 seconds;
    // 1:02:03:04 is one day and 7384 seconds.
    if (const auto m = clock.match(t); m.hasMatch()) {
        // D:HH:MM:SS, or HH:MM:SS, or HH:MM.
        const bool hasDays = !m.captured(1).isEmpty();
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
        // Only minutes and seconds are held to 59; hours may go past 23, so 36:00 is a day and a
        // half. Fields not given are empty and read as 0 by toInt.
        if (minutes.toInt() > 59 || seconds.toInt() > 59)
            return std::nullopt;
        return sign(sum({{days, 86400}, {hours, 3600}, {minutes, 60}, {seconds, 1}}));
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
    // The upper bound of one day is checked before the conversion, so the product with 1000 stays
    // far inside the integer's range.
    if (!ok || seconds <= 0.0 || seconds > MaxSeconds)
        return std::nullopt;
    // Adding a half rounds to the nearest millisecond. A tiny value can still round down to
    // nothing: 0.0004 gives 0.9, cut to 0, and is refused below, so a caller never gets a bound of
    // zero.
    const auto ms = static_cast<qint64>(seconds * 1000.0 + 0.5);
    return ms > 0 ? std::optional<qint64>(ms) : std::nullopt;
}

namespace {

// These ids tie OptionTable to OwnAction and to the switches in ParseBatchArguments. A new option
// needs an entry in the table and a case in the main switch, whose default ignores unknown ids
// without a word; if it belongs to one action, it also needs a line in OwnAction.
enum OptionId {
    OptHelp,
    OptVersion,
    OptBatch,
    OptDate,
    OptTime,
    OptDateTime,
    OptStep,
    OptUtc,
    OptModified,
    OptAccessed,
    OptUse,
    OptAdd,
    OptRemove,
    OptNoFiles,
    OptFolders,
    OptNoFolders,
    OptNoSubfolders,
    OptFollowLinks,
    OptAcceptRisk,
    OptDryRun,
    OptJobs,
    OptTimeout,
    OptReport,
    OptNull,
    OptFilesFrom,
    OptNulInput,
    OptAnyOwner,
    OptAllRows,
    OptKeepModified,
    OptReference,
    OptReferenceDate,
    OptZone,
};

// Each row holds the long name, the short letter (0 for none), whether a value follows, and the
// id. The '0' of --zero is the digit typed as -0, not an absent letter. --null and --zero are
// easily mixed up: the first ends the printed lines with NUL, the second says that the list read
// in is separated by NUL.
constexpr platform::CommandLineOption OptionTable[] = {
    {"help", 'h', false, OptHelp},
    {"version", 0, false, OptVersion},
    {"batch", 0, false, OptBatch},
    {"date", 0, true, OptDate},
    {"time", 0, true, OptTime},
    {"datetime", 0, true, OptDateTime},
    {"step", 0, true, OptStep},
    {"utc", 0, false, OptUtc},
    {"modified", 0, false, OptModified},
    {"accessed", 0, false, OptAccessed},
    {"use", 0, true, OptUse},
    {"add", 0, true, OptAdd},
    {"remove", 0, true, OptRemove},
    {"no-files", 0, false, OptNoFiles},
    {"folders", 0, false, OptFolders},
    {"no-folders", 0, false, OptNoFolders},
    {"no-subfolders", 0, false, OptNoSubfolders},
    {"follow-links", 0, false, OptFollowLinks},
    {"accept-risk", 0, false, OptAcceptRisk},
    {"dry-run", 0, false, OptDryRun},
    {"jobs", 'j', true, OptJobs},
    {"timeout", 0, true, OptTimeout},
    {"report", 0, true, OptReport},
    {"null", 0, false, OptNull},
    {"files-from", 0, true, OptFilesFrom},
    {"zero", '0', false, OptNulInput},
    {"any-owner", 0, false, OptAnyOwner},
    {"all-rows", 0, false, OptAllRows},
    {"keep-modified", 0, false, OptKeepModified},
    {"reference", 0, true, OptReference},
    {"reference-date", 0, true, OptReferenceDate},
    {"zone", 0, true, OptZone},
};

// The action each action-bound option belongs to.
std::optional<BatchAction> OwnAction(int id) {
    // An empty result means that the option is not tied to a single action. Two options allowed
    // for several actions but not for all, --keep-modified and --zone, also end in the default;
    // their own cases in ParseBatchArguments check the action.
    switch (id) {
    case OptDate:
    case OptTime:
    case OptDateTime:
    case OptStep:
        return BatchAction::Set;
    case OptUtc:
    case OptModified:
    case OptAccessed:
        return BatchAction::CopyToCreated;
    case OptUse:
        return BatchAction::CopyFileDate;
    case OptAdd:
    case OptRemove:
    case OptReference:
    case OptReferenceDate:
        return BatchAction::Adjust;
    default:
        return std::nullopt;
    }
}

// "2015-01-02" or, as ExifTool writes dates, "2015:01:02".
std::optional<QDate> ParseDate(const QString& text) {
    // Each format must fit the whole text, and the day must exist, so 2015-02-30 is refused. Years
    // below 100 are refused as well, even when written with four digits (0099).
    for (const char* format : {"yyyy-MM-dd", "yyyy:MM:dd"}) {
        const QDate d = QDate::fromString(text, QLatin1String(format));
        if (d.isValid() && d.year() >= 100)
            return d;
    }
    return std::nullopt;
}

// "08:30", or "08:30:00": the capture date is set to the minute.
std::optional<QTime> ParseTime(const QString& text) {
    // One digit is enough for the hour (8:30). Seconds are accepted only as :00, so 08:30:15 is
    // refused instead of losing its seconds silently.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::00)?$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern limits only the number of digits; QTime decides the range, so 24:00 and 12:75
    // come out invalid.
    const QTime t(m.captured(1).toInt(), m.captured(2).toInt());
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

// "2015-01-02T08:30", or with a space, or in ExifTool's form; with withSeconds also
// "2015-01-02T08:30:15".
std::optional<std::pair<QDate, QTime>> ParseDateTime(const QString& text, bool withSeconds) {
    // Takes an upper-case T or one space between two parts that hold no blanks themselves. The
    // parts are then judged by ParseDate and ParseTime, so every date form they know works here
    // too.
    static const QRegularExpression split(QStringLiteral("^(\\S+)[T ](\\S+)$"));
    static const QRegularExpression secondsForm(QStringLiteral("^(\\d{1,2}):(\\d{2}):(\\d{2})$"));
    const auto m = split.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto d = ParseDate(m.captured(1));
    std::optional<QTime> t = ParseTime(m.captured(2));
    // The form with seconds is tried only after ParseTime has failed, and only when the caller
    // wants it. So --reference-date takes 08:30:15, while --datetime takes 08:30 or 08:30:00 and
    // refuses 08:30:15.
    if (const auto s = secondsForm.match(m.captured(2)); !t && withSeconds && s.hasMatch()) {
        const QTime exact(s.captured(1).toInt(), s.captured(2).toInt(), s.captured(3).toInt());
        if (exact.isValid())
            t = exact;
    }
    if (!d || !t)
        return std::nullopt;
    return std::pair{*d, *t};
}

} // namespace

// Returns one of four outcomes: help, version, an error, or options that passed every check.
// Options are stored in the result only at the end of each path, so a half-filled set never
// reaches the caller. The first problem found ends the parsing, and only that one is reported.
BatchParse ParseBatchArguments(const QStringList& arguments) {
    std::vector<std::string> native;
    native.reserve(static_cast<size_t>(arguments.size()));
    // The platform parser works on native byte strings, so the arguments are converted before it
    // and its operands and values are converted back by the text lambda below. The view points
    // into the QString's own buffer, which outlives the call.
    for (const QString& a : arguments)
        native.push_back(platform::NativeFromUtf16(std::u16string_view(
            reinterpret_cast<const char16_t*>(a.utf16()), static_cast<size_t>(a.size()))));
    const platform::ParsedCommandLine parsed = platform::ParseCommandLine(native, OptionTable);
    // Values go through the path conversion as well as operands, because some of them are paths
    // (--files-from, --reference).
    const auto text = [](const std::string& bytes) {
        return platform::PathFromNative(QByteArray::fromStdString(bytes));
    };
    BatchParse result;
    // Help and version are looked at before the parser's error and before the operands, so
    // `--help` alone, with no action, is not a usage error.
    if (parsed.Has(OptHelp)) {
        result.help = true;
        return result;
    }
    if (parsed.Has(OptVersion)) {
        result.version = true;
        return result;
    }
    if (!parsed.error.empty())
        return Error(QString::fromStdString(parsed.error));
    if (parsed.operands.empty())
        return Error(
            QStringLiteral("no action given (set, copy-to-created, copy-file-date or adjust)"));
    const QString actionName = text(parsed.operands.front());
    // These two commands take no files and hardly any options, so they are finished here and
    // return. The checks further down, such as the one that paths are given, would refuse them.
    if (actionName == QLatin1String("runs") || actionName == QLatin1String("undo")) {
        BatchOptions o;
        o.command =
            actionName == QLatin1String("runs") ? BatchCommand::ListRuns : BatchCommand::Undo;
        o.actionName = actionName;
        o.arguments = arguments;
        // The count includes the command's own name, which is the first operand: undo may be
        // followed by one run, runs by nothing.
        const size_t most = o.command == BatchCommand::Undo ? 2 : 1;
        if (parsed.operands.size() > most)
            return Error(QStringLiteral("%1 takes %2")
                             .arg(actionName, o.command == BatchCommand::Undo
                                                  ? QStringLiteral("at most one run")
                                                  : QStringLiteral("no paths")));
        // What was typed is kept as it is, since it may be only the start of an id; finding the
        // run it means is left to the code that carries out the undo.
        if (parsed.operands.size() == 2)
            o.runId = text(parsed.operands[1]);
        for (const platform::ParsedOption& option : parsed.options) {
            switch (option.id) {
            case OptAcceptRisk:
                o.acceptRisk = true;
                break;
            case OptNull:
                o.nullOutput = true;
                break;
            // --batch has done its work by the time this runs, so meeting it among the options
            // changes nothing.
            case OptBatch:
                break;
            // The reverse of the main switch below: here any option not named is an error, so a
            // new common option stays refused for runs and undo until it gets a case.
            default:
                return Error(QStringLiteral("--%1 is not an option of %2")
                                 .arg(QString::fromStdString(option.name), actionName));
            }
        }
        result.options = o;
        return result;
    }
    const auto action = ActionFromName(actionName);
    if (!action)
        return Error(
            QStringLiteral("unknown action '%1' (set, copy-to-created, copy-file-date or adjust)")
                .arg(actionName));
    BatchOptions o;
    o.action = *action;
    o.actionName = actionName;
    o.arguments = arguments;
    // Starts at 1 because operand 0 is the action's name. The paths keep the order in which they
    // were given, duplicates included.
    for (size_t i = 1; i < parsed.operands.size(); ++i)
        o.paths << text(parsed.operands[i]);

    // Where an option has no check of its own for being repeated, the later one wins: --folders
    // --no-folders leaves folders out, and --datetime 2015-01-02T08:30 --date 2016-01-01 gives
    // 2016-01-01 at 08:30.
    for (const platform::ParsedOption& option : parsed.options) {
        const QString name = QStringLiteral("--") + QString::fromStdString(option.name);
        const QString v = text(option.value);
        // Comes before the value is parsed, so `adjust --date nonsense` is told that the option
        // does not belong to adjust, not that the date is malformed.
        if (const auto own = OwnAction(option.id); own && *own != o.action)
            return Error(QStringLiteral("%1 is not an option of %2").arg(name, actionName));
        switch (option.id) {
        case OptDate: {
            const auto d = ParseDate(v);
            if (!d)
                return Error(QStringLiteral("'%1' is not a date YYYY-MM-DD").arg(v));
            o.date = *d;
            break;
        }
        case OptTime: {
            const auto t = ParseTime(v);
            if (!t)
                return Error(QStringLiteral("'%1' is not a time HH:MM").arg(v));
            o.time = *t;
            break;
        }
        case OptDateTime: {
            // Fills the same two fields as --date and --time, so later code sees no difference
            // between the one option and the pair.
            const auto moment = ParseDateTime(v, false);
            if (!moment)
                return Error(QStringLiteral("'%1' is not a date and time YYYY-MM-DDTHH:MM").arg(v));
            o.date = moment->first;
            o.time = moment->second;
            break;
        }
        case OptReference:
            // A second reference would quietly replace the first and change the shift of every
            // file, so it is refused.
            if (o.referencePath)
                return Error(QStringLiteral("give --reference once"));
            o.referencePath = v;
            break;
        case OptReferenceDate: {
            // The right moment of the reference, to the second when it is known so.
            const auto moment = ParseDateTime(v, true);
            if (!moment)
                return Error(QStringLiteral("'%1' is not a date and time YYYY-MM-DDTHH:MM or "
                                            "YYYY-MM-DDTHH:MM:SS")
                                 .arg(v));
            o.referenceMoment = *moment;
            break;
        }
        case OptStep: {
            bool tooLong = false;
            const auto step = ParseSpan(v, &tooLong);
            // The overflow flag has to be tested before the empty result, for ParseSpan returns an
            // empty one in both cases and the user would be told that the form is wrong. A step
            // may be negative, within the same limit as a positive one. The text in the message
            // adds up as 24855 * 86400 + 3 * 3600 + 14 * 60 + 7 = 2147483647.
            if (tooLong || (step && (*step > MaxSpanSeconds || *step < -MaxSpanSeconds)))
                return Error(QStringLiteral("the step \"%1\" is too long: at most 24855d3h14m7s "
                                            "(%2 seconds)")
                                 .arg(v)
                                 .arg(MaxSpanSeconds));
            if (!step)
                return Error(QStringLiteral("'%1' is not a span such as 1m, 1d2h3m4s, "
                                            "D:HH:MM:SS or PT1M")
                                 .arg(v));
            o.stepSeconds = *step;
            break;
        }
        case OptUtc:
            o.utc = true;
            break;
        case OptModified:
            o.setModified = true;
            break;
        case OptAccessed:
            o.setAccessed = true;
            break;
        case OptUse: {
            // The names are matched exactly and are repeated in the message below and in
            // BatchUsage, so a new source has to be added in all three places.
            static const std::pair<const char*, FileDateSource> sources[] = {
                {"created", FileDateSource::Created},
                {"modified", FileDateSource::Modified},
                {"name", FileDateSource::Name},
                {"gps", FileDateSource::Gps},
                {"digitized", FileDateSource::Digitized}};
            const auto found =
                std::find_if(std::begin(sources), std::end(sources),
                             [&v](const auto& s) { return v == QLatin1String(s.first); });
            if (found == std::end(sources))
                return Error(
                    QStringLiteral("--use takes created, modified, name, gps or digitized"));
            o.use = found->second;
            break;
        }
        case OptAdd:
        case OptRemove: {
            // Both options write the same field, so this one test refuses the two together as well
            // as either one given twice.
            if (o.spanSeconds)
                return Error(QStringLiteral("give one of --add and --remove, once"));
            bool tooLong = false;
            const auto span = ParseSpan(v, &tooLong);
            const bool add = option.id == OptAdd;
            // The shift asked for: --remove -1h adds an hour.
            const std::optional<qint64> shift =
                span ? std::optional<qint64>(add ? *span : -*span) : std::nullopt;
            // The limits are tested on the signed shift, not on the span as typed, because they
            // are not symmetrical: one second more may be removed than added. So --remove
            // 24855d3h14m8s passes, while --remove -24855d3h14m8s, which adds that much, is
            // refused.
            if (tooLong || (shift && (*shift > MaxSpanSeconds || *shift < MinSpanSeconds)))
                return Error(QStringLiteral("the span \"%1\" is too long: at most 24855d3h14m7s "
                                            "(%2 seconds) can be added, and one second more "
                                            "removed")
                                 .arg(v)
                                 .arg(MaxSpanSeconds));
            if (!shift)
                return Error(QStringLiteral("'%1' is not a span such as 1d2h3m4s, -90m, "
                                            "D:HH:MM:SS or PT1H30M")
                                 .arg(v));
            o.spanSeconds = *shift;
            break;
        }
        case OptNoFiles:
            o.files = false;
            break;
        case OptFolders:
            o.folders = true;
            break;
        case OptNoFolders:
            o.folders = false;
            break;
        case OptNoSubfolders:
            o.subfolders = false;
            break;
        case OptFollowLinks:
            o.followLinks = true;
            break;
        case OptAcceptRisk:
            o.acceptRisk = true;
            break;
        case OptDryRun:
            o.dryRun = true;
            break;
        case OptAnyOwner:
            o.anyOwner = true;
            break;
        case OptAllRows:
            o.allRows = true;
            break;
        case OptKeepModified:
            // copy-file-date keeps the modified date it copies anyway; copy-to-created writes
            // no contents.
            if (o.action != BatchAction::Set && o.action != BatchAction::Adjust)
                return Error(QStringLiteral("%1 is not an option of %2").arg(name, actionName));
            o.keepModified = true;
            break;
        case OptJobs: {
            bool ok = false;
            // toInt fails on empty text, on trailing letters and on overflow, and all of these get
            // the same message. The 64 allowed here is for a number asked for outright; the
            // default worked out in EffectiveJobs has its own, separate cap.
            const int jobs = v.toInt(&ok);
            if (!ok || jobs < 1 || jobs > 64)
                return Error(
                    QStringLiteral("--jobs takes a number of files to work on at once, 1 to 64"));
            o.jobs = jobs;
            break;
        }
        case OptTimeout: {
            // The value is already in milliseconds here, as the field's name says, although the
            // option and its message speak of seconds.
            const auto bound = ParseTimeoutSeconds(v);
            if (!bound)
                return Error(
                    QStringLiteral("'%1' is not a number of seconds above 0 and up to 86400")
                        .arg(v));
            o.requestBoundMs = *bound;
            break;
        }
        case OptReport:
            if (v == QLatin1String("lines"))
                o.report = ReportFormat::Lines;
            else if (v == QLatin1String("csv"))
                o.report = ReportFormat::Csv;
            else if (v == QLatin1String("json"))
                o.report = ReportFormat::Json;
            else if (v == QLatin1String("jsonl"))
                o.report = ReportFormat::Jsonl;
            else
                return Error(QStringLiteral("--report takes lines, csv, json or jsonl"));
            break;
        case OptNull:
            o.nullOutput = true;
            break;
        case OptFilesFrom:
            o.filesFrom = v;
            break;
        case OptNulInput:
            o.nullInput = true;
            break;
        case OptZone: {
            // copy-to-created writes file times, which have no zone.
            if (o.action == BatchAction::CopyToCreated)
                return Error(QStringLiteral("%1 is not an option of %2").arg(name, actionName));
            // The test asks whether a zone was read, not whether it differs from zero, so an
            // offset of zero seconds counts as a zone given.
            const auto zone = ParseZoneText(v.toStdString());
            if (!zone)
                return Error(QStringLiteral("'%1' is not a zone such as +09:00, -03:30 or Z "
                                            "(a sign, hours 00 to 14, minutes 00 to 59)")
                                 .arg(v));
            o.zoneSeconds = *zone;
            break;
        }
        default:
            break;
        }
    }
    // The checks from here on need all options together. They cannot move into the loop, because
    // options come in any order and -0 may stand before --files-from.
    if (o.nullInput && !o.filesFrom)
        return Error(QStringLiteral("-0 reads the list of --files-from, which is not given"));
    // A list file is enough without any path. It is not read here, so a list that turns out to be
    // empty has to be dealt with after parsing.
    if (o.paths.isEmpty() && !o.filesFrom)
        return Error(QStringLiteral("no files or folders given"));
    // --step alone is not enough for set: it only spaces the files out from a date or time that
    // must come from another option.
    if (o.action == BatchAction::Set && !o.date && !o.time)
        return Error(QStringLiteral("set needs --date, --time, both, or --datetime"));
    // The two reference options are checked as a pair before the clash with a span, so
    // `--reference FILE --add 1h` is first told that the date is missing. By the next check but
    // one, either both are given or neither is.
    if (o.referencePath && !o.referenceMoment)
        return Error(QStringLiteral("--reference needs --reference-date DATETIME, the date and "
                                    "time that photo should show"));
    if (o.referenceMoment && !o.referencePath)
        return Error(QStringLiteral("--reference-date needs --reference FILE, the photo that "
                                    "should show that date"));
    if (o.referencePath && o.spanSeconds)
        return Error(QStringLiteral("give a span (--add or --remove) or a reference photo "
                                    "(--reference), not both"));
    if (o.action == BatchAction::Adjust && !o.spanSeconds && !o.referencePath)
        return Error(QStringLiteral("adjust needs --add SPAN, --remove SPAN, or --reference FILE "
                                    "--reference-date DATETIME"));
    result.options = o;
    return result;
}

// Splits the contents of a list file into paths, keeping their order and any duplicates. Nothing
// is trimmed: blanks at either end of a name, and a carriage return before the line feed, stay
// part of it. With NUL as the separator a name may even hold a line feed.
QStringList PathsFromList(const QByteArray& bytes, bool nulSeparated) {
    QStringList paths;
    for (const QByteArray& entry : bytes.split(nulSeparated ? '\0' : '\n'))
        if (!entry.isEmpty())
            paths << platform::PathFromNative(entry);
    return paths;
}

// A number from --jobs is used as given, even above MaxBatchJobs; parsing has already held it to 1
// to 64. Zero or less stands for "not given".
int EffectiveJobs(const BatchOptions& options) {
    if (options.jobs > 0)
        return options.jobs;
    // The standard library may return 0 when it cannot tell the number of processors. The lower
    // bound of the clamp turns that into one job, so a run always has a worker.
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(processors), 1, MaxBatchJobs);
}

// The limits and defaults named in this text (the longest span, at most 4 jobs, 60 seconds) are
// plain words, not taken from the constants, so a change to one of them has to be made here by
// hand too. The longest span is also spelled out in the messages for --step, --add and --remove.
QString BatchUsage() {
    return QStringLiteral(
        "usage: tsl --batch ACTION [OPTIONS] [--] PATH...\n"
        "       tsl --batch ACTION [OPTIONS] --files-from FILE [-0]\n"
        "\n"
        "Changes the dates of the listed files and of the files in the listed folders\n"
        "without opening a window, and prints one line per file as it is done.\n"
        "Options may come before or after the action and the paths; \"--\" ends them.\n"
        "\n"
        "Actions and their options:\n"
        "  set              write a date, a time or both into the capture date\n"
        "    --date DATE         the date, YYYY-MM-DD or YYYY:MM:DD (alone: each file\n"
        "                        keeps its time)\n"
        "    --time HH:MM        the time (alone: each file keeps its date)\n"
        "    --datetime DATE[T| ]HH:MM   both at once, such as 2015-01-02T08:30\n"
        "    --step SPAN         one step apart: the files get the date plus 0, 1, 2...\n"
        "                        steps in list order (span as for adjust). Example:\n"
        "                        tsl --batch set --datetime 1987-06-14T12:00 --step 1m\n"
        "                        --accept-risk scans/\n"
        "    --keep-modified     each file keeps its modified date (by default it becomes\n"
        "                        the moment of writing)\n"
        "  copy-to-created  set the creation date to the capture date\n"
        "    --utc               the capture date is stored in UTC\n"
        "    --modified          also set the modified date\n"
        "    --accessed          also set the accessed date\n"
        "  copy-file-date   write a date the file holds elsewhere into the capture date\n"
        "    --use created|modified|name|gps|digitized\n"
        "                        which date to use (created by default): the file's\n"
        "                        creation or modified date, the date in its name\n"
        "                        (IMG_20150102_083000.jpg; PXL_ names: UTC), its GPS\n"
        "                        fix (UTC) or its EXIF CreateDate; all in local time.\n"
        "                        A file whose modified date is used keeps it.\n"
        "                        Example: tsl --batch copy-file-date --use name\n"
        "                        --accept-risk ~/Pictures/WhatsApp\n"
        "  adjust           shift the capture date\n"
        "    --add SPAN | --remove SPAN   a span such as 1d2h3m4s, 90m, -1h, D:HH:MM:SS\n"
        "                        or an ISO 8601 duration (PT1H30M, P2D); at most\n"
        "                        24855d3h14m7s (2147483647 seconds) forwards, one\n"
        "                        second more backwards\n"
        "    --reference FILE --reference-date DATE[T| ]HH:MM[:SS]\n"
        "                        take the span from a photo whose right time is known:\n"
        "                        the date it should show minus the capture date it\n"
        "                        shows; every file is shifted by it, FILE too, which\n"
        "                        must be one of the listed files. Example:\n"
        "                        tsl --batch adjust --reference trip/IMG_0042.jpg\n"
        "                        --reference-date 2016-03-01T00:20:30 --accept-risk trip/\n"
        "    --keep-modified     each file keeps its modified date, as with set\n"
        "  set, adjust and copy-file-date also take\n"
        "    --zone +HH:MM       the time zone of the new dates (+09:00, -03:30, Z):\n"
        "                        written as the EXIF offsets (OffsetTimeOriginal, made\n"
        "                        where missing), the XMP dates' offsets and QuickTime's\n"
        "                        UTC dates, instead of the computer's zone. set: the\n"
        "                        date is the time there; adjust: the dates are moved,\n"
        "                        then said to be there; copy-file-date: a UTC or file\n"
        "                        time as the time there. Without it a file's offsets\n"
        "                        stay. Example: tsl --batch adjust --add 8h --zone\n"
        "                        +09:00 --accept-risk Tokyo/\n"
        "  runs             list the runs kept, oldest first (their id, start, options)\n"
        "  undo [RUN]       take a run back (the last one by default, or the one whose\n"
        "                   id is or starts with RUN; --accept-risk): each\n"
        "                   file that still holds what the run wrote gets its old dates\n"
        "                   and times again (its modified and accessed dates too, unless\n"
        "                   it was written since); an undo can be taken back in its turn\n"
        "\n"
        "Common options:\n"
        "  --files-from FILE   also take the paths listed in FILE (- for standard input),\n"
        "                   one per line, names taken byte for byte\n"
        "  -0, --zero       the list of --files-from is NUL-separated (find -print0)\n"
        "  --no-files --no-subfolders   leave out the files given directly, or the\n"
        "                   contents of the listed folders\n"
        "  --folders        also list a line for each folder (\"not changed\": no action\n"
        "                   changes a folder)\n"
        "  --follow-links   follow the links met inside the listed folders; without it\n"
        "                   each such link is a line \"not changed\" saying where it\n"
        "                   leads (a path given is always followed). Tessel's own state\n"
        "                   folder is never listed\n"
        "  --all-rows       also list a line (\"not changed\") for each file passed over:\n"
        "                   one found in a listed folder whose type no action takes,\n"
        "                   such as notes.txt; a file named directly is never passed over\n"
        "  --accept-risk    needed by the actions that rewrite image files\n"
        "  --dry-run        show each file's dates and the date that would be written;\n"
        "                   nothing is written\n"
        "  --any-owner      as root, also write files that belong to another user than\n"
        "                   the folder they lie in (refused otherwise)\n"
        "  --report FORMAT  lines (the default: tab-separated), csv, json (one array) or\n"
        "                   jsonl (one object per line)\n"
        "  --null           end each plain line with NUL instead of a line feed\n"
        "  -j, --jobs N     work on N files at once, each with an ExifTool of its own\n"
        "                   (default: one per processor, at most 4)\n"
        "  --timeout SECONDS   how long to wait for ExifTool's answer about one file\n"
        "                   before giving up on that file (60 by default)\n"
        "  -h, --help       show this text; --version shows the version\n"
        "\n"
        "Each file's line is printed when it is done, in list order: first the paths\n"
        "that name nothing, as given; then the paths given, sorted by character code\n"
        "(upper case before lower case), each folder followed by its contents sorted\n"
        "by name in any case. A line holds the status, the path, then for a --dry-run\n"
        "the capture, creation, modified and new dates (ISO 8601), then the reason\n"
        "when not everything was done.\n"
        "\n"
        "Exit status: 0 when every file succeeded, 1 when some failed or were only partly\n"
        "done (or standard output could not be written), 2 for a usage error or a\n"
        "refusal. Stopped by a signal (Ctrl+C, SIGTERM, SIGHUP) or by a reader of\n"
        "standard output that went away (SIGPIPE), the run ends after the files in\n"
        "progress and its summary by that signal, as shells see it: 130 after Ctrl+C,\n"
        "141 for the pipe. Lines \"not changed\" never count: folders, links not\n"
        "followed, files passed over, and a file reached again by another path\n"
        "(changed once, through its first line).\n");
}
