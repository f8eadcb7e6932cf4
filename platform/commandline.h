#pragma once

// The command lines of Tessel's programs (tsl, tsl --batch, tessel-open), read the one way:
// by the C library's getopt_long, as GNU tools read theirs, without Qt (the host program and
// tessel-open link no Qt). So every program takes "--name=value" as well as "--name value",
// options before, between and after the operands, a long option shortened while it stays
// unambiguous, and "--" to end the options; the operands keep their order.
//
// Not thread-safe (getopt_long keeps its state in globals): parse on one thread at a time,
// as a program's main does.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct CommandLineOption {
    const char* name; // the long name, without dashes
    char shortName;   // 0 for none
    bool takesValue;
    int id; // what ParsedOption::id gives back
};

struct ParsedOption {
    int id;
    std::string name;  // as the option table spells it, for messages
    std::string value; // empty for a flag
};

struct ParsedCommandLine {
    std::vector<ParsedOption> options; // in the order given
    std::vector<std::string> operands; // in the order given, those after "--" included
    // The first mistake, as one line ("unknown option '--bogus'"); empty when there is none.
    // Parsing goes on past a mistake, so that a --help later on is still seen.
    std::string error;

    [[nodiscard]] bool Has(int id) const;
    // The value of the last occurrence of the option, or empty.
    [[nodiscard]] std::string Value(int id) const;
    [[nodiscard]] int Count(int id) const;
};

// Parses arguments (without the program's name). With longWithOneDash, "-name" is a long
// option too (getopt_long_only), for the host's "-droplet PATH -file LISTFILE" form.
[[nodiscard]] ParsedCommandLine ParseCommandLine(std::span<const std::string> arguments,
                                                 std::span<const CommandLineOption> options,
                                                 bool longWithOneDash = false);

// "Try 'tsl --batch --help' for more information.", the hint after a usage error.
[[nodiscard]] std::string UsageHint(std::string_view helpCommand);

} // namespace platform
