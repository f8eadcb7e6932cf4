// The library's entry points, called as a host calls them: each runs one modal main dialog
// and leaves no window and no ExifTool child behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <QTimer>

#include "testsupport.h"
#include "tsl/app/exports.h"

namespace {

// The processes whose parent is this process.
int ChildProcessCount() {
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string pid, name, state;
        long ppid = 0;
        if (stat >> pid >> name >> state >> ppid && ppid == getpid())
            ++count;
    }
    closedir(proc);
    return count;
}

int VisibleWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

// Runs call while a watcher reads the dialog's row count and closes it.
template <typename Call> int RunAndCountRows(Call call) {
    int rows = -1;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, &rows] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QLatin1String("MainDlg") || !w->isVisible())
                continue;
            auto* grid = w->findChild<QTableView*>(QStringLiteral("ctl_1022"));
            rows = grid ? grid->model()->rowCount() : -2;
            timer->stop();
            timer->deleteLater();
            w->close();
            return;
        }
    });
    timer->start(10);
    call();
    return rows;
}

class ExportsTest : public ::testing::Test {
protected:
    testsupport::ScopedSettings settings;
    testsupport::TempDir dir;
};

TEST_F(ExportsTest, HandleChangeOpensTheGivenFilesAndLeavesNothingBehind) {
    std::u16string paths[3];
    const char16_t* pointers[3];
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.File(QStringLiteral("photo%1.jpg").arg(i));
        ASSERT_TRUE(testsupport::WriteFile(path, "x"));
        paths[i] = path.toStdU16String();
        pointers[i] = paths[i].c_str();
    }
    EXPECT_EQ(RunAndCountRows([&] { HandleChange(nullptr, pointers, 3); }), 3);
    EXPECT_EQ(VisibleWindows(), 0);
    EXPECT_EQ(ChildProcessCount(), 0);
    // Two calls in a row each run their own dialog.
    EXPECT_EQ(RunAndCountRows([&] { HandleDropletChange(u"/some/where", pointers, 2); }), 2);
    EXPECT_EQ(ChildProcessCount(), 0);
}

TEST_F(ExportsTest, ACountOfZeroOrLessNeverReadsTheArray) {
    // An address that must not be read.
    const auto* poison = reinterpret_cast<const char16_t* const*>(std::uintptr_t{0x10});
    EXPECT_EQ(RunAndCountRows([&] { HandleChange(nullptr, poison, 0); }), 0);
    EXPECT_EQ(RunAndCountRows([&] { HandleChange(nullptr, poison, -5); }), 0);
    EXPECT_EQ(RunAndCountRows([&] { HandleDropletChange(nullptr, poison, -1); }), 0);
}

TEST_F(ExportsTest, HandleDropletOpensAnEmptyDialogWhateverTheText) {
    EXPECT_EQ(RunAndCountRows([] { HandleDroplet(nullptr); }), 0);
    EXPECT_EQ(RunAndCountRows([] { HandleDroplet(u""); }), 0);
    EXPECT_EQ(RunAndCountRows([] { HandleDroplet(u"/tmp/x.jpg"); }), 0);
}

// Window managers and docks find the installed tessel.desktop (and its icon) by the desktop
// file name; the version is the project's, as the package and tsl --version give it.
TEST_F(ExportsTest, TheApplicationNamesItsDesktopEntryAndVersion) {
    EXPECT_EQ(RunAndCountRows([] { HandleDroplet(nullptr); }), 0);
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("tessel"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral(TSL_PROJECT_VERSION));
}

} // namespace
