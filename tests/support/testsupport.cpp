/*
 * Gives the tests their surroundings: temporary folders, overridden time zone and settings paths,
 * child processes and mounted file system images. A Program describes what to run; StartedProgram
 * forks and execs it, and its Pump moves bytes through the pipes for both ReadUntil and Finish.
 * Run encodes its arguments for RunNative, which goes through RunProgram to one StartedProgram per
 * call, while RunExifTool keeps one process per thread and sends it commands. The mount classes
 * run the system's tools through Run and end up either mounted or with a reason in m_reason. The
 * time zone and settings overrides change the whole process, not just the calling thread.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSettings>

#include "platform/filetime.h"

namespace testsupport {

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/tsltest-XXXXXX")) {
    m_dir.setAutoRemove(true);
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // unset TZ leaves m_old without a value, which differs from an empty one: the destructor then
    // removes the variable instead of setting it to "".
    if (const char* old = std::getenv("TZ"))
        m_old = QByteArray(old);
    setenv("TZ", tz, 1);
    // Has to follow the change of TZ, here and in the destructor: localtime_r need not notice a
    // changed variable by itself.
    platform::ReloadTimeZone();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_old)
        setenv("TZ", m_old->constData(), 1);
    else
        unsetenv("TZ");
    platform::ReloadTimeZone();
}

ScopedSettings::ScopedSettings() {
    // setPath affects only QSettings objects created later, so this object must exist before the
    // code under test opens its settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.Path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.Path());
    // Covers code that finds the configuration folder through the variable, child programs
    // included, since Environment() passes it on.
    setenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.Path()).constData(), 1);
}

ScopedSettings::~ScopedSettings() = default;

// Creates the file or replaces its whole content, but does not create missing folders. A short
// write counts as failure.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened and an empty file both give an empty array; a test that must tell
// them apart has to check for existence itself.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs body in a forked child under user and group 65534 and returns its exit code. Only the low 8
// bits survive, so 256 comes back as 0. The child itself uses 120 and 121 when it cannot change
// identity, so body should return other values; -1 means that the fork failed or no normal exit
// was seen.
int RunAsNobody(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Supplementary groups go first, then the group, then the user: once the user is no longer
        // root, the process may not change the others. Failing to clear the groups is tolerated
        // only when the caller was not root to begin with.
        if (setgroups(0, nullptr) != 0 && geteuid() == 0)
            _exit(120);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(121);
        // _exit skips the exit handlers and static destructors copied from the test process, and
        // does not flush its stdio buffers a second time.
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool SetUnixTimes(const QString& path, long long accessed, long long modified) {
    // Zero-initialised, so the nanoseconds are 0 and both times are whole seconds. utimensat
    // expects the access time first, and with flags 0 it follows a symbolic link to its target.
    timespec ts[2]{};
    ts[0].tv_sec = static_cast<time_t>(accessed);
    ts[1].tv_sec = static_cast<time_t>(modified);
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0) == 0;
}

Program::Program(const QString& program, const QStringList& arguments) {
    argv.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        argv.push_back(QFile::encodeName(a));
}

namespace {

// Setting the descriptor to -1 makes a second call harmless and marks the end as closed for Pump.
// Without it, a number since reused for another file could be closed by mistake.
void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Both ends of a pipe, closed at the end of the scope unless taken.
struct Pipe {
    int fds[2] = {-1, -1};
    // O_CLOEXEC closes every pipe end in the child at exec, leaving just the copies dup2 made on
    // 0, 1 and 2. The execFailure pipe depends on this to report a successful start.
    bool Open() { return pipe2(fds, O_CLOEXEC) == 0; }
    ~Pipe() {
        CloseFd(fds[0]);
        CloseFd(fds[1]);
    }
    // Hands the descriptor to the caller, who must close it; the -1 left behind keeps the
    // destructor from doing so.
    int Take(int end) {
        const int fd = fds[end];
        fds[end] = -1;
        return fd;
    }
};

// The program's file as exec takes it: argv[0] itself when it names a path, else the first
// executable of that name in PATH; empty when there is none.
QByteArray ProgramFile(const QByteArray& name) {
    if (name.isEmpty() || name.contains('/'))
        return name;
    // The search uses this process's PATH. A PATH given in setEnv reaches the child's environment
    // but has no say in which file is started.
    const char* path = std::getenv("PATH");
    const QByteArray folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (const QByteArray& folder : folders.split(':')) {
        // An empty entry in PATH means the current folder, so "/bin::/opt" tries "/bin/name",
        // "./name" and "/opt/name". The regular-file test below is needed because folders usually
        // have the execute bit too.
        const QByteArray candidate = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + name;
        struct stat st {};
        if (stat(candidate.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// This process's environment with the program's changes.
std::vector<QByteArray> Environment(const Program& program) {
    const auto nameOf = [](const QByteArray& setting) {
        // Splits at the first '=', so "A=b=c" has the name "A"; an entry without one is a name as
        // a whole.
        const qsizetype equals = setting.indexOf('=');
        return equals < 0 ? setting : setting.left(equals);
    };
    // Inherited entries that are unset or replaced are both left out, and the replacements are
    // appended at the end. With LANG=de inherited and LANG=C in setEnv, the child gets LANG=C
    // alone; with both present, getenv would usually find the inherited one first.
    std::vector<QByteArray> names = program.unsetEnv;
    for (const QByteArray& setting : program.setEnv)
        names.push_back(nameOf(setting));
    std::vector<QByteArray> env;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray setting(*entry);
        if (std::find(names.begin(), names.end(), nameOf(setting)) == names.end())
            env.push_back(setting);
    }
    env.insert(env.end(), program.setEnv.begin(), program.setEnv.end());
    return env;
}

// The pointers lead into the strings' own storage, so the vector must outlive them and stay
// unchanged until exec. The closing null is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<QByteArray>& strings) {
    std::vector<char*> pointers;
    for (QByteArray& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Writes to a pipe whose reader may be gone: SIGPIPE is held back for the write (and taken
// when the write raised it), so that it does not end the test.
ssize_t WriteHoldingBackSigpipe(int fd, const char* bytes, size_t size) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending before the write belongs to someone else and must stay pending;
    // only one raised here may be taken.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const ssize_t n = write(fd, bytes, size);
    const int error = errno;
    // Blocked, the signal stays pending, so it has to be consumed before the old mask returns, or
    // it would be delivered at that moment. The zero timeout keeps the wait from blocking.
    if (n < 0 && error == EPIPE && !alreadyPending) {
        const timespec now{};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The signal calls may have changed errno, and Pump reads it to tell a full pipe from a closed
    // one.
    errno = error;
    return n;
}

} // namespace

StartedProgram::StartedProgram(const Program& program)
    : m_input(program.input), m_keepInput(program.keepInput) {
    // Everything the child needs is made before the fork: after it, the child calls only
    // what is safe in a copy of a process with threads.
    const QByteArray file = ProgramFile(program.argv.empty() ? QByteArray() : program.argv[0]);
    if (file.isEmpty())
        return;
    // Pointers needs writable strings; calling data() on this copy detaches it from the caller's
    // Program.
    std::vector<QByteArray> argv = program.argv;
    std::vector<char*> args = Pointers(argv);
    std::vector<QByteArray> env = Environment(program);
    std::vector<char*> envp = Pointers(env);
    const QByteArray folder = QFile::encodeName(program.folder);
    Pipe in, out, err, execFailure;
    if (!in.Open() || !out.Open() || !err.Open() || !execFailure.Open())
        return;
    int outputFile = -1;
    if (!program.outputFile.isEmpty()) {
        outputFile = open(QFile::encodeName(program.outputFile).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outputFile < 0)
            return;
    }
    // Taken before the fork so that the child can compare it with getppid() and notice that its
    // parent has already gone.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        CloseFd(outputFile);
        return;
    }
    if (pid == 0) {
        // Started as from a terminal, whatever the test runs under (a job started in the
        // background of a script ignores SIGINT and SIGQUIT): a program keeps ignoring the
        // signals it was started with ignored.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (const int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
            sigaction(signal, &byDefault, nullptr);
        // The signal mask survives both fork and exec, so a signal blocked in the calling thread
        // would otherwise stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A parent gone before the request took effect would never send the signal.
        if (program.endWithThread && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
            _exit(127);
        const int stdoutFd = outputFile >= 0 ? outputFile : out.fds[1];
        // Merged errors share one open file with the output, so the two streams keep the order in
        // which they were written. The chdir comes before execve, so a relative program path
        // containing a slash is resolved from the new folder.
        if (dup2(in.fds[0], 0) < 0 || dup2(stdoutFd, 1) < 0 ||
            dup2(program.mergeErrors ? stdoutFd : err.fds[1], 2) < 0 ||
            (!folder.isEmpty() && chdir(folder.constData()) != 0)) {
            const int error = errno;
            (void)!write(execFailure.fds[1], &error, sizeof error);
            _exit(127);
        }
        execve(file.constData(), args.data(), envp.data());
        const int error = errno;
        (void)!write(execFailure.fds[1], &error, sizeof error);
        _exit(127);
    }
    CloseFd(outputFile);
    // The parent's write end must be closed before the read below; left open, the pipe would never
    // reach its end and a successful start would hang here.
    CloseFd(execFailure.fds[1]);
    int error = 0;
    ssize_t n = 0;
    // Waits until the child has either exec'd or failed. A successful exec closes the last write
    // end and the read gives 0; a failure sends errno first, so n is positive.
    while ((n = read(execFailure.fds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    m_pid = pid;
    if (n > 0) {
        // Not started: nothing to read or write.
        Reap(true);
        m_pid = -1;
        return;
    }
    // The ends not taken here are closed when the Pipe objects go out of scope. That matters for
    // the write ends of out and err: while the parent held them, Pump would never see the end of
    // the output.
    m_in = in.Take(1);
    m_out = out.Take(0);
    m_err = err.Take(0);
    // Writability in poll promises only some room. A blocking write of a large input could stall
    // while the program itself waits for its output to be read.
    fcntl(m_in, F_SETFL, O_NONBLOCK);
    // With nothing to send, the program sees the end of its input at once, so one that reads until
    // then does not wait. keepInput holds the pipe open for a later Send.
    if (m_input.isEmpty() && !m_keepInput)
        CloseFd(m_in);
}

// A program still running is killed and then waited for, so that no zombie is left behind.
StartedProgram::~StartedProgram() {
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        Reap(true);
    }
    CloseFd(m_in);
    CloseFd(m_out);
    CloseFd(m_err);
}

// Collects the exit status at most once. After that the system may reuse the pid, so m_reaped must
// be checked before anything waits for it or signals it. With wait false, a program still running
// leaves everything unchanged.
void StartedProgram::Reap(bool wait) {
    if (m_pid <= 0 || m_reaped)
        return;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == m_pid) {
        m_reaped = true;
        m_status = status;
    }
}

bool StartedProgram::Running() {
    Reap(false);
    return m_pid > 0 && !m_reaped;
}

// Running() reaps first, so a signal goes only to a child not yet collected. Its pid stays
// reserved until then, even if it ends just before the kill.
void StartedProgram::Signal(int signal) {
    if (Running())
        kill(m_pid, signal);
}

// Only queues the bytes; they are written while ReadUntil or Finish runs Pump. Once everything
// queued earlier has been written, the buffer starts afresh, so a long-lived program does not
// accumulate old input.
void StartedProgram::Send(const QByteArray& input) {
    if (m_written == m_input.size()) {
        m_input.clear();
        m_written = 0;
    }
    m_input.append(input);
}

// Lets go of the program without ending it: the descriptors are closed in this process only, and
// m_pid = -1 keeps the destructor from killing or waiting.
void StartedProgram::Disown() {
    CloseFd(m_in);
    CloseFd(m_out);
    CloseFd(m_err);
    m_pid = -1;
}

// Serves input and both outputs in one loop, so neither side can block the other by filling a
// pipe. It ends when done() holds, when no pipe is left to serve, at the deadline or when poll
// fails, and the result is what done() says at that point.
bool StartedProgram::Pump(const std::function<bool()>& done,
                          std::chrono::steady_clock::time_point deadline) {
    char buffer[65536];
    for (;;) {
        if (done())
            return true;
        // Once the program has ended, what its pipes still hold is read without waiting: a
        // process it left behind may keep them open.
        Reap(false);
        const bool ended = m_pid <= 0 || m_reaped;
        if (ended)
            CloseFd(m_in);
        pollfd fds[3];
        int count = 0;
        // The input is polled only while bytes are waiting. An idle pipe is nearly always writable
        // and would make poll return at once, turning the loop into a busy one.
        if (m_in >= 0 && m_written < m_input.size())
            fds[count++] = {m_in, POLLOUT, 0};
        if (m_out >= 0)
            fds[count++] = {m_out, POLLIN, 0};
        if (m_err >= 0)
            fds[count++] = {m_err, POLLIN, 0};
        if (count == 0)
            return done();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return done();
        // Woken at least every few milliseconds to see whether the program has ended.
        const int ready =
            poll(fds, count, ended ? 0 : static_cast<int>(std::min<long long>(left.count(), 10)));
        if (ready < 0 && errno != EINTR)
            return done();
        // The program has ended and its pipes hold nothing more. Closing them leaves nothing to
        // poll in the next round, which ends the loop.
        if (ready == 0 && ended) {
            CloseFd(m_out);
            CloseFd(m_err);
            continue;
        }
        for (int i = 0; i < count && ready > 0; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == m_in) {
                const ssize_t n =
                    WriteHoldingBackSigpipe(m_in, m_input.constData() + m_written,
                                            static_cast<size_t>(m_input.size() - m_written));
                // A write may take only part of the input: if 65536 of 100000 bytes fit, the next
                // round goes on at offset 65536 with the remaining 34464.
                if (n > 0)
                    m_written += n;
                if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
                    (m_written == m_input.size() && !m_keepInput))
                    CloseFd(m_in);
                continue;
            }
            // References to the members, so that CloseFd below marks the stream itself as closed
            // and later rounds skip it.
            int& fd = fds[i].fd == m_out ? m_out : m_err;
            QByteArray& bytes = fds[i].fd == m_out ? m_outBytes : m_errBytes;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                CloseFd(fd);
        }
    }
}

// The condition is given all output collected and not yet taken, not just the newest piece, so a
// marker split across two reads is still found.
bool StartedProgram::ReadUntil(const std::function<bool(const QByteArray& out)>& until,
                               std::chrono::milliseconds bound) {
    return Pump([&] { return until(m_outBytes); }, std::chrono::steady_clock::now() + bound);
}

ProgramResult StartedProgram::Finish(std::chrono::milliseconds bound) {
    ProgramResult result;
    if (m_pid <= 0)
        return result;
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition never holds, so this collects output until the pipes close or the time is up.
    Pump([] { return false; }, deadline);
    Reap(false);
    if (!m_reaped) {
        // Its output ended before it did: wait for its end, within the bound.
        while (!m_reaped && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Reap(false);
        }
    }
    result.finished = m_reaped;
    // Out of time: the program is killed and then waited for, which fills m_status for the
    // evaluation below.
    if (!m_reaped) {
        kill(m_pid, SIGKILL);
        Reap(true);
    }
    if (WIFEXITED(m_status))
        result.exitCode = WEXITSTATUS(m_status);
    else if (WIFSIGNALED(m_status))
        result.signal = WTERMSIG(m_status);
    // The program may have exited by itself just before the kill, perhaps with 0. Overwriting the
    // code keeps a late end from passing as success.
    if (!result.finished)
        result.exitCode = -1;
    result.out = m_outBytes;
    result.err = m_errBytes;
    return result;
}

ProgramResult RunProgram(const Program& program, std::chrono::milliseconds bound) {
    StartedProgram started(program);
    return started.Finish(bound);
}

int Run(const QStringList& argv, QByteArray* output) {
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(QFile::encodeName(a));
    return RunNative(std::move(bytes), output);
}

// Takes the arguments as raw bytes, which allows file names that no QString could carry. Errors
// are merged, so output receives both streams.
int RunNative(std::vector<QByteArray> argv, QByteArray* output) {
    Program program(std::move(argv));
    program.mergeErrors = true;
    const ProgramResult result = RunProgram(program);
    if (output)
        *output = result.out;
    return result.exitCode;
}

namespace {

// One exiftool kept running (-stay_open) for the commands of this thread.
class ExifToolServer {
public:
    ExifToolServer(const QByteArray& program)
        : m_program(program), m_owner(getpid()), m_user(geteuid()) {
        // "-@ -" makes the server read its arguments from standard input, which keepInput leaves
        // open between commands. Merged errors put a command's messages into the same output as
        // its status.
        Program server({program, "-stay_open", "True", "-@", "-"});
        server.keepInput = true;
        server.mergeErrors = true;
        server.endWithThread = true;
        m_process = std::make_unique<StartedProgram>(server);
    }
    ~ExifToolServer() {
        // In a forked copy, or after a change of user, the server belongs to someone else; without
        // Disown, destroying m_process would try to kill it.
        if (!Owned())
            m_process->Disown();
    }
    ExifToolServer(const ExifToolServer&) = delete;
    ExifToolServer& operator=(const ExifToolServer&) = delete;

    // Whether this process (not a forked copy, nor one that changed user since) started it.
    [[nodiscard]] bool Owned() const { return getpid() == m_owner && geteuid() == m_user; }
    [[nodiscard]] const QByteArray& ProgramName() const { return m_program; }

    // The command's exit code and output; nullopt when the server had ended before it was sent.
    std::optional<std::pair<int, QByteArray>> Run(const std::vector<QByteArray>& arguments) {
        if (!m_process->Running())
            return std::nullopt;
        // The number is raised once and used both here and in -execute below, so the two must stay
        // in step. The third command waits for "{ready3}" and cannot mistake an earlier command's
        // ending for its own.
        const QByteArray ready = "{ready" + QByteArray::number(++m_commands) + "}\n";
        QByteArray input;
        for (const QByteArray& argument : arguments)
            input += argument + '\n';
        // The status follows the command's own output, whether or not that ends a line.
        input += "-echo3\n" + StatusMark + "${status}}\n-execute" + QByteArray::number(m_commands) +
                 '\n';
        m_process->Send(input);
        const bool done =
            m_process->ReadUntil([&](const QByteArray& out) { return out.endsWith(ready); });
        QByteArray output = m_process->TakeOutput();
        // The last mark is the one that counts, since the command's own output could contain the
        // same text. From "abc{status=0}\n{ready1}\n" the mark is found at 3, the status is 0 and
        // the output is cut to "abc".
        const qsizetype mark = output.lastIndexOf(StatusMark);
        // "{status=N}\n{readyK}\n"
        const QByteArray tail = mark < 0 ? QByteArray() : output.mid(mark + StatusMark.size());
        bool ok = false;
        // Without a mark the tail is empty, the conversion fails and ok stays false, so missing
        // status text is treated as a failure, not as 0.
        const int status = tail.left(tail.indexOf('}')).toInt(&ok);
        if (!done || !ok) {
            // Past the bound, or the server died: the command failed, and the next one
            // starts a new server.
            m_process->Signal(SIGKILL);
            return std::make_pair(-1, output);
        }
        output.truncate(mark);
        return std::make_pair(status, output);
    }

private:
    static inline const QByteArray StatusMark = "{status=";

    QByteArray m_program;
    pid_t m_owner;
    uid_t m_user;
    int m_commands = 0;
    std::unique_ptr<StartedProgram> m_process;
};

// Whether an argument file carries this argument as it stands.
bool FitsArgumentFile(const QByteArray& argument) {
    // These would act on the server as a whole or clash with the lines Run adds. The comparison
    // ignores case, so "-CONFIG" is refused too, as is any numbered "-execute". Line breaks would
    // split an argument in two, and a leading '#' would turn it into a comment.
    static const QByteArrayList options = {"-@",     "-stay_open", "-config", "-common_args", "-k",
                                           "-pause", "-",          "-echo3",  "-echo4"};
    return !argument.isEmpty() && !argument.contains('\n') && !argument.contains('\r') &&
           !QByteArray(" \t#").contains(argument.front()) &&
           !options.contains(argument.toLower()) && !argument.toLower().startsWith("-execute");
}

} // namespace

// Uses this thread's server when every argument can travel through its argument file; otherwise,
// or with no arguments at all, the command gets a process of its own.
int RunExifTool(const QStringList& argv, QByteArray* output) {
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(QFile::encodeName(a));
    if (bytes.size() < 2 || !std::all_of(bytes.begin() + 1, bytes.end(), FitsArgumentFile))
        return RunNative(std::move(bytes), output);
    // One per thread: the server ends with the thread that started it (endWithThread), and
    // the thread's end ends it here too.
    thread_local std::unique_ptr<ExifToolServer> server;
    // A thread_local survives in a forked child, so ownership is checked on each call; another
    // user or another program path also calls for a new server.
    if (!server || !server->Owned() || server->ProgramName() != bytes[0])
        server = std::make_unique<ExifToolServer>(bytes[0]);
    const std::optional<std::pair<int, QByteArray>> result =
        server->Run(std::vector<QByteArray>(bytes.begin() + 1, bytes.end()));
    if (!result) {
        // Whatever ended the server, the command, not yet sent, gets a program of its own.
        server.reset();
        // Run was given a copy of the arguments, so bytes is still complete here.
        return RunNative(std::move(bytes), output);
    }
    // The server was killed after a failed command. That command is not repeated, as it may
    // already have changed files.
    if (result->first < 0)
        server.reset();
    if (output)
        *output = result->second;
    return result->first;
}

// Each failing step sets m_reason and returns with m_mounted untouched, so the destructor unmounts
// only what was really mounted.
NtfsMount::NtfsMount() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        m_reason = QStringLiteral("FUSE (/dev/fuse) is not available here");
        return;
    }
    const QString image = m_dir.File(QStringLiteral("ntfs.img"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(16 * 1024 * 1024)) {
        m_reason = QStringLiteral("cannot create the image file");
        return;
    }
    // Closed before mkntfs works on the image by its path; resize has already given it its 16 MiB.
    f.close();
    QByteArray out;
    if (Run({QStringLiteral("/usr/sbin/mkntfs"), QStringLiteral("-F"), QStringLiteral("-Q"),
             QStringLiteral("-q"), image},
            &out) != 0) {
        m_reason = QStringLiteral("mkntfs failed: ") + QString::fromLocal8Bit(out);
        return;
    }
    QDir().mkpath(Path());
    if (Run({QStringLiteral("ntfs-3g"), image, Path()}, &out) != 0) {
        m_reason =
            QStringLiteral("ntfs-3g could not mount the image: ") + QString::fromLocal8Bit(out);
        return;
    }
    m_mounted = true;
}

// The destructor's body runs before the members are destroyed, so the volume is unmounted before
// m_dir removes the image.
NtfsMount::~NtfsMount() {
    if (m_mounted)
        Run({QStringLiteral("umount"), Path()});
}

Ext4Mount::Ext4Mount(const QStringList& mkfsOptions) {
    if (geteuid() != 0) {
        m_reason = QStringLiteral("mounting an image needs root");
        return;
    }
    const QString image = m_dir.File(QStringLiteral("ext4.img"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(8 * 1024 * 1024)) {
        m_reason = QStringLiteral("cannot create the image file");
        return;
    }
    f.close();
    QByteArray out;
    // The caller's options go between the fixed ones and the image. -F is needed because the
    // target is a regular file and not a block device.
    if (Run(QStringList{QStringLiteral("/usr/sbin/mkfs.ext4"), QStringLiteral("-q"),
                        QStringLiteral("-F")} +
                mkfsOptions + QStringList{image},
            &out) != 0) {
        m_reason = QStringLiteral("mkfs.ext4 failed: ") + QString::fromLocal8Bit(out);
        return;
    }
    QDir().mkpath(Path());
    if (Run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("loop"), image, Path()},
            &out) != 0) {
        m_reason = QStringLiteral("the image could not be mounted: ") + QString::fromLocal8Bit(out);
        return;
    }
    m_mounted = true;
}

Ext4Mount::~Ext4Mount() {
    if (m_mounted)
        Run({QStringLiteral("umount"), Path()});
}

ReadOnlyView::ReadOnlyView(const QString& folder) {
    if (geteuid() != 0) {
        m_reason = QStringLiteral("a bind mount needs root");
        return;
    }
    QDir().mkpath(Path());
    QByteArray out;
    if (Run({QStringLiteral("mount"), QStringLiteral("--bind"), folder, Path()}, &out) != 0) {
        m_reason = QStringLiteral("mount --bind failed: ") + QString::fromLocal8Bit(out);
        return;
    }
    m_mounted = true;
    // A second step because a plain bind takes over the source's mount flags. The remount changes
    // this view alone: the original folder stays writable through its own path.
    if (Run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,bind,ro"),
             Path()},
            &out) != 0) {
        m_reason = QStringLiteral("the bind mount could not be made read-only: ") +
                   QString::fromLocal8Bit(out);
        // A view that is still writable must not count as mounted, so the bind is undone and
        // m_mounted taken back.
        Run({QStringLiteral("umount"), Path()});
        m_mounted = false;
    }
}

ReadOnlyView::~ReadOnlyView() {
    if (m_mounted)
        Run({QStringLiteral("umount"), Path()});
}

// An unset variable gives a null QString, which callers can test for.
QString BinDir() {
    const char* dir = std::getenv("TSL_BIN_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

QString TestHostDir() {
    const char* dir = std::getenv("TSL_TEST_HOST_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

QString FixturesDir() {
    return QStringLiteral(TSL_TEST_FIXTURES);
}

pid_t ThreadId() {
    return gettid();
}

// The thread must belong to this process, with an id as ThreadId() returns it. Only state S
// counts; for a thread that has ended, the file is gone, the text is empty and the wait runs to
// its bound.
bool WaitThreadSleeping(pid_t tid, std::chrono::milliseconds bound) {
    const QString stat = QStringLiteral("/proc/self/task/%1/stat").arg(tid);
    return WaitUntil(
        [&] {
            // "tid (name) S ...": the name may hold spaces and parentheses.
            const QByteArray text = ReadFile(stat);
            // In "7 (a) b) S" the last parenthesis is at 7, so the state is read at 9; the first
            // one, at 4, would give "b".
            const qsizetype close = text.lastIndexOf(')');
            return close >= 0 && text.mid(close + 2, 1) == "S";
        },
        bound);
}

// Polls on the calling thread every 5 ms. The condition is tested before the clock, so even a zero
// bound tests it, and once more at the end in case it came true during the last sleep.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace testsupport
