/*
 * Runs one child process over three pipes: Start launches it, Write feeds its standard input, and
 * two reader threads hand what arrives on its outputs to the owner's handlers. The end of standard
 * output leads the reply reader to reap the child and report how it ended. The reaping lock and
 * flag are shared with Kill and HasExited, so that a process id already given back to the system
 * is not signalled.
 */
#include "exiftoolprocess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/process.h"
#include "tsl/metadata/exiftoolprotocol.h"

namespace {

constexpr char NoExitStatusText[] = "its exit status is unknown";

std::string ExitDescription(int status) {
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return NoExitStatusText;
}

} // namespace

std::unique_ptr<ExifToolProcess> ExifToolProcess::Start(const std::string& program,
                                                        std::string& error) {
    const std::optional<platform::ChildProcess> started =
        platform::StartChild(ExifToolProtocol::StartArguments(program), error);
    if (!started)
        return nullptr;
    // The new object takes over the three descriptors; its destructor closes them. The constructor
    // is private, so std::make_unique could not call it.
    return std::unique_ptr<ExifToolProcess>(new ExifToolProcess(
        started->pid, started->stdinWrite, started->stdoutRead, started->stderrRead));
}

ExifToolProcess::~ExifToolProcess() {
    for (int fd : {m_in, m_out, m_err})
        if (fd >= 0)
            close(fd);
}

void ExifToolProcess::StartReaders(ReadHandler onRead, EndHandler onEnd) {
    // Both handlers must be in place before either thread starts, since the readers call them
    // without a lock.
    m_onRead = std::move(onRead);
    m_onEnd = std::move(onEnd);
    m_replyReader = std::thread(&ExifToolProcess::ReaderLoop, this, Stream::Output);
    m_errorReader = std::thread(&ExifToolProcess::ReaderLoop, this, Stream::Error);
}

void ExifToolProcess::JoinReaders() {
    if (m_replyReader.joinable())
        m_replyReader.join();
    if (m_errorReader.joinable())
        m_errorReader.join();
}

bool ExifToolProcess::Write(const std::string& text, int& error) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(m_in, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        // A pipe may take only part of the text: if 4 of 10 bytes go through, the next write
        // starts at offset 4 with 6 left.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ExifToolProcess::CloseInput() {
    if (m_in >= 0)
        close(m_in);
    // Keeps the destructor from closing the same descriptor number again.
    m_in = -1;
}

void ExifToolProcess::Kill() {
    std::lock_guard lock(m_reapLock);
    if (!m_reaped)
        ::kill(m_pid, SIGKILL);
}

bool ExifToolProcess::HasExited() {
    std::lock_guard lock(m_reapLock);
    if (m_reaped)
        return true;
    siginfo_t info{};
    // WNOWAIT leaves an exited child waitable, so Reap can still collect its status.
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    return info.si_pid == m_pid;
}

std::string ExifToolProcess::Reap() {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + ExitBound;
    for (;;) {
        {
            // Held for one poll only and released before the sleep, so Kill can get in between
            // polls.
            std::lock_guard lock(m_reapLock);
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                return ExitDescription(status);
            }
            if (r < 0 && errno != EINTR) {
                m_reaped = true;
                return NoExitStatusText;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(m_reapLock);
    ::kill(m_pid, SIGKILL);
    // SIGKILL can't be caught, so this wait blocks without a time limit.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return ExitDescription(status);
}

void ExifToolProcess::ReaderLoop(Stream stream) {
    const int fd = stream == Stream::Output ? m_out : m_err;
    char buffer[ReadChunk + 1];
    for (;;) {
        const ssize_t n = read(fd, buffer, ReadChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_onRead(stream, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    m_onEnd(stream, stream == Stream::Output ? Reap() : std::string());
}
