// Expands a generated tree (by default 100,000 files in 1,000 folders) with the file
// collection and compares the time with `find` over the same tree; also prints the peak
// memory per listed row. Goals: at most 3 times find's time, at most 1 KiB per row.
//
// Usage: tsl_bench_collection [files-per-folder] [top-folders] [subfolders-per-top]
// The tree is made in the temporary folder and removed at the end. Both walks run three
// times, alternately, with the tree in the page cache; the best time of each counts, so a
// busy machine disturbs the comparison less. Processor times are printed beside them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tsl/main/filecollection.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double TimeGoal = 3.0;
constexpr double BytesPerRowGoal = 1024.0;
constexpr int Rounds = 3;

struct Times {
    double wall = -1;
    double cpu = -1;
};

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Resets the peak resident size to the current one.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

bool MakeTree(const QString& root, int perFolder, int tops, int subs, long& files, long& folders) {
    files = 0;
    folders = 0;
    const auto fill = [&](const QString& folder) {
        if (!QDir().mkpath(folder))
            return false;
        ++folders;
        for (int i = 0; i < perFolder; ++i) {
            const QByteArray path = QFile::encodeName(
                folder + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
            const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            close(fd);
            ++files;
        }
        return true;
    };
    for (int t = 0; t < tops; ++t) {
        const QString top = root + QStringLiteral("/Trip %1").arg(t);
        if (!fill(top))
            return false;
        for (int s = 0; s + 1 < subs; ++s) {
            if (!fill(top + QStringLiteral("/Day %1").arg(s, 3, 10, QLatin1Char('0'))))
                return false;
        }
    }
    return true;
}

// How long `find root` takes with its output thrown away; wall negative on failure.
Times TimeFind(const QString& root) {
    const QByteArray native = QFile::encodeName(root);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char find[] = "find";
    char* argv[] = {find, const_cast<char*>(native.constData()), nullptr};
    const double cpuBefore = ChildrenCpuSeconds();
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            ChildrenCpuSeconds() - cpuBefore};
}

// Expands root with a fresh collection; rows gets the number of rows listed.
Times TimeCollection(const QString& root, long& rows) {
    CFileCollection collection;
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    collection.AddPath(root);
    collection.Rebuild(true, true, true, nullptr);
    const Times times{std::chrono::duration<double>(Clock::now() - start).count(),
                      ProcessCpuSeconds() - cpuBefore};
    const auto* list = collection.GetDisplayList();
    rows = list ? static_cast<long>(list->size()) : 0;
    return times;
}

} // namespace

int main(int argc, char** argv) {
    const int perFolder = argc > 1 ? std::atoi(argv[1]) : 100;
    const int tops = argc > 2 ? std::atoi(argv[2]) : 10;
    const int subs = argc > 3 ? std::atoi(argv[3]) : 100;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    const QString root = dir.filePath(QStringLiteral("Photos"));
    long files = 0;
    long folders = 0;
    std::printf("making %d folders of %d files in %s ...\n", tops * subs, perFolder,
                qPrintable(root));
    if (!MakeTree(root, perFolder, tops, subs, files, folders)) {
        std::fprintf(stderr, "could not make the tree\n");
        return 2;
    }
    // Warm the page cache.
    if (TimeFind(root).wall < 0) {
        std::fprintf(stderr, "find failed\n");
        return 2;
    }

    // The first round also measures the peak memory of the collection.
    const long baseKiB = StatusKiB("VmRSS");
    const bool peakReset = ResetPeak();
    long rows = 0;
    Times ours = TimeCollection(root, rows);
    const long peakKiB = StatusKiB("VmHWM");
    Times theirs = TimeFind(root);
    for (int round = 1; round < Rounds; ++round) {
        long again = 0;
        const Times o = TimeCollection(root, again);
        const Times f = TimeFind(root);
        ours = {std::min(ours.wall, o.wall), std::min(ours.cpu, o.cpu)};
        theirs = {std::min(theirs.wall, f.wall), std::min(theirs.cpu, f.cpu)};
    }
    const double seconds = ours.wall;
    const double findSeconds = theirs.wall;

    const double ratio = seconds / findSeconds;
    const double bytesPerRow =
        rows > 0 ? (peakKiB - baseKiB) * 1024.0 / static_cast<double>(rows) : 0;
    std::printf("tree: %ld files in %ld folders\n", files, folders);
    std::printf("rows listed: %ld (expected %ld)\n", rows, files + folders + 1);
    std::printf("best of %d: find %.3f s, collection %.3f s, ratio %.2f (goal <= %.1f) %s\n",
                Rounds, findSeconds, seconds, ratio, TimeGoal,
                ratio <= TimeGoal ? "met" : "MISSED");
    std::printf("processor time: find %.3f s, collection %.3f s, ratio %.2f\n", theirs.cpu,
                ours.cpu, ours.cpu / theirs.cpu);
    std::printf("peak memory: %.0f bytes per listed row (goal <= %.0f)%s %s\n", bytesPerRow,
                BytesPerRowGoal, peakReset ? "" : " (peak not reset: upper bound)",
                bytesPerRow <= BytesPerRowGoal ? "met" : "MISSED");
    return rows == files + folders + 1 ? 0 : 1;
}
