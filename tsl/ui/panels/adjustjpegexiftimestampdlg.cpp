/*
 * Turns the panel's controls into one signed number of seconds, shows that shift in words and
 * hands it to a new executor. The number has one source, SignedSpanSeconds, which combines the
 * span field with the radio buttons. A reference photo is a second way to fill those same
 * controls: ReadReference stores the date the photo shows, and ShowReferenceSpan writes the
 * difference to the wanted moment into the field and the buttons. CreateExecute and SaveSettings
 * therefore need no case for the reference. The constructor places the additional widgets, and
 * OnInitDialog then loads the stored values and words the resulting shift.
 */
#include "adjustjpegexiftimestampdlg.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalBlocker>

#include "tsl/ui/panels/actionprompt.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/resources/dialogtemplate.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/anchorlayout.h"
#include "tsl/ui/durationedit.h"

namespace {
namespace shiftwords {

constexpr double SecondsPerDay = 86400.0;
} // namespace shiftwords
constexpr QChar NoBreakSpace(0x00A0);

// A signed span of whole seconds in words: "Shifts every date forwards by 1 day 2 h 5 s".
QString ShiftDescription(double seconds) {
    if (seconds == 0)
        return QStringLiteral("No date is shifted: the time span is 0.");
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // It has to come before the cast to an integer.
    if (!(seconds >= static_cast<double>(MinSpanSeconds) &&
          seconds <= static_cast<double>(MaxSpanSeconds)))
        return QStringLiteral("The time span is too long to be applied.");
    // The sign is dropped here and comes back below as "forwards" or "backwards".
    auto rest = static_cast<std::int64_t>(seconds < 0 ? -seconds : seconds);
    const std::int64_t days = rest / 86400;
    rest %= 86400;
    QStringList parts;
    if (days > 0)
        parts << (days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days));
    // Parts that are zero are left out. For 93605 s, one day leaves 7205 s, which gives 2 h, 0 min
    // and 5 s, so the text reads "1 day 2 h 5 s".
    const std::pair<std::int64_t, const char*> units[] = {
        {rest / 3600, "h"}, {rest / 60 % 60, "min"}, {rest % 60, "s"}};
    for (const auto& [count, unit] : units)
        if (count > 0)
            parts << QStringLiteral("%1 %2").arg(count).arg(QLatin1String(unit));
    // The amount is never split across lines: its spaces do not break.
    return QStringLiteral("Shifts every date %1 by %2")
        .arg(seconds > 0 ? QStringLiteral("forwards") : QStringLiteral("backwards"),
             parts.join(QLatin1Char(' ')).replace(QLatin1Char(' '), NoBreakSpace));
}

// The user's short date with the year in full and the time with seconds: a reference is
// set right to the second.
QString ReferenceMomentFormat(const QLocale& locale) {
    QString date = locale.dateFormat(QLocale::ShortFormat);
    // Matches a pair of y that has no further y beside it: "d/M/yy" becomes "d/M/yyyy", while a
    // format that already has "yyyy" stays as it is.
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    date.replace(shortYear, QStringLiteral("yyyy"));
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // "h:mm AP" becomes "h:mm:ss AP"; a format that already contains seconds is not touched.
    if (!time.contains(QLatin1Char('s')))
        time.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return date + QLatin1Char(' ') + time;
}

// Milliseconds are dropped, so differences between two such values are whole seconds.
COleDateTime::Fields FieldsOf(const QDateTime& moment) {
    const QDate d = moment.date();
    const QTime t = moment.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

} // namespace

