#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A fresh temporary folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    [[nodiscard]] QString Path() const { return m_dir.path(); }
    [[nodiscard]] QString File(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Sets TZ for the scope of a test and restores it after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();

private:
    std::optional<QByteArray> m_old;
};

// Points the settings store at a folder of its own for the scope of a test.
class ScopedSettings {
public:
    ScopedSettings();
    ~ScopedSettings();
    [[nodiscard]] QString Path() const { return m_dir.Path(); }

private:
    TempDir m_dir;
};

bool WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

// Runs body in a child process as the user nobody, without root's powers; returns the
// child's exit code (body's result), or -1 when the child could not run.
int RunAsNobody(const std::function<int()>& body);

// Sets a file's modified and accessed times (seconds since 1970).
bool SetUnixTimes(const QString& path, long long accessed, long long modified);

// An NTFS image mounted with ntfs-3g for the scope of a test. Available() is false (with a
// reason) where FUSE or ntfs-3g is missing.
class NtfsMount {
public:
    NtfsMount();
    ~NtfsMount();
    [[nodiscard]] bool Available() const { return m_mounted; }
    [[nodiscard]] const QString& Reason() const { return m_reason; }
    [[nodiscard]] QString Path() const { return m_dir.File(QStringLiteral("mnt")); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

// A small ext4 image mounted through a loop device for the scope of a test (root only), made
// with the mkfs.ext4 options given: {"-I", "128"} gives inodes too small to keep birth times.
// Available() is false (with a reason) where the image can't be made or mounted.
class Ext4Mount {
public:
    explicit Ext4Mount(const QStringList& mkfsOptions = {});
    ~Ext4Mount();
    [[nodiscard]] bool Available() const { return m_mounted; }
    [[nodiscard]] const QString& Reason() const { return m_reason; }
    [[nodiscard]] QString Path() const { return m_dir.File(QStringLiteral("mnt")); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

// A read-only view of a folder for the scope of a test: a bind mount, then made read-only
// (root only). Available() is false (with a reason) where that can't be done.
class ReadOnlyView {
public:
    explicit ReadOnlyView(const QString& folder);
    ~ReadOnlyView();
    [[nodiscard]] bool Available() const { return m_mounted; }
    [[nodiscard]] const QString& Reason() const { return m_reason; }
    [[nodiscard]] QString Path() const { return m_dir.File(QStringLiteral("view")); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

// ---- Running programs ------------------------------------------------------------------------
// Programs run with a plain fork and exec: QProcess's helper threads hide the main thread's
// locks from ThreadSanitizer in the threaded tests, and ThreadSanitizer refuses a child that
// starts threads of its own after such a fork.

// A program to run, and what it is run with.
struct Program {
    Program() = default;
    // The names are taken as the file system's bytes.
    Program(const QString& program, const QStringList& arguments);
    explicit Program(std::vector<QByteArray> argv) : argv(std::move(argv)) {}

    // argv[0] is looked up in PATH unless it holds a slash.
    std::vector<QByteArray> argv;
    // NAME=value settings added to this process's environment, and names taken out of it.
    std::vector<QByteArray> setEnv;
    std::vector<QByteArray> unsetEnv;
    // Written to standard input, which is then closed (at once when empty) unless keepInput.
    QByteArray input;
    // Standard input stays open for more (StartedProgram::Send) until the program ends.
    bool keepInput = false;
    // The kernel ends the program (SIGKILL) when the thread that started it ends, so that a
    // test killed or crashed leaves no program behind that would wait for input for ever.
    bool endWithThread = false;
    // The working folder, when set.
    QString folder;
    // Standard output goes to this file, when set, instead of to out.
    QString outputFile;
    // Standard error goes with standard output, into out.
    bool mergeErrors = false;
};

// What a run of a program came to.
struct ProgramResult {
    bool started = false;  // the program was found and started
    bool finished = false; // it ended within the bound (past the bound it is killed)
    int exitCode = -1;     // its exit status when it exited; -1 otherwise
    int signal = 0;        // the signal that ended it; 0 when it exited
    QByteArray out;        // its standard output (with its standard error when merged)
    QByteArray err;        // its standard error
};

// How long a run may take before it is killed.
inline constexpr std::chrono::milliseconds RunBound = std::chrono::minutes(10);

// A program started and watched while it runs. Its output is read while the test waits in
// ReadUntil or Finish; a program still running at the end of the scope is killed (SIGKILL).
class StartedProgram {
public:
    explicit StartedProgram(const Program& program);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    [[nodiscard]] bool Started() const { return m_pid > 0; }
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // Whether it still runs (an ended program is reaped here).
    [[nodiscard]] bool Running();
    // Sends it a signal, unless it has ended.
    void Signal(int signal);
    // Adds to what its standard input is given (a program started with keepInput).
    void Send(const QByteArray& input);
    // Takes the standard output read so far.
    [[nodiscard]] QByteArray TakeOutput() { return std::exchange(m_outBytes, {}); }
    // Forgets the program without ending it: a forked copy of this process lets its parent's
    // program be.
    void Disown();
    // Reads its output until until(standard output so far) holds, its output ends or bound
    // passes; whether until held.
    bool ReadUntil(const std::function<bool(const QByteArray& out)>& until,
                   std::chrono::milliseconds bound = RunBound);
    // Waits for its end, reading its output; past bound it is killed (finished is then false).
    ProgramResult Finish(std::chrono::milliseconds bound = RunBound);

private:
    // Moves input and output until done() holds, the output has ended and the program with
    // it, or the deadline; whether done() held.
    bool Pump(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    void Reap(bool wait);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    QByteArray m_input;
    qsizetype m_written = 0;
    bool m_keepInput = false;
    QByteArray m_outBytes;
    QByteArray m_errBytes;
    bool m_reaped = false;
    int m_status = 0;
};

// Runs a program to its end (at most bound).
ProgramResult RunProgram(const Program& program, std::chrono::milliseconds bound = RunBound);

// Runs a program from an argument vector and waits; its exit code, or -1. Its standard output
// and error, together, go to output.
int Run(const QStringList& argv, QByteArray* output = nullptr);
// The same with arguments given as bytes, for names that are not UTF-8.
int RunNative(std::vector<QByteArray> argv, QByteArray* output = nullptr);

// Runs exiftool (argv[0]) as Run does, with the same exit code and output, through one exiftool
// kept running per test thread and program (-stay_open): starting perl and loading ExifTool
// costs about a third of a CPU-second, and the fixtures of a test program run it hundreds of
// times. Arguments an argument file can't carry (empty, with a line break, starting with a
// space or '#') and options an argument file may not hold run a program of their own. A forked
// copy of the process (a test body run as another user) starts its own.
int RunExifTool(const QStringList& argv, QByteArray* output = nullptr);

// The folder of the built programs and libraries.
QString BinDir();
// The folder of the test host: the programs tsl and tessel-open and the extension, as built,
// beside a test build of libtsl.so whose main dialog, when TSL_TEST_ROWS_FILE names a file,
// writes its rows there (full paths, the file system's bytes, one per line) and closes.
QString TestHostDir();
// The folder of committed test fixtures.
QString FixturesDir();

// Polls every 5 ms until done() holds, for at most bound; the last answer of done().
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(60));

// The id of the calling thread, for WaitThreadSleeping.
pid_t ThreadId();
// Waits until the thread tid of this process sleeps in the kernel (state S), as a thread does
// once it is blocked on a lock or an event, for at most bound; whether it did.
bool WaitThreadSleeping(pid_t tid, std::chrono::milliseconds bound = std::chrono::seconds(60));

} // namespace testsupport
