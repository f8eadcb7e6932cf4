/*
 * Turns three check boxes into the options of a run that copies capture dates to file times, and
 * keeps their states in the settings. The constructor looks the boxes up once; loading, saving and
 * CreateExecute all work from those pointers and allow for a null one. An executor takes a
 * snapshot of the boxes, so a later click only counts for an executor made after it.
 */
#include "copyraworjpegdlg.h"

#include <QCheckBox>

#include "tsl/actions/copyraworjpeg.h"
#include "tsl/resources/dialogtemplate.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/anchorlayout.h"

namespace {

// A missing box counts as unticked, which leaves its option off.
bool IsChecked(const QCheckBox* box) {
    return box && box->isChecked();
}

} // namespace

CCopyRawOrJPEGDlg::CCopyRawOrJPEGDlg()
    : CBaseChangeDlg(Template::CopyRawOrJPEG),
      m_utcToLocal(ControlAs<QCheckBox>(CopyRawControl::UtcToLocal)),
      m_changeModified(ControlAs<QCheckBox>(CopyRawControl::ChangeModified)),
      m_changeAccessed(ControlAs<QCheckBox>(CopyRawControl::ChangeAccessed)) {
    // The clicked signal, unlike toggled, is not emitted by setChecked, so restoring the box in
    // LoadSettings does not call OnOptionChanged.
    if (m_utcToLocal)
        connect(m_utcToLocal, &QCheckBox::clicked, this, &CBaseChangeDlg::OnOptionChanged);
}

bool CCopyRawOrJPEGDlg::OnInitDialog() {
    CBaseChangeDlg::OnInitDialog();
    for (int id :
         {PanelControl::RiskNotice, PanelControl::RiskDetails, PanelControl::DescriptionLine})
        if (QWidget* w = Control(id))
            Anchors().Add(w, AnchorSpec{0, 0, 100, 0});
    Anchors().Apply();
    return true;
}

std::unique_ptr<CExecute> CCopyRawOrJPEGDlg::CreateExecute(const DisplayList* files) {
    CCopyRawOrJPEGExecute::Options options;
    options.utcToLocal = IsChecked(m_utcToLocal);
    options.setCreated = true;
    options.setModified = IsChecked(m_changeModified);
    options.setAccessed = IsChecked(m_changeAccessed);
    return std::make_unique<CCopyRawOrJPEGExecute>(files, options);
}

void CCopyRawOrJPEGDlg::LoadSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    const auto restore = [settings](const char* name, QCheckBox* box) {
        // Only a stored 1 ticks the box; a 0 or a 2 clears it.
        if (box)
            box->setChecked(settings->ReadInt(QString::fromLatin1(name)) == 1);
    };
    restore(RegistryValue::CopyRawOrJPEG_ConvertFromUtf8ToLocal, m_utcToLocal);
    restore(RegistryValue::CopyRawOrJPEG_ChangeModifiedDate, m_changeModified);
    restore(RegistryValue::CopyRawOrJPEG_ChangeAccessedDate, m_changeAccessed);
}

void CCopyRawOrJPEGDlg::SaveSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    const auto store = [settings](const char* name, const QCheckBox* box) {
        // Writes the 1 that LoadSettings tests for, or 0, also for a missing box.
        settings->WriteInt(QString::fromLatin1(name), IsChecked(box) ? 1 : 0);
    };
    store(RegistryValue::CopyRawOrJPEG_ConvertFromUtf8ToLocal, m_utcToLocal);
    store(RegistryValue::CopyRawOrJPEG_ChangeModifiedDate, m_changeModified);
    store(RegistryValue::CopyRawOrJPEG_ChangeAccessedDate, m_changeAccessed);
}
