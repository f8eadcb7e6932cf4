#include "adjustjpegexiftimestampdlg.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>

#include "tsl/ui/panels/actionprompt.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/resources/dialogtemplate.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/anchorlayout.h"
#include "tsl/ui/durationedit.h"

namespace {

constexpr double SecondsPerDay = 86400.0;
constexpr QChar NoBreakSpace(0x00A0);

// A signed span of whole seconds in words: "Shifts every date forwards by 1 day 2 h 5 s".
QString ShiftDescription(double seconds) {
    if (seconds == 0)
        return QStringLiteral("No date is shifted: the time span is 0.");
    if (!(seconds >= static_cast<double>(MinSpanSeconds) &&
          seconds <= static_cast<double>(MaxSpanSeconds)))
        return QStringLiteral("The time span is too long to be applied.");
    auto rest = static_cast<std::int64_t>(seconds < 0 ? -seconds : seconds);
    const std::int64_t days = rest / 86400;
    rest %= 86400;
    QStringList parts;
    if (days > 0)
        parts << (days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days));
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

} // namespace

CAdjustJpegExifTimestampDlg::CAdjustJpegExifTimestampDlg()
    : CBaseChangeDlg(Template::AdjustJpegExif), m_duration(new DurationEdit(this)),
      m_shiftText(new QLabel(this)), m_add(ControlAs<QRadioButton>(AdjustControl::AddTime)),
      m_remove(ControlAs<QRadioButton>(AdjustControl::RemoveTime)),
      m_agree(ControlAs<QCheckBox>(PanelControl::Agreement)),
      m_keepModified(ControlAs<QCheckBox>(PanelControl::KeepModified)),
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
    const QRect field = m_duration->geometry();
    const int left = field.right() + field.height() / 2;
    const int right = ControlRect(PanelControl::RiskNotice).right();
    const int height = 2 * m_shiftText->fontMetrics().lineSpacing();
    m_shiftText->setGeometry(left, field.center().y() - height / 2, std::max(right - left, 80),
                             height);
    connect(m_duration, &DurationEdit::valueChanged, this,
            &CAdjustJpegExifTimestampDlg::OnSpanChanged);
    for (QRadioButton* radio : {m_add, m_remove})
        if (radio)
            connect(radio, &QRadioButton::toggled, this,
                    &CAdjustJpegExifTimestampDlg::OnSpanChanged);
}

double CAdjustJpegExifTimestampDlg::SignedSpanSeconds() const {
    // Taken as it is: a span that does not fit is refused by the executor's start check.
    const auto seconds = static_cast<double>(SpanToWholeSeconds(m_duration->Value()));
    return (m_add && m_add->isChecked()) ? seconds : -seconds;
}

void CAdjustJpegExifTimestampDlg::OnSpanChanged() {
    m_shiftText->setText(ShiftDescription(SignedSpanSeconds()));
    OnNewDateOptionChanged();
}

bool CAdjustJpegExifTimestampDlg::OnInitDialog() {
    CBaseChangeDlg::OnInitDialog();
    Anchors().Add(m_shiftText, AnchorSpec{0, 0, 100, 0});
    SetRiskNoticeTexts();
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
    m_duration->SetValue(seconds / SecondsPerDay);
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
