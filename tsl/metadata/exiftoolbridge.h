#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QString>

#include "tsl/metadata/exiftoolprocess.h"
#include "tsl/metadata/exiftoolprotocol.h"
#include "tsl/metadata/threading.h"

// How a request of several files, or a write of a new version, came out. When the request was
// not served, failure says how, and text says why.
enum class ExifToolFailure {
    None,        // ExifTool answered (a read: with nothing on its error output)
    NotGiven,    // a file is not of a type ExifTool is given, or nothing was asked: nothing was
                 // sent, and text is empty
    Refused,     // nothing was sent: ExifTool is not running, a path or option can't be given
                 // to it, or the request could not be prepared
    NoAnswer,    // sent without an answer: ExifTool could not be started, ended, or did not
                 // answer in time; no file was changed
    ErrorOutput, // a read that ExifTool answered with text on its error output, which text holds
    NotWritten,  // a write that ExifTool answered without making the new version, or whose new
                 // version could not be put into the file
};

struct ExifToolResult {
    ExifToolFailure failure = ExifToolFailure::None;
    std::string reply; // ExifTool's answer (its standard output), when it answered
    std::string text;  // ExifTool's error output (warnings) on success; otherwise the reason

    [[nodiscard]] bool Succeeded() const { return failure == ExifToolFailure::None; }
    // Whether the bridge itself could not serve the request (refused it or got no answer),
    // rather than ExifTool's words about the files.
    [[nodiscard]] bool BridgeFailure() const {
        return failure == ExifToolFailure::Refused || failure == ExifToolFailure::NoAnswer;
    }
};

// The ExifTool program Tessel uses: "exiftool" in the folder of the module that holds this
// code (libtsl.so) when it is there, otherwise the first one on PATH; empty when neither.
[[nodiscard]] QString DefaultExifToolPath();

// One ExifTool child process in ExifTool's stay-open mode, and the cache of full tag
// listings. The library has one (Instance()); a run with several workers gives each extra
// worker a bridge of its own (ThreadBinding).
//
// Threads: any thread may call any member. One request is in flight at a time: the bridge
// lock serialises requests, Start, Stop and the listing cache, and a requester holds it
// across its whole request. The bridge adds a command writer thread, which lives from Start
// to Stop and is the only thread that starts ExifTool (the kernel ends ExifTool when that
// thread ends, see platform::StartChild), plus a reply reader and an error reader per
// ExifTool child (ExifToolProcess). Lock order: the bridge lock, then the bridge's inner state
// lock, then a child's reaping lock; no lock of a caller may be held by a thread that a
// request waits on. The commands and the reading of the answers are in exiftoolprotocol.h.
//
// Failures: a request that the bridge cannot serve fails with a text in its out-argument
// (or its result's text):
// "ExifTool could not be started: <why>" when starting it failed (no program, a program that
// can't be run, three failed starts in a row), "ExifTool is not running: ..." when it was
// never started or was stopped.
// If ExifTool ends while a request waits, the request fails at once and the next request
// starts a fresh ExifTool; after three failed starts in a row the bridge stays stopped and
// LastErrorText() says why. A request without an answer within RequestBound() ends ExifTool
// and fails.
//
// Paths: typePath is the file's path in the ANSI code page (extension test and cache key);
// toolPath is the path ExifTool opens (file-system bytes). A relative toolPath is made
// absolute; a path or value with a line break, and a file that is not a regular file, are
// refused before anything reaches ExifTool.
class ExifToolBridge {
public:
    // The bridge that serves the calling thread: the one bound by a live ThreadBinding on
    // this thread, otherwise the library's own bridge, built on first use and stopped at
    // module exit.
    static ExifToolBridge& Instance();

    // While it lives, Instance() on the thread that made it gives the bound bridge. Lets
    // several workers each talk to an ExifTool of their own. Bindings nest; each must be
    // destroyed on the thread that made it, in reverse order of making.
    class ThreadBinding {
    public:
        explicit ThreadBinding(ExifToolBridge& bridge);
        ~ThreadBinding();
        ThreadBinding(const ThreadBinding&) = delete;
        ThreadBinding& operator=(const ThreadBinding&) = delete;

