// The command line of `tsl --batch`: arguments separated by NUL in the input. Whatever they
// are, the parse is a help, a version, options or a one-line error, never two of them; options
// hold only values their checks allow (spans and steps that fit, a real date and time, a bound
// and a number of workers in range) and the arguments as given. Each argument is also read as
// a span, which reads back from its count of seconds, with spaces around it, and negated.

#include <cstdint>
#include <string_view>

#include <QString>
#include <QStringList>

#include "fuzz/fuzzcheck.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/batch/batchoptions.h"

namespace {

void CheckSpan(const QString& text) {
    bool tooLong = true;
    const std::optional<qint64> span = ParseSpan(text, &tooLong);
    FUZZ_CHECK(!(tooLong && span));
    if (!span)
        return;
    FUZZ_CHECK(*span != std::numeric_limits<qint64>::min());
    FUZZ_CHECK(ParseSpan(QString::number(*span) + QLatin1Char('s')) == span);
    FUZZ_CHECK(ParseSpan(QLatin1Char(' ') + text + QLatin1Char('\t')) == span);
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1Char('-')) && !trimmed.startsWith(QLatin1Char('+')))
        FUZZ_CHECK(ParseSpan(QLatin1Char('-') + trimmed) == -*span);
}

void CheckParse(const QStringList& arguments) {
    const BatchParse parse = ParseBatchArguments(arguments);
    const int outcomes = int(parse.help) + int(parse.version) + int(parse.options.has_value()) +
                         int(!parse.error.isEmpty());
    FUZZ_CHECK(outcomes == 1);
    for (const QChar c : parse.error)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7f && c != QChar(0x2028) &&
                   c != QChar(0x2029) && c != QChar(0x85));
    if (!parse.options)
        return;
    const BatchOptions& o = *parse.options;
    FUZZ_CHECK(o.arguments == arguments);
    FUZZ_CHECK(o.jobs >= 0 && o.jobs <= 64);
    FUZZ_CHECK(!o.requestBoundMs || (*o.requestBoundMs >= 1 && *o.requestBoundMs <= 86400000));
    FUZZ_CHECK(!o.date || o.date->isValid());
    FUZZ_CHECK(!o.time || o.time->isValid());
    FUZZ_CHECK(o.stepSeconds >= -MaxSpanSeconds && o.stepSeconds <= MaxSpanSeconds);
    FUZZ_CHECK(!o.spanSeconds ||
               (*o.spanSeconds >= MinSpanSeconds && *o.spanSeconds <= MaxSpanSeconds));
    FUZZ_CHECK(!o.spanSeconds || o.action == BatchAction::Adjust);
    FUZZ_CHECK(o.command != BatchCommand::Run || o.runId == std::nullopt);
    const int effective = EffectiveJobs(o);
    FUZZ_CHECK(effective >= 1 && effective <= 64);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    QStringList arguments;
    for (std::size_t at = 0; at <= input.size();) {
        std::size_t end = input.find('\0', at);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view argument = input.substr(at, end - at);
        arguments << QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size()));
        at = end + 1;
    }
    for (const QString& argument : arguments) {
        CheckSpan(argument);
        if (const auto bound = ParseTimeoutSeconds(argument))
            FUZZ_CHECK(*bound >= 1 && *bound <= 86400000);
    }
    CheckParse(arguments);
    // The same with the action's name first, which most lines have.
    for (const char* action : {"set", "adjust"})
        CheckParse(QStringList{QString::fromLatin1(action)} + arguments);
    return 0;
}
