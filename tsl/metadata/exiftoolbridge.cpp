#include "exiftoolbridge.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <QFile>
#include <QFileInfo>

#include "platform/files.h"
#include "platform/process.h"
#include "tsl/metadata/extensionsets.h"
#include "tsl/metadata/photowrite.h"

namespace {

// Texts of the bridge's own failures.
constexpr char kNotRunningText[] = "ExifTool is not running";
constexpr char kCouldNotStartText[] = "ExifTool could not be started";
constexpr char kNotStartedReason[] = "it was not started or has been stopped";
constexpr char kEndedText[] = "ExifTool ended unexpectedly";
constexpr char kNoAnswerText[] = "ExifTool did not answer within %1 seconds and was ended";
constexpr char kCannotWriteText[] = "cannot send it the request";
constexpr char kLineBreakText[] =
    "A path or value that contains a line break cannot be given to ExifTool";
constexpr char kNotRegularText[] =
    "Not a regular file (a folder, pipe, socket or device): it is not given to ExifTool";
constexpr char kNoFileText[] = "No file to give to ExifTool: the temporary copy could not be made";
constexpr char kNoCurrentFolderText[] = "Cannot tell the current folder: ";
constexpr char kNoProgramText[] = "No ExifTool program was found beside the library or on PATH";
constexpr char kGaveUpText[] = "it failed to start three times in a row; the last time: ";
constexpr char kNoExitStatusText[] = "its exit status is unknown";

// ExifTool's own texts and the command literals.
constexpr char kNotInPlaceText[] =
    "A write must name the new file ExifTool makes; files are never written in place.";
constexpr char kFilesCreatedText[] = " image files created";
constexpr char kBinaryPlaceholder[] = ", use -b option to extract";
constexpr char kLineEnd[] = "\r\n";
constexpr char kStopText[] = "-stay_open\r\nFalse\r\n";
constexpr char kMarkerStart[] = "{ready";
constexpr char kMarkerEnd[] = "}";

constexpr std::size_t kReadChunk = 1023;
constexpr std::chrono::milliseconds kStopBound{10'000};
constexpr std::chrono::milliseconds kExitBound{1'000};

// A line break (or a zero byte) would end an argument early and start another.
bool HasLineBreak(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// The bridge's two extension sets (tsl/metadata/extensionsets.h) as ordered sets.
template <std::size_t N>
std::set<std::string> SetOf(const std::array<std::string_view, N>& entries) {
    std::set<std::string> set;
    for (std::string_view entry : entries)
        set.emplace(entry);
    return set;
}

const std::set<std::string>& ToolExtensions() {
    static const std::set<std::string> set = SetOf(ExtensionSets::Tool);
    return set;
}

const std::set<std::string>& CaptureDateExtensions() {
    static const std::set<std::string> set = SetOf(ExtensionSets::CaptureDate);
    return set;
}

// The text from the last "." to the end, ASCII letters lowered; nullopt without a dot.
std::optional<std::string> Extension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool HasExtensionIn(const std::string& path, const std::set<std::string>& set) {
    const std::optional<std::string> ext = Extension(path);
    return ext && set.count(*ext) != 0;
}

std::optional<std::uint64_t> MarkerNumber(std::string_view line) {
    const std::string_view start(kMarkerStart), end(kMarkerEnd);
    if (line.size() <= start.size() + end.size() || line.substr(0, start.size()) != start ||
        line.substr(line.size() - end.size()) != end)
        return std::nullopt;
    const std::string_view digits =
        line.substr(start.size(), line.size() - start.size() - end.size());
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::string Trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool WriteAll(int fd, const std::string& text, int& error) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ExitDescription(int status) {
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return kNoExitStatusText;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TagList ParseTagListing(std::string_view text) {
    TagList list;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        std::size_t next;
        if (end == std::string_view::npos) {
            end = text.size();
            next = end;
        } else {
            next = end + 1;
            if (text[end] == '\r' && next < text.size() && text[next] == '\n')
                ++next;
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = next;
        const std::size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos)
            continue;
        const std::size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos)
            continue;
        TagRecord record{std::string(line.substr(0, tab1)),
                         std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                         std::string(line.substr(tab2 + 1))};
        const std::size_t placeholder = record.value.find(kBinaryPlaceholder);
        if (placeholder != std::string::npos)
            record.value.erase(placeholder, std::strlen(kBinaryPlaceholder));
        list.push_back(std::move(record));
    }
    return list;
}

// ---------------------------------------------------------------------------------------------

void AnswerFrame::Append(std::string_view bytes) {
    m_text.append(bytes);
    for (;;) {
        const std::size_t lineFeed = m_text.find('\n', m_scanned);
        if (lineFeed == std::string::npos)
            break;
        std::string_view line(m_text.data() + m_scanned, lineFeed - m_scanned);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (const std::optional<std::uint64_t> n = MarkerNumber(line)) {
            m_markers.push_back({*n, m_answerStart, m_scanned, lineFeed + 1});
            m_answerStart = lineFeed + 1;
        }
        m_scanned = lineFeed + 1;
    }
}

std::optional<std::string> AnswerFrame::TakeAnswer(std::uint64_t n) {
    for (std::size_t i = 0; i < m_markers.size(); ++i) {
        const Marker marker = m_markers[i];
        if (marker.number != n)
            continue;
        std::string answer =
            m_text.substr(marker.answerStart, marker.lineStart - marker.answerStart);
        // Markers before this one closed answers that no request waits for any more.
        m_text.erase(0, marker.lineEnd);
        m_markers.erase(m_markers.begin(), m_markers.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        for (Marker& later : m_markers) {
            later.answerStart -= marker.lineEnd;
            later.lineStart -= marker.lineEnd;
            later.lineEnd -= marker.lineEnd;
        }
        m_scanned -= marker.lineEnd;
        m_answerStart -= marker.lineEnd;
        return answer;
    }
    return std::nullopt;
}

void AnswerFrame::Clear() {
    m_text.clear();
    m_scanned = 0;
    m_answerStart = 0;
    m_markers.clear();
}

// ---------------------------------------------------------------------------------------------

QString DefaultExifToolPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DefaultExifToolPath), &info) != 0 && info.dli_fname &&
        *info.dli_fname) {
        const QString folder = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
        const QFileInfo beside(folder + QStringLiteral("/exiftool"));
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    return QFile::decodeName(QByteArray::fromStdString(platform::FindInPath("exiftool")));
}

// ---------------------------------------------------------------------------------------------

// One ExifTool process with the bridge's ends of its pipes and its two reader threads.
// Its flags and frames are guarded by the bridge's state lock; pid and the descriptors are
// set before the threads start. Only the reply reader reaps the process, and nobody signals
// it once reaped, so its process id is never mistaken for another process's.
struct ExifToolBridge::Child {
    pid_t pid = -1;
    int in = -1;  // used by the command writer only
    int out = -1; // used by the reply reader only
    int err = -1; // used by the error reader only
    std::uint64_t generation = 0;
    std::thread replyReader;
    std::thread errorReader;

    bool exited = false;    // reaped by the reply reader
    bool errClosed = false; // the error reader has seen the end of standard error
    bool abandoned = false; // ended for want of an answer; its output belongs to no request
    bool answered = false;  // completed at least one request
    std::string exitText;
    AnswerFrame outFrame;
    AnswerFrame errFrame;

    std::mutex reapLock;
    bool reaped = false;

    ~Child() {
        for (int fd : {in, out, err})
            if (fd >= 0)
                close(fd);
    }

    void Kill() {
        std::lock_guard lock(reapLock);
        if (!reaped)
            ::kill(pid, SIGKILL);
    }

    [[nodiscard]] bool HasExited() {
        std::lock_guard lock(reapLock);
        if (reaped)
            return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return true;
        return info.si_pid == pid;
    }

    // Waits a moment for the process to exit, ends it otherwise, and reaps it.
    [[nodiscard]] std::string Reap() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kExitBound;
        for (;;) {
            {
                std::lock_guard lock(reapLock);
                const pid_t r = waitpid(pid, &status, WNOHANG);
                if (r == pid) {
                    reaped = true;
                    return ExitDescription(status);
                }
                if (r < 0 && errno != EINTR) {
                    reaped = true;
                    return kNoExitStatusText;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lock(reapLock);
        ::kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        return ExitDescription(status);
    }
};

// ---------------------------------------------------------------------------------------------

namespace {
thread_local ExifToolBridge* t_boundBridge = nullptr;
} // namespace

ExifToolBridge& ExifToolBridge::Instance() {
    if (t_boundBridge)
        return *t_boundBridge;
    static ExifToolBridge bridge;
    return bridge;
}

ExifToolBridge::ThreadBinding::ThreadBinding(ExifToolBridge& bridge) : m_previous(t_boundBridge) {
    t_boundBridge = &bridge;
}

ExifToolBridge::ThreadBinding::~ThreadBinding() {
    t_boundBridge = m_previous;
}

ExifToolBridge::ExifToolBridge() {
    m_requestEvent.Set(false);
    m_replyEvent.Set(false);
    platform::IgnoreBrokenPipeSignal();
}

ExifToolBridge::~ExifToolBridge() {
    Stop();
}

bool ExifToolBridge::IsCaptureDateType(const std::string& path) const {
    return HasExtensionIn(path, CaptureDateExtensions());
}

bool ExifToolBridge::IsToolType(const std::string& path) const {
    return HasExtensionIn(path, ToolExtensions());
}

std::string ExifToolBridge::LastErrorText() const {
    std::lock_guard lock(m_state);
    return m_lastError;
}

std::uint64_t ExifToolBridge::RequestCounter() const {
    std::lock_guard lock(m_state);
    return m_counter;
}

std::string ExifToolBridge::LastCommandText() const {
    std::lock_guard lock(m_state);
    return m_lastCommand;
}

pid_t ExifToolBridge::ChildPid() const {
    std::lock_guard lock(m_state);
    return m_child && !m_child->exited ? m_child->pid : -1;
}

int ExifToolBridge::ChildrenStarted() const {
    std::lock_guard lock(m_state);
    return m_childrenStarted;
}

std::string ExifToolBridge::NotRunningText() const {
    std::lock_guard lock(m_state);
    // A reason is kept only when starting ExifTool failed.
    if (!m_lastError.empty())
        return std::string(kCouldNotStartText) + ": " + m_lastError;
    return std::string(kNotRunningText) + ": " + kNotStartedReason;
}

// ---------------------------------------------------------------------------------------------

bool ExifToolBridge::Start(const std::string& exifToolPath) {
    std::lock_guard lock(m_lock);
    StopLocked();
    m_cache.clear();
    {
        std::lock_guard state(m_state);
        m_lastError.clear();
        m_lastFailure.clear();
        m_failedStarts = 0;
        m_childrenStarted = 0;
        m_counter = 0;
        m_lastCommand.clear();
        m_stopRequested = false;
        m_pending = Pending{};
        if (exifToolPath.empty()) {
            m_lastError = kNoProgramText;
            return false;
        }
        m_pending.active = true;
        m_job = Job::StartChild;
    }
    m_program = exifToolPath;
    m_replyEvent.Set(false);
    m_writer = std::thread(&ExifToolBridge::WriterLoop, this);
    m_requestEvent.Set(true);
    // Starting a process does not wait on anything that can hang.
    while (true) {
        m_replyEvent.Set(false);
        {
            std::lock_guard state(m_state);
            if (m_pending.done)
                break;
        }
        m_replyEvent.Lock();
    }
    Outcome outcome;
    {
        std::lock_guard state(m_state);
        outcome = m_pending.outcome;
        m_pending = Pending{};
        if (!outcome.ok)
            m_lastError = outcome.failText;
    }
    if (!outcome.ok) {
        StopLocked();
        return false;
    }
    m_running = true;
    return true;
}

void ExifToolBridge::Stop() {
    std::lock_guard lock(m_lock);
    StopLocked();
}

void ExifToolBridge::StopLocked() {
    if (!m_writer.joinable())
        return;
    m_running = false;
    {
        std::lock_guard state(m_state);
        m_stopRequested = true;
        m_job = Job::None;
        m_pending = Pending{};
    }
    m_requestEvent.Set(true);
    m_writer.join();
    std::lock_guard state(m_state);
    m_stopRequested = false;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> ExifToolBridge::CheckRequest(const std::string& argument,
                                                        std::string& toolPath) const {
    if (HasLineBreak(argument) || HasLineBreak(toolPath))
        return kLineBreakText;
    if (toolPath.empty())
        return kNoFileText;
    if (toolPath.front() != '/') {
        // A relative path could start with "-" and be read as an option.
        std::vector<char> folder(4096);
        while (getcwd(folder.data(), folder.size()) == nullptr) {
            if (errno != ERANGE)
                return kNoCurrentFolderText + std::string(std::strerror(errno));
            folder.resize(folder.size() * 2);
        }
        std::string absolute(folder.data());
        if (absolute.empty() || absolute.back() != '/')
            absolute += '/';
        toolPath = absolute + toolPath;
    }
    struct stat st {};
    if (stat(toolPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return kNotRegularText;
    return std::nullopt;
}

std::shared_ptr<const TagList> ExifToolBridge::ReadTagListing(const std::string& typePath,
                                                              const std::string& toolPath,
                                                              std::string* error) {
    if (error)
        error->clear();
    if (!m_running) {
        if (error)
            *error = NotRunningText();
        return nullptr;
    }
    if (!IsToolType(typePath))
        return nullptr;
    std::lock_guard lock(m_lock);
    if (const auto cached = m_cache.find(typePath); cached != m_cache.end())
        return cached->second;
    std::string path = toolPath;
    if (const std::optional<std::string> refusal = CheckRequest({}, path)) {
        if (error)
            *error = *refusal;
        return nullptr;
    }
    if (!m_running) {
        if (error)
            *error = NotRunningText();
        return nullptr;
    }
    const Outcome outcome = Send(RequestKind::Listing, {}, path);
    if (!outcome.ok) {
        if (error)
            *error = outcome.failText;
        return nullptr;
    }
    auto listing = std::make_shared<const TagList>(ParseTagListing(outcome.reply));
    m_cache[typePath] = listing;
    return listing;
}

bool ExifToolBridge::ReadTag(const std::string& tagOption, std::string& reply,
                             const std::string& typePath, const std::string& toolPath,
                             std::string& error, bool* bridgeFailure) {
    std::vector<std::string> toolPaths{toolPath};
    return ReadTagOfFiles({tagOption}, {typePath}, toolPaths, reply, error, bridgeFailure);
}

std::optional<ExifToolBridge::Outcome>
ExifToolBridge::SendForFiles(RequestKind kind, const std::vector<std::string>& options,
                             const std::vector<std::string>& typePaths,
                             std::vector<std::string>& toolPaths, std::string& refusal,
                             bool& wrongType) {
    refusal.clear();
    wrongType = false;
    if (!m_running) {
        refusal = NotRunningText();
        return std::nullopt;
    }
    if (typePaths.size() != toolPaths.size() || toolPaths.empty() || options.empty()) {
        wrongType = true;
        return std::nullopt;
    }
    std::string command;
    for (const std::string& option : options) {
        if (HasLineBreak(option)) {
            refusal = kLineBreakText;
            return std::nullopt;
        }
        command += option + kLineEnd;
    }
    for (std::size_t i = 0; i < toolPaths.size(); ++i) {
        if (!IsToolType(typePaths[i])) {
            wrongType = true;
            return std::nullopt;
        }
        if (std::optional<std::string> refused = CheckRequest({}, toolPaths[i])) {
            refusal = std::move(*refused);
            return std::nullopt;
        }
        command += toolPaths[i];
        if (i + 1 < toolPaths.size())
            command += kLineEnd;
    }
    std::lock_guard lock(m_lock);
    if (!m_running) {
        refusal = NotRunningText();
        return std::nullopt;
    }
    return Send(kind, {}, command);
}

bool ExifToolBridge::ReadTagOfFiles(const std::vector<std::string>& options,
                                    const std::vector<std::string>& typePaths,
                                    std::vector<std::string>& toolPaths, std::string& reply,
                                    std::string& error, bool* bridgeFailure) {
    bool ownFailure = false;
    if (!bridgeFailure)
        bridgeFailure = &ownFailure;
    bool wrongType = false;
    const std::optional<Outcome> outcome =
        SendForFiles(RequestKind::Read, options, typePaths, toolPaths, error, wrongType);
    *bridgeFailure = !wrongType && (!outcome || !outcome->ok);
    if (!outcome)
        return false;
    if (!outcome->ok) {
        error = outcome->failText;
        return false;
    }
    if (!outcome->errorText.empty()) {
        error = outcome->errorText;
        return false;
    }
    reply = outcome->reply;
    return true;
}

bool ExifToolBridge::WriteTagOfFiles(const std::vector<std::string>& options,
                                     const std::vector<std::string>& typePaths,
                                     std::vector<std::string>& toolPaths, std::string& reply,
                                     std::string& errorOutput, bool* noAnswer) {
    reply.clear();
    if (noAnswer)
        *noAnswer = false;
    // Without a new file to make (-o first), ExifTool would write the files themselves.
    if (options.size() < 2 || options.front() != "-o") {
        errorOutput = kNotInPlaceText;
        return false;
    }
    bool wrongType = false;
    const std::optional<Outcome> outcome =
        SendForFiles(RequestKind::Write, options, typePaths, toolPaths, errorOutput, wrongType);
    if (noAnswer)
        *noAnswer = outcome && !outcome->ok;
    if (!outcome)
        return false;
    if (!outcome->ok) {
        errorOutput = outcome->failText;
        return false;
    }
    reply = outcome->reply;
    errorOutput = outcome->errorText;
    return true;
}

bool ExifToolBridge::ReportsFilesCreated(const std::string& reply, std::size_t count) {
    const std::string created = std::to_string(count) + kFilesCreatedText;
    const std::size_t at = reply.find(created);
    return at != std::string::npos && (at == 0 || reply[at - 1] == ' ');
}

bool ExifToolBridge::WriteTag(const std::string& assignment, const std::string& typePath,
                              const std::string& toolPath, std::string& message, bool* noAnswer) {
    message.clear();
    if (noAnswer)
        *noAnswer = false;
    if (!m_running) {
        message = NotRunningText();
        return false;
    }
    if (!IsToolType(typePath))
        return false;
    std::string path = toolPath;
    if (const std::optional<std::string> refusal = CheckRequest(assignment, path)) {
        message = *refusal;
        return false;
    }
    // ExifTool makes the new version in a private folder; it goes into the file in place.
    int error = 0;
    const std::optional<PhotoLock> photo =
        PhotoLock::Acquire(platform::PathFromNative(QByteArray::fromStdString(path)), true, error);
    if (!photo) {
        message = std::strerror(error);
        return false;
    }
    return WriteNewVersion(*this, {assignment}, *photo, message, noAnswer);
}

void ExifToolBridge::ForgetTagListing(const std::string& typePath) {
    if (!m_running || !IsToolType(typePath))
        return;
    std::lock_guard lock(m_lock);
    m_cache.erase(typePath);
}

// Runs one request on the caller's thread; the bridge lock is held. toolPath may name several
// files, one per line.
ExifToolBridge::Outcome ExifToolBridge::Send(RequestKind kind, const std::string& argument,
                                             const std::string& toolPath) {
    m_replyEvent.Set(false);
    {
        std::lock_guard state(m_state);
        const std::uint64_t n = ++m_counter;
        const std::string number = std::to_string(n);
        std::string command;
        if (kind == RequestKind::Listing)
            command = std::string("-fast") + kLineEnd + "-G" + kLineEnd + "-t" + kLineEnd + "-m" +
                      kLineEnd;
        else if (kind == RequestKind::Read)
            command = std::string("-overwrite_original_in_place") + kLineEnd;
        // A write names the new file it makes (-o): nothing is written in place.
        if (!argument.empty())
            command += argument + kLineEnd;
        // -echo4 writes the marker on standard error once the request is done, so that the
        // error output up to it belongs to this request alone.
        command += toolPath + kLineEnd + "-echo4" + kLineEnd + kMarkerStart + number + kMarkerEnd +
                   kLineEnd + "-execute" + number + kLineEnd;
        m_pending = Pending{};
        m_pending.active = true;
        m_pending.number = n;
        m_pending.command = std::move(command);
        m_job = Job::Request;
    }
    m_requestEvent.Set(true);

    const auto bound = RequestBound();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        m_replyEvent.Set(false);
        {
            std::lock_guard state(m_state);
            if (m_pending.done)
                break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        m_replyEvent.Wait(static_cast<int>(left.count()));
    }

    std::shared_ptr<Child> stuck;
    Outcome outcome;
    {
        std::lock_guard state(m_state);
        if (m_pending.done) {
            outcome = std::move(m_pending.outcome);
        } else {
            const auto seconds = std::chrono::duration<double>(bound).count();
            outcome.failText = QString::fromLatin1(kNoAnswerText).arg(seconds).toStdString();
            if (m_child && m_child->generation == m_pending.generation) {
                m_child->abandoned = true;
                stuck = m_child;
                m_lastFailure = outcome.failText;
            }
            m_job = Job::None;
        }
        m_pending = Pending{};
    }
    if (stuck)
        stuck->Kill(); // the reply reader reaps it; the next request starts a fresh one
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// The command writer thread.

void ExifToolBridge::WriterLoop() {
    for (;;) {
        m_requestEvent.Lock();
        m_requestEvent.Set(false);
        Job job;
        bool stop;
        {
            std::lock_guard state(m_state);
            stop = m_stopRequested;
            job = m_job;
            m_job = Job::None;
        }
        if (stop) {
            StopChild();
            return;
        }
        if (job == Job::StartChild) {
            std::string failText;
            const bool ok = EnsureChild(failText);
            std::lock_guard state(m_state);
            m_pending.done = true;
            m_pending.outcome.ok = ok;
            m_pending.outcome.failText = failText;
            m_replyEvent.Set(true);
        } else if (job == Job::Request) {
            std::string failText;
            if (!EnsureChild(failText)) {
                std::lock_guard state(m_state);
                if (m_pending.active && !m_pending.done) {
                    m_pending.done = true;
                    m_pending.outcome.failText = std::string(kCouldNotStartText) + ": " + failText;
                    m_replyEvent.Set(true);
                }
                continue;
            }
            std::shared_ptr<Child> child;
            std::string command;
            {
                std::lock_guard state(m_state);
                if (!m_pending.active || m_pending.done)
                    continue;
                child = m_child;
                m_pending.generation = child->generation;
                command = m_pending.command;
                m_lastCommand = command;
            }
            int error = 0;
            if (!WriteAll(child->in, command, error)) {
                // The reply reader tells how ExifTool ended, if it has.
                std::unique_lock state(m_state);
                m_stateChanged.wait_for(state, kExitBound, [&] { return child->exited; });
                if (m_pending.active && !m_pending.done &&
                    m_pending.generation == child->generation) {
                    m_pending.done = true;
                    m_pending.outcome.failText = std::string(kEndedText) + ": " + kCannotWriteText +
                                                 " (" + std::strerror(error) + ")";
                    m_replyEvent.Set(true);
                }
            }
        }
    }
}

// Makes sure a usable ExifTool runs; starts one when needed. Writer thread only.
bool ExifToolBridge::EnsureChild(std::string& failText) {
    std::shared_ptr<Child> current;
    {
        std::lock_guard state(m_state);
        current = m_child;
        if (current && (current->exited || current->abandoned))
            current.reset();
    }
    if (current && !current->HasExited())
        return true;
    RetireChild(true);
    {
        std::lock_guard state(m_state);
        if (m_failedStarts >= MaxFailedStarts) {
            failText = m_lastError;
            return false;
        }
    }
    std::string error;
    const std::optional<platform::ChildProcess> started =
        platform::StartChild({m_program, "-stay_open", "True", "-@", "-"}, error);
    if (!started) {
        std::lock_guard state(m_state);
        ++m_failedStarts;
        m_lastFailure = error;
        failText = error;
        if (m_failedStarts >= MaxFailedStarts) {
            m_lastError = kGaveUpText + m_lastFailure;
            m_running = false;
            failText = m_lastError;
        }
        return false;
    }
    auto child = std::make_shared<Child>();
    child->pid = started->pid;
    child->in = started->stdinWrite;
    child->out = started->stdoutRead;
    child->err = started->stderrRead;
    {
        std::lock_guard state(m_state);
        child->generation = ++m_generation;
        ++m_childrenStarted;
        m_child = child;
    }
    child->replyReader = std::thread(&ExifToolBridge::ReaderLoop, this, child.get(), true);
    child->errorReader = std::thread(&ExifToolBridge::ReaderLoop, this, child.get(), false);
    return true;
}

// Ends and forgets the current child, if any. Writer thread only.
void ExifToolBridge::RetireChild(bool countFailedStart) {
    std::shared_ptr<Child> child;
    {
        std::lock_guard state(m_state);
        child = std::move(m_child);
        m_child.reset();
    }
    if (!child)
        return;
    child->Kill();
    if (child->replyReader.joinable())
        child->replyReader.join();
    if (child->errorReader.joinable())
        child->errorReader.join();
    std::lock_guard state(m_state);
    if (countFailedStart && !child->answered) {
        ++m_failedStarts;
        if (m_failedStarts >= MaxFailedStarts) {
            m_lastError = kGaveUpText + m_lastFailure;
            m_running = false;
        }
    }
}

// Asks ExifTool to exit and waits for it, at most 10 seconds. Writer thread only.
void ExifToolBridge::StopChild() {
    std::shared_ptr<Child> child;
    {
        std::lock_guard state(m_state);
        child = m_child;
    }
    if (!child)
        return;
    if (!child->HasExited()) {
        int error = 0;
        if (WriteAll(child->in, kStopText, error)) {
            std::lock_guard state(m_state);
            m_lastCommand = kStopText;
        }
    }
    close(child->in);
    child->in = -1;
    {
        std::unique_lock state(m_state);
        m_stateChanged.wait_for(state, kStopBound, [&] { return child->exited; });
    }
    RetireChild(false);
}

// ---------------------------------------------------------------------------------------------
// The reply reader (output) and error reader threads of one child.

void ExifToolBridge::ReaderLoop(Child* child, bool output) {
    const int fd = output ? child->out : child->err;
    char buffer[kReadChunk + 1];
    for (;;) {
        const ssize_t n = read(fd, buffer, kReadChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard state(m_state);
        (output ? child->outFrame : child->errFrame)
            .Append(std::string_view(buffer, static_cast<std::size_t>(n)));
        CompleteIfDone(*child);
    }
    if (!output) {
        std::lock_guard state(m_state);
        child->errClosed = true;
        m_stateChanged.notify_all();
        return;
    }
    const std::string how = child->Reap();
    std::unique_lock state(m_state);
    // What ExifTool said before it ended tells why (a missing Perl module, say).
    m_stateChanged.wait_for(state, kExitBound, [&] { return child->errClosed; });
    child->exited = true;
    child->exitText = how;
    std::string text = std::string(kEndedText) + " (" + how + ")";
    const std::string said = Trimmed(child->errFrame.Pending());
    if (!said.empty())
        text += ": " + (said.size() > 1000 ? said.substr(said.size() - 1000) : said);
    if (!child->abandoned) {
        m_lastFailure = text;
        if (m_pending.active && !m_pending.done && m_pending.generation == child->generation) {
            m_pending.done = true;
            m_pending.outcome.failText = text;
            m_replyEvent.Set(true);
        }
    }
    m_stateChanged.notify_all();
}

// Under the state lock: completes the pending request once both of its markers are in.
void ExifToolBridge::CompleteIfDone(Child& child) {
    if (!m_pending.active || m_pending.done || child.abandoned ||
        m_pending.generation != child.generation)
        return;
    if (!m_pending.outDone) {
        if (std::optional<std::string> answer = child.outFrame.TakeAnswer(m_pending.number)) {
            m_pending.outDone = true;
            m_pending.outcome.reply = std::move(*answer);
        }
    }
    if (!m_pending.errDone) {
        if (std::optional<std::string> answer = child.errFrame.TakeAnswer(m_pending.number)) {
            m_pending.errDone = true;
            m_pending.outcome.errorText = std::move(*answer);
        }
    }
    if (m_pending.outDone && m_pending.errDone) {
        m_pending.done = true;
        m_pending.outcome.ok = true;
        child.answered = true;
        m_failedStarts = 0;
        m_replyEvent.Set(true);
    }
}
