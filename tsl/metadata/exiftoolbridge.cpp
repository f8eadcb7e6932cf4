/*
 * Runs ExifTool as a long-lived child process and passes it one request at a time. A caller holds
 * m_lock while Send files the request in m_pending; the writer thread starts a child if needed and
 * writes the command, and the child's two reader threads collect output and errors until both
 * answers are in. Those threads meet in m_pending, m_job and m_child, guarded by m_state, and wake
 * one another through two events and m_stateChanged. Where both locks are needed, m_lock is taken
 * first. Start must succeed before requests are accepted, and a child that ended or was given up
 * on is replaced at the next request.
 */
#include "exiftoolbridge.h"

#include <dlfcn.h>
#include <sys/stat.h>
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

// Whether path names an executable regular file (whatever it then turns out to run).
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // A relative path is refused before stat is asked. The regular-file test matters because a
    // folder usually passes X_OK too, where it means permission to enter.
    return !path.empty() && path.front() == '/' && stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Texts of the bridge's own failures.
constexpr char NotRunningPrefix[] = "ExifTool is not running";
constexpr char CouldNotStartText[] = "ExifTool could not be started";
constexpr char NotStartedReason[] = "it was not started or has been stopped";
constexpr char EndedText[] = "ExifTool ended unexpectedly";
// Send fills %1 with the bound in seconds, so a bound of 1500 ms reads as 1.5.
constexpr char NoAnswerText[] = "ExifTool did not answer within %1 seconds and was ended";
constexpr char CannotWriteText[] = "cannot send it the request";
constexpr char LineBreakText[] =
    "A path or value that contains a line break cannot be given to ExifTool";
constexpr char NotRegularText[] =
    "Not a regular file (a folder, pipe, socket or device): it is not given to ExifTool";
constexpr char NoFileText[] = "No file to give to ExifTool: the temporary copy could not be made";
constexpr char NoCurrentFolderText[] = "Cannot tell the current folder: ";
constexpr char NoProgramText[] = "No ExifTool program was found beside the library or on PATH";
constexpr char GaveUpText[] = "it failed to start three times in a row; the last time: ";
constexpr char NotInPlaceText[] =
    "A write must name the new file ExifTool makes; files are never written in place.";

