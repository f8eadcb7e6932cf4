// The main window as a user meets it: readable cells at any font size, a layout that comes
// back after a restart, the keyboard and assistive technology, adding and dropping, and
// dates that arrive without holding up the window. Real actions, real ExifTool, real files.
#include <gtest/gtest.h>

#include <iostream>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimeEdit>
#include <QUrl>

#include "../actions/actionfixtures.h"
#include "testsupport.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/ui/window/virtualfilelist.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/resources/bitmaps.h"
#include "uitest.h"

using namespace uitest;

namespace {

class WindowTest : public ::testing::Test {
protected:
    std::unique_ptr<CMainDlg> Open(const QStringList& files = {}) {
        auto dlg = std::make_unique<CMainDlg>(
            files.isEmpty() ? nullptr : std::make_unique<QStringList>(files));
        dlg->show();
        QApplication::processEvents();
        return dlg;
    }
    static void Close(std::unique_ptr<CMainDlg>& dlg) {
        dlg->reject();
        dlg.reset();
    }
    QString Jpeg(const QString& name) {
        const QString path = dir.File(name);
        EXPECT_TRUE(actionfixtures::MakeJpeg(path));
        return path;
    }

    testsupport::ScopedSettings settings;
    testsupport::TempDir dir;
};

// The application font for the scope of a test.
class ScopedFont {
public:
    explicit ScopedFont(int pointSize) : m_old(QApplication::font()) {
        QFont font = m_old;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }
    ~ScopedFont() { QApplication::setFont(m_old); }

private:
    QFont m_old;
};

// A date as the cells show it, at its widest.
QString WideDate() {
    return FormatCellDate(COleDateTime(2028, 12, 28, 20, 58, 58));
}

// 9 points is the font of a 96 DPI screen, 12 points the same font on a 120 DPI screen (the
// offscreen platform has one fixed DPI, so the font stands for both).
class ReadableCellsTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReadableCellsTest, TitlesDatesAndWeekdaysAreNeverCutOnAFirstStart) {
    const ScopedFont font(GetParam());
    auto dlg = Open({Jpeg(QStringLiteral("a.jpg"))});
    CVirtualFileList& grid = dlg->Grid();
    QHeaderView* header = grid.horizontalHeader();
    const int margin =
        2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1);
    const QStringList dateTitles{QStringLiteral("Taken on"), QStringLiteral("Created"),
                                 QStringLiteral("Created or Modified"), QStringLiteral("New date")};
    for (int action = 0; action < 4; ++action) {
        dlg->SelectAction(action);
        QApplication::processEvents();
        const int columns = header->count();
        ASSERT_GE(columns, 3);
        EXPECT_EQ(grid.model()->headerData(columns - 1, Qt::Horizontal).toString(),
                  QString::fromLatin1(MessageColumnTitle));
        for (int c = 0; c < columns; ++c) {
            const QString title = grid.model()->headerData(c, Qt::Horizontal).toString();
            SCOPED_TRACE(
                QStringLiteral("action %1, column \"%2\"").arg(action).arg(title).toStdString());
            EXPECT_GE(header->sectionSize(c),
                      header->fontMetrics().horizontalAdvance(title) + margin);
            if (dateTitles.contains(title)) {
                EXPECT_GE(header->sectionSize(c),
                          grid.fontMetrics().horizontalAdvance(WideDate()) + margin);
            }
        }
    }

    // The date panel: the calendar's weekday names and the date and time fields.
    dlg->SelectAction(0);
    QApplication::processEvents();
    auto* calendar = dlg->CurrentPanel()->findChild<QCalendarWidget*>();
    ASSERT_NE(calendar, nullptr);
    // The calendar's own measure of the width at which none of its texts is cut: the
    // weekday names in their header format, the month and the year.
    EXPECT_GE(calendar->width(), calendar->minimumSizeHint().width());
    EXPECT_GE(calendar->height(), calendar->minimumSizeHint().height());
    EXPECT_EQ(calendar->horizontalHeaderFormat(), QCalendarWidget::ShortDayNames);
    for (QAbstractSpinBox* field :
         {static_cast<QAbstractSpinBox*>(dlg->CurrentPanel()->findChild<QDateEdit*>()),
          static_cast<QAbstractSpinBox*>(dlg->CurrentPanel()->findChild<QTimeEdit*>())}) {
        ASSERT_NE(field, nullptr);
        EXPECT_GE(field->width(), field->minimumSizeHint().width()) << field->text().toStdString();
    }
    Close(dlg);
}

INSTANTIATE_TEST_SUITE_P(FontSizes, ReadableCellsTest, ::testing::Values(9, 12));

