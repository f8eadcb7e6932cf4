#include "adjustjpegexiftimestampdlg.h"

#include <algorithm>

#include <QCheckBox>
#include <QRadioButton>
#include <QSettings>

#include "tsl/actions/actionprompt.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/resources/dialogtemplate.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/durationedit.h"

namespace {

constexpr double SecondsPerDay = 86400.0;

} // namespace

CAdjustJpegExifTimestampDlg::CAdjustJpegExifTimestampDlg()
    : CBaseChangeDlg(Template::AdjustJpegExif), m_duration(new DurationEdit(this)),
      m_add(ControlAs<QRadioButton>(AdjustControl::AddTime)),
      m_remove(ControlAs<QRadioButton>(AdjustControl::RemoveTime)),
      m_agree(ControlAs<QCheckBox>(PanelControl::Agreement)) {
    ReplaceControl(AdjustControl::Duration, m_duration);
    // Four spin fields need more room than the kit's single field had.
    m_duration->resize(std::max(m_duration->width(), m_duration->sizeHint().width()),
                       m_duration->height());
}

bool CAdjustJpegExifTimestampDlg::OnInitDialog() {
    CBaseChangeDlg::OnInitDialog();
    SetRiskNoticeTexts();
    return true;
}

std::unique_ptr<CExecute> CAdjustJpegExifTimestampDlg::CreateExecute(const DisplayList* files) {
    CAdjustJpegExifExecute::Options options;
    // Taken as it is: a span that does not fit is refused by the executor's start check.
    const auto seconds = static_cast<double>(SpanToWholeSeconds(m_duration->Value()));
    options.spanSeconds = (m_add && m_add->isChecked()) ? seconds : -seconds;
    options.agreed = m_agree && m_agree->isChecked();
    auto executor = std::make_unique<CAdjustJpegExifExecute>(files, options);
    executor->SetStartPrompt(&CPanelStartPrompt::Instance());
    return executor;
}

void CAdjustJpegExifTimestampDlg::LoadSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    const int seconds =
        settings->ReadInt(QString::fromLatin1(RegistryValue::AdjustJpegExif_Duration));
    const int add = settings->ReadInt(QString::fromLatin1(RegistryValue::AdjustJpegExif_AddOn));
    const int agree = settings->ReadInt(QString::fromLatin1(RegistryValue::AdjustJpegExif_AgreeOn));
    // A missing value reads as -1, which as a duration would be one second back; missing means 0.
    const bool missing =
        !settings->Settings().contains(QString::fromLatin1(RegistryValue::AdjustJpegExif_Duration));
    m_duration->SetValue(missing ? 0.0 : seconds / SecondsPerDay);
    if (add != 0) {
        if (m_add)
            m_add->setChecked(true);
    } else if (m_remove) {
        m_remove->setChecked(true);
    }
    if (m_agree)
        m_agree->setChecked(agree == 1);
}

void CAdjustJpegExifTimestampDlg::SaveSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    // The field holds at most MaxSpanSeconds, and a value set from the store came from
    // a 32-bit number: it fits.
    settings->WriteInt(QString::fromLatin1(RegistryValue::AdjustJpegExif_Duration),
                       static_cast<int>(SpanToWholeSeconds(m_duration->Value())));
    settings->WriteInt(QString::fromLatin1(RegistryValue::AdjustJpegExif_AddOn),
                       m_add && m_add->isChecked() ? 1 : 0);
    settings->WriteInt(QString::fromLatin1(RegistryValue::AdjustJpegExif_AgreeOn),
                       m_agree && m_agree->isChecked() ? 1 : 0);
}