    private:
        ExifToolBridge* m_previous;
    };

    // Tests may build bridges of their own.
    ExifToolBridge();
    ~ExifToolBridge();
    ExifToolBridge(const ExifToolBridge&) = delete;
    ExifToolBridge& operator=(const ExifToolBridge&) = delete;

    // When Start starts ExifTool: at once, or with the first request (a run whose files never
    // need ExifTool then never pays for starting it).
    enum class StartWhen { Now, FirstRequest };
    // Starts ExifTool (program path as file-system bytes) in stay-open mode; true when it runs,
    // or with FirstRequest, when the program is an executable file (one that is not is started
    // at once, to say why it can't run). A running bridge is stopped first. On failure
    // LastErrorText() says why.
    bool Start(const std::string& exifToolPath, StartWhen when = StartWhen::Now);
    // Makes ExifTool exit (ended by force when it has not within 10 seconds) and ends the
    // bridge's threads. Does nothing when the bridge does not run.
    void Stop();
    [[nodiscard]] bool IsRunning() const { return m_running.load(); }

    // The full tag listing of one file, from the cache or from ExifTool; null when the
    // bridge cannot serve it (then *error, when given, says why) or the extension of typePath
    // is not one ExifTool is given. The listing stays valid for as long as the caller keeps it.
    [[nodiscard]] std::shared_ptr<const TagList> ReadTagListing(const std::string& typePath,
                                                                const std::string& toolPath,
                                                                std::string* error = nullptr);
    // Sends one tag option (such as "-DateTimeOriginal"). True, with ExifTool's answer in
    // reply, when ExifTool wrote nothing on its error output; otherwise false with the error
    // text in error. error is emptied first. *bridgeFailure, when given, tells whether the
    // failure was the bridge's own (the request was refused or got no answer: ExifTool not
    // running, ended or stopped) rather than ExifTool's words about the file.
    [[nodiscard]] bool ReadTag(const std::string& tagOption, std::string& reply,
                               const std::string& typePath, const std::string& toolPath,
                               std::string& error, bool* bridgeFailure = nullptr);
    // Sends options (such as {"-e", "-DateTimeOriginal"}) for several files in one request;
    // ExifTool heads each file's part of the answer with a line "======== <path>". Succeeds,
    // with the answer in reply, when every file was accepted and ExifTool wrote nothing on its
    // error output. toolPaths (file-system bytes, one per typePath) are made absolute in
    // place: they are the paths ExifTool names in its headers and messages.
    [[nodiscard]] ExifToolResult ReadTagOfFiles(const std::vector<std::string>& options,
                                                const std::vector<std::string>& typePaths,
                                                std::vector<std::string>& toolPaths);
    // Sends options that make new versions of files (such as a shift of a tag) for several
    // files in one request. The options must begin with "-o" and the new file's name or
    // pattern: ExifTool never writes a file itself (see photowrite.h), and a request without
    // them is refused. Succeeds when ExifTool answered: reply holds its answer (the counts of
    // files created, unchanged and failed) and text its error output, where a message about
    // one file ends in " - <its tool path>". toolPaths as for ReadTagOfFiles.
    [[nodiscard]] ExifToolResult WriteTagOfFiles(const std::vector<std::string>& options,
                                                 const std::vector<std::string>& typePaths,
                                                 std::vector<std::string>& toolPaths);
    // Writes one tag assignment into one file: ExifTool makes its new version in the private
    // work folder and it goes into the file in place, under the file's lock (WriteNewVersion).
    // True when the file now is that new version; message then holds ExifTool's error output
    // (warnings), if any. False otherwise, with ExifTool's error output followed by its answer
    // (or the bridge's or the install's reason) in message. message is emptied first.
    // *noAnswer, when given, tells whether the request went to ExifTool and got no answer; the
    // file is then as it was.
    [[nodiscard]] bool WriteTag(const std::string& assignment, const std::string& typePath,
                                const std::string& toolPath, std::string& message,
                                bool* noAnswer = nullptr);