// How long StopChild waits for ExifTool to leave by itself before it is killed. Stop joins the
// writer thread, so its caller can be held up for this long.
constexpr std::chrono::milliseconds StopBound{10'000};

using ExifToolProtocol::HasLineBreak;

// The bridge's two extension sets (tsl/metadata/extensionsets.h) as ordered sets.
template <std::size_t N>
std::set<std::string> SetOf(const std::array<std::string_view, N>& entries) {
    std::set<std::string> set;
    for (std::string_view entry : entries)
        set.emplace(entry);
    return set;
}

// Built at the first call, which C++ makes thread-safe. Lookups use what Extension returns, so an
// entry can match only if it has its leading dot and lower-case ASCII letters.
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
    // The search covers the whole path, not just the file name: "/photos.old/IMG" gives
    // ".old/img", which matches no ordinary extension, while "/a/IMG.JPG" gives ".jpg".
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    std::string ext = path.substr(dot);
    // Lowered by hand so that the locale plays no part and the bytes of UTF-8 letters stay as they
    // are.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool HasExtensionIn(const std::string& path, const std::set<std::string>& set) {
    const std::optional<std::string> ext = Extension(path);
    return ext && set.count(*ext) != 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString DefaultExifToolPath() {
    Dl_info info{};
    // dladdr tells which loaded library or program contains this very function, and so the folder
    // to look in. A failed lookup or an empty name falls through to the search on PATH.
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

// One ExifTool process and what the bridge knows of it. The flags and frames are guarded by the
// bridge's state lock.
struct ExifToolBridge::Child {
    std::unique_ptr<ExifToolProcess> process;
    // Number of this child, raised for each process started. A request records the number of the
    // child it was written to, so late output or the end of an older child cannot complete it.
    std::uint64_t generation = 0;

    bool exited = false;    // reaped by the reply reader
    bool errClosed = false; // the error reader has seen the end of standard error
    bool abandoned = false; // ended for want of an answer; its output belongs to no request
    // RetireChild reads this: a child that ends without it counts as a failed start, even though
    // the process itself did start.
    bool answered = false;  // completed at least one request
    std::string exitText;
    // Output and errors arrive on separate threads in pieces of any size, so each stream gathers
    // in its own frame until the answer to the pending request can be taken out.
    AnswerFrame outFrame;
    AnswerFrame errFrame;
};

// ---------------------------------------------------------------------------------------------

namespace {
// The bridge that Instance returns on this thread in place of the shared one; null when no binding
// is in force.
thread_local ExifToolBridge* t_boundBridge = nullptr;
} // namespace

// A bound bridge is returned by reference and not owned, so it must outlive its ThreadBinding. The
// shared bridge is created at the first call from a thread without a binding.
ExifToolBridge& ExifToolBridge::Instance() {
    if (t_boundBridge)
        return *t_boundBridge;
    static ExifToolBridge bridge;
    return bridge;
}

// Remembers the earlier binding so that bindings can nest. They must be undone in reverse order
// and on the thread that made them, since the pointer is per thread.
ExifToolBridge::ThreadBinding::ThreadBinding(ExifToolBridge& bridge) : m_previous(t_boundBridge) {
    t_boundBridge = &bridge;
}

ExifToolBridge::ThreadBinding::~ThreadBinding() {
    t_boundBridge = m_previous;
}

ExifToolBridge::ExifToolBridge() {
    m_requestEvent.Set(false);
    m_replyEvent.Set(false);
    // Writing to a child that has ended would otherwise raise SIGPIPE and by default end the whole
    // program. With the signal ignored the write fails with an error, which WriterLoop turns into
    // a failed request.
    platform::IgnoreBrokenPipeSignal();
}

ExifToolBridge::~ExifToolBridge() {
    // Needed before the members go: destroying a std::thread that is still joinable ends the
    // program, and the threads use this object.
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
    // Once the child has been reaped the system may give its pid to another process, so -1 is
    // returned from then on.
    return m_child && !m_child->exited ? m_child->process->Pid() : -1;
}

int ExifToolBridge::ChildrenStarted() const {
    std::lock_guard lock(m_state);
    return m_childrenStarted;
}

std::string ExifToolBridge::NotRunningText() const {
    std::lock_guard lock(m_state);
    // A reason is kept only when starting ExifTool failed.
    if (!m_lastError.empty())
        return std::string(CouldNotStartText) + ": " + m_lastError;
    return std::string(NotRunningPrefix) + ": " + NotStartedReason;
}

// ---------------------------------------------------------------------------------------------

bool ExifToolBridge::Start(const std::string& exifToolPath, StartWhen when) {
    std::lock_guard lock(m_lock);
    // A start is put off only when the path looks runnable. With any other path the process is
    // started at once, so that Start itself can return false with the reason.
    const bool later = when == StartWhen::FirstRequest && IsExecutableFile(exifToolPath);
    // Joins the old writer thread before anything is reset. After this no thread of the bridge
    // reads m_program, which is why it can be replaced below without m_state.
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
            m_lastError = NoProgramText;
            return false;
        }
        if (!later) {
            m_pending.active = true;
            m_job = Job::StartChild;
        }
    }
    // Must be set before the writer thread is created, because EnsureChild reads it there without
    // a lock.
    m_program = exifToolPath;
    if (later) {
        // The first request starts the process (EnsureChild).
        m_writer = std::thread(&ExifToolBridge::WriterLoop, this);
        m_running = true;
        return true;
    }
    m_replyEvent.Set(false);
    m_writer = std::thread(&ExifToolBridge::WriterLoop, this);
    m_requestEvent.Set(true);
    // Starting a process does not wait on anything that can hang.
    while (true) {
        // Cleared before done is looked at, not after. If the writer finishes between the check
        // and the wait, its Set(true) remains and the wait returns at once; clearing later could
        // wipe out that wake-up and block here for good.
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
        // Ends the idle writer thread but leaves m_lastError alone, so NotRunningText can still
        // say why the start failed.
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
    // Tests the thread and not m_running: after too many failed starts m_running is already false
    // while the writer still waits for work and has to be joined.
    if (!m_writer.joinable())
        return;
    m_running = false;
    {
        std::lock_guard state(m_state);
        // The flag is set before the event, so the writer finds it when it wakes. It looks at the
        // flag before the job, and any request still filed is dropped here.
        m_stopRequested = true;
        m_job = Job::None;
        m_pending = Pending{};
    }
    m_requestEvent.Set(true);
    // m_state must be free here, because the writer and the readers take it on their way out.
    // m_lock stays held, so no new request can be filed meanwhile.
    m_writer.join();
    std::lock_guard state(m_state);
    m_stopRequested = false;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> ExifToolBridge::CheckRequest(const std::string& argument,
                                                        std::string& toolPath) const {
    // ExifTool takes its arguments one per line, so a line break inside one would split it into
    // two arguments.
    if (HasLineBreak(argument) || HasLineBreak(toolPath))
        return LineBreakText;
    if (toolPath.empty())
        return NoFileText;
    if (toolPath.front() != '/') {
        // A relative path could start with "-" and be read as an option.
        std::vector<char> folder(4096);
        // ERANGE means that the buffer is too small, so it is doubled (4096, 8192, ...) and the
        // call repeated. Any other error is returned to the caller as a refusal.
        while (getcwd(folder.data(), folder.size()) == nullptr) {
            if (errno != ERANGE)
                return NoCurrentFolderText + std::string(std::strerror(errno));
            folder.resize(folder.size() * 2);
        }
        // With the current folder "/home/a", "-x.jpg" becomes "/home/a/-x.jpg". The root folder
        // already ends in a slash and gets no second one.
        std::string absolute(folder.data());
        if (absolute.empty() || absolute.back() != '/')
            absolute += '/';
        toolPath = absolute + toolPath;
    }
    struct stat st {};
    // Opening a pipe could leave ExifTool waiting without end. A path for which stat fails is let
    // through here, so a missing file is not refused at this point.
    if (stat(toolPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return NotRegularText;
    return std::nullopt;
}

std::shared_ptr<const TagList> ExifToolBridge::ReadTagListing(const std::string& typePath,
                                                              const std::string& toolPath,
                                                              std::string* error) {
    // On a null result, an empty error means that the type of file is not one for ExifTool; a text
    // tells of a failure.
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
    // The cache goes by typePath alone, so a hit ignores toolPath and asks nothing of ExifTool. A
    // listing stays until ForgetTagListing or the next Start, and whoever changes the file must
    // have it forgotten.
    if (const auto cached = m_cache.find(typePath); cached != m_cache.end())
        return cached->second;
    std::string path = toolPath;
    if (const std::optional<std::string> refusal = CheckRequest({}, path)) {
        if (error)
            *error = *refusal;
        return nullptr;
    }
    // Asked again under the lock: another thread may have stopped the bridge while this one
    // waited, and Send would then have no writer to serve it.
    if (!m_running) {
        if (error)
            *error = NotRunningText();
        return nullptr;
    }
    const Outcome outcome = Send(RequestKind::Listing, {path});
    if (!outcome.ok) {
        if (error)
            *error = outcome.failText;
        return nullptr;
    }
    // Shared with the cache, so a caller can go on using its listing after the entry is erased.
    // Failed requests are not cached, and the next call tries again.
    auto listing = std::make_shared<const TagList>(ParseTagListing(outcome.reply));
    m_cache[typePath] = listing;
    return listing;
}

bool ExifToolBridge::ReadTag(const std::string& tagOption, std::string& reply,
                             const std::string& typePath, const std::string& toolPath,
                             std::string& error, bool* bridgeFailure) {
    error.clear();
    // A copy, because SendForFiles turns relative paths into absolute ones in the vector it is
    // given.
    std::vector<std::string> toolPaths{toolPath};
    const ExifToolResult result = ReadTagOfFiles({tagOption}, {typePath}, toolPaths);
    if (bridgeFailure)
        *bridgeFailure = result.BridgeFailure();
    // Returns before reply is touched, so on failure the caller's reply keeps its earlier value.
    if (!result.Succeeded()) {
        error = result.text;
        return false;
    }
    reply = result.reply;
    return true;
}

ExifToolResult ExifToolBridge::SendForFiles(RequestKind kind,
                                            const std::vector<std::string>& options,
                                            const std::vector<std::string>& typePaths,
                                            std::vector<std::string>& toolPaths) {
    ExifToolResult result;
    // The kind of failure tells how far the request got: NotGiven for input that does not suit
    // ExifTool (with no text), Refused for a request stopped here, NoAnswer for one that was filed
    // but not completed.
    const auto fail = [&result](ExifToolFailure failure, std::string text) {
        result.failure = failure;
        result.text = std::move(text);
        return result;
    };
    if (!m_running)
        return fail(ExifToolFailure::Refused, NotRunningText());
    if (typePaths.size() != toolPaths.size() || toolPaths.empty() || options.empty())
        return fail(ExifToolFailure::NotGiven, {});
    std::vector<std::string> arguments;
    for (const std::string& option : options) {
        if (HasLineBreak(option))
            return fail(ExifToolFailure::Refused, LineBreakText);
        arguments.push_back(option);
    }
    // Arguments go in the order options, then files: one option and two files make three
    // arguments. A single unsuitable file turns down the whole request before anything is sent.
    for (std::size_t i = 0; i < toolPaths.size(); ++i) {
        if (!IsToolType(typePaths[i]))
            return fail(ExifToolFailure::NotGiven, {});
        if (std::optional<std::string> refused = CheckRequest({}, toolPaths[i]))
            return fail(ExifToolFailure::Refused, std::move(*refused));
        arguments.push_back(toolPaths[i]);
    }
    // Taken after the checks, which need no shared state, so a refused request does not wait
    // behind a running one. m_running is then read again, as Stop may have come in between.
    std::lock_guard lock(m_lock);
    if (!m_running)
        return fail(ExifToolFailure::Refused, NotRunningText());
    Outcome outcome = Send(kind, arguments);
    if (!outcome.ok)
        return fail(ExifToolFailure::NoAnswer, std::move(outcome.failText));
    result.reply = std::move(outcome.reply);
    result.text = std::move(outcome.errorText);
    return result;
}

ExifToolResult ExifToolBridge::ReadTagOfFiles(const std::vector<std::string>& options,
                                              const std::vector<std::string>& typePaths,
                                              std::vector<std::string>& toolPaths) {
    ExifToolResult result = SendForFiles(RequestKind::Read, options, typePaths, toolPaths);
    // For a read, anything on standard error makes the result a failure, though the reply is kept.
    // SendForFiles leaves such text in a result that counts as a success, which is how
    // WriteTagOfFiles passes it on.
    if (result.Succeeded() && !result.text.empty())
        result.failure = ExifToolFailure::ErrorOutput;
    return result;
}

ExifToolResult ExifToolBridge::WriteTagOfFiles(const std::vector<std::string>& options,
                                               const std::vector<std::string>& typePaths,
                                               std::vector<std::string>& toolPaths) {
    // Without a new file to make (-o first), ExifTool would write the files themselves.
    if (options.size() < 2 || options.front() != "-o")
        return {ExifToolFailure::Refused, {}, NotInPlaceText};
    return SendForFiles(RequestKind::Write, options, typePaths, toolPaths);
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
    // Turns path into an absolute one and refuses unsuitable files before the photo is locked.
    if (const std::optional<std::string> refusal = CheckRequest(assignment, path)) {
        message = *refusal;
        return false;
    }
    // ExifTool makes the new version in a private folder; it goes into the file in place.
    int error = 0;
    const std::optional<PhotoLock> photo =
        PhotoLock::Acquire(platform::PathFromNative(QByteArray::fromStdString(path)), true, error);
    if (!photo) {
        message = PhotoLock::ErrorText(error).toStdString();
        return false;
    }
    // m_lock is not held here, since requests made through SendForFiles take it themselves. The
    // photo lock lives until this function returns and so spans the whole exchange with ExifTool.
    const ExifToolResult result = WriteNewVersion(*this, {assignment}, *photo);
    message = result.text;
    if (noAnswer)
        *noAnswer = result.failure == ExifToolFailure::NoAnswer;
    return result.Succeeded();
}

void ExifToolBridge::ForgetTagListing(const std::string& typePath) {
    if (!m_running || !IsToolType(typePath))
        return;
    std::lock_guard lock(m_lock);
    m_cache.erase(typePath);
}

// Runs one request on the caller's thread; the bridge lock is held.
ExifToolBridge::Outcome ExifToolBridge::Send(RequestKind kind,
                                             const std::vector<std::string>& arguments) {
    m_replyEvent.Set(false);
    {
        std::lock_guard state(m_state);
        // The number goes into the command text and is later passed to TakeAnswer, which ties an
        // answer to this request.
        const std::uint64_t n = ++m_counter;
        m_pending = Pending{};
        m_pending.active = true;
        m_pending.number = n;
        m_pending.command = ExifToolProtocol::RequestText(kind, arguments, n);
        m_job = Job::Request;
    }
    // Set after the request is complete under m_state, so the writer cannot wake to a half-filled
    // one.
    m_requestEvent.Set(true);

    const auto bound = RequestBound();
    // Fixed once, so being woken early does not extend the wait. The time to start a fresh
    // ExifTool counts towards it too.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        m_replyEvent.Set(false);
        {
            std::lock_guard state(m_state);
            if (m_pending.done)
                break;
        }
        // Rounded up: with 0.4 ms left this waits 1 ms, where rounding down would give 0 and end
        // the wait before the deadline.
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
        // Looked at once more, because the answer may have come between the last check and this
        // lock; it is then used although the time is up.
        if (m_pending.done) {
            outcome = std::move(m_pending.outcome);
        } else {
            const auto seconds = std::chrono::duration<double>(bound).count();
            outcome.failText = QString::fromLatin1(NoAnswerText).arg(seconds).toStdString();
            // A child is ended only if it was given this very request. Marking it abandoned under
            // the lock keeps its late output out of later requests, and the shared pointer keeps
            // it alive for the Kill after the lock is released.
            if (m_child && m_child->generation == m_pending.generation) {
                m_child->abandoned = true;
                stuck = m_child;
                m_lastFailure = outcome.failText;
            }
            // Takes back a job the writer has not picked up yet, as nobody waits for its answer
            // any more.
            m_job = Job::None;
        }
        m_pending = Pending{};
    }
    if (stuck)
        stuck->process->Kill(); // the reply reader reaps it; the next request starts a fresh one
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// The command writer thread.

void ExifToolBridge::WriterLoop() {
    for (;;) {
        m_requestEvent.Lock();
        // Cleared before the job is read. A request filed after this point sets the event again,
        // so the loop comes round for it instead of sleeping.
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
            // Starting can fail without any child to report it, so the writer completes the
            // request itself; the caller would otherwise wait out the whole bound.
            if (!EnsureChild(failText)) {
                std::lock_guard state(m_state);
                if (m_pending.active && !m_pending.done) {
                    m_pending.done = true;
                    m_pending.outcome.failText = std::string(CouldNotStartText) + ": " + failText;
                    m_replyEvent.Set(true);
                }
                continue;
            }
            std::shared_ptr<Child> child;
            std::string command;
            {
                std::lock_guard state(m_state);
                // Send may have given up while ExifTool was starting. With no request pending,
                // nothing is written and the new child is left for the next one.
                if (!m_pending.active || m_pending.done)
                    continue;
                child = m_child;
                // Recorded before the write, since the answer or the end of the child can arrive
                // while Write is still running and is ignored unless the numbers match.
                m_pending.generation = child->generation;
                command = m_pending.command;
                m_lastCommand = command;
            }
            int error = 0;
            if (!child->process->Write(command, error)) {
                // The reply reader tells how ExifTool ended, if it has.
                std::unique_lock state(m_state);
                // A failed write usually means that the child is ending. Waiting lets
                // ChildStreamEnded complete the request with the exit text and what ExifTool said;
                // the plainer text below is used if that has not happened in time.
                m_stateChanged.wait_for(state, ExifToolProcess::ExitBound,
                                        [&] { return child->exited; });
                if (m_pending.active && !m_pending.done &&
                    m_pending.generation == child->generation) {
                    m_pending.done = true;
                    m_pending.outcome.failText = std::string(EndedText) + ": " + CannotWriteText +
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
    // HasExited also catches a process that has ended before its reply reader has marked it so.
    if (current && !current->process->HasExited())
        return true;
    // Clears away the old child first. If it never answered, this raises m_failedStarts, so the
    // limit is checked after it: a program that starts but ends before each answer is given up on
    // as well.
    RetireChild(true);
    {
        std::lock_guard state(m_state);
        if (m_failedStarts >= MaxFailedStarts) {
            failText = m_lastError;
            return false;
        }
    }
    std::string error;
    std::unique_ptr<ExifToolProcess> started = ExifToolProcess::Start(m_program, error);
    if (!started) {
        std::lock_guard state(m_state);
        ++m_failedStarts;
        m_lastFailure = error;
        failText = error;
        if (m_failedStarts >= MaxFailedStarts) {
            m_lastError = GaveUpText + m_lastFailure;
            // Further requests are refused from here on, until Start is called again and resets
            // the count.
            m_running = false;
            failText = m_lastError;
        }
        return false;
    }
    auto child = std::make_shared<Child>();
    child->process = std::move(started);
    {
        std::lock_guard state(m_state);
        child->generation = ++m_generation;
        ++m_childrenStarted;
        // Made current before the readers start, so ChildPid and Send can already see it when the
        // first output arrives.
        m_child = child;
    }
    // A plain pointer is enough: RetireChild holds the child until both readers are joined, so it
    // outlives their calls.
    Child* reading = child.get();
    child->process->StartReaders(
        [this, reading](ExifToolProcess::Stream stream, std::string_view bytes) {
            ChildRead(*reading, stream, bytes);
        },
        [this, reading](ExifToolProcess::Stream stream, const std::string& exitText) {
            ChildStreamEnded(*reading, stream, exitText);
        });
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
    // Killing comes first, so that the readers reach the end of their streams and the join can
    // finish. Neither is done under m_state, because the readers' last calls need that lock and
    // the join would never return.
    child->process->Kill();
    child->process->JoinReaders();
    std::lock_guard state(m_state);
    if (countFailedStart && !child->answered) {
        ++m_failedStarts;
        if (m_failedStarts >= MaxFailedStarts) {
            m_lastError = GaveUpText + m_lastFailure;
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
    if (!child->process->HasExited()) {
        int error = 0;
        // The request to stop is followed by closing the input, so ExifTool sees the end of its
        // commands even if this write fails.
        if (child->process->Write(ExifToolProtocol::StopText, error)) {
            std::lock_guard state(m_state);
            m_lastCommand = ExifToolProtocol::StopText;
        }
    }
    child->process->CloseInput();
    {
        std::unique_lock state(m_state);
        // Waiting releases m_state, which the reply reader needs to set exited. Whether or not the
        // time runs out, RetireChild then kills what is left and joins the readers; a stop asked
        // for is not counted as a failed start.
        m_stateChanged.wait_for(state, StopBound, [&] { return child->exited; });
    }
    RetireChild(false);
}

// ---------------------------------------------------------------------------------------------
// The reply reader (output) and error reader threads of one child.

void ExifToolBridge::ChildRead(Child& child, ExifToolProcess::Stream stream,
                               std::string_view bytes) {
    // Both readers come through here, so the lock keeps the frames and the pending request
    // consistent between them.
    std::lock_guard state(m_state);
    (stream == ExifToolProcess::Stream::Output ? child.outFrame : child.errFrame).Append(bytes);
    CompleteIfDone(child);
}

void ExifToolBridge::ChildStreamEnded(Child& child, ExifToolProcess::Stream stream,
                                      const std::string& exitText) {
    // The end of standard error completes no request. It just releases the reply reader, which may
    // be waiting below for the last error text.
    if (stream == ExifToolProcess::Stream::Error) {
        std::lock_guard state(m_state);
        child.errClosed = true;
        m_stateChanged.notify_all();
        return;
    }
    std::unique_lock state(m_state);
    // What ExifTool said before it ended tells why (a missing Perl module, say).
    m_stateChanged.wait_for(state, ExifToolProcess::ExitBound, [&] { return child.errClosed; });
    child.exited = true;
    child.exitText = exitText;
    std::string text = std::string(EndedText) + " (" + exitText + ")";
    const std::string said = ExifToolProtocol::Trimmed(child.errFrame.Pending());
    // A long text is cut to its last 1000 bytes, where the final message stands: of 1500 bytes the
    // first 500 are dropped.
    if (!said.empty())
        text += ": " + (said.size() > 1000 ? said.substr(said.size() - 1000) : said);
    // For an abandoned child, Send has already reported the missing answer and kept that as the
    // last failure, which the exit caused by its Kill must not replace.
    if (!child.abandoned) {
        m_lastFailure = text;
        if (m_pending.active && !m_pending.done && m_pending.generation == child.generation) {
            m_pending.done = true;
            m_pending.outcome.failText = text;
            m_replyEvent.Set(true);
        }
    }
    // Wakes StopChild, or WriterLoop after a failed write; both wait for exited.
    m_stateChanged.notify_all();
}

// Under the state lock: completes the pending request once both of its markers are in.
void ExifToolBridge::CompleteIfDone(Child& child) {
    if (!m_pending.active || m_pending.done || child.abandoned ||
        m_pending.generation != child.generation)
        return;
    // The two answers may come in either order and in different calls. If the output is complete
    // first, it is stored and outDone set, and a later call from the error reader finishes the
    // request.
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
        // Means that ExifTool answered, not that it had nothing to complain of: its messages are
        // in errorText for the caller to judge.
        m_pending.outcome.ok = true;
        child.answered = true;
        // One full answer clears the count, so only failed starts without an answer between them
        // add up to giving up.
        m_failedStarts = 0;
        m_replyEvent.Set(true);
    }
}
