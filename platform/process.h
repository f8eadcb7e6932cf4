#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// A child process started from an argument vector (never through a shell) with its
// standard input, output and error on pipes. No other descriptor of ours leaks into it, and
// the kernel ends it when the thread that started it ends (PR_SET_PDEATHSIG): start it from
// a thread that lives as long as the child is needed. It has a process group of its own, so
// that the signals of the terminal (Ctrl+C) and of job control reach only its starter.
struct ChildProcess {
    pid_t pid = -1;
    int stdinWrite = -1; // our end of its standard input
    int stdoutRead = -1; // our end of its standard output
    int stderrRead = -1; // our end of its standard error
};

// errorText says what failed when nullopt comes back.
[[nodiscard]] std::optional<ChildProcess> StartChild(const std::vector<std::string>& argv,
                                                     std::string& errorText);

// Starts a program from an argument vector without waiting for it and without leaving a
// child behind (double fork); its standard streams are /dev/null. False, with errno set,
// when it could not be started.
bool StartDetached(const std::vector<std::string>& argv);

// A PATH-style search: the first executable regular file named name in PATH (folders and
// files without execute permission are passed over), or empty.
[[nodiscard]] std::string FindInPath(const std::string& name);

// Makes a write to a closed pipe report EPIPE instead of ending the process.
void IgnoreBrokenPipeSignal();

} // namespace platform