    // Extension tests; need neither the lock nor a running bridge.
    [[nodiscard]] bool IsCaptureDateType(const std::string& path) const;
    [[nodiscard]] bool IsToolType(const std::string& path) const;

    // Drops the cached listing of one file, if any.
    void ForgetTagListing(const std::string& typePath);

    // Why the bridge does not run (failed start, three failed starts in a row), or empty.
    [[nodiscard]] std::string LastErrorText() const;

    // How long a request may wait for its answer (60 seconds unless set).
    void SetRequestBound(std::chrono::milliseconds bound) { m_requestBound.store(bound.count()); }
    [[nodiscard]] std::chrono::milliseconds RequestBound() const {
        return std::chrono::milliseconds(m_requestBound.load());
    }

    // For tests and diagnostics: the number of the last request sent since Start, the text
    // of the last write to ExifTool, the running child's process id (-1 when none) and how
    // many ExifTool processes were started since Start.
    [[nodiscard]] std::uint64_t RequestCounter() const;
    [[nodiscard]] std::string LastCommandText() const;
    [[nodiscard]] pid_t ChildPid() const;
    [[nodiscard]] int ChildrenStarted() const;

    static constexpr std::chrono::milliseconds DefaultRequestBound{60'000};
    static constexpr int MaxFailedStarts = 3;

private:
    using RequestKind = ExifToolProtocol::RequestKind;
    struct Child;
    struct Outcome {
        bool ok = false;
        std::string failText;  // the bridge's own reason when !ok
        std::string reply;     // standard output up to the marker
        std::string errorText; // standard error up to the marker
    };

    [[nodiscard]] std::optional<std::string> CheckRequest(const std::string& argument,
                                                          std::string& toolPath) const;
    // Checks the options and files of a request for several files and sends them as the
    // arguments of one request: NotGiven, Refused, NoAnswer, or None with ExifTool's answer
    // and its error output in text.
    [[nodiscard]] ExifToolResult SendForFiles(RequestKind kind,
                                              const std::vector<std::string>& options,
                                              const std::vector<std::string>& typePaths,
                                              std::vector<std::string>& toolPaths);
    [[nodiscard]] Outcome Send(RequestKind kind, const std::vector<std::string>& arguments);
    [[nodiscard]] std::string NotRunningText() const;
    void StopLocked();

    void WriterLoop();
    [[nodiscard]] bool EnsureChild(std::string& failText);
    void RetireChild(bool countFailedStart);
    void StopChild();
    void ChildRead(Child& child, ExifToolProcess::Stream stream, std::string_view bytes);
    void ChildStreamEnded(Child& child, ExifToolProcess::Stream stream,
                          const std::string& exitText);
    void CompleteIfDone(Child& child);

    // The bridge lock: serialises requests, Start, Stop and the cache.
    mutable Generics::Threading::CriticalSection m_lock;
    Generics::Threading::Event m_requestEvent; // wakes the command writer
    Generics::Threading::Event m_replyEvent;   // an answer (or failure) is there

    std::atomic<bool> m_running{false};
    std::atomic<std::int64_t> m_requestBound{DefaultRequestBound.count()};
    std::string m_program;
    std::thread m_writer;
    std::map<std::string, std::shared_ptr<const TagList>> m_cache;

    // Shared with the worker threads, under m_state.
    mutable std::mutex m_state;
    std::condition_variable m_stateChanged;
    enum class Job { None, StartChild, Request };
    Job m_job = Job::None;
    bool m_stopRequested = false;
    std::string m_lastError;
    std::string m_lastFailure; // why the latest ExifTool did not start or ended
    int m_failedStarts = 0;
    int m_childrenStarted = 0;
    std::uint64_t m_counter = 0;
    std::uint64_t m_generation = 0;
    std::string m_lastCommand;
    std::shared_ptr<Child> m_child;
    struct Pending {
        bool active = false;
        bool done = false;
        std::uint64_t number = 0;
        std::uint64_t generation = 0; // the child it was given to
        std::string command;
        bool outDone = false;
        bool errDone = false;
        Outcome outcome;
    } m_pending;
};
