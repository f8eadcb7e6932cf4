/*
 * Drives the date dialog with key and button events and checks which typed dates it takes. Each
 * row of the table is typed into the emptied field and confirmed with button 1; the dialog then
 * either closes with the new date or shows a message and stays open. Two further tests cover
 * cancelling and the digit parser called directly.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "testsupport.h"
#include "tsl/ui/panels/editdatedlg.h"
#include "uitest.h"

namespace {

struct TypedDate {
    const char* typed; // keys typed into the empty field
    bool accepted;
    // Compared only when accepted is true; refused rows leave them 0.
    int year, month, day;
};

class EditDateTest : public ::testing::TestWithParam<TypedDate> {
protected:
    testsupport::ScopedSettings settings;
};

TEST_P(EditDateTest, ValidatesTheTypedDate) {
    const TypedDate& c = GetParam();
    CEditDateDlg dlg(nullptr);
    // No row of the table uses this date, so finding it again after a refusal shows that the typed
    // text was not taken.
    dlg.SetDate(COleDateTime(2021, 3, 5, 0, 0, 0));
    dlg.open();
    QLineEdit* field = dlg.Field().Edit();
    EXPECT_EQ(field->displayText(), QStringLiteral("2021-03-05"));
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    field->setCursorPosition(0);
    QTest::keyClicks(field, QString::fromLatin1(c.typed));

    QString message, caption;
    // Set up before the click, because the text and caption are checked as soon as click()
    // returns.
    if (!c.accepted)
        uitest::OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            message = box->text();
            caption = box->windowTitle();
            box->accept();
        });
    dlg.ControlAs<QPushButton>(1)->click();
    if (c.accepted) {
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Date(), COleDateTime(c.year, c.month, c.day, 0, 0, 0));
    } else {
        EXPECT_EQ(message, QStringLiteral("Please enter a valid date."));
        EXPECT_EQ(caption, QStringLiteral("tsl"));
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.Date(), COleDateTime(2021, 3, 5, 0, 0, 0));
        dlg.reject();
    }
}

// 2024 is a leap year and 2023 is not, so only the former has a 29 February. Years 0099 and 0100
// straddle the lowest accepted year; "2024" alone leaves month and day empty.
INSTANTIATE_TEST_SUITE_P(Dates, EditDateTest,
                         ::testing::Values(TypedDate{"20230229", false, 0, 0, 0},
                                           TypedDate{"20240229", true, 2024, 2, 29},
                                           TypedDate{"00990101", false, 0, 0, 0},
                                           TypedDate{"99991231", true, 9999, 12, 31},
                                           TypedDate{"2024", false, 0, 0, 0},
                                           TypedDate{"20241301", false, 0, 0, 0},
                                           TypedDate{"20240431", false, 0, 0, 0},
                                           TypedDate{"0100-01-01", true, 100, 1, 1}));

TEST(EditDate, CancelReturnsTheInitialDate) {
    testsupport::ScopedSettings settings;
    CEditDateDlg dlg(nullptr);
    dlg.SetDate(COleDateTime(2021, 3, 5, 0, 0, 0));
    dlg.open();
    QTest::keyClicks(dlg.Field().Edit(), QStringLiteral("19990101"));
    dlg.ControlAs<QPushButton>(2)->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.Date(), COleDateTime(2021, 3, 5, 0, 0, 0));
}

TEST(EditDate, DigitPlacesReadUpToTheFirstEmptyPlace) {
    EXPECT_EQ(CEditDateDlg::ParseDigits(QStringLiteral("2024021_")),
              COleDateTime(2024, 2, 1, 0, 0, 0));
    // "2024021_" gives day 1 from its single digit, but here the month has none, so the filled day
    // can't save it.
    EXPECT_FALSE(CEditDateDlg::ParseDigits(QStringLiteral("2024__01")));
    EXPECT_FALSE(CEditDateDlg::ParseDigits(QStringLiteral("________")));
}

} // namespace
