#pragma once

#include <memory>

#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/ui/panels/zonefield.h"
#include "tsl/resources/copyfilecreationdatecontrols.h"

class QCheckBox;
class QRadioButton;

// The panel of "Copy file creation or modified date to JPEG EXIF timestamp": "Created date"
// or "Modified date" (saved and applied to the file list at once), the time zone of the new
// dates (ZoneField) and the agreement box.
// User-interface thread only.
class CCopyFileCreationDateToExifDlg : public CBaseChangeDlg {
    Q_OBJECT
public:
    CCopyFileCreationDateToExifDlg();

    bool OnInitDialog() override;
    [[nodiscard]] std::unique_ptr<CExecute> CreateExecute(const DisplayList* files) override;
    void LoadSettings() override;
    void SaveSettings() override;

private:
    QRadioButton* m_useCreated;
    QRadioButton* m_useModified;
    QRadioButton* m_useName;
    QCheckBox* m_agree;
    ZoneField m_zone;
};