CAdjustJpegExifTimestampDlg::CAdjustJpegExifTimestampDlg()
    : CBaseChangeDlg(Template::AdjustJpegExif), m_duration(new DurationEdit(this)),
      m_shiftText(new QLabel(this)), m_add(ControlAs<QRadioButton>(AdjustControl::AddTime)),
      m_remove(ControlAs<QRadioButton>(AdjustControl::RemoveTime)),
      m_agree(ControlAs<QCheckBox>(PanelControl::Agreement)),
      m_keepModified(ControlAs<QCheckBox>(PanelControl::KeepModified)),
      m_useReference(new QCheckBox(QStringLiteral("Take the span from a reference photo:"), this)),
      m_referenceFile(new QComboBox(this)), m_shouldShow(new QLabel(this)),
      m_referenceMoment(new QDateTimeEdit(this)), m_referenceNote(new QLabel(this)),
      m_zone(ControlAs<QCheckBox>(PanelControl::ZoneOn),
             ControlAs<QComboBox>(PanelControl::ZoneList)) {
    m_zone.Setup();
    m_zone.OnChanged(this, &CBaseChangeDlg::OnNewDateOptionChanged);
    ReplaceControl(AdjustControl::Duration, m_duration);
    // Four spin fields need more room than the kit's single field had.
    m_duration->resize(std::max(m_duration->width(), m_duration->sizeHint().width()),
                       m_duration->height());
    // The shift in words, right of the field up to where the notices end, two lines high.
    m_shiftText->setObjectName(QStringLiteral("ShiftText"));
    m_shiftText->setWordWrap(true);
    // Read after the resize above, so that the text starts right of the widened field.
    const QRect field = m_duration->geometry();
    const int left = field.right() + field.height() / 2;
    const int right = ControlRect(PanelControl::RiskNotice).right();
    const int height = 2 * m_shiftText->fontMetrics().lineSpacing();
    // Centred on the field: with a field centre at y 60 and a line spacing of 16, the text is 32
    // high and starts at y 44. The width never falls below 80 pixels, even when the notice ends
    // further left.
    m_shiftText->setGeometry(left, field.center().y() - height / 2, std::max(right - left, 80),
                             height);
    connect(m_duration, &DurationEdit::valueChanged, this,
            &CAdjustJpegExifTimestampDlg::OnSpanChanged);
    // Switching between the two buttons toggles both, so OnSpanChanged runs once for each of them.
    // It works from the current state, so the repeat changes nothing.
    for (QRadioButton* radio : {m_add, m_remove})
        if (radio)
            connect(radio, &QRadioButton::toggled, this,
                    &CAdjustJpegExifTimestampDlg::OnSpanChanged);
    PlaceReferenceRows();
}

