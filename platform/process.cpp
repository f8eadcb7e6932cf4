#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

void CloseIfOpen(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

void IgnoreBrokenPipeSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

std::optional<ChildProcess> StartChild(const std::vector<std::string>& argv,
                                       std::string& errorText) {
    if (argv.empty()) {
        errorText = "No program to start";
        return std::nullopt;
    }
    IgnoreBrokenPipeSignal();
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        errorText = std::string("Cannot create a pipe: ") + std::strerror(errno);
        for (int* p : {in, out, err}) {
            CloseIfOpen(p[0]);
            CloseIfOpen(p[1]);
        }
        return std::nullopt;
    }
    // A pipe to report a failed exec back to the parent.
    int status[2] = {-1, -1};
    if (pipe2(status, O_CLOEXEC) != 0) {
        errorText = std::string("Cannot create a pipe: ") + std::strerror(errno);
        for (int* p : {in, out, err}) {
            CloseIfOpen(p[0]);
            CloseIfOpen(p[1]);
        }
        return std::nullopt;
    }
    std::vector<char*> args = ArgvPointers(argv);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // A process group of its own: Ctrl+C, a closed terminal or a kill of the caller's
        // job reach the caller, which stops in order after the files in progress; a helper
        // killed under them would fail the file it works on. It still ends with its starter.
        setpgid(0, 0);
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
            _exit(127);
        execvp(args[0], args.data());
        const int e = errno;
        ssize_t ignored = write(status[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    CloseIfOpen(in[0]);
    CloseIfOpen(out[1]);
    CloseIfOpen(err[1]);
    CloseIfOpen(status[1]);
    if (pid < 0) {
        errorText = std::string("Cannot start ") + argv[0] + ": " + std::strerror(errno);
        CloseIfOpen(in[1]);
        CloseIfOpen(out[0]);
        CloseIfOpen(err[0]);
        CloseIfOpen(status[0]);
        return std::nullopt;
    }
    int execError = 0;
    ssize_t n;
    do {
        n = read(status[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    CloseIfOpen(status[0]);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        errorText = std::string("Cannot start ") + argv[0] + ": " + std::strerror(execError);
        waitpid(pid, nullptr, 0);
        CloseIfOpen(in[1]);
        CloseIfOpen(out[0]);
        CloseIfOpen(err[0]);
        return std::nullopt;
    }
    return ChildProcess{pid, in[1], out[0], err[0]};
}

bool StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return false;
    std::vector<char*> args = ArgvPointers(argv);
    int status[2] = {-1, -1};
    if (pipe2(status, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(status[0]);
        close(status[1]);
        errno = error;
        return false;
    }
    if (pid == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int e = errno;
                ssize_t ignored = write(status[1], &e, sizeof e);
                (void)ignored;
            }
            _exit(0);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The starter's standard streams may be pipes that close when it ends; a program
        // writing to them then would be killed by SIGPIPE.
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            if (devNull > 2)
                close(devNull);
        }
        execvp(args[0], args.data());
        const int e = errno;
        ssize_t ignored = write(status[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    close(status[1]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t n;
    do {
        n = read(status[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    close(status[0]);
    if (n != static_cast<ssize_t>(sizeof execError))
        return true;
    errno = execError;
    return false;
}

std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string all(path);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        // An empty entry is the current folder. Built by appending: g++ 12 at -O3 takes
        // dir + "/" + name for an overlapping copy (-Wrestrict) and the Release build fails.
        std::string candidate = end > start ? all.substr(start, end - start) : std::string(".");
        candidate.append(1, '/').append(name);
        // Only a program counts: a folder of that name passes the execute test too, and a
        // plain file without the execute bit can't be started.
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace platform
