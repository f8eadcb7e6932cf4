#pragma once

// Helpers of the widget tests: a test action whose worker can be held at each file, and
// the answering of modal boxes. The test action stands in for the real ones where a test
// must hold the worker at a known file or needs two layouts of its own; everything else
// (grid, collection, executor base, dialogs) is the real code.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "tsl/actions/actionsupport.h"
#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/actions/execute.h"
#include "tsl/ui/window/actiontable.h"

namespace uitest {

// Holds the worker before each file until the test lets that file through.
class Gate {
public:
    void Enter() {
        std::unique_lock lock(m_mutex);
        const int me = ++m_started;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released >= me; });
    }
    void Release(int files) {
        std::lock_guard lock(m_mutex);
        m_released = files;
        m_changed.notify_all();
    }
    [[nodiscard]] int Started() {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    int m_released = 0;
};

struct TestActionConfig {
    QString section;
    Gate* gate = nullptr;
    bool agreed = true;
    std::atomic<int> processed{0};
};

class TestListParent : public CActionFileListParent {
public:
    TestListParent(CExecute* executor, QString section)
        : CActionFileListParent(executor), m_section(std::move(section)) {}
    [[nodiscard]] QString GetSectionName() const override { return m_section; }
    [[nodiscard]] QString GetCellText(int row, int column) override {
        CFileDescriptor* record = RowRecord(row);
        if (!record)
            return {};
        return column == 0 ? record->GetName() : column == 2 ? MessageText(*record) : QString();
    }
    void SetupColumns(IFileListGrid& grid) override {
        static const ColumnSpec columns[] = {{"Name", 150}, {"Info", 120}, {"", 150}};
        SetupColumnsOf(grid, columns);
    }

private:
    QString m_section;
};

class TestExecute : public CExecute {
public:
    TestExecute(const DisplayList* files, TestActionConfig& config)
        : CExecute(files), m_config(config) {}
    ~TestExecute() override {
        RequestStop();
        WaitForWorker();
    }
    [[nodiscard]] bool ProcessFile(CFileDescriptor& record) override {
        if (m_config.gate)
            m_config.gate->Enter();
        ++m_config.processed;
        if (record.GetName().startsWith(QLatin1String("bad"))) {
            record.SetMessage(QStringLiteral("refused"));
            return false;
        }
        return true;
    }
    [[nodiscard]] std::unique_ptr<CVirtualFileListParent> CreateFileListParent() override {
        return std::make_unique<TestListParent>(this, m_config.section);
    }
    [[nodiscard]] bool CanStart() override {
        return CBaseChangeDlg::ConfirmRisk(m_config.agreed, nullptr);
    }

private:
    TestActionConfig& m_config;
};

class TestPanel : public CBaseChangeDlg {
public:
    explicit TestPanel(TestActionConfig& config) : CBaseChangeDlg(1012), m_config(config) {}
    [[nodiscard]] std::unique_ptr<CExecute> CreateExecute(const DisplayList* files) override {
        return std::make_unique<TestExecute>(files, m_config);
    }

private:
    TestActionConfig& m_config;
};

// Four test actions with sections "ListA" to "ListD".
struct TestActions {
    TestActionConfig configs[4];
    std::vector<ActionEntry> table;
    TestActions() {
        const char* names[] = {"Action A", "Action B", "Action C", "Action D"};
        for (int i = 0; i < 4; ++i) {
            configs[i].section = QStringLiteral("List%1").arg(QChar(u'A' + i));
            TestActionConfig* config = &configs[i];
            table.push_back({QString::fromLatin1(names[i]),
                             [config]() -> CBaseChangeDlg* { return new TestPanel(*config); },
                             1012});
        }
    }
};

// Calls act once on the next modal widget that shows up (looked for every 10 ms).
// A window that is still up after act (a file dialog whose folder was still loading, say)
// is acted on again at the next look.
inline void OnNextModal(std::function<void(QWidget*)> act) {
    struct State {
        QPointer<QWidget> target;
        bool acted = false;
    };
    auto* timer = new QTimer(qApp);
    auto state = std::make_shared<State>();
    QObject::connect(timer, &QTimer::timeout, [timer, act, state] {
        QWidget* w = QApplication::activeModalWidget();
        if (state->acted) {
            if (!state->target || !state->target->isVisible() || w != state->target) {
                timer->stop();
                timer->deleteLater();
            } else {
                act(state->target);
            }
            return;
        }
        if (!w || !w->isVisible())
            return;
        state->target = w;
        state->acted = true;
        act(w);
    });
    timer->start(10);
}

// Calls step every 10 ms until it returns true.
inline void Poll(std::function<bool()> step) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// The visible top-level widget with that object name, or null.
inline QWidget* FindTopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

} // namespace uitest
