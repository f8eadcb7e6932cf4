/*
 * Runs getopt over a program's arguments and gathers the options, the operands and the first
 * mistake in one ParsedCommandLine. ParseCommandLine builds getopt's short-option string and
 * long-option array from the caller's table, copies the arguments into writable storage, then
 * loops until getopt returns -1. The long array keeps the table's order, so the index getopt
 * reports also finds the table's entry. Short and long spellings of an option end up as the same
 * id and name, which is what the query methods search by.
 */
#include "commandline.h"

#include <getopt.h>

#include <algorithm>
#include <string>

namespace platform {

namespace {

// getopt's code for an operand when the option string starts with '-'.
constexpr int Operand = 1;

// Cuts "--name=value" to "--name" for messages; an argument with a single dash is kept whole.
std::string OptionText(const char* argument) {
    std::string text(argument);
    if (const auto equals = text.find('='); equals != std::string::npos && text.starts_with("--"))
        text.resize(equals);
    return text;
}

} // namespace

bool ParsedCommandLine::Has(int id) const {
    return std::any_of(options.begin(), options.end(),
                       [id](const ParsedOption& o) { return o.id == id; });
}

std::string ParsedCommandLine::Value(int id) const {
    // Searched from the back so that a later occurrence overrides an earlier one. An empty result
    // may also mean a flag or an empty value; Has tells whether the option was given.
    for (auto o = options.rbegin(); o != options.rend(); ++o)
        if (o->id == id)
            return o->value;
    return {};
}

int ParsedCommandLine::Count(int id) const {
    return static_cast<int>(std::count_if(options.begin(), options.end(),
                                          [id](const ParsedOption& o) { return o.id == id; }));
}

ParsedCommandLine ParseCommandLine(std::span<const std::string> arguments,
                                   std::span<const CommandLineOption> options,
                                   bool longWithOneDash) {
    // '-': operands come back in order as code 1, whatever POSIXLY_CORRECT says; ':': a
    // missing value is told apart from an unknown option, and getopt prints nothing itself.
    std::string shortOptions = "-:";
    std::vector<option> longOptions;
    for (const CommandLineOption& o : options) {
        if (o.shortName) {
            shortOptions += o.shortName;
            // The colon tells getopt that the letter before it takes a value: 'f' with a value and
            // 'h' without give "-:f:h".
            if (o.takesValue)
                shortOptions += ':';
        }
        // The null flag and zero val make getopt return 0 for every long option, which separates
        // them from short ones, returned as their own letter.
        longOptions.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, 0});
    }
    // getopt gets no count; the all-zero entry ends the array.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt_long wants writable C strings after a program name.
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.emplace_back("tsl");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // These pointers lead into storage, which must not change from here on: a short string may
    // keep its characters inside the object, so moving it would leave them dangling.
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    ParsedCommandLine parsed;
    const auto fail = [&](std::string text) {
        if (parsed.error.empty())
            parsed.error = std::move(text);
    };
    // Must not be asked for 0, which would match an option without a short name.
    const auto byShortName = [&](int c) -> const CommandLineOption* {
        for (const CommandLineOption& o : options)
            if (o.shortName == c)
                return &o;
        return nullptr;
    };
    optind = 0; // a full new start, also after an earlier parse
    opterr = 0;
    for (;;) {
        int index = -1;
        const int c = longWithOneDash ? getopt_long_only(argc, argv.data(), shortOptions.c_str(),
                                                         longOptions.data(), &index)
                                      : getopt_long(argc, argv.data(), shortOptions.c_str(),
                                                    longOptions.data(), &index);
        if (c == -1)
            break;
        // The argument just read; getopt has moved past it (and past a separate value).
        const char* read = argv[std::max(1, optind - 1)];
        if (c == Operand) {
            parsed.operands.emplace_back(optarg);
        } else if (c == 0 && index >= 0) {
            const CommandLineOption& o = options[static_cast<std::size_t>(index)];
            parsed.options.push_back({o.id, o.name, o.takesValue && optarg ? optarg : ""});
        } else if (c == '?') {
            // optopt holds the letter of a bad short option. For a long one it is 0, as every long
            // entry has val 0, so the name is taken from the argument.
            const std::string text =
                optopt ? std::string("-") + static_cast<char>(optopt) : OptionText(read);
            // An abbreviation of several options is ambiguous, not unknown.
            const bool ambiguous =
                !optopt && text.starts_with("--") &&
                std::count_if(options.begin(), options.end(), [&](const auto& o) {
                    // With "verbose" and "version" in the table, "--ver" is a prefix of both, so
                    // the count is 2.
                    return std::string_view(o.name).starts_with(std::string_view(text).substr(2));
                }) > 1;
            // getopt also returns '?' for a flag given a value, such as "--quiet=1". This is
            // tested before ambiguity, because a flag's full name may also be the start of another
            // option's name.
            if (!optopt && text.starts_with("--") && text.find('=') == std::string::npos &&
                std::string_view(read).find('=') != std::string_view::npos &&
                std::any_of(options.begin(), options.end(), [&](const auto& o) {
                    return !o.takesValue && text.substr(2) == o.name;
                }))
                fail("option '" + text + "' takes no value");
            else
                fail((ambiguous ? "ambiguous option '" : "unknown option '") + text + "'");
        } else if (c == ':') {
            // A value is missing only when the option is the last argument, since getopt takes
            // whatever follows as the value, even text with a leading dash. So read is the option
            // itself.
            const std::string text =
                optopt ? (byShortName(optopt) ? std::string("-") + static_cast<char>(optopt)
                                              : std::string("-?"))
                       : OptionText(read);
            fail("option '" + text + "' needs a value");
        } else if (const CommandLineOption* o = byShortName(c)) {
            parsed.options.push_back({o->id, o->name, o->takesValue && optarg ? optarg : ""});
        }
    }
    // getopt stops at "--" and leaves optind just past it. For "a -- -b", "a" came through the
    // loop and "-b" is added here, so the order holds.
    for (int i = optind; i < argc; ++i)
        parsed.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
    return parsed;
}

std::string UsageHint(std::string_view helpCommand) {
    return "Try '" + std::string(helpCommand) + "' for more information.";
}

} // namespace platform