// The window at its least size, with the font of a 96 DPI and of a 120 DPI screen, fits a
// screen of 1024x700 with room for a title bar and a panel, and nothing is out of reach: the
// buttons lie whole in the window and apart, the file-selection boxes wrap rather than leave
// the window, the grid scrolls to its last column, and the option panel scrolls to each of
// its controls, whose texts never run into each other.
// The parameter is the screen's DPI: the 9-point font is 12 pixels high at 96 DPI and 15 at
// 120 DPI (the offscreen platform has one fixed DPI, so the font's pixel size stands for it).
class SmallScreenTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(SmallScreenTest, TheLeastWindowFitsA1024x700ScreenWithEveryControlReachable) {
    const QFont old = QApplication::font();
    QFont scaled = old;
    scaled.setPixelSize(qRound(9.0 * GetParam() / 72.0));
    QApplication::setFont(scaled);
    const auto restore = qScopeGuard([&old] { QApplication::setFont(old); });
    auto dlg = Open({Jpeg(QStringLiteral("a.jpg"))});
    const QSize least = dlg->minimumSize();
    std::cout << "least size at " << GetParam() << " DPI: " << least.width() << "x"
              << least.height() << "\n";
    EXPECT_LE(least.width(), 1024);
    EXPECT_LE(least.height(), 700 - 80);
    dlg->resize(least);
    QApplication::processEvents();
    ASSERT_EQ(dlg->size(), least);
    const QRect window = dlg->rect();
    QWidget* buttons[] = {dlg->Control(MainControl::AddButton),
                          dlg->Control(MainControl::RemoveButton),
                          dlg->Control(MainControl::ClearButton),
                          dlg->Control(MainControl::AddFolderButton),
                          dlg->UndoRunButton(),
                          dlg->NextFailedButton(),
                          dlg->Control(MainControl::PerformButton)};
    for (QWidget* a : buttons) {
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(window.contains(a->geometry())) << a->objectName().toStdString();
        for (QWidget* b : buttons) {
            if (a != b) {
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " " << b->objectName().toStdString();
            }
        }
    }
    QWidget* pane = dlg->Control(MainControl::FileSelectionPlace);
    EXPECT_TRUE(window.contains(pane->geometry()));
    for (const QCheckBox* box : pane->findChildren<QCheckBox*>())
        EXPECT_TRUE(pane->rect().contains(box->geometry())) << box->text().toStdString();
    EXPECT_TRUE(window.contains(dlg->Grid().geometry()));

    auto* area = qobject_cast<QScrollArea*>(dlg->Control(MainControl::PanelPlace));
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(window.contains(area->geometry()));
    for (int action = 0; action < 4; ++action) {
        dlg->SelectAction(action);
        QApplication::processEvents();
        SCOPED_TRACE(action);
        CVirtualFileList& grid = dlg->Grid();
        const int last = grid.model()->columnCount() - 1;
        grid.scrollTo(grid.model()->index(0, last));
        EXPECT_TRUE(
            grid.viewport()->rect().intersects(grid.visualRect(grid.model()->index(0, last))));

        CBaseChangeDlg* panel = dlg->CurrentPanel();
        std::vector<QWidget*> shown;
        for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                shown.push_back(w);
        for (QWidget* w : shown) {
            area->ensureWidgetVisible(w, 0, 0);
            QApplication::processEvents();
            const QRect inView(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(area->viewport()->rect().intersects(inView))
                << w->metaObject()->className() << " " << w->objectName().toStdString();
            const auto* label = qobject_cast<QLabel*>(w);
            if (!label || !label->wordWrap())
                continue;
            // A text has the lines it needs and runs into nothing.
            EXPECT_GE(w->height(), w->heightForWidth(w->width())) << w->objectName().toStdString();
            for (QWidget* other : shown) {
                if (other != w) {
                    EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                        << w->objectName().toStdString() << " "
                        << other->objectName().toStdString();
                }
            }
        }
    }
    Close(dlg);
}

INSTANTIATE_TEST_SUITE_P(ScreenDpi, SmallScreenTest, ::testing::Values(96, 120));

TEST_F(WindowTest, ColumnWidthsAndTheWindowPlaceComeBackAfterARestart) {
    const QString file = Jpeg(QStringLiteral("a.jpg"));
    auto first = Open({file});
    first->resize(first->size() + QSize(180, 90));
    first->move(40, 30);
    QApplication::processEvents();
    QHeaderView* header = first->Grid().horizontalHeader();
    const int wider = header->sectionSize(1) + 45;
    header->resizeSection(1, wider);
    const QRect place = first->geometry();
    const int nameWidth = header->sectionSize(0);
    Close(first);

    // A second window over the same settings store, as on the next start.
    auto second = Open({file});
    EXPECT_EQ(second->geometry(), place);
    QHeaderView* again = second->Grid().horizontalHeader();
    EXPECT_EQ(again->sectionSize(0), nameWidth);
    EXPECT_EQ(again->sectionSize(1), wider);
    Close(second);
}

TEST_F(WindowTest, ARowTellsItsFullPath) {
    QDir(dir.Path()).mkpath(QStringLiteral("one"));
    QDir(dir.Path()).mkpath(QStringLiteral("two"));
    const QString a = Jpeg(QStringLiteral("one/IMG_0001.jpg"));
    const QString b = Jpeg(QStringLiteral("two/IMG_0001.jpg"));
    auto dlg = Open({a, b});
    QAbstractItemModel* model = dlg->Grid().model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data(Qt::ToolTipRole).toString(), a);
    EXPECT_EQ(model->index(1, 0).data(Qt::ToolTipRole).toString(), b);
    EXPECT_TRUE(model->index(1, 1).data(Qt::ToolTipRole).toString().endsWith(b));
    Close(dlg);
}

