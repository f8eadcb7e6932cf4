#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <QHash>
#include <QObject>
#include <QString>

#include "platform/files.h"
#include "platform/oledatetime.h"

class CFileDescriptor;
class ExifToolBridge;

// Reads the "Taken on" cells of the rows the grid draws on a thread of its own, so that the
// window never waits for ExifTool while it draws or scrolls. A cell whose answer is not at
// hand shows empty and its file is queued; the newest requests are served first (the rows
// on screen after a scroll), and when an answer arrives the grid is told to draw again.
// Answers are kept per path with the file's stamp: a file that changed since (written by a
// run, say) is read again.
//
// Threads: everything but the reading runs on the user-interface thread that made the
// reader; the reading thread works on records of its own and hands its answers back through
// that thread's event loop.
class CellDateReader {
public:
    CellDateReader();
    ~CellDateReader(); // forgets the queue and waits for the file being read
    CellDateReader(const CellDateReader&) = delete;
    CellDateReader& operator=(const CellDateReader&) = delete;

    // The reader of the grid that is drawing on this thread, or null: then cells are read
    // where they are asked, as every caller outside the grid (batch mode, the run) needs.
    [[nodiscard]] static CellDateReader* Current();
    // Makes reader the current one on this thread while it lives. giveRecords: whether the
    // records asked about may be given their dates; false while a run's workers copy them.
    class Scope {
    public:
        explicit Scope(CellDateReader* reader, bool giveRecords = true);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CellDateReader* m_previous;
        bool m_previousGive;
    };
    // Off, no reader is current anywhere and every cell is read where it is asked (for
    // benchmarks that measure the difference). On by default.
    static void SetEnabled(bool on);

    // The "Taken on" text of the file as it is now, when the answer is at hand (the record
    // is then given the date, so that later reads of it don't ask ExifTool); otherwise the
    // file is queued and nullopt returned.
    [[nodiscard]] std::optional<QString> CaptureCellText(CFileDescriptor& file, bool utcToLocal);

    // Called (user-interface thread) after answers arrived, at most every few milliseconds.
    void SetOnAnswers(std::function<void()> onAnswers) { m_onAnswers = std::move(onAnswers); }
    // Whether files are queued or being read. Once it is false, the answers of all files
    // asked for are delivered by the next pass of the event loop.
    [[nodiscard]] bool Busy();

    // Requests kept at most; older ones are dropped first (they scrolled out of view).
    static constexpr std::size_t MaxQueued = 512;

private:
    struct Request {
        QString path;
        bool utcToLocal;
        ExifToolBridge* bridge;
    };
    struct Answer {
        bool utcToLocal = false;
        std::optional<platform::FileStamp> stamp;
        QString text;
        COleDateTime date;
    };
    void Run();
    void Receive(const QString& path, const Answer& answer);

    QObject m_context; // lives on the user-interface thread; answers are delivered through it
    QHash<QString, Answer> m_answers;
    std::function<void()> m_onAnswers;
    bool m_notifyPending = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    std::set<std::pair<QString, bool>> m_queued;
    bool m_stop = false;
    std::thread m_thread;
};