// The reference's rows, under the box that keeps modified dates: the box that turns it on,
// then the photo and the date and time it should show, then what it shows now.
void CAdjustJpegExifTimestampDlg::PlaceReferenceRows() {
    m_useReference->setObjectName(QStringLiteral("UseReference"));
    m_referenceFile->setObjectName(QStringLiteral("ReferenceFile"));
    m_referenceFile->setAccessibleName(QStringLiteral("Reference photo"));
    // The width follows from 16 characters and not from the longest file name. The geometry is
    // fixed below, before ListedFilesChanged adds the first name.
    m_referenceFile->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_referenceFile->setMinimumContentsLength(16);
    m_shouldShow->setText(QStringLiteral("should show"));
    m_referenceMoment->setObjectName(QStringLiteral("ReferenceMoment"));
    m_referenceMoment->setAccessibleName(QStringLiteral("Right date and time of the reference"));
    m_referenceMoment->setDisplayFormat(ReferenceMomentFormat(QLocale()));
    // The widget's own default range begins in 1752, and an earlier moment could not be set in it.
    m_referenceMoment->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
    m_referenceMoment->setTimeSpec(Qt::UTC); // a wall-clock moment: no gaps, no zone
    m_referenceMoment->setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0), Qt::UTC));
    m_referenceNote->setObjectName(QStringLiteral("ReferenceNote"));
    m_referenceNote->setWordWrap(true);

    const QRect keep = ControlRect(PanelControl::KeepModified);
    // Only the right edge of this rectangle is used, so it stays valid when OpenRows moves the
    // notice down.
    const QRect notice = ControlRect(PanelControl::RiskNotice);
    // Dialog units scale differently across and down, hence one helper for widths and one for
    // heights.
    const auto du = [this](int units) { return MapDialogRect(QRect(0, 0, units, units)).width(); };
    const auto duHeight = [this](int units) {
        return MapDialogRect(QRect(0, 0, units, units)).height();
    };
    const int left = keep.left();
    const int indent = left + du(12);
    // QRect::bottom() is the last pixel row inside the rectangle, so the first free row is one
    // below it.
    const int rowTop = keep.bottom() + 1 + duHeight(5);
    const int boxHeight = std::max(keep.height(), m_useReference->sizeHint().height());
    const int fieldHeight = std::max({m_referenceFile->sizeHint().height(),
                                      m_referenceMoment->sizeHint().height(), duHeight(14)});
    const int fieldTop = rowTop + boxHeight + duHeight(3);
    const int noteTop = fieldTop + fieldHeight + duHeight(2);
    const int noteHeight = m_referenceNote->fontMetrics().lineSpacing() + 2;
    // From the top of the first row to 3 units under the note. With 2 pixels to a vertical unit,
    // rowTop 100, a box of 20, fields of 28 and a note of 17, fieldTop is 126, noteTop is 158 and
    // the block is 158 + 17 + 6 - 100 = 81 high.
    const int blockHeight = noteTop + noteHeight + duHeight(3) - rowTop;
    // Everything below the box that keeps modified dates moves down first.
    OpenRows(keep.bottom() + 1, blockHeight);

    // The new widgets get their places after OpenRows, which moves each child at or below the
    // given top and would shift them as well.
    m_useReference->setGeometry(left, rowTop, m_useReference->sizeHint().width(), boxHeight);
    const int fileWidth = std::max(m_referenceFile->sizeHint().width(), du(100));
    m_referenceFile->setGeometry(indent, fieldTop, fileWidth, fieldHeight);
    const int gap = du(4);
    const int labelLeft = indent + fileWidth + gap;
    const int labelWidth = m_shouldShow->sizeHint().width();
    m_shouldShow->setGeometry(labelLeft, fieldTop, labelWidth, fieldHeight);
    m_referenceMoment->setGeometry(labelLeft + labelWidth + gap, fieldTop,
                                   m_referenceMoment->sizeHint().width(), fieldHeight);
    m_referenceNote->setGeometry(indent, noteTop, std::max(notice.right() - indent, du(80)),
                                 noteHeight);

    connect(m_useReference, &QCheckBox::toggled, this, [this](bool on) {
        UpdateReferenceStates();
        if (on) {
            // The photo is read on being turned on, because picks made while the box was off were
            // not read.
            OnReferencePicked();
        } else {
            // The span taken from the reference stays in the fields, which UpdateReferenceStates
            // has just opened for editing again.
            m_referenceNote->clear();
            OnSpanChanged();
        }
    });
    connect(m_referenceFile, &QComboBox::currentIndexChanged, this, [this] {
        if (m_useReference->isChecked())
            OnReferencePicked();
    });
    connect(m_referenceMoment, &QDateTimeEdit::dateTimeChanged, this,
            [this] { ShowReferenceSpan(true); });
    UpdateReferenceStates();
}

void CAdjustJpegExifTimestampDlg::OnReferencePicked() {
    ReadReference();
    // Starts from what the photo shows: the user changes what is wrong.
    if (m_referenceShown) {
        const COleDateTime::Fields& f = *m_referenceShown;
        // Without the blocker, dateTimeChanged would run ShowReferenceSpan here and the host would
        // be told twice for one pick.
        const QSignalBlocker quiet(m_referenceMoment);
        m_referenceMoment->setDateTime(
            QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second), Qt::UTC));
    }
    ShowReferenceSpan(true);
}

// Disabling stops the user's edits only; ShowReferenceSpan can still set the values of the
// disabled span controls.
void CAdjustJpegExifTimestampDlg::UpdateReferenceStates() {
    const bool on = m_useReference->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_referenceFile, m_shouldShow,
                                                      m_referenceMoment, m_referenceNote})
        w->setEnabled(on);
    // The span fields show the reference's span and take no edits meanwhile.
    for (QWidget* w : std::initializer_list<QWidget*>{m_duration, m_add, m_remove})
        if (w)
            w->setEnabled(!on);
}