// The block of the window each control belongs to, in the order Tab should visit them.
int BlockOf(CMainDlg& dlg, QWidget* w) {
    if (w == dlg.Control(MainControl::ActionSelector))
        return 0;
    if (dlg.CurrentPanel()->isAncestorOf(w))
        return 1;
    if (dlg.Control(MainControl::FileSelectionPlace)->isAncestorOf(w))
        return 2;
    if (w == &dlg.Grid())
        return 3;
    const int buttons[] = {MainControl::AddButton, MainControl::RemoveButton,
                           MainControl::ClearButton, MainControl::AddFolderButton,
                           MainControl::PerformButton};
    for (int i = 0; i < 5; ++i)
        if (w == dlg.Control(buttons[i]))
            return 4 + i;
    return -1;
}

TEST_F(WindowTest, TabVisitsEveryBlockInReadingOrderAndEveryControlHasAName) {
    auto dlg = Open({Jpeg(QStringLiteral("a.jpg")), Jpeg(QStringLiteral("b.jpg"))});
    for (int action = 0; action < 4; ++action) {
        dlg->SelectAction(action);
        QApplication::processEvents();
        SCOPED_TRACE(action);
        // The Tab chain from the selector round the window.
        QWidget* start = dlg->Control(MainControl::ActionSelector);
        std::vector<int> blocks;
        std::vector<QWidget*> optionStops;
        int gridStops = 0;
        QWidget* w = start;
        do {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(dlg.get()) &&
                !w->focusProxy() && dlg->isAncestorOf(w)) {
                blocks.push_back(BlockOf(*dlg, w));
                if (blocks.back() == 1)
                    optionStops.push_back(w);
                gridStops += w == &dlg->Grid();
                const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
                ASSERT_NE(accessible, nullptr);
                EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
                    << w->metaObject()->className() << " " << w->objectName().toStdString();
            }
            w = w->nextInFocusChain();
        } while (w && w != start);
        EXPECT_EQ(gridStops, 1);
        EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
        // Inside the options: the agreement box last; on the date panel the calendar (all its
        // stops) before the Time field.
        ASSERT_FALSE(optionStops.empty());
        if (QWidget* agreement = dlg->CurrentPanel()->Control(PanelControl::Agreement)) {
            EXPECT_EQ(optionStops.back(), agreement);
        }
        if (auto* time = dlg->CurrentPanel()->findChild<QTimeEdit*>()) {
            const auto timeAt = std::find(optionStops.begin(), optionStops.end(), time);
            auto* calendar = dlg->CurrentPanel()->findChild<QCalendarWidget*>();
            for (auto it = optionStops.begin(); it != optionStops.end(); ++it) {
                if (*it == calendar || calendar->isAncestorOf(*it)) {
                    EXPECT_LT(it, timeAt) << (*it)->objectName().toStdString();
                }
            }
        }
        for (int block = 0; block <= 8; ++block)
            EXPECT_NE(std::find(blocks.begin(), blocks.end(), block), blocks.end()) << block;
    }
    EXPECT_FALSE(dlg->Grid().tabKeyNavigation());
    Close(dlg);
}

