#pragma once

#include <memory>

#include "tsl/actions/basechangedlg.h"

class QCheckBox;

// The panel of "Copy RAW or JPEG EXIF timestamp to creation date": "Convert from UTC to
// local time" (saved and applied to the file list at once), "Change Last modified date" and
// "Change Last accessed date". User-interface thread only.
class CCopyRawOrJPEGDlg : public CBaseChangeDlg {
    Q_OBJECT
public:
    CCopyRawOrJPEGDlg();

    bool OnInitDialog() override;
    [[nodiscard]] std::unique_ptr<CExecute> CreateExecute(const DisplayList* files) override;
    void LoadSettings() override;
    void SaveSettings() override;

private:
    QCheckBox* m_utcToLocal;
    QCheckBox* m_changeModified;
    QCheckBox* m_changeAccessed;
};

namespace CopyRawControl {
inline constexpr int UtcToLocal = 1041;
inline constexpr int ChangeModified = 1039;
inline constexpr int ChangeAccessed = 1040;
} // namespace CopyRawControl
