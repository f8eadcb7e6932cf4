/*
 * Moves the choice of date source, the agreement and the time zone between the panel's controls,
 * the settings store and the executor that does the copying. LoadSettings and SaveSettings use the
 * same stored values, so a saved choice comes back on the next load. CreateExecute reads the
 * controls as they stand at that moment and packs them into the executor's options.
 */
#include "copyfilecreationdatetoexifdlg.h"

#include <QCheckBox>
#include <QRadioButton>

#include "tsl/ui/panels/actionprompt.h"
#include "tsl/actions/copyfilecreationdate.h"
#include "tsl/resources/dialogtemplate.h"
#include "tsl/settings/registry.h"

// A radio button or the agreement box may come back null from the template, so the methods below
// test these pointers before using them.
CCopyFileCreationDateToExifDlg::CCopyFileCreationDateToExifDlg()
    : CBaseChangeDlg(Template::CopyFileCreationDate),
      m_useCreated(ControlAs<QRadioButton>(CopyFileDateControl::UseCreated)),
      m_useModified(ControlAs<QRadioButton>(CopyFileDateControl::UseModified)),
      m_useName(ControlAs<QRadioButton>(CopyFileDateControl::UseName)),
      m_agree(ControlAs<QCheckBox>(PanelControl::Agreement)),
      m_zone(ControlAs<QCheckBox>(PanelControl::ZoneOn),
             ControlAs<QComboBox>(PanelControl::ZoneList)) {
    m_zone.Setup();
    m_zone.OnChanged(this, &CBaseChangeDlg::OnNewDateOptionChanged);
    // The clicked signal comes from the user and not from setChecked, so LoadSettings can set
    // these buttons without starting OnOptionChanged.
    for (QRadioButton* radio : {m_useCreated, m_useModified, m_useName})
        if (radio)
            connect(radio, &QRadioButton::clicked, this, &CBaseChangeDlg::OnOptionChanged);
}

bool CCopyFileCreationDateToExifDlg::OnInitDialog() {
    CBaseChangeDlg::OnInitDialog();
    SetRiskNoticeTexts();
    return true;
}

std::unique_ptr<CExecute> CCopyFileCreationDateToExifDlg::CreateExecute(const DisplayList* files) {
    CCopyFileCreationDateExecute::Options options;
    using Source = CCopyFileCreationDateExecute::DateSource;
    // The name is asked first, then the modified date. With no button checked, a state
    // LoadSettings can leave behind, the source is Created.
    options.source = m_useName && m_useName->isChecked()           ? Source::Name
                     : m_useModified && m_useModified->isChecked() ? Source::Modified
                                                                   : Source::Created;
    options.agreed = m_agree && m_agree->isChecked();
    options.zoneSeconds = m_zone.Zone();
    auto executor = std::make_unique<CCopyFileCreationDateExecute>(files, options);
    executor->SetStartPrompt(&CPanelStartPrompt::Instance());
    return executor;
}

void CCopyFileCreationDateToExifDlg::LoadSettings() {
    Registry* settings = Settings();
    if (!settings || !m_useCreated || !m_useModified || !m_useName)
        return;
    const int created = settings->Read(RegistryValue::CopyFileCreationDate_UseCreatedDate);
    const int modified = settings->Read(RegistryValue::CopyFileCreationDate_UseModifiedDate);
    const int name = settings->Read(RegistryValue::CopyFileCreationDate_UseFileName);
    const int agree = settings->Read(RegistryValue::CopyFileCreationDate_AgreeOn);
    // The three flags are stored separately, so more than one may be set, and this order decides:
    // name, then created, then modified. With name 0, created 1 and modified 1, "Created" is
    // checked.
    if (name != 0) {
        m_useName->setChecked(true);
    } else if (created != 0) {
        m_useCreated->setChecked(true);
    } else if (modified != 0) {
        m_useModified->setChecked(true);
    } else {
        // Neither: the automatic pair must let go of both at once.
        for (QRadioButton* radio : {m_useCreated, m_useModified, m_useName}) {
            // Qt ignores setChecked(false) on the checked button of an exclusive group, so
            // exclusiveness is off while the button is cleared and comes back afterwards.
            radio->setAutoExclusive(false);
            radio->setChecked(false);
            radio->setAutoExclusive(true);
        }
    }
    // Agreement needs a stored value of exactly 1; another number leaves the box unticked.
    if (m_agree)
        m_agree->setChecked(agree == 1);
    m_zone.Load(*settings, RegistryValue::CopyFileCreationDate_ZoneOn,
                RegistryValue::CopyFileCreationDate_ZoneMinutes);
}

void CCopyFileCreationDateToExifDlg::SaveSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    const auto store = [settings](const StoredValue& value, bool on) {
        settings->Write(value, on ? 1 : 0);
    };
    // A button missing from the template is stored as 0, the same as one that isn't checked.
    store(RegistryValue::CopyFileCreationDate_UseCreatedDate,
          m_useCreated && m_useCreated->isChecked());
    store(RegistryValue::CopyFileCreationDate_UseModifiedDate,
          m_useModified && m_useModified->isChecked());
    store(RegistryValue::CopyFileCreationDate_UseFileName, m_useName && m_useName->isChecked());
    store(RegistryValue::CopyFileCreationDate_AgreeOn, m_agree && m_agree->isChecked());
    m_zone.Save(*settings, RegistryValue::CopyFileCreationDate_ZoneOn,
                RegistryValue::CopyFileCreationDate_ZoneMinutes);
}