TEST_F(WindowTest, DeleteRemovesTheSelectedRowsAndCtrlOAddsFilesAndFolders) {
    const QString a = Jpeg(QStringLiteral("a.jpg"));
    const QString b = Jpeg(QStringLiteral("b.jpg"));
    QDir(dir.Path()).mkpath(QStringLiteral("more"));
    Jpeg(QStringLiteral("more/c.jpg"));
    Jpeg(QStringLiteral("more/d.jpg"));
    auto dlg = Open({a, b});
    QApplication::setActiveWindow(dlg.get());
    CVirtualFileList& grid = dlg->Grid();
    ASSERT_EQ(grid.RowCount(), 2);

    grid.setFocus();
    grid.selectRow(0);
    QTest::keyClick(&grid, Qt::Key_Delete);
    ASSERT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.model()->index(0, 0).data().toString(), QStringLiteral("b.jpg"));

    // Ctrl+O: the file dialog; a.jpg picked comes back.
    bool filePicker = false;
    OnNextModal([&](QWidget* w) {
        auto* picker = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(picker, nullptr);
        filePicker = picker->fileMode() == QFileDialog::ExistingFiles;
        picker->setDirectory(dir.Path());
        picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("a.jpg"));
        static_cast<QDialog*>(picker)->accept();
    });
    QTest::keyClick(dlg.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(filePicker);
    EXPECT_EQ(grid.RowCount(), 2);

    // Ctrl+Shift+O: a folder, listed with its files.
    bool folderPicker = false;
    OnNextModal([&](QWidget* w) {
        auto* picker = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(picker, nullptr);
        folderPicker = picker->fileMode() == QFileDialog::Directory;
        picker->setDirectory(dir.Path());
        picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("more"));
        static_cast<QDialog*>(picker)->accept();
    });
    QApplication::setActiveWindow(dlg.get());
    QTest::keyClick(dlg.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(folderPicker);
    EXPECT_EQ(grid.RowCount(), 5); // a, b, the folder, c, d
    EXPECT_EQ(dlg->LastFolder(), dir.File(QStringLiteral("more")));
    Close(dlg);
}

TEST_F(WindowTest, DroppedItemsThatAreNotLocalFilesAreRefusedWithAMessage) {
    const QString a = Jpeg(QStringLiteral("a.jpg"));
    auto dlg = Open();
    const QList<QUrl> urls{QUrl(QStringLiteral("mtp://Phone/DCIM/IMG_0001.jpg")),
                           QUrl::fromLocalFile(a), QUrl(QStringLiteral("sftp://host/photos/b.jpg")),
                           QUrl(QStringLiteral("https://example.org/c.jpg"))};
    QMimeData data;
    data.setUrls(urls);
    QString told;
    OnNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        told = box->text();
        box->accept();
    });
    // The drag enters first: Qt hands the drop to the widget that took the enter.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &drop);
    EXPECT_EQ(dlg->Grid().RowCount(), 1) << "the local file is taken";
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            QApplication::processEvents();
            return !told.isEmpty();
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(told.startsWith(QString::fromLatin1(MainText::NotLocalFiles)));
    for (int i : {0, 2, 3})
        EXPECT_TRUE(told.contains(urls[i].toDisplayString())) << told.toStdString();
    EXPECT_FALSE(told.contains(a));
    Close(dlg);
}

// The dates of the rows on screen are read off the window's thread: a cell is empty until
// its answer arrives, and a file written since is read again.
TEST_F(WindowTest, DatesArriveWithoutTheWindowAskingExifTool) {
    const QString a = Jpeg(QStringLiteral("a.jpg"));
    ASSERT_TRUE(actionfixtures::SetCaptureDate(a, "2021:03:05 14:15:16"));
    auto dlg = Open({a});
    const QModelIndex taken = dlg->Grid().model()->index(0, 1);
    const auto wait = [&](const QString& text) {
        return testsupport::WaitUntil([&] {
            QApplication::processEvents();
            return taken.data().toString() == text;
        });
    };
    EXPECT_TRUE(wait(QStringLiteral("03/05/2021 02:15:16 PM")));
    ASSERT_TRUE(actionfixtures::SetCaptureDate(a, "2022:04:06 07:08:09"));
    EXPECT_TRUE(wait(QStringLiteral("04/06/2022 07:08:09 AM")));
    Close(dlg);
}

} // namespace

namespace {

// Pictures for a screen scaled twice are drawn with twice the pixels, not blown up: the
// 2x drawing differs from the 1x one scaled up (whose every pixel comes in squares of four).
TEST(ScaledPictures, ButtonsAndStatusImagesAreDrawnForTheScreenScale) {
    for (int id : {Resource::AddFilesBitmap, Resource::RemoveFilesBitmap,
                   Resource::ClearFilesBitmap, Resource::AddFolderBitmap}) {
        const QPixmap sharp = LoadButtonIcon(id).pixmap(QSize(10, 10), 2.0);
        EXPECT_EQ(sharp.size(), QSize(20, 20)) << id;
        EXPECT_EQ(sharp.devicePixelRatio(), 2.0) << id;
    }
    const QImage strip = LoadBitmapResource(Resource::StatusBitmap, 2);
    EXPECT_EQ(strip.size(), QSize(160, 32));
    const QImage blownUp = LoadBitmapResource(Resource::StatusBitmap, 1).scaled(160, 32);
    EXPECT_NE(strip.convertToFormat(QImage::Format_ARGB32),
              blownUp.convertToFormat(QImage::Format_ARGB32));
    const std::vector<QPixmap> images = SplitImageStrip(strip, Resource::TransparentColour);
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[0].deviceIndependentSize(), QSizeF(16, 16));
}

} // namespace