void CAdjustJpegExifTimestampDlg::ListedFilesChanged(const DisplayList* files) {
    // Fetched before the list is cleared, as the current item's data goes with it.
    const QString picked = m_referenceFile->currentData().toString();
    {
        // Clearing, and adding the first item to an empty box, change the current index.
        // Unblocked, that would start a read of a photo nobody picked.
        const QSignalBlocker quiet(m_referenceFile);
        m_referenceFile->clear();
        for (std::size_t i = 0; files && i < files->size(); ++i) {
            const CFileDescriptor& row = *(*files)[i];
            if (row.IsLeftAlone() || !row.IsCaptureDateType())
                continue;
            m_referenceFile->addItem(row.GetName(), row.GetPath());
            m_referenceFile->setItemData(m_referenceFile->count() - 1, row.GetPath(),
                                         Qt::ToolTipRole);
        }
        // The photo picked stays picked while it is listed; another is never taken in its
        // place while the reference is in use.
        const int again = m_referenceFile->findData(picked);
        // Index -1 means no photo is picked. If the picked photo has left the list, a reference in
        // use ends at -1 and its note asks for a pick; with the box off, the first photo is
        // preselected.
        m_referenceFile->setCurrentIndex(again >= 0 || m_useReference->isChecked() ? again : 0);
    }
    if (m_useReference->isChecked()) {
        ReadReference();
        // The host is not told, because it is the caller here. The wanted moment is kept, unlike
        // after a pick: a photo that should show 11:30 and does so after a run now yields a span
        // of 0, so the shift is not offered a second time.
        ShowReferenceSpan(false);
    }
}

void CAdjustJpegExifTimestampDlg::ReadReference() {
    // Cleared first, so that a missing pick or a failed read leaves no date of an earlier photo
    // behind.
    m_referenceShown.reset();
    const QString path = m_referenceFile->currentData().toString();
    if (path.isEmpty()) {
        m_referenceNote->setText(m_referenceFile->count() == 0
                                     ? QStringLiteral("No listed photo can be the reference.")
                                     : QStringLiteral("Pick the photo whose right time you know."));
    } else {
        // Read as the file is now, not as a record cached it: a run may have shifted it.
        CFileDescriptor file(path);
        file.ForgetCaptureDate();
        QString why;
        COleDateTime::Fields shown;
        // Only success, the reason and the date shown are used. The span is worked out later in
        // ShowReferenceSpan, since OnReferencePicked may first change the wanted moment.
        if (ReferenceSpanSeconds(file, FieldsOf(m_referenceMoment->dateTime()), why, &shown)) {
            m_referenceShown = shown;
            m_referenceNote->setText(
                QStringLiteral("%1 shows %2.")
                    .arg(file.GetName(),
                         FormatCellDate(COleDateTime(shown.year, shown.month, shown.day, shown.hour,
                                                     shown.minute, shown.second))));
        } else {
            m_referenceNote->setText(QStringLiteral("%1: %2").arg(file.GetName(), why));
        }
    }
}

void CAdjustJpegExifTimestampDlg::ShowReferenceSpan(bool tellHost) {
    if (!m_useReference->isChecked())
        return;
    // Without a reference that shows a date the span is 0, which no run takes.
    const std::int64_t span =
        m_referenceShown
            ? SecondsBetween(*m_referenceShown, FieldsOf(m_referenceMoment->dateTime()))
            : 0;
    {
        // Each of these controls reports changes to OnSpanChanged, which tells the host. Blocking
        // them keeps tellHost in charge and hides the state in which the field is set but the
        // button is not.
        const QSignalBlocker quietField(m_duration);
        const QSignalBlocker quietAdd(m_add);
        const QSignalBlocker quietRemove(m_remove);
        // The field takes the size in days and the buttons take the direction: -5400 s becomes
        // 0.0625 days with Remove checked. A span of 0 leaves the buttons as they are.
        m_duration->SetValue(static_cast<double>(span < 0 ? -span : span) /
                             shiftwords::SecondsPerDay);
        if (span > 0 && m_add)
            m_add->setChecked(true);
        else if (span < 0 && m_remove)
            m_remove->setChecked(true);
    }
    // Set by hand, as the blocked signals did not reach OnSpanChanged.
    m_shiftText->setText(ShiftDescription(SignedSpanSeconds()));
    if (tellHost)
        OnNewDateOptionChanged();
}

