#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// One ExifTool child process in stay-open mode: its start, the ends of its three pipes, the
// two threads that read its standard output and standard error, its reaping and its end.
// Knows nothing of requests: what is read goes to the handler the owner gives.
//
// Threads: Start must run on a thread that lives as long as the process is needed (the kernel
// ends the process when that thread ends, see platform::StartChild). Write and CloseInput
// belong to one thread, the owner's command writer. Kill and HasExited may be called from any
// thread. The reply reader (standard output) alone reaps the process, after the end of
// standard output; nobody signals it once reaped, so its process id is never mistaken for
// another process's. The object must outlive its readers: call JoinReaders before destroying it.
class ExifToolProcess {
public:
    enum class Stream { Output, Error };
    // Called on the stream's reader thread with each chunk read, at most ReadChunk bytes.
    using ReadHandler = std::function<void(Stream stream, std::string_view bytes)>;
    // Called on the stream's reader thread once the stream has ended. For standard output the
    // process has been reaped by then, and exitText says how it ended ("exit code 1", "ended
    // by signal 9"); for standard error exitText is empty.
    using EndHandler = std::function<void(Stream stream, const std::string& exitText)>;

    // Starts "<program> -stay_open True -@ -" with its standard streams on pipes; null with
    // the reason in error when it could not be started. The readers start with StartReaders.
    [[nodiscard]] static std::unique_ptr<ExifToolProcess> Start(const std::string& program,
                                                                std::string& error);
    ~ExifToolProcess();
    ExifToolProcess(const ExifToolProcess&) = delete;
    ExifToolProcess& operator=(const ExifToolProcess&) = delete;

    // Starts the two reader threads; once only.
    void StartReaders(ReadHandler onRead, EndHandler onEnd);
    // Waits for both reader threads to end (they end once the process has ended).
    void JoinReaders();

    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // Writes the whole text to the process's standard input; false with the errno value in
    // error when it could not (EPIPE once the process has ended).
    [[nodiscard]] bool Write(const std::string& text, int& error);
    // Closes the process's standard input.
    void CloseInput();
    // Ends the process by force, unless it has been reaped already.
    void Kill();
    // Whether the process has exited (reaped or not yet); true when that can't be told.
    [[nodiscard]] bool HasExited();

    // Chunks read at once from either output.
    static constexpr std::size_t ReadChunk = 1023;
    // How long the reply reader waits for the process to exit once its standard output has
    // ended, before it ends it by force.
    static constexpr std::chrono::milliseconds ExitBound{1'000};

private:
    ExifToolProcess(pid_t pid, int in, int out, int err)
        : m_pid(pid), m_in(in), m_out(out), m_err(err) {}
    void ReaderLoop(Stream stream);
    // Waits a moment for the process to exit, ends it otherwise, and reaps it: how it ended.
    [[nodiscard]] std::string Reap();

    const pid_t m_pid;
    int m_in;        // used by the command writer only
    const int m_out; // used by the reply reader only
    const int m_err; // used by the error reader only
    ReadHandler m_onRead;
    EndHandler m_onEnd;
    std::thread m_replyReader;
    std::thread m_errorReader;

    std::mutex m_reapLock;
    bool m_reaped = false;
};
