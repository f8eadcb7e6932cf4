/*
 * Answers "Taken on" cells from memory and leaves the slow reading to one background thread.
 * CaptureCellText returns a kept text while the file's stamp still matches, or queues the file and
 * returns nullopt; Run reads it and posts the answer to Receive, which stores it and schedules one
 * redraw call for a burst. m_mutex guards m_queue, m_queued and m_stop, while m_answers and
 * m_notifyPending need no lock because they are touched on the thread of m_context.
 */
#include "tsl/actions/celldatereader.h"

#include <atomic>

#include <QTimer>

#include "tsl/actions/actionsupport.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/metadata/exiftoolbridge.h"

namespace {
thread_local CellDateReader* t_current = nullptr;
thread_local bool t_giveRecords = true;
std::atomic<bool> g_enabled{true};
// How long answers are gathered before the grid draws again.
constexpr int NotifyDelayMs = 15;
} // namespace

// m_thread is declared last, so the mutex, queue and m_context exist before Run starts using them.
CellDateReader::CellDateReader() : m_thread([this] { Run(); }) {}

CellDateReader::~CellDateReader() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex: otherwise the flag could change between Run's test and its sleep,
        // the wake-up would be lost and join would wait for ever.
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

CellDateReader* CellDateReader::Current() {
    return g_enabled.load(std::memory_order_relaxed) ? t_current : nullptr;
}

CellDateReader::Scope::Scope(CellDateReader* reader, bool giveRecords)
    : m_previous(t_current), m_previousGive(t_giveRecords) {
    t_current = reader;
    t_giveRecords = giveRecords;
}

CellDateReader::Scope::~Scope() {
    t_current = m_previous;
    t_giveRecords = m_previousGive;
}

void CellDateReader::SetEnabled(bool on) {
    g_enabled.store(on);
}

std::optional<QString> CellDateReader::CaptureCellText(CFileDescriptor& file, bool utcToLocal) {
    const QString& path = file.GetPath();
    const auto found = m_answers.constFind(path);
    if (found != m_answers.constEnd() && found->utcToLocal == utcToLocal) {
        const std::optional<platform::FileStamp> now = platform::GetFileStamp(path);
        // Two missing stamps also compare equal, so a file that still can't be examined keeps its
        // text, but its record gets no date.
        if (now == found->stamp) {
            if (t_giveRecords && now && !file.HasCaptureDate()) {
                if (!IsUnsetDate(found->date) && found->date.GetStatus() == COleDateTime::valid)
                    file.SetReadAheadCaptureDate(found->date, utcToLocal, *now);
                else if (found->text == QLatin1String(ActionText::NoExifInformation))
                    // ExifTool looked and found none: the record knows that too, so that what
                    // needs its date (the New date) says why instead of waiting for it.
                    file.SetReadAheadCaptureDate(COleDateTime(), utcToLocal, *now);
            }
            return found->text;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // A key stays in m_queued while its file waits and while it is read, so repeated draws of
        // one row add no second request.
        if (!m_queued.insert({path, utcToLocal}).second)
            return std::nullopt;
        m_queue.push_front({path, utcToLocal, &ExifToolBridge::Instance()});
        while (m_queue.size() > MaxQueued) {
            // The key goes with the request, or the dropped file could never be asked for again. A
            // 513th request drops the one at the back.
            m_queued.erase({m_queue.back().path, m_queue.back().utcToLocal});
            m_queue.pop_back();
        }
    }
    m_wake.notify_one();
    return std::nullopt;
}

bool CellDateReader::Busy() {
    std::lock_guard lock(m_mutex);
    return !m_queued.empty();
}

void CellDateReader::Run() {
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Answer answer;
        answer.utcToLocal = request.utcToLocal;
        {
            // The bridge of the thread that asked (tests bind bridges of their own).
            ExifToolBridge::ThreadBinding binding(*request.bridge);
            // Taken before the reading: a file written meanwhile no longer matches it.
            answer.stamp = platform::GetFileStamp(request.path);
            CFileDescriptor record(request.path);
            answer.text = CaptureDateCellText(record, request.utcToLocal);
            if (record.HasCaptureDate())
                answer.date = record.GetCaptureDate(request.utcToLocal);
        }
        QMetaObject::invokeMethod(
            &m_context, [this, path = request.path, answer] { Receive(path, answer); },
            Qt::QueuedConnection);
        // Erased after the answer is posted: Busy turning false then means the delivery is already
        // in the event loop.
        std::lock_guard lock(m_mutex);
        m_queued.erase({request.path, request.utcToLocal});
    }
}

void CellDateReader::Receive(const QString& path, const Answer& answer) {
    m_answers.insert(path, answer);
    if (m_notifyPending || !m_onAnswers)
        return;
    m_notifyPending = true;
    QTimer::singleShot(NotifyDelayMs, &m_context, [this] {
        m_notifyPending = false;
        if (m_onAnswers)
            m_onAnswers();
    });
}