double CAdjustJpegExifTimestampDlg::SignedSpanSeconds() const {
    // Taken as it is: a span that does not fit is refused by the executor's start check.
    const auto seconds = static_cast<double>(SpanToWholeSeconds(m_duration->Value()));
    // Anything but a checked Add button counts as Remove. A zero span then becomes -0.0, which
    // still equals 0 in ShiftDescription.
    return (m_add && m_add->isChecked()) ? seconds : -seconds;
}

void CAdjustJpegExifTimestampDlg::OnSpanChanged() {
    m_shiftText->setText(ShiftDescription(SignedSpanSeconds()));
    OnNewDateOptionChanged();
}

bool CAdjustJpegExifTimestampDlg::OnInitDialog() {
    // Comes first because it creates the store and calls LoadSettings, on whose values the text
    // below depends.
    CBaseChangeDlg::OnInitDialog();
    Anchors().Add(m_shiftText, AnchorSpec{0, 0, 100, 0});
    Anchors().Add(m_referenceNote, AnchorSpec{0, 0, 100, 0});
    // Ends by applying the anchors, so the two labels are added before it.
    SetRiskNoticeTexts();
    // Needed even after LoadSettings: stored values that equal the controls' present ones emit no
    // signal, and the text would stay empty.
    m_shiftText->setText(ShiftDescription(SignedSpanSeconds()));
    return true;
}

std::unique_ptr<CExecute> CAdjustJpegExifTimestampDlg::CreateExecute(const DisplayList* files) {
    CAdjustJpegExifExecute::Options options;
    options.spanSeconds = SignedSpanSeconds();
    options.agreed = m_agree && m_agree->isChecked();
    options.keepModified = m_keepModified && m_keepModified->isChecked();
    options.zoneSeconds = m_zone.Zone();
    auto executor = std::make_unique<CAdjustJpegExifExecute>(files, options);
    // The prompt is a function-local static, so the pointer outlives the executor.
    executor->SetStartPrompt(&CPanelStartPrompt::Instance());
    return executor;
}

void CAdjustJpegExifTimestampDlg::LoadSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    const int seconds = settings->Read(RegistryValue::AdjustJpegExif_Duration);
    const int add = settings->Read(RegistryValue::AdjustJpegExif_AddOn);
    const int agree = settings->Read(RegistryValue::AdjustJpegExif_AgreeOn);
    // The divisor is a double, so 5400 s gives 0.0625 days; an integer division would give 0.
    m_duration->SetValue(seconds / shiftwords::SecondsPerDay);
    // Any value but 0 selects Add, whereas the agreement and keep-modified boxes are checked only
    // by exactly 1.
    if (add != 0) {
        if (m_add)
            m_add->setChecked(true);
    } else if (m_remove) {
        m_remove->setChecked(true);
    }
    if (m_agree)
        m_agree->setChecked(agree == 1);
    if (m_keepModified)
        m_keepModified->setChecked(settings->Read(RegistryValue::AdjustJpegExif_KeepModified) == 1);
    m_zone.Load(*settings, RegistryValue::AdjustJpegExif_ZoneOn,
                RegistryValue::AdjustJpegExif_ZoneMinutes);
}

// The span is stored with the field's own sign and the direction separately, which is how
// LoadSettings reads them back. A span taken from a reference is stored like a typed one; the
// reference itself is not stored.
void CAdjustJpegExifTimestampDlg::SaveSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    // The field holds at most MaxSpanSeconds, and a value set from the store came from
    // a 32-bit number: it fits.
    settings->Write(RegistryValue::AdjustJpegExif_Duration,
                    static_cast<int>(SpanToWholeSeconds(m_duration->Value())));
    settings->Write(RegistryValue::AdjustJpegExif_AddOn, m_add && m_add->isChecked() ? 1 : 0);
    settings->Write(RegistryValue::AdjustJpegExif_AgreeOn, m_agree && m_agree->isChecked() ? 1 : 0);
    settings->Write(RegistryValue::AdjustJpegExif_KeepModified,
                    m_keepModified && m_keepModified->isChecked() ? 1 : 0);
    m_zone.Save(*settings, RegistryValue::AdjustJpegExif_ZoneOn,
                RegistryValue::AdjustJpegExif_ZoneMinutes);
}
