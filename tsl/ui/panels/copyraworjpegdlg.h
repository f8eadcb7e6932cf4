#pragma once

#include <memory>

#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/resources/copyraworjpegcontrols.h"

class QCheckBox;
class QLabel;

// The panel of "Copy RAW or JPEG EXIF timestamp to creation date": "Convert from UTC to
// local time" (saved and applied to the file list at once), "Change Last modified date" and
// "Change Last accessed date", and below them a note, kept current with the file list, when
// listed files lie on file systems whose creation dates can't be changed (and, until the
// user chose them, "Change Last modified date" ticked then). User-interface thread only.
class CCopyRawOrJPEGDlg : public CBaseChangeDlg {
    Q_OBJECT
public:
    CCopyRawOrJPEGDlg();

    bool OnInitDialog() override;
    [[nodiscard]] std::unique_ptr<CExecute> CreateExecute(const DisplayList* files) override;
    void LoadSettings() override;
    void SaveSettings() override;

    // The note about file systems without a changeable creation date for these files; empty
    // when every listed file lies where it can be changed. One look at the file system per
    // listed folder and one per file system.
    [[nodiscard]] static QString FileSystemNote(const DisplayList* files);

private:
    QCheckBox* m_utcToLocal;
    QCheckBox* m_changeModified;
    QCheckBox* m_changeAccessed;
    QLabel* m_fileSystemNote;
    // Neither "Change Last modified date" nor "Change Last accessed date" was ever chosen
    // (nothing stored, no click): on file systems whose creation dates can't be changed,
    // "Change Last modified date" comes ticked, so that a first run does what it can there
    // rather than fail every file.
    bool m_timesUnchosen = false;
};
